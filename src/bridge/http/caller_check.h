#pragma once

#include <optional>
#include <string_view>

namespace korvane::bridge::http {

// Whether a Host header names this machine: a 127.x.y.z address, [::1] or localhost, with any
// port. Browsers always send one, so a page whose own name was rebound to 127.0.0.1 still sends
// its foreign name here.
bool is_loopback_host(std::string_view host_header);

// Whether an Origin header is a page served from this machine (http or https, loopback host).
bool is_loopback_origin(std::string_view origin_header);

// Whether an address to listen on is a loopback address (or localhost).
bool is_loopback_address(std::string_view address);

// A request's Host and Origin as received (nothing when the header is absent or empty): allowed
// when the Host names this machine and any Origin is loopback. Only an HTTP/1.0 request may come
// without a Host.
bool caller_is_local(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                     bool http_1_0 = false);

}  // namespace korvane::bridge::http
