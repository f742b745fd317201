// Subcommands that ask the cloud: the guest key and the launcher notice.
#include <iostream>

#include "cli.h"
#include "launcher/core/cloud/notice.h"
#include "launcher/core/cloud/user_key.h"

namespace korvane::korvanectl {

namespace {

int run_guest_key(const Cli& cli) {
  if (!cli.args.empty())
    return usage_error("guest-key 不接受参数");
  const Result<std::string> key = launcher::ensure_guest_user_key();
  // The key alone stays on standard output, for scripts.
  if (auto note = launcher::user_key_mirror_note(); key && note && !cli.json)
    std::cerr << *note << std::endl;
  return report(cli, key);
}

int run_notice(const Cli& cli) {
  if (!cli.args.empty())
    return usage_error("notice 不接受参数");
  const launcher::LauncherNotice notice = launcher::fetch_launcher_notice();
  if (cli.json) {
    print_json(notice.to_json());
  } else {
    // What the launcher's notice bar would show.
    std::cout << (notice.text.empty() ? std::string(launcher::DEFAULT_LAUNCHER_NOTICE_FALLBACK)
                                      : shown(notice.text))
              << std::endl;
  }
  return notice.ok ? 0 : 1;
}

}  // namespace

Subcommand guest_key_command() {
  return {"guest-key", "", "未设置 User Key 时申领本机客人 Key", run_guest_key};
}
Subcommand notice_command() {
  return {"notice", "", "云端公告", run_notice};
}

}  // namespace korvane::korvanectl
