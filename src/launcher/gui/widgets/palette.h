/*
 * Keeps the colours as `#RRGGBB` text, ready to be put into style sheets once converted to
 * QString.
 */
#pragma once

#include <string_view>

// The window's colours.
namespace korvane::launcher::gui {

inline constexpr std::string_view BG = "#F4F7F8";
inline constexpr std::string_view CARD = "#FFFFFF";
inline constexpr std::string_view PRIMARY = "#0A4F5C";
// Hover is a little lighter than PRIMARY, active a little darker.
inline constexpr std::string_view PRIMARY_HOVER = "#0C6575";
inline constexpr std::string_view PRIMARY_ACTIVE = "#083F4A";
inline constexpr std::string_view RUNNING = "#1B7A4E";
// The same grey as MUTED under a name of its own, so either can change alone.
inline constexpr std::string_view STOPPED = "#6B7280";
inline constexpr std::string_view UPDATE_FG = "#B45309";
inline constexpr std::string_view TEXT = "#1F2937";
inline constexpr std::string_view MUTED = "#6B7280";
inline constexpr std::string_view BORDER = "#E5E7EB";
inline constexpr std::string_view NOTICE_BG = "#FFFBEB";
inline constexpr std::string_view NOTICE_FG = "#B45309";
inline constexpr std::string_view NOTICE_BORDER = "#FDE68A";

// The update card's own border and fill.
inline constexpr std::string_view UPDATE_BORDER = "#FDE68A";
// Equal to NOTICE_BG, yet changed separately.
inline constexpr std::string_view UPDATE_FILL = "#FFFBEB";

}  // namespace korvane::launcher::gui
