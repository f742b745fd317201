#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/result.h"
#include "bridge/http/router.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge::http {

struct ServerLimits {
  // A larger request body is refused with 413 before it is read.
  size_t max_body_bytes = 1024 * 1024;
  // The request line and headers: more headers, or more bytes of them, are refused with 431
  // (httplib itself refuses a single line over 8 KiB); a request never takes more than its body
  // and head allowance from the connection.
  size_t max_header_count = 100;
  size_t max_head_bytes = 64 * 1024;
  // Requests served one after another on one kept-alive connection.
  size_t keep_alive_max_requests = 1'000'000;
  int keep_alive_timeout_seconds = 5;
  // Each wait for request data, and the whole request from its first byte.
  int read_timeout_seconds = 5;
  int request_deadline_seconds = 10;
  int write_timeout_seconds = 5;
  // Connections served at once (one thread each); a further one is closed at once.
  size_t max_connections = 1024;
  int listen_backlog = 1024;
  // Refuse with 403 any request whose Host or Origin names another machine.
  bool local_callers_only = true;
};

// One HTTP/1.1 listener over the route table: each connection is served on a thread of its own,
// replies leave at once (TCP_NODELAY), and one access line per request goes to the log.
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
