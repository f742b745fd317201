#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace korvane::platform {

// A file opened for appending, as a log is: every write lands at its end, whoever else appends,
// and the file may be renamed (rotated) while it is open, on Windows too (it is opened with
// delete sharing).
class AppendFile {
 public:
  // Opens the file, creating it when missing and never truncating it. Only a regular file: a FIFO
  // or a device put in its place is neither waited for nor written to. Nothing on failure.
  static std::optional<AppendFile> open(const std::filesystem::path& file);

  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // The file's size now, as the system has it (another appender's lines included).
  std::size_t size() const;

  // Writes the bytes whole; false when the system took them only in part or not at all.
  bool append(std::string_view bytes);

 private:
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_;  // a descriptor, or a Windows handle
};

// Renames `from` to `to`, replacing `to`, while `from` may be open for appending.
bool rename_open_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace korvane::platform
