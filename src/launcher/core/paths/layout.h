#pragma once

#include <filesystem>

#include "base/result.h"

// Where the service's files lie: the install folder (shared with the configuration), the
// launcher's program folder and the package folder of shipped data files.
namespace korvane::launcher {

// The install folder, created with its parents on every call; the configuration lives in it.
Result<std::filesystem::path> install_dir();
// The folder of the running launcher executable, links resolved.
std::filesystem::path app_dir();
// The bridge folder of the resource folder.
std::filesystem::path bridge_package_dir();

Result<std::filesystem::path> pid_path();
Result<std::filesystem::path> config_path();

// The candidate service executables, in the order a start tries them.
Result<std::filesystem::path> installed_bridge_exe();
std::filesystem::path sibling_bridge_exe();
std::filesystem::path dist_bridge_exe();

// The program folder's copy when it exists as a file, else the package folder's path (which
// the caller tests).
std::filesystem::path example_config_src();
std::filesystem::path readme_path();

}  // namespace korvane::launcher
