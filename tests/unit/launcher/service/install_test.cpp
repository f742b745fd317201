// Install/repair into temporary layouts, and the logon entry that follows the installed service.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/config.h"
#include "launcher/core/desktop/autostart.h"
#include "launcher/core/paths/layout.h"
#include "launcher/core/service/install.h"
#include "platform/autostart.h"
#include "support/launcher_env.h"
#include "support/temp_dir.h"

namespace korvane::launcher {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The default configuration exactly as a first install writes it.
constexpr const char* DEFAULT_CONFIG_TEXT =
    "{\r\n"
    "  \"host\": \"127.0.0.1\",\r\n"
    "  \"port\": 18765,\r\n"
    "  \"poll_interval_ms\": 80,\r\n"
    "  \"cloud_timeout\": 5,\r\n"
    "  \"cloud_url\": \"https://cloud.korvane.com/\",\r\n"
    "  \"user_key\": \"\",\r\n"
    "  \"install_id\": \"\",\r\n"
    "  \"is_guest\": false\r\n"
    "}";

// GoogleTest builds a new fixture object for each test, so each test starts with its own
// LauncherEnv and nothing installed by another test carries over.
class InstallTest : public ::testing::Test {
 protected:
  testing::LauncherEnv env;

  // Joins notes the way a result message does: a newline between two notes and none at the end, so
  // lines({"a", "b"}) gives "a\nb".
  std::string lines(std::initializer_list<std::string> notes) const {
    std::string out;
    for (const auto& note : notes)
      out += (out.empty() ? "" : "\n") + note;
    return out;
  }
  // The first line of a successful install message; it holds the temporary folder, so it has to be
  // built at run time.
  std::string folder_note() const { return "目录: " + env.install_dir().string(); }
  fs::path config() const { return env.install_dir() / "bridge_config.json"; }

  // A service build in the package folder's dist folder, dated in the past.
  fs::file_time_type put_dist_build(const std::string& content = "#!/bin/sh\n") const {
    write_file(env.dist_exe(), content);
    fs::permissions(env.dist_exe(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    // Setting the time a day back makes a copy that keeps the source's time distinguishable from
    // one that is stamped with the current time.
    fs::last_write_time(env.dist_exe(), fs::file_time_type::clock::now() - std::chrono::hours(24));
    // As the file holds it: some file systems keep coarser times than the clock gives.
    return fs::last_write_time(env.dist_exe());
  }
};

TEST_F(InstallTest, FirstInstallCopiesTheServiceAndTheExampleConfiguration) {
  // The returned time is the one read back from the file, which makes the exact comparison with
  // the installed copy further down valid.
  const auto exe_time = put_dist_build("build 1");
  write_file(env.package_dir() / "bridge_config.example.json", "{\"port\": 18765}\n");
  // 72 hours differs from the 24 hours of the service build, so the two preserved times cannot be
  // mistaken for each other.
  fs::last_write_time(env.package_dir() / "bridge_config.example.json",
                      fs::file_time_type::clock::now() - std::chrono::hours(72));
  const auto example_time = fs::last_write_time(env.package_dir() / "bridge_config.example.json");

  const ActionResult result = install_or_repair();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, lines({folder_note(), "已复制本地服务程序", "已写入服务配置"}));
  EXPECT_EQ(read_file(env.installed_exe()), "build 1");
  EXPECT_EQ(fs::last_write_time(env.installed_exe()), exe_time);
  // The mask isolates the owner's execute bit; the test leaves the other permission bits of the
  // installed program open.
  EXPECT_EQ(fs::status(env.installed_exe()).permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  // The example holds a single key and a final newline. Getting exactly that text back shows a
  // verbatim copy, not a parse and rewrite that fills in the default keys.
  EXPECT_EQ(read_file(config()), "{\"port\": 18765}\n");
  EXPECT_EQ(fs::last_write_time(config()), example_time);
}

TEST_F(InstallTest, WithoutAnExampleTheDefaultConfigurationIsWrittenByteForByte) {
  put_dist_build();
  const ActionResult result = install_or_repair();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, lines({folder_note(), "已复制本地服务程序", "已生成默认服务配置"}));
  // Compares raw bytes, so the key order, the two-space indent, the \r\n line ends and the absence
  // of a final line end are all part of the expectation.
  EXPECT_EQ(read_file(config()), DEFAULT_CONFIG_TEXT);
}

TEST_F(InstallTest, ASecondRunCopiesAgainAndLeavesTheConfigurationUntouched) {
  put_dist_build("build 1");
  ASSERT_TRUE(install_or_repair().ok);
  // The edited file lacks most default keys and has an unknown one, so a run that merged in
  // defaults or dropped extras would change it.
  const std::string edited = "{\"user_key\": \"MINE\", \"extra\": [1, 2]}";
  write_file(config(), edited);
  // Taken after the edit and before the second run. The equal time at the end shows that the file
  // was not even rewritten with the same content.
  const auto config_time = fs::last_write_time(config());
  put_dist_build("build 2");

  const ActionResult again = install_or_repair();
  ASSERT_TRUE(again.ok) << again.message;
  EXPECT_EQ(again.message, lines({folder_note(), "已复制本地服务程序", "配置已存在，跳过"}));
  EXPECT_EQ(read_file(env.installed_exe()), "build 2");
  EXPECT_EQ(read_file(config()), edited);
  EXPECT_EQ(fs::last_write_time(config()), config_time);
}

// Linux only (InstallTest.ASourceThatIsTheInstalledFileIsNotCopied): its package folder is a
// symbolic link, which Wine cannot make.
TEST_F(InstallTest, ASourceThatIsTheInstalledFileIsNotCopied) {
  // The package's dist folder is the install folder itself.
  fs::create_directories(env.install_dir());
  // Through the link made next, the package's dist folder and the install folder are one place, so
  // source and target name the same file. Copying a file onto itself could fail or empty it, which
  // is why the content is checked at the end.
  write_file(env.installed_exe(), "installed");
  fs::create_directory_symlink(env.install_dir(), env.package_dir() / "dist");

  const ActionResult result = install_or_repair();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message,
            lines({folder_note(), "本地服务程序已在安装目录", "已生成默认服务配置"}));
  EXPECT_EQ(read_file(env.installed_exe()), "installed");
}

TEST_F(InstallTest, NoServiceProgramAnywhereStillWritesTheConfiguration) {
  // Nothing was put in the dist folder. The run still succeeds, reports the missing program as a
  // note and goes on to the configuration.
  const ActionResult result = install_or_repair();
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message,
            lines({folder_note(), "未找到可复制的本地服务程序", "已生成默认服务配置"}));
  EXPECT_FALSE(fs::exists(env.installed_exe()));
}

TEST_F(InstallTest, ACopyFailureStopsBeforeTheConfiguration) {
  put_dist_build();
  // Something that a file cannot replace stands where the executable goes.
  fs::create_directories(env.installed_exe() / "in-the-way");

  // The folder at the target path is not empty, so it cannot simply be swapped for a file and the
  // copy has to fail.
  const ActionResult result = install_or_repair();
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.message.starts_with("复制 exe 失败: ")) << result.message;
  EXPECT_NE(result.message.find(env.installed_exe().string()), std::string::npos);
  // The program is copied before the configuration is written, and the failure ends the run there,
  // so no configuration may appear.
  EXPECT_FALSE(fs::exists(config()));
}

TEST_F(InstallTest, TheStartScriptIsCopiedWhenShippedWithoutANote) {
  put_dist_build();
  write_file(env.package_dir() / "run_bridge.bat", "@echo off\r\n");
  const ActionResult result = install_or_repair();
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(read_file(env.install_dir() / "run_bridge.bat"), "@echo off\r\n");
  // The message has the same three lines as an install without the script; the copied script is
  // visible on disk alone.
  EXPECT_EQ(result.message, lines({folder_note(), "已复制本地服务程序", "已生成默认服务配置"}));
}

TEST_F(InstallTest, TheInstallFolderIsTheConfigurationFolder) {
  EXPECT_EQ(install_dir().value(), env.install_dir());
  // Both path functions must agree, or the launcher would write one configuration file while the
  // common code reads another.
  EXPECT_EQ(config_path().value(), common::config_path().value());
  EXPECT_EQ(pid_path().value(), env.install_dir() / "bridge.pid");
  EXPECT_EQ(dist_bridge_exe(), env.dist_exe());
}

TEST_F(InstallTest, LookedUpFilesComeFromThePackageWhenNotBesideTheProgram) {
  EXPECT_EQ(example_config_src(), env.package_dir() / "bridge_config.example.json");
  EXPECT_EQ(readme_path(), env.package_dir() / "README.md");
}

// Linux only (AutostartTest.*:DesktopExecArgument.*): the XDG autostart entry; the Windows Run
// key is tested by korvanectl_windows_test.
class AutostartTest : public InstallTest {};

TEST_F(AutostartTest, OnAndOffTwiceWithTheStateFollowingTheEntry) {
  fs::create_directories(env.install_dir());
  write_file(env.installed_exe(), "installed");
  // The installed program alone does not mean autostart is on; the state follows the entry file.
  EXPECT_FALSE(get_autostart_enabled());

  // The second round switches on what is already on. It has to succeed with the same message and
  // leave a valid entry.
  for (int round = 0; round < 2; ++round) {
    const ActionResult on = set_autostart(true);
    ASSERT_TRUE(on.ok) << on.message;
    EXPECT_EQ(on.message, "已开启开机自启: " + env.installed_exe().string());
    EXPECT_TRUE(get_autostart_enabled());
    const std::string entry = read_file(env.autostart_entry());
    // The newlines on both sides demand a complete line of the entry, so an Exec line with extra
    // arguments or a missing quote does not match.
    EXPECT_NE(entry.find("\nExec=\"" + env.installed_exe().string() + "\"\n"), std::string::npos)
        << entry;
  }
  // Likewise, the second round removes an entry that is already gone and must still report
  // success.
  for (int round = 0; round < 2; ++round) {
    const ActionResult off = set_autostart(false);
    ASSERT_TRUE(off.ok) << off.message;
    EXPECT_EQ(off.message, "已关闭开机自启");
    EXPECT_FALSE(get_autostart_enabled());
    EXPECT_FALSE(fs::exists(env.autostart_entry()));
  }
}

TEST_F(AutostartTest, AnEntryPutThereByHandCountsAsOn) {
  // The file is empty, so its presence alone decides the state and its content is not examined.
  write_file(env.autostart_entry(), "");
  EXPECT_TRUE(get_autostart_enabled());
}

TEST_F(AutostartTest, TheBuildOutputStandsInForAMissingInstall) {
  // Nothing is installed, only built. Switching on first copies the build to the install folder,
  // so the logon entry can point at the installed program.
  put_dist_build("build");
  const ActionResult on = set_autostart(true);
  ASSERT_TRUE(on.ok) << on.message;
  EXPECT_EQ(read_file(env.installed_exe()), "build");
}

TEST_F(AutostartTest, WithoutAnInstalledServiceNeitherSwitchWorks) {
  // With neither an installed program nor a build to copy, switching off is refused with the same
  // text as switching on, and no file is created in either case.
  for (bool enabled : {true, false}) {
    const ActionResult result = set_autostart(enabled);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "请先「安装/修复服务」，确保本地服务程序已安装");
  }
  EXPECT_FALSE(fs::exists(env.autostart_entry()));
  EXPECT_FALSE(fs::exists(env.installed_exe()));
}

TEST(DesktopExecArgument, QuotesAndEscapesForBothRuleSets) {
  struct Case {
    const char* path;
    const char* expected;
  };
  // Two escapings apply one after the other. Exec quoting turns a double quote into \" and the
  // general string rule then doubles the backslash, giving \\". One backslash in the path
  // therefore ends up as four, while a percent sign becomes %% because a single one starts a field
  // code.
  const Case cases[] = {
      {"/home/u/.local/share/Korvane/Bridge/KorvaneBridge",
       "\"/home/u/.local/share/Korvane/Bridge/KorvaneBridge\""},
      {"/home/my user/KorvaneBridge", "\"/home/my user/KorvaneBridge\""},
      {"/a\"b/$HOME/`id`/K", "\"/a\\\\\"b/\\\\$HOME/\\\\`id\\\\`/K\""},
      {"/back\\slash/100%/K", "\"/back\\\\\\\\slash/100%%/K\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::desktop_exec_argument(c.path), c.expected);
}

}  // namespace
}  // namespace korvane::launcher
