#pragma once

#include <QColor>
#include <QImage>
#include <filesystem>

// Reading an icon file's best image and scaling it with a Lanczos-3 filter.
namespace korvane::launcher::gui {

// The widest image of the icon file (the last of equally wide ones), resized to size × size with a
// Lanczos-3 filter and laid over `background`. A null image when the file cannot be read or
// decoded.
QImage load_icon_image(const std::filesystem::path& icon_file, int size, const QColor& background);

// Resizes an image with a Lanczos-3 filter (pixman's separable convolution).
QImage lanczos_resize(const QImage& image, int width, int height);

}  // namespace korvane::launcher::gui
