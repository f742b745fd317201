/*
 * Recognises request header names and methods without allocating. A table built at compile time
 * maps a name's length to the few rows worth comparing, and static assertions stop the build when
 * the rows and the table no longer agree. Lookups then index by length and compare ignoring case.
 */
#include "bridge/http/request_head.h"

namespace korvane::bridge::http {

namespace {

constexpr size_t LONGEST_KNOWN_NAME = [] {
  size_t longest = 0;
  for (const KnownHeaderRow& row : KNOWN_HEADERS)
    longest = row.name.size() > longest ? row.name.size() : longest;
  return longest;
}();

// The rows of each name length, so that a name is compared only with the few of its length.
constexpr size_t ROWS_PER_LENGTH = 3;
struct RowsOfLength {
  std::array<std::uint8_t, ROWS_PER_LENGTH> rows{};
  std::uint8_t count = 0;
};

// Entry n lists the indexes of the rows whose names have n characters: 14 gives rows 3 and 8,
// "sec-fetch-site" and "content-length".
constexpr std::array<RowsOfLength, LONGEST_KNOWN_NAME + 1> ROWS_BY_LENGTH = [] {
  std::array<RowsOfLength, LONGEST_KNOWN_NAME + 1> table{};
  for (size_t i = 0; i < KNOWN_HEADERS.size(); ++i) {
    RowsOfLength& of_length = table[KNOWN_HEADERS[i].name.size()];
    of_length.rows[of_length.count++] = static_cast<std::uint8_t>(i);
  }
  return table;
}();

constexpr bool rows_in_enum_order() {
  for (size_t i = 0; i < KNOWN_HEADERS.size(); ++i) {
    if (static_cast<size_t>(KNOWN_HEADERS[i].header) != i)
      return false;
  }
  return true;
}
static_assert(rows_in_enum_order(), "KNOWN_HEADERS is indexed by KnownHeader");

constexpr bool room_for_each_length() {
  std::array<size_t, LONGEST_KNOWN_NAME + 1> counts{};
  for (const KnownHeaderRow& row : KNOWN_HEADERS) {
    if (++counts[row.name.size()] > ROWS_PER_LENGTH)
      return false;
  }
  return true;
}
static_assert(room_for_each_length(), "more known names of one length than ROWS_PER_LENGTH");

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

// Only `text` is lowered, so a capital in `lower_word` would never match.
bool equals_lower(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != lower_word[i])
      return false;
  }
  return true;
}

const KnownHeaderRow* known_header(std::string_view name) {
  // The table ends at the longest known name, so this check must come before the indexing. An
  // empty name finds entry 0, which has no rows, and gives nullptr.
  if (name.size() > LONGEST_KNOWN_NAME)
    return nullptr;
  const RowsOfLength& of_length = ROWS_BY_LENGTH[name.size()];
  for (std::uint8_t i = 0; i < of_length.count; ++i) {
    const KnownHeaderRow& row = KNOWN_HEADERS[of_length.rows[i]];
    if (equals_lower(name, row.name))
      return &row;
  }
  return nullptr;
}

// Case counts here, unlike in header names: "GET" is known, "get" is not. The length picks the few
// words to compare.
bool known_method(std::string_view method) {
  switch (method.size()) {
    case 3:
      return method == "GET" || method == "PUT" || method == "PRI";
    case 4:
      return method == "HEAD" || method == "POST";
    case 5:
      return method == "PATCH" || method == "TRACE";
    case 6:
      return method == "DELETE";
    case 7:
      return method == "OPTIONS" || method == "CONNECT";
    default:
      return false;
  }
}

}  // namespace korvane::bridge::http
