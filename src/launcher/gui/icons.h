#pragma once

#include <QImage>
#include <filesystem>

// The header's 40 × 40 image made from the application icon (found by find_desktop_icon).
namespace korvane::launcher::gui {

inline constexpr int HEADER_IMAGE_SIZE = 40;

// The widest image of the icon file (the last of equally wide ones), resized to 40 × 40 with a
// Lanczos-3 filter and laid over the window background. A null image when the file cannot be
// read or decoded.
QImage load_header_image(const std::filesystem::path& icon_file);

}  // namespace korvane::launcher::gui
