/*
 * Checks stderr for a terminal; console stream setup does nothing.
 */
#include "platform/console.h"

#include <unistd.h>

namespace korvane::platform {

bool stderr_is_terminal() {
  // isatty gives 0 on errors too, so a closed stderr is false.
  return ::isatty(STDERR_FILENO) == 1;
}

void use_readable_console_streams() {}

}  // namespace korvane::platform
