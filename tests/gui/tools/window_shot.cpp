// Renders the launcher window of one role to a PNG file, over a scripted running service:
//   korvane_window_shot ROLE OUT.png
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/theme.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROLE OUT.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  korvane::launcher::gui::set_default_fonts();
  korvane::testing::ScriptedCore core;
  korvane::launcher::HealthReport health;
  health.healthy = true;
  health.details = {{"version", "1.2.20"},  {"port", 18765},          {"sessions", 3},
                    {"master_sessions", 1}, {"follower_sessions", 2}, {"mt4_bridge_ok", true}};
  core.set_health(health);
  core.set_user_key("DEMO-7F3A", true);
  auto seams = korvane::testing::WindowSeamsFor::make(
      core, std::make_shared<korvane::testing::RecordingDialogs>());
  seams.icon_folders.reset();  // the shipped icon, when there is one
  auto* window = new korvane::launcher::gui::BridgeLauncherApp(argv[1], std::move(seams));
  window->show();
  // Once the status has arrived and the window has been fitted.
  QTimer::singleShot(600, window, [window, out = QString::fromLocal8Bit(argv[2])] {
    QApplication::exit(window->grab().save(out) ? 0 : 1);
  });
  const int code = QApplication::exec();
  delete window;
  return code;
}
