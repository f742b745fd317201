#pragma once

#include <filesystem>

#include "base/result.h"

namespace korvane::platform {

// The system's folder for temporary files.
std::filesystem::path temp_folder();

// Makes `dir` a folder that only the current user can enter, or checks that the one already
// there is the current user's own real folder (not a link, not another user's) and closes it to
// others. Fails with the system's text and the folder's name.
Status ensure_private_folder(const std::filesystem::path& dir);

}  // namespace korvane::platform
