/*
 * Owns one descriptor whose O_APPEND flag makes the kernel place each write at the file's current
 * end. A moved-from object holds -1, which the destructor skips, so a descriptor is closed once.
 * The descriptor follows the file through a rename, so later appends go to the renamed file.
 */
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace korvane::platform {

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& file) {
  // O_NONBLOCK makes opening a FIFO without a reader fail at once instead of waiting.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0)
    return std::nullopt;
  struct stat info {};
  // Checking the descriptor, not the path, tests the very file that was opened.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return AppendFile(fd);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0)
      ::close(static_cast<int>(handle_));
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ >= 0)
    ::close(static_cast<int>(handle_));
}

std::size_t AppendFile::size() const {
  struct stat info {};
  // A failed query gives 0, the same as an empty file.
  return ::fstat(static_cast<int>(handle_), &info) == 0 ? static_cast<std::size_t>(info.st_size)
                                                        : 0;
}

bool AppendFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    // After 60 of 100 bytes are taken, the next write offers the other 40; if that fails, the 60
    // stay in the file.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool rename_open_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace korvane::platform
