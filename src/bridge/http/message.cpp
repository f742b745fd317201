#include "bridge/http/message.h"

#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge::http {

std::optional<std::string_view> Request::query_value(std::string_view key) const {
  for (const auto& [name, value] : query) {
    if (name == key)
      return std::string_view(value);
  }
  return std::nullopt;
}

bool is_json_content_type(std::string_view content_type) {
  std::string media =
      common::to_lower_ascii(common::trim(content_type.substr(0, content_type.find(';'))));
  if (media == "application/json")
    return true;
  constexpr std::string_view APPLICATION = "application/";
  constexpr std::string_view JSON_SUFFIX = "+json";
  return media.size() > APPLICATION.size() + JSON_SUFFIX.size() && media.starts_with(APPLICATION) &&
         media.ends_with(JSON_SUFFIX);
}

std::optional<Json> json_body(const Request& request) {
  if (request.body.empty() || !is_json_content_type(request.content_type))
    return std::nullopt;
  return common::parse_json(request.body);
}

Reply raw_json_reply(int status, std::string json_text) {
  json_text.push_back('\n');
  return Reply{status, std::move(json_text), "application/json"};
}

Reply json_reply(int status, const Json& value) {
  return raw_json_reply(status, common::dump_compact(value));
}

Reply error_reply(int status, std::string_view message, Json extra) {
  Json body{{"status", "error"}, {"message", std::string(message)}};
  // Extras go in last, so one named "status" or "message" replaces the standard member.
  for (auto& [key, value] : extra.items())
    body[key] = value;
  return json_reply(status, body);
}

Reply error_page(int status) {
  std::string_view title;
  std::string_view text;
  switch (status) {
    case 404:
      title = "404 Not Found";
      text = "The requested URL was not found on the server.";
      break;
    case 405:
      title = "405 Method Not Allowed";
      text = "The method is not allowed for the requested URL.";
      break;
    default:
      title = "500 Internal Server Error";
      text = "The server encountered an internal error and was unable to complete your request.";
      // Keeps the status line in step with the page: a 503 passed in leaves as a 500.
      status = 500;
      break;
  }
  std::string page;
  page.append("<!doctype html>\n<html lang=en>\n<title>")
      .append(title)
      .append("</title>\n<h1>")
      .append(title.substr(4))
      .append("</h1>\n<p>")
      .append(text)
      .append("</p>\n");
  return Reply{status, std::move(page), "text/html; charset=utf-8"};
}

std::string_view without_bridge_prefix(std::string_view path) {
  constexpr std::string_view BRIDGE_PREFIX = "/bridge";
  if (path == BRIDGE_PREFIX)
    return "/";
  if (path.starts_with("/bridge/"))
    return path.substr(BRIDGE_PREFIX.size());
  return path;
}

std::string strip_bridge_prefix(std::string_view path) {
  return std::string(without_bridge_prefix(path));
}

}  // namespace korvane::bridge::http
