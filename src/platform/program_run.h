#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvane::platform {

// `name` itself when it holds a "/", else the first executable file of that name in a folder of
// $PATH; nothing when there is none.
std::optional<std::filesystem::path> find_program(std::string_view name);

// The command that runs the Windows program `program` (an installer) with no arguments yet:
// under wine, found on PATH, on this system; the program itself on Windows.
Result<std::vector<std::string>> windows_program_command(const std::filesystem::path& program);

struct ProgramRun {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;  // -1 when the program did not end normally
  std::string output;  // standard output and standard error, interleaved
  std::string error;   // why it could not be started
};

// Runs the program with exactly these arguments (argv[0] is the program's path; no shell), its
// input from /dev/null and no other inherited descriptors, and waits for it. After `timeout` the
// program is killed and `timed_out` set.
ProgramRun run_program(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace korvane::platform
