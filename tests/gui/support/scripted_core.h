#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/library_calls.h"
#include "support/thread_waits.h"

namespace korvane::testing {

// A launcher library that answers what the test says: each call gives a scripted result, can be
// held until the test lets it go, and is counted. Safe to use from the window's worker threads,
// which may outlive the object (the state is shared with them).
class ScriptedCore {
 public:
  ScriptedCore();
  ~ScriptedCore();  // lets every held call go

  void set_health(launcher::HealthReport report);
  void set_mode(std::string mode);
  void set_autostart(bool enabled);
  void set_user_key(std::string key, bool guest);
  // The result of "bootstrap", "install", "start", "stop" or "set_autostart".
  void set_result(const std::string& call, launcher::ActionResult result);
  // Calls of `call` wait until release(call).
  void hold(const std::string& call);
  void release(const std::string& call);
  int count(const std::string& call) const;
  // Waits until `call` has been entered `times` times.
  bool wait_for(const std::string& call, int times,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  launcher::gui::ServiceCalls calls() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Timings under which nothing starts by itself during a test.
launcher::gui::WindowTimings quiet_timings();

// The library's own calls with a scripted service, no notice and no update on offer (so nothing
// asks the real cloud), and links that are recorded in `opened` instead of opened.
launcher::gui::LibraryCalls scripted_library(const ScriptedCore& core,
                                             std::shared_ptr<std::vector<std::string>> opened);

// A window over a scripted library and recording dialogs.
struct WindowSeamsFor {
  static launcher::gui::WindowSeams make(const ScriptedCore& core,
                                         std::shared_ptr<launcher::gui::Dialogs> dialogs,
                                         launcher::gui::WindowTimings timings = quiet_timings());
};

}  // namespace korvane::testing
