#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace korvane::bridge {

// The listeners a configuration asks for, read once at start.
struct ListenerSettings {
  std::string host;
  int port = 0;
  int mt4_port = 0;
};

// host, port and mt4_port from the configuration; fails when a port is not a whole number in
// the range of TCP ports.
Result<ListenerSettings> listener_settings(const Json& config);

// The whole life of the service process: logging, stores, background loops, both listeners.
// Gives the process's exit status.
int run_service();

}  // namespace korvane::bridge
