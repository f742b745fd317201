#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::launcher {

// The number of characters (code points) of UTF-8 text.
std::size_t utf8_length(std::string_view text);

// The first `count` characters of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count);

}  // namespace korvane::launcher
