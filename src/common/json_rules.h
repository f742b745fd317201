#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

// The rules by which values from EAs, the cloud and the configuration file are tested and
// converted, the same everywhere in both programs.
namespace korvane::common {

// False for null, false, the number 0, "", [] and {}; true for every other value.
bool is_non_empty(const Json& value);

// The member's value is present and non-empty.
bool member_non_empty(const Json& object, std::string_view key);

// A text unchanged, a whole number as its decimal digits, null as "", anything else as compact
// JSON (true, 1.5, [1,2]).
std::string as_text(const Json& value);

// As `as_text`, but every value that is not non-empty gives "".
std::string as_text_or_empty(const Json& value);

// The member if the object has it (whatever its value), else nothing.
const Json* member(const Json& object, std::string_view key);

// The first of the keys that the object has, whatever its value; nothing when it has none.
const Json* first_member(const Json& object, std::initializer_list<std::string_view> keys);

// The member taken as text, "" when it is missing; the first present key wins.
std::string member_text(const Json& object, std::initializer_list<std::string_view> keys);

// Arrays and objects nested deeper than this are refused by parse_json: copying, comparing and
// writing a value recurse once per level, and a deep enough value would overflow the stack.
inline constexpr size_t MAX_JSON_DEPTH = 512;
// The order-keeping object finds a member by a linear search, so parsing an object costs time in
// the square of its width. parse_json refuses text whose objects' widths, squared and summed, pass
// MAX_JSON_MEMBER_WORK: one object of more than MAX_JSON_OBJECT_MEMBERS members, or many a little
// narrower. That bounds any body's parse to a few milliseconds, like a plain one of its size.
inline constexpr size_t MAX_JSON_OBJECT_MEMBERS = 2048;
inline constexpr size_t MAX_JSON_MEMBER_WORK = MAX_JSON_OBJECT_MEMBERS * MAX_JSON_OBJECT_MEMBERS;

// Arrays, objects and the commas between values, in one text: each value costs its tree a few
// dozen bytes whatever its text, so 1 MiB of "[[],[],...]" would grow to some 18 MiB. parse_json
// refuses text with more; within it a tree stays under about 8 MiB, and a signal may still close
// 100,000 orders at once.
inline constexpr size_t MAX_JSON_ELEMENTS = 200'000;

// Parses `text` as exactly one JSON value (a leading UTF-8 byte-order mark allowed, nothing
// but white space after it); nothing when it does not parse, nests deeper than MAX_JSON_DEPTH,
// passes MAX_JSON_MEMBER_WORK or holds more than MAX_JSON_ELEMENTS values.
std::optional<Json> parse_json(std::string_view text);

// Compact JSON with non-ASCII characters as themselves; invalid UTF-8 is replaced, never thrown.
std::string dump_compact(const Json& value);

// Compact JSON with non-ASCII characters as \u escapes, as the cloud is sent.
std::string dump_ascii(const Json& value);

}  // namespace korvane::common
