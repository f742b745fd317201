#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace korvane::platform {

// Copies `source` over `dest` through a temporary file in dest's folder and a rename, keeping
// the source's permission bits and modification time. A program that runs from `dest` keeps its
// old file and does not stand in the way, and a reader never meets half a file.
common::Status copy_file_replacing(const std::filesystem::path& source,
                                   const std::filesystem::path& dest);

// Whether the path names a regular file, or a folder (links followed); false on any error.
bool is_file(const std::filesystem::path& path);
bool is_dir(const std::filesystem::path& path);

// The whole content of a regular file; nothing when it is missing, is not a regular file or
// cannot be read.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// What reading a file up to a bound came to.
struct BoundedRead {
  enum Outcome {
    kRead,      // `content` holds the whole file
    kMissing,   // no such file, or not a regular file
    kTooLarge,  // larger than the bound; nothing of it was kept
    kFailed,    // it exists but could not be read (out of descriptors, an I/O error, ...)
  };
  Outcome outcome = kMissing;
  std::string content;
  std::string error;  // kTooLarge, kFailed: what happened, with the system's text
};

// Reads a regular file whole when it holds at most `max_bytes`; never reads more than one byte
// past the bound, even when the file grows meanwhile.
BoundedRead read_regular_file_bounded(const std::filesystem::path& path, size_t max_bytes);

// Writes `content` as the whole of `path` through a temporary file in the same folder and a
// rename.
common::Status write_file_replacing(const std::filesystem::path& path, std::string_view content);

}  // namespace korvane::platform
