#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "common/http_client.h"

// The launcher's requests to the local service and to the cloud: redirects followed, the answer
// read as JSON.
namespace korvane::launcher {

struct JsonAnswer {
  long status = 0;
  std::string text;  // the body as UTF-8, undecodable bytes replaced
  Json json;         // an empty body counts as an empty object
};

// What one exchange with the cloud may cost: a cloud that answers without end, or trickles a
// byte now and then, must neither fill the memory nor hold the caller for ever.
struct ExchangeLimits {
  std::chrono::milliseconds timeout{5000};  // connecting, and each wait for answer data
  std::chrono::milliseconds deadline{0};    // the exchange as a whole, redirects included
  std::size_t max_body_bytes = 0;           // the answer body; larger fails as it arrives
};

// Seconds as limits: the time-out and the deadline rounded up to whole milliseconds.
ExchangeLimits exchange_limits(double timeout_seconds, double deadline_seconds,
                               std::size_t max_body_bytes);

// A client with `timeout` and the launcher's User-Agent.
common::HttpClientOptions launcher_client_options(std::chrono::milliseconds timeout);
// A client bounded by `limits`, with the launcher's User-Agent.
common::HttpClientOptions launcher_client_options(const ExchangeLimits& limits);

// Sends `request` through `client`. An answer outside the 2xx range is an error ("HTTP 503"), as
// is a body that is not JSON; the value may be any JSON value.
Result<JsonAnswer> fetch_json(const common::HttpClient& client, common::HttpRequest request);
// The same, with the status of an answer outside the 2xx range in `refused_status` (when given).
Result<JsonAnswer> fetch_json(const common::HttpClient& client, common::HttpRequest request,
                              int* refused_status);
// The same through a client of its own bounded by `limits`.
Result<JsonAnswer> fetch_json(common::HttpRequest request, const ExchangeLimits& limits);

}  // namespace korvane::launcher
