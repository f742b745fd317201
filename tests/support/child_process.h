#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::testing {

// A program started by a test, with its own environment additions, its output in a file, and
// killed when the object goes (if it still runs).
class ChildProcess {
 public:
  // Resource limits (setrlimit: resource, then soft and hard value) the program starts with.
  using Limits = std::vector<std::pair<int, rlim_t>>;

  ChildProcess(const std::filesystem::path& exe, std::vector<std::string> args,
               std::map<std::string, std::string> env, const std::filesystem::path& output_file,
               const Limits& limits = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the program ends within `timeout`, else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The largest resident size, in KiB, of any child this process has waited for.
long children_peak_resident_kib();

// Polls GET http://127.0.0.1:port/health until it answers 200 or the time runs out.
bool wait_for_health(int port, std::chrono::milliseconds timeout);

}  // namespace korvane::testing
