#include "support/scripted_core.h"

namespace korvane::testing {

using launcher::ActionResult;
using launcher::HealthReport;

// Owned jointly by the ScriptedCore and the lambdas it hands out, so a worker still inside a call
// keeps the mutex and condition alive after the core is gone.
struct ScriptedCore::State {
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  HealthReport health;
  std::string mode = "exe:/opt/korvane/KorvaneBridge";
  bool autostart = false;
  std::string user_key;
  bool guest = false;
  std::map<std::string, ActionResult> results;
  std::map<std::string, bool> held;
  std::map<std::string, int> counts;

  // Counts the call, waits while it is held, and gives its scripted result.
  ActionResult enter(const std::string& call) {
    std::unique_lock lock(mutex);
    ++counts[call];
    // One condition serves both directions: this wakes wait_for, while release and the destructor
    // wake the held calls. Hence notify_all and a predicate on each wait.
    changed.notify_all();
    changed.wait(lock, [&] { return !held[call]; });
    // Looked up after the wait, so a result set while the call is held is the one returned.
    // Without one, "start" succeeds with the text "start ok".
    auto found = results.find(call);
    return found != results.end() ? found->second : ActionResult::success(call + " ok");
  }
  // Unlike enter, this returns a value the caller fetched beforehand: a setter used while the call
  // is held changes the next call, not this one.
  template <class T>
  T read(const std::string& call, const T& value) {
    std::unique_lock lock(mutex);
    ++counts[call];
    changed.notify_all();
    changed.wait(lock, [&] { return !held[call]; });
    return value;
  }
};

ScriptedCore::ScriptedCore() : state_(std::make_shared<State>()) {
  state_->health.details = Json{{"error", "connection refused"}};
}

ScriptedCore::~ScriptedCore() {
  std::lock_guard lock(state_->mutex);
  // An emptied map frees the sleepers too: their predicate looks up held[call], which recreates a
  // missing entry as false.
  state_->held.clear();
  state_->changed.notify_all();
}

void ScriptedCore::set_health(HealthReport report) {
  std::lock_guard lock(state_->mutex);
  state_->health = std::move(report);
}

void ScriptedCore::set_mode(std::string mode) {
  std::lock_guard lock(state_->mutex);
  state_->mode = std::move(mode);
}

void ScriptedCore::set_autostart(bool enabled) {
  std::lock_guard lock(state_->mutex);
  state_->autostart = enabled;
}

void ScriptedCore::set_user_key(std::string key, bool guest) {
  std::lock_guard lock(state_->mutex);
  state_->user_key = std::move(key);
  state_->guest = guest;
}

void ScriptedCore::set_result(const std::string& call, ActionResult result) {
  std::lock_guard lock(state_->mutex);
  state_->results[call] = std::move(result);
}

void ScriptedCore::hold(const std::string& call) {
  std::lock_guard lock(state_->mutex);
  state_->held[call] = true;
}

void ScriptedCore::release(const std::string& call) {
  std::lock_guard lock(state_->mutex);
  state_->held[call] = false;
  state_->changed.notify_all();
}

int ScriptedCore::count(const std::string& call) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->counts.find(call);
  return found != state_->counts.end() ? found->second : 0;
}

bool ScriptedCore::wait_for(const std::string& call, int times,
                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // False when the timeout passes first. The count is a total since construction, so a second wait
  // for the same call needs a higher number.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->counts[call] >= times; });
}

launcher::gui::ServiceCalls ScriptedCore::calls() const {
  launcher::gui::ServiceCalls calls;
  auto state = state_;
  calls.check_health = [state] {
    HealthReport copy;
    {
      // The lock ends with this block because read locks the same mutex again, and std::mutex must
      // not be locked twice by one thread.
      std::lock_guard lock(state->mutex);
      copy = state->health;
    }
    return state->read("health", copy);
  };
  calls.bridge_mode = [state] {
    std::string mode;
    {
      std::lock_guard lock(state->mutex);
      mode = state->mode;
    }
    return state->read("mode", mode);
  };
  calls.get_autostart_enabled = [state] {
    bool enabled;
    {
      std::lock_guard lock(state->mutex);
      enabled = state->autostart;
    }
    return state->read("get_autostart", enabled);
  };
  calls.bootstrap_and_ensure_running = [state] { return state->enter("bootstrap"); };
  calls.install_or_repair = [state] { return state->enter("install"); };
  calls.start_bridge = [state] { return state->enter("start"); };
  calls.stop_bridge = [state] { return state->enter("stop"); };
  calls.set_autostart = [state](bool enabled) {
    ActionResult result = state->enter("set_autostart");
    // A scripted failure leaves the stored flag alone, so get_autostart goes on reporting the old
    // state.
    if (result.ok) {
      std::lock_guard lock(state->mutex);
      state->autostart = enabled;
    }
    return result;
  };
  // This call and is_guest bypass enter and read: they are not counted, and hold has no effect on
  // them.
  calls.bridge_user_key = [state] {
    std::lock_guard lock(state->mutex);
    return state->user_key;
  };
  calls.is_guest = [state] {
    std::lock_guard lock(state->mutex);
    return state->guest;
  };
  return calls;
}

launcher::gui::WindowTimings quiet_timings() {
  using namespace std::chrono_literals;
  launcher::gui::WindowTimings timings;
  timings.fit_window = 1h;
  timings.bootstrap = 1h;
  timings.first_notice_poll = 1h;
  timings.first_update_check = 1h;
  timings.first_status_poll = 1h;
  return timings;
}

launcher::gui::LibraryCalls scripted_library(const ScriptedCore& core,
                                             std::shared_ptr<std::vector<std::string>> opened) {
  // Starts from the real calls and replaces some; a call not overridden below keeps its default
  // behaviour.
  launcher::gui::LibraryCalls calls = launcher::gui::default_library_calls();
  calls.service = core.calls();
  calls.notice.fetch_launcher_notice = [] { return launcher::LauncherNotice{}; };
  calls.update.check = [](const std::string&) { return launcher::UpdateInfo{}; };
  // A null list is allowed: the link is then dropped but still reported as opened.
  calls.links.open_url = [opened](std::string_view url) {
    if (opened)
      opened->emplace_back(url);
    return Status::success();
  };
  return calls;
}

launcher::gui::WindowSeams WindowSeamsFor::make(const ScriptedCore& core,
                                                std::shared_ptr<launcher::gui::Dialogs> dialogs,
                                                launcher::gui::WindowTimings timings) {
  launcher::gui::WindowSeams seams;
  seams.calls = scripted_library(core, nullptr);
  seams.dialogs = std::move(dialogs);
  seams.icon_folders = launcher::ResourceFolders{};
  seams.timings = timings;
  return seams;
}

}  // namespace korvane::testing
