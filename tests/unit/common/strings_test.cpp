/*
 * Checks the text helpers with fixed pairs of input and expected output: percent encoding,
 * joining, counting by UTF-8 character, two ways of escaping control characters, and turning
 * seconds into a time-out. The two escapers differ on purpose: one keeps line feeds and tabs for
 * display, the other writes them out so that a text stays on one line.
 */
#include "common/strings.h"

#include <gtest/gtest.h>

#include "common/http_client.h"

namespace korvane::common {
namespace {

TEST(Strings, PercentEncodingKeepsOnlyLettersDigitsAndTheGivenSet) {
  struct Case {
    std::string_view text;
    std::string_view kept;
    std::string encoded;
  };
  // Encoding works byte by byte, so one Chinese character becomes three groups. The kept sets
  // differ: '&' and '=' are encoded in a query but stay in a path. '%' is encoded too, so text
  // that is already encoded would be encoded twice.
  const Case cases[] = {
      {"1.2.20", URL_QUERY_KEPT, "1.2.20"},
      {"a b&c=d/e~", URL_QUERY_KEPT, "a%20b%26c%3Dd/e~"},
      {"钥", URL_QUERY_KEPT, "%E9%92%A5"},
      {"a b/c?#", URL_PATH_KEPT, "a%20b/c%3F%23"},
      {"k!$&'()*+,;=:@-._~", URL_PATH_KEPT, "k!$&'()*+,;=:@-._~"},
      {"%", URL_PATH_KEPT, "%25"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(percent_encode(c.text, c.kept), c.encoded) << c.text;
}

TEST(Strings, JoinAndUtf8Counting) {
  EXPECT_EQ(join({"a", "b", "c"}, "; "), "a; b; c");
  EXPECT_EQ(join({}, ", "), "");
  // Leading empty parts add no separator; later ones do.
  EXPECT_EQ(join({"", "a", "", "b"}, ","), "a,,b");
  EXPECT_EQ(utf8_length("安装编号一二三"), 7u);
  EXPECT_EQ(utf8_prefix("安装编号", 2), "安装");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

TEST(Strings, TerminalControlsAreWrittenOutAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::string text;
    std::string shown;
  };
  // Some literals are split because a hex escape takes every hex digit that follows, so the 'a'
  // after \xc2 would become part of it. The NUL row passes its length, as the text would otherwise
  // end at the NUL.
  const Case cases[] = {
      {"plain text, line feeds and tabs", "公告\n\tline 2 \\ \"q\"", "公告\n\tline 2 \\ \"q\""},
      {"clipboard write (OSC 52, BEL)", "\x1b]52;c;SGk=\x07", "\\u001b]52;c;SGk=\\u0007"},
      {"screen clear and carriage return", "a\x1b[2J\rb", "a\\u001b[2J\\u000db"},
      {"NUL and DEL", std::string("x\0y\x7f", 4), "x\\u0000y\\u007f"},
      {"C1 CSI and the edges of C1",
       "\xc2\x9b"
       "31m\xc2\x80\xc2\x9f",
       "\\u009b31m\\u0080\\u009f"},
      {"U+00A0 and later stay", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      {"invalid UTF-8 (a lone C2 and a raw 9B)",
       "\xc2"
       "a\x9b",
       "\xef\xbf\xbd"
       "a\xef\xbf\xbd"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(escape_terminal_controls(c.text), c.shown) << c.name;
}

TEST(Strings, EscapingControlsLeavesNoCharacterThatForgesOrDisguisesALine) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain and Chinese", "userKey=钥 ok", "userKey=钥 ok"},
      {"C0 and DEL", "a\r\n\tb\x1b\x7f", "a\\r\\n\\tb\\x1b\\x7f"},
      {"C1 next line and CSI", "\xc2\x85\xc2\x9b", "\\u0085\\u009b"},
      {"U+00A0 stays", "\xc2\xa0", "\xc2\xa0"},
      {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
      {"bidi overrides and isolates", "\xe2\x80\xae\xe2\x81\xa6\xe2\x80\x8f\xd8\x9c",
       "\\u202e\\u2066\\u200f\\u061c"},
      {"invalid bytes",
       "a\xff\xc0\xaf"
       "b",
       "a\\xff\\xc0\\xafb"},
      {"a cut sequence", "\xe9\x92", "\\xe9\\x92"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(escape_controls(c.text), c.escaped) << c.name;
}

// Fractions are rounded up: 0.0001 s is 0.1 ms and becomes 1 ms. Zero and negative values also
// give 1 ms, so the result is always positive.
TEST(Strings, SecondsBecomeATimeOutNeverShorterThanAsked) {
  EXPECT_EQ(seconds_to_timeout(1.5).count(), 1500);
  EXPECT_EQ(seconds_to_timeout(0.0001).count(), 1);
  EXPECT_EQ(seconds_to_timeout(0).count(), 1);
  EXPECT_EQ(seconds_to_timeout(-3).count(), 1);
  EXPECT_EQ(seconds_to_timeout(180).count(), 180000);
}

}  // namespace
}  // namespace korvane::common
