/*
 * Stateless checks around one exchange: HttpClient::send stops if check_request fails, then limits
 * the collected answer to what answer_body_bound gives, and a breach is reported in the words of
 * answer_too_large.
 */
#include "common/http_request_rules.h"

#include <algorithm>
#include <cctype>

namespace korvane::common {

namespace {

// Accepts printable ASCII without separators: "X-Id" passes, while "X Id", "X:Id" and empty text
// fail.
bool is_token(std::string_view text) {
  static constexpr std::string_view SEPARATORS = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && SEPARATORS.find(c) == std::string_view::npos;
  });
}

}  // namespace

bool equals_ignore_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 0x7f can
           // have, hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return equals_ignore_case(header.first, name); });
}

Status check_request(const HttpRequest& request) {
  if (!is_token(request.method)) {
    return Status::failure("invalid HTTP method \"" + request.method + "\"");
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) {
      return Status::failure("invalid HTTP header name \"" + name + "\"");
    }
    // The explicit length keeps the NUL in the searched set; without it the view would end before
    // that character.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Status::failure("invalid value of HTTP header " + name);
    }
  }
  return Status::success();
}

std::size_t answer_body_bound(const HttpClientOptions& options, const HttpRequest& request) {
  if (request.on_body)
    return 0;
  std::size_t bound = options.max_body_bytes;
  // Zero means unbounded, so a plain minimum would be wrong: client 0 with request 500 gives 500,
  // and client 1000 with request 2000 stays 1000.
  if (request.max_body_bytes != 0 && (bound == 0 || request.max_body_bytes < bound))
    bound = request.max_body_bytes;
  return bound;
}

std::string answer_too_large(std::size_t bound) {
  return "the answer is larger than " + std::to_string(bound) + " bytes";
}

}  // namespace korvane::common
