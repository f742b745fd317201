/*
 * Tells whether standard error goes to a terminal, through isatty.
 */
#include "platform/console.h"

#include <unistd.h>

namespace korvane::platform {

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace korvane::platform
