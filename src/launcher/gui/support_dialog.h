#pragma once

#include <QDialog>
#include <QImage>
#include <filesystem>
#include <optional>
#include <vector>

#include "launcher/gui/window_context.h"

// The support dialog "客服微信" and how its QR image is shrunk.
namespace korvane::launcher::gui {

// The displayed image's larger side is brought near this by a whole factor.
inline constexpr int SUPPORT_IMAGE_TARGET = 260;

// The whole factor for a width × height image: max / 260 rounded to the nearest (a half to the
// even neighbour) when the larger side exceeds 260, else 1; never below 1.
int support_image_factor(int width, int height);

// Keeps every factor-th pixel in both directions, from the first.
QImage subsample(const QImage& image, int factor);

// The dialog with the QR image, not modal; each press of "客服微信" opens one.
class SupportDialog : public QDialog {
 public:
  // Finds and reads the image off the window thread, then shows the dialog over the window, or
  // says that there is no image or that it cannot be read.
  static void open(const WindowContext& context);

  SupportDialog(QWidget* owner, const QImage& image);
};

}  // namespace korvane::launcher::gui
