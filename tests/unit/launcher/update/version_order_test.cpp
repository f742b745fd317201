/*
 * Checks how version texts become lists of numbers and how two such lists decide whether an update
 * is needed.
 */
#include "launcher/core/update/version_order.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace korvane::launcher {
namespace {

TEST(VersionSequence, TakesTheLeadingDigitGroups) {
  struct Case {
    std::string_view text;
    std::vector<unsigned long long> numbers;
  };
  // Reading ends where the next digit group is missing, so "1..3" gives only 1. A text with no
  // leading number gives a single 0, and a group too big for 64 bits is held at the maximum.
  const std::array<Case, 9> cases = {{
      {"1.2.20", {1, 2, 20}},
      {"v1.3", {1, 3}},
      {"vV1.3", {1, 3}},
      {"1.3.0-beta", {1, 3, 0}},
      {"1.3.", {1, 3}},
      {"1..3", {1}},
      {"beta", {0}},
      {"", {0}},
      {"99999999999999999999999.1", {18446744073709551615ULL, 1}},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(version_sequence(c.text), c.numbers) << "version '" << c.text << "'";
  }
}

TEST(VersionNeedsUpdate, ComparesNumberByNumberAndShorterIsOlder) {
  struct Case {
    std::string_view current;
    std::string_view latest;
    bool needs_update;
  };
  // Groups compare as numbers, so 3 is older than 20. If one list is the start of the other, the
  // longer is newer: 1.2 to 1.2.0 is an update, the reverse is not.
  const std::array<Case, 8> cases = {{
      {"1.2.20", "1.2.3", false},
      {"1.2.20", "1.2.20.0", true},
      {"1.2.20", "v1.2.21", true},
      {"1.2.20", "beta", false},
      {"1.2.20", "1.2.20", false},
      {"1.2", "1.2.0", true},
      {"1.2.0", "1.2", false},
      {"", "0.0.1", true},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(version_needs_update(c.current, c.latest), c.needs_update)
        << c.current << " -> " << c.latest;
  }
}

}  // namespace
}  // namespace korvane::launcher
