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

// Health answers, or the PID file names a live service process.
bool is_bridge_running(const LocalEndpoints& at = {});

struct StartWaits {
  int checks = 30;
  std::chrono::milliseconds interval{200};  // before each check
  double health_timeout = DEFAULT_HEALTH_TIMEOUT;
};

ActionResult start_bridge(const LocalEndpoints& at = {}, const StartWaits& waits = {});

struct StopOptions {
  // How long the ended processes are given to go before the closing health check.
  std::chrono::milliseconds settle{300};
  double health_timeout = DEFAULT_HEALTH_TIMEOUT;
  // When set, the search by image name ends only services whose executable lies in this folder.
  std::filesystem::path only_under;
};

ActionResult stop_bridge(const LocalEndpoints& at = {}, const StopOptions& options = {});

}  // namespace korvane::launcher
