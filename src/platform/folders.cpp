/*
 * Maps the Windows data folders to Linux paths, trying an explicit variable first, then the home
 * folder or the Wine prefixes. home_dir() feeds both the share folder and the prefix search, whose
 * results, joined with user_name(), become the roaming roots. Nothing is created, and only the
 * search below the home folder checks that a folder exists.
 */
#include "platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace korvane::platform {
namespace fs = std::filesystem;

namespace {

// The prefixes to map through: the existing ones, or Wine's default when there is none.
std::vector<fs::path> prefixes_or_default() {
  // The default is added without checking the disk, so the result is empty only when there is no
  // home folder.
  auto prefixes = wine_prefixes();
  if (prefixes.empty()) {
    if (auto home = home_dir())
      prefixes.push_back(*home / ".wine");
  }
  return prefixes;
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> home_dir() {
  if (auto home = env_value("HOME"))
    return fs::path(*home);
  // getpwuid() returns storage that a later lookup may overwrite, so the text is copied into a
  // path at once.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  return std::nullopt;
}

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
  // The kernel keeps this link to the running program; a failed read gives an empty path, which
  // callers must expect.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

std::optional<fs::path> local_app_data_dir() {
  if (auto dir = env_value("LOCALAPPDATA"))
    return fs::path(*dir);
  if (auto dir = env_value("XDG_DATA_HOME"))
    return fs::path(*dir);
  if (auto home = home_dir())
    return *home / ".local" / "share";
  return std::nullopt;
}

std::vector<fs::path> wine_prefixes() {
  // A set variable ends the search and is taken as it is, even if its folder is missing.
  if (auto prefix = env_value("WINEPREFIX"))
    return {fs::path(*prefix)};
  std::vector<fs::path> found;
  if (auto home = home_dir()) {
    for (const char* name : {".wine", ".mt5"}) {
      std::error_code ec;
      // With the error code, a folder that cannot be examined counts as absent instead of
      // throwing.
      if (fs::is_directory(*home / name, ec))
        found.push_back(*home / name);
    }
  }
  return found;
}

std::vector<fs::path> app_data_roots() {
  if (auto dir = env_value("APPDATA"))
    return {fs::path(*dir)};
  std::vector<fs::path> roots;
  for (const auto& prefix : prefixes_or_default()) {
    // For prefix /home/u/.wine and user u this gives
    // /home/u/.wine/drive_c/users/u/AppData/Roaming.
    roots.push_back(prefix / "drive_c" / "users" / user_name() / "AppData" / "Roaming");
  }
  return roots;
}

std::vector<fs::path> program_data_roots() {
  if (auto dir = env_value("PROGRAMDATA"))
    return {fs::path(*dir)};
  std::vector<fs::path> roots;
  // Without the default prefix used for the roaming roots, this list stays empty when no prefix is
  // found.
  for (const auto& prefix : wine_prefixes())
    roots.push_back(prefix / "drive_c" / "ProgramData");
  return roots;
}

}  // namespace korvane::platform
