#include "launcher/core/cloud/http_json.h"

#include "common/json_rules.h"
#include "common/strings.h"
#include "launcher/core/paths/constants.h"

namespace korvane::launcher {

common::HttpClientOptions launcher_client_options(std::chrono::milliseconds timeout) {
  common::HttpClientOptions options;
  options.timeout = timeout;
  options.user_agent = std::string(LAUNCHER_USER_AGENT);
  return options;
}

ExchangeLimits exchange_limits(double timeout_seconds, double deadline_seconds,
                               std::size_t max_body_bytes) {
  return {common::seconds_to_timeout(timeout_seconds), common::seconds_to_timeout(deadline_seconds),
          max_body_bytes};
}

common::HttpClientOptions launcher_client_options(const ExchangeLimits& limits) {
  common::HttpClientOptions options = launcher_client_options(limits.timeout);
  options.deadline = limits.deadline;
  options.max_body_bytes = limits.max_body_bytes;
  return options;
}

Result<JsonAnswer> fetch_json(common::HttpRequest request, const ExchangeLimits& limits) {
  const common::HttpClient client(launcher_client_options(limits));
  return fetch_json(client, std::move(request));
}

Result<JsonAnswer> fetch_json(const common::HttpClient& client, common::HttpRequest request) {
  return fetch_json(client, std::move(request), nullptr);
}

Result<JsonAnswer> fetch_json(const common::HttpClient& client, common::HttpRequest request,
                              int* refused_status) {
  using R = Result<JsonAnswer>;
  request.follow_redirects = true;
  auto sent = client.send(request);
  if (!sent)
    return R::failure(sent.error());
  const common::HttpResponse& response = *sent;
  if (response.status < 200 || response.status >= 300) {
    if (refused_status != nullptr)
      *refused_status = response.status;
    return R::failure("HTTP " + std::to_string(response.status));
  }
  JsonAnswer answer;
  answer.status = response.status;
  answer.text = common::sanitize_utf8(response.body);
  if (answer.text.empty()) {
    answer.json = Json::object();
  } else if (auto parsed = common::parse_json(answer.text)) {
    answer.json = std::move(*parsed);
  } else {
    return R::failure("invalid JSON in the answer from " + common::url_without_query(request.url));
  }
  return R::success(std::move(answer));
}

}  // namespace korvane::launcher
