/*
 * Installs or repairs the service's files and runs the start-up chain that ends with a running
 * service. Installation gathers a note per step and fails only when the folder is unavailable or
 * the executable cannot be copied; trouble with the configuration becomes a note. The chain stops
 * at the first failure of installation or user key, and starts the service only if the health
 * check does not find it healthy.
 */
#include "launcher/core/service/install.h"

#include <system_error>

#include "common/config.h"
#include "common/strings.h"
#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/layout.h"
#include "platform/files.h"
#include "platform/text_path.h"

namespace korvane::launcher {
using platform::is_file;
namespace fs = std::filesystem;

namespace {

// One file reached by two paths: the same resolved path, or the same file on disk.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path ra = fs::weakly_canonical(a, ec);
  const fs::path rb = fs::weakly_canonical(b, ec);
  if (!ec && ra == rb)
    return true;
  // Hard links are one file under different paths, which only equivalent() detects. If the
  // installed file does not exist yet the result is false, so a first install goes on to copy.
  return fs::equivalent(a, b, ec) && !ec;
}

// The build output comes before the copy beside the launcher. An empty path means that neither
// exists.
fs::path source_executable() {
  if (fs::path dist = dist_bridge_exe(); is_file(dist))
    return dist;
  if (fs::path sibling = sibling_bridge_exe(); is_file(sibling))
    return sibling;
  return {};
}

// Returns a note in every case, failures included, so the caller carries on. Both ways of writing
// ask for a private file.
std::string write_first_config(const fs::path& dest) {
  const fs::path example = example_config_src();
  if (is_file(example)) {
    if (auto copied = platform::copy_file_replacing(example, dest, platform::PRIVATE_FILE_MODE);
        !copied) {
      return "配置写入失败: " + copied.error();
    }
    return "已写入服务配置";
  }
  const std::string text = common::format_config_file(common::default_config());
  if (auto written = platform::write_private_file(dest, text); !written) {
    return "配置生成失败: " + written.error();
  }
  return "已生成默认服务配置";
}

}  // namespace

ActionResult install_or_repair() {
  auto dest = install_dir();
  if (!dest)
    return ActionResult::failure(dest.error());
  std::vector<std::string> notes{"目录: " + platform::path_to_utf8(*dest)};

  const fs::path installed = *dest / BRIDGE_EXE_NAME;
  if (const fs::path source = source_executable(); source.empty()) {
    // Nothing to copy; a later start reports the missing program if none is installed either.
    if (!is_file(installed))
      notes.emplace_back("未找到可复制的本地服务程序");
  } else if (same_file(source, installed)) {
    // Reached, for example, when the launcher runs from the install folder: its sibling is then
    // the installed file, which must not be copied onto itself.
    notes.emplace_back("本地服务程序已在安装目录");
  } else if (auto copied = platform::copy_file_replacing(source, installed); !copied) {
    return ActionResult::failure("复制 exe 失败: " + copied.error());
  } else {
    notes.emplace_back("已复制本地服务程序");
  }

  const fs::path config = *dest / CONFIG_FILENAME;
  std::error_code ec;
  // symlink_status() does not follow links, so even a link whose target is missing counts as an
  // existing configuration and is left alone.
  if (fs::exists(fs::symlink_status(config, ec))) {
    notes.emplace_back("配置已存在，跳过");
  } else {
    notes.push_back(write_first_config(config));
  }

  if (const fs::path script = bridge_package_dir() / RUN_SCRIPT_FILENAME; is_file(script)) {
    platform::copy_file_replacing(script, *dest / RUN_SCRIPT_FILENAME);
  }
  return ActionResult::success(common::join(notes, "\n"));
}

ActionResult bootstrap_and_ensure_running(const BootstrapOptions& options) {
  const ActionResult installed = install_or_repair();
  if (!installed.ok)
    return installed;
  // The key comes before the health check, so it is ensured even when the service is already
  // running, and a failure here prevents any start.
  const Result<std::string> key = ensure_guest_user_key(options.provision_timeout);
  if (!key)
    return ActionResult::failure(key.error());
  std::string key_text = " | Key " + *key;
  if (auto note = user_key_mirror_note())
    key_text += " | " + *note;
  // A healthy service is left as it is, and no second start is attempted.
  if (auto health = check_health(options.waits.health_timeout, options.at); health.healthy) {
    return ActionResult::success("服务已在运行 (v" + reported_version(health.details) + ")" +
                                 key_text);
  }
  const ActionResult started = start_bridge(options.at, options.waits);
  if (started.ok)
    return ActionResult::success(started.message + key_text);
  // The installation notes go first because they may explain the failed start, for instance that
  // no service executable was found to copy.
  return ActionResult::failure(installed.message + "\n" + started.message);
}

}  // namespace korvane::launcher
