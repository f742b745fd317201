#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace korvane::platform {

namespace {

Result<FileLock> failed(int error, const std::filesystem::path& path) {
  return Result<FileLock>::failure(std::strerror(error) + std::string(": '") + path.string() + "'");
}

// The descriptor still names the file at `path`: no holder removed it while this one waited.
bool still_at_path(int fd, const std::filesystem::path& path) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  while (true) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
      return failed(errno, path);
    int rc;
    do {
      rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      const int error = errno;
      ::close(fd);
      return failed(error, path);
    }
    if (still_at_path(fd, path))
      return Result<FileLock>::success(FileLock(path, fd));
    // The holder before removed the file it locked; lock the one at the path now.
    ::close(fd);
  }
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock::~FileLock() {
  if (fd_ < 0)
    return;
  // Removed while still held, so that a waiter that opened it sees it is gone and starts over.
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace korvane::platform
