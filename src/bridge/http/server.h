#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "bridge/http/heavy_lane.h"
#include "bridge/http/request_budget.h"
#include "bridge/http/router.h"
#include "bridge/http/server_limits.h"
#include "bridge/http/worker_pool.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge::http {

// Event loops serving one listener: the thread that calls `serve` runs the first, each further
// one a thread of its own ("http-io"). One is plenty for EAs on one machine.
inline constexpr size_t IO_THREADS_PER_LISTENER = 1;

// One HTTP/1.1 listener over the route table: connections are served by event loops (see
// IO_THREADS_PER_LISTENER), handlers that may wait by `workers`, unfinished requests and unread
// replies held within `budget` (each its own when none is given); replies leave at once
// (TCP_NODELAY) in one send each, and one access line per request goes to the log.
class HttpServer {
 public:
  HttpServer(const Router& router, std::shared_ptr<spdlog::logger> log, ServerLimits limits = {},
             std::shared_ptr<WorkerPool> workers = nullptr,
             std::shared_ptr<RequestBudget> budget = nullptr,
             std::shared_ptr<HeavyLane> heavy = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket (address reuse on); port 0 picks a free one. On failure gives the
  // system's error text.
  Status bind(const std::string& host, int port);
  int port() const;
  // Serves until `stop`; false when the listener failed. Returns once every connection has
  // ended and every handler still running has finished.
  bool serve();
  // Ends the listener and every connection at once; callable from any thread, also before
  // `serve`.
  void stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
  int bound_port_ = 0;
};

// Opens a TCP socket with address reuse, binds it to host and port and closes it again: whether
// a listener could open there, and the system's error text when not.
Status probe_port(const std::string& host, int port);

}  // namespace korvane::bridge::http
