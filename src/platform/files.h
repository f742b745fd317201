#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::platform {

// Copies `source` over `dest` through a temporary file in dest's folder and a rename, keeping
// the source's permission bits and modification time. A program that runs from `dest` keeps its
// old file and does not stand in the way, and a reader never meets half a file.
Status copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& dest);

// Whether the path names a regular file, or a folder (links followed); false on any error.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);

// The whole content of a regular file; nothing when it is missing, is not a regular file,
// cannot be read or holds more than `max_bytes`.
std::optional<std::string> read_regular_file(
    const std::filesystem::path& path,
    std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// The first bytes of a regular file, for files of which only the beginning matters.
struct FileHead {
  std::string bytes;  // at most the bytes asked for
  bool whole = true;  // the file holds nothing more
};
// Nothing when the file is missing, is not a regular file or cannot be read.
std::optional<FileHead> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

// Writes `content` as the whole of `path` through a temporary file in the same folder and a
// rename.
Status write_file_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace korvane::platform
