#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvane::platform {

// The one way whole files are written: the content goes into a temporary file with a name of
// its own in the destination's folder, is flushed to disk and renamed over the destination. A
// reader never meets half a file, two writers never share a temporary file, and a program that
// runs from the destination keeps its old file and does not stand in the way. The temporary
// file never stays behind, and those that writers killed half-way left are swept away before
// the next write beside them.

// Copies `source` over `dest`, keeping the source's modification time and its permission bits,
// or `mode` exactly when given.
Status copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& dest,
                           std::optional<unsigned> mode = std::nullopt);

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

// A text that changes whenever the regular file at `path` is written or replaced (its identity,
// size and times); nothing when there is no such file or it cannot be looked at. Two stamps that
// are equal mean the file's content has not changed in between.
std::optional<std::string> file_change_stamp(const std::filesystem::path& path);

// Writes `content` as the whole of `path`. A regular file that is replaced keeps its permission
// bits; anything else (no file, or a symbolic link, whose target's bits are not the file's) gives
// `new_file_mode` less the umask. A symbolic link is replaced by the file, never followed.
Status write_file_replacing(const std::filesystem::path& path, std::string_view content,
                            unsigned new_file_mode = 0644);

// The bits of a file only its owner may read and write.
inline constexpr unsigned PRIVATE_FILE_MODE = 0600;

// The same writer for a file that holds what only its owner may read: the file gets exactly
// PRIVATE_FILE_MODE, whatever the file it replaces had.
Status write_private_file(const std::filesystem::path& path, std::string_view content);

// Makes `dir` a folder that only this user may enter: created with mode 0700 (its missing
// parents as usual), or, when it exists, kept only when it is a real folder (not a symbolic
// link) owned by this user, and then narrowed to 0700. Fails otherwise, naming the folder.
Status ensure_private_dir(const std::filesystem::path& dir);

// Deletes what can be deleted below and including `path`, never following a symbolic link;
// what cannot be deleted stays, silently.
void remove_tree_best_effort(const std::filesystem::path& path);

// The same writer for content that arrives in pieces (a download), never held whole: each
// piece goes into the temporary file as it comes, and commit() finishes the file. Dropped
// without a successful commit, the temporary file is removed.
class FileReplacement {
 public:
  explicit FileReplacement(std::filesystem::path dest, unsigned new_file_mode = 0644);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Fails, now and from then on, once the temporary file could not be made or written.
  Status append(std::string_view piece);
  // Flushes the file and renames it over the destination, or over `other_dest` in the same
  // folder (a name chosen once the content is known).
  Status commit(const std::optional<std::filesystem::path>& other_dest = std::nullopt);

 private:
  std::filesystem::path dest_;
  std::filesystem::path temp_;
  unsigned new_file_mode_;
  int fd_ = -1;
  int error_ = 0;
};

}  // namespace korvane::platform
