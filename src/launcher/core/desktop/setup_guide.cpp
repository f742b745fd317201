/*
 * Holds the setup guide's wording for each role and renders it either as a list of steps or as one
 * numbered plain text. The plain text is built from the same steps, so a change to a step's
 * wording reaches both forms. Both roles take the whitelist instructions from one shared block,
 * while the remaining sentences are written out per role and have to be edited in each.
 */
#include "launcher/core/desktop/setup_guide.h"

#include <initializer_list>

#include "common/strings.h"
#include "common/version.h"
#include "launcher/core/desktop/roles.h"

namespace korvane::launcher {

namespace {

std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    // The line feed goes in only once some text is there, so the parts "a", "" and "b" give "a", a
    // blank line and "b", while an empty first part would leave no trace.
    if (!out.empty())
      out += '\n';
    out += part;
  }
  return out;
}

// The MT whitelist block that ends the first step of both roles. Its cloud line is the default
// cloud in the http form the terminals' whitelist takes, whatever cloud_url is configured.
std::string whitelist_block() {
  const std::string cloud = "  " + common::strip_trailing_slashes(common::DEFAULT_CLOUD_URL_HTTP);
  return lines({"在 MT4/MT5：工具 → 选项 → EA 交易", "• 勾选「启用自动交易 / 允许自动交易」",
                "• 勾选「允许 WebRequest…」", "• 添加白名单（MT4 不能带端口）：",
                "  http://127.0.0.1", cloud, "改完后请重启 MT 终端。"});
}

// The initializer list holds views, and whitelist_block() returns a temporary string. That
// temporary lives until the whole expression ends, by which time lines() has copied its text.
std::vector<SetupStep> manager_steps() {
  return {
      {"本机跟单不用注册，并配置白名单",
       lines({"只在本机跟单时，无需注册网站账号。",
              "启动器会自动申领「本机客人」User Key（永久免费，最多 5 个跟单）。",
              "主窗口「当前 User Key」若显示「本机客人」，即已登记成功。",
              "也可点「设置 User Key」填入网站正式 Key（多机/远程跟单时用）。", "",
              "请先配置 MT 白名单，否则 EA 无法连本机服务：", whitelist_block()})},
      {"确认本机服务已启动",
       lines({"顶部状态应为「服务运行中」。", "若未运行，点「启动服务」；首次需联网完成客人登记。",
              "本机喊单→跟单走 Bridge 热路径，不绕云端跳转。"})},
      {"一键安装喊单 / 跟单 EA", lines({"点上方醒目按钮「一键安装喊单 EA」「一键安装跟单 EA」。",
                                        "安装到已检测的 MT 目录；检测不到时可手动选择。",
                                        "装完后重启 MT，在导航器刷新 Experts。"})},
      {"拖到图表开始跟单",
       lines({"将 EA 拖到图表并启用。", "参数 userID 保持 0000 即可（自动用启动器里的 Key）。",
              "跟单 EA「反向跟单」开启后买卖相反，仅作用于新信号。",
              "需要网页定制 EA 时，可点右下角橙色「一键生成 EA」。"})},
  };
}

std::vector<SetupStep> follower_steps() {
  return {
      {"本机跟单不用注册，并配置白名单",
       lines({"只在本机跟单时，无需注册网站。",
              "启动器可自动申领「本机客人」Key；若跟别人的喊单，请在「设置 User "
              "Key」填入喊单方提供的 Key。",
              "EA 参数 userID 保持 0000 即可。", "", "请先配置 MT 白名单，否则 EA 无法连本机服务：",
              whitelist_block()})},
      {"确认本机服务已启动", lines({"顶部状态应为「服务运行中」。未运行时点「启动服务」。",
                                    "首次自动申领客人 Key 需要联网。"})},
      {"一键安装跟单 EA",
       lines({"点上方「一键安装跟单 EA」。", "装完后重启 MT，在导航器刷新 Experts。"})},
      {"拖到图表开始跟单", lines({"将跟单 EA 拖到图表并启用；userID 保持 0000。",
                                  "需要网页定制 EA 时，可点右下角橙色「一键生成 EA」。"})},
  };
}

}  // namespace

std::vector<SetupStep> setup_steps_for_role(std::string_view role) {
  return role == ROLE_MANAGER ? manager_steps() : follower_steps();
}

std::string help_text_for_role(std::string_view role) {
  std::string text;
  int number = 0;
  for (const SetupStep& step : setup_steps_for_role(role)) {
    text += "第 " + std::to_string(++number) + " 步：" + step.title + "\n";
    text += step.body + "\n";
    text += "\n";
  }
  // Trailing white space of the whole text goes, then one line feed ends it.
  size_t end = text.size();
  // Each step adds two line feeds, so the last one leaves an empty line that is cut here before a
  // single line feed is put back. Testing end first keeps text[end - 1] in range when the text is
  // empty.
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\t' ||
                     text[end - 1] == '\r')) {
    --end;
  }
  text.resize(end);
  return text + "\n";
}

// Filled during dynamic initialization, so code in other source files that runs before main cannot
// count on it being ready.
const std::string HELP_TEXT = help_text_for_role(ROLE_FOLLOWER);

}  // namespace korvane::launcher
