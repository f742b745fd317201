/*
 * Turns each cloud operation into one HTTP exchange and that exchange into a CloudResult. An
 * operation builds its URL and body, classify() sorts the response into an answer, a status
 * outside 200 or an error, and finish() logs it and shapes the result by the operation's Shape
 * constant. A failed exchange therefore comes back as a value with ok false, in the form set for
 * that operation.
 */
#include "bridge/cloud/cloud_client.h"

#include <spdlog/spdlog.h>

#include <cmath>
#include <optional>

#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge {

namespace {

constexpr size_t LOGGED_ANSWER_CHARS = 200;

// What one cloud exchange came to, before each operation shapes its own result.
struct Exchange {
  enum Kind { kAnswer, kStatus, kError } kind = kError;
  std::optional<Json> value;  // kAnswer: the answer's JSON; nothing for an empty body
  long status = 0;            // kStatus
  std::string text;           // kStatus: the answer body; kError: the error's text
};

// Only 200 counts as an answer: a 201 becomes kStatus even when its body is valid JSON.
Exchange classify(const Result<common::HttpResponse>& response) {
  Exchange exchange;
  if (!response) {
    exchange.text = response.error();
    return exchange;
  }
  if (response->status != 200) {
    exchange.kind = Exchange::kStatus;
    exchange.status = response->status;
    exchange.text = common::sanitize_utf8(response->body);
    return exchange;
  }
  // Tested before parsing, because empty text is not valid JSON and would turn a bare 200 into an
  // error.
  if (response->body.empty()) {
    exchange.kind = Exchange::kAnswer;
    return exchange;
  }
  auto parsed = common::parse_json(response->body);
  if (!parsed) {
    exchange.text = "the answer is not JSON: " +
                    common::utf8_prefix(common::sanitize_utf8(response->body), LOGGED_ANSWER_CHARS);
    return exchange;
  }
  exchange.kind = Exchange::kAnswer;
  exchange.value = std::move(*parsed);
  return exchange;
}

Json error_message(const std::string& text) {
  return Json{{"status", "error"}, {"message", text}};
}

Json success_object() {
  return Json{{"status", "success"}};
}

// How one operation shapes the result of its exchange and what it logs.
struct Shape {
  std::string_view name;                  // in the log lines
  Json (*empty_answer)();                 // the result of an answer with an empty body
  bool list_result;                       // every failure gives an empty list
  bool log_status;                        // an answer outside 200 is logged as a warning
  size_t status_body_chars;               // of that answer's body in the result; 0: none
  spdlog::level::level_enum error_level;  // for a failed exchange
};

Json empty_list() {
  return Json::array();
}

// A 503 gives {"status": "error", "http": 503, "body": ...} with up to 500 characters of the
// answer, and a warning with up to 200.
constexpr Shape POST_ORDERS{"PostOrders", success_object, false, true, 500, spdlog::level::err};
// Failures and an empty body both give [], so only the ok flag tells a failed fetch from one
// without orders.
constexpr Shape GET_ORDERS{"GetOrders", empty_list, true, true, 0, spdlog::level::debug};
// A status outside 200 leaves no log line here; its code reaches the caller in the result's "http"
// member.
constexpr Shape POST_CLIENT_INFO{"PostClientInfo",  success_object, false, false, 0,
                                 spdlog::level::err};
constexpr Shape HEARTBEAT{"Heartbeat", success_object, false, true, 300, spdlog::level::debug};

// The path must bring its own leading slash, as the base loses all of its trailing ones.
std::string url_for(const std::string& base, const std::string& path) {
  return common::strip_trailing_slashes(base) + path;
}

common::HttpClientOptions with_timeout(common::HttpClientOptions options, double seconds) {
  // NaN, infinite, zero and negative time-outs become 5 seconds, which with the factor of 3 gives
  // a deadline of 15 seconds unless the options set one.
  if (!std::isfinite(seconds) || seconds <= 0)
    seconds = 5;
  options.timeout = common::seconds_to_timeout(seconds);
  if (options.deadline.count() == 0)
    options.deadline = options.timeout * CLOUD_EXCHANGE_DEADLINE_FACTOR;
  if (options.max_body_bytes == 0)
    options.max_body_bytes = MAX_CLOUD_ANSWER_BYTES;
  return options;
}

// The operation's result of the exchange, logged as the operation logs it.
CloudResult finish(spdlog::logger& log, Exchange x, const Shape& shape) {
  switch (x.kind) {
    case Exchange::kAnswer:
      // A body of null still holds a value and is passed on as null; only an empty body takes the
      // shape's default.
      return {true, x.value ? std::move(*x.value) : shape.empty_answer()};
    case Exchange::kStatus: {
      if (shape.log_status) {
        log.warn("{} failed {}: {}", shape.name, x.status,
                 common::utf8_prefix(x.text, LOGGED_ANSWER_CHARS));
      }
      // The list shape returns first, so the status code of a failed GetOrders shows only in the
      // log.
      if (shape.list_result)
        return {false, Json::array()};
      Json result{{"status", "error"}, {"http", x.status}};
      if (shape.status_body_chars > 0)
        result["body"] = common::utf8_prefix(x.text, shape.status_body_chars);
      return {false, std::move(result)};
    }
    case Exchange::kError:
      break;
  }
  log.log(shape.error_level, "{} error: {}", shape.name, x.text);
  return {false, shape.list_result ? Json::array() : error_message(x.text)};
}

}  // namespace

// The logger must not be null, since every operation dereferences it for finish().
CloudClient::CloudClient(std::shared_ptr<spdlog::logger> log, double timeout_seconds,
                         common::HttpClientOptions options)
    : log_(std::move(log)), http_(with_timeout(std::move(options), timeout_seconds)) {}

CloudResult CloudClient::post_orders(const std::string& cloud_url, const Json& payload) const {
  return post_orders_text(cloud_url, common::dump_ascii(payload));
}

CloudResult CloudClient::post_orders_text(const std::string& cloud_url,
                                          std::string ascii_payload) const {
  return finish(
      *log_, classify(http_.post_json(url_for(cloud_url, "/PostOrders"), std::move(ascii_payload))),
      POST_ORDERS);
}

CloudResult CloudClient::get_orders(const std::string& cloud_url, const std::string& user_key,
                                    const std::string& account) const {
  const std::string path = "/GetOrders/" + common::percent_encode(user_key, common::URL_PATH_KEPT) +
                           "/" + common::percent_encode(account, common::URL_PATH_KEPT);
  return finish(*log_, classify(http_.get(url_for(cloud_url, path))), GET_ORDERS);
}

CloudResult CloudClient::post_client_info(const std::string& cloud_url, const Json& payload) const {
  // Built field by field to carry an answer bound of its own, 64 KB in place of the client-wide
  // one.
  common::HttpRequest request;
  request.method = "POST";
  request.url = url_for(cloud_url, "/PostClientInfo");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = common::dump_ascii(payload);
  request.max_body_bytes = MAX_CLIENT_INFO_ANSWER_BYTES;
  return finish(*log_, classify(http_.send(request)), POST_CLIENT_INFO);
}

CloudResult CloudClient::heartbeat(const std::string& cloud_url, const std::string& user_key,
                                   const Json& sessions) const {
  // Sessions that are not an array are sent as [], so the member has one type.
  const Json body{{"userKey", user_key},
                  {"sessions", sessions.is_array() ? sessions : Json::array()}};
  return finish(*log_,
                classify(http_.post_json(url_for(cloud_url, "/api/bridge/heartbeat"),
                                         common::dump_ascii(body))),
                HEARTBEAT);
}

}  // namespace korvane::bridge
