// Subcommands over the service: its health, start, stop, install/repair and the start-up chain.
#include <iostream>

#include "cli.h"
#include "launcher/core/service/install.h"
#include "launcher/core/service/service_control.h"
#include "launcher/core/service/status_text.h"

namespace korvane::korvanectl {

namespace {

// The caller must have checked that cli.args is not empty, because front() needs an element. Only
// the first surplus argument is quoted.
int no_arguments(const Cli& cli, std::string_view name) {
  return usage_error(std::string(name) + " 不接受参数: " + cli.args.front());
}

int run_status(const Cli& cli) {
  if (!cli.args.empty())
    return no_arguments(cli, "status");
  const launcher::HealthReport health =
      launcher::check_health(launcher::DEFAULT_HEALTH_TIMEOUT, cli.at);
  auto command = launcher::resolve_bridge_command();
  const std::string mode = command ? command->mode : "";
  if (cli.json) {
    print_json(Json{{"ok", health.healthy},
                    {"busy", health.busy},
                    {"details", health.details},
                    {"mode", mode}});
  } else {
    const launcher::StatusText text = launcher::status_text(health, mode);
    // The texts carry what the service reported about itself.
    std::cout << shown(text.status) << "\n" << shown(text.detail) << std::endl;
  }
  return health.healthy ? 0 : 1;
}

int run_start(const Cli& cli) {
  if (!cli.args.empty())
    return no_arguments(cli, "start");
  return report(cli, launcher::start_bridge(cli.at));
}

int run_stop(const Cli& cli) {
  if (!cli.args.empty())
    return no_arguments(cli, "stop");
  launcher::StopOptions options;
  // Empty unless --only-under was given. It narrows what may be ended by name, while cli.at says
  // which endpoints are meant.
  options.only_under = cli.only_under;
  return report(cli, launcher::stop_bridge(cli.at, options));
}

int run_install(const Cli& cli) {
  if (!cli.args.empty())
    return no_arguments(cli, "install");
  // The call takes no endpoints, so --port and --mt4-port have no effect on this subcommand.
  return report(cli, launcher::install_or_repair());
}

int run_bootstrap(const Cli& cli) {
  if (!cli.args.empty())
    return no_arguments(cli, "bootstrap");
  launcher::BootstrapOptions options;
  // Passes on the ports from the command line, so that the start-up chain works with the same
  // endpoints as start and stop.
  options.at = cli.at;
  return report(cli, launcher::bootstrap_and_ensure_running(options));
}

}  // namespace

// The fields of a Subcommand are string views. The functions below fill them with literals, which
// live as long as the static table that holds them.
Subcommand status_command() {
  return {"status", "", "服务健康状况（运行中时退出码 0）", run_status};
}
Subcommand start_command() {
  return {"start", "", "启动本地服务", run_start};
}
Subcommand stop_command() {
  return {"stop", "", "停止本地服务", run_stop};
}
Subcommand install_command() {
  return {"install", "", "安装/修复服务", run_install};
}
Subcommand bootstrap_command() {
  return {"bootstrap", "", "安装/修复、申领 Key 并确保服务运行", run_bootstrap};
}

}  // namespace korvane::korvanectl
