#include "bridge/http/caller_check.h"

#include <arpa/inet.h>

#include <cstring>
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

namespace {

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
  // The longest IPv6 text is 45 characters.
  char text[64];
  if (address.size() >= sizeof(text))
    return false;
  address.copy(text, address.size());
  text[address.size()] = '\0';
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text, &v6) == 1)
    return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool is_loopback_host(std::string_view host_header) {
  auto host = host_part(common::trim(host_header));
  return host && is_loopback_address(*host);
}

namespace {

// An IPv4 or IPv6 address in one form (IPv4 as IPv4-mapped IPv6), for comparing addresses
// written differently; nothing for a name.
std::optional<in6_addr> parse_address(const std::string& text) {
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1)
    return v6;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) != 1)
    return std::nullopt;
  v6 = in6_addr{};
  v6.s6_addr[10] = 0xff;
  v6.s6_addr[11] = 0xff;
  std::memcpy(&v6.s6_addr[12], &v4, sizeof(v4));
  return v6;
}

bool is_wildcard(const std::string& listen_host) {
  if (listen_host.empty())
    return true;
  auto address = parse_address(listen_host);
  if (!address)
    return false;
  in6_addr v4_any{};
  v4_any.s6_addr[10] = v4_any.s6_addr[11] = 0xff;
  return IN6_IS_ADDR_UNSPECIFIED(&*address) || std::memcmp(&*address, &v4_any, sizeof(v4_any)) == 0;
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
    return std::memcmp(&*a, &*b, sizeof(in6_addr)) == 0;
  return !a && !b && host == other;
}

}  // namespace

bool host_names_this_machine(std::string_view host_header, const CallerScope& scope) {
  auto host = host_part(common::trim(host_header));
  if (!host)
    return false;
  if (is_loopback_address(*host))
    return true;
  const std::string listen = common::to_lower_ascii(common::trim(scope.listen_host));
  if (is_loopback_address(listen))
    return false;
  // 0.0.0.0 names no machine of its own (some browsers send it to this one), so under a
  // wildcard only the address the connection actually came in on counts.
  if (!is_wildcard(listen) && same_host(*host, listen))
    return true;
  return same_host(*host, scope.local_address);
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
