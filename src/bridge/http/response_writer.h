#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "bridge/http/message.h"

namespace korvane::bridge::http {

struct ReplyFraming {
  // A HEAD request: the head says how long the body is, but the body is left out.
  bool head_only = false;
  // The connection ends after this reply.
  bool close = false;
  // An HTTP/1.0 client that asked to keep the connection, which must be told it is kept.
  bool http_1_0_keep_alive = false;
  int keep_alive_timeout_seconds = 5;
  size_t keep_alive_max_requests = 1000;
};

// Appends the reply's status line and header fields to `out`. The fields come in name order:
// Connection, Content-Length, Content-Type, Keep-Alive, Retry-After.
void append_reply_head(const Reply& reply, const ReplyFraming& framing, std::string& out);
// The head and then the body (none for HEAD), so that the whole reply leaves in one send.
void append_reply(const Reply& reply, const ReplyFraming& framing, std::string& out);

// "OK", "Not Found", ... for a status code.
std::string_view reason_phrase(int status);

}  // namespace korvane::bridge::http
