#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// The short notice that the cloud can show at the foot of the launcher window.
namespace korvane::launcher {

inline constexpr std::string_view DEFAULT_LAUNCHER_NOTICE_FALLBACK = "关闭本窗口将停止后台服务";
inline constexpr double DEFAULT_NOTICE_TIMEOUT = 8;  // seconds, connecting and each wait
// The whole exchange, however steadily the answer trickles in.
inline constexpr double NOTICE_DEADLINE_SECONDS = 12;
// A notice is a line or two for the foot of the window; a larger answer is a failure.
inline constexpr std::size_t MAX_NOTICE_ANSWER_BYTES = 64 * 1024;

struct LauncherNotice {
  bool ok = false;              // the cloud answered with a JSON object
  std::string text;             // trimmed; empty when none or switched off
  std::string updated_at;       // the cloud's change stamp, as text
  std::optional<bool> enabled;  // the cloud's switch; only when ok

  Json to_json() const;
};

// Never fails towards the caller: every failure gives {ok false, text "", updated_at ""}.
// One request, over within deadline_seconds whatever the cloud does.
LauncherNotice fetch_launcher_notice(double timeout_seconds = DEFAULT_NOTICE_TIMEOUT,
                                     double deadline_seconds = NOTICE_DEADLINE_SECONDS);

}  // namespace korvane::launcher
