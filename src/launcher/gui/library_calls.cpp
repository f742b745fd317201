/*
 * Fills the table of functions through which the window reaches the launcher library. Most entries
 * forward to a library function; the others adapt arguments, add defaults or turn a failure into
 * an empty value. Endpoints and stop options are copied into the service entries that need them,
 * so a finished table stands on its own and can be copied into background tasks. A caller may
 * replace single entries after building it.
 */
#include "launcher/gui/library_calls.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "common/config.h"
#include "common/json_rules.h"
#include "launcher/core/cloud/user_key.h"
#include "launcher/core/desktop/autostart.h"
#include "launcher/core/desktop/shell_open.h"
#include "launcher/core/paths/launcher_settings.h"
#include "launcher/core/paths/layout.h"
#include "launcher/core/paths/resources.h"
#include "launcher/core/service/install.h"
#include "launcher/core/terminals/ea_install.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/update/installer_launch.h"
#include "launcher/core/update/pending_reinstall.h"
#include "launcher/gui/support_dialog.h"

namespace korvane::launcher::gui {

namespace fs = std::filesystem;

namespace {

// A command that cannot be resolved gives an empty label.
std::string mode_label() {
  auto command = resolve_bridge_command();
  return command ? command->mode : std::string();
}

// A configuration that cannot be loaded counts as not being a guest.
bool configured_as_guest() {
  auto config = common::load_bridge_config();
  return config && common::member_non_empty(*config, "is_guest");
}

// The lambdas capture `at` and `stop` by value because they are called long after these references
// have ended. Entries without `at` act on things that do not depend on the endpoints passed in.
ServiceCalls service_calls(const LocalEndpoints& at, const StopOptions& stop) {
  ServiceCalls calls;
  calls.check_health = [at] { return check_health(DEFAULT_HEALTH_TIMEOUT, at); };
  calls.bridge_mode = mode_label;
  calls.get_autostart_enabled = [] { return get_autostart_enabled(); };
  calls.bootstrap_and_ensure_running = [at] {
    // The endpoints are the one option set here; the rest keep their defaults.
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
  return calls;
}

// Reads the marker defensively: no marker, a marker that is not an object, or "kinds" that is
// missing or not an array gives an empty list. Entries that are not strings are passed over, so
// ["a", 5, "b"] yields "a" and "b".
std::vector<std::string> marked_kinds() {
  std::vector<std::string> kinds;
  const std::optional<Json> marker = read_pending_ea_reinstall();
  if (!marker || !marker->is_object() || !marker->contains("kinds") ||
      !(*marker)["kinds"].is_array())
    return kinds;
  for (const auto& kind : (*marker)["kinds"])
    if (kind.is_string())
      kinds.push_back(kind.get<std::string>());
  return kinds;
}

UpdateCalls update_calls() {
  UpdateCalls calls;
  calls.check = [](const std::string& role) {
    return check_bridge_update(UPDATE_CHECK_TIMEOUT_SECONDS, role);
  };
  calls.download = [](const std::string& role, const std::optional<std::string>& address,
                      const ProgressCallback& progress) {
    // The view borrows the text of `address`, which lives until this call returns. An absent
    // address stays absent rather than becoming an empty one.
    std::optional<std::string_view> at;
    if (address)
      at = *address;
    return download_installer_update(role, at, progress);
  };
  calls.launch = [](const fs::path& installer) { return launch_installer(installer); };
  calls.mark_pending_reinstall = [](const std::vector<std::string>& kinds,
                                    const std::string& version) {
    mark_pending_ea_reinstall(kinds, version);
  };
  calls.pending_reinstall_kinds = marked_kinds;
  calls.clear_pending_reinstall = [] { clear_pending_ea_reinstall(); };
  // _Exit ends the process at once, without destructors or exit handlers, and need not write out
  // buffered output. Flushing all open streams first keeps what was already printed or logged
  // through them.
  calls.exit_process = [](int status) {
    std::fflush(nullptr);
    std::_Exit(status);
  };
  return calls;
}

EaCalls ea_calls() {
  EaCalls calls;
  calls.assets_ready = [](const std::string& kind) { return ea_assets_ready(kind); };
  calls.scan = [](const std::string& kind) { return terminals_for_ea_kind(kind); };
  // Resolves the picked folder to terminals, then keeps those that take the kind; an empty list
  // covers both a wrong folder and a wrong kind.
  calls.terminals_in = [](const std::string& kind, const fs::path& folder) {
    return terminals_for_ea_kind(kind, resolve_terminals_from_path(folder));
  };
  calls.scan_summary = [] { return discover_scan_summary(); };
  // An empty path tells the caller to choose its own start folder. The error code makes a failed
  // directory test count as "not there" instead of throwing.
  calls.chooser_start = [] {
    const fs::path base = terminal_base_path();
    std::error_code error;
    return fs::is_directory(base, error) ? base : fs::path();
  };
  calls.install = [](const std::string& kind, const std::vector<TerminalEntry>& terminals) {
    return install_eas(kind, terminals);
  };
  return calls;
}

SettingsCalls settings_calls() {
  SettingsCalls calls;
  // Keeps two cases apart: a configuration that cannot be loaded is a failure with its error,
  // while a missing user_key becomes null and then an empty text, which is a success.
  calls.read_user_key = []() -> Result<std::string> {
    auto config = common::load_bridge_config();
    if (!config)
      return Result<std::string>::failure(config.error());
    return Result<std::string>::success(
        common::as_text_or_empty(config->value("user_key", Json())));
  };
  // The key and the cleared guest flag go into one save, so a key entered by the user is not
  // stored still marked as a guest's.
  calls.save_user_key = [](const std::string& key) {
    return common::save_bridge_config(Json{{"user_key", key}, {"is_guest", false}});
  };
  calls.ensure_guest_key = [] { return ensure_guest_user_key(); };
  return calls;
}

LinkCalls link_calls() {
  LinkCalls calls;
  calls.admin_url = [] { return admin_url(); };
  calls.ea_gen_url = [] { return ea_gen_url(); };
  calls.open_url = [](std::string_view url) { return open_url(url); };
  // The folders are looked up at each call, not when the table is built.
  calls.support_image = [] {
    return find_support_image(
        support_image_folders(resource_dir(), app_dir(), bridge_package_dir()));
  };
  return calls;
}

}  // namespace

// Default-constructed endpoints and stop options stand for the launcher's own service.
LibraryCalls default_library_calls() {
  return library_calls_for(LocalEndpoints{}, StopOptions{});
}

// `at` and `stop` affect the service group alone; the other groups are the same for every table.
LibraryCalls library_calls_for(const LocalEndpoints& at, const StopOptions& stop) {
  LibraryCalls calls;
  calls.service = service_calls(at, stop);
  calls.notice.fetch_launcher_notice = [] { return fetch_launcher_notice(); };
  calls.update = update_calls();
  calls.ea = ea_calls();
  calls.settings = settings_calls();
  calls.links = link_calls();
  return calls;
}

}  // namespace korvane::launcher::gui
