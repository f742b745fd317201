#include "launcher/core/update/installer_launch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "launcher/core/paths/launcher_settings.h"
#include "launcher/core/service/service_control.h"
#include "launcher/core/update/installer_download.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program_run.h"
#include "platform/text_path.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

InstallerLaunchSteps default_installer_launch_steps() {
  InstallerLaunchSteps steps;
  steps.verify_signature = [](const fs::path& installer) {
    // installer_trust is asked at each check, not once when the steps are built.
    const InstallerTrust trust = installer_trust();
    platform::SignaturePolicy policy;
    policy.trusted_roots = trust.trusted_roots;
    policy.expected_publisher = trust.publisher;
    return platform::verify_code_signature(installer, policy);
  };
  steps.stop_service = [] { stop_bridge(); };
  steps.start_detached = [](const std::vector<std::string>& argv, const fs::path& folder) {
    return platform::spawn_detached(argv, folder);
  };
  return steps;
}

Result<std::vector<std::string>> installer_command_line(const fs::path& installer) {
  using Command = Result<std::vector<std::string>>;
  auto found = platform::windows_program_command(installer);
  if (!found)
    return Command::failure(found.error());
  std::vector<std::string> command = std::move(*found);
  // What follows the program on the command line goes to that program, so the switches must come
  // after the installer's path.
  for (const char* option : INSTALLER_SWITCHES)
    command.emplace_back(option);
  return Command::success(std::move(command));
}

namespace {

// Resolves symbolic links in both paths, then compares them component by component, so
// KorvaneUpdate2/a.exe does not count as inside KorvaneUpdate, and neither does the folder itself.
// A path that cannot be resolved counts as outside, which leads to a copy.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec)
    return false;
  const fs::path base = fs::canonical(folder, ec);
  if (ec)
    return false;
  const auto [b, p] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
  return b == base.end() && p != real.end();
}

// The file to verify and run: the installer itself when it lies in the private work folder,
// else a copy of it put there.
Result<fs::path> private_installer(const fs::path& installer) {
  const fs::path workdir = update_workdir();
  // Must come before lies_inside, whose canonical call fails for a folder that does not exist.
  if (Status ready = ensure_private_workdir(workdir); !ready)
    return Result<fs::path>::failure(ready.error());
  if (lies_inside(installer, workdir))
    return Result<fs::path>::success(installer);
  const fs::path copy = workdir / installer.filename();
  if (Status copied = platform::copy_file_replacing(installer, copy, 0700); !copied)
    return Result<fs::path>::failure(copied.error());
  return Result<fs::path>::success(copy);
}

}  // namespace

ActionResult launch_installer(const fs::path& installer, const InstallerLaunchSteps& steps) {
  std::error_code ec;
  if (!fs::is_regular_file(installer, ec)) {
    return ActionResult::failure("安装程序不存在: " + platform::path_to_utf8(installer));
  }
  // Made absolute because the installer is started with its own folder as working folder, where a
  // relative path would point elsewhere.
  const fs::path full_path = fs::absolute(installer, ec);
  auto kept = private_installer(ec ? installer : full_path);
  if (!kept)
    return ActionResult::failure("无法启动安装程序: " + kept.error());
  const fs::path& target = *kept;

  // Nothing may change before the installer has proved where it comes from.
  const platform::SignatureVerdict verdict = steps.verify_signature
                                                 ? steps.verify_signature(target)
                                                 : platform::SignatureVerdict{false, "未校验", ""};
  // Steps without a verify function end here too, as their verdict is preset to not ok.
  if (!verdict.ok)
    return ActionResult::failure("安装程序签名校验失败: " + verdict.reason);

  try {
    // This step may be left empty; a missing start step is reported as a failure instead.
    if (steps.stop_service)
      steps.stop_service();
  } catch (const std::exception&) {
    // The installer closes what still holds its files.
  }

  // The service may already be stopped by now, so a failure below does not mean that nothing has
  // changed.
  auto command = installer_command_line(target);
  if (!command)
    return ActionResult::failure("无法启动安装程序: " + command.error());
  auto started = steps.start_detached ? steps.start_detached(*command, target.parent_path())
                                      : Result<int>::failure("no process starter");
  if (!started)
    return ActionResult::failure("无法启动安装程序: " + started.error());
  return ActionResult::success("已启动安装程序: " + platform::path_to_utf8(target.filename()));
}

void end_launcher_for_installer(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace korvane::launcher
