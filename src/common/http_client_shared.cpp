// What both transports of the HTTP client (libcurl, WinHTTP) share.
#include <cmath>

#include "common/http_client.h"
#include "common/http_request_rules.h"

namespace korvane::common {

std::chrono::milliseconds seconds_to_timeout(double seconds) {
  // NaN fails every comparison, so the negated test sends it to one millisecond together with zero
  // and negative values.
  if (!(seconds > 0))
    return std::chrono::milliseconds(1);
  // For example, 0.0801 seconds is 80.1 ms and becomes 81.
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

std::string HttpResponse::header(std::string_view name) const {
  // A missing header and one received with an empty value both give "", so a caller that must tell
  // them apart searches `headers` itself.
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name))
      return value;
  }
  return "";
}

Result<HttpResponse> HttpClient::get(const std::string& url, HttpHeaders headers) const {
  HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  return send(request);
}

Result<HttpResponse> HttpClient::post_json(const std::string& url, std::string json_body,
                                           HttpHeaders headers) const {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = std::move(headers);
  // A caller's own content type wins, however its name is capitalised; adding ours regardless
  // would send the header twice.
  if (!has_header(request.headers, "Content-Type")) {
    request.headers.emplace_back("Content-Type", "application/json");
  }
  request.body = std::move(json_body);
  return send(request);
}

const HttpClientOptions& HttpClient::options() const {
  return options_;
}

}  // namespace korvane::common
