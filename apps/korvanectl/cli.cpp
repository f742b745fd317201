/*
 * Holds the table of subcommands and the helpers through which they answer. The table comes from
 * including command_list.h twice, first to declare each function and then to call it. The two
 * value forms of report() turn their result into an ActionResult and hand it to the first form,
 * which chooses between record and sentence and gives the exit status. Messages, records and usage
 * errors pass through shown() just before they are printed.
 */
#include "cli.h"

#include <iostream>

#include "common/json_rules.h"
#include "common/strings.h"
#include "platform/text_path.h"

namespace korvane::korvanectl {

#define KORVANECTL_COMMAND(name) Subcommand name();
#include "command_list.h"
#undef KORVANECTL_COMMAND

const std::vector<Subcommand>& subcommands() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::vector<Subcommand> table = {
#define KORVANECTL_COMMAND(name) name(),
#include "command_list.h"
#undef KORVANECTL_COMMAND
  };
  return table;
}

std::string shown(std::string_view text) {
  return common::escape_terminal_controls(text);
}

void print_json(const Json& record) {
  // Compact JSON escapes the C0 controls already, not DEL or the C1 ones.
  std::cout << shown(common::dump_compact(record)) << std::endl;
}

int report(const Cli& cli, const launcher::ActionResult& result) {
  if (cli.json) {
    // In JSON mode a failure goes to standard output as well; "ok" and the exit status tell it
    // apart.
    print_json(Json{{"ok", result.ok}, {"message", result.message}});
  } else {
    (result.ok ? std::cout : std::cerr) << shown(result.message) << std::endl;
  }
  return result.ok ? 0 : 1;
}

int report(const Cli& cli, const Result<std::string>& result) {
  return report(cli, result ? launcher::ActionResult::success(*result)
                            : launcher::ActionResult::failure(result.error()));
}

int report(const Cli& cli, const Result<std::filesystem::path>& result) {
  return report(cli, result ? launcher::ActionResult::success(platform::path_to_utf8(*result))
                            : launcher::ActionResult::failure(result.error()));
}

int usage_error(std::string_view text) {
  std::cerr << "korvanectl: " << shown(text) << "\n(korvanectl help 列出全部命令)" << std::endl;
  return 1;
}

}  // namespace korvane::korvanectl
