// The support dialog "客服微信" and the footer's web links.
#include "launcher/gui/support_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <system_error>

#include "launcher/core/paths/launcher_settings.h"
#include "launcher/core/paths/layout.h"
#include "launcher/core/paths/resources.h"
#include "launcher/gui/bridge_launcher_app.h"
#include "launcher/gui/palette.h"
#include "launcher/gui/theme.h"

namespace korvane::launcher::gui {

namespace fs = std::filesystem;

namespace {

QString q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const QString TITLE = QStringLiteral("客服微信");

void add_centered(QVBoxLayout* rows, QWidget* widget, int left_right, int below) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(left_right, 0, left_right, 0);
  row->addWidget(widget, 0, Qt::AlignHCenter);
  rows->addLayout(row);
  rows->addSpacing(below);
}

}  // namespace

std::vector<fs::path> support_image_folders(const fs::path& resource_dir,
                                            const fs::path& program_dir,
                                            const fs::path& package_dir) {
  return {resource_dir, resource_dir / "assets", program_dir, program_dir / "assets",
          package_dir / "assets"};
}

std::optional<fs::path> find_support_image(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / SUPPORT_IMAGE_NAME;
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec))
      return candidate;
  }
  return std::nullopt;
}

int support_image_factor(int width, int height) {
  const int larger = std::max(width, height);
  if (width <= 0 || height <= 0 || larger <= SUPPORT_IMAGE_TARGET)
    return 1;
  // Whole numbers only, so that a half is seen exactly: larger / 260 = whole + rest / 260.
  const int whole = larger / SUPPORT_IMAGE_TARGET;
  const int twice_rest = 2 * (larger % SUPPORT_IMAGE_TARGET);
  int factor = whole;
  if (twice_rest > SUPPORT_IMAGE_TARGET || (twice_rest == SUPPORT_IMAGE_TARGET && whole % 2 != 0))
    factor = whole + 1;
  return std::max(1, factor);
}

QImage subsample(const QImage& image, int factor) {
  if (factor <= 1 || image.isNull())
    return image;
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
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

std::optional<fs::path> BridgeLauncherApp::_resolve_wechat_qr() const {
  return find_support_image(support_image_folders(resource_dir(), app_dir(), bridge_package_dir()));
}

void BridgeLauncherApp::_show_wechat_qr() {
  const auto path = _resolve_wechat_qr();
  if (!path) {
    dialogs_->info(this, TITLE, QStringLiteral("暂未配置客服二维码"));
    return;
  }
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(TITLE);
  dialog->setObjectName(QStringLiteral("support_dialog"));
  dialog->setStyleSheet(QStringLiteral("QDialog#support_dialog { background: %1; }").arg(q(CARD)));
  auto* rows = new QVBoxLayout(dialog);
  rows->setContentsMargins(0, 16, 0, 0);
  rows->setSpacing(0);
  rows->setSizeConstraint(QLayout::SetFixedSize);
  auto* heading = new QLabel(QStringLiteral("微信扫码联系客服"), dialog);
  set_theme_style(heading, "Card");
  heading->setStyleSheet(QStringLiteral("QLabel { font-size: 11pt; font-weight: bold; }"));
  add_centered(rows, heading, 0, 8);

  QImage image;
  if (!image.load(QString::fromStdU16String(path->u16string()), "PNG")) {
    dialogs_->error(this, TITLE, QStringLiteral("二维码图片无法加载"));
    delete dialog;
    return;
  }
  image = subsample(image, support_image_factor(image.width(), image.height()));
  auto* picture = new QLabel(dialog);
  picture->setObjectName(QStringLiteral("support_image"));
  set_theme_style(picture, "Card");
  picture->setPixmap(QPixmap::fromImage(image));
  add_centered(rows, picture, 20, 8);
  auto* hint = new QLabel(QStringLiteral("打开微信 · 扫一扫"), dialog);
  set_theme_style(hint, "CardMuted");
  add_centered(rows, hint, 0, 16);
  auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
  QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::close);
  add_centered(rows, close, 0, 16);

  dialog->show();
  if (QLayout* layout = dialog->layout())
    layout->activate();
  dialog->adjustSize();
  _center_toplevel(dialog);
  dialog->activateWindow();
  dialog->setFocus();
}

// --- web links: the default browser, whatever it makes of them

void BridgeLauncherApp::_open_admin() {
  if (calls_.open_url)
    calls_.open_url(admin_url());
}

void BridgeLauncherApp::_open_ea_gen() {
  if (calls_.open_url)
    calls_.open_url(ea_gen_url());
}

}  // namespace korvane::launcher::gui
