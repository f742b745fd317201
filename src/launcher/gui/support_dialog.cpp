#include "launcher/gui/support_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

#include <QPointer>

#include "launcher/core/paths/resources.h"
#include "launcher/gui/texts.h"
#include "launcher/gui/widgets/builders.h"
#include "launcher/gui/widgets/geometry.h"
#include "launcher/gui/widgets/palette.h"
#include "launcher/gui/widgets/theme.h"

namespace korvane::launcher::gui {

namespace fs = std::filesystem;

namespace {

const QString TITLE = QStringLiteral("客服微信");

void add_centered(QVBoxLayout* rows, QWidget* widget, int left_right, int below) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(left_right, 0, left_right, 0);
  row->addWidget(widget, 0, Qt::AlignHCenter);
  rows->addLayout(row);
  rows->addSpacing(below);
}

}  // namespace

int support_image_factor(int width, int height) {
  const int larger = std::max(width, height);
  if (width <= 0 || height <= 0 || larger <= SUPPORT_IMAGE_TARGET)
    return 1;
  // Whole numbers only, so that a half is seen exactly: larger / 260 = whole + rest / 260.
  const int whole = larger / SUPPORT_IMAGE_TARGET;
  // Doubling the rest compares it with a half without fractions. For 650, whole is 2 and the rest
  // 130, an exact half, and the even 2 stays; for 910, whole is 3 with the same rest, so the
  // factor becomes 4.
  const int twice_rest = 2 * (larger % SUPPORT_IMAGE_TARGET);
  int factor = whole;
  if (twice_rest > SUPPORT_IMAGE_TARGET || (twice_rest == SUPPORT_IMAGE_TARGET && whole % 2 != 0))
    factor = whole + 1;
  return std::max(1, factor);
}

QImage subsample(const QImage& image, int factor) {
  if (factor <= 1 || image.isNull())
    return image;
  // Four bytes a pixel, whatever format the file had; the QRgb casts below rely on it.
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  // Rounded up, so a partial last step still gives a pixel: 501 wide by 2 gives 251, and the last
  // one reads column 500, still inside the source.
  const int width = (source.width() + factor - 1) / factor;
  const int height = (source.height() + factor - 1) / factor;
  QImage out(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const auto* from = reinterpret_cast<const QRgb*>(source.constScanLine(y * factor));
    auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < width; ++x)
      to[x] = from[x * factor];
  }
  return out;
}

void SupportDialog::open(const WindowContext& context) {
  // The image: none installed, unreadable, or shrunk for showing.
  struct Found {
    bool installed = false;
    QImage image;
  };
  QPointer<QWidget> window = context.window;
  Dialogs* dialogs = context.dialogs;
  context.runner->run<Found>(
      [] {
        Found found;
        const auto path = find_support_image(support_image_folders(launcher_resource_folders()));
        found.installed = path.has_value();
        if (path && found.image.load(QString::fromStdU16String(path->u16string()), "PNG"))
          found.image = subsample(found.image,
                                  support_image_factor(found.image.width(), found.image.height()));
        return found;
      },
      [window, dialogs](Result<Found> found) {
        if (!window)
          return;
        if (!found || !found->installed) {
          dialogs->info(window, TITLE, QStringLiteral("暂未配置客服二维码"));
          return;
        }
        if (found->image.isNull()) {
          dialogs->error(window, TITLE, QStringLiteral("二维码图片无法加载"));
          return;
        }
        auto* dialog = new SupportDialog(window, found->image);
        show_centered(dialog, window);
        dialog->setFocus();
      });
}

SupportDialog::SupportDialog(QWidget* owner, const QImage& image) : QDialog(owner) {
  // Each opening makes a new dialog that nobody else keeps, so closing must free it; otherwise
  // closed ones would pile up under the window until it goes.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(TITLE);
  QVBoxLayout* rows =
      dialog_rows(this, QStringLiteral("support_dialog"), q(CARD), QMargins(0, 16, 0, 0));
  add_centered(rows, dialog_heading(this, QStringLiteral("微信扫码联系客服")), 0, 8);
  auto* picture = new QLabel(this);
  picture->setObjectName(QStringLiteral("support_image"));
  picture->setAccessibleName(QStringLiteral("客服微信二维码"));
  set_theme_style(picture, "Card");
  picture->setPixmap(QPixmap::fromImage(image));
  add_centered(rows, picture, 20, 8);
  add_centered(rows, make_label(this, QStringLiteral("打开微信 · 扫一扫"), "CardMuted"), 0, 16);
  QPushButton* close_button =
      make_button(this, QStringLiteral("support_close"), QStringLiteral("关闭"));
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  add_centered(rows, close_button, 0, 16);
}

}  // namespace korvane::launcher::gui
