#include "launcher/core/cloud/http_json.h"

#include <cmath>

#include "common/json_rules.h"
#include "common/strings.h"
#include "launcher/core/paths/constants.h"

namespace korvane::launcher {

Result<JsonAnswer> fetch_json(common::HttpRequest request, std::chrono::milliseconds timeout) {
  using R = Result<JsonAnswer>;
  common::HttpClientOptions options;
  options.timeout = timeout;
  options.user_agent = std::string(LAUNCHER_USER_AGENT);
  const common::HttpClient client(options);
  request.follow_redirects = true;
  auto sent = client.send(request);
  if (!sent)
    return R::failure(sent.error());
  const common::HttpResponse& response = *sent;
  if (response.status < 200 || response.status >= 300) {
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
    return R::failure("invalid JSON in the answer from " + request.url);
  }
  return R::success(std::move(answer));
}

std::chrono::milliseconds seconds_to_timeout(double seconds) {
  if (!(seconds > 0))
    return std::chrono::milliseconds(1);
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

}  // namespace korvane::launcher
