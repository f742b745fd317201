#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "launcher/core/action_result.h"
#include "launcher/core/service/health.h"

// Starting and stopping the service process.
namespace korvane::launcher {

struct BridgeCommand {
  std::vector<std::string> command;  // the executable's path alone
  std::string mode;                  // "exe:<path>", or "missing:<installed path>"
};

// The first candidate executable that exists; the installed one when none does.
Result<BridgeCommand> resolve_bridge_command();

// The mode of resolve_bridge_command ("exe:…" or "missing:…"); "" when it fails.
std::string bridge_mode_label();

// Health answers, or the PID file names a live service process.
// Worst case: one check_health with the default time-out (9 s); at once when nothing listens.
bool is_bridge_running(const LocalEndpoints& at = {});

struct StartWaits {
  int checks = 30;
  std::chrono::milliseconds interval{200};  // before each check
  double health_timeout = DEFAULT_HEALTH_TIMEOUT;
};

// Starts the service unless it answers already, then waits until it answers healthy. Blocks for
// (checks + 1) health checks and checks × interval: about 6.2 s when the service never comes up
// and nothing listens, at worst 31 × 9 s + 6 s against a service that accepts and stays silent.
ActionResult start_bridge(const LocalEndpoints& at = {}, const StartWaits& waits = {});

struct StopOptions {
  // How long the ended processes are given to go before the closing health check.
  std::chrono::milliseconds settle{300};
  double health_timeout = DEFAULT_HEALTH_TIMEOUT;
  // When set, the search by image name ends only services whose executable lies in this folder.
  std::filesystem::path only_under;
};

// Ends the recorded process and every other process that runs one of this installation's service
// executables (the same file, not merely the same name), waits up to `settle` for them to go, then
// checks health once: at most settle + one health check (0.3 s + 9 s by default), plus the scan of
// the process table.
ActionResult stop_bridge(const LocalEndpoints& at = {}, const StopOptions& options = {});

}  // namespace korvane::launcher
