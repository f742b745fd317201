/*
 * Registers programs to start at the current user's logon, one named registry value per program.
 * Writing, checking and removing an entry all address the same key by that name, so writing again
 * under a name replaces its command. Registry calls return their error code directly, and it is
 * turned into text for the Status.
 */
#include "platform/autostart.h"

#include "platform/windows/win_text.h"

// The per-user Run key: Windows starts each of its values' command lines at logon.
namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

constexpr wchar_t RUN_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

Status failed(const char* what, LSTATUS code) {
  return Status::failure(std::string(what) + ": " + win::error_text(static_cast<DWORD>(code)));
}

}  // namespace

bool autostart_supported() {
  return true;
}

// A registry location in the form of a path, not a file that can be opened.
fs::path autostart_entry_path(std::string_view name) {
  return fs::path(L"HKEY_CURRENT_USER\\" + std::wstring(RUN_KEY)) / win::wide(name);
}

bool autostart_entry_exists(std::string_view name) {
  // No buffers are passed, so this asks only whether the value exists, whatever its type or
  // content.
  return RegGetValueW(HKEY_CURRENT_USER, RUN_KEY, win::wide(name).c_str(), RRF_RT_ANY, nullptr,
                      nullptr, nullptr) == ERROR_SUCCESS;
}

std::string desktop_exec_argument(const fs::path& executable) {
  // The Run value's command line: the program's path in quotes, as Windows expects it.
  return "\"" + win::narrow(executable.wstring()) + "\"";
}

Status write_autostart_entry(std::string_view name, const fs::path& executable) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, RUN_KEY, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS)
    return failed("RegCreateKeyEx", rc);
  const std::wstring command = L"\"" + executable.wstring() + L"\"";
  // The size is in bytes and includes the closing zero: a quoted C:\a.exe is 10 characters, so (10
  // + 1) * 2 = 22.
  rc = RegSetValueExW(key, win::wide(name).c_str(), 0, REG_SZ,
                      reinterpret_cast<const BYTE*>(command.c_str()),
                      static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  // Closed before the result is examined, so a failed write does not leak the key.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS)
    return failed("RegSetValueEx", rc);
  return Status::success();
}

Status remove_autostart_entry(std::string_view name) {
  const LSTATUS rc = RegDeleteKeyValueW(HKEY_CURRENT_USER, RUN_KEY, win::wide(name).c_str());
  // An entry that is already absent counts as removed, so the call can be repeated.
  if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
    return failed("RegDeleteKeyValue", rc);
  return Status::success();
}

}  // namespace korvane::platform
