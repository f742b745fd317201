// Background tasks, the status card, the start-up bootstrap, the service actions and closing.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <thread>

#include "launcher/core/service/status_text.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/palette.h"

namespace korvane::launcher::gui {

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What a status read brings back to the window thread.
struct StatusReading {
  HealthReport health;
  std::string mode;
  bool autostart = false;
};

}  // namespace

template <>
StatusReading task_failure<StatusReading>(const std::string& error_text) {
  StatusReading reading;
  reading.health.details = Json{{"error", error_text}};
  return reading;
}

// --- busy marking and texts

void BridgeLauncherApp::_set_busy(bool busy) {
  _busy = busy;
  QList<QPushButton*> buttons{btn_install, btn_start, btn_stop, btn_refresh};
  buttons += _ea_buttons;
  buttons.append(btn_ea_gen);
  for (QPushButton* button : buttons) {
    if (button != nullptr)
      button->setEnabled(!busy);
  }
}

void BridgeLauncherApp::_flush_display() {
  // Texts set just now reach the screen before the work that follows: pending layout work, then
  // a synchronous paint of the status card. No other event runs here.
  if (layout() != nullptr)
    layout()->activate();
  if (status_outer != nullptr && isVisible())
    status_outer->repaint();
}

void BridgeLauncherApp::_show_busy_status(const QString& status,
                                          const std::optional<QString>& detail) {
  if (!status.isEmpty())
    status_var.set(status);
  if (detail)
    detail_var.set(*detail);
  if (!status.isEmpty())
    _set_status_color(std::nullopt);
  if (!status.isEmpty() || detail)
    _flush_display();
}

void BridgeLauncherApp::_set_status_color(std::optional<bool> running) {
  if (status_label == nullptr)
    return;
  const std::string_view color = !running ? MUTED : (*running ? RUNNING : STOPPED);
  status_label->setStyleSheet(QStringLiteral("QLabel#status_label { color: %1; }").arg(q(color)));
}

// --- status

void BridgeLauncherApp::refresh_status() {
  // The health check can take seconds against a service that accepts but never answers, so it
  // runs off the window thread, one at a time; a request meanwhile is served by one more read.
  if (status_in_flight_) {
    status_again_ = true;
    return;
  }
  status_in_flight_ = true;
  runner_->run<StatusReading>(
      [calls = calls_] {
        StatusReading reading;
        reading.health = calls.check_health();
        reading.mode = calls.bridge_mode();
        reading.autostart = calls.get_autostart_enabled();
        return reading;
      },
      [this](StatusReading reading) {
        status_in_flight_ = false;
        // While a marked task runs (or the window closes) its own texts hold the status line;
        // the refresh after the task brings the live state.
        if (_closing || _busy) {
          status_again_ = false;
          return;
        }
        if (status_again_) {
          // Asked again while reading: this reading may be older than the question.
          status_again_ = false;
          refresh_status();
          return;
        }
        _apply_status(reading.health, reading.mode, reading.autostart);
      });
}

void BridgeLauncherApp::_apply_status(const HealthReport& health, const std::string& mode,
                                      bool autostart) {
  const StatusText text = status_text(health, mode);
  status_var.set(q(text.status));
  detail_var.set(q(text.detail));
  _set_status_color(health.healthy);
  chk_autostart->setChecked(autostart);
}

void BridgeLauncherApp::_poll_status() {
  if (_closing)
    return;
  if (!_busy)
    refresh_status();
  QTimer::singleShot(timings_.status_poll, this, [this] { _poll_status(); });
}

void BridgeLauncherApp::_refresh_user_key_label() {
  const QString key = q(calls_.bridge_user_key());
  bool guest = false;
  try {
    guest = calls_.is_guest();
  } catch (...) {
    guest = false;
  }
  if (key.isEmpty())
    user_key_var.set(QStringLiteral("（未设置）"));
  else if (guest)
    user_key_var.set(key + QStringLiteral("（本机客人）"));
  else
    user_key_var.set(key);
}

// --- start-up bootstrap

void BridgeLauncherApp::_bootstrap_on_open() {
  const QString status = QStringLiteral("◌ 正在检测并准备…");
  const QString detail = QStringLiteral("安装/修复与健康检查中");
  status_var.set(status);
  detail_var.set(detail);
  _set_status_color(std::nullopt);
  _run_async([calls = calls_] { return calls.bootstrap_and_ensure_running(); },
             [this](ActionResult result) {
               const QString message = q(result.message);
               if (result.ok) {
                 status_var.set(QStringLiteral("● 服务运行中"));
                 detail_var.set(message);
                 _set_status_color(true);
               } else {
                 status_var.set(QStringLiteral("○ 服务未运行"));
                 detail_var.set(message);
                 _set_status_color(false);
                 dialogs_->warning(
                     this, QStringLiteral("自动启动未完成"),
                     message + QStringLiteral("\n\n可点击「安装/修复服务」或「启动服务」重试。"));
               }
               QTimer::singleShot(timings_.reinstall_prompt, this,
                                  [this] { _prompt_pending_ea_reinstall(); });
             },
             {true, status, detail});
}

// --- service actions

void BridgeLauncherApp::_do_install() {
  _run_async([calls = calls_] { return calls.install_or_repair(); },
             [this](ActionResult result) {
               if (result.ok)
                 dialogs_->info(this, QStringLiteral("安装/修复服务"), q(result.message));
               else
                 dialogs_->error(this, QStringLiteral("安装/修复失败"), q(result.message));
             },
             {true, QStringLiteral("◌ 正在安装/修复服务…"), QStringLiteral("请稍候，勿重复点击")});
}

void BridgeLauncherApp::_do_start() {
  _run_async(
      [calls = calls_] {
        calls.install_or_repair();  // a failed repair still lets an existing copy start
        return calls.start_bridge();
      },
      [this](ActionResult result) {
        if (result.ok)
          dialogs_->info(this, QStringLiteral("启动"), q(result.message));
        else
          dialogs_->error(this, QStringLiteral("启动失败"), q(result.message));
      },
      {true, QStringLiteral("◌ 正在启动服务…"), QStringLiteral("安装检查并启动 Bridge")});
}

void BridgeLauncherApp::_do_stop() {
  _run_async([calls = calls_] { return calls.stop_bridge(); },
             [this](ActionResult result) {
               if (result.ok)
                 dialogs_->info(this, QStringLiteral("停止"), q(result.message));
               else
                 dialogs_->warning(this, QStringLiteral("停止"), q(result.message));
             },
             {true, QStringLiteral("◌ 正在停止服务…"), QStringLiteral("请稍候")});
}

void BridgeLauncherApp::_toggle_autostart() {
  const bool requested = chk_autostart->isChecked();
  _run_async([calls = calls_, requested] { return calls.set_autostart(requested); },
             [this](ActionResult result) {
               if (result.ok) {
                 dialogs_->info(this, QStringLiteral("开机自启"), q(result.message));
               } else {
                 chk_autostart->setChecked(calls_.get_autostart_enabled());
                 dialogs_->error(this, QStringLiteral("开机自启"), q(result.message));
               }
             },
             {true, QString(), std::nullopt});
}

// --- closing

void BridgeLauncherApp::_on_close() {
  if (_closing)
    return;
  _closing = true;
  _stop_notice_marquee();
  status_var.set(QStringLiteral("◌ 正在停止服务…"));
  detail_var.set(QStringLiteral("关闭窗口将结束后台服务"));
  _set_status_color(std::nullopt);
  _flush_display();
  runner_->run<ActionResult>(
      [calls = calls_] {
        try {
          return calls.stop_bridge();
        } catch (...) {
          return ActionResult::failure({});
        }
      },
      [this](ActionResult) { _destroy_safely(); });
  // The window goes even when stopping hangs.
  QTimer::singleShot(timings_.close_deadline, this, [this] { _destroy_safely(); });
}

void BridgeLauncherApp::_destroy_safely() {
  if (destroying_)
    return;
  destroying_ = true;
  hide();
  deleteLater();
}

}  // namespace korvane::launcher::gui
