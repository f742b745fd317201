#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "launcher/core/action_result.h"
#include "launcher/core/cloud/notice.h"
#include "launcher/core/service/health.h"
#include "launcher/core/service/service_control.h"
#include "launcher/core/terminals/terminal_discovery.h"
#include "launcher/core/update/installer_download.h"
#include "launcher/core/update/update_check.h"

// The launcher library calls a test takes over: a stop that hangs, an install that fails, a
// cloud that answers what it likes, a browser that only records. Each entry forwards to one
// library function and holds nothing else; the window calls every other library function
// directly. Each call may block or touch files or the network, so the window makes it off its
// own thread.
namespace korvane::launcher::gui {

struct ServiceCalls {
  std::function<HealthReport()> check_health;
  std::function<std::string()> bridge_mode;
  std::function<bool()> get_autostart_enabled;
  std::function<ActionResult()> bootstrap_and_ensure_running;
  std::function<ActionResult()> install_or_repair;
  std::function<ActionResult()> start_bridge;
  std::function<ActionResult()> stop_bridge;
  std::function<ActionResult(bool)> set_autostart;
  std::function<std::string()> bridge_user_key;
  std::function<bool()> is_guest;
};

struct NoticeCalls {
  std::function<LauncherNotice()> fetch_launcher_notice;
};

struct UpdateCalls {
  std::function<UpdateInfo(const std::string& role)> check;
  std::function<Result<std::filesystem::path>(const std::string& role,
                                              const std::optional<std::string>& address,
                                              const ProgressCallback& progress)>
      download;
  std::function<ActionResult(const std::filesystem::path& installer)> launch;
  std::function<void(int status)> exit_process;
};

struct EaCalls {
  std::function<std::vector<TerminalEntry>(const std::string& kind)> scan;
};

struct SettingsCalls {
  std::function<Result<std::string>()> ensure_guest_key;
};

struct LinkCalls {
  std::function<Status(std::string_view)> open_url;
};

struct LibraryCalls {
  ServiceCalls service;
  NoticeCalls notice;
  UpdateCalls update;
  EaCalls ea;
  SettingsCalls settings;
  LinkCalls links;
};

LibraryCalls default_library_calls();

// The library's calls against a service at `at`, stopping with `stop` (for a service on other
// ports than the launcher's own).
LibraryCalls library_calls_for(const LocalEndpoints& at, const StopOptions& stop);

}  // namespace korvane::launcher::gui
