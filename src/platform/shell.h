#pragma once

#include <string>

#include "base/result.h"

// Handing a file, folder or web address to the desktop's default application.
namespace korvane::platform {

// Starts the desktop's opener (xdg-open; open on macOS) with `target` as its one argument,
// detached and not waited for. Fails when the opener cannot be started.
Status open_with_desktop(const std::string& target);

}  // namespace korvane::platform
