#pragma once

#include <string>
#include <string_view>

namespace korvane::launcher {

// Percent-encodes the UTF-8 bytes of a query value with upper-case hexadecimal digits; ASCII
// letters and digits, "_", ".", "-", "~" and "/" stay as they are.
std::string percent_encode(std::string_view value);

// The address without its query and fragment, for texts the user sees: a query may carry the
// user key.
std::string url_without_query(std::string_view url);

}  // namespace korvane::launcher
