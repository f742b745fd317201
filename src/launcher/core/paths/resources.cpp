#include "launcher/core/paths/resources.h"

#include <system_error>

#include "platform/folders.h"
#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

fs::path resource_dir() {
  if (auto dir = platform::current_environment().get("KORVANE_RESOURCE_DIR"))
    return platform::path_from_utf8(*dir);
  // One kind of separator in the texts that show the path: the system's own.
  const fs::path installed = platform::executable_path().parent_path().parent_path() /
                             fs::path(KORVANE_INSTALL_RESOURCE_SUBDIR).make_preferred();
  std::error_code ec;
  if (fs::is_directory(installed, ec))
    return installed;
  return platform::path_from_utf8(KORVANE_SOURCE_RESOURCE_DIR);
}

}  // namespace korvane::launcher
