#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::platform {

// The one way whole files are written: the content goes into a temporary file with a name of
// its own in the destination's folder, is flushed to disk and renamed over the destination. A
// reader never meets half a file, two writers never share a temporary file, and a program that
// runs from the destination keeps its old file and does not stand in the way. The temporary
// file never stays behind.

// Copies `source` over `dest`, keeping the source's modification time and its permission bits,
// or `mode` exactly when given.
Status copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& dest,
                           std::optional<unsigned> mode = std::nullopt);

// Whether the path names a regular file, or a folder (links followed); false on any error.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);

// The whole content of a regular file; nothing when it is missing, is not a regular file or
// cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes `content` as the whole of `path`. A file that is replaced keeps its permission bits; a
// new one gets `new_file_mode` less the umask.
Status write_file_replacing(const std::filesystem::path& path, std::string_view content,
                            unsigned new_file_mode = 0644);

}  // namespace korvane::platform
