#pragma once

#include <string_view>

namespace korvane::platform {

// A file name against a shell pattern ("*" any run, "?" one character, "[...]" a set),
// ignoring ASCII letter case, the same on every system.
bool name_matches_pattern(std::string_view pattern, std::string_view name);

}  // namespace korvane::platform
