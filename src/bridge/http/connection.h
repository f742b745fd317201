#pragma once

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "bridge/access_log.h"
#include "bridge/http/connection_table.h"
#include "bridge/http/heavy_lane.h"
#include "bridge/http/request_budget.h"
#include "bridge/http/router.h"
#include "bridge/http/server_limits.h"
#include "bridge/http/worker_pool.h"
#include "bridge/rate_limits.h"

namespace korvane::bridge::http {

// A connection's socket, bound to the loop (one thread) that serves it.
using LoopSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

// What every connection of one listener shares.
struct ConnectionContext {
  const Router& router;
  const AccessLog& access;
  const ServerLimits& limits;
  ConnectionTable& table;
  WorkerPool& workers;
  RequestBudget& budget;
  HeavyLane& heavy;
  // Whether the listener is bound to a loopback address.
  bool loopback_listener;
  // Whether accepted connections already send small writes at once (set on the listener).
  const bool& no_delay_inherited;
  // Where the refusals an operator should know of are reported (may be null), at most once an
  // interval each.
  spdlog::logger* log;
  RateLimitedWarning& cap_warning;
};

// Serves an accepted socket on its loop until it ends: requests one after another while it is
// kept alive, each answered in one gather write and logged in one access line. The connection
// is refused (a 503 sent if the socket takes it, then closed) when the table has no room for
// it. Never throws.
// `peer`: the caller's address, as the accept gave it.
void start_connection(LoopSocket socket, const boost::asio::ip::tcp::endpoint& peer,
                      const ConnectionContext& context) noexcept;

}  // namespace korvane::bridge::http
