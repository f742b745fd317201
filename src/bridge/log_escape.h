#pragma once

#include <string_view>

namespace korvane::bridge {

// Appends `text` to `out` (anything with append(first, last)) with its control characters
// written as \r, \n, \t or \xHH, so that a logged value can never start a line of its own.
template <class Out>
void append_log_escaped(std::string_view text, Out& out) {
  const char* plain = text.data();
  const char* end = text.data() + text.size();
  for (const char* p = plain; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f)
      continue;
    out.append(plain, p);
    plain = p + 1;
    constexpr char kHex[] = "0123456789abcdef";
    const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    switch (c) {
      case '\r':
        out.append("\\r", "\\r" + 2);
        break;
      case '\n':
        out.append("\\n", "\\n" + 2);
        break;
      case '\t':
        out.append("\\t", "\\t" + 2);
        break;
      default:
        out.append(escaped, escaped + 4);
    }
  }
  out.append(plain, end);
}

}  // namespace korvane::bridge
