// The Windows half of the platform, as only Windows (here: Wine) can show it.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "common/config.h"
#include "platform/append_file.h"
#include "platform/autostart.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/process_environment.h"
#include "platform/program_run.h"
#include "platform/text_path.h"
#include "platform/windows_paths.h"
#include "support/launcher_env.h"
#include "support/temp_dir.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;
using testing::LauncherEnv;
using testing::TempDir;

std::wstring lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

TEST(WindowsText, Utf8NamesLandOnDiskAsTheirCharacters) {
  TempDir dir;
  const fs::path file = dir.path() / path_from_utf8("跟单EA.ex5");
  std::ofstream(file) << "x";
  // Looked up by the wide name the system itself would show.
  const std::wstring wide = (dir.path() / L"\u8ddf\u5355EA.ex5").wstring();
  EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(path_to_utf8(file.filename()), "跟单EA.ex5");
  // What path(std::string) makes of the same bytes here: another name.
  EXPECT_NE(fs::path(std::string("跟单EA.ex5")), file.filename());
}

TEST(WindowsFolders, VariablesFirstThenTheKnownFolders) {
  Environment set;
  set.set("LOCALAPPDATA", "C:\\korvane\\local");
  set.set("APPDATA", "C:\\korvane\\roaming");
  set.set("PROGRAMDATA", "C:\\korvane\\machine");
  EXPECT_EQ(local_app_data_dir(set), fs::path(L"C:\\korvane\\local"));
  // No folder of the log-on session: the update's work goes to the local application data.
  EXPECT_EQ(user_cache_dir(set), fs::path(L"C:\\korvane\\local"));
  EXPECT_FALSE(user_runtime_dir(set).has_value());
  EXPECT_EQ(app_data_roots(set), std::vector<fs::path>{fs::path(L"C:\\korvane\\roaming")});
  EXPECT_EQ(program_data_roots(set), std::vector<fs::path>{fs::path(L"C:\\korvane\\machine")});

  const Environment none;
  const auto local = local_app_data_dir(none);
  ASSERT_TRUE(local.has_value());
  EXPECT_TRUE(is_dir(*local)) << path_to_utf8(*local);
  ASSERT_EQ(app_data_roots(none).size(), 1u);
  EXPECT_TRUE(is_dir(app_data_roots(none)[0]));
  EXPECT_NE(lower(app_data_roots(none)[0].wstring()), lower(local->wstring()));
  ASSERT_EQ(program_data_roots(none).size(), 1u);
  // MetaTrader lives on the system's own drives: one prefix, the empty one.
  EXPECT_EQ(wine_prefixes(none), std::vector<fs::path>{fs::path()});
}

// The drive letter as written: the paths are shown to the user.
TEST(WindowsFolders, DrivePathsAreThemselves) {
  for (const char* text : {"C:\\Windows\\System32", "c:\\Windows\\System32"}) {
    const auto mapped = map_drive_path({}, text);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(path_to_utf8(*mapped), text);
  }
  EXPECT_FALSE(map_drive_path({}, "relative\\path").has_value());
  // Wine's prefix has C:\Program Files; every root given exists.
  const auto roots = program_files_roots({});
  ASSERT_FALSE(roots.empty());
  EXPECT_EQ(path_to_utf8(roots[0]), "C:\\Program Files");
  for (const auto& root : roots)
    EXPECT_TRUE(is_dir(root)) << path_to_utf8(root);
}

TEST(WindowsFolders, TheUserKeyMirrorGoesToTheRoamingCommonFiles) {
  LauncherEnv env;
  const auto dirs = common::metaquotes_common_files_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0], app_data_roots()[0] / "MetaQuotes" / "Terminal" / "Common" / "Files");
  common::sync_user_key_to_mt_common(" K-1 ");
  EXPECT_EQ(read_regular_file(dirs[0] / "Korvane_userkey.txt"), "K-1\r\n");
  EXPECT_EQ(env.mirror_file(), dirs[0] / "Korvane_userkey.txt");
}

TEST(WindowsAutostart, TheRunKeyValueQuotesTheProgram) {
  const std::string name = "KorvaneTest" + std::to_string(GetCurrentProcessId());
  const fs::path exe = path_from_utf8("C:\\Program Files\\跟单\\KorvaneBridge.exe");
  ASSERT_TRUE(write_autostart_entry(name, exe));
  EXPECT_TRUE(autostart_entry_exists(name));
  wchar_t value[512];
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         path_from_utf8(name).c_str(), RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(value), L"\"" + exe.wstring() + L"\"");
  ASSERT_TRUE(remove_autostart_entry(name));
  EXPECT_FALSE(autostart_entry_exists(name));
  EXPECT_TRUE(remove_autostart_entry(name));  // removing what is not there is no failure
}

// A reader holding the file stands in the way of its replacement (under Wine always; on Windows 10
// the POSIX rename passes readers that share delete). The writer tries again for a bounded time.
TEST(WindowsFiles, AReplacementWaitsForAReaderBrieflyAndNoLonger) {
  TempDir dir;
  const fs::path file = dir.path() / "bridge_config.json";
  ASSERT_TRUE(write_file_replacing(file, "old"));
  auto entries = [&] {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
      ++n;
    return n;
  };

  HANDLE brief =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(brief, INVALID_HANDLE_VALUE);
  std::thread release([brief] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CloseHandle(brief);
  });
  const Status replaced = write_file_replacing(file, "new");
  release.join();
  EXPECT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_regular_file(file), "new");

  HANDLE stays =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(stays, INVALID_HANDLE_VALUE);
  const Status refused = write_file_replacing(file, "newer");
  CloseHandle(stays);
  EXPECT_FALSE(refused);
  EXPECT_NE(refused.error().find("bridge_config.json"), std::string::npos) << refused.error();
  EXPECT_EQ(read_regular_file(file), "new");
  EXPECT_EQ(entries(), 1);  // no temporary file stays behind
}

// The service's log: appended to, and moved aside for rotation while it and a reader (one that
// shares delete, as the platform's readers do) hold it open.
TEST(WindowsFiles, TheLogIsRotatedWhileOpen) {
  TempDir dir;
  const fs::path log = dir.path() / "bridge.log";
  auto out = AppendFile::open(log);
  ASSERT_TRUE(out.has_value());
  ASSERT_TRUE(out->append("one\r\n"));
  auto again = AppendFile::open(log);  // a second appender writes after the first, not over it
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(again->append("two\r\n"));
  EXPECT_EQ(out->size(), 10u);
  HANDLE reader =
      CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  fs::path previous = log;
  previous += ".1";
  EXPECT_TRUE(rename_open_file(log, previous));
  CloseHandle(reader);
  ASSERT_TRUE(out->append("three\r\n"));  // the open file went along with its name
  auto fresh = AppendFile::open(log);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->append("four\r\n"));
  out.reset();
  again.reset();
  fresh.reset();
  EXPECT_EQ(read_regular_file(previous), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(read_regular_file(log), "four\r\n");
  EXPECT_FALSE(AppendFile::open(dir.path()).has_value());  // a folder is no log
}

TEST(WindowsFiles, TheLockExcludesASecondHolderUntilReleased) {
  TempDir dir;
  const fs::path path = dir.path() / "bridge_config.json.lock";
  std::optional<Result<FileLock>> first(FileLock::acquire(path));
  ASSERT_TRUE(*first) << first->error();
  std::atomic<bool> second_held{false};
  std::thread other([&] {
    auto second = FileLock::acquire(path);
    second_held = static_cast<bool>(second);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second_held.load());
  first.reset();
  other.join();
  EXPECT_TRUE(second_held.load());
  EXPECT_FALSE(fs::exists(path));  // gone with its last holder
}

// Wine makes no links itself (its CreateSymbolicLinkW succeeds and makes nothing), but shows the
// build machine's symbolic links as reparse points: the fixture test windows_link_fixture makes
// them in KORVANE_LINKS_DIR (own/, link -> own, tree/ with tree/link -> kept/).
fs::path links_dir() {
  return path_from_utf8(process_variable("KORVANE_LINKS_DIR").value_or(""));
}

// Without permission bits a private folder is one that is really a folder: a link or junction
// in its place could lead the update's files anywhere.
TEST(WindowsFiles, ThePrivateFolderIsARealFolderOrRefused) {
  const fs::path links = links_dir();
  ASSERT_TRUE(is_dir(links / "own")) << "KORVANE_LINKS_DIR: " << path_to_utf8(links);
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";
  struct Case {
    fs::path path;
    bool ok;
  };
  const Case cases[] = {
      {dir.path() / "missing" / path_from_utf8("跟单") / "work", true},
      {links / "own", true},
      {dir.path() / "file", false},
      {links / "link", false},
  };
  for (const Case& c : cases) {
    const Status status = ensure_private_dir(c.path);
    EXPECT_EQ(status.ok(), c.ok) << path_to_utf8(c.path) << ": " << (status ? "" : status.error());
    if (c.ok)
      EXPECT_TRUE(is_dir(c.path)) << path_to_utf8(c.path);
    else
      EXPECT_NE(status.error().find(path_to_utf8(c.path)), std::string::npos) << status.error();
  }
}

TEST(WindowsFiles, RemovingATreeLeavesWhatALinkInItPointsTo) {
  const fs::path links = links_dir();
  ASSERT_TRUE(is_file(links / "kept" / "keep.txt")) << "KORVANE_LINKS_DIR: " << path_to_utf8(links);
  const fs::path tree = links / "tree";
  std::ofstream(tree / path_from_utf8("跟单.ex5")) << "x";
  remove_tree_best_effort(tree);
  EXPECT_FALSE(fs::exists(tree / path_from_utf8("跟单.ex5")));
  // Not followed: what the link points to stays. (That the link itself goes, Wine cannot show: it
  // removes a build machine's link only through it.)
  EXPECT_TRUE(is_file(links / "kept" / "keep.txt"));
}

TEST(WindowsProcesses, StartedHiddenFoundByFileAndEnded) {
  TempDir dir;
  // A copy of a long-running system program under a name of our own.
  const fs::path system_ping = fs::path(L"C:\\windows\\system32\\ping.exe");
  ASSERT_TRUE(is_file(system_ping));
  const fs::path exe = dir.path() / path_from_utf8("跟单Bridge.exe");
  ASSERT_TRUE(copy_file_replacing(system_ping, exe));
  auto pid = spawn_detached({path_to_utf8(exe), "-n", "60", "127.0.0.1"}, dir.path());
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_TRUE(process_runs_image(*pid, "跟单bridge.EXE"));  // names ignore letter case
  EXPECT_EQ(process_executable(*pid).filename(), exe.filename());
  EXPECT_EQ(find_processes_running({exe}), std::vector<int>{*pid});
  EXPECT_EQ(find_processes_running({exe}, dir.path()), std::vector<int>{*pid});
  EXPECT_TRUE(find_processes_running({system_ping}).empty());  // the same name elsewhere
  ASSERT_TRUE(terminate_process(*pid));
  EXPECT_TRUE(wait_until_gone({*pid}, "跟单Bridge.exe", std::chrono::seconds(10)));
  EXPECT_FALSE(process_runs_image(*pid, "跟单Bridge.exe"));
}

// Install/repair over a service that runs: its executable cannot be replaced, so it is renamed
// aside, the new file takes its name and the running program keeps its own.
TEST(WindowsProcesses, ARunningProgramsFileIsReplacedByMovingItAside) {
  TempDir dir;
  const fs::path system_ping = fs::path(L"C:\\windows\\system32\\ping.exe");
  const fs::path exe = dir.path() / "KorvaneBridge.exe";
  ASSERT_TRUE(copy_file_replacing(system_ping, exe));
  auto pid = spawn_detached({path_to_utf8(exe), "-n", "60", "127.0.0.1"}, dir.path());
  ASSERT_TRUE(pid) << pid.error();
  const fs::path newer = dir.path() / "newer.bin";
  ASSERT_TRUE(write_file_replacing(newer, "MZ newer"));
  const Status replaced = copy_file_replacing(newer, exe);
  EXPECT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_regular_file(exe), "MZ newer");
  EXPECT_TRUE(process_runs_image(*pid, "KorvaneBridge.exe"));
  ASSERT_TRUE(terminate_process(*pid));
  ASSERT_TRUE(wait_until_gone({*pid}, "KorvaneBridge.exe", std::chrono::seconds(10)));
  // Once it has ended, the next write beside it takes the old file away.
  ASSERT_TRUE(copy_file_replacing(newer, exe));
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
    ++entries;
  EXPECT_EQ(entries, 2);  // KorvaneBridge.exe and newer.bin
}

TEST(WindowsProcesses, RunProgramCollectsOutputAndExitCode) {
  const auto run = run_program({"cmd.exe", "/c", "echo hello& exit 3"}, std::chrono::seconds(30));
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.output.find("hello"), std::string::npos) << run.output;
  const auto missing = run_program({"no-such-program-here"}, std::chrono::seconds(5));
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
  // The installer runs as itself, with no interpreter in front.
  const auto command = windows_program_command(path_from_utf8("C:\\tmp\\Korvane-Setup.exe"));
  ASSERT_TRUE(command);
  EXPECT_EQ(*command, std::vector<std::string>{"C:\\tmp\\Korvane-Setup.exe"});
}

}  // namespace
}  // namespace korvane::platform
