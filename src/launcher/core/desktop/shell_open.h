#pragma once

#include <filesystem>

#include "base/result.h"
#include "launcher/core/action_result.h"

// Showing folders and files with the desktop's default application.
namespace korvane::launcher {

// Hands the absolute form of `path` to the desktop, without waiting. Fails when the path does
// not exist or the desktop's opener cannot be started.
Status open_path(const std::filesystem::path& path);

Status open_install_dir();

// Opens the user guide; on success the message is its full path.
ActionResult open_readme();

}  // namespace korvane::launcher
