#pragma once

#include <filesystem>
#include <vector>

namespace korvane::launcher {

// The executables found at any depth below `folder` that may be the installer, best first: the
// names matching "Korvane-*-Setup-*.exe", then "Korvane-*Setup*.exe", then "*.exe" (letter case
// ignored; a file may appear in several of these lists), sorted stably so that names containing
// "Setup" come first and, within each group, larger files before smaller ones.
std::vector<std::filesystem::path> installer_candidates(const std::filesystem::path& folder);

}  // namespace korvane::launcher
