#pragma once

#include "launcher/core/action_result.h"
#include "launcher/core/cloud/user_key.h"
#include "launcher/core/service/health.h"
#include "launcher/core/service/service_control.h"

// Putting the service into the install folder, and the start-up chain built on it.
namespace korvane::launcher {

// Copies the service executable into the install folder (from the build output, else from
// beside the launcher), writes a first configuration when there is none and copies the start
// script when one is shipped. On success the message lists what was done, one note per line.
// Local file work only: as long as copying the executable takes.
ActionResult install_or_repair();

struct BootstrapOptions {
  LocalEndpoints at;
  StartWaits waits;
  double provision_timeout = DEFAULT_PROVISION_TIMEOUT;
};

// Install/repair, then the user key, then health, then start, in that order. Blocks for the sum:
// install/repair, ensure_guest_user_key (provision_timeout, and at most its whole-exchange
// deadline), one check_health and start_bridge; with the defaults, whatever the cloud does, at
// most about 20 s + 9 s + 6.2 s.
ActionResult bootstrap_and_ensure_running(const BootstrapOptions& options = {});

}  // namespace korvane::launcher
