#pragma once

#include <QImage>
#include <QList>
#include <filesystem>

namespace korvane::testing {

// Writes an .ico file holding these images (32-bit with alpha, each at most 256 wide), in this
// order.
void write_ico(const std::filesystem::path& file, const QList<QImage>& images);

// A square image of one colour.
QImage filled(int size, const QColor& color);

}  // namespace korvane::testing
