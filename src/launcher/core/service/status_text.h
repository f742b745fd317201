#pragma once

#include <string>

#include "launcher/core/service/health.h"

namespace korvane::launcher {

// The two lines that describe the service: a state line that begins with its mark ("●" running,
// "◐" running but too busy to answer, "○" not running) and a detail line.
struct StatusText {
  std::string status;
  std::string detail;
};

// From a health check and the mode label of the command resolution.
StatusText status_text(const HealthReport& health, const std::string& mode);

}  // namespace korvane::launcher
