#pragma once

#include <filesystem>

#include "base/result.h"

// Showing folders and files with the desktop's default application.
namespace korvane::launcher {

// Hands the absolute form of `path` to the desktop, without waiting. Fails when the path does
// not exist or the desktop's opener cannot be started.
Status open_path(const std::filesystem::path& path);

Status open_install_dir();

// Opens the user guide and gives its full path; on failure a sentence for the user. None of
// these waits for the opener: they take as long as starting it.
Result<std::filesystem::path> open_readme();

}  // namespace korvane::launcher
