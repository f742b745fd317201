/*
 * Counts and cuts UTF-8 text by its character starts, passing over continuation bytes (10xxxxxx).
 */
#include "launcher/core/cloud/text_utils.h"

namespace korvane::launcher {

namespace {
bool continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (char c : text)
    count += continues(c) ? 0 : 1;
  return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // With count 1, the bytes C3 A9 21 are cut at index 2, where the second character starts.
    if (!continues(text[i]) && seen++ == count)
      return std::string(text.substr(0, i));
  }
  return std::string(text);
}

}  // namespace korvane::launcher
