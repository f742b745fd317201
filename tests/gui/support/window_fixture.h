#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "launcher/gui/bridge_launcher_app.h"
#include "support/recording_dialogs.h"
#include "support/scripted_core.h"

namespace korvane::testing {

// The one window fixture: a test class over the launcher window derives from it, calls
// make_window_fixture() in init() and drop_window_fixture() in cleanup(), and opens the window
// with open_window(). Each test function gets a new scripted library and new recording dialogs.
class WindowFixture : public QObject {
 protected:
  // A new scripted library and new dialogs.
  void make_window_fixture();
  // Lets every held library call go, then deletes the window.
  void drop_window_fixture();

  // Opens and shows the window of `role` over the scripted library with `timings`; `adjust`
  // changes the seams first. Waits until the window is exposed.
  launcher::gui::BridgeLauncherApp* open_window(
      const std::string& role = "follower",
      const launcher::gui::WindowTimings& timings = quiet_timings(),
      const std::function<void(launcher::gui::WindowSeams&)>& adjust = {});

  // open_window(), then waits until the first status read has been applied to the status line.
  launcher::gui::BridgeLauncherApp* open_and_read_status(
      const std::string& role = "manager",
      const launcher::gui::WindowTimings& timings = quiet_timings());

  std::unique_ptr<ScriptedCore> core;
  std::shared_ptr<RecordingDialogs> dialogs;
  QPointer<launcher::gui::BridgeLauncherApp> app;
};

}  // namespace korvane::testing
