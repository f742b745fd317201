#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Paths and text meet here only. Every text in the programs is UTF-8; a path made straight from
// a std::string would take its bytes in the system's narrow code page on Windows (mojibake for
// the Chinese EA names), so every path made from text, and every text made from a path, goes
// through these two functions.
namespace korvane::platform {

// The path that the UTF-8 text names.
std::filesystem::path path_from_utf8(std::string_view text);

// The path as UTF-8 text, in the system's own spelling (native separators).
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace korvane::platform
