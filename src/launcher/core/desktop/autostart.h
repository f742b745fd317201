#pragma once

#include "launcher/core/action_result.h"

// Starting the installed service at logon.
namespace korvane::launcher {

// The logon entry exists; false on any error and on systems without one.
bool get_autostart_enabled();

// Writes or removes the logon entry for the installed service executable. File work only.
ActionResult set_autostart(bool enabled);

}  // namespace korvane::launcher
