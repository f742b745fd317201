/*
 * Finds the application icon on disk and turns it into the header picture. The folders are passed
 * in as a value, so the search itself does not depend on where the launcher is installed. Finding
 * no icon is a normal result, and a caller has to test for it before loading the image.
 */
#include "launcher/gui/icons.h"

#include <QColor>
#include <QString>
#include <system_error>

#include "launcher/core/paths/layout.h"
#include "launcher/core/paths/resources.h"
#include "launcher/gui/widgets/ico_image.h"
#include "launcher/gui/widgets/palette.h"

namespace korvane::launcher::gui {

namespace fs = std::filesystem;

namespace {

constexpr const char* ICON_NAMES[] = {"korvane.ico", "icon.ico"};

// The error code keeps an unreadable or missing path from throwing; it counts as not found.
bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

IconFolders launcher_icon_folders() {
  return {resource_dir(), app_dir(), bridge_package_dir()};
}

std::optional<fs::path> resolve_desktop_icon(const IconFolders& folders) {
  const fs::path in_order[] = {folders.resource_dir, folders.program_dir,
                               folders.resource_dir / "mql" / "installer" / "icons",
                               folders.package_dir};
  for (const fs::path& folder : in_order) {
    // An empty folder joined with a name would be a relative path, looked up in the current
    // directory.
    if (folder.empty())
      continue;
    // The folder outranks the name: icon.ico in the resource folder is taken before korvane.ico in
    // the program folder.
    for (const char* name : ICON_NAMES) {
      if (regular_file_exists(folder / name))
        return folder / name;
    }
  }
  return std::nullopt;
}

QImage load_header_image(const fs::path& icon_file) {
  return load_icon_image(icon_file, HEADER_IMAGE_SIZE,
                         QColor(QString::fromLatin1(BG.data(), BG.size())));
}

}  // namespace korvane::launcher::gui
