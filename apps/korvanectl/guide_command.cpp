// The setup guide of a role.
#include <iostream>

#include "cli.h"
#include "launcher/core/desktop/roles.h"
#include "launcher/core/desktop/setup_guide.h"

namespace korvane::korvanectl {

namespace {

int run_guide(const Cli& cli) {
  // The role is read the way the launcher reads it, from "--role=" among the arguments, the
  // environment or the program's name; "--role ROLE" is accepted as well.
  std::vector<std::string> role_args;
  for (std::size_t i = 0; i < cli.args.size(); ++i) {
    if (cli.args[i] == "--role") {
      if (i + 1 >= cli.args.size())
        return usage_error("--role 缺少取值");
      role_args.push_back("--role=" + cli.args[++i]);
    } else if (cli.args[i].starts_with("--role=")) {
      role_args.push_back(cli.args[i]);
    } else {
      return usage_error("guide 不认识的参数: " + cli.args[i]);
    }
  }
  const std::string role = launcher::resolve_launcher_role(role_args);
  if (cli.json) {
    Json steps = Json::array();
    for (const auto& step : launcher::setup_steps_for_role(role)) {
      steps.push_back(Json{{"title", step.title}, {"body", step.body}});
    }
    print_json(Json{{"role", role}, {"title", launcher::role_title(role)}, {"steps", steps}});
  } else {
    std::cout << launcher::help_text_for_role(role) << std::flush;
  }
  return 0;
}

}  // namespace

Subcommand guide_command() {
  return {"guide", "[--role ROLE]", "设置向导（纯文本）", run_guide};
}

}  // namespace korvane::korvanectl
