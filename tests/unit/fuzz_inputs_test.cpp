// Every kept fuzz input (the seeds, and the crash inputs found so far) goes through its target's
// entry function in the ordinary test run, so a fixed crash cannot come back unnoticed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_of(std::string_view kind, std::string_view target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(KORVANE_SOURCE_DIR) / "fuzz" / kind / target;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_regular_file() && entry.path().extension() != ".md")
      files.push_back(entry.path());
  }
  return files;
}

TEST(FuzzInputs, EveryKeptInputPassesItsTargetsChecks) {
  size_t seeds = 0;
  for (const auto& target : korvane::fuzzing::targets()) {
    const auto seed_files = inputs_of("corpus", target.name);
    seeds += seed_files.size();
    std::vector<fs::path> files = seed_files;
    for (auto& file : inputs_of("regressions", target.name))
      files.push_back(std::move(file));
    for (const auto& file : files) {
      const auto finding = target.entry(korvane::testing::read_file(file));
      EXPECT_FALSE(finding.has_value()) << file << ": " << finding.value_or("");
    }
  }
  // A moved or renamed corpus folder would otherwise make this test pass on nothing.
  EXPECT_GT(seeds, 0u);
}

}  // namespace
