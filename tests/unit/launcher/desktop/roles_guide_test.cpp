// Roles, window titles and the setup guides of the launcher.
#include <gtest/gtest.h>

#include "launcher/core/desktop/roles.h"
#include "launcher/core/desktop/setup_guide.h"
#include "support/temp_dir.h"

namespace korvane::launcher {
namespace {

using testing::ScopedEnv;

// One start of the launcher: the three places a role can come from, and the role that must result.
struct RoleCase {
  const char* name;
  std::vector<std::string> args;
  const char* env;  // KORVANE_LAUNCHER_ROLE, or null for unset
  const char* executable;
  const char* expected;
};

TEST(ResolveLauncherRole, ArgumentsThenEnvironmentThenFileName) {
  // The value is trimmed and compared without regard to case, but the option name must be exactly
  // "--role=". An unknown value does not end the search: it passes on to the next argument, then
  // the environment, then the file name. "signal" is an alias as a value but means nothing in a
  // file name, and follower is what remains when no source names a role.
  const RoleCase cases[] = {
      {"admin alias", {"--role=Admin"}, nullptr, "/opt/KorvaneLauncher", "manager"},
      {"spaced signal alias", {"--role= signal"}, nullptr, "/opt/KorvaneLauncher", "manager"},
      {"master alias", {"--role=MASTER"}, "follower", "/opt/KorvaneLauncher", "manager"},
      {"follower beats env", {"--role=follower"}, "manager", "/opt/KorvaneManager", "follower"},
      {"upper-case option ignored",
       {"--ROLE=manager"},
       nullptr,
       "/opt/KorvaneLauncher",
       "follower"},
      {"unknown skipped, next wins",
       {"--role=viewer", "--role=manager"},
       nullptr,
       "/opt/KorvaneLauncher",
       "manager"},
      {"first recognised wins",
       {"--role=manager", "--role=follower"},
       nullptr,
       "/opt/KorvaneLauncher",
       "manager"},
      {"unknown falls to env", {"--role=viewer"}, " Manager ", "/opt/KorvaneLauncher", "manager"},
      {"env alias", {}, "admin", "/opt/KorvaneLauncher", "manager"},
      {"unknown env falls to name", {}, "boss", "/opt/Korvane-Master", "manager"},
      {"empty env falls to name", {}, "", "/opt/KorvaneAdmin", "manager"},
      {"name with Manager", {}, nullptr, "/opt/KorvaneManager", "manager"},
      {"name with signal only", {}, nullptr, "/opt/KorvaneSignal", "follower"},
      {"name with follower", {}, nullptr, "/opt/KorvaneFollower", "follower"},
      {"folder name not looked at", {}, nullptr, "/opt/manager/KorvaneLauncher", "follower"},
      {"nothing at all", {"--verbose"}, nullptr, "/opt/KorvaneLauncher", "follower"},
  };
  for (const RoleCase& c : cases) {
    // Set anew for each row, with null removing the variable, so a role set in the shell that runs
    // the tests cannot decide a row.
    ScopedEnv env("KORVANE_LAUNCHER_ROLE", c.env);
    EXPECT_EQ(resolve_launcher_role(c.args, c.executable), c.expected) << c.name;
  }
}

// The title is chosen by exact comparison, so "Manager" gets the follower title. Callers should
// pass what resolve_launcher_role returned, not a raw argument.
TEST(RoleTitle, ManagerAndEverythingElse) {
  EXPECT_EQ(role_title("manager"), "Korvane");
  EXPECT_EQ(role_title("follower"), "Korvane · 跟单端");
  EXPECT_EQ(role_title("viewer"), "Korvane · 跟单端");
  EXPECT_EQ(role_title("Manager"), "Korvane · 跟单端");
}

// Written out in full instead of being put together from the steps, so a change in wording,
// numbering or blank lines is noticed. Any edit to the guide has to be made here as well.
constexpr const char* FOLLOWER_GUIDE =
    "第 1 步：本机跟单不用注册，并配置白名单\n"
    "只在本机跟单时，无需注册网站。\n"
    "启动器可自动申领「本机客人」Key；若跟别人的喊单，请在「设置 User Key」填入喊单方提供的 "
    "Key。\n"
    "EA 参数 userID 保持 0000 即可。\n"
    "\n"
    "请先配置 MT 白名单，否则 EA 无法连本机服务：\n"
    "在 MT4/MT5：工具 → 选项 → EA 交易\n"
    "• 勾选「启用自动交易 / 允许自动交易」\n"
    "• 勾选「允许 WebRequest…」\n"
    "• 添加白名单（MT4 不能带端口）：\n"
    "  http://127.0.0.1\n"
    "  http://cloud.korvane.com\n"
    "改完后请重启 MT 终端。\n"
    "\n"
    "第 2 步：确认本机服务已启动\n"
    "顶部状态应为「服务运行中」。未运行时点「启动服务」。\n"
    "首次自动申领客人 Key 需要联网。\n"
    "\n"
    "第 3 步：一键安装跟单 EA\n"
    "点上方「一键安装跟单 EA」。\n"
    "装完后重启 MT，在导航器刷新 Experts。\n"
    "\n"
    "第 4 步：拖到图表开始跟单\n"
    "将跟单 EA 拖到图表并启用；userID 保持 0000。\n"
    "需要网页定制 EA 时，可点右下角橙色「一键生成 EA」。\n";

// Shares the whitelist block and three of the four step titles with the follower guide; a change
// to those parts concerns both constants.
constexpr const char* MANAGER_GUIDE =
    "第 1 步：本机跟单不用注册，并配置白名单\n"
    "只在本机跟单时，无需注册网站账号。\n"
    "启动器会自动申领「本机客人」User Key（永久免费，最多 5 个跟单）。\n"
    "主窗口「当前 User Key」若显示「本机客人」，即已登记成功。\n"
    "也可点「设置 User Key」填入网站正式 Key（多机/远程跟单时用）。\n"
    "\n"
    "请先配置 MT 白名单，否则 EA 无法连本机服务：\n"
    "在 MT4/MT5：工具 → 选项 → EA 交易\n"
    "• 勾选「启用自动交易 / 允许自动交易」\n"
    "• 勾选「允许 WebRequest…」\n"
    "• 添加白名单（MT4 不能带端口）：\n"
    "  http://127.0.0.1\n"
    "  http://cloud.korvane.com\n"
    "改完后请重启 MT 终端。\n"
    "\n"
    "第 2 步：确认本机服务已启动\n"
    "顶部状态应为「服务运行中」。\n"
    "若未运行，点「启动服务」；首次需联网完成客人登记。\n"
    "本机喊单→跟单走 Bridge 热路径，不绕云端跳转。\n"
    "\n"
    "第 3 步：一键安装喊单 / 跟单 EA\n"
    "点上方醒目按钮「一键安装喊单 EA」「一键安装跟单 EA」。\n"
    "安装到已检测的 MT 目录；检测不到时可手动选择。\n"
    "装完后重启 MT，在导航器刷新 Experts。\n"
    "\n"
    "第 4 步：拖到图表开始跟单\n"
    "将 EA 拖到图表并启用。\n"
    "参数 userID 保持 0000 即可（自动用启动器里的 Key）。\n"
    "跟单 EA「反向跟单」开启后买卖相反，仅作用于新信号。\n"
    "需要网页定制 EA 时，可点右下角橙色「一键生成 EA」。\n";

TEST(SetupGuide, PlainTextOfBothRolesByteForByte) {
  EXPECT_EQ(help_text_for_role("follower"), FOLLOWER_GUIDE);
  EXPECT_EQ(help_text_for_role("manager"), MANAGER_GUIDE);
  EXPECT_EQ(HELP_TEXT, FOLLOWER_GUIDE);
}

// The titles and bodies are pieces for the caller to lay out. A line feed inside a title would
// break a heading, and one at the end of a body would add an empty line to the layout.
TEST(SetupGuide, StepsHaveOneLineTitlesAndBodiesWithoutFinalLineFeed) {
  for (const char* role : {"follower", "manager"}) {
    const auto steps = setup_steps_for_role(role);
    ASSERT_EQ(steps.size(), 4u) << role;
    for (const SetupStep& step : steps) {
      EXPECT_EQ(step.title.find('\n'), std::string::npos) << role << ": " << step.title;
      EXPECT_FALSE(step.body.ends_with('\n')) << role << ": " << step.title;
    }
  }
}

TEST(SetupGuide, AnyOtherRoleGetsTheFollowerGuide) {
  EXPECT_EQ(help_text_for_role("viewer"), FOLLOWER_GUIDE);
  EXPECT_EQ(help_text_for_role(""), FOLLOWER_GUIDE);
  // Roles are matched exactly here too, so upper case falls back to the follower guide. The third
  // title is the one to check because it is the only one that differs: the manager's also names
  // the 喊单 EA.
  const auto steps = setup_steps_for_role("MANAGER");
  EXPECT_EQ(steps.at(2).title, "一键安装跟单 EA");
}

}  // namespace
}  // namespace korvane::launcher
