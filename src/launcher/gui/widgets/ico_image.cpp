/*
 * Decodes an icon file, picks its widest frame and scales it through pixman. Both public functions
 * prepare a premultiplied target, transparent or filled with the background, and let
 * `composite_scaled` draw over it in place. A failure at any stage comes out as a null QImage,
 * which callers have to test for.
 */
#include "launcher/gui/widgets/ico_image.h"

#include <pixman.h>

#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cstdlib>

namespace korvane::launcher::gui {

namespace fs = std::filesystem;

namespace {

// The widest frame of the file; of equally wide frames the last.
QImage widest_image(const fs::path& icon_file) {
  QImageReader reader(QString::fromStdU16String(icon_file.u16string()));
  QImage best;
  // The count can be 0 when the format does not report one; at least one read is still tried.
  const int count = std::max(reader.imageCount(), 1);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && !reader.jumpToImage(i))
      break;
    QImage frame = reader.read();
    // A frame that fails to decode is passed over, so the others can still be used.
    if (frame.isNull())
      continue;
    if (best.isNull() || frame.width() >= best.width())
      best = std::move(frame);
  }
  return best;
}

// Owns one pixman reference and gives it back at scope end. Copying is barred because two owners
// would release it twice.
struct PixmanImage {
  pixman_image_t* image;
  explicit PixmanImage(pixman_image_t* i) : image(i) {}
  ~PixmanImage() {
    if (image != nullptr)
      pixman_image_unref(image);
  }
  PixmanImage(const PixmanImage&) = delete;
  PixmanImage& operator=(const PixmanImage&) = delete;
};

// The pixels are shared, not copied, so `image` has to outlive the result and drawing into the
// result changes `image`.
pixman_image_t* wrap(QImage& image) {
  // Qt's premultiplied ARGB32 is pixman's a8r8g8b8: one native 32-bit word per pixel.
  return pixman_image_create_bits(PIXMAN_a8r8g8b8, image.width(), image.height(),
                                  reinterpret_cast<uint32_t*>(image.bits()),
                                  static_cast<int>(image.bytesPerLine()));
}

// Draws `source` scaled to the size of `target` over it with a Lanczos-3 filter. Shrinking
// samples with the kernel widened to the scale; enlarging reconstructs with it.
bool composite_scaled(const QImage& source, QImage& target) {
  // Declared before `from`, so it is destroyed after the pixman image that points into its pixels.
  QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  PixmanImage from(wrap(src));
  PixmanImage to(wrap(target));
  if (from.image == nullptr || to.image == nullptr)
    return false;
  // The transform maps target pixels back to source pixels, hence source over target: 256 down to
  // 64 gives 4.0.
  const double sx = static_cast<double>(src.width()) / target.width();
  const double sy = static_cast<double>(src.height()) / target.height();
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(from.image, &transform);
  // The kernel reaches past the picture's edges; repeating the edge pixels keeps the border from
  // fading into transparency.
  pixman_image_set_repeat(from.image, PIXMAN_REPEAT_PAD);
  const bool shrink_x = sx > 1.0, shrink_y = sy > 1.0;
  int n_values = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n_values, pixman_double_to_fixed(std::max(sx, 1.0)),
      pixman_double_to_fixed(std::max(sy, 1.0)),
      shrink_x ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3,
      shrink_y ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_LANCZOS3,
      shrink_x ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE,
      shrink_y ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE, 4, 4);
  if (params == nullptr)
    return false;
  const bool set =
      pixman_image_set_filter(from.image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n_values);
  // pixman keeps its own copy of the filter values, so they are freed whether or not setting them
  // worked.
  std::free(params);
  if (!set)
    return false;
  pixman_image_composite32(PIXMAN_OP_OVER, from.image, nullptr, to.image, 0, 0, 0, 0, 0, 0,
                           target.width(), target.height());
  return true;
}

}  // namespace

QImage lanczos_resize(const QImage& image, int width, int height) {
  QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  if (image.isNull() || !composite_scaled(image, target))
    return QImage();
  return target;
}

QImage load_icon_image(const fs::path& icon_file, int size, const QColor& background) {
  const QImage frame = widest_image(icon_file);
  if (frame.isNull())
    return QImage();
  QImage out(size, size, QImage::Format_ARGB32_Premultiplied);
  out.fill(background);
  if (!composite_scaled(frame.convertToFormat(QImage::Format_RGBA8888), out))
    return QImage();
  // RGB32 has no alpha; the picture has been blended with `background` by now.
  return out.convertToFormat(QImage::Format_RGB32);
}

}  // namespace korvane::launcher::gui
