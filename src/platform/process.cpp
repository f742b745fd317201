#include "platform/process.h"

#include <thread>

// The parts of the process functions that both systems share.
namespace korvane::platform {

namespace {

// How often a stopped process is looked for again.
constexpr auto GONE_POLL_INTERVAL = std::chrono::milliseconds(5);

}  // namespace

bool wait_until_gone(const std::vector<int>& pids, std::string_view image_name,
                     std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool any = false;
    for (int pid : pids)
      any = any || process_runs_image(pid, image_name);
    if (!any)
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(GONE_POLL_INTERVAL);
  }
}

}  // namespace korvane::platform
