// Reading small files with a bound on what is read.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(BoundedReads, WholeFilesWithinTheBoundAndHeadsOfLargerOnes) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  struct Case {
    size_t bound;
    std::optional<std::string> whole;
    std::string head;
    bool head_whole;
  };
  const Case cases[] = {
      {100, "0123456789", "0123456789", true},
      {10, "0123456789", "0123456789", true},
      {9, std::nullopt, "012345678", false},
      {0, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_regular_file(dir / "ten", c.bound), c.whole) << c.bound;
    const auto head = read_file_head(dir / "ten", c.bound);
    ASSERT_TRUE(head) << c.bound;
    EXPECT_EQ(head->bytes, c.head) << c.bound;
    EXPECT_EQ(head->whole, c.head_whole) << c.bound;
  }
  EXPECT_EQ(read_regular_file(dir / "ten"), "0123456789");
}

TEST(BoundedReads, NothingForWhatIsNoRegularFile) {
  TempDir dir;
  fs::create_directories(dir / "folder");
  // Nobody writes into this pipe: a reader that waited for it would hang the test.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const fs::path& path : {dir / "folder", dir / "pipe", dir / "missing"}) {
    EXPECT_FALSE(read_regular_file(path)) << path;
    EXPECT_FALSE(read_file_head(path, 16)) << path;
  }
}

}  // namespace
}  // namespace korvane::platform
