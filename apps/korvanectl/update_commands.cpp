// Subcommands of an update: the check, the installer download and the installer launch.

#include <iostream>
#include <optional>
#include <string>

#include "cli.h"
#include "common/json_rules.h"
#include "launcher/core/desktop/roles.h"
#include "launcher/core/service/service_control.h"
#include "launcher/core/update/changelog.h"
#include "launcher/core/update/installer_download.h"
#include "launcher/core/update/installer_launch.h"
#include "launcher/core/update/update_check.h"
#include "platform/console.h"

namespace korvane::korvanectl {

namespace {

// The launcher role as the launcher reads it: "--role=ROLE" (or "--role ROLE") among the
// arguments, else the environment or the program's name. The other arguments go to `rest`.
std::string take_role(const std::vector<std::string>& args, std::vector<std::string>& rest,
                      bool& missing) {
  std::vector<std::string> role_args;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--role") {
      if (i + 1 >= args.size()) {
        // The role returned after this is not to be used. Both callers test `missing` first and
        // stop with a usage error.
        missing = true;
        break;
      }
      // Rewrites the two-word form into the one that resolve_launcher_role() is given elsewhere:
      // "--role follower" becomes "--role=follower". The index moves on, so the value does not end
      // up in `rest`.
      role_args.push_back("--role=" + args[++i]);
    } else if (args[i].starts_with("--role=")) {
      role_args.push_back(args[i]);
    } else {
      // Nothing is refused here, because the callers differ: update-check allows no other argument
      // and download-update allows one.
      rest.push_back(args[i]);
    }
  }
  return launcher::resolve_launcher_role(role_args);
}

// What the launcher's update card would say.
void print_update(const launcher::UpdateInfo& info) {
  // The caller has already dealt with info.error, so a false flag here means that the check worked
  // and found nothing newer.
  if (!info.needs_update) {
    std::cout << "已是最新版本 (v" << shown(info.current_version) << ")" << std::endl;
    return;
  }
  // Every text of the record comes from the cloud.
  std::cout << "发现新版本 " << (info.latest_version.empty() ? "?" : shown(info.latest_version))
            << "（当前 " << shown(info.current_version) << "）\n"
            << (info.message.empty() ? "发现新版本，可一键下载并安装。" : shown(info.message))
            << "\n";
  // An absent changelog and one that formats to nothing both give an empty text, and the heading
  // is then left out.
  const std::string brief =
      info.changelog ? launcher::format_changelog_brief(*info.changelog) : std::string();
  if (!brief.empty())
    std::cout << "更新内容：\n" << shown(brief) << "\n";
  // Either sign is enough: the general flag or a list that names at least one kind.
  if (info.requires_ea_reinstall || !info.ea_reinstall_kinds.empty()) {
    std::cout << "⚠ 本次更新包含 EA 改动，安装启动器后请重新「一键安装 EA」。\n";
  }
  std::cout << "下载地址: " << shown(info.update_url) << std::endl;
}

int run_update_check(const Cli& cli) {
  std::vector<std::string> rest;
  bool missing = false;
  const auto role = take_role(cli.args, rest, missing);
  if (missing)
    return usage_error("--role 缺少取值");
  if (!rest.empty())
    return usage_error("update-check 不接受参数 " + rest.front());

  // The running service is asked where --port points.
  const auto probe = [&cli](double timeout) {
    return launcher::running_bridge_version(timeout, cli.at);
  };
  const launcher::UpdateInfo info =
      launcher::check_bridge_update(launcher::UPDATE_CHECK_TIMEOUT_SECONDS, role, probe);
  if (cli.json) {
    // A failed check prints its record too, on standard output, so JSON readers get one in either
    // case.
    print_json(launcher::update_info_to_json(info));
  } else if (info.error) {
    std::cerr << "检查更新失败: " << shown(*info.error) << std::endl;
  } else {
    print_update(info);
  }
  // An available update is not a failure: the status is 1 only when the check itself went wrong.
  return info.error ? 1 : 0;
}

int run_download_update(const Cli& cli) {
  std::vector<std::string> rest;
  bool missing = false;
  const auto role = take_role(cli.args, rest, missing);
  if (missing)
    return usage_error("--role 缺少取值");
  if (rest.size() > 1)
    return usage_error("download-update 最多接受一个下载地址");
  // An empty value means that no address was given on the command line, and the download then has
  // only the role to go by.
  const std::optional<std::string> address =
      rest.empty() ? std::nullopt : std::optional<std::string>(rest.front());

  // On a terminal the reports overwrite one line; elsewhere each gets a line of its own.
  const bool terminal = platform::stderr_is_terminal();
  // Set once a line has been drawn in place, which leaves the cursor at its end without a newline.
  bool drawn = false;
  auto progress = [&](const std::string& message, std::optional<double>) {
    // With --json there are no progress lines, only the final record.
    if (cli.json)
      return;
    if (terminal) {
      // "\r" goes back to the start of the line and "\033[K" clears what a longer earlier message
      // left behind. Both stay outside shown(), which would write them out as plain text.
      std::cerr << "\r" << shown(message) << "\033[K" << std::flush;
      drawn = true;
    } else {
      std::cerr << shown(message) << "\n";
    }
  };
  const auto result = launcher::download_installer_update(role, address, progress);
  // Ends the line drawn in place; otherwise the result would be printed right behind the last
  // progress message.
  if (drawn)
    std::cerr << "\n";
  return report(cli, result);
}

int run_launch_installer(const Cli& cli) {
  if (cli.args.size() != 1)
    return usage_error("launch-installer 需要安装程序的路径");
  // Starts from the default steps and replaces only the one that stops the service, so that
  // --port, --mt4-port and --only-under apply to it as they do to the stop subcommand.
  launcher::InstallerLaunchSteps steps = launcher::default_installer_launch_steps();
  steps.stop_service = [&cli] {
    launcher::StopOptions options;
    options.only_under = cli.only_under;
    launcher::stop_bridge(cli.at, options);
  };
  return report(cli, launcher::launch_installer(cli.args.front(), steps));
}

}  // namespace

Subcommand update_check_command() {
  return {"update-check", "[--role ROLE]", "检查新版本", run_update_check};
}
Subcommand download_update_command() {
  return {"download-update", "[ADDRESS]", "下载安装包并解压（可加 --role ROLE）",
          run_download_update};
}
Subcommand launch_installer_command() {
  return {"launch-installer", "PATH", "校验签名后停止服务并启动安装程序", run_launch_installer};
}

}  // namespace korvane::korvanectl
