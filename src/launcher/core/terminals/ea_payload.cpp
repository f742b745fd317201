/*
 * Locates the shipped EA payload and answers what it contains: its version, the compiled EA for a
 * platform and kind, and whether there is anything to install. The lookups go through
 * payload_ea_file, which takes file names from EA_FILE_NAMES and confirms that the file exists.
 */
#include "launcher/core/terminals/ea_payload.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "common/strings.h"
#include "launcher/core/paths/layout.h"
#include "launcher/core/paths/resources.h"
#include "platform/files.h"
#include "platform/text_path.h"

namespace korvane::launcher {
using platform::is_dir;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view PAYLOAD_FOLDER = "ea_payload";

constexpr std::size_t VERSION_FILE_MAX_BYTES = 1024;

}  // namespace

fs::path ea_payload_dir() {
  if (fs::path dir = resource_dir() / PAYLOAD_FOLDER; is_dir(dir))
    return dir;
  if (fs::path dir = app_dir() / PAYLOAD_FOLDER; is_dir(dir))
    return dir;
  // Returned untested. If the folder is missing, the version falls back to its default and
  // payload_ea_file finds nothing.
  return bridge_package_dir() / PAYLOAD_FOLDER;
}

std::string ea_package_version(const fs::path& payload) {
  // A version is a few characters; a larger file is not read beyond its beginning.
  const auto head = platform::read_file_head(payload / "version.txt", VERSION_FILE_MAX_BYTES);
  // The view points into the bytes held by head, so head must outlive it.
  std::string_view text = head ? std::string_view(head->bytes) : std::string_view();
  // A mark left by an editor would otherwise end up in the EA's file name.
  if (text.starts_with("\xEF\xBB\xBF"))
    text.remove_prefix(3);
  std::string version = common::trim(common::sanitize_utf8(text));
  return version.empty() ? std::string(DEFAULT_EA_PACKAGE_VERSION) : version;
}

std::string_view ea_kind_display_name(std::string_view kind) {
  return kind == EA_KIND_MASTER ? "喊单" : "跟单";
}

std::optional<fs::path> payload_ea_file(std::string_view platform, std::string_view kind,
                                        const fs::path& payload) {
  for (const auto& row : EA_FILE_NAMES) {
    if (row.platform != platform || row.kind != kind)
      continue;
    const fs::path file =
        payload / platform::path_from_utf8(platform) /
        platform::path_from_utf8(kind == EA_KIND_FOLLOWER ? EA_KIND_FOLLOWER : EA_KIND_MASTER) /
        platform::path_from_utf8(row.file_name);
    std::error_code ec;
    if (fs::is_regular_file(file, ec))
      return file;
    // The table has one row for each platform and kind, so no later row could match and the search
    // ends here.
    return std::nullopt;
  }
  return std::nullopt;
}

ActionResult ea_assets_ready(std::string_view kind, const fs::path& payload) {
  std::vector<std::string> found;
  std::vector<std::string> missing;
  for (std::string_view platform : {"mt4", "mt5"}) {
    if (auto file = payload_ea_file(platform, kind, payload)) {
      found.push_back(platform::path_to_utf8(file->filename()));
    } else {
      missing.push_back(std::string(platform) + "/" + std::string(kind));
    }
  }
  // One file is enough. With only the MT4 follower EA present, the message lists "Korvane(跟单).ex4"
  // as found and "mt5/follower" as missing.
  if (found.empty()) {
    return ActionResult::failure("安装包内未找到编译好的 EA（ex4/ex5），请重新下载启动器安装包");
  }
  std::string message = "将安装: " + common::join(found, ", ");
  if (!missing.empty())
    message += "（缺少: " + common::join(missing, ", ") + "）";
  return ActionResult::success(std::move(message));
}

}  // namespace korvane::launcher
