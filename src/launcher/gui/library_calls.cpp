#include "launcher/gui/library_calls.h"

#include "launcher/core/cloud/user_key.h"
#include "launcher/core/desktop/autostart.h"
#include "launcher/core/desktop/shell_open.h"
#include "launcher/core/service/install.h"
#include "launcher/core/terminals/ea_install.h"
#include "launcher/core/update/installer_launch.h"

namespace korvane::launcher::gui {

// Default-constructed endpoints and stop options stand for the launcher's own service.
LibraryCalls default_library_calls() {
  return library_calls_for(LocalEndpoints{}, StopOptions{});
}

LibraryCalls library_calls_for(const LocalEndpoints& at, const StopOptions& stop) {
  LibraryCalls calls;
  ServiceCalls& service = calls.service;
  service.check_health = [at] { return check_health(DEFAULT_HEALTH_TIMEOUT, at); };
  service.bridge_mode = [] { return bridge_mode_label(); };
  service.get_autostart_enabled = [] { return get_autostart_enabled(); };
  service.bootstrap_and_ensure_running = [at] {
    BootstrapOptions options;
    options.at = at;
    return bootstrap_and_ensure_running(options);
  };
  service.install_or_repair = [] { return install_or_repair(); };
  service.start_bridge = [at] { return start_bridge(at); };
  service.stop_bridge = [at, stop] { return stop_bridge(at, stop); };
  service.set_autostart = [](bool enabled) { return set_autostart(enabled); };
  service.bridge_user_key = [] { return bridge_user_key(); };
  service.is_guest = [] { return configured_as_guest(); };

  calls.notice.fetch_launcher_notice = [] { return fetch_launcher_notice(); };

  UpdateCalls& update = calls.update;
  update.check = [](const std::string& role) {
    return check_bridge_update(UPDATE_CHECK_TIMEOUT_SECONDS, role);
  };
  update.download = [](const std::string& role, const std::optional<std::string>& address,
                       const ProgressCallback& progress) {
    return download_installer_update(role, address, progress);
  };
  update.launch = [](const std::filesystem::path& installer) {
    return launch_installer(installer);
  };
  update.exit_process = [](int status) { end_launcher_for_installer(status); };

  calls.ea.scan = [](const std::string& kind) { return terminals_for_ea_kind(kind); };
  calls.settings.ensure_guest_key = [] { return ensure_guest_user_key(); };
  calls.links.open_url = [](std::string_view url) { return open_url(url); };
  return calls;
}

}  // namespace korvane::launcher::gui
