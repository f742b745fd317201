#include "platform/files.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/text_path.h"
#include "platform/windows/win_text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

// A replacement that meets a reader or a virus scanner holding the file open is tried again,
// for at most this long: such holds are short, and a writer must not hang on one that is not.
constexpr auto SHARING_RETRY_FOR = std::chrono::milliseconds(2000);
constexpr auto SHARING_RETRY_STEP = std::chrono::milliseconds(25);

std::string describe(DWORD error, const fs::path& path) {
  return win::error_text(error) + ": '" + path_to_utf8(path) + "'";
}

// Readers share everything, delete included, so that a writer can rename over the file (and the
// log can be rotated) while they hold it.
win::Handle open_for_reading(const fs::path& path) {
  return win::Handle(CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool is_missing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY;
}

bool is_regular(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads up to `wanted` bytes; false on a read error.
bool read_up_to(HANDLE handle, std::size_t wanted, std::string& out) {
  char buffer[64 * 1024];
  while (out.size() < wanted) {
    const DWORD room = static_cast<DWORD>(std::min(sizeof buffer, wanted - out.size()));
    DWORD n = 0;
    if (!ReadFile(handle, buffer, room, &n, nullptr))
      return false;
    if (n == 0)
      break;
    out.append(buffer, n);
  }
  return true;
}

bool write_all(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(handle, data.data(), chunk, &n, nullptr))
      return false;
    data.remove_prefix(n);
  }
  return true;
}

constexpr std::string_view TEMP_SUFFIX = ".tmp";
// A replaced file that could not be removed yet (a running program's executable).
constexpr std::string_view ASIDE_SUFFIX = ".old";

std::string temp_prefix(const fs::path& dest) {
  return "." + path_to_utf8(dest.filename()) + ".";
}

fs::path temp_beside(const fs::path& dest, std::string_view suffix = TEMP_SUFFIX) {
  static std::atomic<unsigned> counter{0};
  return dest.parent_path() /
         path_from_utf8(temp_prefix(dest) + std::to_string(GetCurrentProcessId()) + "." +
                        std::to_string(counter++) + std::string(suffix));
}

bool process_exists(DWORD pid) {
  win::Handle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!process.valid())
    return GetLastError() != ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Removes the temporary files that writers of `dest` left behind when they were killed.
void sweep_stale_temps(const fs::path& dest) {
  const std::string prefix = temp_prefix(dest);
  std::error_code ec;
  for (auto it = fs::directory_iterator(dest.parent_path(), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = path_to_utf8(it->path().filename());
    if (name.starts_with(prefix) && name.ends_with(ASIDE_SUFFIX)) {
      DeleteFileW(it->path().c_str());  // fails while its program still runs
      continue;
    }
    if (!name.starts_with(prefix) || !name.ends_with(TEMP_SUFFIX))
      continue;
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - TEMP_SUFFIX.size());
    const std::string pid = middle.substr(0, middle.find('.'));
    if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
      continue;
    const DWORD owner = static_cast<DWORD>(std::stoul(pid));
    if (owner != GetCurrentProcessId() && !process_exists(owner))
      DeleteFileW(it->path().c_str());
  }
}

win::Handle create_temp_beside(const fs::path& dest, fs::path& temp) {
  sweep_stale_temps(dest);
  temp = temp_beside(dest);
  // DELETE access, for renaming it through its handle.
  return win::Handle(CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool sharing_trouble(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// A file that cannot be replaced but may be renamed (a running program's executable) is moved
// aside first, so the new one takes its name and the running program keeps its file; the one
// aside is removed now when it can be, else by the next write beside it.
DWORD move_aside_then_over(const fs::path& temp, const fs::path& dest, DWORD error) {
  const fs::path aside = temp_beside(dest, ASIDE_SUFFIX);
  if (!MoveFileExW(dest.c_str(), aside.c_str(), 0))
    return error;
  if (!MoveFileExW(temp.c_str(), dest.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
    MoveFileExW(aside.c_str(), dest.c_str(), 0);
    return error;
  }
  DeleteFileW(aside.c_str());
  return 0;
}

bool is_folder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Renames `temp` over `dest`, trying again while someone holds `dest` open without sharing it.
// A folder in the way (refused as access denied, like a held file) is no file to replace: it
// is neither waited for nor moved aside.
DWORD move_over(const fs::path& temp, const fs::path& dest) {
  const auto give_up = std::chrono::steady_clock::now() + SHARING_RETRY_FOR;
  for (;;) {
    if (MoveFileExW(temp.c_str(), dest.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    const DWORD error = GetLastError();
    if (!sharing_trouble(error) || is_folder(dest))
      return error;
    if (std::chrono::steady_clock::now() >= give_up)
      return move_aside_then_over(temp, dest, error);
    std::this_thread::sleep_for(SHARING_RETRY_STEP);
  }
}

// Renames the open file over `dest` with POSIX semantics (Windows 10 and later, NTFS): the old
// file goes away even while readers that share delete still hold it, as on Linux.
bool rename_over_while_open(HANDLE file, const fs::path& dest) {
  std::error_code ec;
  const std::wstring target = fs::absolute(dest, ec).wstring();
  if (ec)
    return false;
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), info->FileName);
  // FileRenameInfoEx, which these headers declare only for newer targets.
  constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  return SetFileInformationByHandle(file, RENAME_INFO_EX, info,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

// Flushes and closes the filled temporary file and renames it over `dest`, unless filling it
// failed with `error`. On any failure the temporary file is removed.
Status finish_temp(win::Handle& out, const fs::path& temp, const fs::path& dest, DWORD error) {
  if (error == 0 && !FlushFileBuffers(out.get()))
    error = GetLastError();
  const bool renamed = error == 0 && rename_over_while_open(out.get(), dest);
  out.reset();
  // Where that is not to be had (older systems, other file systems, Wine), the classic rename,
  // tried again while a reader that does not share delete holds the destination.
  if (error == 0 && !renamed)
    error = move_over(temp, dest);
  if (error != 0) {
    DeleteFileW(temp.c_str());
    return Status::failure(describe(error, dest));
  }
  return Status::success();
}

template <class Fill>
Status replace_through_temp(const fs::path& dest, Fill fill) {
  fs::path temp;
  win::Handle out = create_temp_beside(dest, temp);
  if (!out.valid())
    return Status::failure(describe(GetLastError(), dest));
  const DWORD error = fill(out.get());
  return finish_temp(out, temp, dest, error);
}

}  // namespace

BoundedRead read_regular_file_bounded(const fs::path& path, size_t max_bytes) {
  BoundedRead read;
  win::Handle in = open_for_reading(path);
  if (!in.valid()) {
    const DWORD error = GetLastError();
    // A folder opened without backup semantics answers "access denied": it is no file.
    if (!is_missing(error) && !(error == ERROR_ACCESS_DENIED && is_dir(path))) {
      read.outcome = BoundedRead::kFailed;
      read.error = describe(error, path);
    }
    return read;
  }
  if (!is_regular(in.get()))
    return read;
  const std::size_t wanted =
      max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  if (!read_up_to(in.get(), wanted, read.content)) {
    read.outcome = BoundedRead::kFailed;
    read.content.clear();
    read.error = describe(GetLastError(), path);
    return read;
  }
  if (read.content.size() > max_bytes) {
    read.outcome = BoundedRead::kTooLarge;
    read.content.clear();
    read.error =
        "larger than " + std::to_string(max_bytes) + " bytes: '" + path_to_utf8(path) + "'";
    return read;
  }
  read.outcome = BoundedRead::kRead;
  return read;
}

std::optional<FileHead> read_file_head(const fs::path& path, std::size_t max_bytes) {
  win::Handle in = open_for_reading(path);
  if (!in.valid() || !is_regular(in.get()))
    return std::nullopt;
  FileHead head;
  const std::size_t wanted =
      max_bytes == std::numeric_limits<std::size_t>::max() ? max_bytes : max_bytes + 1;
  if (!read_up_to(in.get(), wanted, head.bytes))
    return std::nullopt;
  if (head.bytes.size() > max_bytes) {
    head.bytes.resize(max_bytes);
    head.whole = false;
  }
  return head;
}

// Windows files have no permission bits of the POSIX kind: `mode` has no meaning here.
Status copy_file_replacing(const fs::path& source, const fs::path& dest, std::optional<unsigned>) {
  win::Handle in = open_for_reading(source);
  if (!in.valid())
    return Status::failure(describe(GetLastError(), source));
  if (!is_regular(in.get()))
    return Status::failure(describe(ERROR_INVALID_PARAMETER, source));
  FILETIME written{};
  GetFileTime(in.get(), nullptr, nullptr, &written);
  return replace_through_temp(dest, [&](HANDLE out) -> DWORD {
    char buffer[64 * 1024];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(in.get(), buffer, sizeof buffer, &n, nullptr))
        return GetLastError();
      if (n == 0)
        break;
      if (!write_all(out, std::string_view(buffer, n)))
        return GetLastError();
    }
    return SetFileTime(out, nullptr, nullptr, &written) ? 0 : GetLastError();
  });
}

Status write_file_replacing(const fs::path& path, std::string_view content, unsigned) {
  return replace_through_temp(
      path, [&](HANDLE out) -> DWORD { return write_all(out, content) ? 0 : GetLastError(); });
}

// Windows has no permission bits: what guards the file is the access of the user's own folder
// that holds it.
Status write_private_file(const fs::path& path, std::string_view content) {
  return write_file_replacing(path, content);
}

void remove_tree_best_effort(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // A link or junction goes itself; what it points to is not ours to delete.
  if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::end(it); it.increment(ec))
      remove_tree_best_effort(it->path());
  }
  // RemoveDirectoryW takes a link or junction itself, never what it points to.
  if (folder)
    RemoveDirectoryW(path.c_str());
  else
    DeleteFileW(path.c_str());
}

// The temporary file's handle is kept as a C runtime descriptor, the type the class holds.
FileReplacement::FileReplacement(fs::path dest, unsigned new_file_mode)
    : dest_(std::move(dest)), new_file_mode_(new_file_mode) {
  win::Handle out = create_temp_beside(dest_, temp_);
  if (!out.valid()) {
    error_ = static_cast<int>(GetLastError());
    return;
  }
  fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(out.get()), 0);
  if (fd_ < 0) {
    error_ = static_cast<int>(ERROR_TOO_MANY_OPEN_FILES);
    out.reset();
    DeleteFileW(temp_.c_str());
    return;
  }
  out.release();
}

FileReplacement::~FileReplacement() {
  if (fd_ >= 0) {
    _close(fd_);
    DeleteFileW(temp_.c_str());
  }
}

Status FileReplacement::append(std::string_view piece) {
  if (error_ == 0 && fd_ >= 0 && !write_all(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), piece)) {
    error_ = static_cast<int>(GetLastError());
  }
  if (error_ != 0)
    return Status::failure(describe(static_cast<DWORD>(error_), dest_));
  return Status::success();
}

Status FileReplacement::commit(const std::optional<fs::path>& other_dest) {
  if (fd_ < 0) {
    return Status::failure(
        describe(error_ != 0 ? static_cast<DWORD>(error_) : ERROR_INVALID_HANDLE, dest_));
  }
  const fs::path dest = other_dest.value_or(dest_);
  // The descriptor gives its handle up to the Handle, which closes it.
  HANDLE raw = nullptr;
  DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(fd_)),
                  GetCurrentProcess(), &raw, 0, FALSE, DUPLICATE_SAME_ACCESS);
  _close(fd_);
  fd_ = -1;
  win::Handle out(raw);
  return finish_temp(out, temp_, dest, static_cast<DWORD>(error_));
}

std::optional<std::string> file_change_stamp(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  auto number = [](DWORD high, DWORD low) {
    return std::to_string((static_cast<unsigned long long>(high) << 32) | low);
  };
  return number(data.nFileSizeHigh, data.nFileSizeLow) + ":" +
         number(data.ftLastWriteTime.dwHighDateTime, data.ftLastWriteTime.dwLowDateTime) + ":" +
         number(data.ftCreationTime.dwHighDateTime, data.ftCreationTime.dwLowDateTime);
}

}  // namespace korvane::platform
