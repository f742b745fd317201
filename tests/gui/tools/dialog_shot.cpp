// Renders one of the window's dialogs, or the window with a scrolling cloud notice, to a PNG
// file, over a scripted running service and a configuration in a temporary folder:
//   korvane_dialog_shot wizard|settings|settings-working|notice OUT.png
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <string>

#include "common/config.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/settings_dialog.h"
#include "launcher/gui/theme.h"
#include "support/launcher_env.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

namespace {

using korvane::launcher::gui::BridgeLauncherApp;

QWidget* view_of(BridgeLauncherApp* window, const std::string& view) {
  if (view == "wizard") {
    window->_show_help_wizard();
    window->_wizard_goto(1);
    return window->_help_win;
  }
  if (view == "settings" || view == "settings-working") {
    window->_show_settings();
    auto* dialog = static_cast<korvane::launcher::gui::SettingsDialog*>(
        window->findChild<QDialog*>(QStringLiteral("settings_dialog")));
    if (dialog != nullptr && view == "settings-working") {
      // How a blank save looks while the cloud is asked for a guest key.
      dialog->entry->clear();
      dialog->set_working(true);
    }
    return dialog;
  }
  window->_poll_launcher_notice();
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string view = argc == 3 ? argv[1] : "";
  if (view != "wizard" && view != "settings" && view != "settings-working" && view != "notice") {
    std::fprintf(stderr, "usage: %s wizard|settings|settings-working|notice OUT.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  korvane::launcher::gui::set_default_fonts();
  korvane::testing::LauncherEnv env;
  korvane::common::save_bridge_config({{"user_key", "DEMO-7F3A"}, {"is_guest", true}});
  korvane::testing::ScriptedCore core;
  korvane::launcher::HealthReport health;
  health.healthy = true;
  health.details = {{"version", "1.2.20"},  {"port", 18765},          {"sessions", 3},
                    {"master_sessions", 1}, {"follower_sessions", 2}, {"mt4_bridge_ok", true}};
  core.set_health(health);
  core.set_user_key("DEMO-7F3A", true);
  auto seams = korvane::testing::WindowSeamsFor::make(
      core, std::make_shared<korvane::testing::RecordingDialogs>());
  seams.icon_folders.reset();
  seams.calls.fetch_launcher_notice = [] {
    korvane::launcher::LauncherNotice notice;
    notice.ok = true;
    notice.text =
        "【维护通知】云端服务将于本周六 02:00–04:00 "
        "升级，期间远程跟单会短暂中断，本机跟单不受影响；"
        "升级完成后无需任何操作。";
    notice.updated_at = "2026-12-21T04:00:00Z";
    return notice;
  };
  auto* window = new BridgeLauncherApp("follower", std::move(seams));
  window->show();
  QWidget* shown = nullptr;
  QTimer::singleShot(300, window, [&] { shown = view_of(window, view); });
  // The marquee has moved on a few dozen pixels by then.
  QTimer::singleShot(view == "notice" ? 2000 : 700, window,
                     [&shown, out = QString::fromLocal8Bit(argv[2])] {
                       QApplication::exit(shown != nullptr && shown->grab().save(out) ? 0 : 1);
                     });
  const int code = QApplication::exec();
  delete window;
  return code;
}
