/*
 * Turns the service's start at logon on and off through the platform's autostart entry, and
 * reports whether that entry exists. A switch in either direction goes ahead only on a supported
 * system and with a service executable in the install folder; when that file is missing, the build
 * output is copied in first. Failures come back as messages for the user.
 */
#include "launcher/core/desktop/autostart.h"

#include <system_error>

#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/layout.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "platform/text_path.h"

namespace korvane::launcher {
using platform::is_file;
namespace fs = std::filesystem;

bool get_autostart_enabled() {
  return platform::autostart_supported() && platform::autostart_entry_exists(AUTOSTART_VALUE);
}

ActionResult set_autostart(bool enabled) {
  if (!platform::autostart_supported())
    return ActionResult::failure("仅支持 Windows 开机自启");
  auto installed = installed_bridge_exe();
  if (!installed)
    return ActionResult::failure(installed.error());
  // Only the build output stands in for a missing install; the copy beside the launcher does not.
  if (const fs::path dist = dist_bridge_exe(); !is_file(*installed) && is_file(dist)) {
    // The file test below decides the outcome, so a copy that leaves no file ends in the request
    // to install first.
    platform::copy_file_replacing(dist, *installed);
  }
  if (!is_file(*installed)) {
    return ActionResult::failure("请先「安装/修复服务」，确保本地服务程序已安装");
  }
  if (enabled) {
    if (auto written = platform::write_autostart_entry(AUTOSTART_VALUE, *installed); !written) {
      return ActionResult::failure("注册表操作失败: " + written.error());
    }
    return ActionResult::success("已开启开机自启: " + platform::path_to_utf8(*installed));
  }
  if (auto removed = platform::remove_autostart_entry(AUTOSTART_VALUE); !removed) {
    return ActionResult::failure("注册表操作失败: " + removed.error());
  }
  return ActionResult::success("已关闭开机自启");
}

}  // namespace korvane::launcher
