#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// The short notice that the cloud can show at the foot of the launcher window.
namespace korvane::launcher {

inline constexpr std::string_view DEFAULT_LAUNCHER_NOTICE_FALLBACK = "关闭本窗口将停止后台服务";
inline constexpr double DEFAULT_NOTICE_TIMEOUT = 8;  // seconds

struct LauncherNotice {
  bool ok = false;              // the cloud answered with a JSON object
  std::string text;             // trimmed; empty when none or switched off
  std::string updated_at;       // the cloud's change stamp, as text
  std::optional<bool> enabled;  // the cloud's switch; only when ok

  Json to_json() const;
};

// Never fails towards the caller: every failure gives {ok false, text "", updated_at ""}.
// One request: worst case 2 × timeout_seconds against a cloud that accepts and stays silent
// (per redirect followed, again).
LauncherNotice fetch_launcher_notice(double timeout_seconds = DEFAULT_NOTICE_TIMEOUT);

}  // namespace korvane::launcher
