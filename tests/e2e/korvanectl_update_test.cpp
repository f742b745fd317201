// The update subcommands of korvanectl as a user runs them: the check and the download against a
// fake cloud, the launch against a real service on free ports.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/json_rules.h"
#include "launcher/core/service/service_control.h"
#include "platform/folders.h"
#include "support/child_process.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/ports.h"
#include "support/signed_pe.h"
#include "support/zip_builder.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::read_file;
using testing::write_file;

constexpr const char* PUBLISHER = "Korvane Test Publisher";

struct Outcome {
  // Stays -1 when the child gives no exit code within the wait in run(), so a hang fails a check
  // for 0 and a check for 1 alike.
  int exit = -1;
  std::string output;  // standard output and standard error together
};

// Reads what a detached program writes into a named pipe; "" when nothing came within `limit`.
std::string read_fifo(const fs::path& fifo, std::chrono::milliseconds limit) {
  // O_NONBLOCK lets the open return at once although no writer has the pipe open yet. A blocking
  // open would wait for a writer without regard to `limit`. The writer's own blocking open waits
  // for a reader, so a script started earlier is held until this line runs.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0)
    return {};
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd waiting{fd, POLLIN, 0};
    // The time left is worked out anew on each pass, so several short writes share one `limit`. A
    // value of zero or less must end the loop before poll() sees it, because poll() takes a
    // negative timeout as no timeout at all.
    if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) <= 0)
      break;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
      break;  // the writer closed its end
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // Running out of time gives back whatever has arrived so far, so callers compare the whole text
  // to notice a cut-off message.
  return text;
}

// Gives each test its own folder tree, fake cloud and pair of free ports. A test calls configure()
// for the settings it needs, then run() for every command, and compares exit code and printed
// text. A service started by one run() outlives it, so later runs can query or stop it, and
// TearDown() ends whatever is left.
class KorvanectlUpdateTest : public ::testing::Test {
 protected:
  // Must stay the first member: app, tmp and bin are initialised from its root, in the order of
  // declaration.
  testing::LauncherEnv env;
  testing::FakeCloud cloud;
  fs::path app = env.root() / "app";
  fs::path tmp = env.root() / "tmp";
  fs::path bin = env.root() / "bin";
  int port = testing::free_port();
  int mt4_port = testing::free_port();
  int runs = 0;

  void SetUp() override {
    for (const auto& dir : {app, tmp, bin})
      fs::create_directories(dir);
    // copy_file throws when the target exists, so this relies on the root being new for each test.
    fs::copy_file(KORVANECTL_EXE, app / "korvanectl");
    fs::copy_file(KORVANE_BRIDGE_EXE, app / "KorvaneBridge");
    configure(Json::object());
  }

  // Runs after a failed ASSERT in the test body too, so a service started before the failure does
  // not keep its ports. The result is ignored because some tests start no service.
  void TearDown() override {
    launcher::StopOptions options;
    options.only_under = env.root();
    launcher::stop_bridge({"127.0.0.1", port, mt4_port}, options);
  }

  // The configuration: this test's ports and cloud, and `extra`.
  void configure(const Json& extra) {
    Json config{{"port", port}, {"mt4_port", mt4_port}, {"cloud_url", cloud.url()}};
    // Runs after the defaults are set, so a key in `extra` replaces the default of the same name.
    // Settings from an earlier configure() are not carried over: each call starts again from the
    // three defaults.
    for (const auto& [key, value] : extra.items())
      config[key] = value;
    write_file(env.install_dir() / "bridge_config.json", config.dump());
  }

  Outcome run(std::vector<std::string> args) {
    std::map<std::string, std::string> vars;
    for (const auto& [name, value] : env.variables())
      vars[name] = value;
    vars["TMPDIR"] = tmp.string();
    // The test's bin folder comes first, so a script placed there, such as the `wine` of the
    // launch test, is found before a system program of that name.
    vars["PATH"] = bin.string() + ":" + platform::env_value("PATH").value_or("/usr/bin:/bin");
    std::vector<std::string> full{"--port",       std::to_string(port),
                                  "--mt4-port",   std::to_string(mt4_port),
                                  "--only-under", env.root().string()};
    full.insert(full.end(), args.begin(), args.end());
    // The counter goes up before use: the first run writes run-1.txt, the second run-2.txt. Output
    // of one run therefore never mixes with that of another in the same test.
    const fs::path output = env.root() / ("run-" + std::to_string(++runs) + ".txt");
    testing::ChildProcess child(app / "korvanectl", std::move(full), vars, output);
    Outcome outcome;
    outcome.exit = child.wait_exit(60s).value_or(-1);
    outcome.output = read_file(output);
    return outcome;
  }
};

TEST_F(KorvanectlUpdateTest, UpdateCheckShowsTheCardOrTheRecord) {
  configure({{"user_key", "K1"}});
  cloud.answer("/api/version/bridge", FakeAnswer::json(R"({"status":"success",
      "latest_version":"1.2.21","message":"修复若干问题","requires_ea_reinstall":true,
      "changelog":{"changes":["a","b","c","d"]}})"));

  const Outcome card = run({"update-check"});
  EXPECT_EQ(card.exit, 0) << card.output;
  // The cloud lists four changes, but only a, b and c are printed, followed by the total of 4. The
  // address is joined without a slash of its own, so cloud.url() has to end in one.
  EXPECT_EQ(card.output,
            "发现新版本 1.2.21（当前 1.2.20）\n修复若干问题\n更新内容：\n· a\n· b\n· c\n"
            "· 等共 4 项改进\n⚠ 本次更新包含 EA 改动，安装启动器后请重新「一键安装 EA」。\n"
            "下载地址: " +
                cloud.url() + "api/installer/download/follower\n");
  EXPECT_EQ(cloud.requests_to("/api/version/bridge").back().query,
            "current_version=1.2.20&role=follower&userKey=K1");

  // The role given as `admin` is reported as `manager`, and for it the reinstall flag names both
  // EA kinds. No service was started in this test, hence the empty running version.
  const Outcome record = run({"--json", "update-check", "--role", "admin"});
  EXPECT_EQ(record.exit, 0) << record.output;
  const auto parsed = common::parse_json(record.output);
  ASSERT_TRUE(parsed) << record.output;
  EXPECT_EQ((*parsed)["role"], "manager");
  EXPECT_EQ((*parsed)["ea_reinstall_kinds"], Json::parse(R"(["master","follower"])"));
  EXPECT_EQ((*parsed)["bridge_running_version"], "");

  // The body is valid JSON on purpose: the status alone must make the check fail.
  cloud.answer("/api/version/bridge", FakeAnswer::json("{}", 503));
  const Outcome failed = run({"update-check"});
  EXPECT_EQ(failed.exit, 1);
  EXPECT_EQ(failed.output, "检查更新失败: HTTP 503\n");
}

TEST_F(KorvanectlUpdateTest, DownloadUpdatePrintsProgressLinesAndThePath) {
  FakeAnswer archive = FakeAnswer::json(
      testing::zip_archive({{"Korvane-1.2.21-Setup.exe", testing::fake_exe(4000)}}));
  archive.content_type = "application/zip";
  cloud.answer("/api/installer/download/follower", archive);

  const Outcome downloaded = run({"download-update"});
  EXPECT_EQ(downloaded.exit, 0) << downloaded.output;
  const fs::path installer = env.update_workdir() / "Korvane-1.2.21-Setup.exe";
  // 4000 bytes are about 0.004 MB, so both figures print as 0.0. The size in KB lies between the
  // two compared parts and is left unchecked, as it depends on how the archive was packed.
  EXPECT_TRUE(downloaded.output.starts_with("正在连接…\n正在下载… 100%（0.0/0.0 MB）\n已下载 "))
      << downloaded.output;
  EXPECT_TRUE(downloaded.output.ends_with(" KB，正在解压…\n准备安装: Korvane-1.2.21-Setup.exe\n" +
                                          installer.string() + "\n"))
      << downloaded.output;
  EXPECT_TRUE(fs::is_regular_file(installer));

  const Outcome missing = run({"download-update", cloud.url("nothing-here")});
  EXPECT_EQ(missing.exit, 1);
  EXPECT_TRUE(missing.output.ends_with("下载失败: HTTP 404\n")) << missing.output;
}

TEST_F(KorvanectlUpdateTest, LaunchInstallerStopsTheServiceOnlyForAVerifiedInstaller) {
  const testing::SignedInstallers files(env.root(), PUBLISHER);
  configure({{"installer_publisher", PUBLISHER},
             {"installer_trusted_roots", files.trusted_roots.string()}});
  const fs::path fifo = env.root() / "wine-args";
  // The pipe must exist before the script runs; otherwise the shell's redirection would create an
  // ordinary file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // printf repeats its format for each argument, so the working folder and every argument end in a
  // bar. An argument split or joined on the way would show up in the comparison.
  write_file(bin / "wine", "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$@\" > '" + fifo.string() + "'\n");
  fs::permissions(bin / "wine", fs::perms::owner_all);

  ASSERT_EQ(run({"install"}).exit, 0);
  const Outcome started = run({"start"});
  ASSERT_EQ(started.exit, 0) << started.output;

  // The status is asked after every refusal, so the file that wrongly stopped the service is named
  // in the failure.
  for (const fs::path& refused : {files.unsigned_exe, files.tampered, files.someone}) {
    const Outcome outcome = run({"launch-installer", refused.string()});
    EXPECT_EQ(outcome.exit, 1) << refused;
    EXPECT_TRUE(outcome.output.starts_with("安装程序签名校验失败: ")) << outcome.output;
    EXPECT_EQ(run({"status"}).exit, 0) << "the service keeps running after " << refused;
  }

  const Outcome launched = run({"launch-installer", files.good.string()});
  EXPECT_EQ(launched.exit, 0) << launched.output;
  EXPECT_EQ(launched.output, "已启动安装程序: good.exe\n");
  // What runs is the copy in the private work folder.
  const fs::path work = env.update_workdir();
  EXPECT_EQ(read_fifo(fifo, 30s), work.string() + "|" + (work / "good.exe").string() +
                                      "|/FORCECLOSEAPPLICATIONS|/NORESTART|");
  EXPECT_EQ(run({"status"}).exit, 1) << "the service was stopped for the installer";
}

}  // namespace
}  // namespace korvane
