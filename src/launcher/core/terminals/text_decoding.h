#pragma once

#include <string>
#include <string_view>
#include <vector>

// Decoding the small text files that MetaTrader writes (origin.txt).
namespace korvane::launcher {

// The bytes as UTF-8 text: UTF-16 with its byte-order mark (FF FE or FE FF, mark dropped);
// UTF-16 little-endian when any byte is zero; else UTF-8 with a leading mark dropped.
// Undecodable sequences become U+FFFD.
std::string decode_text_file(std::string_view bytes);

// The UTF-8 text split at every line break: CR LF, CR, LF, VT, FF, FS, GS, RS, NEL, U+2028 and
// U+2029. A final line break gives no empty last line.
std::vector<std::string> split_lines(std::string_view text);

}  // namespace korvane::launcher
