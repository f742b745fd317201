#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "bridge/http/router.h"
#include "bridge/http/server_limits.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge::http {

// One HTTP/1.1 listener over the route table: each connection is served on a thread of its own,
// replies leave at once (TCP_NODELAY) in one send each, and one access line per request goes to
// the log.
class HttpServer {
 public:
  HttpServer(const Router& router, std::shared_ptr<spdlog::logger> log, ServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket (address reuse on); port 0 picks a free one. On failure gives the
  // system's error text.
  Status bind(const std::string& host, int port);
  int port() const;
  // Serves until `stop`; false when the listener failed.
  bool serve();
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
