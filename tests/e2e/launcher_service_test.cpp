// The launcher library driving the real KorvaneBridge executable, installed into a temporary
// install folder and listening on free ports.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "common/config.h"
#include "launcher/core/paths/layout.h"
#include "launcher/core/service/install.h"
#include "launcher/core/service/pid_file.h"
#include "launcher/core/service/service_control.h"
#include "launcher/core/service/status_text.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/fake_cloud.h"
#include "support/launcher_env.h"
#include "support/ports.h"

namespace korvane::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAnswer;
using testing::FakeCloud;
using testing::read_file;
using testing::write_file;

// The tests compare messages whole, so a change of wording in the launcher must be repeated here.
// This one ends both a plain start and a bootstrap that find no program to run.
constexpr const char* MISSING_PROGRAM =
    "未找到本地服务程序。请先运行一键安装程序，或执行 scripts/build 后「安装/修复服务」。";

// Each test gets its own temporary folders and ports, with the real executable already installed
// and its ports saved. The tests then call the launcher's functions directly and check the
// message, the PID file and the process itself, since a message alone could claim a start or stop
// that did not happen.
class ServiceControlTest : public ::testing::Test {
 protected:
  testing::LauncherEnv env;
  // The two ports must stay declared before `at`: members are initialised in declaration order and
  // `at` copies both values.
  int port = testing::free_port();
  int mt4_port = testing::free_port();
  LocalEndpoints at{"127.0.0.1", port, mt4_port};
  // The service answers within milliseconds; the generous count only guards slow machines.
  StartWaits waits{500, 20ms, 1.0};
  std::vector<int> strays;  // processes a test started by other means

  void SetUp() override {
    // The install copies from the dist folder, so the executable has to be there before
    // install_or_repair runs.
    env.put_in_dist(KORVANE_BRIDGE_EXE);
    const ActionResult installed = install_or_repair();
    ASSERT_TRUE(installed.ok) << installed.message;
    // The service takes its ports from the saved configuration, not from an argument, so this has
    // to come before any start.
    use_ports(port, mt4_port);
  }

  // The orderly stop comes first. Whatever a test started itself is then killed by PID, because
  // stop_bridge leaves unrelated programs alone. The result of the stop is not checked, as several
  // tests end with nothing running.
  void TearDown() override {
    stop_bridge(at, stop_options());
    for (int pid : strays) {
      if (pid > 0)  // never -1: that would be every process of the user
        ::kill(pid, SIGKILL);
    }
  }

  // A failed ASSERT here leaves only this helper, and the calling test runs on.
  static void use_ports(int main_port, int second_port) {
    ASSERT_TRUE(common::save_bridge_config({{"port", main_port}, {"mt4_port", second_port}}));
  }

  // Only services of this test's folders are ended by name, so parallel tests keep theirs.
  StopOptions stop_options() const {
    StopOptions options;
    options.settle = 10s;
    options.health_timeout = 1.0;
    options.only_under = env.root();
    return options;
  }

  // The mode as resolve_bridge_command reports it for an installed executable; start messages
  // carry it in brackets.
  std::string installed_mode() const { return "exe:" + env.installed_exe().string(); }

  // Starts the installed service the way a logon would: no PID file.
  int start_without_pid_file(int on_port) {
    auto started = platform::spawn_detached({env.installed_exe().string()}, env.root());
    EXPECT_TRUE(started) << started.error();
    // ASSERT cannot be used in a function that returns a value, so the failure is recorded above
    // and -1 is returned by hand.
    if (!started)
      return -1;
    // Noted before the wait, so TearDown ends the process even if it never becomes healthy.
    strays.push_back(*started);
    EXPECT_TRUE(testing::wait_for_health(on_port, 10s));
    return *started;
  }

  // The body is put together without JSON escaping, so mode and account must hold no quotes or
  // backslashes. The session outlives this client: later health checks still count it.
  void register_session(const std::string& mode, const std::string& account) const {
    httplib::Client client("127.0.0.1", port);
    const std::string body =
        R"({"mode":")" + mode + R"(","userKey":"K","account":")" + account + R"("})";
    auto res = client.Post("/v1/register", body, "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
  }
};

TEST_F(ServiceControlTest, StartsDetachedReportsHealthAndStopsByPid) {
  const ActionResult started = start_bridge(at, waits);
  ASSERT_TRUE(started.ok) << started.message;
  EXPECT_EQ(started.message, "已启动 (" + installed_mode() + ") v1.2.20");

  // Kept as an optional, so that the comparison after the second start also fails if the PID file
  // has gone.
  const auto pid = read_pid();
  ASSERT_TRUE(pid);
  // The file holds the bare decimal number, without a line break.
  EXPECT_EQ(read_file(env.install_dir() / "bridge.pid"), std::to_string(*pid));
  EXPECT_TRUE(pid_alive(*pid));
  EXPECT_EQ(platform::process_executable(*pid), env.installed_exe());
  EXPECT_TRUE(is_bridge_running(at));

  // Three different accounts, one master and two followers, give the 3, 1 and 2 expected from the
  // health check below.
  register_session("master", "9001");
  register_session("follower", "5001");
  register_session("follower", "5002");
  const HealthReport health = check_health(1.0, at);
  ASSERT_TRUE(health.healthy) << health.details.dump();
  EXPECT_EQ(health.details["version"], "1.2.20");
  EXPECT_EQ(health.details["port"], port);
  EXPECT_EQ(health.details["sessions"], 3);
  EXPECT_EQ(health.details["master_sessions"], 1);
  EXPECT_EQ(health.details["follower_sessions"], 2);
  EXPECT_EQ(health.details["mt4_bridge_ok"], true);

  // The second start finds a healthy service and only reports it; the unchanged PID shows that no
  // other process took its place.
  const ActionResult again = start_bridge(at, waits);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.message, "服务已在运行 (v1.2.20)");
  EXPECT_EQ(read_pid(), pid);

  // With the PID recorded, the message names only that PID. A part about the program's name would
  // mean a second process had been found.
  const ActionResult stopped = stop_bridge(at, stop_options());
  EXPECT_TRUE(stopped.ok) << stopped.message;
  EXPECT_EQ(stopped.message, "已结束 PID " + std::to_string(*pid));
  EXPECT_FALSE(fs::exists(env.install_dir() / "bridge.pid"));
  EXPECT_FALSE(pid_alive(*pid));
  EXPECT_FALSE(check_health(1.0, at).healthy);
  EXPECT_FALSE(is_bridge_running(at));
}

TEST_F(ServiceControlTest, TheMt4ProbeFollowsItsListener) {
  // Replaces the ports saved in SetUp before the service reads them. `at` still names mt4_port,
  // where nothing listens now, so the probe fails while the service as a whole stays healthy.
  use_ports(port, 0);  // no second listener
  ASSERT_TRUE(start_bridge(at, waits).ok);
  const HealthReport health = check_health(1.0, at);
  ASSERT_TRUE(health.healthy);
  EXPECT_EQ(health.details["mt4_bridge_ok"], false);
  // The main port serves /bridge too.
  EXPECT_EQ(check_health(1.0, {"127.0.0.1", port, port}).details["mt4_bridge_ok"], true);
}

TEST_F(ServiceControlTest, ByNameOnlyOurOwnServiceIsEnded) {
  const int service = start_without_pid_file(port);
  // A repair replaces the file the unrecorded service runs from.
  ASSERT_TRUE(install_or_repair().ok);
  // Another program that only carries the service's name, in a folder we do not know.
  const fs::path decoy = env.root() / "unrelated" / "KorvaneBridge";
  // The decoy lies under env.root(), inside the only_under limit of the stop. Its folder alone has
  // to spare it, not that limit.
  fs::create_directories(decoy.parent_path());
  fs::copy_file("/bin/sleep", decoy);
  auto started = platform::spawn_detached({decoy.string(), "60"}, env.root());
  ASSERT_TRUE(started) << started.error();
  strays.push_back(*started);

  // There is no PID file, so the service can be found only by its name and folder, and the message
  // carries the name instead of a PID.
  const ActionResult stopped = stop_bridge(at, stop_options());
  EXPECT_TRUE(stopped.ok) << stopped.message;
  EXPECT_EQ(stopped.message, "已结束 KorvaneBridge");
  EXPECT_FALSE(platform::process_runs_image(service, "KorvaneBridge"));
  EXPECT_TRUE(platform::process_runs_image(*started, "KorvaneBridge"));
}

// Ending the recorded process must not finish the stop: a second service without a record has to
// be looked for as well.
TEST_F(ServiceControlTest, TwoServicesOneRecordedAreBothEnded) {
  ASSERT_TRUE(start_bridge(at, waits).ok);
  const int recorded = read_pid().value();
  const int second_port = testing::free_port();
  // The first service has already read its ports, so changing them affects only the next start.
  // The second listener is turned off to keep the two from competing for mt4_port.
  use_ports(second_port, 0);
  const int other = start_without_pid_file(second_port);

  const ActionResult stopped = stop_bridge(at, stop_options());
  EXPECT_TRUE(stopped.ok) << stopped.message;
  // The recorded process comes first, then the one found by name, joined by a semicolon.
  EXPECT_EQ(stopped.message, "已结束 PID " + std::to_string(recorded) + "; 已结束 KorvaneBridge");
  EXPECT_FALSE(platform::process_runs_image(recorded, "KorvaneBridge"));
  EXPECT_FALSE(platform::process_runs_image(other, "KorvaneBridge"));
}

// Unusable content counts as no PID. "12x" must not be read as 12, or the stop would turn to
// whatever process has that number.
TEST_F(ServiceControlTest, NothingRunningWhateverThePidFileHolds) {
  for (const char* content : {"", "0", "abc", "  ", "12x"}) {
    write_file(env.install_dir() / "bridge.pid", content);
    // An empty result and a PID of 0 are both accepted, since neither names a process to end.
    EXPECT_EQ(read_pid().value_or(0), 0) << '"' << content << '"';
    const ActionResult stopped = stop_bridge(at, stop_options());
    EXPECT_TRUE(stopped.ok);
    EXPECT_EQ(stopped.message, "服务未在运行（已清理状态）") << '"' << content << '"';
    EXPECT_FALSE(fs::exists(env.install_dir() / "bridge.pid"));
  }
}

TEST_F(ServiceControlTest, APidFileNamingAnUnrelatedProcessNeverEndsIt) {
  // A live process of another program, as when the system has given an old PID to something else.
  auto sleeper = platform::spawn_detached({"sleep", "60"}, env.root());
  ASSERT_TRUE(sleeper);
  strays.push_back(*sleeper);
  write_pid(*sleeper);

  // The process does exist, so pid_alive has to look at which program runs under the PID and not
  // only at whether the PID is in use.
  EXPECT_FALSE(pid_alive(*sleeper));
  EXPECT_FALSE(is_bridge_running(at));
  const ActionResult stopped = stop_bridge(at, stop_options());
  EXPECT_TRUE(stopped.ok);
  EXPECT_EQ(stopped.message, "服务未在运行（已清理状态）");
  EXPECT_TRUE(platform::process_runs_image(*sleeper, "sleep"));
}

TEST_F(ServiceControlTest, SomethingStillAnsweringMakesTheStopFail) {
  FakeCloud other_program;
  other_program.answer("/health", FakeAnswer::json(R"({"status":"ok","version":"0.9"})"));
  // Names no process but does create the file, so the last check shows that even a failed stop
  // removes it.
  write_pid(0);
  // Nothing here can be ended, and the fake goes on answering /health, so the check after the stop
  // has to report failure.
  const ActionResult stopped =
      stop_bridge({"127.0.0.1", other_program.port(), mt4_port}, stop_options());
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.message, "停止后仍检测到服务，请手动结束占用 18765 的进程");
  EXPECT_FALSE(fs::exists(env.install_dir() / "bridge.pid"));
}

// The cases build on each other: the installed file is first a silent program, then not
// executable, then gone. Their order matters.
TEST_F(ServiceControlTest, StartFailures) {
  // A program that runs but never answers.
  write_file(env.installed_exe(), "#!/bin/sh\nexec sleep 60\n");
  ::chmod(env.installed_exe().c_str(), 0755);
  // Three tries 1 ms apart. The fixture's 500 tries at 20 ms would spend about ten seconds waiting
  // for an answer that never comes.
  const ActionResult silent = start_bridge(at, {3, 1ms, 0.5});
  EXPECT_FALSE(silent.ok);
  // After a health timeout the process stays recorded, so a later stop can find it. If the record
  // were missing, -1 would be stored and TearDown would skip it.
  const int pid = read_pid().value_or(-1);
  // The script replaces itself through exec, so this PID is that of sleep and killing it leaves no
  // child behind.
  strays.push_back(pid);
  EXPECT_EQ(silent.message,
            "已启动进程但健康检查超时 (" + installed_mode() + ") PID=" + std::to_string(pid));
  // Without this the next start would begin with the record of the sleeping program.
  clear_pid();

  // A file that cannot be run.
  ::chmod(env.installed_exe().c_str(), 0644);
  // The dist copy still exists at this point, yet the start fails rather than fall back to it: the
  // installed file is chosen because it is there, not because it can run.
  const ActionResult refused = start_bridge(at, waits);
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.message.starts_with("启动失败: Permission denied")) << refused.message;
  EXPECT_FALSE(fs::exists(env.install_dir() / "bridge.pid"));

  // No candidate at all.
  fs::remove(env.installed_exe());
  fs::remove(env.dist_exe());
  // Finding nothing is not an error of the lookup: it still returns a value, whose mode names the
  // installed path as missing.
  EXPECT_EQ(resolve_bridge_command().value().mode, "missing:" + env.installed_exe().string());
  const ActionResult missing = start_bridge(at, waits);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, MISSING_PROGRAM);
  EXPECT_FALSE(fs::exists(env.install_dir() / "bridge.pid"));
}

TEST_F(ServiceControlTest, TheInstalledExecutableComesFirst) {
  const auto resolved = resolve_bridge_command().value();
  EXPECT_EQ(resolved.mode, installed_mode());
  EXPECT_EQ(resolved.command, std::vector<std::string>{env.installed_exe().string()});
  // With the installed file gone, the dist copy is the next candidate.
  fs::remove(env.installed_exe());
  EXPECT_EQ(resolve_bridge_command().value().mode, "exe:" + env.dist_exe().string());
}

TEST_F(ServiceControlTest, ARepairWhileTheServiceRunsReplacesItsExecutable) {
  ASSERT_TRUE(start_bridge(at, waits).ok);
  // Linux refuses to write into an executable that is running, so the copy can succeed only by
  // putting a new file at the path.
  const ActionResult repaired = install_or_repair();
  ASSERT_TRUE(repaired.ok) << repaired.message;
  EXPECT_NE(repaired.message.find("已复制本地服务程序"), std::string::npos);
  EXPECT_TRUE(check_health(1.0, at).healthy);
  // The service runs on from the file it started with, and is still found to stop it.
  const ActionResult stopped = stop_bridge(at, stop_options());
  EXPECT_TRUE(stopped.ok);
  EXPECT_TRUE(stopped.message.starts_with("已结束 PID ")) << stopped.message;
}

// A service too busy to answer its health check (503) runs all the same: it is shown busy, not
// stopped, and a start leaves it alone rather than start a second one beside it.
TEST_F(ServiceControlTest, ABusyServiceIsShownBusyAndNeverStartedAgain) {
  // The 503 comes from a fake on a port of its own, which keeps it apart from the installed
  // service, whose configured port stays silent.
  FakeCloud busy;
  busy.answer(
      "/health",
      FakeAnswer::json(R"({"status":"error","message":"service busy, try again shortly"})", 503));
  const LocalEndpoints busy_at{"127.0.0.1", busy.port(), mt4_port};
  const HealthReport health = check_health(1.0, busy_at);
  EXPECT_FALSE(health.healthy);
  EXPECT_TRUE(health.busy);
  const StatusText text = status_text(health, "exe:x");
  EXPECT_EQ(text.status, "◐ 服务繁忙");
  // Running means that something answers, even with a refusal, so busy counts as running although
  // healthy is false.
  EXPECT_TRUE(is_bridge_running(busy_at));

  const ActionResult started = start_bridge(busy_at, {3, 1ms, 0.5});
  EXPECT_TRUE(started.ok) << started.message;
  EXPECT_EQ(started.message, "服务已在运行（繁忙）");
  EXPECT_FALSE(fs::exists(env.install_dir() / "bridge.pid")) << "nothing was started";
  // A service started by mistake would listen on the configured port and not on the fake's, so
  // this is where it would show.
  EXPECT_FALSE(check_health(0.5, at).healthy);
  // Nor has it stopped while it answers.
  const ActionResult stopped = stop_bridge(busy_at, stop_options());
  EXPECT_FALSE(stopped.ok) << stopped.message;

  // Nothing answering at all is not busy.
  const LocalEndpoints nobody{"127.0.0.1", testing::free_port(), mt4_port};
  EXPECT_FALSE(check_health(0.5, nobody).busy);
}

// A start whose health check does not reach the running service (held up, or asked elsewhere)
// starts a second one, which ends on the port it finds taken: the PID file must still name the
// service that runs, or a stop would not find it.
TEST_F(ServiceControlTest, AStartThatFailsKeepsThePidFileOfTheLiveService) {
  // The live service holds the configured port, on which any second process started from the same
  // configuration must fail.
  ASSERT_TRUE(start_bridge(at, waits).ok);
  const auto live = read_pid();
  ASSERT_TRUE(live);
  // Only the place of the health check moves. The saved configuration still sends the second
  // process to the occupied port.
  const LocalEndpoints elsewhere{"127.0.0.1", testing::free_port(), mt4_port};
  // Fifteen tries at 100 ms give the second process time to fail on the port before the start
  // gives up.
  const ActionResult second = start_bridge(elsewhere, {15, 100ms, 0.5});
  EXPECT_FALSE(second.ok) << second.message;
  EXPECT_EQ(read_pid(), live);
  EXPECT_TRUE(pid_alive(*live));
  EXPECT_TRUE(check_health(1.0, at).healthy);
}

// Inherits the finished install and saved ports, so a bootstrap here repeats an install over
// existing files unless the test removes them first.
class BootstrapTest : public ServiceControlTest {
 protected:
  FakeCloud cloud;
  BootstrapOptions options() const { return {at, waits, 2.0}; }
};

TEST_F(BootstrapTest, InstallsProvisionsAndStarts) {
  // The ports saved in SetUp have to survive this second save, because the service is expected at
  // `at` further down.
  ASSERT_TRUE(common::save_bridge_config({{"cloud_url", cloud.url()}}));
  cloud.answer("/api/auth/guest-provision",
               FakeAnswer::json(R"({"status":"success","data":{"user_key":"GUEST-9"}})"));
  const ActionResult result = bootstrap_and_ensure_running(options());
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "已启动 (" + installed_mode() + ") v1.2.20 | Key GUEST-9");
  EXPECT_TRUE(check_health(1.0, at).healthy);
}

TEST_F(BootstrapTest, AServiceAlreadyAnsweringIsNotStartedAgain) {
  // A key already saved spares the run from asking the cloud for one.
  ASSERT_TRUE(common::save_bridge_config({{"user_key", "MY-KEY"}}));
  FakeCloud running;
  // The version differs from the installed 1.2.20, so the message proves that it was taken from
  // the running service.
  running.answer("/health", FakeAnswer::json(R"({"status":"ok","version":"1.2.19"})"));
  const ActionResult result =
      bootstrap_and_ensure_running({{"127.0.0.1", running.port(), mt4_port}, waits, 2.0});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "服务已在运行 (v1.2.19) | Key MY-KEY");
  EXPECT_FALSE(read_pid());
}

// Without a key the run ends before the start: neither a PID file nor an answering service may be
// left.
TEST_F(BootstrapTest, AProvisioningFailureComesBeforeAnyStart) {
  ASSERT_TRUE(common::save_bridge_config({{"cloud_url", cloud.url()}}));
  cloud.answer("/api/auth/guest-provision",
               FakeAnswer::json(R"({"status":"error","message":"离线"})"));
  const ActionResult result = bootstrap_and_ensure_running(options());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "需联网完成首次登记：离线");
  EXPECT_FALSE(read_pid());
  EXPECT_FALSE(check_health(1.0, at).healthy);
}

TEST_F(BootstrapTest, AnInstallFailureIsReturnedUnchanged) {
  // The file has to go first, as a directory cannot be created where a file of that name stands.
  fs::remove(env.installed_exe());
  // A directory with something in it cannot be replaced by a file, so the copy is bound to fail.
  fs::create_directories(env.installed_exe() / "in-the-way");
  const ActionResult result = bootstrap_and_ensure_running(options());
  EXPECT_FALSE(result.ok);
  // Only the beginning is compared, as the rest is the reason given for the failed copy.
  EXPECT_TRUE(result.message.starts_with("复制 exe 失败: ")) << result.message;
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(BootstrapTest, AStartFailureFollowsTheInstallNotes) {
  ASSERT_TRUE(common::save_bridge_config({{"user_key", "MY-KEY"}}));
  // With both copies gone the install step has nothing to copy, but it only notes this and goes
  // on. The failure comes from the start, so its text follows the notes.
  fs::remove(env.installed_exe());
  fs::remove(env.dist_exe());
  const ActionResult result = bootstrap_and_ensure_running(options());
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "目录: " + env.install_dir().string() +
                                "\n未找到可复制的本地服务程序\n配置已存在，跳过\n" +
                                MISSING_PROGRAM);
}

}  // namespace
}  // namespace korvane::launcher
