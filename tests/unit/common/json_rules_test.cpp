// Deeply nested JSON from outside is refused before it can overflow the stack.
#include <gtest/gtest.h>

#include <string>

#include "common/json_rules.h"

namespace korvane {
namespace {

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

}  // namespace
}  // namespace korvane
