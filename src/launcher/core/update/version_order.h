#pragma once

#include <string_view>
#include <vector>

namespace korvane::launcher {

// A version text as its numbers: leading "v"/"V" removed, then the longest prefix of digit groups
// joined by "." ("1.3.0-beta" gives 1, 3, 0). No such prefix, or an empty text, gives 0.
std::vector<unsigned long long> version_sequence(std::string_view version);

// True when `current` is older than `latest`: the numbers are compared from the left and, when
// one sequence is a leading part of the other, the shorter one is older (1.2 < 1.2.0).
bool version_needs_update(std::string_view current, std::string_view latest);

}  // namespace korvane::launcher
