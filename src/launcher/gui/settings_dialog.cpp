#include "launcher/gui/settings_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "launcher/core/cloud/user_key.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/geometry.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

namespace {

const QString TITLE = QStringLiteral("设置 User Key");
constexpr int EXPLANATION_WRAP = 380;
constexpr int ENTRY_CHARS = 32;

// A row of the dialog with 20 px left and right, its widgets kept to the left.
QHBoxLayout* padded_row(QVBoxLayout* rows, int above, int below) {
  // The gaps are items of the column, not margins of the row, so they keep their height even when
  // the row's widget is hidden.
  rows->addSpacing(above);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(20, 0, 20, 0);
  row->setSpacing(0);
  rows->addLayout(row);
  rows->addSpacing(below);
  return row;
}

void add_left(QHBoxLayout* row, QWidget* widget) {
  row->addWidget(widget);
  row->addStretch(1);
}

}  // namespace

void SettingsDialog::open(const WindowContext& context, std::function<void()> on_saved) {
  QPointer<QWidget> window = context.window;
  context.runner->run<Result<std::string>>(
      [] { return stored_user_key(); },
      [context, window, on_saved = std::move(on_saved)](Result<Result<std::string>> key) {
        if (!window)
          return;
        const std::string error = !key ? key.error() : key->error();
        if (!key || !key->ok()) {
          context.dialogs->error(window, TITLE, QStringLiteral("读取配置失败：") + q(error));
          return;
        }
        auto* dialog = new SettingsDialog(context, q(key->value()), on_saved);
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        dialog->setWindowModality(Qt::ApplicationModal);
        show_centered(dialog, window);
        dialog->entry_->setFocus();
      });
}

SettingsDialog::SettingsDialog(const WindowContext& context, const QString& current_key,
                               std::function<void()> on_saved)
    : QDialog(context.window), context_(context), on_saved_(std::move(on_saved)) {
  setWindowTitle(TITLE);
  QVBoxLayout* rows =
      dialog_rows(this, QStringLiteral("settings_dialog"), q(CARD), QMargins(0, 0, 0, 0));
  add_left(padded_row(rows, 16, 4), dialog_heading(this, QStringLiteral("账号 User Key")));

  QLabel* explanation =
      make_label(this,
                 QStringLiteral("留空并保存可自动申领本机客人 Key（免注册，最多 5 个跟单）。\n"
                                "也可填写网站正式账号的喊单 User Key。EA 参数可保持 0000。\n"
                                "本机跟单无需注册网站；测试通道账号还可提前收到测试版更新。"),
                 "CardMuted");
  explanation->setObjectName(QStringLiteral("settings_explanation"));
  explanation->setWordWrap(true);
  explanation->setFixedWidth(EXPLANATION_WRAP);
  add_left(padded_row(rows, 0, 8), explanation);

  entry_ = new QLineEdit(current_key, this);
  entry_->setObjectName(QStringLiteral("settings_entry"));
  entry_->setAccessibleName(QStringLiteral("User Key"));
  // Sized by the font: with digits 8 px wide this gives 8 * 32 + 12 = 268 px. It bounds what is
  // visible, not the length of the key, and a longer one scrolls.
  entry_->setFixedWidth(entry_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * ENTRY_CHARS +
                        12);
  add_left(padded_row(rows, 6, 6), entry_);
  // Gaps of 0, because the work line is hidden except while a guest key is requested, and gaps
  // from padded_row would stay behind as blank space.
  QHBoxLayout* work_row = padded_row(rows, 0, 0);
  work_line_ = make_label(this, QStringLiteral("正在申领本机客人 Key，请稍候…"), "CardMuted");
  work_line_->setObjectName(QStringLiteral("settings_work_line"));
  work_line_->hide();
  add_left(work_row, work_line_);

  QHBoxLayout* buttons = padded_row(rows, 8, 16);
  save_ = make_button(this, QStringLiteral("settings_save"), QStringLiteral("保存"), "Accent");
  cancel_ = make_button(this, QStringLiteral("settings_cancel"), QStringLiteral("取消"));
  buttons->addWidget(save_);
  buttons->addSpacing(8);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  // Enter in the entry must not press a button by itself.
  save_->setAutoDefault(false);
  cancel_->setAutoDefault(false);
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
  entry_->setFocus();
}

// asking_cloud affects only the work line: saving a typed key locks the input too, but says
// nothing of a guest key.
void SettingsDialog::set_working(bool working, bool asking_cloud) {
  working_ = working;
  entry_->setEnabled(!working);
  save_->setEnabled(!working);
  cancel_->setEnabled(!working);
  work_line_->setVisible(working && asking_cloud);
  if (working)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

void SettingsDialog::reject() {
  // Neither "取消", Escape nor the close button ends a save under way.
  if (working_)
    return;
  QDialog::reject();
}

void SettingsDialog::save() {
  if (working_)
    return;
  const std::string key = entry_->text().trimmed().toStdString();
  struct Saved {
    Status written;
    std::optional<Result<std::string>> guest;
  };
  // Both the write and a guest key's request run off the window thread (the request takes up
  // to the provisioning time-out) while the dialog shows that it works.
  set_working(true, key.empty());
  QPointer<SettingsDialog> alive(this);
  context_.runner->run<Saved>(
      [ensure_guest = context_.calls->settings.ensure_guest_key, key] {
        Saved saved{save_own_user_key(key), std::nullopt};
        if (saved.written && key.empty())
          saved.guest = ensure_guest();
        return saved;
      },
      [alive, key](Result<Saved> saved) {
        if (!alive)
          return;
        alive->set_working(false, false);
        Dialogs& dialogs = *alive->context_.dialogs;
        const std::string written_error = !saved ? saved.error() : saved->written.error();
        if (!saved || !saved->written) {
          dialogs.error(alive, TITLE, QStringLiteral("保存失败：") + q(written_error));
          return;
        }
        if (!key.empty()) {
          alive->saved(QStringLiteral("已保存，正在重新检查更新…"));
          return;
        }
        const Result<std::string>& guest = *saved->guest;
        if (!guest) {
          dialogs.error(alive, TITLE, failure_text(guest.error()));
          return;
        }
        alive->saved(QStringLiteral("已自动申领本机客人 Key：") + q(guest.value()));
      });
}

void SettingsDialog::saved(const QString& message) {
  context_.dialogs->info(this, TITLE, message);
  // The key line shows the new key, the dialog goes, and the update check asks its channel.
  if (on_saved_)
    on_saved_();
  // Last, because accept() emits finished, on which open() has hung the dialog's deletion.
  accept();
}

}  // namespace korvane::launcher::gui
