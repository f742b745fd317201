#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "bridge/http/caller_check.h"

namespace korvane::bridge::http {

// What bounds a head the quick reading may take (as the request reader counts them).
struct SimpleHeadLimits {
  size_t max_target_bytes = 0;
  size_t max_header_count = 0;
  // The request line plus every name and value, 4 more each for the colon, blank and line end.
  size_t max_head_bytes = 0;
  // The head's whole length, blank lines and blanks included.
  size_t max_total_bytes = 0;
};

// A whole request head with no body and nothing unusual in it: the request line and the headers
// the service reads, as views into the bytes given.
struct SimpleHead {
  size_t length = 0;  // through the blank line that ends it
  std::string_view method;
  std::string_view target;
  int version = 11;
  size_t header_count = 0;
  size_t head_bytes = 0;
  HeaderField host;
  HeaderField origin;
  HeaderField referer;
  HeaderField sec_fetch_site;
  std::optional<std::string_view> content_type;  // the first one
  bool expect_continue = false;                  // as the last Expect says
  bool connection_close = false;
  bool connection_keep_alive = false;
};

// The head at the start of `bytes` when it is whole and plainly ordinary: a known method, a
// printable target, HTTP/1.1 or 1.0, headers of token names and printable values on single
// lines, no body framing, a Connection of exactly "close" or "keep-alive", and within the
// limits, is read into `head`. Anything else gives false, and the bytes are for the full parser:
// this takes only heads the full parser takes, and reads them the same.
bool read_simple_head(std::string_view bytes, const SimpleHeadLimits& limits, SimpleHead& head);

// The methods a request may name; any other is refused as malformed.
bool known_method(std::string_view method);

}  // namespace korvane::bridge::http
