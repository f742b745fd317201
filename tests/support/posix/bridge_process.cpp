/*
 * Runs a private copy of the bridge executable as a child process, natively or under Wine, with
 * its data folders inside a temporary folder. KORVANE_TEST_BRIDGE_EXE selects Wine, and the
 * resulting prefix_ then steers starting, waiting and stopping. Configuration goes in through a
 * file before start(), and the log is read back from disk on every query.
 */
#include "support/bridge_process.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace korvane::testing {
namespace fs = std::filesystem;

namespace {

const char* windows_exe() {
  const char* exe = std::getenv("KORVANE_TEST_BRIDGE_EXE");
  // An empty variable counts as unset, so the native executable is used.
  return exe && *exe ? exe : nullptr;
}

fs::path wine_template() {
  const char* dir = std::getenv("KORVANE_TEST_WINE_TEMPLATE");
  if (!dir || !*dir) {
    throw std::runtime_error(
        "KORVANE_TEST_BRIDGE_EXE needs KORVANE_TEST_WINE_TEMPLATE: a prefix made by "
        "scripts/wine-template");
  }
  return dir;
}

// A floor for the health wait under Wine: a caller's 5 s becomes 60 s, while 90 s stays 90 s.
constexpr auto WINE_START_TIMEOUT = std::chrono::seconds(60);

}  // namespace

bool BridgeProcess::under_wine() {
  return windows_exe() != nullptr;
}

BridgeProcess::BridgeProcess()
    : exe_(dir_.path() / "bin" / (under_wine() ? "KorvaneBridge.exe" : "KorvaneBridge")) {
  fs::create_directories(exe_.parent_path());
  fs::copy_file(under_wine() ? windows_exe() : KORVANE_BRIDGE_EXE, exe_);
  if (under_wine()) {
    prefix_ = std::make_unique<WinePrefix>(wine_template(), dir_.path() / "prefix",
                                           dir_.path() / "local", dir_.path() / "roaming");
  }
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
  if (prefix_) {
    if (address_space_limit_ != 0)
      throw std::logic_error("no address-space limit under Wine: it reserves more for itself");
    const fs::path wine = program_on_path("wine");
    if (wine.empty())
      throw std::runtime_error("wine is not on PATH");
    auto env = prefix_->variables();
    env["HOME"] = dir_.path().string();
    process_ = std::make_unique<ChildProcess>(wine, std::vector<std::string>{exe_.string()},
                                              std::move(env), output_file());
    return;
  }
  std::map<std::string, std::string> env{{"LOCALAPPDATA", (dir_.path() / "local").string()},
                                         {"APPDATA", (dir_.path() / "roaming").string()},
                                         {"HOME", dir_.path().string()}};
  ChildProcess::Limits limits;
  if (address_space_limit_ != 0) {
    // The stack limit goes with the address-space limit because glibc takes the default size of a
    // new thread's stack from RLIMIT_STACK, and each stack reserves address space. Capping the
    // malloc arenas limits the other large reservation.
    limits = {{RLIMIT_AS, address_space_limit_}, {RLIMIT_STACK, THREAD_STACK_LIMIT}};
    env["MALLOC_ARENA_MAX"] = std::to_string(MALLOC_ARENAS);
  }
  process_ = std::make_unique<ChildProcess>(exe_, std::vector<std::string>{}, std::move(env),
                                            output_file(), limits);
}

bool BridgeProcess::start_and_wait(int port, std::chrono::milliseconds timeout) {
  start();
  return wait_for_health(
      port, prefix_ ? std::max<std::chrono::milliseconds>(timeout, WINE_START_TIMEOUT) : timeout);
}

void BridgeProcess::stop() {
  // Destroying the ChildProcess kills and reaps it. The prefix's server is ended afterwards, which
  // also ends Wine programs that outlived the child.
  process_.reset();
  if (prefix_)
    prefix_->end_server();
}

std::vector<std::string> BridgeProcess::log_lines(bool* all_crlf) const {
  std::vector<std::string> lines;
  const std::string text = read_file(log_file());
  size_t start = 0;
  // Only text closed by CRLF becomes a line. "a\r\nb\r\n" moves start from 0 to 3 to 6, the text's
  // size, so the flag is true. "a\r\nb" leaves start at 3 of 4: "b" is not returned and the flag
  // is false. An empty log gives no lines and true.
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

bool BridgeProcess::log_gets(const std::string& fragment, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The log is searched before the clock is checked, so even a zero timeout gets one look.
  while (!log_has(fragment)) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace korvane::testing
