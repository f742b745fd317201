/*
 * Finds the user's folders, the user's name and the running program's path on Windows. Most folder
 * lookups take an environment variable first and fall back to the shell's known folder, so the
 * root lists hold one path or none. Variables come from two places: the Environment passed in, and
 * the process's own block through env_value, which home_dir and user_name read.
 */
#include "platform/folders.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <shlobj.h>

#include "platform/process_environment.h"
#include "platform/text_path.h"
#include "platform/windows/win_text.h"

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::optional<fs::path> found;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr &&
      *path != L'\0') {
    found = fs::path(path);
  }
  // Freed on failure too, as the shell call requires; found already holds its own copy.
  CoTaskMemFree(path);
  return found;
}

// The variable when set, else the known folder it names.
std::optional<fs::path> variable_or_known(const Environment& env, const char* name,
                                          REFKNOWNFOLDERID id) {
  if (auto dir = env.get(name))
    return path_from_utf8(*dir);
  return known_folder(id);
}

}  // namespace

// An empty variable counts as unset, so callers fall through to their defaults.
std::optional<std::string> env_value(const char* name) {
  auto value = process_variable(name);
  if (!value || value->empty())
    return std::nullopt;
  return value;
}

std::optional<fs::path> home_dir(const Environment&) {
  if (auto home = env_value("USERPROFILE"))
    return path_from_utf8(*home);
  return known_folder(FOLDERID_Profile);
}

std::string user_name() {
  wchar_t name[256];
  DWORD size = 256;
  // size counts the closing null: "anna" gives 5 and a view of 4, while 1 means an empty name.
  if (GetUserNameW(name, &size) && size > 1)
    return win::narrow(std::wstring_view(name, size - 1));
  return env_value("USERNAME").value_or("user");
}

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0)
      return {};
    // A truncated path returns the full buffer size, so only a smaller n is a whole path;
    // otherwise 260 grows to 520, then 1040.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<fs::path> local_app_data_dir(const Environment& env) {
  return variable_or_known(env, "LOCALAPPDATA", FOLDERID_LocalAppData);
}

fs::path temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
  // n leaves out the null when the path fits; a larger n is the size needed, with no path to use.
  if (n == 0 || n > MAX_PATH + 1)
    return fs::temp_directory_path();
  return fs::path(std::wstring(buffer, n));
}

std::optional<fs::path> user_runtime_dir(const Environment&) {
  return std::nullopt;
}

std::optional<fs::path> user_cache_dir(const Environment& env) {
  return local_app_data_dir(env);
}

std::vector<fs::path> wine_prefixes(const Environment&) {
  // One empty path, not an empty list, so a loop over the prefixes still runs once.
  return {fs::path()};
}

std::vector<fs::path> app_data_roots(const Environment& env) {
  auto dir = variable_or_known(env, "APPDATA", FOLDERID_RoamingAppData);
  return dir ? std::vector<fs::path>{*dir} : std::vector<fs::path>{};
}

std::vector<fs::path> program_data_roots(const Environment& env) {
  auto dir = variable_or_known(env, "PROGRAMDATA", FOLDERID_ProgramData);
  return dir ? std::vector<fs::path>{*dir} : std::vector<fs::path>{};
}

// On Windows the texts keep the names a Windows user knows.
std::string metaquotes_terminal_hint(const Environment&) {
  return "%APPDATA%\\MetaQuotes\\Terminal";
}

std::string service_build_hint() {
  return "bridge\\build_exe.bat";
}

}  // namespace korvane::platform
