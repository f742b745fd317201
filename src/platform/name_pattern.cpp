/*
 * Matches from left to right without recursion, remembering only the latest "*" as the place to go
 * back to. That is enough, since a later "*" can take whatever an earlier one would have given up.
 * Pattern and name are both folded to lower case before they are compared, and set_matches()
 * expects its character already folded.
 */
#include "platform/name_pattern.h"

#include <cstddef>

namespace korvane::platform {

namespace {

char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The set that starts at pattern[at] ("[" already seen at at - 1); sets `end` past its "]".
// Nothing matches an unclosed set, which then stands for a plain "[".
bool set_matches(std::string_view pattern, std::size_t at, char c, std::size_t& end) {
  bool negate = false;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) {
    negate = true;
    ++at;
  }
  bool found = false;
  // A "]" in first place is a member, not the end: "[]a]" matches "]" or "a".
  bool first = true;
  for (std::size_t i = at; i < pattern.size(); ++i) {
    if (pattern[i] == ']' && !first) {
      end = i + 1;
      return found != negate;
    }
    first = false;
    // A "-" just before the closing "]" is a plain member, so "[a-]" matches "a" or "-".
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      const char low = fold(pattern[i]);
      const char high = fold(pattern[i + 2]);
      found = found || (low <= c && c <= high);
      i += 2;
    } else {
      found = found || fold(pattern[i]) == c;
    }
  }
  end = std::string_view::npos;
  return false;
}

}  // namespace

bool name_matches_pattern(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  // Where the last "*" was, to retry it with one more character taken.
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    const char c = fold(name[n]);
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
      continue;
    }
    if (p < pattern.size()) {
      if (pattern[p] == '?') {
        ++p;
        ++n;
        continue;
      }
      if (pattern[p] == '[') {
        std::size_t end = 0;
        const bool in_set = set_matches(pattern, p + 1, c, end);
        // A closed set that does not match falls through to the retry below; an unclosed one is
        // compared as a plain "[".
        if (end != std::string_view::npos) {
          if (in_set) {
            p = end;
            ++n;
            continue;
          }
        } else if (c == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (fold(pattern[p]) == c) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::string_view::npos)
      return false;
    // For "*ab" against "aab", "b" fails on the second "a"; the star then takes one character and
    // "ab" matches from index 1.
    p = star + 1;
    n = ++star_name;
  }
  // Stars left over match nothing, so "a*" accepts "a" and "*" accepts an empty name.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

}  // namespace korvane::platform
