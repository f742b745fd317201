// Linux only: its concurrent-save cases fork writer processes (fork, waitpid).
#include "common/config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "platform/folders.h"
#include "support/temp_dir.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The order of the members matters: the folder comes first because both environment values are
// built from its path, and since members are destroyed in reverse, both guards end before the
// folder does.
class ConfigTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", (dir.path() / "local").c_str()};
  ScopedEnv roaming{"APPDATA", (dir.path() / "roaming").c_str()};

  fs::path config_file() const { return dir.path() / "local/Korvane/Bridge/bridge_config.json"; }
  fs::path mirror_file() const {
    return dir.path() / "roaming/MetaQuotes/Terminal/Common/Files/Korvane_userkey.txt";
  }
};

TEST_F(ConfigTest, MissingFileGivesTheEightDefaultsInOrder) {
  auto config = common::load_config();
  ASSERT_TRUE(config.ok());
  // Compared as text, so a change in the order of the keys fails just as a changed value does.
  EXPECT_EQ(
      config->dump(),
      R"({"host":"127.0.0.1","port":18765,"poll_interval_ms":80,"cloud_timeout":5,)"
      R"("cloud_url":"https://cloud.korvane.com/","user_key":"","install_id":"","is_guest":false})");
  EXPECT_TRUE(fs::is_directory(config_file().parent_path())) << "the folder is created";
}

TEST_F(ConfigTest, UnusableFilesGiveTheDefaultsAndASaveWritesDefaultsPlusUpdate) {
  // The first three rows are valid JSON but no objects, and "{} x" begins with a valid object.
  // They must be refused like broken text and not used in part.
  const std::pair<const char*, std::string> cases[] = {
      {"array", "[1,2]"},
      {"null", "null"},
      {"number", "42"},
      {"invalid JSON", "{\"a\":"},
      {"invalid UTF-8", "{\"user_key\": \"\xff\xfe\"}"},
      {"trailing text", "{} x"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    write_file(config_file(), text);
    auto config = common::load_config();
    ASSERT_TRUE(config.ok()) << name;
    EXPECT_EQ(*config, common::default_config()) << name;

    ASSERT_TRUE(common::save_config({{"install_id", "abc"}}).ok()) << name;
    Json expected = common::default_config();
    expected["install_id"] = "abc";
    EXPECT_EQ(read_file(config_file()), common::format_config_file(expected)) << name;
  }
}

TEST_F(ConfigTest, FilesPastTheSizeBoundAreUnusable) {
  // A valid object padded with blanks to exactly the bound, and one byte more.
  auto padded = [](size_t size) {
    std::string text = R"({"user_key":"K"})";
    return text + std::string(size - text.size(), ' ');
  };
  struct Case {
    const char* name;
    size_t size;
    common::ConfigReading::Source source;
  };
  const Case cases[] = {
      {"at the bound", common::MAX_CONFIG_BYTES, common::ConfigReading::kFile},
      {"one byte past", common::MAX_CONFIG_BYTES + 1, common::ConfigReading::kTooLarge},
      {"100 MB", 100'000'000, common::ConfigReading::kTooLarge},
  };
  for (const auto& c : cases) {
    write_file(config_file(), padded(c.size));
    auto reading = common::read_config();
    ASSERT_TRUE(reading.ok()) << c.name;
    EXPECT_EQ(reading->source, c.source) << c.name;
    const bool usable = c.source == common::ConfigReading::kFile;
    EXPECT_EQ(reading->config.value("user_key", ""), usable ? "K" : "") << c.name;
    // The problem text is empty exactly when the file could be used.
    EXPECT_EQ(reading->problem.empty(), usable) << c.name;
  }
  fs::remove(config_file());
  // A missing file has a source of its own, so a caller can tell it from one that is there but
  // unusable.
  EXPECT_EQ(common::read_config()->source, common::ConfigReading::kNoFile);
}

// A save merges into the file only as far as the readers would read it: past their bound it
// starts from the defaults, and never takes a file of any size into memory.
TEST_F(ConfigTest, ASaveReadsTheFileOnlyWithinTheReadersBound) {
  struct Case {
    const char* name;
    std::uint64_t size;
    bool kept;  // the file's user_key survives the save
  };
  const Case cases[] = {
      {"at the bound", common::MAX_CONFIG_BYTES, true},
      {"one byte past", common::MAX_CONFIG_BYTES + 1, false},
      {"3 GiB, sparse", std::uint64_t{3} << 30, false},
  };
  for (const auto& c : cases) {
    const std::string head = R"({"user_key":"K"})";
    // Blanks up to a byte past the bound, so that the file is a valid object at both sizes; a
    // larger file is a hole the file system fills with zeros.
    const std::uint64_t blanks = std::min<std::uint64_t>(c.size, common::MAX_CONFIG_BYTES + 1);
    write_file(config_file(), head + std::string(blanks - head.size(), ' '));
    fs::resize_file(config_file(), c.size);

    ASSERT_TRUE(common::save_config({{"install_id", "abc"}}).ok()) << c.name;
    Json expected = common::default_config();
    expected["user_key"] = c.kept ? "K" : "";
    expected["install_id"] = "abc";
    EXPECT_EQ(read_file(config_file()), common::format_config_file(expected)) << c.name;
  }
}

TEST_F(ConfigTest, AFileThatCannotBeReadIsNotOverwrittenWithTheDefaults) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads a file whatever its mode";
  ASSERT_TRUE(common::save_config({{"user_key", "KEEP"}, {"install_id", "id-1234"}}).ok());
  const std::string before = read_file(config_file());
  // The folder stays writable, so a rename over the file would still work. The save has to stop
  // because the read failed; going on from the defaults would lose both "KEEP" and the install id.
  fs::permissions(config_file(), fs::perms::none);
  EXPECT_FALSE(common::save_config({{"is_guest", true}}).ok());
  // The mode must be restored first, because the comparison has to open the file.
  fs::permissions(config_file(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(config_file()), before);
}

// Both hold the user key; a symbolic link in the configuration's place is replaced by the file,
// never made into a way to widen somebody's file.
TEST_F(ConfigTest, TheConfigurationAndTheMirrorAreWrittenForTheOwnerOnly) {
  const fs::path elsewhere = dir.path() / "elsewhere.json";
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"new files", [] {}},
      {"files that were 0644",
       [&] {
         for (const fs::path& f : {config_file(), mirror_file()}) {
           write_file(f, "{}");
           fs::permissions(f, fs::perms(0644));
         }
       }},
      {"a configuration linked to a 0666 file",
       [&] {
         write_file(elsewhere, "{}");
         fs::permissions(elsewhere, fs::perms(0666));
         fs::create_directories(config_file().parent_path());
         fs::create_symlink(elsewhere, config_file());
       }},
  };
  for (const Case& c : cases) {
    // Removing a symbolic link deletes the link and not its target, so each row starts without
    // either file.
    fs::remove(config_file());
    fs::remove(mirror_file());
    c.before();
    ASSERT_TRUE(common::save_config({{"user_key", "K"}}).ok()) << c.name;
    for (const fs::path& f : {config_file(), mirror_file()}) {
      // symlink_status does not follow links, so a link left in place would show as a link and not
      // as the regular file behind it.
      EXPECT_EQ(fs::symlink_status(f).type(), fs::file_type::regular) << c.name << " " << f;
      EXPECT_EQ(fs::symlink_status(f).permissions() & fs::perms::all, fs::perms(0600))
          << c.name << " " << f;
    }
  }
  // Had the save written through the link, this file would now hold the user key and be open to
  // everybody.
  EXPECT_EQ(read_file(elsewhere), "{}");
  EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms(0666));
}

TEST_F(ConfigTest, SaveWritesTheExactFileFormKeepingOrderAndUnknownKeys) {
  write_file(
      config_file(),
      "{\"port\": 19000, \"custom\": {\"a\": [1, 2]}, \"user_key\": \"old\", \"mt4_port\": 0}");
  ASSERT_TRUE(common::save_config({{"user_key", "新钥匙"}, {"added", true}}).ok());
  // Known keys come in the order of the defaults, whatever their order in the file: port keeps its
  // second place but takes the file's 19000. The file's own extra keys follow in file order, then
  // the keys new in the update. Characters outside ASCII are written as they are, and nothing
  // follows the last brace.
  EXPECT_EQ(read_file(config_file()),
            "{\r\n"
            "  \"host\": \"127.0.0.1\",\r\n"
            "  \"port\": 19000,\r\n"
            "  \"poll_interval_ms\": 80,\r\n"
            "  \"cloud_timeout\": 5,\r\n"
            "  \"cloud_url\": \"https://cloud.korvane.com/\",\r\n"
            "  \"user_key\": \"新钥匙\",\r\n"
            "  \"install_id\": \"\",\r\n"
            "  \"is_guest\": false,\r\n"
            "  \"custom\": {\r\n"
            "    \"a\": [\r\n"
            "      1,\r\n"
            "      2\r\n"
            "    ]\r\n"
            "  },\r\n"
            "  \"mt4_port\": 0,\r\n"
            "  \"added\": true\r\n"
            "}");
  // Nothing but the file is left in the folder: the temporary file was renamed over it.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(config_file().parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u);
}

TEST_F(ConfigTest, UserKeyMirrorFollowsSavesThatCarryTheKey) {
  ASSERT_TRUE(common::save_config({{"user_key", "  K-123 \t"}}).ok());
  // The mirror holds the key trimmed and ended by CR LF.
  EXPECT_EQ(read_file(mirror_file()), "K-123\r\n");
  EXPECT_EQ((*common::load_config())["user_key"], "  K-123 \t") << "the file keeps it untrimmed";

  ASSERT_TRUE(common::save_config({{"cloud_url", "https://x/"}}).ok());
  EXPECT_EQ(read_file(mirror_file()), "K-123\r\n") << "a save without user_key leaves it";

  // Each round first saves a real key, so that there is a mirror to remove. Empty text, null and
  // false all count as no key, and only the file goes, not its folder.
  for (const Json& empty : {Json(""), Json(nullptr), Json(false)}) {
    ASSERT_TRUE(common::save_config({{"user_key", "K"}}).ok());
    ASSERT_TRUE(common::save_config({{"user_key", empty}}).ok());
    EXPECT_FALSE(fs::exists(mirror_file())) << empty.dump();
    EXPECT_TRUE(fs::is_directory(mirror_file().parent_path())) << empty.dump();
  }
}

TEST_F(ConfigTest, MirrorGoesToEveryWinePrefixWithoutAppData) {
  // Takes away the value set by the fixture, so that the mirror's folder has to be found through
  // the Wine prefix.
  ScopedEnv no_appdata("APPDATA", nullptr);
  ScopedEnv prefix("WINEPREFIX", (dir.path() / "prefix").c_str());
  ASSERT_TRUE(common::save_config({{"user_key", "K9"}}).ok());
  const auto dirs = common::metaquotes_common_files_dirs();
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0], dir.path() / "prefix/drive_c/users" / platform::user_name() /
                         "AppData/Roaming/MetaQuotes/Terminal/Common/Files");
  EXPECT_EQ(read_file(dirs[0] / "Korvane_userkey.txt"), "K9\r\n");
}

TEST_F(ConfigTest, FailuresReachTheCallerAndLeaveTheMirror) {
  ASSERT_TRUE(common::save_config({{"user_key", "KEEP"}}).ok());
  // A folder in the file's place cannot be replaced by a rename, even by root.
  fs::remove(config_file());
  fs::create_directories(config_file() / "child");
  auto saved = common::save_config({{"user_key", "NEW"}});
  EXPECT_FALSE(saved.ok());
  EXPECT_FALSE(saved.error().empty());
  // The mirror may change only once the configuration is saved. In the other order it would now
  // hold "NEW" beside a configuration that never took it.
  EXPECT_EQ(read_file(mirror_file()), "KEEP\r\n");

  // A configuration folder that cannot be created fails loading too.
  write_file(dir.path() / "blocker", "");
  // The path names a regular file, so no folder can be created below it.
  ScopedEnv blocked("LOCALAPPDATA", (dir.path() / "blocker").c_str());
  EXPECT_FALSE(common::load_config().ok());
  EXPECT_FALSE(common::save_config({}).ok());
}

// Every saver sets keys of its own; afterwards every key is in the file. Two more processes save
// beside this one's threads, so both the in-process and the cross-process turn-taking count.
TEST_F(ConfigTest, ConcurrentSaversInThreadsAndProcessesLoseNothing) {
  constexpr int kProcesses = 3;  // this one and two children
  constexpr int kThreads = 6;
  constexpr int kSavesEach = 8;
  // A key such as "p1_t4_s7" belongs to one save alone. If every save reported success and a key
  // is still missing, another saver wrote back a file it had read before that key was added.
  auto key = [](int process, int thread, int save) {
    return "p" + std::to_string(process) + "_t" + std::to_string(thread) + "_s" +
           std::to_string(save);
  };
  // Every thread of one process saves its own keys; gives how many saves failed.
  auto save_all = [&](int process) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int s = 0; s < kSavesEach; ++s) {
          if (!common::save_config({{key(process, t, s), s}}))
            ++failures;
        }
      });
    }
    for (auto& thread : threads)
      thread.join();
    return failures.load();
  };

  // The children wait on the pipe until the parent lets all three go at once.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  // The children are forked before this test starts its threads, because a child gets only the
  // thread that called fork.
  for (int process = 1; process < kProcesses; ++process) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      // No byte is ever sent. The read blocks until every write end is closed and then gives 0,
      // which is why the child closes its own copy first; otherwise it would wait for itself. It
      // leaves by _exit, so it neither runs the remaining tests nor destroys the fixture the
      // parent still uses.
      while (::read(gate[0], &byte, 1) > 0) {
      }
      ::_exit(save_all(process) == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  // The parent has just closed the last write end, which releases the children, and now saves
  // beside them from its own threads.
  EXPECT_EQ(save_all(0), 0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child's save failed";
  }

  // Read only after the children have been waited for and the parent's threads joined, so that no
  // save is still under way. All 3 * 6 * 8 = 144 keys must be there.
  const Json saved = *common::load_config();
  int missing = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int s = 0; s < kSavesEach; ++s)
        missing += saved.contains(key(p, t, s)) ? 0 : 1;
    }
  }
  EXPECT_EQ(missing, 0) << "of " << kProcesses * kThreads * kSavesEach << " keys";
  EXPECT_EQ(saved["host"], "127.0.0.1");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(config_file().parent_path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "neither a lock file nor a temporary file stays";
}

}  // namespace
}  // namespace korvane
