#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace korvane::testing {

// A copy of the real KorvaneBridge executable in a temporary folder (so its bridge.log is its
// own), with LOCALAPPDATA, APPDATA and HOME inside that folder.
//
// With KORVANE_TEST_BRIDGE_EXE naming KorvaneBridge.exe, that program runs instead, under Wine, in
// a prefix of its own copied from KORVANE_TEST_WINE_TEMPLATE (scripts/wine-template), whose
// AppData\Local and AppData\Roaming are the same two folders.
class BridgeProcess {
 public:
  BridgeProcess();
  ~BridgeProcess();

  // Whether the service is KorvaneBridge.exe under Wine.
  static bool under_wine();
  // The Wine prefix the service runs in; nullptr when it is the Linux program.
  const WinePrefix* wine_prefix() const { return prefix_.get(); }

  const std::filesystem::path& root() const { return dir_.path(); }
  const std::filesystem::path& exe() const { return exe_; }
  std::filesystem::path log_file() const { return exe_.parent_path() / "bridge.log"; }
  std::filesystem::path output_file() const { return dir_.path() / "output.txt"; }
  std::filesystem::path config_file() const;

  void write_config(const std::string& text) const;
  // The address space the service may take (RLIMIT_AS), from the next start on; 0: no limit.
  // Thread stacks and malloc's per-thread arenas are address space reserved (8 and 64 MiB each),
  // not memory taken: with a limit, the stack limit (and so each thread's default stack) is
  // THREAD_STACK_LIMIT and malloc keeps MALLOC_ARENAS arenas, so that the limit measures what
  // the service holds rather than how many threads it has.
  void limit_address_space(size_t bytes) { address_space_limit_ = bytes; }
  static constexpr size_t THREAD_STACK_LIMIT = 1 << 20;
  static constexpr int MALLOC_ARENAS = 2;
  void start();
  // Starts and waits until GET /health answers on `port`; false if it never does. Under Wine the
  // first program of a prefix also boots its server and system processes: at least a minute.
  bool start_and_wait(int port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Ends the service; under Wine also everything else that runs in its prefix.
  void stop();
  ChildProcess* process() { return process_.get(); }

  // The lines of bridge.log, without their CR LF; `all_crlf` says whether every line had one.
  std::vector<std::string> log_lines(bool* all_crlf = nullptr) const;
  bool log_has(const std::string& fragment) const;
  // Access lines reach the file in batches, a few milliseconds after their reply: waits until
  // the fragment is there, at most `timeout`.
  bool log_gets(const std::string& fragment,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  TempDir dir_;
  std::filesystem::path exe_;
  std::unique_ptr<WinePrefix> prefix_;
  std::unique_ptr<ChildProcess> process_;
  size_t address_space_limit_ = 0;
};

}  // namespace korvane::testing
