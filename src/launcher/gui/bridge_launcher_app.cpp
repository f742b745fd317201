// The main window: its state, theme, icon, layout and start-up timers.
#include "launcher/gui/bridge_launcher_app.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "launcher/core/desktop/roles.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/gui/notice_canvas.h"
#include "launcher/gui/palette.h"
#include "launcher/gui/theme.h"
#include "launcher/gui/window_geometry.h"

namespace korvane::launcher::gui {

namespace {

constexpr int WINDOW_WIDTH = 620;
constexpr int WINDOW_HEIGHT = 640;
constexpr int WINDOW_MIN_WIDTH = 560;
constexpr int WINDOW_MIN_HEIGHT = 560;
constexpr int WRAP_WIDTH = 540;
constexpr int UPDATE_WRAP_WIDTH = 520;
// The common gaps of a row: 16 px left and right, 4 px above and below.
const QMargins UI_PAD(16, 4, 16, 4);

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QPushButton* make_button(QWidget* parent, const QString& text, const char* style = nullptr) {
  auto* button = new QPushButton(text, parent);
  if (style != nullptr)
    set_theme_style(button, style);
  return button;
}

QLabel* make_label(QWidget* parent, const QString& text, const char* style = nullptr) {
  auto* label = new QLabel(text, parent);
  if (style != nullptr)
    set_theme_style(label, style);
  return label;
}

// A frame whose own background is `color`, without passing it on to its children.
QFrame* colored_frame(QWidget* parent, const QString& name, std::string_view color) {
  auto* frame = new QFrame(parent);
  frame->setObjectName(name);
  frame->setFrameShape(QFrame::NoFrame);
  frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; }").arg(name, q(color)));
  return frame;
}

QHBoxLayout* row_layout(QWidget* row, int spacing) {
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QFrame* plain_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameShape(QFrame::NoFrame);
  return frame;
}

// Adds `widget` to `rows` with `margins` around it.
void pack(QBoxLayout* rows, QWidget* widget, const QMargins& margins, int index = -1) {
  auto* pad = new QVBoxLayout;
  pad->setContentsMargins(margins);
  pad->setSpacing(0);
  pad->addWidget(widget);
  rows->insertLayout(index, pad);
}

// The position in `rows` of the row that holds `widget`, or -1.
int row_index(QBoxLayout* rows, QWidget* widget) {
  for (int i = 0; i < rows->count(); ++i) {
    QLayout* pad = rows->itemAt(i)->layout();
    if (pad != nullptr && pad->indexOf(widget) >= 0)
      return i;
  }
  return -1;
}

int card_serial = 0;

}  // namespace

// --- TextVar

void TextVar::bind(QLabel* label) {
  label_ = label;
  if (label_)
    label_->setText(value_);
}

void TextVar::set(const QString& text) {
  value_ = text;
  if (label_)
    label_->setText(value_);
}

// --- construction

BridgeLauncherApp::BridgeLauncherApp(std::string role_in, WindowSeams seams)
    : calls_(std::move(seams.calls)),
      dialogs_(seams.dialogs ? std::move(seams.dialogs)
                             : std::shared_ptr<Dialogs>(make_qt_dialogs())),
      icon_folders_(seams.icon_folders ? *seams.icon_folders : launcher_icon_folders()),
      timings_(seams.timings),
      clock_(seams.clock ? std::move(seams.clock) : make_qt_step_clock()) {
  runner_ = new TaskRunner(this);
  role = role_in.empty() ? resolve_launcher_role() : std::move(role_in);
  is_manager = role == ROLE_MANAGER;
  setWindowTitle(q(role_title(role)));
  resize(WINDOW_WIDTH, WINDOW_HEIGHT);
  setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);

  status_var.set(QStringLiteral("正在检测…"));
  _setup_steps = setup_steps_for_role(role);

  apply_theme();
  _set_window_icon();
  _build_ui();
  refresh_status();
  _schedule_start_timers();
}

BridgeLauncherApp::~BridgeLauncherApp() {
  // First of all: results still on their way find no window to reach.
  delete runner_;
}

void BridgeLauncherApp::_schedule_start_timers() {
  QTimer::singleShot(timings_.bootstrap, this, [this] { _bootstrap_on_open(); });
  QTimer::singleShot(timings_.first_status_poll, this, [this] { _poll_status(); });
  QTimer::singleShot(timings_.first_update_check, this, [this] { _check_update(); });
  QTimer::singleShot(timings_.first_notice_poll, this, [this] { _poll_launcher_notice(); });
}

void BridgeLauncherApp::closeEvent(QCloseEvent* event) {
  // The window goes through the close sequence, which destroys it itself.
  event->ignore();
  _on_close();
}

// --- icon

std::optional<std::filesystem::path> BridgeLauncherApp::_resolve_desktop_icon() const {
  return resolve_desktop_icon(icon_folders_);
}

void BridgeLauncherApp::_set_window_icon() {
  const auto path = _resolve_desktop_icon();
  if (!path)
    return;
  const QIcon icon(QString::fromStdU16String(path->u16string()));
  if (icon.isNull())
    return;
  QApplication::setWindowIcon(icon);
  setWindowIcon(icon);
}

void BridgeLauncherApp::_load_header_image() {
  const auto path = _resolve_desktop_icon();
  _header_photo = path ? load_header_image(*path) : QImage();
}

// --- shared routines

std::pair<QFrame*, QFrame*> BridgeLauncherApp::_make_card(QWidget* parent, std::string_view border,
                                                          std::string_view fill, bool place,
                                                          QBoxLayout* into, QMargins margins) {
  if (border.empty())
    border = BORDER;
  if (fill.empty())
    fill = CARD;
  const QString name = QStringLiteral("card%1").arg(++card_serial);
  QFrame* outer = plain_frame(parent);
  auto* outer_layout = new QVBoxLayout(outer);
  outer_layout->setContentsMargins(0, 0, 0, 0);
  QFrame* edge = colored_frame(outer, name + QStringLiteral("_edge"), border);
  outer_layout->addWidget(edge);
  auto* edge_layout = new QVBoxLayout(edge);
  edge_layout->setContentsMargins(1, 1, 1, 1);
  QFrame* inner = colored_frame(edge, name + QStringLiteral("_inner"), fill);
  edge_layout->addWidget(inner);
  auto* inner_layout = new QVBoxLayout(inner);
  inner_layout->setContentsMargins(14, 12, 14, 12);
  QFrame* body = colored_frame(inner, name + QStringLiteral("_body"), fill);
  inner_layout->addWidget(body);
  if (place && into != nullptr)
    pack(into, outer, margins);
  return {outer, body};
}

void BridgeLauncherApp::_ensure_window_fits() {
  ensure_window_fits(this);
}

void BridgeLauncherApp::_center_toplevel(QWidget* dialog) {
  center_toplevel(dialog, this);
}

// --- layout

void BridgeLauncherApp::_build_ui() {
  auto* window_layout = new QVBoxLayout(this);
  window_layout->setContentsMargins(0, 0, 0, 0);
  QFrame* main = plain_frame(this);
  main->setObjectName(QStringLiteral("main_frame"));
  window_layout->addWidget(main);
  main_layout = new QVBoxLayout(main);
  main_layout->setContentsMargins(16, 10, 16, 10);
  main_layout->setSpacing(0);

  _build_header(main, main_layout);
  _build_status_card(main, main_layout);
  _build_action_rows(main, main_layout);
  _build_ea_section(main, main_layout);
  _build_update_card(main);
  _build_options_row(main, main_layout);
  _build_user_key_row(main, main_layout);
  _build_footer(main, main_layout);
  _build_notice_bar(main, main_layout);
  main_layout->addStretch(1);

  QTimer::singleShot(timings_.fit_window, this, [this] { _ensure_window_fits(); });
}

void BridgeLauncherApp::_build_header(QWidget* parent, QBoxLayout* rows) {
  QFrame* header = plain_frame(parent);
  auto* layout = row_layout(header, 0);
  _load_header_image();
  if (!_header_photo.isNull()) {
    header_image = new QLabel(header);
    header_image->setObjectName(QStringLiteral("header_image"));
    header_image->setPixmap(QPixmap::fromImage(_header_photo));
    header_image->setFixedSize(HEADER_IMAGE_SIZE, HEADER_IMAGE_SIZE);
    layout->addWidget(header_image, 0, Qt::AlignTop);
    layout->addSpacing(12);
  }
  auto* titles = new QVBoxLayout;
  titles->setContentsMargins(0, 0, 0, 0);
  titles->setSpacing(2);
  title_label = make_label(header, QStringLiteral("Korvane"), "Title");
  subtitle_label = make_label(header,
                              is_manager ? QStringLiteral("本地服务与喊单/跟单 EA")
                                         : QStringLiteral("跟单端 · 本地服务与跟单 EA"),
                              "Subtitle");
  titles->addWidget(title_label);
  titles->addWidget(subtitle_label);
  layout->addLayout(titles, 1);
  pack(rows, header, QMargins(0, 0, 0, 8));
}

void BridgeLauncherApp::_build_status_card(QWidget* parent, QBoxLayout* rows) {
  auto [outer, body] = _make_card(parent, {}, {}, true, rows, UI_PAD);
  status_outer = outer;
  status_pack_anchor = outer;
  status_frame = body;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  status_label = new QLabel(body);
  status_label->setObjectName(QStringLiteral("status_label"));
  status_var.bind(status_label);
  _set_status_color(false);
  detail_label = new QLabel(body);
  detail_label->setObjectName(QStringLiteral("detail_label"));
  detail_label->setWordWrap(true);
  detail_label->setMaximumWidth(WRAP_WIDTH);
  detail_var.bind(detail_label);
  layout->addWidget(status_label);
  layout->addWidget(detail_label);
}

void BridgeLauncherApp::_build_action_rows(QWidget* parent, QBoxLayout* rows) {
  QFrame* primary = plain_frame(parent);
  auto* primary_layout = row_layout(primary, 12);
  btn_start = make_button(primary, QStringLiteral("启动服务"), "Primary");
  btn_stop = make_button(primary, QStringLiteral("停止"));
  primary_layout->addWidget(btn_start, 1);
  primary_layout->addWidget(btn_stop, 1);
  pack(rows, primary, UI_PAD);

  QFrame* service = plain_frame(parent);
  auto* service_layout = row_layout(service, 12);
  btn_install = make_button(service, QStringLiteral("安装/修复服务"));
  btn_refresh = make_button(service, QStringLiteral("刷新状态"));
  service_layout->addWidget(btn_install, 1);
  service_layout->addWidget(btn_refresh, 1);
  pack(rows, service, UI_PAD);

  connect(btn_start, &QPushButton::clicked, this, [this] { _do_start(); });
  connect(btn_stop, &QPushButton::clicked, this, [this] { _do_stop(); });
  connect(btn_install, &QPushButton::clicked, this, [this] { _do_install(); });
  connect(btn_refresh, &QPushButton::clicked, this, [this] { refresh_status(); });
}

void BridgeLauncherApp::_build_ea_section(QWidget* parent, QBoxLayout* rows) {
  ea_section = new QGroupBox(QStringLiteral("EA 一键安装"), parent);
  set_theme_style(ea_section, "Section");
  auto* layout = new QVBoxLayout(ea_section);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);
  QFrame* buttons = plain_frame(ea_section);
  auto* button_layout = row_layout(buttons, 8);
  std::vector<std::pair<QString, std::string_view>> kinds;
  if (is_manager)
    kinds.emplace_back(QStringLiteral("一键安装喊单 EA"), EA_KIND_MASTER);
  kinds.emplace_back(QStringLiteral("一键安装跟单 EA"), EA_KIND_FOLLOWER);
  for (const auto& [text, kind] : kinds) {
    QPushButton* button = make_button(buttons, text, "Accent");
    button_layout->addWidget(button, 1);
    connect(button, &QPushButton::clicked, this, [this, kind = kind] { _do_install_ea(kind); });
    _ea_buttons.append(button);
  }
  layout->addWidget(buttons);
  ea_hint = make_label(ea_section, QStringLiteral("安装到已检测的 MT 目录；检测不到时可手动选择。"),
                       "Muted");
  ea_hint->setWordWrap(true);
  ea_hint->setMaximumWidth(WRAP_WIDTH);
  layout->addWidget(ea_hint);
  pack(rows, ea_section, UI_PAD);
}

void BridgeLauncherApp::_build_update_card(QWidget* parent) {
  auto [outer, body] = _make_card(parent, UPDATE_BORDER, UPDATE_FILL, false);
  update_outer = outer;
  update_frame = body;
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  update_label = new QLabel(body);
  update_label->setObjectName(QStringLiteral("update_label"));
  update_label->setWordWrap(true);
  update_label->setMaximumWidth(UPDATE_WRAP_WIDTH);
  update_var.bind(update_label);
  update_progress = new QProgressBar(body);
  update_progress->setRange(0, 100);
  update_progress->setValue(0);
  update_progress->setTextVisible(false);
  update_progress->hide();
  update_btns = plain_frame(body);
  update_btns->setObjectName(QStringLiteral("update_btns"));
  auto* buttons = row_layout(update_btns, 8);
  btn_update = make_button(update_btns, QStringLiteral("下载并安装更新"), "Accent");
  btn_update_web = make_button(update_btns, QStringLiteral("打开网页下载"));
  buttons->addWidget(btn_update);
  buttons->addWidget(btn_update_web);
  buttons->addStretch(1);
  layout->addWidget(update_label);
  layout->addWidget(update_progress);
  layout->addWidget(update_btns);
  connect(btn_update, &QPushButton::clicked, this, [this] { _do_download_update(); });
  connect(btn_update_web, &QPushButton::clicked, this, [this] { _open_update_page(); });
  // Built but not shown: the update flow shows it, below the status card.
  const int anchor = row_index(main_layout, status_pack_anchor);
  pack(main_layout, update_outer, UI_PAD, anchor < 0 ? -1 : anchor + 1);
  update_outer->hide();
  _updating = false;
}

void BridgeLauncherApp::_build_options_row(QWidget* parent, QBoxLayout* rows) {
  QFrame* options = plain_frame(parent);
  auto* layout = row_layout(options, 0);
  chk_autostart = new QCheckBox(QStringLiteral("开机自动启动服务"), options);
  chk_autostart->setChecked(calls_.get_autostart_enabled());
  btn_settings = make_button(options, QStringLiteral("设置 User Key"));
  btn_help = make_button(options, QStringLiteral("使用说明"));
  btn_support = make_button(options, QStringLiteral("客服微信"));
  layout->addWidget(chk_autostart);
  layout->addStretch(1);
  layout->addWidget(btn_settings);
  layout->addSpacing(8);
  layout->addWidget(btn_help);
  layout->addSpacing(8);
  layout->addWidget(btn_support);
  // The user's click: the box already shows the requested state.
  connect(chk_autostart, &QCheckBox::clicked, this, [this] { _toggle_autostart(); });
  connect(btn_settings, &QPushButton::clicked, this, [this] { _show_settings(); });
  connect(btn_help, &QPushButton::clicked, this, [this] { _show_help_wizard(); });
  connect(btn_support, &QPushButton::clicked, this, [this] { _show_wechat_qr(); });
  pack(rows, options, UI_PAD);
}

void BridgeLauncherApp::_build_user_key_row(QWidget* parent, QBoxLayout* rows) {
  QFrame* key_row = plain_frame(parent);
  auto* layout = row_layout(key_row, 0);
  layout->addWidget(make_label(key_row, QStringLiteral("当前 User Key："), "Muted"));
  user_key_label = make_label(key_row, QString(), "Card");
  user_key_label->setObjectName(QStringLiteral("user_key_label"));
  user_key_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  use_key_font(user_key_label);
  user_key_var.bind(user_key_label);
  layout->addWidget(user_key_label);
  layout->addStretch(1);
  pack(rows, key_row, UI_PAD);
  _refresh_user_key_label();
}

void BridgeLauncherApp::_build_footer(QWidget* parent, QBoxLayout* rows) {
  QFrame* footer = plain_frame(parent);
  auto* layout = row_layout(footer, 0);
  layout->addStretch(1);
  if (is_manager) {
    btn_admin = make_button(footer, QStringLiteral("打开管理后台"), "Admin");
    layout->addWidget(btn_admin);
    layout->addSpacing(8);
    connect(btn_admin, &QPushButton::clicked, this, [this] { _open_admin(); });
  }
  btn_ea_gen = make_button(footer, QStringLiteral("一键生成 EA"), "Cta");
  layout->addWidget(btn_ea_gen);
  connect(btn_ea_gen, &QPushButton::clicked, this, [this] { _open_ea_gen(); });
  pack(rows, footer, QMargins(0, 8, 0, 0));
}

void BridgeLauncherApp::_build_notice_bar(QWidget* parent, QBoxLayout* rows) {
  notice_frame = colored_frame(parent, QStringLiteral("notice_frame"), NOTICE_BORDER);
  auto* layout = new QVBoxLayout(notice_frame);
  layout->setContentsMargins(1, 1, 1, 1);
  notice_canvas = new NoticeCanvas(notice_frame);
  notice_canvas->setObjectName(QStringLiteral("notice_canvas"));
  notice_canvas->setFixedHeight(28);
  QFont font = notice_canvas->font();
  font.setPointSize(9);
  notice_canvas->setFont(font);
  notice_canvas->on_resized = [this] { _layout_notice_text(); };
  layout->addWidget(notice_canvas);
  pack(rows, notice_frame, QMargins(0, 10, 0, 0));
  _set_notice_display(q(DEFAULT_FOOTER_HINT), false);
}

}  // namespace korvane::launcher::gui
