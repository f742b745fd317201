// Linux only: Windows paths read through Wine prefixes and their dosdevices links, which a
// Windows program never reads (and under Wine can make no symbolic link).
#include "platform/windows_paths.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// A letter counts only when a colon follows and then a separator or the end, and it comes back in
// lower case: "Z:" gives 'z', while "C:relative" gives nothing because it depends on a current
// folder.
TEST(WindowsPaths, DriveLetterOnlyOfDrivePaths) {
  struct Case {
    const char* text;
    std::optional<char> letter;
  };
  const Case cases[] = {
      {"C:\\Program Files", 'c'},
      {"d:/x", 'd'},
      {"Z:", 'z'},
      {"C:relative", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"/home/user", std::nullopt},
      {"1:\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(drive_letter(c.text), c.letter) << c.text;
}

TEST(WindowsPaths, MapsThroughTheDriveLinkTakingTheSpellingOnDisk) {
  testing::TempDir prefix;
  fs::create_directories(prefix / "drive_c" / "Program Files" / "MetaTrader 5");
  fs::create_directories(prefix.path() / "dosdevices");
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // drive_c in the prefix.
  fs::create_directory_symlink("../drive_c", prefix.path() / "dosdevices" / "c:");
  // Results are expected below the link itself and not below drive_c; paths compare by their text,
  // so a resolved link would fail.
  const fs::path c_drive = prefix.path() / "dosdevices" / "c:";

  struct Case {
    const char* text;
    fs::path mapped;
  };
  // Components found on disk take the disk's spelling: "PROGRAM FILES" becomes "Program Files".
  // From the first one not found, the given text is kept, as in "Missing/Deeper". Drive E has no
  // link and still maps, under a lower-case "e:".
  const Case cases[] = {
      {"C:\\Program Files\\MetaTrader 5", c_drive / "Program Files" / "MetaTrader 5"},
      {"c:/PROGRAM FILES\\metatrader 5\\", c_drive / "Program Files" / "MetaTrader 5"},
      {"C:\\program files\\Missing\\Deeper", c_drive / "Program Files" / "Missing" / "Deeper"},
      {"C:\\", c_drive},
      {"E:\\Data", prefix.path() / "dosdevices" / "e:" / "Data"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_drive_path(prefix.path(), c.text), c.mapped) << c.text;
  EXPECT_EQ(map_drive_path(prefix.path(), "\\\\server\\share"), std::nullopt);
}

TEST(WindowsPaths, ProgramFilesRootsThatExistInTheFixedOrder) {
  testing::TempDir prefix;
  // Drive C lacks the plain "Program Files", so its slot must be skipped and not listed as a path
  // that does not exist.
  fs::create_directories(prefix / "drive_c" / "Program Files (x86)");
  fs::create_directories(prefix / "drive_d" / "Program Files");
  fs::create_directories(prefix / "drive_d" / "Program Files (x86)");
  fs::create_directories(prefix.path() / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix.path() / "dosdevices" / "c:");
  fs::create_directory_symlink("../drive_d", prefix.path() / "dosdevices" / "d:");
  const fs::path devices = prefix.path() / "dosdevices";
  // Comparing vectors checks the order too: drive C before D, and on one drive the plain folder
  // before the "(x86)" one.
  EXPECT_EQ(program_files_roots(prefix.path()),
            (std::vector<fs::path>{devices / "c:" / "Program Files (x86)",
                                   devices / "d:" / "Program Files",
                                   devices / "d:" / "Program Files (x86)"}));
  // A prefix without a dosdevices folder gives an empty list and no error.
  testing::TempDir empty;
  EXPECT_TRUE(program_files_roots(empty.path()).empty());
}

}  // namespace
}  // namespace korvane::platform
