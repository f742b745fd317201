#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "base/json.h"
#include "common/http_client.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge {

// An answer body longer than this is a failed exchange: it is refused as it arrives.
inline constexpr std::size_t MAX_CLOUD_ANSWER_BYTES = 4 * 1024 * 1024;
// A client-info answer is a small record handed back to the EA: a larger one is a failed
// exchange, so that many at once stay small.
inline constexpr std::size_t MAX_CLIENT_INFO_ANSWER_BYTES = 64 * 1024;
// Client-info posts under way at once (each holds its request's thread for the exchange); one
// more is refused at once with 503.
inline constexpr std::size_t MAX_CLIENT_INFO_POSTS_AT_ONCE = 32;
// Each cloud exchange as a whole ends within this many times the time-out, however steadily a
// slow cloud trickles its answer: the time-out alone only bounds each wait for data.
inline constexpr int CLOUD_EXCHANGE_DEADLINE_FACTOR = 3;

// The outcome of a cloud operation: a success flag and the result (on failure, the failure
// result the callers pass on or log).
struct CloudResult {
  bool ok = false;
  Json result;
};

// The service's one client of the cloud service, shared by every thread. Base URLs may end in
// any number of "/"; each operation removes them and appends its own path.
class CloudClient {
 public:
  // `timeout_seconds` applies to opening each connection and to each wait for answer data, and
  // CLOUD_EXCHANGE_DEADLINE_FACTOR times it to the whole exchange. Options that set their own
  // deadline or answer bound keep them.
  CloudClient(std::shared_ptr<spdlog::logger> log, double timeout_seconds,
              common::HttpClientOptions options = {});

  CloudResult post_orders(const std::string& cloud_url, const Json& payload) const;
  // The same with the payload already in its ASCII JSON form.
  CloudResult post_orders_text(const std::string& cloud_url, std::string ascii_payload) const;
  CloudResult get_orders(const std::string& cloud_url, const std::string& user_key,
                         const std::string& account) const;
  // Its answer is bounded by MAX_CLIENT_INFO_ANSWER_BYTES.
  CloudResult post_client_info(const std::string& cloud_url, const Json& payload) const;
  CloudResult heartbeat(const std::string& cloud_url, const std::string& user_key,
                        const Json& sessions) const;

 private:
  std::shared_ptr<spdlog::logger> log_;
  common::HttpClient http_;
};

}  // namespace korvane::bridge
