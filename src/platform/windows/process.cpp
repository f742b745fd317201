/*
 * Starts, inspects, finds and ends processes by id, and reads this program's own arguments. Each
 * query opens the process afresh with limited rights and reports a process that cannot be opened
 * as no match or an empty path. The search for running programs passes each snapshot entry through
 * cheap checks first (id, still alive, same user, folder) and only then compares files, by
 * identity or by path.
 */
#include "platform/process.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <shellapi.h>
#include <tlhelp32.h>

#include <stdio.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/environment.h"
#include "platform/program_run.h"
#include "platform/text_path.h"
#include "platform/windows/win_text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

std::string last_error() {
  return win::error_text(GetLastError());
}

// A file's identity: the volume's serial number and the file's index on it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Asks for attributes only and shares everything, so a program file that is running or in use can
// still be opened. Two spellings of a path, or two hard links, give the same identity.
std::optional<FileIdentity> identity_of(const fs::path& path) {
  win::Handle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info))
    return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::unique_ptr<unsigned char[]> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw))
    return nullptr;
  win::Handle token(raw);
  DWORD size = 0;
  // The first call only reports the size needed; the SID has no fixed length and is stored behind
  // the TOKEN_USER in the same buffer.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0)
    return nullptr;
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.get(), size, &size))
    return nullptr;
  return buffer;
}

// The SID points into the buffer, so it lasts only as long as user does; user must not be null.
PSID sid_of(const std::unique_ptr<unsigned char[]>& user) {
  return reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid;
}

bool owned_by_us(HANDLE process) {
  // Our own user does not change, so it is looked up once and kept.
  static const auto self = token_user(GetCurrentProcess());
  const auto other = token_user(process);
  return self && other && EqualSid(sid_of(self), sid_of(other));
}

fs::path image_of(HANDLE process) {
  // Room for the longest path Windows allows, 32767 characters, and its null. The call then sets
  // size to the length without the null.
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size))
    return {};
  buffer.resize(size);
  return fs::path(buffer);
}

// A process can still be opened after it has ended while someone holds a handle to it, so opening
// alone does not prove it runs.
bool still_running(HANDLE process) {
  DWORD code = 0;
  return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

std::wstring lower(std::wstring text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

bool same_or_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const std::wstring p = lower(fs::weakly_canonical(path, ec).wstring());
  const std::wstring f = lower(fs::weakly_canonical(folder, ec).wstring());
  // The character after the prefix must be a separator: "c:\app" holds "c:\app\x.exe" but not
  // "c:\apple\x.exe". A root such as "c:\" already ends in one. The empty check matters because an
  // empty folder would be a prefix of every path.
  return !f.empty() && p.starts_with(f) &&
         (p.size() == f.size() || p[f.size()] == L'\\' || f.back() == L'\\');
}

}  // namespace

Result<int> spawn_detached(const std::vector<std::string>& argv, const fs::path& working_dir) {
  if (argv.empty())
    return Result<int>::failure("nothing to start");
  const auto program = find_program(argv[0]);
  if (!program)
    return Result<int>::failure(argv[0] + ": " + win::error_text(ERROR_FILE_NOT_FOUND));
  // Not const, since CreateProcessW may write into the command line it is given. The resolved
  // program goes in separately, so Windows does no search of its own.
  std::wstring line = win::command_line(argv);
  std::wstring env = win::environment_block(current_environment().for_child());
  const std::wstring folder = working_dir.wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // Hidden, without a console of its own, in a process group of its own, inheriting nothing.
  if (!CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT,
                      env.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
    return Result<int>::failure(last_error());
  }
  // Closing the handles leaves the child running; the caller keeps only its id.
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return Result<int>::success(static_cast<int>(info.dwProcessId));
}

fs::path process_executable(int pid) {
  if (pid <= 0)
    return {};
  win::Handle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid() || !still_running(process.get()))
    return {};
  return image_of(process.get());
}

bool process_runs_image(int pid, std::string_view image_name) {
  if (pid <= 0 || static_cast<DWORD>(pid) == GetCurrentProcessId())
    return false;
  // Only the file name counts, not the folder: "tool.exe" matches "C:\A\Tool.EXE".
  const fs::path exe = process_executable(pid);
  // Windows file names ignore letter case.
  return !exe.empty() && lower(exe.filename().wstring()) == lower(win::wide(image_name));
}

Status terminate_process(int pid) {
  if (pid <= 0)
    return Status::failure(win::error_text(ERROR_INVALID_PARAMETER));
  win::Handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
  // The process gets exit code 1. Success means its end has begun; the call does not wait for it.
  if (!process.valid() || !TerminateProcess(process.get(), 1))
    return Status::failure(last_error());
  return Status::success();
}

// An empty under means any folder. The result is also empty when no snapshot can be taken.
std::vector<int> find_processes_running(const std::vector<fs::path>& executables,
                                        const fs::path& under) {
  std::vector<FileIdentity> files;
  std::vector<std::wstring> places;
  for (const auto& exe : executables) {
    // A file that no longer exists has no identity but can still be matched by its path below, as
    // weakly_canonical accepts missing parts.
    if (auto id = identity_of(exe))
      files.push_back(*id);
    std::error_code ec;
    fs::path place = fs::weakly_canonical(fs::absolute(exe, ec), ec);
    if (!ec)
      places.push_back(lower(place.wstring()));
  }
  std::vector<int> found;
  win::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid())
    return found;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    // Id 0 is the system's idle process; this program never reports itself.
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId())
      continue;
    win::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process.valid() || !still_running(process.get()) || !owned_by_us(process.get()))
      continue;
    const fs::path exe = image_of(process.get());
    if (exe.empty() || (!under.empty() && !same_or_inside(exe, under)))
      continue;
    const auto id = identity_of(exe);
    // The same file, or (renamed aside since it started) the path it was started from.
    const bool same = (id && std::find(files.begin(), files.end(), *id) != files.end()) ||
                      std::find(places.begin(), places.end(), lower(exe.wstring())) != places.end();
    if (same)
      found.push_back(static_cast<int>(entry.th32ProcessID));
  }
  return found;
}

std::vector<std::string> program_arguments() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  // Starts at 1 to leave out the program's own name.
  for (int i = 1; args != nullptr && i < count; ++i)
    out.push_back(win::narrow(args[i]));
  LocalFree(args);
  return out;
}

// Sockets have no such limit on Windows; the C runtime's table of open files has one.
unsigned long raise_open_files_limit() {
  const int raised = _setmaxstdio(8192);
  // _setmaxstdio gives -1 on failure; the limit in force is then reported instead.
  return static_cast<unsigned long>(raised > 0 ? raised : _getmaxstdio());
}

}  // namespace korvane::platform
