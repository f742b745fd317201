#include "platform/console.h"

#include <windows.h>
// windows.h before the other system headers, which build on it.
#include <io.h>

#include <cstdio>

namespace korvane::platform {

bool stderr_is_terminal() {
  return _isatty(_fileno(stderr)) != 0;
}

}  // namespace korvane::platform
