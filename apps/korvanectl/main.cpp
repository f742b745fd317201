// korvanectl: the launcher's operations on the command line, for machines without a desktop.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "common/strings.h"
#include "platform/console.h"
#include "platform/process.h"

namespace korvane::korvanectl {
namespace {

constexpr std::string_view GLOBAL_OPTIONS =
    "  --json             打印 JSON 记录而不是提示文字\n"
    "  --port N           本地服务端口（默认 18765）\n"
    "  --mt4-port N       MT4 监听端口（默认 80）\n"
    "  --only-under DIR   stop 按名称结束时只结束程序位于 DIR 内的服务\n";

void print_help() {
  std::cout << "用法: korvanectl [选项] 命令 [参数]\n\n命令:\n";
  for (const Subcommand& command : subcommands()) {
    std::string head = std::string(command.name);
    if (!command.synopsis.empty())
      head += " " + std::string(command.synopsis);
    std::cout << "  " << head;
    // Pads the name and synopsis to 28 columns. "status" has 6 characters and gets 22 spaces; a
    // head of 28 or more gets just the single space printed after this loop.
    for (std::size_t i = head.size(); i < 28; ++i)
      std::cout << ' ';
    std::cout << " " << command.summary << "\n";
  }
  std::cout << "\n选项:\n" << GLOBAL_OPTIONS;
}

std::optional<int> port_value(std::string_view text) {
  auto number = common::parse_whole_number(text);
  // The range is tested before the cast, so the value always fits in an int.
  if (!number || *number < 1 || *number > 65535)
    return std::nullopt;
  return static_cast<int>(*number);
}

// Takes the value of `--name=value` or `--name value`; nothing when `arg` is another option.
std::optional<std::string> option_value(const std::vector<std::string>& args, std::size_t& i,
                                        std::string_view name, bool& missing) {
  // An empty result has two meanings: `arg` is another option, or, with `missing` set, its value
  // is absent. The caller has to test `missing` to tell them apart.
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) {
      missing = true;
      return std::nullopt;
    }
    // Moves the caller's index onto the value, so that the caller's loop does not read it again as
    // an argument.
    return args[++i];
  }
  // The size test keeps the index in range, and the '=' test keeps "--portable" from passing as
  // "--port". For "--port=80", substr(7) leaves "80".
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    return arg.substr(name.size() + 1);
  }
  return std::nullopt;
}

int run(const std::vector<std::string>& args) {
  Cli cli;
  std::optional<std::string> command_name;
  // Global options are accepted before or after the command, since one pass sorts all the
  // arguments before the command runs.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool missing = false;
    if (arg == "--json") {
      cli.json = true;
    } else if (arg == "--help" || arg == "-h") {
      print_help();
      return 0;
    } else if (auto port = option_value(args, i, "--port", missing)) {
      auto value = port_value(*port);
      if (!value)
        return usage_error("--port 需要 1 到 65535 之间的端口号");
      cli.at.port = *value;
    } else if (auto mt4 = option_value(args, i, "--mt4-port", missing)) {
      auto value = port_value(*mt4);
      if (!value)
        return usage_error("--mt4-port 需要 1 到 65535 之间的端口号");
      cli.at.mt4_port = *value;
    } else if (auto dir = option_value(args, i, "--only-under", missing)) {
      cli.only_under = *dir;
    } else if (missing) {
      // This test has to follow the three option_value() calls, which set the flag. Without it a
      // trailing "--port" would be passed on to the subcommand.
      return usage_error(arg + " 缺少取值");
    } else if (!command_name && !arg.starts_with("-")) {
      command_name = arg;
    } else {
      // Unknown words with a dash land here too, so that a subcommand can have options of its own,
      // such as --path. Refusing the rest is left to the subcommand.
      cli.args.push_back(arg);
    }
  }
  if (!command_name || *command_name == "help") {
    print_help();
    // Both cases print the help, but only an explicit "help" counts as success.
    return command_name ? 0 : 1;
  }
  for (const Subcommand& command : subcommands()) {
    if (command.name == *command_name)
      return command.run(cli);
  }
  return usage_error("未知命令 " + *command_name);
}

}  // namespace
}  // namespace korvane::korvanectl

// The arguments come from the platform: on Windows argv is in the ANSI code page, not UTF-8.
int main() {
  korvane::platform::use_readable_console_streams();
  return korvane::korvanectl::run(korvane::platform::program_arguments());
}
