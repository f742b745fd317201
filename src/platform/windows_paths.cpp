#include "platform/windows_paths.h"

#include <string>
#include <system_error>

#include "platform/text_path.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The platform layer sits below common, so it keeps its own copy of this one-liner.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Runs one step past the end to flush the last component. Empty ones are dropped, so \a\\b/ gives
// a and b. The views point into text.
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_separator(text[i])) {
      if (i > start)
        parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::optional<char> drive_letter(std::string_view windows_path) {
  if (windows_path.size() < 2 || !is_ascii_letter(windows_path[0]) || windows_path[1] != ':') {
    return std::nullopt;
  }
  // "C:foo" is relative to the drive's current folder, which has no meaning here.
  if (windows_path.size() > 2 && !is_separator(windows_path[2]))
    return std::nullopt;
  // Setting bit 0x20 lower-cases an ASCII letter: C (0x43) becomes c (0x63).
  return static_cast<char>(windows_path[0] | 0x20);
}

std::optional<fs::path> map_drive_path(const fs::path& prefix, std::string_view windows_path) {
  const auto letter = drive_letter(windows_path);
  if (!letter)
    return std::nullopt;
  // No prefix: the drives are the system's own (Windows), the letter kept as written. A prefix
  // names its drives in lower case.
  fs::path mapped = prefix.empty() ? path_from_utf8(std::string{windows_path[0], ':', '\\'})
                                   : prefix / "dosdevices" / std::string{*letter, ':'};
  bool on_disk = true;
  for (std::string_view part : split_components(windows_path.substr(2))) {
    if (part == ".")
      continue;
    if (on_disk) {
      mapped = child_ignoring_case(mapped, part);
      std::error_code ec;
      on_disk = fs::exists(mapped, ec);
    } else {
      mapped /= path_from_utf8(part);
    }
  }
  return mapped;
}

fs::path child_ignoring_case(const fs::path& dir, std::string_view name) {
  fs::path exact = dir / path_from_utf8(name);
  std::error_code ec;
  // Directory listings leave out "..", so a search could not find it.
  if (fs::exists(exact, ec) || name == "..")
    return exact;
  const std::string wanted = lower_ascii(name);
  std::optional<std::string> best;
  // A folder that is missing or cannot be listed sets ec, which ends the loop.
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::string candidate = path_to_utf8(it->path().filename());
    // The smallest matching name, so that the choice does not hang on the listing order.
    if (lower_ascii(candidate) == wanted && (!best || candidate < *best)) {
      best = std::move(candidate);
    }
  }
  return best ? dir / path_from_utf8(*best) : exact;
}

std::vector<fs::path> program_files_roots(const fs::path& prefix) {
  std::vector<fs::path> roots;
  for (std::string_view windows_path : PROGRAM_FILES_WINDOWS_PATHS) {
    auto mapped = map_drive_path(prefix, windows_path);
    std::error_code ec;
    if (mapped && fs::is_directory(*mapped, ec))
      roots.push_back(*mapped);
  }
  return roots;
}

}  // namespace korvane::platform
