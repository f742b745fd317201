#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "launcher/core/action_result.h"
#include "launcher/core/service/health.h"

// What every korvanectl subcommand is given and how it answers.
namespace korvane::korvanectl {

struct Cli {
  bool json = false;                 // --json: print records instead of sentences
  launcher::LocalEndpoints at;       // --port, --mt4-port
  std::filesystem::path only_under;  // --only-under: what a stop may end by name
  std::vector<std::string> args;     // the subcommand's own arguments
};

// One subcommand: its name, its argument synopsis, a line of help and its body, which gives the
// exit status (0 success, 1 failure).
struct Subcommand {
  std::string_view name;
  std::string_view synopsis;
  std::string_view summary;
  int (*run)(const Cli& cli);
};

// The sentence on standard output (success) or standard error (failure), or the record
// {"ok", "message"}; gives the exit status. The sentence may quote the cloud, so it is shown().
int report(const Cli& cli, const launcher::ActionResult& result);
// The same for an operation that gives a value: the value's text on success.
int report(const Cli& cli, const Result<std::string>& result);
int report(const Cli& cli, const Result<std::filesystem::path>& result);
// Text from outside (the cloud, the service, files) as it may go to a terminal: its control
// characters written out, so that no escape sequence it holds reaches the terminal.
std::string shown(std::string_view text);
// Prints a record as one line of JSON on standard output, control characters escaped.
void print_json(const Json& record);
// A usage mistake: the text on standard error, exit status 1.
int usage_error(std::string_view text);

// Every subcommand, in the order help lists them.
const std::vector<Subcommand>& subcommands();

}  // namespace korvane::korvanectl
