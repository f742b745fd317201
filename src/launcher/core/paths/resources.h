#pragma once

#include <filesystem>

namespace korvane::launcher {

// The folder that holds the launcher's shipped data files (ea_payload, assets, icons, the example
// configuration, the user guide): $KORVANE_RESOURCE_DIR when set; else share/korvane beside the
// installed program (<prefix>/bin/../share/korvane); else the source tree's resources/ when the
// program runs from the build tree.
std::filesystem::path resource_dir();

}  // namespace korvane::launcher
