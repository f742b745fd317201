// Linux only: the POSIX half of the processes (sessions, signals, descriptors, /proc);
// platform_windows_test covers the Windows half.
// Starting processes detached, recognising them by executable and replacing files under them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Ends a test's child process whatever happens to the test.
struct Kill {
  int pid;
  // The test for a positive number matters: kill() takes 0 or a negative number as a group of
  // processes, which could include the test itself.
  ~Kill() {
    if (pid > 0)
      ::kill(pid, SIGKILL);
  }
};

// The process has gone from the process table altogether (ended and collected), within a
// generous limit.
bool vanishes(int pid) {
  // Taken from the steady clock, so that a change of the system time neither shortens nor
  // lengthens the wait.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // An ended process keeps its /proc entry until it is collected, so a zombie runs into the time
  // limit.
  while (fs::exists("/proc/" + std::to_string(pid))) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Resolved because /bin or the program in it may be a symlink, while copies and process images
// concern the actual file.
fs::path sleep_binary() {
  return fs::canonical("/bin/sleep");
}

std::string stat_field(int pid, int index) {
  // Fields after the command name, which is in parentheses and may hold blanks.
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last parenthesis is sought because the name may contain some itself. Two characters on,
  // rest begins at field 3, so index 6 drops three fields and returns the session id.
  std::string rest = stat.substr(stat.rfind(')') + 2);
  for (int i = 3; i < index; ++i)
    rest = rest.substr(rest.find(' ') + 1);
  return rest.substr(0, rest.find(' '));
}

TEST(SpawnDetached, OwnSessionNullStreamsNoInheritedDescriptorsAndNoZombie) {
  TempDir dir;
  // A descriptor this process leaves open without close-on-exec must not reach the child.
  const int leaked = ::open((dir.path() / "held").c_str(), O_WRONLY | O_CREAT, 0600);
  // Below 3 it would be one of the standard streams, which the child is expected to have.
  ASSERT_GE(leaked, 3);

  // The descriptor is still open during this call and is closed here only afterwards; closed
  // earlier, it would test nothing.
  auto started = spawn_detached({sleep_binary().string(), "30"}, dir.path());
  ::close(leaked);
  ASSERT_TRUE(started) << started.error();
  const int pid = *started;
  Kill guard{pid};

  // A process whose session id equals its own number leads that session, and so is not in the
  // test's.
  EXPECT_EQ(stat_field(pid, 6), std::to_string(pid)) << "session id";
  // The cwd link shows a resolved path, so the temporary folder is resolved as well before
  // comparing.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), fs::canonical(dir.path()));
  // The child may open files of its own for a moment while it starts (locale data), so look
  // until it has settled; the held descriptor must never show up.
  std::vector<std::string> fds;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  do {
    fds.clear();
    // A descriptor may close between being listed and being read; with the error code read_symlink
    // then returns an empty path instead of throwing.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
      fds.push_back(entry.path().filename().string());
      const fs::path target = fs::read_symlink(entry.path(), ec);
      // Checked in each round, not just the last, so even a brief appearance of the descriptor
      // fails the test.
      EXPECT_NE(target.filename(), "held") << entry.path();
      if (fds.back() == "0" || fds.back() == "1" || fds.back() == "2") {
        EXPECT_EQ(target, "/dev/null") << entry.path();
      }
    }
    // A directory is listed in no particular order, and the comparison needs one.
    std::sort(fds.begin(), fds.end());
  } while (fds != std::vector<std::string>{"0", "1", "2"} &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));

  EXPECT_TRUE(process_runs_image(pid, "sleep"));
  EXPECT_FALSE(process_runs_image(pid, "KorvaneBridge"));
  ASSERT_TRUE(terminate_process(pid));
  EXPECT_TRUE(wait_until_gone({pid}, "sleep", 10s));
  EXPECT_TRUE(vanishes(pid)) << "left as a zombie";
}

TEST(SpawnDetached, FindsBareNamesOnPathAndReportsWhatCannotStart) {
  TempDir dir;
  // Bare names are looked up on PATH, so the test sets its own and does not depend on the
  // caller's.
  testing::ScopedEnv path("PATH", "/usr/bin:/bin");
  auto by_name = spawn_detached({"true"}, dir.path());
  ASSERT_TRUE(by_name) << by_name.error();
  // This program ends by itself at once, so it needs no guard, just the check that it was
  // collected.
  EXPECT_TRUE(vanishes(*by_name));

  write_file(dir / "not-executable", "#!/bin/sh\n");
  ::chmod((dir / "not-executable").c_str(), 0644);
  struct Case {
    const char* name;
    fs::path program;
    const char* error;
  };
  // The system's own error texts are expected. The last case has no slash, and finding it nowhere
  // on PATH reads the same as a missing file.
  const Case cases[] = {
      {"missing", dir / "nothing-here", "No such file or directory"},
      {"not executable", dir / "not-executable", "Permission denied"},
      {"unknown bare name", "korvane-no-such-program", "No such file or directory"},
  };
  for (const Case& c : cases) {
    auto spawned = spawn_detached({c.program.string()}, dir.path());
    ASSERT_FALSE(spawned) << c.name;
    EXPECT_NE(spawned.error().find(c.error), std::string::npos)
        << c.name << ": " << spawned.error();
  }
}

TEST(FindProcessesRunning, TheSameFileNotTheSameName) {
  TempDir dir;
  const fs::path known = dir / "install" / "KorvaneProbe";
  const fs::path linked = dir / "link" / "KorvaneProbe";
  const fs::path replaced = dir / "old" / "KorvaneProbe";
  const fs::path decoy = dir / "elsewhere" / "KorvaneProbe";
  // Copies have the same name and bytes but are separate files. The linked one is made below as a
  // hard link, so it is the same file as known under another path.
  for (const auto& copy : {known, replaced, decoy}) {
    fs::create_directories(copy.parent_path());
    fs::copy_file(sleep_binary(), copy);
  }
  fs::create_directories(linked.parent_path());
  fs::create_hard_link(known, linked);

  std::map<std::string, int> pids;
  // Declared after the map it refers to and so destroyed before it. Processes already started are
  // killed even if an assertion leaves the loop early.
  struct KillAll {
    std::map<std::string, int>& pids;
    ~KillAll() {
      for (const auto& entry : pids)
        ::kill(entry.second, SIGKILL);
    }
  } guard{pids};
  for (const auto& [name, exe] : std::map<std::string, fs::path>{
           {"known", known}, {"linked", linked}, {"replaced", replaced}, {"decoy", decoy}}) {
    auto started = spawn_detached({exe.string(), "30"}, dir.path());
    ASSERT_TRUE(started) << name << ": " << started.error();
    pids[name] = *started;
  }
  // A repair puts a new file where the running one was.
  write_file(dir / "new-build", "#!/bin/sh\n");
  // The running process keeps the old file, so from here on the path and the process's image are
  // two different files.
  ASSERT_TRUE(copy_file_replacing(dir / "new-build", replaced));

  // The search promises no order here, so both sides are sorted.
  auto sorted = [](std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // A path that does not exist may be in the list and must not disturb the search.
  const std::vector<fs::path> ours = {known, replaced, dir / "missing" / "KorvaneProbe"};
  // The linked process is found though its path is not listed, because its file is known's; the
  // decoy is left out despite its name.
  EXPECT_EQ(sorted(find_processes_running(ours)),
            sorted({pids["known"], pids["linked"], pids["replaced"]}));
  // The second argument narrows the matches to programs in that folder. It adds none: the decoy in
  // elsewhere is still not found below.
  EXPECT_EQ(find_processes_running(ours, dir / "old"), std::vector<int>{pids["replaced"]});
  EXPECT_TRUE(find_processes_running(ours, dir / "elsewhere").empty());
  EXPECT_TRUE(find_processes_running({}).empty());
  // A removed file is still recognised at its place.
  fs::remove(known);
  // The linked process still runs the same file, but from outside the install folder, so just one
  // number is expected.
  EXPECT_EQ(find_processes_running({known}, dir / "install"), std::vector<int>{pids["known"]});
}

TEST(ProcessRunsImage, NotForNumbersThatNameNoProcessOrThisOne) {
  EXPECT_FALSE(process_runs_image(0, "sleep"));
  EXPECT_FALSE(process_runs_image(-1, "sleep"));
  // The name given is the right one for this process, so it is refused for being the caller and
  // not for a mismatch.
  EXPECT_FALSE(process_runs_image(::getpid(), process_executable(::getpid()).filename().string()));
  // 1 << 30 is 1073741824, far above the largest process number Linux hands out, 4194304.
  EXPECT_FALSE(process_runs_image(1 << 30, "sleep"));
}

TEST(CopyFileReplacing, ReplacesARunningExecutableKeepingModeAndTimes) {
  TempDir dir;
  const fs::path running = dir / "install" / "KorvaneProbe";
  fs::create_directories(running.parent_path());
  fs::copy_file(sleep_binary(), running);
  auto started = spawn_detached({running.string(), "30"}, dir.path());
  ASSERT_TRUE(started);
  Kill guard{*started};

  // A new build of the program, dated in the past.
  const fs::path source = dir / "dist" / "KorvaneProbe";
  write_file(source, "#!/bin/sh\necho new build\n");
  ::chmod(source.c_str(), 0751);
  // Two days back, so the time of copying cannot be mistaken for the source's time.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(source, stamp);

  ASSERT_TRUE(copy_file_replacing(source, running));
  EXPECT_EQ(read_file(running), "#!/bin/sh\necho new build\n");
  EXPECT_EQ(fs::last_write_time(running), stamp);
  // The mode comes from the source here, unlike write_file_replacing, which keeps that of the file
  // it replaces.
  EXPECT_EQ(fs::status(running).permissions() & fs::perms::all, fs::perms(0751));
  // The running copy keeps its own file and runs on.
  EXPECT_TRUE(process_runs_image(*started, "KorvaneProbe"));
  // For a replaced file Linux adds " (deleted)" to the process's exe link; the plain path is
  // expected back.
  EXPECT_EQ(process_executable(*started), running);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(running.parent_path()), {}), 1);
}

TEST(CopyFileReplacing, FailsWithTheSystemsReasonAndLeavesNothingBehind) {
  TempDir dir;
  write_file(dir / "source", "x");
  fs::create_directories(dir / "dest" / "occupied" / "inside");
  auto copied = copy_file_replacing(dir / "source", dir / "dest" / "occupied");
  ASSERT_FALSE(copied);
  EXPECT_NE(copied.error().find("occupied"), std::string::npos) << copied.error();
  // Counted in the destination's own folder, where occupied must remain the single entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "dest"), {}), 1);

  auto missing = copy_file_replacing(dir / "no-source", dir / "dest" / "x");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace korvane::platform
