// Where the launcher's own files are found: the application icon and the support image, folder by
// folder, a regular file only.
#include "launcher/core/paths/resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Member order matters: dir is declared before folders because the initializer of folders builds
// its three paths from dir. The package folder lies inside the resource folder, so a file under
// resources/bridge belongs to the last search place, not the first.
struct Folders {
  testing::TempDir dir;
  ResourceFolders folders{dir / "resources", dir / "bin", dir / "resources" / "bridge"};
  Folders() {
    fs::create_directories(folders.resource_dir / "mql" / "installer" / "icons");
    fs::create_directories(folders.program_dir);
    fs::create_directories(folders.package_dir);
  }
  // A file, or a folder when `rel` ends with "/".
  void place(const std::string& rel) const {
    // Names are relative to the temporary root, so they start with "resources/" or "bin/" and can
    // be compared directly with the expected text of a case.
    const fs::path path = dir.path() / rel;
    if (rel.ends_with('/'))
      fs::create_directories(path);
    else
      write_file(path, "icon");
  }
};

TEST(Resources, TheIconIsLookedForFolderByFolder) {
  struct Case {
    const char* name;
    // The files are listed in the reverse of the search order in several cases, so an answer that
    // followed creation order would fail.
    std::vector<std::string> files;
    const char* expected;  // "" for none
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"resource folder before program folder",
       {"resources/icon.ico", "bin/korvane.ico"},
       "resources/icon.ico"},
      {"korvane.ico before icon.ico",
       {"resources/icon.ico", "resources/korvane.ico"},
       "resources/korvane.ico"},
      {"program folder before the icons folder",
       {"resources/mql/installer/icons/korvane.ico", "bin/icon.ico"},
       "bin/icon.ico"},
      {"icons folder before the package folder",
       {"resources/bridge/korvane.ico", "resources/mql/installer/icons/icon.ico"},
       "resources/mql/installer/icons/icon.ico"},
      {"package folder last", {"resources/bridge/icon.ico"}, "resources/bridge/icon.ico"},
      {"a folder is no icon", {"resources/korvane.ico/", "bin/icon.ico"}, "bin/icon.ico"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh tree; an icon left by an earlier case could otherwise win the search.
    Folders f;
    for (const std::string& file : c.files)
      f.place(file);
    const auto found = find_desktop_icon(f.folders);
    if (std::string(c.expected).empty()) {
      EXPECT_FALSE(found) << c.name;
    } else {
      ASSERT_TRUE(found) << c.name;
      // Stripping the random temporary root leaves a path such as "bin/icon.ico".
      // lexically_relative works on the text alone and does not touch the disk.
      EXPECT_EQ(found->lexically_relative(f.dir.path()), fs::path(c.expected)) << c.name;
    }
  }
}

TEST(Resources, TheSupportImageIsLookedForFolderByFolder) {
  struct Case {
    const char* name;
    // For the roots below, position 1 is the resource folder, 2 its assets, 3 the program folder,
    // 4 its assets and 5 the package assets.
    std::vector<int> holding;  // 1-based positions in the search order
    int found;                 // 0 for none
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"only the program folder's assets", {4}, 4},
      {"only the package assets", {5}, 5},
      {"resource before the rest", {1, 2, 3, 4, 5}, 1},
      {"resource assets before the program", {2, 3}, 2},
      {"program before its assets", {3, 4, 5}, 3},
  };
  for (const Case& c : cases) {
    testing::TempDir root;
    const auto folders =
        support_image_folders({root / "res", root / "bin", root / "res" / "bridge"});
    // The size is asserted, not just expected, because the code below indexes up to folders[4].
    ASSERT_EQ(folders.size(), 5u);
    // A folder of that name does not count: only a regular file.
    if (std::find(c.holding.begin(), c.holding.end(), 1) == c.holding.end())
      fs::create_directories(folders[0] / SUPPORT_IMAGE_NAME);
    // Positions count from 1 and the vector from 0, so {3, 4, 5} fills folders[2] to folders[4]
    // and the case expects folders[2] back.
    for (int i : c.holding)
      write_file(folders[static_cast<size_t>(i - 1)] / SUPPORT_IMAGE_NAME, "png");
    const auto image = find_support_image(folders);
    if (c.found == 0) {
      EXPECT_FALSE(image) << c.name;
    } else {
      ASSERT_TRUE(image) << c.name;
      // The whole path is compared, since all candidates share one file name and differ only in
      // their folder.
      EXPECT_EQ(*image, folders[static_cast<size_t>(c.found - 1)] / SUPPORT_IMAGE_NAME) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane::launcher
