// korvanectl driven as a user drives it: the program copied beside the service executable (the
// installed layout), every folder in a temporary directory, the service on free ports.
#include <gtest/gtest.h>

#include "common/json_rules.h"
#include "launcher/core/desktop/setup_guide.h"
#include "launcher/core/service/service_control.h"
#include "support/child_process.h"
#include "support/launcher_env.h"
#include "support/ports.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;

// An exit value of -1 stands for a run that gave no status within the time limit.
struct Outcome {
  int exit = -1;
  std::string output;  // standard output and standard error together
};

class KorvanectlTest : public ::testing::Test {
 protected:
  testing::LauncherEnv env;
  // The folder the program is started from, apart from the install folder. It is built from env,
  // so env has to stay declared above it.
  fs::path app = env.root() / "app";
  // Fixed for the whole test, because the configuration, the service subcommands and TearDown must
  // all mean the same two ports.
  int port = testing::free_port();
  int mt4_port = testing::free_port();
  int runs = 0;

  void SetUp() override {
    // The two programs have to lie side by side, since install and start look for the service
    // executable near korvanectl.
    fs::create_directories(app);
    fs::copy_file(KORVANECTL_EXE, app / "korvanectl");
    fs::copy_file(KORVANE_BRIDGE_EXE, app / "KorvaneBridge");
  }

  // Ends a service that a failed test left running. TearDown runs before the fixture's members are
  // destroyed, so the folders under env still exist at this point.
  void TearDown() override {
    launcher::StopOptions options;
    // Confines the stop to programs under this test's root, so another bridge running on the
    // machine is left alone.
    options.only_under = env.root();
    launcher::stop_bridge({"127.0.0.1", port, mt4_port}, options);
  }

  // Takes the program's path because one test runs the copy in the install folder instead of the
  // one in app.
  Outcome run_from(const fs::path& program, std::vector<std::string> args) {
    std::map<std::string, std::string> vars;
    for (const auto& [name, value] : env.variables())
      vars[name] = value;
    // The counter gives each run its own file, which matters in tests that run the program many
    // times.
    const fs::path output = env.root() / ("run-" + std::to_string(++runs) + ".txt");
    testing::ChildProcess child(program, std::move(args), vars, output);
    Outcome outcome;
    outcome.exit = child.wait_exit(60s).value_or(-1);
    outcome.output = read_file(output);
    return outcome;
  }
  Outcome run(std::vector<std::string> args) { return run_from(app / "korvanectl", args); }

  // The service subcommands, pointed at this test's ports and folders.
  Outcome run_service(const std::string& command, bool json = false) {
    std::vector<std::string> args{"--port",       std::to_string(port),
                                  "--mt4-port",   std::to_string(mt4_port),
                                  "--only-under", env.root().string()};
    if (json)
      args.push_back("--json");
    args.push_back(command);
    return run(args);
  }

  void use_ports() const { env.write_ports(port, mt4_port); }
  // The mode text the program reports once installed: it must name the copy in the install folder,
  // not the one in app.
  std::string installed_mode() const { return "exe:" + env.installed_exe().string(); }
};

// The steps build on each other: install puts the executable in place, start needs it, status
// needs the running service, and the last stop needs it already stopped.
TEST_F(KorvanectlTest, InstallStartStatusStop) {
  const Outcome installed = run({"install"});
  EXPECT_EQ(installed.exit, 0) << installed.output;
  EXPECT_EQ(installed.output,
            "目录: " + env.install_dir().string() + "\n已复制本地服务程序\n已生成默认服务配置\n");
  // Comes after install, which has just generated the default configuration, and before start, so
  // that the service listens on this test's ports.
  use_ports();

  const Outcome started = run_service("start");
  EXPECT_EQ(started.exit, 0) << started.output;
  // The version is written out here and in the two status checks, so a new service version means
  // changing all three.
  EXPECT_EQ(started.output, "已启动 (" + installed_mode() + ") v1.2.20\n");

  const Outcome status = run_service("status");
  EXPECT_EQ(status.exit, 0) << status.output;
  // No EA has registered with this service, so the session counts are all zero.
  EXPECT_EQ(status.output, "● 服务运行中\n版本 1.2.20 | 端口 " + std::to_string(port) +
                               " | 会话 0（喊单0 跟单0） | MT4:80✓\n");

  const Outcome record = run_service("status", true);
  EXPECT_EQ(record.exit, 0);
  const auto parsed = common::parse_json(record.output);
  // Fatal, because the checks that follow dereference the parsed record.
  ASSERT_TRUE(parsed) << record.output;
  EXPECT_EQ((*parsed)["ok"], true);
  EXPECT_EQ((*parsed)["details"]["version"], "1.2.20");
  EXPECT_EQ((*parsed)["mode"], installed_mode());

  // Read while the service still runs, as the stop message has to name this process. The file must
  // hold the bare number: it is compared without trimming.
  const std::string pid = read_file(env.install_dir() / "bridge.pid");
  const Outcome stopped = run_service("stop");
  EXPECT_EQ(stopped.exit, 0) << stopped.output;
  EXPECT_EQ(stopped.output, "已结束 PID " + pid + "\n");

  const Outcome down = run_service("status");
  // A stopped service is reported through exit status 1 as well as in words, so a script can test
  // for it.
  EXPECT_EQ(down.exit, 1);
  // Only the start is compared, leaving what follows the last separator open.
  EXPECT_TRUE(down.output.starts_with("○ 服务未运行\n启动方式 " + installed_mode() + " | "))
      << down.output;

  // Stopping a service that is not running counts as success, so the command can be repeated
  // without harm.
  const Outcome again = run_service("stop", true);
  EXPECT_EQ(again.exit, 0);
  EXPECT_EQ(again.output, R"({"ok":true,"message":"服务未在运行（已清理状态）"})"
                          "\n");
}

TEST_F(KorvanectlTest, FailuresExitWithOne) {
  // Nothing to start: the service program is nowhere.
  fs::remove(app / "KorvaneBridge");
  // Install has not run in this test, so with the copy in app removed there is no executable in
  // either place.
  const Outcome missing = run_service("start");
  EXPECT_EQ(missing.exit, 1);
  EXPECT_EQ(missing.output,
            "未找到本地服务程序。请先运行一键安装程序，或执行 scripts/build "
            "后「安装/修复服务」。\n");

  // The install cannot put the executable in place.
  fs::copy_file(KORVANE_BRIDGE_EXE, app / "KorvaneBridge");
  // Creates a folder, with another inside it, at the path where the executable should go. A file
  // copy cannot replace a folder that is not empty.
  fs::create_directories(env.installed_exe() / "in-the-way");
  const Outcome blocked = run({"install"});
  EXPECT_EQ(blocked.exit, 1);
  // The rest of the message gives the cause, which depends on the system, so only the fixed
  // beginning is compared.
  EXPECT_TRUE(blocked.output.starts_with("复制 exe 失败: ")) << blocked.output;

  const Outcome unknown = run({"frobnicate"});
  EXPECT_EQ(unknown.exit, 1);
  EXPECT_NE(unknown.output.find("frobnicate"), std::string::npos);
}

// Source and target of the install are the same file here. The program has to notice this and say
// so instead of copying the executable onto itself, yet still generate the configuration.
TEST_F(KorvanectlTest, RunFromTheInstallFolderItself) {
  fs::create_directories(env.install_dir());
  fs::copy_file(app / "korvanectl", env.install_dir() / "korvanectl");
  fs::copy_file(app / "KorvaneBridge", env.installed_exe());
  const Outcome installed = run_from(env.install_dir() / "korvanectl", {"install"});
  EXPECT_EQ(installed.exit, 0) << installed.output;
  EXPECT_EQ(installed.output, "目录: " + env.install_dir().string() +
                                  "\n本地服务程序已在安装目录\n已生成默认服务配置\n");
}

TEST_F(KorvanectlTest, GuideAndAutostart) {
  const Outcome manager = run({"guide", "--role", "admin"});
  EXPECT_EQ(manager.exit, 0);
  // The role "admin" is accepted on the command line and must give the text kept under "manager".
  EXPECT_EQ(manager.output, launcher::help_text_for_role("manager"));
  EXPECT_EQ(run({"guide"}).output, launcher::HELP_TEXT);

  // Has to precede the install below: with no installed executable there is nothing to start at
  // login, and the command fails.
  EXPECT_EQ(run({"autostart", "on"}).exit, 1) << "nothing installed yet";
  ASSERT_EQ(run({"install"}).exit, 0);
  const Outcome on = run({"autostart", "on"});
  EXPECT_EQ(on.exit, 0);
  // The path named is that of the installed executable, although the command was run from app.
  EXPECT_EQ(on.output, "已开启开机自启: " + env.installed_exe().string() + "\n");
  // Asked while autostart is on, and again in plain text after it is turned off, so status is
  // checked in both states and both formats.
  EXPECT_EQ(run({"--json", "autostart", "status"}).output, "{\"enabled\":true}\n");
  EXPECT_EQ(run({"autostart", "off"}).output, "已关闭开机自启\n");
  EXPECT_EQ(run({"autostart", "status"}).output, "开机自启未开启\n");
}

}  // namespace
}  // namespace korvane
