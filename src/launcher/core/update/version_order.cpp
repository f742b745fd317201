#include "launcher/core/update/version_order.h"

#include <algorithm>
#include <limits>

namespace korvane::launcher {

namespace {
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Saturates instead of wrapping, so an absurdly long group still compares as very large.
unsigned long long parse_group(std::string_view digits) {
  constexpr auto MAX = std::numeric_limits<unsigned long long>::max();
  unsigned long long value = 0;
  for (char c : digits) {
    const auto digit = static_cast<unsigned long long>(c - '0');
    if (value > (MAX - digit) / 10)
      return MAX;
    value = value * 10 + digit;
  }
  return value;
}
}  // namespace

std::vector<unsigned long long> version_sequence(std::string_view version) {
  // "v", "beta" and an empty text all end up as the single number 0.
  std::string_view text = version.empty() ? std::string_view("0") : version;
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
    text.remove_prefix(1);

  std::vector<unsigned long long> numbers;
  size_t pos = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    size_t end = pos;
    while (end < text.size() && is_digit(text[end]))
      ++end;
    numbers.push_back(parse_group(text.substr(pos, end - pos)));
    // A "." only continues the prefix when a digit follows it.
    if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1])) {
      pos = end + 1;
    } else {
      // "1..2" and "1.x" both stop here with just 1.
      break;
    }
  }
  if (numbers.empty())
    numbers.push_back(0);
  return numbers;
}

bool version_needs_update(std::string_view current, std::string_view latest) {
  const auto a = version_sequence(current);
  const auto b = version_sequence(latest);
  // Equal lists give false. Suffixes are gone by now, so 1.3.0-beta and 1.3.0 count as the same
  // version.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace korvane::launcher
