#include "platform/process_environment.h"

#include <stdlib.h>

#include "platform/windows/win_text.h"

namespace korvane::platform {

// The wide forms: the narrow ones give the ANSI code page, not UTF-8.
std::optional<std::string> process_variable(std::string_view name) {
  const std::wstring wanted = win::wide(name);
  const DWORD needed = GetEnvironmentVariableW(wanted.c_str(), nullptr, 0);
  if (needed == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(wanted.c_str(), value.data(), needed);
  value.resize(n);
  return win::narrow(value);
}

void set_process_variable(std::string_view name, const std::optional<std::string>& value) {
  const std::wstring key = win::wide(name);
  // Both tables: the system's, which new processes inherit, and the C runtime's copy.
  if (value) {
    const std::wstring text = win::wide(*value);
    SetEnvironmentVariableW(key.c_str(), text.c_str());
    _wputenv_s(key.c_str(), text.c_str());
  } else {
    SetEnvironmentVariableW(key.c_str(), nullptr);
    _wputenv_s(key.c_str(), L"");
  }
}

std::vector<std::string> process_entries() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr)
    return entries;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    // Entries such as "=C:=C:\\" keep the current folder of each drive; they are no variables.
    if (*e != L'=')
      entries.push_back(win::narrow(e));
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace korvane::platform
