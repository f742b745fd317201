#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "common/http_exchange.h"

// What every transport of the HTTP client checks the same way.
namespace korvane::common {

bool equals_ignore_case(std::string_view a, std::string_view b);

bool has_header(const HttpHeaders& headers, std::string_view name);

// A line break in a header or the method would let the text start a header or a request of its
// own, so such requests are refused before anything is sent.
Status check_request(const HttpRequest& request);

// The bound of a collected answer body: the client's, or the request's where that is tighter;
// zero for none, and for a body handed to on_body (the receiver's to bound).
std::size_t answer_body_bound(const HttpClientOptions& options, const HttpRequest& request);

// Why an exchange failed whose answer went past that bound.
std::string answer_too_large(std::size_t bound);

}  // namespace korvane::common
