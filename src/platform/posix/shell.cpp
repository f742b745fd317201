#include "platform/shell.h"

#include "platform/folders.h"
#include "platform/process.h"

namespace korvane::platform {

namespace {
#if defined(__APPLE__)
constexpr const char* OPENER = "open";
#else
constexpr const char* OPENER = "xdg-open";
#endif
}  // namespace

Status open_with_desktop(const std::string& target) {
  // A target that looks like an option would be read as one by the opener.
  if (target.empty() || target.front() == '-') {
    return Status::failure("cannot open '" + target + "'");
  }
  auto started = spawn_detached({OPENER, target}, home_dir().value_or("/"));
  if (!started)
    return Status::failure(started.error());
  return Status::success();
}

}  // namespace korvane::platform
