#include "common/strings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace korvane::common {

namespace {
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
}  // namespace

std::string_view trim_view(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin]))
    ++begin;
  while (end > begin && is_space(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

std::string trim(std::string_view text) {
  return std::string(trim_view(text));
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters are all above 0x7F, so they pass unchanged.
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string strip_trailing_slashes(std::string_view url) {
  size_t end = url.size();
  while (end > 0 && url[end - 1] == '/')
    --end;
  return std::string(url.substr(0, end));
}

std::string with_one_trailing_slash(std::string_view url) {
  // An empty text or one of slashes alone gives "/".
  return strip_trailing_slashes(url) + "/";
}

std::optional<long long> parse_whole_number(std::string_view text) {
  std::string trimmed = trim(text);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long long magnitude = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || ptr != digits.data() + digits.size())
    return std::nullopt;
  constexpr unsigned long long MAX = 9223372036854775807ULL;
  if (magnitude > MAX + (negative ? 1ULL : 0ULL))
    return std::nullopt;
  if (negative)
    return magnitude == MAX + 1ULL ? std::numeric_limits<long long>::min()
                                   : -static_cast<long long>(magnitude);
  return static_cast<long long>(magnitude);
}

std::string utf8_prefix(std::string_view text, size_t count) {
  size_t i = 0;
  size_t seen = 0;
  for (; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character; any other starts one. Stopping at the start
    // of character count + 1 keeps the last wanted one whole: one character of "éa" is two bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == count)
        break;
      ++seen;
    }
  }
  return std::string(text.substr(0, i));
}

size_t utf8_length(std::string_view text) {
  size_t count = 0;
  for (char c : text)
    count += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
  return count;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // Tests the output, not the position: "", "a" gives "a", while "a", "", "b" with a comma gives
    // "a,,b".
    if (!out.empty())
      out += separator;
    out += part;
  }
  return out;
}

std::string percent_encode(std::string_view text, std::string_view kept) {
  static constexpr char HEX_DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || kept.find(ch) != std::string_view::npos) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX_DIGITS[c >> 4]);
      out.push_back(HEX_DIGITS[c & 0x0F]);
    }
  }
  return out;
}

std::optional<Utf8Char> utf8_char_at(std::string_view text) {
  if (text.empty())
    return std::nullopt;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char c = s[0];
  if (c < 0x80)
    return Utf8Char{c, 1};
  size_t len = 0;
  // The lowest code point that needs this length; a smaller result is an overlong form.
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    min = 0x10000;
  }
  // A length of 0 means a stray continuation byte or a lead byte that UTF-8 does not have.
  if (len == 0 || len > text.size())
    return std::nullopt;
  // Keeps the payload bits of the lead byte: 5, 4 or 3 for lengths 2, 3 and 4. E2 82 AC starts
  // with 2, then takes in 02 and 2C, which makes 0x20AC.
  char32_t cp = c & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) {
    if ((s[k] & 0xC0) != 0x80)
      return std::nullopt;
    cp = (cp << 6) | (s[k] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return std::nullopt;
  return Utf8Char{cp, len};
}

std::string sanitize_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    if (auto ch = utf8_char_at(bytes)) {
      out.append(bytes.substr(0, ch->size));
      bytes.remove_prefix(ch->size);
    } else {
      // U+FFFD in UTF-8. One is written per undecodable byte, so a cut sequence E2 82 gives two,
      // and the output can grow to three times the input.
      out.append("\xEF\xBF\xBD");
      bytes.remove_prefix(1);
    }
  }
  return out;
}

bool is_deceptive_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_escaped_controls(std::string_view text, std::string& out) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  auto hex_byte = [&out](unsigned char b) {
    out.append("\\x");
    out.push_back(HEX_DIGITS[b >> 4]);
    out.push_back(HEX_DIGITS[b & 15]);
  };
  out.reserve(out.size() + text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    // Plain ASCII, the bulk of every line, goes through without decoding.
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      text.remove_prefix(1);
      continue;
    }
    const auto ch = utf8_char_at(text);
    if (!ch) {
      hex_byte(c);
      text.remove_prefix(1);
      continue;
    }
    if (!is_deceptive_control(ch->code_point)) {
      out.append(text.substr(0, ch->size));
    } else if (ch->code_point == '\r') {
      out.append("\\r");
    } else if (ch->code_point == '\n') {
      out.append("\\n");
    } else if (ch->code_point == '\t') {
      out.append("\\t");
    } else if (ch->code_point <= 0x7F) {
      hex_byte(c);
    } else {
      out.append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(HEX_DIGITS[(ch->code_point >> shift) & 15]);
    }
    text.remove_prefix(ch->size);
  }
}

std::string escape_controls(std::string_view text) {
  std::string out;
  append_escaped_controls(text, out);
  return out;
}

std::string url_without_query(std::string_view url) {
  // With neither "?" nor "#" the search gives npos, and substr then takes the whole text.
  return std::string(url.substr(0, url.find_first_of("?#")));
}

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The bidirectional mark, embedding, override or isolate at the start of `text`, if one is
// there: each is three bytes in UTF-8, the first of them E2.
std::optional<char32_t> bidi_control_at(std::string_view text) {
  if (text.size() < 3 || static_cast<unsigned char>(text[0]) != 0xE2)
    return std::nullopt;
  const auto ch = utf8_char_at(text);
  if (!ch)
    return std::nullopt;
  const char32_t c = ch->code_point;
  const bool bidi =
      c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
  return bidi ? std::optional<char32_t>(c) : std::nullopt;
}

}  // namespace

std::string escape_terminal_controls(std::string_view text) {
  const std::string valid = sanitize_utf8(text);
  std::string out;
  out.reserve(valid.size());
  auto escaped = [&out](unsigned code) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u00";
    out.push_back(HEX[(code >> 4) & 0xF]);
    out.push_back(HEX[code & 0xF]);
  };
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      escaped(c);
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
      // U+0080 to U+009F, two bytes in valid UTF-8: CSI, OSC and their kin.
      escaped(static_cast<unsigned char>(valid[++i]));
    } else if (const auto bidi = bidi_control_at(std::string_view(valid).substr(i))) {
      // A direction override or isolate would make the rest of the line read otherwise.
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back(HEX_DIGITS[(*bidi >> shift) & 0xF]);
      i += 2;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace korvane::common
