/*
 * Keeps a file open for appending through a move-only owner of its Windows handle. Opening creates
 * the file when it is missing, and a moved-from object holds NONE, so the handle is closed once. A
 * separate function renames a file that may still be open.
 */
#include "platform/append_file.h"

#include <windows.h>

#include <algorithm>

namespace korvane::platform {

namespace {

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

constexpr std::intptr_t NONE = -1;  // INVALID_HANDLE_VALUE

}  // namespace

std::optional<AppendFile> AppendFile::open(const std::filesystem::path& file) {
  // Append-only access: every write goes to the end. Delete sharing lets the log be rotated.
  HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return std::nullopt;
  // Names such as NUL open successfully without being disk files.
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return std::nullopt;
  }
  return AppendFile(reinterpret_cast<std::intptr_t>(handle));
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = NONE;
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != NONE)
      CloseHandle(as_handle(handle_));
    handle_ = other.handle_;
    other.handle_ = NONE;
  }
  return *this;
}

AppendFile::~AppendFile() {
  if (handle_ != NONE)
    CloseHandle(as_handle(handle_));
}

std::size_t AppendFile::size() const {
  LARGE_INTEGER size{};
  // A failed query also gives 0, so callers cannot tell it from an empty file.
  return GetFileSizeEx(as_handle(handle_), &size) ? static_cast<std::size_t>(size.QuadPart) : 0;
}

bool AppendFile::append(std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large input goes in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    // A write of zero bytes would otherwise loop forever. On false, earlier pieces may already be
    // in the file.
    if (!WriteFile(as_handle(handle_), bytes.data(), chunk, &written, nullptr) || written == 0)
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

bool rename_open_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

}  // namespace korvane::platform
