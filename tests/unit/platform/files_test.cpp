#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/file_lock.h"
#include "support/temp_dir.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(WriteFileReplacing, AReplacedFileKeepsItsModeAndANewOneTakesTheGivenMode) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  struct Case {
    const char* name;
    std::optional<unsigned> existing_mode;  // none: no file before
    unsigned new_file_mode;
    unsigned expected;
  };
  const Case cases[] = {
      {"private file replaced", 0600, 0644, 0600},
      {"executable replaced", 0751, 0644, 0751},
      {"new file", std::nullopt, 0644, 0644u & ~mask},
      {"new private file", std::nullopt, 0600, 0600u & ~mask},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    if (c.existing_mode) {
      write_file(file, "old content that is longer");
      ::chmod(file.c_str(), *c.existing_mode);
    }
    ASSERT_TRUE(write_file_replacing(file, "new", c.new_file_mode)) << c.name;
    EXPECT_EQ(read_file(file), "new") << c.name;
    EXPECT_EQ(mode_of(file), fs::perms(c.expected)) << c.name;
  }
  EXPECT_EQ(entries_in(dir.path()), std::size(cases)) << "no temporary file stays";
}

TEST(WriteFileReplacing, ConcurrentWritersOfOneFileEachLeaveAWholeFile) {
  TempDir dir;
  const fs::path file = dir / "marker.json";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n)
        EXPECT_TRUE(write_file_replacing(file, std::string(1000, static_cast<char>('a' + i))));
    });
  }
  for (auto& writer : writers)
    writer.join();
  const std::string content = read_file(file);
  ASSERT_EQ(content.size(), 1000u);
  EXPECT_EQ(content, std::string(1000, content.front()));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFileReplacing, FailsWithTheSystemsReasonAndLeavesNothingBehind) {
  TempDir dir;
  fs::create_directories(dir / "occupied" / "inside");
  auto written = write_file_replacing(dir / "occupied", "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("occupied"), std::string::npos) << written.error();
  EXPECT_EQ(entries_in(dir.path()), 1u);
  EXPECT_FALSE(write_file_replacing(dir / "no-folder" / "file", "x"));
}

TEST(FileLock, OneHolderAtATimeAndTheFileGoesWithTheLastOne) {
  TempDir dir;
  const fs::path lock_file = dir / ".lock";
  // Atomic so that a race detector, which knows nothing of file locks, stays quiet; the count
  // still shows two holders at once.
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::thread> holders;
  for (int i = 0; i < 6; ++i) {
    holders.emplace_back([&] {
      for (int n = 0; n < 30; ++n) {
        auto lock = FileLock::acquire(lock_file);
        ASSERT_TRUE(lock) << lock.error();
        const int now = ++inside;
        if (now > most_inside)
          most_inside = now;
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& holder : holders)
    holder.join();
  EXPECT_EQ(most_inside, 1);
  EXPECT_FALSE(fs::exists(lock_file));
  EXPECT_FALSE(FileLock::acquire(dir / "no-folder" / ".lock"));
}

}  // namespace
}  // namespace korvane::platform
