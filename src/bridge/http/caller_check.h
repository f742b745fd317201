#pragma once

#include <functional>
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

// Whether a request comes from a web page of another site, as browsers mark it: a Sec-Fetch-Site
// other than same-origin or none, or a Referer that is not a loopback origin. A page's <img> or
// no-cors fetch carries a loopback Host and no Origin, so only these headers tell it from an EA,
// which sends neither.
bool is_cross_site(std::optional<std::string_view> sec_fetch_site,
                   std::optional<std::string_view> referer);

// A request header by name (case-insensitive), nothing when absent or empty.
using HeaderLookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// The whole caller check of a request: a local caller (Host, Origin) that is not a cross-site
// web request. A refused request is answered 403.
bool caller_is_allowed(const HeaderLookup& header, bool http_1_0);

}  // namespace korvane::bridge::http
