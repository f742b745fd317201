#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "common/http_exchange.h"

// The one HTTP client of both programs, over libcurl.
namespace korvane::common {

// Seconds (with a fraction) as a client time-out: rounded up to whole milliseconds, at least
// one, so that no time-out is ever shorter than asked or turned off.
std::chrono::milliseconds seconds_to_timeout(double seconds);

// Usable from many threads at once: they share open connections, the DNS cache and TLS
// sessions. TLS server certificates are always verified. A failure (no connection, time-out, TLS,
// an unusable URL, too many redirects, an aborted body) gives curl's error text. Only http and
// https URLs are accepted, redirect targets included; a method or header holding a line break is
// refused before anything is sent.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  Result<HttpResponse> send(const HttpRequest& request) const;

  // Shorthands: a GET, and a POST of a JSON text with content type application/json.
  Result<HttpResponse> get(const std::string& url, HttpHeaders headers = {}) const;
  Result<HttpResponse> post_json(const std::string& url, std::string json_body,
                                 HttpHeaders headers = {}) const;

  const HttpClientOptions& options() const;

 private:
  struct Shared;
  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

}  // namespace korvane::common
