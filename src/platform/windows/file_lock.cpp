#include "platform/file_lock.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <io.h>

#include <chrono>
#include <thread>

#include "platform/text_path.h"
#include "platform/windows/win_text.h"

namespace korvane::platform {

namespace {

Result<FileLock> failed(DWORD error, const std::filesystem::path& path) {
  return Result<FileLock>::failure(win::error_text(error) + ": '" + path_to_utf8(path) + "'");
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

HANDLE open_lock_file(const std::filesystem::path& path, DWORD disposition) {
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  for (;;) {
    win::Handle file(open_lock_file(path, OPEN_ALWAYS));
    if (!file.valid()) {
      const DWORD error = GetLastError();
      // The holder before has marked the file for deletion and not yet closed it.
      if (error == ERROR_ACCESS_DENIED || error == ERROR_DELETE_PENDING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      return failed(error, path);
    }
    OVERLAPPED whole{};
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
      return failed(GetLastError(), path);
    // Still the file at the path: no holder removed it while this one waited.
    win::Handle named(open_lock_file(path, OPEN_EXISTING));
    if (named.valid() && same_file(file.get(), named.get())) {
      const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), 0);
      if (fd < 0)
        return failed(ERROR_TOO_MANY_OPEN_FILES, path);
      file.release();
      return Result<FileLock>::success(FileLock(path, fd));
    }
  }
}

FileLock::FileLock(FileLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

FileLock::~FileLock() {
  if (fd_ < 0)
    return;
  // Removed while still held, so that a waiter that opened it sees it is gone and starts over.
  DeleteFileW(path_.c_str());
  _close(fd_);
}

}  // namespace korvane::platform
