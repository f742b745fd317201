/*
 * Checks the short text made from a changelog with one table of JSON inputs. Each row is parsed,
 * formatted and compared in full, so bullets, line breaks and the closing total are all fixed
 * here.
 */
#include "launcher/core/update/changelog.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace korvane::launcher {
namespace {

TEST(FormatChangelogBrief, ShowsTheFirstItemsAndCountsTheRest) {
  struct Case {
    std::string_view name;
    const char* changelog;
    int max_items;
    std::string_view text;
  };
  // The total counts the usable entries, shown ones included: four entries with a maximum of 3
  // give three bullets and "共 4 项". Blank and null entries add nothing to it.
  const std::array<Case, 9> cases = {{
      {"three items, no total", R"({"changes":["a","b","c"]})", 3, "· a\n· b\n· c"},
      {"four items", R"({"changes":["a"," b ","c","d"]})", 3, "· a\n· b\n· c\n· 等共 4 项改进"},
      {"blank entries do not count", R"({"changes":["a","  ","","b","c",null]})", 3,
       "· a\n· b\n· c"},
      {"non-text entries as text", R"({"changes":[12,true]})", 3, "· 12\n· true"},
      {"smaller maximum", R"({"changes":["a","b"]})", 1, "· a\n· 等共 2 项改进"},
      {"only blanks", R"({"changes":[" ",""]})", 3, ""},
      {"changes not a list", R"({"changes":"a"})", 3, ""},
      {"no changes", R"({"title":"x"})", 3, ""},
      {"not an object", R"(["a","b"])", 3, ""},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(format_changelog_brief(Json::parse(c.changelog), c.max_items), c.text) << c.name;
  }
}

}  // namespace
}  // namespace korvane::launcher
