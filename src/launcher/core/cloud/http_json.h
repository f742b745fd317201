#pragma once

#include <chrono>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "common/http_client.h"

// The launcher's requests to the local service and to the cloud: one simple client per call,
// redirects followed, the answer read as JSON.
namespace korvane::launcher {

struct JsonAnswer {
  long status = 0;
  std::string text;  // the body as UTF-8, undecodable bytes replaced
  Json json;         // an empty body counts as an empty object
};

// Sends `request` with `timeout` and the launcher's User-Agent. An answer outside the 2xx range
// is an error ("HTTP 503"), as is a body that is not JSON; the value may be any JSON value.
Result<JsonAnswer> fetch_json(common::HttpRequest request, std::chrono::milliseconds timeout);

// Seconds (with a fraction) as the client's time-out.
std::chrono::milliseconds seconds_to_timeout(double seconds);

}  // namespace korvane::launcher
