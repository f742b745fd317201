#pragma once

#include <spdlog/logger.h>

#include "bridge/http/connection_table.h"
#include "bridge/http/router.h"
#include "bridge/http/server_limits.h"

namespace korvane::bridge::http {

// What every connection of one listener shares.
struct ConnectionContext {
  const Router& router;
  spdlog::logger* log;
  const ServerLimits& limits;
  ConnectionTable& table;
};

// Serves one accepted, registered connection until it ends: requests one after another while
// it is kept alive, each answered in one send and logged in one access line. Removes the entry
// from the table and closes the socket before it returns; never throws.
void serve_connection(ConnectionEntry& entry, const ConnectionContext& context) noexcept;

}  // namespace korvane::bridge::http
