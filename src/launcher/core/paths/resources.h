#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace korvane::launcher {

// The folder that holds the launcher's shipped data files (ea_payload, assets, icons, the example
// configuration, the user guide): $KORVANE_RESOURCE_DIR when set; else share/korvane beside the
// installed program (<prefix>/bin/../share/korvane); else the source tree's resources/ when the
// program runs from the build tree.
std::filesystem::path resource_dir();

// The folders the launcher's own files (its icon, the support image) are looked for in.
struct ResourceFolders {
  std::filesystem::path resource_dir;
  std::filesystem::path program_dir;
  std::filesystem::path package_dir;
};

// The resource folder, the program folder and the package folder of this launcher.
ResourceFolders launcher_resource_folders();

// korvane.ico, then icon.ico, in the resource folder, the program folder, mql/installer/icons of
// the resource folder and the package folder, folder by folder; the first regular file wins.
std::optional<std::filesystem::path> find_desktop_icon(const ResourceFolders& folders);

inline constexpr const char* SUPPORT_IMAGE_NAME = "wechat_support_qr.png";

// The folders searched for the support image, in order: the resource folder, its assets, the
// program folder, its assets, and the package folder's assets.
std::vector<std::filesystem::path> support_image_folders(const ResourceFolders& folders);

// The first folder's support image that is a regular file.
std::optional<std::filesystem::path> find_support_image(
    const std::vector<std::filesystem::path>& folders);

}  // namespace korvane::launcher
