#include "launcher/gui/icons.h"

#include <QColor>
#include <QString>

#include "launcher/gui/widgets/ico_image.h"
#include "launcher/gui/widgets/palette.h"

namespace korvane::launcher::gui {

QImage load_header_image(const std::filesystem::path& icon_file) {
  return load_icon_image(icon_file, HEADER_IMAGE_SIZE,
                         QColor(QString::fromLatin1(BG.data(), BG.size())));
}

}  // namespace korvane::launcher::gui
