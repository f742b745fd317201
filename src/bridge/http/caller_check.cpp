#include "bridge/http/caller_check.h"

#include <boost/asio/ip/address.hpp>

#include <string>

#include "common/strings.h"

namespace korvane::bridge::http {

namespace {

namespace asio = boost::asio;

// An IPv6 address written in full or short form; nothing for anything else. A scoped address
// ("fe80::1%eth0") names an interface of this machine, not an address to compare, so it is none.
std::optional<asio::ip::address_v6> parse_v6(std::string_view text) {
  if (text.find('%') != std::string_view::npos)
    return std::nullopt;
  boost::system::error_code error;
  const auto v6 = asio::ip::make_address_v6(std::string(text), error);
  if (error)
    return std::nullopt;
  return v6;
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port" as sent; nothing when malformed.
std::optional<std::string_view> host_part(std::string_view authority) {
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
  return host;
}

bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i])
      return false;
  }
  return true;
}

// The first byte of a dotted-quad IPv4 address as inet_pton reads one (four decimal parts of
// at most 255, no leading zeros); -1 when the text is not one. Read here, without copies, since
// every request's Host is one.
int ipv4_first_byte(std::string_view text) {
  int first = -1;
  size_t parts = 0;
  size_t i = 0;
  while (parts < 4) {
    const size_t begin = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      if (value > 255 || i - begin > 2)
        return -1;
      ++i;
    }
    if (i == begin || (text[begin] == '0' && i - begin > 1))
      return -1;
    if (parts++ == 0)
      first = value;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.')
        return -1;
      ++i;
    }
  }
  return i == text.size() ? first : -1;
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  if (equals_ignoring_case(address, "localhost"))
    return true;
  if (const int first = ipv4_first_byte(address); first >= 0)
    return first == 127;
  const auto v6 = parse_v6(address);
  return v6 && v6->is_loopback();
}

bool is_loopback_host(std::string_view host_header) {
  auto host = host_part(common::trim_view(host_header));
  return host && is_loopback_address(*host);
}

namespace {

// An IPv4 or IPv6 address in one form (IPv4 as IPv4-mapped IPv6), for comparing addresses
// written differently; nothing for a name.
std::optional<asio::ip::address_v6> parse_address(std::string_view text) {
  if (auto v6 = parse_v6(text))
    return v6;
  boost::system::error_code error;
  const auto v4 = asio::ip::make_address_v4(std::string(text), error);
  if (error)
    return std::nullopt;
  return asio::ip::make_address_v6(asio::ip::v4_mapped, v4);
}

bool is_wildcard(const std::string& listen_host) {
  if (listen_host.empty())
    return true;
  auto address = parse_address(listen_host);
  if (!address)
    return false;
  return address->is_unspecified() ||
         *address == asio::ip::make_address_v6(asio::ip::v4_mapped, asio::ip::address_v4::any());
}

// Whether a host (lower case, no brackets or port) is `address`, compared as addresses when
// both are ones and as names otherwise.
bool same_host(const std::string& host, std::string_view address) {
  const std::string other = common::to_lower_ascii(common::trim(address));
  if (other.empty())
    return false;
  auto a = parse_address(host);
  auto b = parse_address(other);
  if (a && b)
    return *a == *b;
  return !a && !b && host == other;
}

// "127.0.0.1" with or without a port, as nearly every caller sends it: told at a glance, with
// the same answer the general reading gives.
bool is_plain_loopback_host(std::string_view host_header) {
  constexpr std::string_view LOOPBACK = "127.0.0.1";
  if (!host_header.starts_with(LOOPBACK))
    return false;
  const std::string_view port = host_header.substr(LOOPBACK.size());
  if (port.empty())
    return true;
  if (port.front() != ':' || port.size() == 1 || port.size() > 6)
    return false;
  for (const char c : port.substr(1)) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

}  // namespace

bool host_names_this_machine(std::string_view host_header, const CallerScope& scope) {
  if (is_plain_loopback_host(host_header))
    return true;
  auto sent = host_part(common::trim_view(host_header));
  if (!sent)
    return false;
  // The loopback test ignores case; only the comparisons below need the host in lower case.
  if (is_loopback_address(*sent))
    return true;
  const std::string host = common::to_lower_ascii(*sent);
  const std::string listen = common::to_lower_ascii(common::trim(scope.listen_host));
  if (is_loopback_address(listen))
    return false;
  // 0.0.0.0 names no machine of its own (some browsers send it to this one), so under a
  // wildcard only the address the connection actually came in on counts.
  if (!is_wildcard(listen) && same_host(host, listen))
    return true;
  return same_host(host, scope.local_address);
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

namespace {

bool origin_is_this_machine(std::string_view origin_header, const CallerScope& scope) {
  auto start = url_start(origin_header);
  return start && !start->has_path && host_names_this_machine(start->authority, scope);
}

std::optional<std::string_view> value_of(const HeaderField& field) {
  if (field.count == 0 || field.value.empty())
    return std::nullopt;
  return field.value;
}

}  // namespace

bool is_cross_site(std::optional<std::string_view> sec_fetch_site,
                   std::optional<std::string_view> referer, const CallerScope& scope) {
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
        !host_names_this_machine(start->authority, scope))
      return true;
  }
  return false;
}

bool caller_is_local(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                     bool http_1_0, const CallerScope& scope) {
  if (host ? !host_names_this_machine(*host, scope) : !http_1_0)
    return false;
  if (origin && !origin_is_this_machine(*origin, scope))
    return false;
  return true;
}

bool caller_is_allowed(const CallerHeaders& headers, const CallerScope& scope) {
  // An empty first value must not hide a second one, and no reader of two values agrees with
  // another on which counts.
  for (const HeaderField* field :
       {&headers.host, &headers.origin, &headers.referer, &headers.sec_fetch_site}) {
    if (field->count > 1)
      return false;
  }
  return caller_is_local(value_of(headers.host), value_of(headers.origin), headers.http_1_0,
                         scope) &&
         !is_cross_site(value_of(headers.sec_fetch_site), value_of(headers.referer), scope);
}

}  // namespace korvane::bridge::http
