#pragma once

#include <cstddef>
#include <string>

#include "bridge/http/request_head.h"

namespace korvane::bridge::http {

// Requests one kept-alive connection may carry before the service closes it (the client opens
// another): enough that reconnecting costs nothing, few enough that no caller keeps a slot for
// good.
inline constexpr size_t KEEP_ALIVE_MAX_REQUESTS = 1000;

// The head's limits are those both request readers hold a head to.
struct ServerLimits : HeadLimits {
  // A larger request body is refused with 413 as soon as its declared length is known.
  size_t max_body_bytes = 1024 * 1024;
  size_t keep_alive_max_requests = KEEP_ALIVE_MAX_REQUESTS;
  int keep_alive_timeout_seconds = 5;
  // Each wait for more of a request once it has begun, and the whole request from its first
  // byte.
  int read_timeout_seconds = 5;
  int request_deadline_seconds = 10;
  int write_timeout_seconds = 5;
  // Connections open at once, a few KiB each. At the cap a newcomer takes the place of a
  // churning, slow or idle connection (see ConnectionTable); when none may go it is refused.
  size_t max_connections = 10000;
  // A request begun and still not whole after this long may be taken away at the cap: EAs send
  // each request in one segment, so only a slow or hostile caller is ever there.
  int slow_request_ms = 1000;
  // A connection that completed a request this recently, and spends most of its life idle (an
  // EA's kept-alive one), is never taken away at the cap.
  int recent_answer_ms = 3000;
  // Connections waiting to be accepted, at least (see platform::listen_backlog): enough for every
  // EA to reconnect at once after a restart.
  int listen_backlog = 4096;
  // The address the listener was told to bind. Whatever it is, a request whose Host or Origin
  // names another machine, or that a web page of another site sent, is refused with 403; off
  // loopback the Host may also name this address or the one the connection came in on.
  std::string listen_host = "127.0.0.1";
};

}  // namespace korvane::bridge::http
