#include "bridge/http/caller_check.h"

#include <arpa/inet.h>

#include <string>

#include "common/strings.h"

namespace korvane::bridge::http {

namespace {

// The host part of "host", "host:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<std::string> host_part(std::string_view authority) {
  if (authority.empty())
    return std::nullopt;
  std::string_view host;
  std::string_view rest;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos)
      return std::nullopt;
    host = authority.substr(1, close - 1);
    rest = authority.substr(close + 1);
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || rest.size() == 1 || rest.size() > 6)
      return std::nullopt;
    for (char c : rest.substr(1)) {
      if (c < '0' || c > '9')
        return std::nullopt;
    }
  }
  if (host.empty())
    return std::nullopt;
  return common::to_lower_ascii(host);
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  if (common::to_lower_ascii(text) == "localhost")
    return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool is_loopback_host(std::string_view host_header) {
  auto host = host_part(common::trim(host_header));
  return host && is_loopback_address(*host);
}

namespace {

// The scheme and authority of an http or https URL ("" when it has neither scheme), and whether
// anything follows the authority.
struct UrlStart {
  std::string authority;
  bool has_path = false;
};

std::optional<UrlStart> url_start(std::string_view url) {
  const std::string lower = common::to_lower_ascii(common::trim(url));
  std::string_view rest(lower);
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return std::nullopt;
  }
  const size_t end = rest.find_first_of("/?#");
  return UrlStart{std::string(rest.substr(0, end)), end != std::string_view::npos};
}

}  // namespace

bool is_loopback_origin(std::string_view origin_header) {
  auto start = url_start(origin_header);
  return start && !start->has_path && is_loopback_host(start->authority);
}

bool is_cross_site(std::optional<std::string_view> sec_fetch_site,
                   std::optional<std::string_view> referer) {
  if (sec_fetch_site) {
    const std::string site = common::to_lower_ascii(common::trim(*sec_fetch_site));
    if (!site.empty() && site != "same-origin" && site != "none")
      return true;
  }
  if (referer && !common::trim(*referer).empty()) {
    // A Referer is a whole URL; only where it points matters here. Userinfo ("user@host") has
    // no place in one a browser sends, so an "@" makes it foreign too.
    auto start = url_start(*referer);
    if (!start || start->authority.find('@') != std::string::npos ||
        !is_loopback_host(start->authority))
      return true;
  }
  return false;
}

bool caller_is_allowed(const HeaderLookup& header, bool http_1_0) {
  return caller_is_local(header("Host"), header("Origin"), http_1_0) &&
         !is_cross_site(header("Sec-Fetch-Site"), header("Referer"));
}

bool caller_is_local(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                     bool http_1_0) {
  if (host ? !is_loopback_host(*host) : !http_1_0)
    return false;
  if (origin && !is_loopback_origin(*origin))
    return false;
  return true;
}

}  // namespace korvane::bridge::http
