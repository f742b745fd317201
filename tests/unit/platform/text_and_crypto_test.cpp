/*
 * Checks name patterns, the conversion of paths to and from UTF-8, MD5 digests and random bytes.
 * The tests share no state; patterns run through a table, and the path test uses a real file in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "platform/crypto.h"
#include "platform/name_pattern.h"
#include "platform/text_path.h"
#include "support/temp_dir.h"

namespace korvane::platform {
namespace {

TEST(NamePattern, MatchesLikeTheShellIgnoringCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // For "*a*b" against "xaxxab" the first star can take "x" and the second "xxa", which leaves the
  // final "b"; "xaxxa" has no "b" to end on.
  const Case cases[] = {
      {"Korvane-*-Setup-*.exe", "Korvane-1.3-Setup-follower.exe", true},
      {"Korvane-*-Setup-*.exe", "korvane-1.3-setup-X.EXE", true},
      {"Korvane-*-Setup-*.exe", "Korvane-Setup.exe", false},
      {"Korvane-*Setup*.exe", "Korvane-Setup.exe", true},
      {"*.exe", "a.exe.zip", false},
      {"*.exe", ".exe", true},
      {"*a*b", "xaxxab", true},  // the first "*" must give back what it took
      {"*a*b", "xaxxa", false},
      {"?.ex5", "a.ex5", true},
      {"?.ex5", "ab.ex5", false},
      {"[a-c]x", "Bx", true},
      {"[!a-c]x", "bx", false},
      {"[]]x", "]x", true},
      {"[x", "[x", true},  // an unclosed set is a plain "["
      {"", "", true},
      {"*", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_matches_pattern(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
  }
}

TEST(TextPath, Utf8NamesReachTheDiskAndComeBackUnchanged) {
  testing::TempDir dir;
  const std::string name = "跟单EA-v1.2.ex5";
  const auto file = dir.path() / path_from_utf8(name);
  // The unnamed stream is closed at the end of this statement, so the file exists before the
  // folder is listed.
  std::ofstream(file) << "x";
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    found = found || path_to_utf8(entry.path().filename()) == name;
  EXPECT_TRUE(found);
  EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
}

TEST(Crypto, Md5OfKnownTexts) {
  auto hex = [](std::string_view data) {
    const auto digest = md5(data);
    std::string out;
    static constexpr char HEX[] = "0123456789abcdef";
    // Unsigned, so the shift gives an index from 0 to 15: the byte 0xd4 becomes "d" and then "4".
    for (unsigned char b : digest.value()) {
      out += HEX[b >> 4];
      out += HEX[b & 15];
    }
    return out;
  };
  EXPECT_EQ(hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Crypto, RandomBytesDifferFromCallToCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    unsigned char bytes[16] = {};
    ASSERT_TRUE(random_bytes(bytes));
    // The length is passed because a random byte may be zero, which would otherwise end the string
    // early.
    seen.emplace(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  // The set drops duplicates, so eight entries mean that no two calls gave the same 16 bytes.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace korvane::platform
