// Finding MetaTrader terminals and installing the EAs into them.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "launcher/core/terminals/ea_install.h"
#include "launcher/core/terminals/ea_payload.h"
#include "launcher/core/terminals/terminal_discovery.h"
#include "platform/text_path.h"

namespace korvane::korvanectl {

namespace {

using launcher::TerminalEntry;

// The arguments of one subcommand: at most `positional` plain arguments and "--path DIR".
struct TerminalArgs {
  // Never holds more than `positional` entries; parse_args() refuses the next one.
  std::vector<std::string> plain;
  // Unset when --path was not given, in which case the subcommands work on the terminals that the
  // launcher finds by itself.
  std::optional<std::filesystem::path> path;
};

// On an empty result the usage error is already printed and `status` holds the exit status, so the
// caller just returns it. On success `status` is left alone.
std::optional<TerminalArgs> parse_args(const Cli& cli, std::string_view command,
                                       std::size_t positional, int& status) {
  TerminalArgs parsed;
  for (std::size_t i = 0; i < cli.args.size(); ++i) {
    const std::string& arg = cli.args[i];
    if (arg == "--path") {
      if (i + 1 >= cli.args.size()) {
        status = usage_error("--path 缺少取值");
        return std::nullopt;
      }
      // The next argument is taken as it stands, even with a leading dash. When --path is
      // repeated, the last one wins.
      parsed.path = cli.args[++i];
    } else if (arg.starts_with("--path=")) {
      // "--path=" has 7 characters, so the rest is the folder.
      parsed.path = arg.substr(7);
    } else if (!arg.starts_with("-") && parsed.plain.size() < positional) {
      // With a limit of 0, as for terminals, no plain word gets here and the first one is refused.
      // With 1, as for install-ea, the kind is stored and a second word is refused.
      parsed.plain.push_back(arg);
    } else {
      status = usage_error(std::string(command) + " 不认识的参数: " + arg);
      return std::nullopt;
    }
  }
  return parsed;
}

// What the launcher tells a user whose picked folder gives no terminal.
std::string unusable_pick_text(const std::filesystem::path& picked) {
  return "所选目录不是有效的 MetaTrader 数据目录。\n\n请选择：\n"
         "• 数据文件夹根目录（含 MQL4\\Experts 或 MQL5\\Experts）\n"
         "• 或 MQL4 / MQL5 文件夹本身\n\n当前选择：" +
         platform::path_to_utf8(picked);
}

// Paths become UTF-8 because JSON text has to be. Control characters are left in here, since
// print_json() escapes them when the record is printed.
Json terminal_json(const TerminalEntry& t) {
  return Json{{"id", t.id},
              {"platform", t.platform},
              {"path", platform::path_to_utf8(t.path)},
              {"experts", platform::path_to_utf8(t.experts)},
              {"include", platform::path_to_utf8(t.include)},
              {"files", platform::path_to_utf8(t.files)},
              {"label", t.label}};
}

int run_terminals(const Cli& cli) {
  int status = 0;
  const auto args = parse_args(cli, "terminals", 0, status);
  if (!args)
    return status;
  const std::vector<TerminalEntry> found = args->path
                                               ? launcher::resolve_terminals_from_path(*args->path)
                                               : launcher::discover_terminals();
  if (cli.json) {
    Json list = Json::array();
    for (const auto& t : found)
      list.push_back(terminal_json(t));
    print_json(list);
    // An empty search still prints a valid empty array; only the exit status marks it as a
    // failure.
    return found.empty() ? 1 : 0;
  }
  if (found.empty()) {
    std::cerr << (args->path
                      ? unusable_pick_text(*args->path)
                      : "未检测到 MT4/MT5 终端数据目录。\n\n" + launcher::discover_scan_summary())
              << std::endl;
    return 1;
  }
  // Labels and paths come from folder names and origin.txt files, which any program may write.
  for (const auto& t : found)
    std::cout << "• " << shown(t.label) << "\n  " << shown(platform::path_to_utf8(t.path)) << "\n";
  std::cout << std::flush;
  return 0;
}

int run_install_ea(const Cli& cli) {
  int status = 0;
  const auto args = parse_args(cli, "install-ea", 1, status);
  if (!args)
    return status;
  if (args->plain.empty())
    return usage_error("install-ea 需要 EA 类型: follower 或 master");
  const std::string& kind = args->plain.front();
  if (!launcher::is_ea_kind(kind)) {
    return report(cli, launcher::install_eas(kind));  // refused before anything is looked at
  }
  if (auto ready = launcher::ea_assets_ready(kind); !ready.ok)
    return report(cli, ready);
  if (!args->path)
    return report(cli, launcher::install_eas(kind));
  const auto usable =
      launcher::terminals_for_ea_kind(kind, launcher::resolve_terminals_from_path(*args->path));
  if (usable.empty()) {
    return report(cli, launcher::ActionResult::failure(unusable_pick_text(*args->path)));
  }
  return report(cli, launcher::install_eas(kind, usable));
}

}  // namespace

Subcommand terminals_command() {
  return {"terminals", "[--path DIR]", "列出 MT4/MT5 终端数据目录（或所选目录）", run_terminals};
}

Subcommand install_ea_command() {
  return {"install-ea", "follower|master [--path DIR]", "把 EA 安装到找到的（或所选的）终端",
          run_install_ea};
}

}  // namespace korvane::korvanectl
