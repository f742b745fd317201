#pragma once

#include <string>

#include "base/json.h"

namespace korvane::launcher {

inline constexpr int DEFAULT_CHANGELOG_ITEMS = 3;

// The first `max_items` non-blank entries of the changelog's `changes` list, one "· " line each,
// and a closing "· 等共 N 项改进" line when there are more; "" when there is nothing to show.
std::string format_changelog_brief(const Json& changelog, int max_items = DEFAULT_CHANGELOG_ITEMS);

}  // namespace korvane::launcher
