// korvanectl.exe end to end under Wine: install, the Run key, the service's start, status and stop
// and its start at log-on, terminal discovery through %APPDATA%, the EA install with its Chinese
// file names, and the guest key with its mirror.
// Winsock before windows.h, as it asks.
#include "loopback_server.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/files.h"
#include "platform/program_run.h"
#include "platform/text_path.h"
#include "support/launcher_env.h"
#include "support/temp_dir.h"
#include "support/terminal_fixtures.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::path_to_utf8;

struct CtlRun {
  int exit = -1;
  std::string output;  // line ends as on Linux
};

CtlRun korvanectl(std::vector<std::string> args) {
  args.insert(args.begin(), KORVANECTL_EXE);
  const platform::ProgramRun run = platform::run_program(args, std::chrono::seconds(60));
  CtlRun out{run.exit_code, run.output};
  std::erase(out.output, '\r');
  if (!run.started)
    out.output = run.error;
  return out;
}

// A loopback port that was free a moment ago.
int free_port() {
  int port = 0;
  closesocket(testing::bind_loopback(port));
  WSACleanup();
  return port;
}

std::string run_value() {
  const auto query = platform::run_program(
      {"reg", "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", "/v",
       "KorvaneBridge"},
      std::chrono::seconds(60));
  return query.exit_code == 0 ? query.output : std::string();
}

TEST(KorvanectlExe, InstallsAndRegistersTheServiceInTheRunKey) {
  testing::LauncherEnv env;
  env.put_in_dist(platform::path_from_utf8(KORVANE_BRIDGE_EXE));
  const CtlRun installed = korvanectl({"install"});
  ASSERT_EQ(installed.exit, 0) << installed.output;
  EXPECT_EQ(installed.output, "目录: " + path_to_utf8(env.install_dir()) +
                                  "\n已复制本地服务程序\n已生成默认服务配置\n");
  EXPECT_TRUE(platform::is_file(env.install_dir() / "KorvaneBridge.exe"));
  EXPECT_TRUE(platform::is_file(env.install_dir() / "bridge_config.json"));

  const CtlRun on = korvanectl({"autostart", "on"});
  EXPECT_EQ(on.exit, 0) << on.output;
  EXPECT_EQ(on.output, "已开启开机自启: " + path_to_utf8(env.installed_exe()) + "\n");
  const std::string value = run_value();
  EXPECT_NE(value.find("\"" + path_to_utf8(env.installed_exe()) + "\""), std::string::npos)
      << value;
  EXPECT_EQ(korvanectl({"--json", "autostart", "status"}).output, "{\"enabled\":true}\n");
  EXPECT_EQ(korvanectl({"autostart", "off"}).output, "已关闭开机自启\n");
  EXPECT_EQ(run_value(), "");
  EXPECT_EQ(korvanectl({"autostart", "status"}).output, "开机自启未开启\n");
}

// The service as the launcher leads it: started, asked, stopped by its PID; then started at log-on
// from the Run key (Wine's plain `wineboot` runs the Run key as a log-on does; its own boot of a
// prefix, `wineboot -i`, does not) and stopped by its name, with no PID file.
TEST(KorvanectlExe, StartsAsksAndStopsTheServiceAndTheRunKeyStartsItAtLogOn) {
  testing::LauncherEnv env;
  env.put_in_dist(platform::path_from_utf8(KORVANE_BRIDGE_EXE));
  ASSERT_EQ(korvanectl({"install"}).exit, 0);
  const std::string port = std::to_string(free_port());
  const std::string mt4 = std::to_string(free_port());
  env.write_ports(std::stoi(port), std::stoi(mt4));
  const auto at = [&](std::string command) {
    return korvanectl({"--port", port, "--mt4-port", mt4, command});
  };
  const std::string exe = path_to_utf8(env.installed_exe());
  const std::string running =
      "● 服务运行中\n版本 1.2.20 | 端口 " + port + " | 会话 0（喊单0 跟单0） | MT4:80✓\n";
  // Whatever fails below, nothing of this test stays on in the build's shared prefix.
  struct AtExit {
    std::function<void()> run;
    ~AtExit() { run(); }
  } leave_nothing{[&] {
    at("stop");
    korvanectl({"autostart", "off"});
  }};

  const CtlRun started = at("start");
  ASSERT_EQ(started.exit, 0) << started.output;
  EXPECT_EQ(started.output, "已启动 (exe:" + exe + ") v1.2.20\n");
  const CtlRun status = at("status");
  EXPECT_EQ(status.exit, 0);
  EXPECT_EQ(status.output, running);
  const auto pid = platform::read_regular_file(env.install_dir() / "bridge.pid");
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(at("stop").output, "已结束 PID " + *pid + "\n");
  EXPECT_EQ(at("status").exit, 1);

  ASSERT_EQ(korvanectl({"autostart", "on"}).exit, 0);
  const platform::ProgramRun logon = platform::run_program({"wineboot"}, std::chrono::seconds(120));
  EXPECT_EQ(logon.exit_code, 0) << logon.error << logon.output;
  // The Run key's programs start without anyone waiting for them.
  CtlRun up;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((up = at("status")).exit != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(up.output, running);
  EXPECT_FALSE(platform::is_file(env.install_dir() / "bridge.pid"));
  EXPECT_EQ(at("stop").output, "已结束 KorvaneBridge.exe\n");
  EXPECT_EQ(at("status").exit, 1);
}

TEST(KorvanectlExe, FindsTheTerminalAndInstallsTheChineseNamedEa) {
  testing::LauncherEnv env;
  const fs::path install = env.root() / "MetaTrader 5";
  testing::make_install(install);
  const fs::path data = env.root() / "roaming" / "MetaQuotes" / "Terminal" / "5F0A";
  testing::make_data_folder(data, false, true);
  testing::write_file(data / "origin.txt", testing::utf16le(path_to_utf8(install), true));
  testing::make_payload(env.resource_dir() / "bridge" / "ea_payload",
                        {"mt4/follower", "mt5/follower"});

  const CtlRun listed = korvanectl({"terminals"});
  EXPECT_EQ(listed.exit, 0) << listed.output;
  EXPECT_EQ(listed.output, "• MT5 · MetaTrader 5\n  " + path_to_utf8(data) + "\n");

  const CtlRun run = korvanectl({"install-ea", "follower"});
  EXPECT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(run.output,
            "将安装: Korvane(跟单).ex4, Korvane(跟单).ex5\n成功 1 / 失败 0\n"
            "MT5 · MetaTrader 5 → Korvane(跟单)-v1.0.0.ex5\n"
            "请重启 MT4/MT5 或刷新导航器后，从「Korvane」目录拖入图表。\n");
  // On disk under its own characters, as MetaTrader's navigator lists it.
  const std::wstring ea = (data / L"MQL5\\Experts\\Korvane\\Korvane(\u8ddf\u5355)-v1.0.0.ex5");
  EXPECT_NE(GetFileAttributesW(ea.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(platform::read_regular_file(fs::path(ea)), "compiled mt5/follower");
}

TEST(KorvanectlExe, TheGuestKeyIsSavedAndMirroredIntoTheRoamingCommonFiles) {
  testing::LauncherEnv env;
  testing::LoopbackServer cloud([](const testing::SeenRequest&) {
    return testing::json_answer(200, "{\"status\":\"success\",\"data\":{\"user_key\":\"G-123\"}}");
  });
  fs::create_directories(env.install_dir());
  testing::write_file(env.install_dir() / "bridge_config.json",
                      "{\"cloud_url\": \"" + cloud.url() + "\"}");
  const CtlRun run = korvanectl({"guest-key"});
  EXPECT_EQ(run.exit, 0) << run.output;
  EXPECT_EQ(run.output, "G-123\n");
  const auto seen = cloud.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].head.starts_with("POST /api/auth/guest-provision ")) << seen[0].head;
  const fs::path mirror = env.root() / "roaming" / "MetaQuotes" / "Terminal" / "Common" / "Files" /
                          "Korvane_userkey.txt";
  EXPECT_EQ(mirror, env.mirror_file());
  EXPECT_EQ(platform::read_regular_file(mirror), "G-123\r\n");
  // Nowhere else: not below the install folder's LOCALAPPDATA, not in PROGRAMDATA.
  for (const char* other : {"local", "programdata"}) {
    for (const auto& entry : fs::recursive_directory_iterator(env.root() / other))
      EXPECT_NE(entry.path().filename(), "Korvane_userkey.txt") << path_to_utf8(entry.path());
  }
  const auto config = platform::read_regular_file(env.install_dir() / "bridge_config.json");
  ASSERT_TRUE(config.has_value());
  EXPECT_NE(config->find("\"user_key\": \"G-123\""), std::string::npos) << *config;
  EXPECT_NE(config->find("\"is_guest\": true"), std::string::npos) << *config;
}

}  // namespace
}  // namespace korvane
