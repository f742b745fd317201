#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::common {

// White space at both ends removed (blank, tab, CR, LF, vertical tab, form feed).
std::string trim(std::string_view text);
// The same, as a view into `text`.
std::string_view trim_view(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// Every trailing "/" removed.
std::string strip_trailing_slashes(std::string_view url);

// Every trailing "/" removed, then exactly one appended.
std::string with_one_trailing_slash(std::string_view url);

// A whole number in decimal digits, an optional sign and blanks around it allowed.
std::optional<long long> parse_whole_number(std::string_view text);

// At most the first `count` characters (code points) of UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t count);

// The number of characters (code points) of UTF-8 text.
size_t utf8_length(std::string_view text);

// The parts with `separator` between them; parts that are empty while nothing has been written
// yet add no separator.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// What besides ASCII letters and digits percent_encode leaves as it is: in a query value, and in
// a URL path (whose own "/" and sub-delimiters stay).
inline constexpr std::string_view URL_QUERY_KEPT = "_.-~/";
inline constexpr std::string_view URL_PATH_KEPT = "-._~!$&'()*+,;=:@/";

// Every byte of the text but ASCII letters, digits and `kept` as "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text, std::string_view kept);

// The address without its query and fragment, for texts the user sees: a query may carry the
// user key.
std::string url_without_query(std::string_view url);

// The text with invalid UTF-8 sequences replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);

// Text from outside (the cloud, a file) made safe to print on a terminal: invalid UTF-8 becomes
// U+FFFD, and every character a terminal would act on instead of showing it (the C0 controls
// but line feed and tab, DEL, the C1 controls) and every bidirectional mark, embedding,
// override and isolate (which would make the rest of a line read otherwise) is written as \u
// followed by four lower-case hexadecimal digits, so that no escape sequence reaches the
// terminal. Applied to compact JSON
// text, whose strings hold no raw line feed or tab, the result is still the same JSON value.
std::string escape_terminal_controls(std::string_view text);

// One character of UTF-8 text: its code point and its length in bytes.
struct Utf8Char {
  char32_t code_point;
  size_t size;
};

// The character at the start of `text`; nothing when the text is empty or does not start with
// valid UTF-8 (an overlong form, a surrogate or a cut sequence included).
std::optional<Utf8Char> utf8_char_at(std::string_view text);

// A character that lets a text pass for something else where a line of it is shown: C0 and C1
// controls, DEL, the line and paragraph separators and the bidirectional controls.
bool is_deceptive_control(char32_t c);

// The text with those characters escaped (CR, LF and tab as \r, \n and \t, other C0 controls
// and DEL as \xHH, the rest as \uHHHH) and each byte of invalid UTF-8 as \xHH; any other
// text, Chinese included, as it is. Appended to `out`.
void append_escaped_controls(std::string_view text, std::string& out);
std::string escape_controls(std::string_view text);

}  // namespace korvane::common
