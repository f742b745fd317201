#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::launcher {

// A ZIP member's name as a path inside the target folder: "\" counts as a separator, a drive
// letter, leading separators and "." / ".." components are dropped, and characters Windows does
// not allow in file names become "_". "" when nothing is left.
std::string confined_member_path(std::string_view member_name);

struct ZipExtractResult {
  bool ok = true;
  // The file is no ZIP archive, or a member failed its integrity (CRC) check.
  bool invalid_archive = false;
  std::string error;
  // The archive holds more members, or more bytes, than its limits allow.
  bool over_limit = false;
};

// How much an archive may unpack to: a few kilobytes of ZIP can expand to gigabytes.
struct ZipLimits {
  std::uint64_t max_entries = 10000;
  std::uint64_t max_unpacked_bytes = std::uint64_t{1} << 30;
};

// Extracts every member of `archive` below `target`, keeping the members' folders, each path
// confined as above; every member's CRC is checked while it is read. An archive over its limits
// is refused: by its member count and declared sizes before anything is written, and by the
// bytes actually unpacked while it is written (a declared size may lie).
ZipExtractResult extract_zip_confined(const std::filesystem::path& archive,
                                      const std::filesystem::path& target,
                                      const ZipLimits& limits = {});

}  // namespace korvane::launcher
