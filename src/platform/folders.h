#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/environment.h"

// The folders the programs use, mapped from their Windows meaning to this system.
namespace korvane::platform {

// The value of an environment variable when it is set and not empty, read from the process;
// the folder variables come from an Environment snapshot instead.
std::optional<std::string> env_value(const char* name);

// The user's home folder ($HOME, else the password database), if there is one.
std::optional<std::filesystem::path> home_dir(const Environment& env = current_environment());

// The login name of the current user, as Wine names its folder under drive_c/users.
std::string user_name();

// The running program's own executable, symbolic links resolved.
std::filesystem::path executable_path();

// The per-user application-data folder (Windows: LOCALAPPDATA): the variable when set, else
// $XDG_DATA_HOME, else ~/.local/share. Nothing when there is no home folder either.
std::optional<std::filesystem::path> local_app_data_dir(
    const Environment& env = current_environment());

// The system's folder for temporary files.
std::filesystem::path temp_folder();

// The user's own folder for files that live only while the user is logged in
// ($XDG_RUNTIME_DIR), when the variable names an absolute path; nothing otherwise, and nothing on
// Windows, which has no such folder.
std::optional<std::filesystem::path> user_runtime_dir(
    const Environment& env = current_environment());

// The user's cache folder: $XDG_CACHE_HOME when it names an absolute path, else ~/.cache.
// Nothing when there is no home folder either. On Windows the local application data folder.
std::optional<std::filesystem::path> user_cache_dir(const Environment& env = current_environment());

// The Wine prefixes where MetaTrader may live: $WINEPREFIX when set, else those of ~/.wine and
// ~/.mt5 that exist, in that order. On Windows one empty path: the system's own drives, where
// map_drive_path gives a drive path as it is.
std::vector<std::filesystem::path> wine_prefixes(const Environment& env = current_environment());

// Roaming application-data roots (Windows: APPDATA): the variable when set, else
// <prefix>/drive_c/users/<user>/AppData/Roaming of every Wine prefix; none without a prefix.
std::vector<std::filesystem::path> app_data_roots(const Environment& env = current_environment());

// Machine-wide application-data roots (Windows: PROGRAMDATA): the variable when set, else
// <prefix>/drive_c/ProgramData of every Wine prefix.
std::vector<std::filesystem::path> program_data_roots(
    const Environment& env = current_environment());

// Where MetaTrader keeps its terminals' data folders, written as a user of this system finds it,
// for texts that say where the launcher looked: the first roaming root's MetaQuotes/Terminal,
// or, with no Wine prefix yet, the one Wine's default prefix would hold (~/.wine/…).
std::string metaquotes_terminal_hint(const Environment& env = current_environment());

// How a developer builds the service from this source tree on this system.
std::string service_build_hint();

}  // namespace korvane::platform
