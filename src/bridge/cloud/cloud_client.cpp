#include "bridge/cloud/cloud_client.h"

#include <spdlog/spdlog.h>

#include <cctype>
#include <cmath>
#include <optional>

#include "common/json_rules.h"
#include "common/strings.h"

namespace korvane::bridge {

namespace {

constexpr size_t kLoggedAnswerChars = 200;

// What one cloud exchange came to, before each operation shapes its own result.
struct Exchange {
  enum Kind { kAnswer, kStatus, kError } kind = kError;
  std::optional<Json> value;  // kAnswer: the answer's JSON; nothing for an empty body
  long status = 0;            // kStatus
  std::string text;           // kStatus: the answer body; kError: the error's text
};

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
  if (response->body.empty()) {
    exchange.kind = Exchange::kAnswer;
    return exchange;
  }
  auto parsed = common::parse_json(response->body);
  if (!parsed) {
    exchange.text = "the answer is not JSON: " +
                    common::utf8_prefix(common::sanitize_utf8(response->body), kLoggedAnswerChars);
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

std::string url_for(const std::string& base, const std::string& path) {
  return common::strip_trailing_slashes(base) + path;
}

common::HttpClientOptions with_timeout(common::HttpClientOptions options, double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0)
    seconds = 5;
  options.timeout = std::chrono::milliseconds(static_cast<long long>(std::llround(seconds * 1000)));
  if (options.deadline.count() == 0)
    options.deadline = options.timeout * CLOUD_EXCHANGE_DEADLINE_FACTOR;
  if (options.max_body_bytes == 0)
    options.max_body_bytes = MAX_CLOUD_ANSWER_BYTES;
  return options;
}

}  // namespace

std::string encode_path_segment(const std::string& text) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

CloudClient::CloudClient(std::shared_ptr<spdlog::logger> log, double timeout_seconds,
                         common::HttpClientOptions options)
    : log_(std::move(log)), http_(with_timeout(std::move(options), timeout_seconds)) {}

CloudResult CloudClient::post_orders(const std::string& cloud_url, const Json& payload) const {
  return post_orders_text(cloud_url, common::dump_ascii(payload));
}

CloudResult CloudClient::post_orders_text(const std::string& cloud_url,
                                          std::string ascii_payload) const {
  Exchange x =
      classify(http_.post_json(url_for(cloud_url, "/PostOrders"), std::move(ascii_payload)));
  switch (x.kind) {
    case Exchange::kAnswer:
      return {true, x.value ? std::move(*x.value) : success_object()};
    case Exchange::kStatus:
      log_->warn("PostOrders failed {}: {}", x.status,
                 common::utf8_prefix(x.text, kLoggedAnswerChars));
      return {false, Json{{"status", "error"},
                          {"http", x.status},
                          {"body", common::utf8_prefix(x.text, 500)}}};
    case Exchange::kError:
      break;
  }
  log_->error("PostOrders error: {}", x.text);
  return {false, error_message(x.text)};
}

CloudResult CloudClient::get_orders(const std::string& cloud_url, const std::string& user_key,
                                    const std::string& account) const {
  const std::string path =
      "/GetOrders/" + encode_path_segment(user_key) + "/" + encode_path_segment(account);
  Exchange x = classify(http_.get(url_for(cloud_url, path)));
  switch (x.kind) {
    case Exchange::kAnswer:
      return {true, x.value ? std::move(*x.value) : Json::array()};
    case Exchange::kStatus:
      log_->warn("GetOrders failed {}: {}", x.status,
                 common::utf8_prefix(x.text, kLoggedAnswerChars));
      return {false, Json::array()};
    case Exchange::kError:
      break;
  }
  log_->debug("GetOrders error: {}", x.text);
  return {false, Json::array()};
}

CloudResult CloudClient::post_client_info(const std::string& cloud_url, const Json& payload) const {
  Exchange x =
      classify(http_.post_json(url_for(cloud_url, "/PostClientInfo"), common::dump_ascii(payload)));
  switch (x.kind) {
    case Exchange::kAnswer:
      return {true, x.value ? std::move(*x.value) : success_object()};
    case Exchange::kStatus:
      return {false, Json{{"status", "error"}, {"http", x.status}}};
    case Exchange::kError:
      break;
  }
  log_->error("PostClientInfo error: {}", x.text);
  return {false, error_message(x.text)};
}

CloudResult CloudClient::heartbeat(const std::string& cloud_url, const std::string& user_key,
                                   const Json& sessions) const {
  const Json body{{"userKey", user_key},
                  {"sessions", sessions.is_array() ? sessions : Json::array()}};
  Exchange x = classify(
      http_.post_json(url_for(cloud_url, "/api/bridge/heartbeat"), common::dump_ascii(body)));
  switch (x.kind) {
    case Exchange::kAnswer:
      return {true, x.value ? std::move(*x.value) : success_object()};
    case Exchange::kStatus:
      log_->warn("Heartbeat failed {}: {}", x.status,
                 common::utf8_prefix(x.text, kLoggedAnswerChars));
      return {false, Json{{"status", "error"},
                          {"http", x.status},
                          {"body", common::utf8_prefix(x.text, 300)}}};
    case Exchange::kError:
      break;
  }
  log_->debug("Heartbeat error: {}", x.text);
  return {false, error_message(x.text)};
}

}  // namespace korvane::bridge
