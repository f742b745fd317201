// Starting the service at logon.
#include <iostream>

#include "cli.h"
#include "launcher/core/desktop/autostart.h"

namespace korvane::korvanectl {

namespace {

int run_autostart(const Cli& cli) {
  if (cli.args.size() != 1)
    return usage_error("autostart 需要 on、off 或 status");
  const std::string& what = cli.args.front();
  // The comparison itself gives the flag, so "on" passes true and "off" passes false.
  if (what == "on" || what == "off")
    return report(cli, launcher::set_autostart(what == "on"));
  if (what != "status")
    return usage_error("autostart 需要 on、off 或 status");
  const bool enabled = launcher::get_autostart_enabled();
  if (cli.json) {
    print_json(Json{{"enabled", enabled}});
  } else {
    std::cout << (enabled ? "开机自启已开启" : "开机自启未开启") << std::endl;
  }
  // The status is 0 whether autostart is on or off. A script has to read the output to tell the
  // two apart.
  return 0;
}

}  // namespace

Subcommand autostart_command() {
  return {"autostart", "on|off|status", "开机自动启动服务", run_autostart};
}

}  // namespace korvane::korvanectl
