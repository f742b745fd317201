#pragma once

#include <cstddef>
#include <string_view>

#include "bridge/http/request_head.h"

namespace korvane::bridge::http {

// A whole request head with no body and nothing unusual in it, as the quick reading takes it:
// the head as both readers describe it, and what this reading reads of the framing itself.
struct SimpleHead {
  size_t length = 0;  // through the blank line that ends it
  RequestHead head;
  bool connection_close = false;
  bool connection_keep_alive = false;
};

// The head at the start of `bytes` when it is whole and plainly ordinary: a known method, a
// printable target, HTTP/1.1 or 1.0, headers of token names and printable values on single
// lines, no header the known-header table leaves to the full parser, a Connection of exactly
// "close" or "keep-alive", and within the limits, is read into `simple`. Anything else gives
// false, and the bytes are for the full parser: this takes only heads the full parser takes,
// and reads them the same. `simple` is one made for this reading.
bool read_simple_head(std::string_view bytes, const HeadLimits& limits, SimpleHead& simple);

}  // namespace korvane::bridge::http
