#include "platform/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/folders.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

Environment with(std::initializer_list<std::pair<std::string_view, std::string>> values) {
  Environment env;
  for (const auto& [name, value] : values)
    env.set(name, value);
  return env;
}

// Linux only (Environment.FolderFunctionsReadTheSnapshotTheyAreGiven): the POSIX folder rules
// (XDG, Wine prefixes); platform_windows_test covers the Windows ones.
TEST(Environment, FolderFunctionsReadTheSnapshotTheyAreGiven) {
  // The five paths differ, so a function that read the wrong variable would return a visibly wrong
  // folder.
  const Environment windows = with({{"HOME", "/h"},
                                    {"LOCALAPPDATA", "/local"},
                                    {"APPDATA", "/roaming"},
                                    {"PROGRAMDATA", "/machine"},
                                    {"WINEPREFIX", "/prefix"}});
  EXPECT_EQ(local_app_data_dir(windows), fs::path("/local"));
  EXPECT_EQ(app_data_roots(windows), std::vector<fs::path>{"/roaming"});
  EXPECT_EQ(program_data_roots(windows), std::vector<fs::path>{"/machine"});
  EXPECT_EQ(wine_prefixes(windows), std::vector<fs::path>{"/prefix"});

  // The fallback order without LOCALAPPDATA: XDG_DATA_HOME wins over HOME, and HOME alone gives
  // /h/.local/share.
  const Environment xdg = with({{"HOME", "/h"}, {"XDG_DATA_HOME", "/data"}});
  EXPECT_EQ(local_app_data_dir(xdg), fs::path("/data"));
  EXPECT_EQ(local_app_data_dir(with({{"HOME", "/h"}})), fs::path("/h/.local/share"));
  // No prefix under a home without one, and so no roaming folder either.
  EXPECT_TRUE(app_data_roots(with({{"HOME", "/no/such/home"}})).empty());
  EXPECT_TRUE(program_data_roots(with({{"HOME", "/no/such/home"}})).empty());
}

TEST(Environment, EmptyValuesCountAsUnsetAndOtherNamesAreNotHeld) {
  Environment env = with({{"HOME", "/h"}, {"LOCALAPPDATA", ""}, {"PATH", "/bin"}});
  EXPECT_EQ(env.get("LOCALAPPDATA"), std::nullopt);
  EXPECT_EQ(env.get("PATH"), std::nullopt);
  env.set("HOME", std::nullopt);
  EXPECT_EQ(env.get("HOME"), std::nullopt);
}

TEST(Environment, AnOverrideReachesEveryThreadAndChildAndEndsInOrder) {
  // May be unset where the test runs, so the optional itself is kept and compared at the end.
  const auto before = current_environment().get("LOCALAPPDATA");
  {
    EnvironmentOverride outer(with({{"LOCALAPPDATA", "/outer"}}));
    {
      EnvironmentOverride inner(with({{"LOCALAPPDATA", "/inner"}}));
      std::optional<fs::path> seen;
      // The thread starts after the override and is joined before seen is read, so the test has no
      // race of its own.
      std::thread([&] { seen = local_app_data_dir(); }).join();
      EXPECT_EQ(seen, fs::path("/inner"));
      const auto child = current_environment().for_child();
      // Exactly one entry: the override's value must not stand beside another for the same name.
      EXPECT_EQ(std::count(child.begin(), child.end(), "LOCALAPPDATA=/inner"), 1);
      EXPECT_EQ(std::count_if(child.begin(), child.end(),
                              [](const std::string& e) { return e.starts_with("HOME="); }),
                0)
          << "a variable the snapshot does not hold is not passed on";
    }
    EXPECT_EQ(current_environment().get("LOCALAPPDATA"), "/outer");
  }
  EXPECT_EQ(current_environment().get("LOCALAPPDATA"), before);
}

}  // namespace
}  // namespace korvane::platform
