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

// One request header as received: its first value and how many times it came (0: absent).
struct HeaderField {
  std::string_view value;
  unsigned count = 0;
};

// The headers the caller check reads.
struct CallerHeaders {
  HeaderField host;
  HeaderField origin;
  HeaderField referer;
  HeaderField sec_fetch_site;
  bool http_1_0 = false;
};

// Where a request arrived: the address the listener was told to bind ("127.0.0.1", "0.0.0.0", a
// LAN address or a name) and the connection's own local address ("" when unknown). Besides the
// loopback names, a request may name only these; a name a caller's DNS chose never passes.
struct CallerScope {
  std::string_view listen_host = "127.0.0.1";
  std::string_view local_address;
};

// Whether a Host header names the machine as the scope sees it: loopback, the configured listen
// address (unless it is a wildcard such as 0.0.0.0) or the connection's local address.
bool host_names_this_machine(std::string_view host_header, const CallerScope& scope);

// A request's Host and Origin as received (nothing when the header is absent or empty): allowed
// when the Host names this machine and any Origin is a page of this machine. Only an HTTP/1.0
// request may come without a Host.
bool caller_is_local(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                     bool http_1_0 = false, const CallerScope& scope = {});

// Whether a request comes from a web page of another site, as browsers mark it: a Sec-Fetch-Site
// other than same-origin or none, or a Referer that is not a page of this machine. A page's <img>
// or no-cors fetch carries a loopback Host and no Origin, so only these headers tell it from an
// EA, which sends neither.
bool is_cross_site(std::optional<std::string_view> sec_fetch_site,
                   std::optional<std::string_view> referer, const CallerScope& scope = {});

// The whole caller check of a request, whatever address the service listens on: a local caller
// (Host, Origin) that is not a cross-site web request, and no header of the check sent twice (a
// second value could say what the first hides). A refused request is answered 403.
bool caller_is_allowed(const CallerHeaders& headers, const CallerScope& scope = {});

}  // namespace korvane::bridge::http
