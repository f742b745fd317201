#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/http/caller_check.h"
#include "bridge/http/message.h"
#include "bridge/http/request_head.h"
#include "bridge/http/simple_head.h"

namespace korvane::bridge::http {

struct ReaderLimits : HeadLimits {
  size_t max_body_bytes = 1024 * 1024;
  // Every head through the full parser, none through the quick reading of plain heads: for the
  // tests that compare the two.
  bool full_parser_only = false;
};

// Reads one HTTP/1.1 request at a time from bytes as they arrive, with strict framing: a
// Content-Length that is not one decimal number, two that disagree, a Content-Length beside a
// Transfer-Encoding, a transfer coding other than chunked, or a bad chunk all fail the request,
// and the connection must then close since its next byte can no longer be told apart.
// Storage is kept from one request to the next.
class RequestReader {
 public:
  explicit RequestReader(ReaderLimits limits = {});
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Forgets the last request; the next bytes fed begin a new one. `release`: the storage kept
  // for the next request is given back as well.
  void start(bool release = false);
  // For the next request, as when made with them (a reader kept for other connections).
  void set_limits(const ReaderLimits& limits) { limits_ = limits; }
  // Takes what it can of `bytes` and says how much; bytes not taken belong to a later call (the
  // head is taken only once it is whole) or, once the request is complete, to the next request.
  size_t feed(std::string_view bytes);

  bool head_done() const { return head_done_; }
  // Whether the head was plain and read without the full parser.
  bool quick_read() const { return simple_; }
  bool complete() const { return complete_; }
  bool failed() const { return status_ != 0; }
  // The status and reason of a failed request: 400, 413, 414 or 431.
  int error_status() const { return status_; }
  std::string_view error_message() const { return error_message_; }

  // Bytes of storage the reader holds (the request's strings and body), for the budget of all
  // connections.
  size_t held_bytes() const;

  // The request line and headers, once the head is done.
  const Request& request() const { return request_; }
  Request& request() { return request_; }
  // The path as sent, percent-decoded and before the /bridge prefix is removed (for the log).
  const std::string& raw_path() const { return raw_path_; }
  std::string_view version() const;
  bool http_1_0() const { return version_ == 10; }
  // Whether the connection may carry another request after this one.
  bool keep_alive() const;
  // Whether the client waits for "100 Continue" before it sends the body.
  bool expects_continue() const { return expect_continue_; }
  std::optional<std::string_view> host() const;
  std::optional<std::string_view> origin() const;
  // The headers the caller check reads (Host, Origin, Referer, Sec-Fetch-Site), each its first
  // value and how often it came; valid until the next request begins.
  CallerHeaders caller_headers() const;

 private:
  class Parser;
  struct ParserSlot;
  friend class Parser;

  void fail(int status, std::string_view message);
  // The head as either reader read it, into the reader's own storage: first the request line
  // (a refusal still names the method and path in the log), which gives where the target's
  // query begins; then the known headers, all at once from the quick reader's whole head or
  // one by one from the full parser; then what they say once the head is done.
  size_t take_request_line(const RequestHead& head);
  void take_headers(const RequestHead& head);
  void keep_header(const KnownHeaderRow& row, std::string_view value);
  void finish_headers();
  size_t take_simple_head(const SimpleHead& simple);
  // The target's path percent-decoded into raw_path_; where its query begins.
  size_t take_raw_path(std::string_view target);
  void take_path_and_query(std::string_view target, size_t question);
  // A known header's value as kept (empty when absent).
  std::string_view kept(KnownHeader header) const;
  HeaderField kept_field(KnownHeader header) const;

  ReaderLimits limits_;
  std::unique_ptr<ParserSlot> slot_;
  Request request_;
  std::string raw_path_;
  // The known headers' values and counts; only those that came are filled.
  std::array<std::string, KNOWN_HEADERS.size()> header_values_;
  std::array<unsigned, KNOWN_HEADERS.size()> header_counts_{};
  std::uint16_t headers_kept_ = 0;  // as RequestHead::came()
  bool expect_continue_ = false;
  bool head_done_ = false;
  bool complete_ = false;
  // Whether the full parser has this request, or the quick reading served it.
  bool on_parser_ = false;
  bool simple_ = false;
  bool simple_keep_alive_ = false;
  // The target has nothing to percent-decode.
  bool target_plain_ = false;
  int version_ = 11;
  int status_ = 0;
  std::string_view error_message_;
};

// %XX sequences decoded (anything else kept as it is), and `+` as a blank when asked.
void percent_decode(std::string_view text, bool plus_as_blank, std::string& out);

}  // namespace korvane::bridge::http
