#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "launcher/core/action_result.h"
#include "launcher/core/cloud/notice.h"
#include "launcher/core/service/health.h"
#include "launcher/core/service/service_control.h"

// The launcher library calls that the window makes and that can be slow or fail, as a table, so
// that a test can make a stop hang or an install fail. The defaults are the library's own.
namespace korvane::launcher::gui {

struct CoreCalls {
  std::function<HealthReport()> check_health;
  // The mode label of the service command ("exe:…" or "missing:…").
  std::function<std::string()> bridge_mode;
  std::function<bool()> get_autostart_enabled;
  std::function<ActionResult()> bootstrap_and_ensure_running;
  std::function<ActionResult()> install_or_repair;
  std::function<ActionResult()> start_bridge;
  std::function<ActionResult()> stop_bridge;
  std::function<ActionResult(bool)> set_autostart;
  // The configured user key, trimmed; empty when unset or unreadable.
  std::function<std::string()> bridge_user_key;
  // The configuration's is_guest flag; false when it cannot be read.
  std::function<bool()> is_guest;
  // The cloud's launcher notice; a failure gives an empty one.
  std::function<LauncherNotice()> fetch_launcher_notice;
  // Hands a web address to the default browser.
  std::function<Status(std::string_view)> open_url;
};

CoreCalls default_core_calls();

// The library's calls against a service at `at`, stopping with `stop` (for a service on other
// ports than the launcher's own).
CoreCalls core_calls_for(const LocalEndpoints& at, const StopOptions& stop);

}  // namespace korvane::launcher::gui
