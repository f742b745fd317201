/*
 * Builds a Windows icon file in memory and writes it in one go. The images are encoded first,
 * because the directory at the front states the size and offset of each bitmap behind it. All
 * numbers go out little-endian.
 */
#include "support/ico_fixture.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QtEndian>

namespace korvane::testing {

namespace {

void put16(QByteArray& out, quint16 value) {
  const quint16 le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), 2);
}

void put32(QByteArray& out, quint32 value) {
  const quint32 le = qToLittleEndian(value);
  out.append(reinterpret_cast<const char*>(&le), 4);
}

// A BITMAPINFOHEADER with the doubled height of icons, bottom-up BGRA rows and an empty AND
// mask (the alpha channel decides).
QByteArray bitmap(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  // One bit per pixel, with rows padded to 4 bytes: a width of 48 gives (79 / 32) * 4 = 8 bytes.
  const int mask_row = ((w + 31) / 32) * 4;
  QByteArray out;
  put32(out, 40);
  put32(out, static_cast<quint32>(w));
  put32(out, static_cast<quint32>(2 * h));
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, static_cast<quint32>(w * h * 4 + mask_row * h));
  for (int i = 0; i < 4; ++i)
    put32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    // A pixel is 0xAARRGGBB, so its little-endian bytes come out as blue, green, red, alpha.
    for (int x = 0; x < w; ++x)
      put32(out, image.pixel(x, y));
  }
  out.append(QByteArray(mask_row * h, '\0'));
  return out;
}

}  // namespace

void write_ico(const std::filesystem::path& file, const QList<QImage>& images) {
  QList<QByteArray> bitmaps;
  for (const QImage& image : images)
    bitmaps.append(bitmap(image));
  QByteArray out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<quint16>(images.size()));
  // The data starts behind the 6-byte header and 16 bytes per image: 38 for two images.
  quint32 offset = 6 + 16 * static_cast<quint32>(images.size());
  for (qsizetype i = 0; i < images.size(); ++i) {
    // A side of 256 does not fit in a byte and becomes 0, which the format reads as 256.
    out.append(static_cast<char>(images[i].width() % 256));
    out.append(static_cast<char>(images[i].height() % 256));
    out.append('\0');
    out.append('\0');
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<quint32>(bitmaps[i].size()));
    put32(out, offset);
    offset += static_cast<quint32>(bitmaps[i].size());
  }
  for (const QByteArray& data : bitmaps)
    out.append(data);
  QFile f(QString::fromStdString(file.string()));
  if (f.open(QIODevice::WriteOnly))
    f.write(out);
}

QImage filled(int size, const QColor& color) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(color);
  return image;
}

}  // namespace korvane::testing
