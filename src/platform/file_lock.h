#pragma once

#include <filesystem>

#include "base/result.h"

namespace korvane::platform {

// An exclusive advisory lock, held for the life of the object, on a lock file that exists only
// while someone holds it. It excludes every other holder, in this process (each holder opens
// the file anew) or in another one, and goes with the process when that ends. Readers of the
// guarded data do not take it.
class FileLock {
 public:
  // Waits until the lock is free: blocks for as long as another holder keeps it.
  static Result<FileLock> acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Removes the lock file, then releases the lock.
  ~FileLock();

 private:
  FileLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_;
};

}  // namespace korvane::platform
