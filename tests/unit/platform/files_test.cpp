// Linux only: the POSIX half of the files (modes, symlinks, 0700 folders, forked writers);
// platform_windows_test covers the Windows half.
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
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

// fs::status follows links, so for a symlink this gives the mode of its target. perms::all is
// 0777, so the set-id and sticky bits are dropped before a comparison.
fs::perms mode_of(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::all;
}

// Counts direct children, names that begin with a dot included, so a leftover temporary file
// raises the number. A subfolder counts as one, whatever it holds.
size_t entries_in(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(WriteFileReplacing, AReplacedFileKeepsItsModeAndANewOneTakesTheGivenMode) {
  TempDir dir;
  // The umask can only be read by setting it, so it is set and put straight back. The expected
  // modes are worked out from it, which keeps the test independent of the shell that runs it: 0644
  // stays 0644 under 022 but becomes 0600 under 077.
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
      // Longer than the new content, so that a writer which overwrote in place without truncating
      // would leave a tail behind and fail the content check.
      write_file(file, "old content that is longer");
      ::chmod(file.c_str(), *c.existing_mode);
    }
    // The mode passed here counts only when there was no file before: the first case offers 0644
    // and must still end at 0600.
    ASSERT_TRUE(write_file_replacing(file, "new", c.new_file_mode)) << c.name;
    EXPECT_EQ(read_file(file), "new") << c.name;
    EXPECT_EQ(mode_of(file), fs::perms(c.expected)) << c.name;
  }
  // Each case writes under its own name, so four cases must leave exactly four entries.
  EXPECT_EQ(entries_in(dir.path()), std::size(cases)) << "no temporary file stays";
}

TEST(WriteFileReplacing, ASymlinkIsReplacedAsANewFileNotGivenItsTargetsMode) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const fs::path target = dir / "world-writable";
  // The target gets its 0666 through chmod, which the umask does not touch. That differs from the
  // 0644 asked for the new file, so a mode copied through the link would show.
  write_file(target, "theirs");
  ::chmod(target.c_str(), 0666);
  const fs::path link = dir / "config.json";
  fs::create_symlink(target, link);

  ASSERT_TRUE(write_file_replacing(link, "mine", 0644));
  // Checked before the mode, because mode_of follows links: only once the link is gone does it
  // report on the new file.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(mode_of(link), fs::perms(0644u & ~mask));
  EXPECT_EQ(read_file(link), "mine");
  // The target's untouched content and mode show that the write took over the link's name and did
  // not go through it.
  EXPECT_EQ(read_file(target), "theirs");
  EXPECT_EQ(mode_of(target), fs::perms(0666));
}

TEST(WriteFileReplacing, PrivateFilesAreOwnerOnlyWhateverTheyReplace) {
  TempDir dir;
  const fs::path elsewhere = dir / "elsewhere";
  write_file(elsewhere, "");
  ::chmod(elsewhere.c_str(), 0666);
  struct Case {
    const char* name;
    // Puts the file into its starting state; the last case needs the captured path of the shared
    // 0666 file to link to it.
    std::function<void(const fs::path&)> before;
  };
  const Case cases[] = {
      {"new", [](const fs::path&) {}},
      {"was 0644", [](const fs::path& f) { write_file(f, "x"), ::chmod(f.c_str(), 0644); }},
      {"was 0666", [](const fs::path& f) { write_file(f, "x"), ::chmod(f.c_str(), 0666); }},
      {"was a link to a 0666 file", [&](const fs::path& f) { fs::create_symlink(elsewhere, f); }},
  };
  for (const Case& c : cases) {
    const fs::path file = dir / c.name;
    c.before(file);
    ASSERT_TRUE(write_private_file(file, "key")) << c.name;
    // symlink_status does not follow links, so a link left in place is seen as one, even though
    // its target is a regular file.
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular) << c.name;
    EXPECT_EQ(mode_of(file), fs::perms(0600)) << c.name;
  }
  // A write or chmod that went through the link would have changed this file's mode.
  EXPECT_EQ(mode_of(elsewhere), fs::perms(0666));
}

// A folder of this process's user that nobody else may enter, or a refusal naming the folder.
TEST(PrivateDirs, CreatedOrNarrowedTo0700AndRefusedWhenNotThisUsersOwnFolder) {
  TempDir dir;
  const fs::path own = dir / "own";
  fs::create_directories(own);
  ::chmod(own.c_str(), 0755);
  write_file(dir / "file", "");
  fs::create_symlink(own, dir / "link");
  // Somebody else's folder: one given away when the test can (root), else the root folder.
  fs::path foreign = "/";
  if (::geteuid() == 0) {
    // Root owns the root folder, so "/" would not count as foreign here; a folder handed to
    // another user id stands in for it.
    foreign = dir / "foreign";
    fs::create_directories(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  struct Case {
    fs::path path;
    bool ok;
  };
  // The cases run in order on shared folders. The link points to a folder that is accepted under
  // its own name just before, so its refusal can only be due to the link itself.
  const Case cases[] = {
      {dir / "missing" / "parents" / "work", true},
      {own, true},
      {dir / "file", false},
      {dir / "link", false},
      {foreign, false},
  };
  for (const Case& c : cases) {
    const Status status = ensure_private_dir(c.path);
    EXPECT_EQ(status.ok(), c.ok) << c.path << ": " << (status.ok() ? "" : status.error());
    if (c.ok) {
      // Looks at the path itself and not at what it might point to; 0755 must have become exactly
      // 0700.
      EXPECT_EQ(fs::symlink_status(c.path).permissions() & fs::perms::all, fs::perms(0700))
          << c.path;
    } else {
      EXPECT_NE(status.error().find(c.path.string()), std::string::npos) << status.error();
    }
  }
}

// Eight threads each replace the file 20 times with 1000 copies of their own letter, 'a' to 'h'. A
// torn or mixed write would show as a wrong size or as two different letters.
TEST(WriteFileReplacing, ConcurrentWritersOfOneFileEachLeaveAWholeFile) {
  TempDir dir;
  const fs::path file = dir / "marker.json";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value since the loop goes on changing it; the path may be captured
    // by reference because the threads are joined before it goes out of scope.
    writers.emplace_back([&, i] {
      for (int n = 0; n < 20; ++n)
        EXPECT_TRUE(write_file_replacing(file, std::string(1000, static_cast<char>('a' + i))));
    });
  }
  for (auto& writer : writers)
    writer.join();
  const std::string content = read_file(file);
  // Must stop the test on a wrong size, as front() below may not be called on an empty string.
  ASSERT_EQ(content.size(), 1000u);
  // Any thread may have written last, so the first letter decides what the rest must be.
  EXPECT_EQ(content, std::string(1000, content.front()));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(WriteFileReplacing, FailsWithTheSystemsReasonAndLeavesNothingBehind) {
  TempDir dir;
  // The inner folder keeps the destination from being empty, so a file can neither be renamed over
  // it nor take its place after a plain rmdir.
  fs::create_directories(dir / "occupied" / "inside");
  auto written = write_file_replacing(dir / "occupied", "x");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("occupied"), std::string::npos) << written.error();
  // Only the occupied folder itself may be there; a second entry would be an abandoned temporary
  // file.
  EXPECT_EQ(entries_in(dir.path()), 1u);
  // A missing parent folder is a failure, and is not created on the way.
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
        // Held until the end of the iteration, where its destructor runs. Six threads taking it 30
        // times make 180 turns, in which the file can vanish and come back between holders.
        auto lock = FileLock::acquire(lock_file);
        ASSERT_TRUE(lock) << lock.error();
        const int now = ++inside;
        if (now > most_inside)
          most_inside = now;
        // Gives the other threads a chance to run while the lock is held, so that a lock which let
        // two in would be noticed.
        std::this_thread::yield();
        // Must come before the lock is released at the closing brace; otherwise the next holder
        // could be counted together with this one.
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

// The number of a process that has ended and been collected.
pid_t ended_process() {
  const pid_t pid = ::fork();
  // _exit leaves without running the exit handlers or flushing the buffers the child inherited
  // from the test program.
  if (pid == 0)
    ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // Without the wait above, the child would remain a zombie, and its number would still name an
  // existing process.
  return pid;
}

TEST(WriteFileReplacing, TheTemporaryFilesOfKilledWritersAreSwept) {
  TempDir dir;
  const std::string dead = std::to_string(ended_process());
  // The parent process is running and is not the test itself, so its number stands for another
  // live writer.
  const std::string alive = std::to_string(::getppid());
  // The names are a dot, the destination's file name, the writer's process number, a further
  // number and ".tmp": for process 4321, ".bridge_config.json.4321.0.tmp". The sweep has to match
  // the exact shape, so a change to the writer's naming must be made here too.
  const std::vector<std::string> swept = {".bridge_config.json." + dead + ".0.tmp",
                                          ".bridge_config.json." + dead + ".17.tmp"};
  const std::vector<std::string> kept = {
      ".bridge_config.json." + alive + ".2.tmp",  // a writer that may still be at work
      ".other.json." + dead + ".0.tmp",           // another file's
      ".bridge_config.json.notes.tmp",            // not a name the writer makes
  };
  for (const auto& names : {swept, kept}) {
    for (const auto& name : names)
      write_file(dir / name, std::string(4096, 'x'));
  }
  // A single ordinary write does the sweeping; no separate clean-up call is made.
  ASSERT_TRUE(write_file_replacing(dir / "bridge_config.json", "{}"));
  for (const auto& name : swept)
    EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept)
    EXPECT_TRUE(fs::exists(dir / name)) << name;
  EXPECT_EQ(read_file(dir / "bridge_config.json"), "{}");
}

TEST(BoundedReads, WholeFilesWithinTheBoundAndHeadsOfLargerOnes) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  struct Case {
    size_t bound;
    // What read_regular_file gives: the entire content or nothing, never a shortened one.
    std::optional<std::string> whole;
    std::string head;
    bool head_whole;
  };
  // The file has ten bytes. A bound of 10 still counts as whole; at 9 the full read gives nothing,
  // while the head holds nine bytes and says that it is not whole.
  const Case cases[] = {
      {100, "0123456789", "0123456789", true},
      {10, "0123456789", "0123456789", true},
      {9, std::nullopt, "012345678", false},
      {0, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_regular_file(dir / "ten", c.bound), c.whole) << c.bound;
    const auto head = read_file_head(dir / "ten", c.bound);
    // A bound of 0 is no failure either: the head is there, just without bytes.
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
  // A missing file is treated like the wrong kinds: both readers must come back without a result.
  for (const fs::path& path : {dir / "folder", dir / "pipe", dir / "missing"}) {
    EXPECT_FALSE(read_regular_file(path)) << path;
    EXPECT_FALSE(read_file_head(path, 16)) << path;
  }
}

}  // namespace
}  // namespace korvane::platform
