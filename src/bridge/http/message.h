#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace korvane::bridge::http {

// A request as the routes see it: the path already stripped of the /bridge prefix and the
// query parameters percent-decoded.
struct Request {
  std::string method;
  std::string path;
  // In the order sent; a name may come more than once.
  std::vector<std::pair<std::string, std::string>> query;
  std::string content_type;
  std::string body;

  // The first value of a query parameter, or nothing.
  std::optional<std::string_view> query_value(const std::string& key) const;
};

struct Reply {
  int status = 200;
  std::string body;
  // Always one of the fixed types of this file.
  std::string_view content_type = "application/json";
  // When above 0, a Retry-After header with this many seconds (a refusal for being busy).
  int retry_after_seconds = 0;
};

// The request's body when it counts as JSON: a JSON content type (application/json with or
// without parameters, or an application subtype ending in +json) and the whole body one value.
std::optional<Json> json_body(const Request& request);

bool is_json_content_type(std::string_view content_type);

// Compact JSON, non-ASCII as UTF-8, then one line feed.
Reply json_reply(int status, const Json& value);
// A reply whose body is JSON text made elsewhere; a line feed is added.
Reply raw_json_reply(int status, std::string json_text);
// {"status":"error","message":...} plus any extra members.
Reply error_reply(int status, std::string_view message, Json extra = Json::object());

// The HTTP server's standard error page (HTML, not JSON), for 404, 405 and 500.
Reply error_page(int status);

// Removes one /bridge prefix: "/bridge" and "/bridge/..." lose their first seven characters,
// an empty rest becoming "/". Any other path is left alone.
std::string strip_bridge_prefix(std::string_view path);
// The same, as a view into `path`.
std::string_view without_bridge_prefix(std::string_view path);

}  // namespace korvane::bridge::http
