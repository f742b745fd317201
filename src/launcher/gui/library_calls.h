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

// Every launcher library call the window makes, as one table of functions: the window calls the
// library through nothing else, so a test can make a stop hang, an install fail or a cloud answer
// what it likes. Each call may block or touch files or the network, so the window makes it off
// its own thread. The defaults are the library's own.
namespace korvane::launcher::gui {

struct ServiceCalls {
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
};

struct NoticeCalls {
  // The cloud's launcher notice; a failure gives an empty one.
  std::function<LauncherNotice()> fetch_launcher_notice;
};

struct UpdateCalls {
  std::function<UpdateInfo(const std::string& role)> check;
  std::function<Result<std::filesystem::path>(const std::string& role,
                                              const std::optional<std::string>& address,
                                              const ProgressCallback& progress)>
      download;
  // Verifies and starts the installer.
  std::function<ActionResult(const std::filesystem::path& installer)> launch;
  // The reinstall marker: written before an update, read and cleared by the next launcher.
  std::function<void(const std::vector<std::string>& kinds, const std::string& version)>
      mark_pending_reinstall;
  // The marked kinds; empty when there is no marker.
  std::function<std::vector<std::string>()> pending_reinstall_kinds;
  std::function<void()> clear_pending_reinstall;
  // Ends the process after the installer has started.
  std::function<void(int status)> exit_process;
};

struct EaCalls {
  // Whether the payload holds an EA of the kind, with the message naming what will be installed.
  std::function<ActionResult(const std::string& kind)> assets_ready;
  // The detected terminals that take an EA of the kind.
  std::function<std::vector<TerminalEntry>(const std::string& kind)> scan;
  // The terminals below a folder the user picked that take an EA of the kind.
  std::function<std::vector<TerminalEntry>(const std::string& kind,
                                           const std::filesystem::path& folder)>
      terminals_in;
  // What the detection looked at, for the user.
  std::function<std::string()> scan_summary;
  // Where the folder chooser starts; empty when that folder does not exist.
  std::function<std::filesystem::path()> chooser_start;
  std::function<ActionResult(const std::string& kind, const std::vector<TerminalEntry>&)> install;
};

struct SettingsCalls {
  // The configured user_key as it is stored (not trimmed); a failure says why.
  std::function<Result<std::string>()> read_user_key;
  // Saves the key as the user's own (not a guest key).
  std::function<Status(const std::string& key)> save_user_key;
  // The configured key, or a guest key asked of the cloud and saved.
  std::function<Result<std::string>()> ensure_guest_key;
};

struct LinkCalls {
  // The configured admin console and EA generator pages.
  std::function<std::string()> admin_url;
  std::function<std::string()> ea_gen_url;
  // Hands an http(s) address to the default browser; anything else is refused.
  std::function<Status(std::string_view)> open_url;
  // The support QR image, if one is installed.
  std::function<std::optional<std::filesystem::path>()> support_image;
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
