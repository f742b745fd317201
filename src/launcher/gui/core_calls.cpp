/*
 * Fills the window's table of slow or fallible calls with the launcher library's functions. Both
 * entry points go through core_calls_for(), so the default table differs from a custom one only in
 * its endpoints and stop options.
 */
#include "launcher/gui/core_calls.h"

#include "common/config.h"
#include "common/json_rules.h"
#include "launcher/core/cloud/user_key.h"
#include "launcher/core/desktop/autostart.h"
#include "launcher/core/desktop/shell_open.h"
#include "launcher/core/service/install.h"
#include "launcher/core/service/service_control.h"

namespace korvane::launcher::gui {

namespace {

// An empty label means that the service command could not be resolved.
std::string mode_label() {
  auto command = resolve_bridge_command();
  return command ? command->mode : std::string();
}

bool configured_as_guest() {
  auto config = common::load_bridge_config();
  if (!config)
    return false;
  return common::member_non_empty(*config, "is_guest");
}

}  // namespace

CoreCalls default_core_calls() {
  return core_calls_for(LocalEndpoints{}, StopOptions{});
}

CoreCalls core_calls_for(const LocalEndpoints& at, const StopOptions& stop) {
  CoreCalls calls;
  // This and the other service calls capture `at` by value, so the table stays usable after the
  // caller's endpoints are gone.
  calls.check_health = [at] { return check_health(DEFAULT_HEALTH_TIMEOUT, at); };
  calls.bridge_mode = mode_label;
  calls.get_autostart_enabled = [] { return get_autostart_enabled(); };
  calls.bootstrap_and_ensure_running = [at] {
    // Every bootstrap option except the endpoints keeps its default.
    BootstrapOptions options;
    options.at = at;
    return bootstrap_and_ensure_running(options);
  };
  calls.install_or_repair = [] { return install_or_repair(); };
  calls.start_bridge = [at] { return start_bridge(at); };
  calls.stop_bridge = [at, stop] { return stop_bridge(at, stop); };
  calls.set_autostart = [](bool enabled) { return set_autostart(enabled); };
  calls.bridge_user_key = [] { return bridge_user_key(); };
  calls.is_guest = configured_as_guest;
  calls.fetch_launcher_notice = [] { return fetch_launcher_notice(); };
  calls.open_url = [](std::string_view url) { return open_url(url); };
  return calls;
}

}  // namespace korvane::launcher::gui
