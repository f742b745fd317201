// Discovery over a generated Wine prefix whose Program Files tree holds many folders: how long a
// full discover_terminals takes, and proof that the walk stays within its limits (no folder at
// depth 3 or below is listed; skip names and uninteresting names are never entered).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/core/terminals/terminal_discovery.h"

namespace fs = std::filesystem;
using korvane::launcher::discover_terminals;
namespace detail = korvane::launcher::detail;

namespace {

constexpr int VENDORS = 200;            // depth 1, all entered
constexpr int SUBFOLDERS = 10;          // depth 2 per vendor
constexpr int INTERESTING_SUBS = 3;     // of them with a keyword in the name
constexpr int DEPTH3 = 5;               // depth 3 per interesting sub-folder
constexpr int INTERESTING_DEPTH3 = 2;   // of them with a keyword
constexpr int DEPTH4 = 4;               // below every depth-3 folder: never reported
constexpr int SKIPPED_CHILDREN = 2000;  // below "Common Files", never entered

// `folders` counts the calls of make_dir only; parents created along the way, such as MQL5 or
// "Common Files", are not in it.
struct Tree {
  fs::path base;
  fs::path program_files;
  long folders = 0;
  long installs = 0;
};

void make_dir(Tree& tree, const fs::path& dir) {
  fs::create_directories(dir);
  ++tree.folders;
}

void make_portable(Tree& tree, const fs::path& dir) {
  make_dir(tree, dir);
  fs::create_directories(dir / "MQL5" / "Experts");
  std::ofstream(dir / "terminal64.exe") << "MZ";
  ++tree.installs;
}

Tree generate() {
  Tree tree;
  std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, so it needs a mutable buffer, and
  // `pattern` holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    std::abort();
  tree.base = pattern;
  const fs::path prefix = tree.base / "prefix";
  fs::create_directories(prefix / "dosdevices");
  // The relative target resolves from inside dosdevices, so "c:" leads to the prefix's own
  // drive_c, which the folders made below bring into being.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  tree.program_files = prefix / "drive_c" / "Program Files";
  for (int v = 0; v < VENDORS; ++v) {
    const fs::path vendor = tree.program_files / ("Vendor " + std::to_string(v));
    make_dir(tree, vendor);
    for (int s = 0; s < SUBFOLDERS; ++s) {
      const bool interesting = s < INTERESTING_SUBS;
      const fs::path sub =
          vendor / ((interesting ? "Acme Terminal " : "Data ") + std::to_string(s));
      make_dir(tree, sub);
      if (!interesting) {
        make_dir(tree, sub / "MetaTrader hidden");  // below an uninteresting name: unseen
        continue;
      }
      for (int d = 0; d < DEPTH3; ++d) {
        const bool keyword = d < INTERESTING_DEPTH3;
        const fs::path third = sub / ((keyword ? "MT5 Build " : "bin ") + std::to_string(d));
        // Just the first keyword folder is an install. "MT5 Build 1" has an interesting name and
        // must be reported by the walk, yet yields no terminal.
        if (keyword && d == 0) {
          make_portable(tree, third);
        } else {
          make_dir(tree, third);
        }
        // These 200 x 3 x 5 x 4 = 12,000 installs sit one level too deep. A walk that went too far
        // would show it in the number of terminals found.
        for (int f = 0; f < DEPTH4; ++f)
          make_portable(tree, third / ("MT5 deep " + std::to_string(f)));
      }
    }
  }
  // Integer division gives 666 installs under each of the three names, 1,998 together, all with
  // keyword names, so only the skipping of the parent keeps them out.
  for (const char* skipped : {"Common Files", "Windows Kits", "Microsoft Office"}) {
    for (int c = 0; c < SKIPPED_CHILDREN / 3; ++c) {
      make_portable(tree, tree.program_files / skipped / ("MetaTrader " + std::to_string(c)));
    }
  }
  return tree;
}

// What the walk must do on this tree, counted from its shape.
constexpr long EXPECTED_LISTED = 1 + VENDORS + VENDORS * INTERESTING_SUBS;
// 200 vendors + 600 interesting sub-folders + 1,200 keyword folders at depth 3 = 2,000 reported,
// against 1 + 200 + 600 = 801 listed. Changing a shape constant moves these sums along with the
// tree.
constexpr long EXPECTED_REPORTED =
    VENDORS + VENDORS * INTERESTING_SUBS + VENDORS * INTERESTING_SUBS * INTERESTING_DEPTH3;
// One install, "MT5 Build 0", for each of the 600 interesting sub-folders.
constexpr long EXPECTED_FOUND = VENDORS * INTERESTING_SUBS;

// Both benchmarks share one static tree, because generating it is far too slow to repeat for each
// fixture object or run.
class DiscoveryTree : public benchmark::Fixture {
 public:
  void SetUp(benchmark::State&) override {
    // SetUp is called again for later runs; a filled base path means that the tree and the
    // environment are already in place.
    if (!tree_.base.empty())
      return;
    tree_ = generate();
    // The process environment is pointed at the generated tree, and inherited Windows folder
    // variables are removed, so that installs on the developer's machine cannot change the count.
    // "home" is a path that generate does not create.
    setenv("HOME", (tree_.base / "home").c_str(), 1);
    setenv("WINEPREFIX", (tree_.base / "prefix").c_str(), 1);
    unsetenv("APPDATA");
    unsetenv("PROGRAMDATA");
  }
  // Not the fixture's own TearDown, which would delete the tree after the first benchmark while
  // the next still needs it. The error_code overload keeps a failed removal from throwing.
  static void TearDownTree() {
    std::error_code ec;
    if (!tree_.base.empty())
      fs::remove_all(tree_.base, ec);
  }

 protected:
  static inline Tree tree_;
};

BENCHMARK_F(DiscoveryTree, Walk)(benchmark::State& state) {
  long listed = 0;
  long reported = 0;
  int deepest_listed = 0;
  int deepest_reported = 0;
  for (auto _ : state) {
    // The counts restart with each iteration so that they describe one walk, while the depths keep
    // the maximum over all of them.
    listed = reported = 0;
    detail::iter_dirs_depth(
        tree_.program_files, detail::PF_MAX_DEPTH,
        [&](const fs::path&, int depth) {
          ++reported;
          deepest_reported = std::max(deepest_reported, depth);
        },
        [&](const fs::path&, int depth) {
          ++listed;
          deepest_listed = std::max(deepest_listed, depth);
        });
  }
  // Checked after the timed loop, so the comparison costs nothing in the measurement. Folders at
  // depth 3 may be reported but not listed, hence the two different bounds.
  if (listed != EXPECTED_LISTED || reported != EXPECTED_REPORTED || deepest_listed >= 3 ||
      deepest_reported > 3) {
    state.SkipWithError("the walk left its limits");
  }
  // The tree has 20,598 counted folders; set beside the 801 listed, this shows how much the limits
  // spare.
  state.counters["tree_folders"] = static_cast<double>(tree_.folders);
  state.counters["listed"] = static_cast<double>(listed);
  state.counters["reported"] = static_cast<double>(reported);
  state.counters["deepest_listed"] = deepest_listed;
}

BENCHMARK_F(DiscoveryTree, DiscoverTerminals)(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto terminals = discover_terminals();
    found = terminals.size();
    benchmark::DoNotOptimize(terminals);
  }
  // More than 600 means that a skipped, uninteresting or too deep folder was searched; fewer means
  // that an install was missed.
  if (static_cast<long>(found) != EXPECTED_FOUND)
    state.SkipWithError("unexpected terminal count");
  state.counters["installs_in_tree"] = static_cast<double>(tree_.installs);
  state.counters["found"] = static_cast<double>(found);
}

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the shared tree can be removed once every
// benchmark has run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  DiscoveryTree::TearDownTree();
  return 0;
}
