/*
 * Checks the order in which the executables of a folder are offered as installers. The helper
 * writes a list of files to a temporary folder and returns the candidates by name, so the table
 * compares plain strings.
 */
#include "launcher/core/update/installer_candidates.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvane::launcher {
namespace {
namespace fs = std::filesystem;

struct File {
  std::string path;
  size_t size;
};

// Each file is filled to its stated size, because the ranking depends on size. Names are returned
// relative to the temporary folder and with forward slashes, so its path never shows up in the
// expected lists.
std::vector<std::string> ranked(const std::vector<File>& files) {
  testing::TempDir dir;
  for (const auto& file : files)
    testing::write_file(dir / file.path, std::string(file.size, 'x'));
  std::vector<std::string> names;
  for (const auto& path : installer_candidates(dir.path())) {
    names.push_back(fs::relative(path, dir.path()).generic_string());
  }
  return names;
}

TEST(InstallerCandidates, SetupNamesFirstThenLargerFiles) {
  struct Case {
    std::string name;
    std::vector<File> files;
    std::vector<std::string> order;
  };
  // Repeats are expected: Korvane-1.2.21-Setup.exe is listed twice in a row. Names with "Setup" in
  // exactly this letter case come first whatever their size, so Other-Setup.exe with 1 byte
  // precedes korvane-x-setup-y.EXE with 100.
  const std::array<Case, 5> cases = {{
      {"Setup file before a larger tool",
       {{"Korvane-1.2.21-Setup.exe", 10}, {"tool.exe", 500}},
       {"Korvane-1.2.21-Setup.exe", "Korvane-1.2.21-Setup.exe", "tool.exe"}},
      {"the larger of two Setup files",
       {{"Korvane-1.2.20-Setup-x.exe", 10}, {"sub/Korvane-Setup.exe", 90}},
       {"sub/Korvane-Setup.exe", "sub/Korvane-Setup.exe", "Korvane-1.2.20-Setup-x.exe",
        "Korvane-1.2.20-Setup-x.exe", "Korvane-1.2.20-Setup-x.exe"}},
      {"letter case: setup matches the patterns but not the Setup group",
       {{"korvane-x-setup-y.EXE", 100}, {"Other-Setup.exe", 1}},
       {"Other-Setup.exe", "korvane-x-setup-y.EXE", "korvane-x-setup-y.EXE",
        "korvane-x-setup-y.EXE"}},
      {"no executable", {{"readme.txt", 5}, {"Korvane-Setup.zip", 9}}, {}},
      {"equal sizes keep the list order", {{"b.exe", 5}, {"a.exe", 5}}, {"a.exe", "b.exe"}},
  }};
  for (const auto& c : cases)
    EXPECT_EQ(ranked(c.files), c.order) << c.name;
}

}  // namespace
}  // namespace korvane::launcher
