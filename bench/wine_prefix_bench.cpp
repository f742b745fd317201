// What one service under Wine costs the process tests before it answers: the copy of the template
// prefix (tests/support/wine_prefix.h) beside a plain copy of the same tree, the first start of
// KorvaneBridge.exe in a fresh copy until /health answers (the prefix's server and system
// processes boot with it), and the stop (the process and the prefix's server ended).
//
//   build/bench/wine_prefix_bench TEMPLATE path/to/KorvaneBridge.exe [ROUNDS]
//
// TEMPLATE is a prefix made by scripts/wine-template. Medians of ROUNDS (default 5) rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bridge_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "support/wine_prefix.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvane::testing::BridgeProcess;
using korvane::testing::TempDir;
using korvane::testing::WinePrefix;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct TreeSize {
  long files = 0;
  long folders = 0;
  std::uintmax_t bytes = 0;
};

TreeSize measure(const fs::path& root) {
  TreeSize size;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_regular_file(status)) {
      ++size.files;
      size.bytes += it->file_size();
    } else if (fs::is_directory(status)) {
      ++size.folders;
    }
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TEMPLATE KorvaneBridge.exe [ROUNDS]\n", argv[0]);
    return 2;
  }
  const fs::path template_dir = argv[1];
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  ::setenv("KORVANE_TEST_WINE_TEMPLATE", argv[1], 1);
  ::setenv("KORVANE_TEST_BRIDGE_EXE", argv[2], 1);

  const TreeSize size = measure(template_dir);
  std::printf("template: %ld files, %ld folders, %.0f MiB\n", size.files, size.folders,
              static_cast<double>(size.bytes) / (1 << 20));

  std::vector<double> copy_ms, remove_ms, plain_ms, start_ms, stop_ms;
  for (int round = 0; round < rounds; ++round) {
    TempDir dir;
    auto start = Clock::now();
    auto prefix = std::make_unique<WinePrefix>(template_dir, dir.path() / "prefix",
                                               dir.path() / "local", dir.path() / "roaming");
    copy_ms.push_back(ms_since(start));
    start = Clock::now();
    prefix.reset();
    remove_ms.push_back(ms_since(start));

    start = Clock::now();
    fs::copy(template_dir, dir.path() / "plain",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    plain_ms.push_back(ms_since(start));
    fs::remove_all(dir.path() / "plain");

    BridgeProcess bridge;
    const int port = korvane::testing::free_port();
    bridge.write_config("{\"port\": " + std::to_string(port) + ", \"mt4_port\": 0}");
    start = Clock::now();
    if (!bridge.start_and_wait(port)) {
      std::fprintf(stderr, "KorvaneBridge.exe did not answer\n");
      return 1;
    }
    start_ms.push_back(ms_since(start));
    start = Clock::now();
    bridge.stop();
    stop_ms.push_back(ms_since(start));
  }
  std::printf("medians of %d rounds, ms:\n", rounds);
  std::printf("  copy of the template (hard links)     %8.1f\n", median(copy_ms));
  std::printf("  its removal (wineserver -k, no server) %7.1f\n", median(remove_ms));
  std::printf("  plain copy of the same tree           %8.1f\n", median(plain_ms));
  std::printf("  first start until /health answers     %8.1f\n", median(start_ms));
  std::printf("  stop (process and server ended)       %8.1f\n", median(stop_ms));
  return 0;
}
