#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/version.h"

// What one exchange of the HTTP client sends and receives, and the options of a client: read by
// the client and by the rules every transport checks alike.
namespace korvane::common {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  // Applies to opening the connection, and separately to each wait for answer data; never to
  // the exchange as a whole.
  std::chrono::milliseconds timeout{5000};
  // When set, each exchange as a whole (connecting, sending, the answer to its last byte) must
  // end within it, however steadily data trickles in; zero: no such bound.
  std::chrono::milliseconds deadline{0};
  // When set, a collected answer body longer than this fails the exchange as soon as it is
  // announced or received past the bound (a body handed to on_body is not counted); zero: none.
  std::size_t max_body_bytes = 0;
  // A PEM bundle of trusted authorities used instead of the system's (tests): the path of a PEM
  // file, or the PEM text itself; empty: the system's.
  std::string ca_bundle;
  std::string user_agent = std::string(SERVICE_USER_AGENT);
  // Every request through this proxy ("http://host:port"), whatever the environment's proxy
  // settings say; empty: those settings.
  std::string proxy;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  std::string body;
  bool follow_redirects = false;
  long max_redirects = 10;
  // When set, this answer's body is bounded by it instead, where it is the tighter bound (see
  // HttpClientOptions::max_body_bytes).
  std::size_t max_body_bytes = 0;
  // When set, the answer body is handed over piece by piece instead of being collected; returning
  // false aborts the transfer (the send then fails).
  std::function<bool(std::string_view chunk)> on_body;
  // Called once the status and headers of the final answer are known, before any body piece.
  std::function<void(long status, const HttpHeaders& headers)> on_headers;
};

struct HttpResponse {
  long status = 0;
  HttpHeaders headers;
  std::string body;  // empty when on_body took the pieces
  std::string effective_url;

  // The first header of that name (case-insensitive), or "".
  std::string header(std::string_view name) const;
};

}  // namespace korvane::common
