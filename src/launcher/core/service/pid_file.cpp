/*
 * Keeps the number of the started service process in one small text file, so that a later stop can
 * find the process.
 */
#include "launcher/core/service/pid_file.h"

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <system_error>

#include "common/strings.h"
#include "launcher/core/paths/constants.h"
#include "launcher/core/paths/layout.h"
#include "platform/files.h"
#include "platform/process.h"

namespace korvane::launcher {
namespace fs = std::filesystem;

namespace {
constexpr std::size_t PID_FILE_MAX_BYTES = 4096;
}  // namespace

void write_pid(int pid) {
  if (auto path = pid_path())
    platform::write_file_replacing(*path, std::to_string(pid));
}

std::optional<int> read_pid() {
  auto path = pid_path();
  if (!path)
    return std::nullopt;
  // A process number with some white space around it; anything larger is no PID file of ours.
  const auto text = platform::read_regular_file(*path, PID_FILE_MAX_BYTES);
  if (!text)
    return std::nullopt;
  auto number = common::parse_whole_number(*text);
  // The parsed number may be wider than an int. The range test comes before the cast, which would
  // otherwise turn an oversized number into a different process number.
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return static_cast<int>(*number);
}

void clear_pid() {
  if (auto path = pid_path()) {
    std::error_code ec;
    // The error_code overload does not throw, and a file that is already gone counts as no error.
    fs::remove(*path, ec);
  }
}

bool pid_alive(int pid) {
  return platform::process_runs_image(pid, BRIDGE_EXE_NAME);
}

}  // namespace korvane::launcher
