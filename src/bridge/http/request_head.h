#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bridge/http/caller_check.h"

namespace korvane::bridge::http {

// The bounds of a request head, which both readers hold it to. More header fields, or more
// bytes of the request line plus every name and value (4 more each for the colon, blank and
// line end), are refused with 431; a longer request target with 414.
struct HeadLimits {
  size_t max_header_count = 100;
  size_t max_head_bytes = 64 * 1024;
  size_t max_target_bytes = 8 * 1024;
};

// The most bytes a head may take in all, blank lines and blanks between the parts included.
inline size_t whole_head_bytes(const HeadLimits& limits) {
  return limits.max_head_bytes + 1024;
}

// The request headers the service knows. Every other header is only counted against the
// limits.
enum class KnownHeader : std::uint8_t {
  host,
  origin,
  referer,
  sec_fetch_site,
  content_type,
  expect,
  connection,
  transfer_encoding,
  content_length,
  upgrade,
  proxy_connection,
};

struct KnownHeaderRow {
  KnownHeader header;
  std::string_view name;  // lower case
  // Which value the head keeps of a header sent more than once: the first, or the last.
  bool keeps_last = false;
  // Whether a head with this header is left to the full parser: it frames a body or changes
  // what the connection is.
  bool needs_full_parser = false;
};

// One row per known header, in the order of KnownHeader.
inline constexpr std::array<KnownHeaderRow, 11> KNOWN_HEADERS = {{
    {KnownHeader::host, "host"},
    {KnownHeader::origin, "origin"},
    {KnownHeader::referer, "referer"},
    {KnownHeader::sec_fetch_site, "sec-fetch-site"},
    {KnownHeader::content_type, "content-type"},
    {KnownHeader::expect, "expect", true},
    // Read by each reader itself: the quick one takes only "close" and "keep-alive".
    {KnownHeader::connection, "connection"},
    {KnownHeader::transfer_encoding, "transfer-encoding", false, true},
    {KnownHeader::content_length, "content-length", false, true},
    {KnownHeader::upgrade, "upgrade", false, true},
    {KnownHeader::proxy_connection, "proxy-connection", false, true},
}};

// The row of a header name in any case, or nullptr for a header the service does not know.
const KnownHeaderRow* known_header(std::string_view name);

// `text` against a lower-case word, ignoring ASCII case.
bool equals_lower(std::string_view text, std::string_view lower_word);

// The methods a request may name; any other is refused as malformed.
bool known_method(std::string_view method);

// One more value of a known header, as its row says: the first or the last is kept (in a view
// or a string), and every one is counted.
template <class Kept>
void keep_value(const KnownHeaderRow& row, std::string_view value, Kept& kept, unsigned& count) {
  if (count++ == 0 || row.keeps_last)
    kept = value;
}

// What the service reads of a request head: views into the bytes read, valid only as long as
// they are. The quick reader fills one from a whole head; the full parser, which may be handed a
// head in pieces, counts the head here and keeps each value at once into the request reader.
class RequestHead {
 public:
  std::string_view method;
  std::string_view target;
  int version = 11;
  size_t header_count = 0;
  // As HeadLimits counts them.
  size_t head_bytes = 0;

  void set_request_line(std::string_view method_text, std::string_view target_text,
                        int version_number) {
    method = method_text;
    target = target_text;
    version = version_number;
    head_bytes = method.size() + target.size() + 8;
  }
  // Counts one header field; false once the head is past its limits.
  bool count_field(std::string_view name, std::string_view value, const HeadLimits& limits) {
    head_bytes += name.size() + value.size() + 4;
    return ++header_count <= limits.max_header_count && head_bytes <= limits.max_head_bytes;
  }
  // Keeps a known header's value, as its row says.
  void keep(const KnownHeaderRow& row, std::string_view value) {
    const size_t index = static_cast<size_t>(row.header);
    keep_value(row, value, fields_[index].value, fields_[index].count);
    came_ |= static_cast<std::uint16_t>(1u << index);
  }
  // Its value and how often it came (0: absent).
  const HeaderField& operator[](KnownHeader header) const {
    return fields_[static_cast<size_t>(header)];
  }
  // The known headers that came, bit i for the KnownHeader of value i: most heads bring one or
  // two of them, and only those are copied.
  std::uint16_t came() const { return came_; }

 private:
  std::uint16_t came_ = 0;
  std::array<HeaderField, KNOWN_HEADERS.size()> fields_{};
};

static_assert(KNOWN_HEADERS.size() <= 16, "RequestHead::came() has a bit for each known header");

}  // namespace korvane::bridge::http
