// Renders one of the window's dialogs, or the window with a scrolling cloud notice, to a PNG
// file, over a scripted running service and a configuration in a temporary folder:
//   korvane_dialog_shot wizard|settings|settings-working|notice OUT.png
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/config.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/notice_bar.h"
#include "launcher/gui/settings_dialog.h"
#include "launcher/gui/setup_wizard.h"
#include "launcher/gui/widgets/theme.h"
#include "support/launcher_env.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

namespace {

using korvane::launcher::gui::BridgeLauncherApp;

// Opens the view; the settings dialog opens once the configuration has been read.
void open_view(BridgeLauncherApp* window, const std::string& view) {
  if (view == "wizard") {
    window->setup_wizard().open();
    // Steps are counted from 0 in the usual C++ way only if the wizard does so; the picture shows
    // whichever step go_to(1) selects.
    window->setup_wizard().go_to(1);
  } else if (view == "settings" || view == "settings-working") {
    window->findChild<QPushButton*>(QStringLiteral("btn_settings"))->click();
  } else {
    // Asked for directly, because the window's quiet timings put its own first notice poll an hour
    // away.
    window->notice_bar().poll();
  }
}

// Null when the settings dialog has not appeared by the time of the picture; main turns that into
// exit code 1.
QWidget* view_of(BridgeLauncherApp* window, const std::string& view) {
  if (view == "wizard")
    return window->setup_wizard().window();
  if (view == "settings" || view == "settings-working")
    return window->findChild<QDialog*>(QStringLiteral("settings_dialog"));
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count leaves the name empty, so the one check below catches both errors, and
  // argv[2] is read only when it exists.
  const std::string view = argc == 3 ? argv[1] : "";
  if (view != "wizard" && view != "settings" && view != "settings-working" && view != "notice") {
    std::fprintf(stderr, "usage: %s wizard|settings|settings-working|notice OUT.png\n", argv[0]);
    return 2;
  }
  QApplication app(argc, argv);
  korvane::launcher::gui::set_default_fonts();
  // Has to exist before the configuration is saved, so that the demo key lands in the temporary
  // folder.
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
  // make() sets an empty folder list; clearing the option brings back the window's own icon
  // lookup.
  seams.icon_folders.reset();
  // How a blank save looks while the cloud is asked for a guest key: the ask never ends.
  struct Hold {
    std::mutex mutex;
    std::condition_variable done;
    bool over = false;
  };
  // Shared with the lambda below, so that the mutex and condition last as long as any copy of the
  // call does.
  auto hold = std::make_shared<Hold>();
  seams.calls.settings.ensure_guest_key = [hold] {
    std::unique_lock lock(hold->mutex);
    // Blocks until main sets the flag after the event loop, which keeps the dialog in its working
    // state for the picture. The failure is returned only then.
    hold->done.wait(lock, [&] { return hold->over; });
    return korvane::Result<std::string>::failure("stopped");
  };
  seams.calls.notice.fetch_launcher_notice = [] {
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
  // The steps are spaced by timers: open at 300 ms, press save at 500 ms, take the picture at 700
  // ms, or at 2000 ms for the notice. A change to one delay has to keep this order.
  QTimer::singleShot(300, window, [&] { open_view(window, view); });
  if (view == "settings-working") {
    QTimer::singleShot(500, window, [window] {
      // The dialog may not be there yet; then nothing is pressed and the picture step decides the
      // exit code.
      if (auto* dialog = window->findChild<QDialog*>(QStringLiteral("settings_dialog"))) {
        // Clearing the entry is what makes this a blank save, the case that asks for a guest key.
        dialog->findChild<QLineEdit*>(QStringLiteral("settings_entry"))->clear();
        dialog->findChild<QPushButton*>(QStringLiteral("settings_save"))->click();
      }
    });
  }
  // The marquee has moved on a few dozen pixels by then.
  QTimer::singleShot(view == "notice" ? 2000 : 700, window,
                     [window, view, out = QString::fromLocal8Bit(argv[2])] {
                       QWidget* shown = view_of(window, view);
                       // Exit code 0 needs both a view to grab and a file that was written, so a
                       // calling script can rely on it.
                       QApplication::exit(shown != nullptr && shown->grab().save(out) ? 0 : 1);
                     });
  const int code = QApplication::exec();
  {
    // Ends the endless ask before the window is deleted, so no thread stays asleep in it. The flag
    // changes under the lock, so a waiter cannot miss the wake-up between its check and its sleep.
    std::lock_guard lock(hold->mutex);
    hold->over = true;
    hold->done.notify_all();
  }
  // Deleted by hand while the application, the core and the environment, all locals of main, still
  // exist.
  delete window;
  return code;
}
