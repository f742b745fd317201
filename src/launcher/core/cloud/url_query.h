#pragma once

#include <string>
#include <string_view>

namespace korvane::launcher {

// Percent-encodes the UTF-8 bytes of a query value with upper-case hexadecimal digits; ASCII
// letters and digits, "_", ".", "-", "~" and "/" stay as they are.
std::string percent_encode(std::string_view value);

}  // namespace korvane::launcher
