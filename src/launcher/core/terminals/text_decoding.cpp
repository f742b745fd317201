/*
 * Turns bytes of unknown encoding into UTF-8 and cuts UTF-8 text into lines. The encoding is
 * chosen from a leading mark or from a zero byte, and both UTF-16 byte orders share one converter
 * that writes its output code point by code point. Line splitting compares raw bytes with the
 * UTF-8 forms of the breaks, so it needs text that has been decoded first.
 */
#include "launcher/core/terminals/text_decoding.h"

#include <cstdint>

#include "common/strings.h"

namespace korvane::launcher {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A high and a low surrogate join into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. A surrogate without its partner, or an odd byte at the end, becomes U+FFFD and
// the conversion goes on.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto b = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : u);
  }
  if (bytes.size() % 2 != 0)
    append_utf8(out, REPLACEMENT);
  return out;
}

}  // namespace

std::string decode_text_file(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE"))
    return utf16_to_utf8(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF"))
    return utf16_to_utf8(bytes.substr(2), true);
  // Has to follow both mark tests: marked big-endian text usually holds zero bytes too and would
  // be read here in the wrong byte order.
  if (bytes.find('\0') != std::string_view::npos)
    return utf16_to_utf8(bytes, false);
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  return common::sanitize_utf8(bytes);
}

// Blank lines are kept, so "a\n\nb" gives "a", "" and "b".
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::string current;
  bool pending = false;  // text or a break seen since the last line was closed
  auto close_line = [&] {
    lines.push_back(std::move(current));
    current.clear();
    pending = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
      close_line();
    } else if (c == '\n' || c == '\v' || c == '\f' || c == '\x1c' || c == '\x1d' || c == '\x1e') {
      close_line();
    } else if (text.substr(i).starts_with("\xC2\x85")) {
      // Skips to the last byte of the break; the loop's own step passes that one.
      ++i;
      close_line();
    } else if (text.substr(i).starts_with("\xE2\x80\xA8") ||
               text.substr(i).starts_with("\xE2\x80\xA9")) {
      i += 2;
      close_line();
    } else {
      current += c;
      pending = true;
    }
  }
  if (pending)
    lines.push_back(std::move(current));
  return lines;
}

}  // namespace korvane::launcher
