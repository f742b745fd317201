#pragma once

#include <chrono>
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

// A client with `timeout` and the launcher's User-Agent.
common::HttpClientOptions launcher_client_options(std::chrono::milliseconds timeout);

// Sends `request` through `client`. An answer outside the 2xx range is an error ("HTTP 503"), as
// is a body that is not JSON; the value may be any JSON value.
Result<JsonAnswer> fetch_json(const common::HttpClient& client, common::HttpRequest request);
// The same through a client of its own with `timeout` and the launcher's User-Agent.
Result<JsonAnswer> fetch_json(common::HttpRequest request, std::chrono::milliseconds timeout);

}  // namespace korvane::launcher
