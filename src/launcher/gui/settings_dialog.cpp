// The settings dialog "设置 User Key".
#include "launcher/gui/settings_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>

#include "common/config.h"
#include "common/json_rules.h"
#include "launcher/core/cloud/user_key.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/palette.h"
#include "launcher/gui/theme.h"

namespace korvane::launcher::gui {

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QString TITLE = QStringLiteral("设置 User Key");
constexpr int EXPLANATION_WRAP = 380;
constexpr int ENTRY_CHARS = 32;
// The update check that asks the new key's channel comes this long after a save.
constexpr int UPDATE_CHECK_DELAY_MS = 200;

// A row of the dialog with 20 px left and right, its widgets kept to the left.
QHBoxLayout* padded_row(QVBoxLayout* rows, int above, int below) {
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

SettingsDialog::SettingsDialog(QWidget* owner, const QString& current_key) : QDialog(owner) {
  setWindowTitle(TITLE);
  setObjectName(QStringLiteral("settings_dialog"));
  setStyleSheet(QStringLiteral("QDialog#settings_dialog { background: %1; }").arg(q(CARD)));
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  rows->setSizeConstraint(QLayout::SetFixedSize);

  auto* heading = new QLabel(QStringLiteral("账号 User Key"), this);
  set_theme_style(heading, "Card");
  heading->setStyleSheet(QStringLiteral("QLabel { font-size: 11pt; font-weight: bold; }"));
  add_left(padded_row(rows, 16, 4), heading);

  auto* explanation =
      new QLabel(QStringLiteral("留空并保存可自动申领本机客人 Key（免注册，最多 5 个跟单）。\n"
                                "也可填写网站正式账号的喊单 User Key。EA 参数可保持 0000。\n"
                                "本机跟单无需注册网站；测试通道账号还可提前收到测试版更新。"),
                 this);
  explanation->setObjectName(QStringLiteral("settings_explanation"));
  set_theme_style(explanation, "CardMuted");
  explanation->setWordWrap(true);
  explanation->setFixedWidth(EXPLANATION_WRAP);
  add_left(padded_row(rows, 0, 8), explanation);

  entry = new QLineEdit(current_key, this);
  entry->setObjectName(QStringLiteral("settings_entry"));
  entry->setFixedWidth(entry->fontMetrics().horizontalAdvance(QLatin1Char('0')) * ENTRY_CHARS + 12);
  add_left(padded_row(rows, 6, 6), entry);
  QHBoxLayout* work_row = padded_row(rows, 0, 0);
  work_line = new QLabel(QStringLiteral("正在申领本机客人 Key，请稍候…"), this);
  set_theme_style(work_line, "CardMuted");
  work_line->hide();
  add_left(work_row, work_line);

  QHBoxLayout* buttons = padded_row(rows, 8, 16);
  btn_save = new QPushButton(QStringLiteral("保存"), this);
  set_theme_style(btn_save, "Accent");
  btn_cancel = new QPushButton(QStringLiteral("取消"), this);
  buttons->addWidget(btn_save);
  buttons->addSpacing(8);
  buttons->addWidget(btn_cancel);
  buttons->addStretch(1);
  // Enter in the entry must not press a button by itself.
  btn_save->setAutoDefault(false);
  btn_cancel->setAutoDefault(false);
  connect(btn_cancel, &QPushButton::clicked, this, [this] { reject(); });
  entry->setFocus();
}

void SettingsDialog::set_working(bool working) {
  working_ = working;
  entry->setEnabled(!working);
  btn_save->setEnabled(!working);
  btn_cancel->setEnabled(!working);
  work_line->setVisible(working);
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

// --- the dialog's flow

void BridgeLauncherApp::_show_settings() {
  QString current;
  try {
    auto config = common::load_bridge_config();
    if (!config) {
      dialogs_->error(this, TITLE, QStringLiteral("读取配置失败：") + q(config.error()));
      return;
    }
    current = q(common::as_text_or_empty(config->value("user_key", Json())));
  } catch (const std::exception& e) {
    dialogs_->error(this, TITLE, QStringLiteral("读取配置失败：") + q(e.what()));
    return;
  }

  SettingsDialog* dialog = nullptr;
  try {
    dialog = new SettingsDialog(this, current);
  } catch (const std::exception& e) {
    dialogs_->error(this, TITLE, QStringLiteral("无法打开设置窗口：") + q(e.what()));
    return;
  }
  connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);

  // A saved key: the key line shows it, the dialog goes, and the update check asks its channel.
  auto finish = [this](SettingsDialog* saved) {
    _refresh_user_key_label();
    saved->accept();
    QTimer::singleShot(UPDATE_CHECK_DELAY_MS, this, [this] { _check_update(); });
  };

  connect(dialog->btn_save, &QPushButton::clicked, dialog, [this, dialog, finish] {
    if (dialog->working())
      return;
    const QString key = dialog->entry->text().trimmed();
    try {
      const Status saved =
          common::save_bridge_config(Json{{"user_key", key.toStdString()}, {"is_guest", false}});
      if (!saved) {
        dialogs_->error(dialog, TITLE, QStringLiteral("保存失败：") + q(saved.error()));
        return;
      }
    } catch (const std::exception& e) {
      dialogs_->error(dialog, TITLE, QStringLiteral("保存失败：") + q(e.what()));
      return;
    }
    if (!key.isEmpty()) {
      dialogs_->info(dialog, TITLE, QStringLiteral("已保存，正在重新检查更新…"));
      finish(dialog);
      return;
    }
    // A guest key takes up to the provisioning time-out: the cloud is asked off the window
    // thread while the dialog shows that it works.
    dialog->set_working(true);
    QPointer<SettingsDialog> alive(dialog);
    runner_->run<ActionResult>(
        [] {
          auto key = ensure_guest_user_key();
          return key ? ActionResult::success(*key) : ActionResult::failure(key.error());
        },
        [this, alive, finish](ActionResult result) {
          if (!alive)
            return;
          alive->set_working(false);
          if (!result.ok) {
            dialogs_->error(alive, TITLE, q(result.message));
            return;
          }
          dialogs_->info(alive, TITLE,
                         QStringLiteral("已自动申领本机客人 Key：") + q(result.message));
          finish(alive);
        });
  });

  dialog->setWindowModality(Qt::ApplicationModal);
  dialog->show();
  if (QLayout* layout = dialog->layout())
    layout->activate();
  dialog->adjustSize();
  _center_toplevel(dialog);
  dialog->activateWindow();
  dialog->entry->setFocus();
}

}  // namespace korvane::launcher::gui
