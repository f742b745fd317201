/*
 * Finds the user's folders from an Environment passed in, with the account database or fixed
 * places under home as fallbacks. Windows-style folders are looked up in two steps: a direct
 * variable such as APPDATA wins, otherwise the paths are built inside the Wine prefixes found. A
 * folder that can't be worked out comes back as an empty optional, path or list, so callers must
 * check before joining names to it.
 */
#include "platform/folders.h"
#include "platform/text_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace korvane::platform {
namespace fs = std::filesystem;

// Reads the process's own environment, and treats a variable set to nothing as unset.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_dir(const Environment& env) {
  if (auto home = env.get("HOME"))
    return fs::path(*home);
  // HOME comes first, so it can override the account's folder; getpwuid gives null when the user
  // has no entry.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

// The account database comes before USER here, and the last fallback keeps the name from being
// empty, since it becomes a path component under drive_c/users.
std::string user_name() {
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name && *pw->pw_name) {
    return pw->pw_name;
  }
  if (auto user = env_value("USER"))
    return *user;
  return "user";
}

fs::path executable_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::optional<fs::path> local_app_data_dir(const Environment& env) {
  if (auto dir = env.get("LOCALAPPDATA"))
    return fs::path(*dir);
  if (auto dir = env.get("XDG_DATA_HOME"))
    return fs::path(*dir);
  if (auto home = home_dir(env))
    return *home / ".local" / "share";
  return std::nullopt;
}

// Throws filesystem_error when the temporary folder is missing or isn't a folder, as no error code
// is passed.
fs::path temp_folder() {
  return fs::temp_directory_path();
}

std::optional<fs::path> user_runtime_dir(const Environment& env) {
  // A relative value is not a folder of the user's; the base directory rules say to ignore it.
  if (auto dir = env.get("XDG_RUNTIME_DIR"); dir && fs::path(*dir).is_absolute())
    return fs::path(*dir);
  return std::nullopt;
}

std::optional<fs::path> user_cache_dir(const Environment& env) {
  if (auto dir = env.get("XDG_CACHE_HOME"); dir && fs::path(*dir).is_absolute())
    return fs::path(*dir);
  if (auto home = home_dir(env))
    return *home / ".cache";
  return std::nullopt;
}

// WINEPREFIX is taken as given, without checking that it exists, and hides the default prefixes.
// Those are listed only when they are folders, .wine before .mt5.
std::vector<fs::path> wine_prefixes(const Environment& env) {
  if (auto prefix = env.get("WINEPREFIX"))
    return {fs::path(*prefix)};
  std::vector<fs::path> found;
  if (auto home = home_dir(env)) {
    for (const char* name : {".wine", ".mt5"}) {
      std::error_code ec;
      if (fs::is_directory(*home / name, ec))
        found.push_back(*home / name);
    }
  }
  return found;
}

std::vector<fs::path> app_data_roots(const Environment& env) {
  if (auto dir = env.get("APPDATA"))
    return {fs::path(*dir)};
  std::vector<fs::path> roots;
  // No prefix at all: nothing, rather than the place where Wine would make one, since anything
  // written there would later pass for a prefix.
  for (const auto& prefix : wine_prefixes(env)) {
    roots.push_back(prefix / "drive_c" / "users" / user_name() / "AppData" / "Roaming");
  }
  return roots;
}

std::vector<fs::path> program_data_roots(const Environment& env) {
  if (auto dir = env.get("PROGRAMDATA"))
    return {fs::path(*dir)};
  std::vector<fs::path> roots;
  for (const auto& prefix : wine_prefixes(env))
    roots.push_back(prefix / "drive_c" / "ProgramData");
  return roots;
}

// Names the first root even if nothing is there yet; without a root it falls back to a text with a
// literal "~", meant for display and not for opening.
std::string metaquotes_terminal_hint(const Environment& env) {
  const auto roots = app_data_roots(env);
  if (!roots.empty())
    return path_to_utf8(roots.front() / "MetaQuotes" / "Terminal");
  return "~/.wine/drive_c/users/" + user_name() + "/AppData/Roaming/MetaQuotes/Terminal";
}

std::string service_build_hint() {
  return "scripts/build";
}

}  // namespace korvane::platform
