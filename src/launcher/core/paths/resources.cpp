#include "launcher/core/paths/resources.h"

#include <system_error>

#include "launcher/core/paths/layout.h"
#include "platform/folders.h"
#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

fs::path resource_dir() {
  if (auto dir = platform::current_environment().get("KORVANE_RESOURCE_DIR"))
    return platform::path_from_utf8(*dir);
  // One kind of separator in the texts that show the path: the system's own.
  const fs::path installed =
      platform::executable_path().parent_path().parent_path() /
      platform::path_from_utf8(KORVANE_INSTALL_RESOURCE_SUBDIR).make_preferred();
  std::error_code ec;
  if (fs::is_directory(installed, ec))
    return installed;
  return platform::path_from_utf8(KORVANE_SOURCE_RESOURCE_DIR);
}

namespace {

constexpr const char* ICON_NAMES[] = {"korvane.ico", "icon.ico"};

bool regular_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

ResourceFolders launcher_resource_folders() {
  return {resource_dir(), app_dir(), bridge_package_dir()};
}

std::optional<fs::path> find_desktop_icon(const ResourceFolders& folders) {
  const fs::path in_order[] = {folders.resource_dir, folders.program_dir,
                               folders.resource_dir / "mql" / "installer" / "icons",
                               folders.package_dir};
  for (const fs::path& folder : in_order) {
    if (folder.empty())
      continue;
    for (const char* name : ICON_NAMES) {
      if (regular_file_exists(folder / name))
        return folder / name;
    }
  }
  return std::nullopt;
}

std::vector<fs::path> support_image_folders(const ResourceFolders& folders) {
  return {folders.resource_dir, folders.resource_dir / "assets", folders.program_dir,
          folders.program_dir / "assets", folders.package_dir / "assets"};
}

std::optional<fs::path> find_support_image(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    if (regular_file_exists(folder / SUPPORT_IMAGE_NAME))
      return folder / SUPPORT_IMAGE_NAME;
  }
  return std::nullopt;
}

}  // namespace korvane::launcher
