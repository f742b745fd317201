#include "launcher/gui/bridge_launcher_app.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "launcher/core/desktop/roles.h"
#include "launcher/core/desktop/setup_guide.h"
#include "launcher/core/paths/launcher_settings.h"
#include "launcher/core/terminals/ea_kinds.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/gui/ea_installer.h"
#include "launcher/gui/key_line.h"
#include "launcher/gui/notice_bar.h"
#include "launcher/gui/options_row.h"
#include "launcher/gui/service_actions.h"
#include "launcher/gui/settings_dialog.h"
#include "launcher/gui/setup_wizard.h"
#include "launcher/gui/status_card.h"
#include "launcher/gui/support_dialog.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/update_card.h"
#include "launcher/gui/web_links.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/geometry.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

namespace {

constexpr int WINDOW_WIDTH = 620;
constexpr int WINDOW_HEIGHT = 640;
constexpr int WINDOW_MIN_WIDTH = 560;
constexpr int WINDOW_MIN_HEIGHT = 560;
constexpr int WRAP_WIDTH = 540;

// The icon file's images and the header made from it, read off the window thread.
struct IconImages {
  QList<QImage> frames;
  QImage header;
};

IconImages read_icon(const ResourceFolders& folders) {
  IconImages images;
  const auto path = find_desktop_icon(folders);
  if (!path)
    return images;
  QImageReader reader(QString::fromStdU16String(path->u16string()));
  const int count = std::max(reader.imageCount(), 1);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !reader.jumpToImage(i))
      break;
    QImage frame = reader.read();
    if (!frame.isNull())
      images.frames.append(std::move(frame));
  }
  images.header = load_header_image(*path);
  return images;
}

}  // namespace

BridgeLauncherApp::BridgeLauncherApp(std::string role, WindowSeams seams)
    : role_(role.empty() ? resolve_launcher_role() : std::move(role)),
      manager_(role_ == ROLE_MANAGER),
      calls_(std::move(seams.calls)),
      dialogs_(seams.dialogs ? std::move(seams.dialogs)
                             : std::shared_ptr<Dialogs>(make_qt_dialogs())),
      icon_folders_(seams.icon_folders ? *seams.icon_folders : launcher_resource_folders()),
      timings_(seams.timings),
      clock_(seams.clock ? std::move(seams.clock) : make_qt_step_clock()) {
  runner_ = new TaskRunner(this);
  busy_ = std::make_unique<BusyGate>(*runner_, *dialogs_, this);
  context_ = WindowContext{this,           role_,   manager_,    &calls_,
                           dialogs_.get(), runner_, busy_.get(), clock_.get()};
  setWindowTitle(q(role_title(role_)));
  resize(WINDOW_WIDTH, WINDOW_HEIGHT);
  setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
  apply_theme();
  build();
  connect_parts();
  set_window_icon();
  status_->refresh();
  key_line_->refresh();
  schedule_start();
}

// QWidget would delete the children only after this class's members are gone, so the runner and
// the remaining children are deleted by hand here, while the members still exist.
BridgeLauncherApp::~BridgeLauncherApp() {
  // First of all: results still on their way find no window to reach.
  delete runner_;
  runner_ = nullptr;
  // The parts go before the gate, the calls and the dialogs they point to.
  qDeleteAll(findChildren<QObject*>(Qt::FindDirectChildrenOnly));
}

void BridgeLauncherApp::schedule_start() {
  clock_->schedule(this, timings_.fit_window, [this] { fit_to_content(); });
  clock_->schedule(this, timings_.bootstrap, [this] { status_->bootstrap(); });
  status_->start_polling(timings_.first_status_poll, timings_.status_poll);
  update_->start_checking(timings_.first_update_check);
  clock_->schedule(this, timings_.first_notice_poll, [this] { notice_->poll(); });
}

// --- layout

void BridgeLauncherApp::build() {
  auto* window_layout = new QVBoxLayout(this);
  window_layout->setContentsMargins(0, 0, 0, 0);
  window_layout->setSpacing(0);
  // The content scrolls when the window cannot be made tall enough for it, so no text is ever
  // squeezed below its height; the notice bar stays below it, always in view.
  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("main_scroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  window_layout->addWidget(scroll_, 1);
  content_ = plain_frame(scroll_);
  content_->setObjectName(QStringLiteral("main_frame"));
  auto* rows = new QVBoxLayout(content_);
  rows->setContentsMargins(16, 10, 16, 0);
  rows->setSpacing(0);

  // The parts, top to bottom.
  build_header(content_, rows);
  status_ = new StatusCard(context_, content_);
  rows->addWidget(status_);
  update_ = new UpdateCard(context_, content_);
  rows->addWidget(update_);
  actions_ = new ServiceActions(context_, content_);
  rows->addWidget(actions_);
  build_ea_section(content_, rows);
  options_ = new OptionsRow(context_, content_);
  rows->addWidget(options_);
  key_line_ = new KeyLine(context_, content_);
  rows->addWidget(key_line_);
  build_footer(content_, rows);
  rows->addStretch(1);
  scroll_->setWidget(content_);

  foot_ = plain_frame(this);
  foot_->setObjectName(QStringLiteral("window_foot"));
  auto* foot_rows = new QVBoxLayout(foot_);
  foot_rows->setContentsMargins(16, 10, 16, 10);
  notice_ = new NoticeBar(context_, foot_);
  foot_rows->addWidget(notice_);
  window_layout->addWidget(foot_);

  installer_ = new EaInstaller(context_, this);
  wizard_ = new SetupWizard(this, setup_steps_for_role(role_));
}

void BridgeLauncherApp::connect_parts() {
  BusyGate* busy = busy_.get();
  busy->add_action_buttons(actions_->buttons());
  connect(busy, &BusyGate::texts_shown, status_, &StatusCard::show_task_texts);
  connect(busy, &BusyGate::texts_restored, status_, &StatusCard::restore_live_texts);
  connect(busy, &BusyGate::settled, status_, &StatusCard::refresh);
  connect(actions_, &ServiceActions::refresh_requested, status_, &StatusCard::refresh);
  connect(status_, &StatusCard::autostart_read, options_, &OptionsRow::show_autostart);
  connect(status_, &StatusCard::bootstrap_returned, key_line_, &KeyLine::refresh);
  connect(status_, &StatusCard::bootstrapped, this, [this] {
    clock_->schedule(this, timings_.reinstall_prompt,
                     [this] { update_->offer_pending_reinstall(); });
  });
  connect(update_, &UpdateCard::shown, this, [this] { fit_to_content(); });
  connect(update_, &UpdateCard::exiting, this, [this] {
    stop_parts();
    hide();
  });
  connect(update_, &UpdateCard::reinstall_requested, installer_, &EaInstaller::install_kinds);
  connect(installer_, &EaInstaller::kinds_installed, update_, &UpdateCard::clear_pending_reinstall);
  connect(options_, &OptionsRow::settings_requested, this, [this] {
    SettingsDialog::open(context_, [this] {
      key_line_->refresh();
      clock_->schedule(this, timings_.check_after_save, [this] { update_->check(); });
    });
  });
  connect(options_, &OptionsRow::help_requested, this, [this] { wizard_->open(); });
  connect(options_, &OptionsRow::support_requested, this,
          [this] { SupportDialog::open(context_); });
}

void BridgeLauncherApp::build_header(QWidget* parent, QBoxLayout* rows) {
  QFrame* header = plain_frame(parent);
  QHBoxLayout* layout = row_layout(header, 0);
  QLabel* image = make_label(header, QString());
  image->setObjectName(QStringLiteral("header_image"));
  image->setFixedSize(HEADER_IMAGE_SIZE, HEADER_IMAGE_SIZE);
  // Stays hidden until set_window_icon() has a picture for it, so a missing icon leaves no blank
  // square beside the titles.
  image->hide();
  layout->addWidget(image, 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(2);
  QLabel* title = make_label(header, QStringLiteral("Korvane"), "Title");
  title->setObjectName(QStringLiteral("title_label"));
  QLabel* subtitle = make_label(header,
                                manager_ ? QStringLiteral("本地服务与喊单/跟单 EA")
                                         : QStringLiteral("跟单端 · 本地服务与跟单 EA"),
                                "Subtitle");
  subtitle->setObjectName(QStringLiteral("subtitle_label"));
  titles->addWidget(title);
  titles->addWidget(subtitle);
  layout->addLayout(titles, 1);
  add_padded(rows, header, QMargins(0, 0, 0, 8));
}

void BridgeLauncherApp::build_ea_section(QWidget* parent, QBoxLayout* rows) {
  auto* section = new QGroupBox(QStringLiteral("EA 一键安装"), parent);
  section->setObjectName(QStringLiteral("ea_section"));
  set_theme_style(section, "Section");
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  QFrame* buttons = plain_frame(section);
  QHBoxLayout* button_layout = row_layout(buttons, 8);
  QList<QWidget*> ea_buttons;
  for (const std::string& kind : ea_kinds_for_role(role_)) {
    QPushButton* button = make_button(
        buttons, QStringLiteral("btn_install_ea_") + q(kind),
        QStringLiteral("一键安装") + q(ea_kind_display_name(kind)) + QStringLiteral(" EA"),
        "Accent");
    button_layout->addWidget(button, 1);
    connect(button, &QPushButton::clicked, this, [this, kind] { installer_->install(kind); });
    ea_buttons.append(button);
  }
  layout->addWidget(buttons);
  QLabel* hint = make_label(
      section, QStringLiteral("安装到已检测的 MT 目录；检测不到时可手动选择。"), "Muted");
  hint->setWordWrap(true);
  hint->setMaximumWidth(WRAP_WIDTH);
  layout->addWidget(hint);
  add_padded(rows, section, ROW_PADDING);
  busy_->add_action_buttons(ea_buttons);
}

void BridgeLauncherApp::build_footer(QWidget* parent, QBoxLayout* rows) {
  QFrame* footer = plain_frame(parent);
  QHBoxLayout* layout = row_layout(footer, 0);
  layout->addStretch(1);
  if (manager_) {
    QPushButton* admin =
        make_button(footer, QStringLiteral("btn_admin"), QStringLiteral("打开管理后台"), "Admin");
    layout->addWidget(admin);
    layout->addSpacing(8);
    connect(admin, &QPushButton::clicked, this,
            [this] { open_web_page(context_, [] { return admin_url(); }); });
  }
  QPushButton* ea_gen =
      make_button(footer, QStringLiteral("btn_ea_gen"), QStringLiteral("一键生成 EA"), "Cta");
  layout->addWidget(ea_gen);
  connect(ea_gen, &QPushButton::clicked, this,
          [this] { open_web_page(context_, [] { return ea_gen_url(); }); });
  add_padded(rows, footer, QMargins(0, 8, 0, 0));
  busy_->add_action_buttons({ea_gen});
}

void BridgeLauncherApp::set_window_icon() {
  // The task takes its own copy of the folders and touches no widget. It goes straight to the
  // runner, not through the gate, so the action buttons stay enabled meanwhile.
  runner_->run<IconImages>([folders = icon_folders_] { return read_icon(folders); },
                           [this](Result<IconImages> images) {
                             if (!images)
                               return;
                             QIcon icon;
                             for (const QImage& frame : images->frames)
                               icon.addPixmap(QPixmap::fromImage(frame));
                             // With no readable frame the icon is null, and the application keeps
                             // the one it has.
                             if (!icon.isNull()) {
                               QApplication::setWindowIcon(icon);
                               setWindowIcon(icon);
                             }
                             if (images->header.isNull())
                               return;
                             // Found by the object name that build_header() gave it; renaming the
                             // label there breaks this lookup.
                             auto* image = findChild<QLabel*>(QStringLiteral("header_image"));
                             image->setPixmap(QPixmap::fromImage(images->header));
                             image->show();
                             image->parentWidget()->layout()->setSpacing(12);
                           });
}

void BridgeLauncherApp::fit_to_content() {
  QLayout* layout = content_->layout();
  layout->activate();
  const int width = scroll_->viewport()->width();
  const int content = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                  : layout->totalSizeHint().height();
  ensure_window_fits(this, content + foot_->sizeHint().height());
}

// --- closing

void BridgeLauncherApp::closeEvent(QCloseEvent* event) {
  // The window goes through the close sequence, which destroys it itself.
  event->ignore();
  close_sequence();
}

void BridgeLauncherApp::stop_parts() {
  closing_ = true;
  notice_->stop();
  status_->stop();
  update_->stop();
}

void BridgeLauncherApp::close_sequence() {
  if (closing_)
    return;
  stop_parts();
  status_->show_work(QStringLiteral("◌ 正在停止服务…"), QStringLiteral("关闭窗口将结束后台服务"));
  // A failed stop does not keep the window; neither does a stop that hangs.
  runner_->run<ActionResult>([stop = calls_.service.stop_bridge] { return stop(); },
                             [this](Result<ActionResult>) { destroy_once(); });
  clock_->schedule(this, timings_.close_deadline, [this] { destroy_once(); });
}

// Both the stop's result and the deadline lead here, and the first one wins: a stop that ends
// after 3 s closes the window then, without waiting for the default 8 s.
void BridgeLauncherApp::destroy_once() {
  if (destroying_)
    return;
  destroying_ = true;
  hide();
  // The caller is a callback of this window's own runner or clock, so deletion waits for the event
  // loop instead of destroying them in mid-call.
  deleteLater();
}

}  // namespace korvane::launcher::gui
