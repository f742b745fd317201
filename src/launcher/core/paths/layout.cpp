/*
 * Composes the paths of the service's files from three base folders: the install folder, the
 * launcher's own folder and the package folder under the resources. Paths in the install folder
 * are Results, because obtaining that folder can fail; the others are plain paths and say nothing
 * about whether the file exists.
 */
#include "launcher/core/paths/layout.h"

#include <system_error>

#include "common/config.h"
#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/resources.h"
#include "platform/files.h"
#include "platform/folders.h"

namespace korvane::launcher {
using platform::is_file;
namespace fs = std::filesystem;

namespace {

using PathResult = Result<fs::path>;

// The copy beside the launcher wins over the packaged one. The fallback is returned untested.
fs::path program_copy_or_package(std::string_view name) {
  const fs::path beside = app_dir() / name;
  if (is_file(beside))
    return beside;
  return bridge_package_dir() / name;
}

// Passes a failure of install_dir() on unchanged, so callers see why the folder was unavailable.
PathResult in_install_dir(std::string_view name) {
  auto dir = install_dir();
  if (!dir)
    return dir;
  return PathResult::success(*dir / name);
}

}  // namespace

// The configuration module decides the folder, so that the launcher installs the service exactly
// where both programs read the configuration.
PathResult install_dir() {
  return common::config_dir();
}

fs::path app_dir() {
  return platform::executable_path().parent_path();
}

fs::path bridge_package_dir() {
  return resource_dir() / "bridge";
}

PathResult pid_path() {
  return in_install_dir(PID_FILENAME);
}

PathResult config_path() {
  return in_install_dir(CONFIG_FILENAME);
}

PathResult installed_bridge_exe() {
  return in_install_dir(BRIDGE_EXE_NAME);
}

fs::path sibling_bridge_exe() {
  return app_dir() / BRIDGE_EXE_NAME;
}

fs::path dist_bridge_exe() {
  return bridge_package_dir() / "dist" / BRIDGE_EXE_NAME;
}

fs::path example_config_src() {
  return program_copy_or_package(EXAMPLE_CONFIG_FILENAME);
}

fs::path readme_path() {
  return program_copy_or_package(README_FILENAME);
}

}  // namespace korvane::launcher
