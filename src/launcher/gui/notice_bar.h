#pragma once

#include <chrono>
#include <string>

#include "launcher/core/cloud/notice.h"
#include "launcher/gui/task_runner.h"

// The notice bar at the window's foot: where its text stands, when it scrolls and how often the
// cloud is asked.
namespace korvane::launcher::gui {

// The text's left edge when it stands still, and where a marquee starts.
inline constexpr int NOTICE_TEXT_X = 10;
// A text scrolls when it is wider than the bar less this margin.
inline constexpr int NOTICE_FIT_MARGIN = 16;
inline constexpr std::chrono::milliseconds NOTICE_MARQUEE_STEP{40};
inline constexpr std::chrono::milliseconds NOTICE_POLL_PERIOD{60000};

// A fetch that threw counts as no notice.
template <>
inline LauncherNotice task_failure<LauncherNotice>(const std::string&) {
  return {};
}

}  // namespace korvane::launcher::gui
