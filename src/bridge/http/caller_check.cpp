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

bool is_loopback_origin(std::string_view origin_header) {
  const std::string origin = common::to_lower_ascii(common::trim(origin_header));
  std::string_view rest(origin);
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else {
    return false;
  }
  if (rest.find('/') != std::string_view::npos)
    return false;
  return is_loopback_host(rest);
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
