#pragma once

#include <QImage>
#include <filesystem>
#include <optional>

// The application icon: where it is found, and the header's 40 × 40 image made from it.
namespace korvane::launcher::gui {

struct IconFolders {
  std::filesystem::path resource_dir;
  std::filesystem::path program_dir;
  std::filesystem::path package_dir;
};

// The launcher's own folders, from the launcher library.
IconFolders launcher_icon_folders();

// korvane.ico, then icon.ico, in the resource folder, the program folder, mql/installer/icons of
// the resource folder and the package folder, folder by folder; the first regular file wins.
std::optional<std::filesystem::path> resolve_desktop_icon(const IconFolders& folders);

inline constexpr int HEADER_IMAGE_SIZE = 40;

// The widest image of the icon file (the last of equally wide ones), resized to 40 × 40 with a
// Lanczos-3 filter and laid over the window background. A null image when the file cannot be
// read or decoded.
QImage load_header_image(const std::filesystem::path& icon_file);

}  // namespace korvane::launcher::gui
