// Deeply nested or very wide JSON from outside is refused before it can overflow the stack or
// take seconds of CPU to parse.
#include <gtest/gtest.h>

#include <string>

#include "common/json_rules.h"

namespace korvane {
namespace {

// Puts nothing between the innermost pair: nested(2) is "[[]]", which is a depth of 2.
std::string nested(size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  for (size_t i = 0; i < depth; ++i)
    text += open;
  for (size_t i = 0; i < depth; ++i)
    text += close;
  return text;
}

TEST(JsonDepth, ValuesAtTheLimitParseAndDeeperOnesAreRefused) {
  const size_t limit = common::MAX_JSON_DEPTH;
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  // Depth counts the brackets open at the same time, not all brackets in the text. The siblings
  // row reaches 1 + (limit - 1) = limit twice and passes. Brackets inside strings do not count,
  // and the scan must know that \" does not close a string, or the brackets after it would be
  // taken for arrays.
  const Case cases[] = {
      {"arrays at the limit", nested(limit), true},
      {"arrays one past", nested(limit + 1), false},
      {"objects one past", nested(limit, "{\"a\":", "}").insert(0, "[").append("]"), false},
      {"brackets inside a string", "\"" + nested(limit + 1) + "\"", true},
      {"escaped quote keeps the string open", R"(["\")" + std::string(limit + 1, '[') + "\"]",
       true},
      {"siblings do not add up", "[" + nested(limit - 1) + "," + nested(limit - 1) + "]", true},
      {"far too deep", nested(200'000), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::parse_json(c.text).has_value(), c.parses) << c.name;
}

// An object of `members` distinct members ("k0":0,"k1":0,...).
std::string wide_object(size_t members) {
  std::string text = "{";
  for (size_t i = 0; i < members; ++i) {
    if (i != 0)
      text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  return text + "}";
}

// An array of `count` objects of one member each.
std::string many_small_objects(size_t count) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i)
    text += i == 0 ? "{\"a\":1}" : ",{\"a\":1}";
  return text + "]";
}

TEST(JsonWidth, ObjectsWithinTheMemberWorkParseAndWiderOnesAreRefused) {
  const size_t limit = common::MAX_JSON_OBJECT_MEMBERS;
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  // The rows fit a budget of limit * limit for the sum of the squared member counts of all
  // objects. Two objects at the limit need twice that and fail; four of half the limit need 4 *
  // (limit / 2)² = limit², just enough, and one more member goes over. The last row therefore
  // needs an even limit. Many objects of one member add only 1 each, so an array of them passes.
  const Case cases[] = {
      {"object at the limit", wide_object(limit), true},
      {"object one past", wide_object(limit + 1), false},
      {"nested object one past", "{\"orderData\":" + wide_object(limit + 1) + "}", false},
      {"colons inside strings", "{\"a\":\"" + std::string(limit + 1, ':') + "\"}", true},
      {"many small objects in an array", many_small_objects(limit * 2), true},
      {"two siblings at the limit", "[" + wide_object(limit) + "," + wide_object(limit) + "]",
       false},
      {"four siblings of half the limit",
       "[" + wide_object(limit / 2) + "," + wide_object(limit / 2) + "," + wide_object(limit / 2) +
           "," + wide_object(limit / 2) + "]",
       true},
      {"and one member more",
       "[" + wide_object(limit / 2) + "," + wide_object(limit / 2) + "," + wide_object(limit / 2) +
           "," + wide_object(limit / 2) + ",{\"a\":1}]",
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::parse_json(c.text).has_value(), c.parses) << c.name;
}

TEST(JsonElements, TextsWithinTheElementBoundParseAndLargerOnesAreRefused) {
  const size_t limit = common::MAX_JSON_ELEMENTS;
  // One array and `commas` separators.
  auto numbers = [](size_t commas) {
    std::string text = "[1";
    for (size_t i = 0; i < commas; ++i)
      text += ",1";
    return text + "]";
  };
  std::string empty_arrays = "[";
  // Each "[]," adds 3 bytes. The loop leaves 1 + 3 * 349524 = 1048573 bytes, and the closing "[]]"
  // brings the text to exactly 1048576, or 1 MiB. It is flat and has no object members, so neither
  // the depth nor the width rule would stop it.
  while (empty_arrays.size() < 1024 * 1024 - 4)
    empty_arrays += "[],";
  empty_arrays += "[]]";
  struct Case {
    const char* name;
    std::string text;
    bool parses;
  };
  // The array itself counts as one element and each comma as one more, so limit - 1 commas land
  // exactly on the bound. Commas inside a string are text and add nothing.
  const Case cases[] = {
      {"at the bound", numbers(limit - 1), true},
      {"one past", numbers(limit), false},
      {"commas inside strings", "[\"" + std::string(limit * 2, ',') + "\"]", true},
      {"1 MiB of empty arrays", empty_arrays, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(common::parse_json(c.text).has_value(), c.parses) << c.name;
}

}  // namespace
}  // namespace korvane
