#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

// Showing folders and files with the desktop's default application, and web pages in the
// default browser.
namespace korvane::launcher {

// Hands the absolute form of `path` to the desktop, without waiting. Fails when the path does
// not exist or the desktop's opener cannot be started.
Status open_path(const std::filesystem::path& path);

Status open_install_dir();

// Hands an absolute http or https address to the desktop, without waiting. Anything else (another
// scheme, no host, blanks or control characters) fails without starting the opener, so a
// configured address can never become an option or a local file for it.
Status open_url(std::string_view url);

// Opens the user guide and gives its full path; on failure a sentence for the user. None of
// these waits for the opener: they take as long as starting it.
Result<std::filesystem::path> open_readme();

}  // namespace korvane::launcher
