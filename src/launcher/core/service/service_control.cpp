#include "launcher/core/service/service_control.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "common/strings.h"
#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/layout.h"
#include "launcher/core/service/pid_file.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/text_path.h"

namespace korvane::launcher {
using platform::is_file;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view STILL_RUNNING_MESSAGE =
    "停止后仍检测到服务，请手动结束占用 18765 的进程";
constexpr std::string_view NOTHING_RUNNING_MESSAGE = "服务未在运行（已清理状态）";
constexpr std::string_view BUSY_RUNNING_MESSAGE = "服务已在运行（繁忙）";

// Every service executable this installation knows, in the order a start tries them.
std::vector<fs::path> known_bridge_executables() {
  // An installed path that cannot be determined is left out here, while resolve_bridge_command
  // fails on it, so a stop can still look for the other two.
  std::vector<fs::path> known;
  if (auto installed = installed_bridge_exe())
    known.push_back(*installed);
  known.push_back(sibling_bridge_exe());
  known.push_back(dist_bridge_exe());
  return known;
}

}  // namespace

std::string bridge_mode_label() {
  auto command = resolve_bridge_command();
  return command ? command->mode : std::string();
}

Result<BridgeCommand> resolve_bridge_command() {
  auto installed = installed_bridge_exe();
  if (!installed)
    return Result<BridgeCommand>::failure(installed.error());
  for (const fs::path& candidate : {*installed, sibling_bridge_exe(), dist_bridge_exe()}) {
    if (is_file(candidate)) {
      return Result<BridgeCommand>::success(
          {{platform::path_to_utf8(candidate)}, "exe:" + platform::path_to_utf8(candidate)});
    }
  }
  // Even without an executable this is a success: the "missing:" prefix carries the news to
  // start_bridge, and the command still holds one path, so its front() is valid.
  return Result<BridgeCommand>::success(
      {{platform::path_to_utf8(*installed)}, "missing:" + platform::path_to_utf8(*installed)});
}

bool is_bridge_running(const LocalEndpoints& at) {
  if (const HealthReport health = check_health(DEFAULT_HEALTH_TIMEOUT, at);
      health.healthy || health.busy) {
    return true;
  }
  const auto pid = read_pid();
  return pid && *pid != 0 && pid_alive(*pid);
}

ActionResult start_bridge(const LocalEndpoints& at, const StartWaits& waits) {
  if (auto health = check_health(waits.health_timeout, at); health.healthy) {
    return ActionResult::success("服务已在运行 (v" + reported_version(health.details) + ")");
  } else if (health.busy) {
    // A second service would only find the port taken and end.
    return ActionResult::success(std::string(BUSY_RUNNING_MESSAGE));
  }
  auto resolved = resolve_bridge_command();
  if (!resolved)
    return ActionResult::failure(resolved.error());
  const BridgeCommand& bridge = *resolved;
  if (bridge.mode.starts_with("missing:") || !is_file(bridge.command.front())) {
    return ActionResult::failure("未找到本地服务程序。请先运行一键安装程序，或执行 " +
                                 platform::service_build_hint() + " 后「安装/修复服务」。");
  }
  // The service the PID file names, if it still runs: a start that fails (its port found
  // taken, say) must not make it unknown to a later stop.
  const std::optional<int> recorded = read_pid();
  const int running = recorded && *recorded != 0 && pid_alive(*recorded) ? *recorded : 0;
  auto started = platform::spawn_detached(bridge.command, app_dir());
  if (!started)
    return ActionResult::failure("启动失败: " + started.error());
  const int pid = *started;
  write_pid(pid);
  bool restored = false;
  for (int check = 0; check < waits.checks; ++check) {
    std::this_thread::sleep_for(waits.interval);
    if (auto health = check_health(waits.health_timeout, at); health.healthy) {
      return ActionResult::success("已启动 (" + bridge.mode + ") v" +
                                   reported_version(health.details));
    }
    if (!restored && platform::process_executable(pid).empty()) {
      // The new service has ended: the file names the one that was running, or nothing.
      restored = true;
      if (running != 0)
        write_pid(running);
      else
        clear_pid();
    }
  }
  return ActionResult::failure("已启动进程但健康检查超时 (" + bridge.mode +
                               ") PID=" + std::to_string(pid));
}

ActionResult stop_bridge(const LocalEndpoints& at, const StopOptions& options) {
  std::vector<std::string> messages;
  std::vector<int> ended;

  if (const auto pid = read_pid(); pid && *pid != 0 && pid_alive(*pid)) {
    if (auto sent = platform::terminate_process(*pid)) {
      messages.push_back("已结束 PID " + std::to_string(*pid));
      ended.push_back(*pid);
    } else {
      messages.push_back("结束 PID 失败: " + sent.error());
    }
  }

  // A service started at logon, or by an earlier launcher, has no PID file. It runs one of our
  // own executables; another program that only shares the name is none of our business.
  bool ended_by_name = false;
  for (int pid : platform::find_processes_running(known_bridge_executables(), options.only_under)) {
    if (std::find(ended.begin(), ended.end(), pid) != ended.end())
      continue;
    if (platform::terminate_process(pid)) {
      ended.push_back(pid);
      ended_by_name = true;
    }
  }
  if (ended_by_name)
    messages.push_back("已结束 " + std::string(BRIDGE_EXE_NAME));

  clear_pid();
  platform::wait_until_gone(ended, BRIDGE_EXE_NAME, options.settle);

  // A service that still answers, even only to say it is busy, has not stopped.
  if (const HealthReport health = check_health(options.health_timeout, at);
      health.healthy || health.busy) {
    return ActionResult::failure(std::string(STILL_RUNNING_MESSAGE));
  }
  if (!messages.empty())
    return ActionResult::success(common::join(messages, "; "));
  return ActionResult::success(std::string(NOTHING_RUNNING_MESSAGE));
}

}  // namespace korvane::launcher
