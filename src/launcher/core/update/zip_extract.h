#pragma once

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
};

// Extracts every member of `archive` below `target`, keeping the members' folders, each path
// confined as above; every member's CRC is checked while it is read.
ZipExtractResult extract_zip_confined(const std::filesystem::path& archive,
                                      const std::filesystem::path& target);

}  // namespace korvane::launcher
