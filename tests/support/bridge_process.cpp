#include "support/bridge_process.h"

#include <thread>

namespace korvane::testing {
namespace fs = std::filesystem;

BridgeProcess::BridgeProcess() : exe_(dir_.path() / "bin" / "KorvaneBridge") {
  fs::create_directories(exe_.parent_path());
  fs::copy_file(KORVANE_BRIDGE_EXE, exe_);
}

BridgeProcess::~BridgeProcess() {
  stop();
}

fs::path BridgeProcess::config_file() const {
  return dir_.path() / "local/Korvane/Bridge/bridge_config.json";
}

void BridgeProcess::write_config(const std::string& text) const {
  write_file(config_file(), text);
}

void BridgeProcess::start() {
  std::map<std::string, std::string> env{{"LOCALAPPDATA", (dir_.path() / "local").string()},
                                         {"APPDATA", (dir_.path() / "roaming").string()},
                                         {"HOME", dir_.path().string()}};
  ChildProcess::Limits limits;
  if (address_space_limit_ != 0) {
    limits = {{RLIMIT_AS, address_space_limit_}, {RLIMIT_STACK, THREAD_STACK_LIMIT}};
    env["MALLOC_ARENA_MAX"] = std::to_string(MALLOC_ARENAS);
  }
  process_ = std::make_unique<ChildProcess>(exe_, std::vector<std::string>{}, std::move(env),
                                            output_file(), limits);
}

bool BridgeProcess::start_and_wait(int port, std::chrono::milliseconds timeout) {
  start();
  return wait_for_health(port, timeout);
}

void BridgeProcess::stop() {
  process_.reset();
}

// Only text ended by CR LF becomes a line, so a half-written last line is left out. For "a\r\nb"
// the result is "a" alone, and all_crlf is false because the scan stopped at 3 of 4 characters. An
// empty log gives no lines and true.
std::vector<std::string> BridgeProcess::log_lines(bool* all_crlf) const {
  std::vector<std::string> lines;
  const std::string text = read_file(log_file());
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (all_crlf)
    *all_crlf = start == text.size();
  return lines;
}

bool BridgeProcess::log_has(const std::string& fragment) const {
  for (const auto& line : log_lines()) {
    if (line.find(fragment) != std::string::npos)
      return true;
  }
  return false;
}

// The log is searched before the deadline is checked, so even a zero timeout looks once. Each pass
// reads the whole file again.
bool BridgeProcess::log_gets(const std::string& fragment, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!log_has(fragment)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace korvane::testing
