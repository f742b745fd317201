#include "bridge/http/request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/verb.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "bridge/http/request_head.h"
#include "bridge/http/simple_head.h"

namespace korvane::bridge::http {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

namespace {

constexpr size_t KEPT_BODY_CAPACITY = 64 * 1024;

std::string_view view(beast::string_view text) {
  return std::string_view(text.data(), text.size());
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Whether percent-decoding changes nothing in the target: it has neither '%' nor '+' (nearly
// every request's), so that its parts are taken as they are.
bool decodes_to_itself(std::string_view target) {
  return std::memchr(target.data(), '%', target.size()) == nullptr &&
         std::memchr(target.data(), '+', target.size()) == nullptr;
}

void decode_into(std::string_view text, bool plus_as_blank, bool plain, std::string& out) {
  if (plain)
    out.append(text);
  else
    percent_decode(text, plus_as_blank, out);
}

// The query's parameters in order: pieces between `&`, each a name and the value after its
// first `=`; a piece without a name is skipped. `plain`: nothing in it to decode.
void parse_query(std::string_view query, bool plain,
                 std::vector<std::pair<std::string, std::string>>& out) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view piece = trim_blanks(query.substr(0, amp));
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    const size_t eq = piece.find('=');
    std::string_view raw_name = piece.substr(0, eq);
    if (raw_name.empty())
      continue;
    auto& [name, value] = out.emplace_back();
    decode_into(raw_name, true, plain, name);
    if (eq != std::string_view::npos)
      decode_into(piece.substr(eq + 1), true, plain, value);
  }
}

}  // namespace

void percent_decode(std::string_view text, bool plus_as_blank, std::string& out) {
  // The byte besides '%' that ends a run of plain bytes ('%' again when '+' is plain).
  const char plus = plus_as_blank ? '+' : '%';
  size_t i = 0;
  while (i < text.size()) {
    // Plain bytes go over in runs: most text is one run.
    size_t plain = i;
    while (plain < text.size() && text[plain] != '%' && text[plain] != plus)
      ++plain;
    out.append(text.data() + i, plain - i);
    i = plain;
    if (i == text.size())
      break;
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 3;
        continue;
      }
    }
    out.push_back(plus_as_blank && c == '+' ? ' ' : c);
    ++i;
  }
}

// Beast's request parser, told what to keep: the request line and the known headers into the
// head both readers fill, and the body into the request's own string.
class RequestReader::Parser : public bhttp::basic_parser<true> {
 public:
  explicit Parser(RequestReader& reader) : reader_(reader) {
    eager(true);
    body_limit(reader.limits_.max_body_bytes);
    header_limit(static_cast<std::uint32_t>(whole_head_bytes(reader.limits_)));
  }

 private:
  void refuse(int status, std::string_view message, beast::error_code& ec) {
    reader_.fail(status, message);
    ec = bhttp::error::bad_value;
  }

  // The request line and each header field come as soon as they are whole, perhaps over
  // several puts: what the views show is taken before the call returns.
  void on_request_impl(bhttp::verb, beast::string_view method, beast::string_view target,
                       int version, beast::error_code& ec) override {
    head_.set_request_line(view(method), view(target), version);
    const size_t question = reader_.take_request_line(head_);
    if (target.size() > reader_.limits_.max_target_bytes)
      return refuse(414, "request line too long", ec);
    if (!known_method(view(method)) || (version != 10 && version != 11))
      return refuse(400, "malformed request", ec);
    reader_.take_path_and_query(view(target), question);
  }

  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}

  void on_field_impl(bhttp::field, beast::string_view name, beast::string_view value,
                     beast::error_code& ec) override {
    if (!head_.count_field(view(name), view(value), reader_.limits_))
      return refuse(431, "request headers too large", ec);
    const KnownHeaderRow* row = known_header(view(name));
    if (row == nullptr)
      return;
    // Only chunked frames a request body; anything else would leave its end unknown.
    if (row->header == KnownHeader::transfer_encoding &&
        !beast::iequals(trim_view(value), "chunked"))
      return refuse(400, "unsupported transfer encoding", ec);
    // Kept at once: the bytes of a field may be gone by the time the head is whole.
    reader_.keep_header(*row, view(value));
  }

  void on_header_impl(beast::error_code&) override {
    reader_.finish_headers();
    reader_.head_done_ = true;
  }

  // Room grows as the body arrives, not as declared: a declared length costs nothing until sent.
  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}

  size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    reader_.request_.body.append(body.data(), body.size());
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t, beast::string_view, beast::error_code&) override {}

  size_t on_chunk_body_impl(std::uint64_t, beast::string_view body, beast::error_code&) override {
    reader_.request_.body.append(body.data(), body.size());
    return body.size();
  }

  void on_finish_impl(beast::error_code&) override { reader_.complete_ = true; }

  static beast::string_view trim_view(beast::string_view value) {
    const std::string_view trimmed = trim_blanks(view(value));
    return beast::string_view(trimmed.data(), trimmed.size());
  }

  RequestReader& reader_;
  RequestHead head_;
};

struct RequestReader::ParserSlot {
  std::optional<Parser> parser;
};

RequestReader::RequestReader(ReaderLimits limits) : limits_(limits) {}

RequestReader::~RequestReader() = default;

void RequestReader::start(bool release) {
  if (release) {
    request_ = Request{};
    slot_.reset();
    std::string().swap(raw_path_);
    for (std::string& value : header_values_)
      std::string().swap(value);
  }
  // A large body's room is given back rather than kept for the connection's life.
  if (request_.body.capacity() > KEPT_BODY_CAPACITY)
    std::string().swap(request_.body);
  request_.method.clear();
  request_.path.clear();
  request_.query.clear();
  request_.content_type.clear();
  request_.body.clear();
  raw_path_.clear();
  for (; headers_kept_ != 0; headers_kept_ &= static_cast<std::uint16_t>(headers_kept_ - 1)) {
    const auto index = static_cast<size_t>(std::countr_zero(headers_kept_));
    header_values_[index].clear();
    header_counts_[index] = 0;
  }
  expect_continue_ = head_done_ = complete_ = false;
  version_ = 11;
  status_ = 0;
  error_message_ = {};
  // The full parser is made again only for a request that needs it.
  on_parser_ = simple_ = false;
}

size_t RequestReader::held_bytes() const {
  size_t bytes = request_.query.capacity() * sizeof(request_.query[0]);
  for (const auto& [name, value] : request_.query)
    bytes += name.capacity() + value.capacity();
  for (const std::string* text :
       {&request_.method, &request_.path, &request_.content_type, &request_.body, &raw_path_})
    bytes += text->capacity();
  for (const std::string& value : header_values_)
    bytes += value.capacity();
  return bytes;
}

void RequestReader::fail(int status, std::string_view message) {
  if (status_ != 0)
    return;
  status_ = status;
  error_message_ = message;
}

size_t RequestReader::take_request_line(const RequestHead& head) {
  request_.method.assign(head.method);
  version_ = head.version;
  return take_raw_path(head.target);
}

void RequestReader::keep_header(const KnownHeaderRow& row, std::string_view value) {
  const auto index = static_cast<size_t>(row.header);
  keep_value(row, value, header_values_[index], header_counts_[index]);
  headers_kept_ |= static_cast<std::uint16_t>(1u << index);
}

void RequestReader::take_headers(const RequestHead& head) {
  // Into storage the start of the request emptied.
  for (std::uint16_t left = head.came(); left != 0; left &= static_cast<std::uint16_t>(left - 1)) {
    const auto index = static_cast<size_t>(std::countr_zero(left));
    const HeaderField& field = head[static_cast<KnownHeader>(index)];
    header_values_[index].assign(field.value);
    header_counts_[index] = field.count;
  }
  headers_kept_ = head.came();
  finish_headers();
}

void RequestReader::finish_headers() {
  if (header_counts_[static_cast<size_t>(KnownHeader::content_type)] != 0)
    request_.content_type.assign(kept(KnownHeader::content_type));
  if (header_counts_[static_cast<size_t>(KnownHeader::expect)] != 0)
    expect_continue_ = equals_lower(kept(KnownHeader::expect), "100-continue");
}

size_t RequestReader::take_raw_path(std::string_view target) {
  target_plain_ = decodes_to_itself(target);
  const size_t question = target.find('?');
  decode_into(target.substr(0, question), false, target_plain_, raw_path_);
  return question;
}

void RequestReader::take_path_and_query(std::string_view target, size_t question) {
  request_.path.assign(without_bridge_prefix(raw_path_));
  if (question != std::string_view::npos)
    parse_query(target.substr(question + 1), target_plain_, request_.query);
}

std::string_view RequestReader::kept(KnownHeader header) const {
  return header_values_[static_cast<size_t>(header)];
}

HeaderField RequestReader::kept_field(KnownHeader header) const {
  return {kept(header), header_counts_[static_cast<size_t>(header)]};
}

size_t RequestReader::take_simple_head(const SimpleHead& simple) {
  take_path_and_query(simple.head.target, take_request_line(simple.head));
  take_headers(simple.head);
  // Without a body the head is the whole request; HTTP/1.0 keeps the connection only when asked.
  simple_ = true;
  simple_keep_alive_ =
      simple.head.version == 11 ? !simple.connection_close : simple.connection_keep_alive;
  head_done_ = complete_ = true;
  return simple.length;
}

size_t RequestReader::feed(std::string_view bytes) {
  if (complete_ || failed() || bytes.empty())
    return 0;
  if (!on_parser_) {
    // A head that comes whole and plain is read here; the full parser has any other, from its
    // first byte, and keeps the request to its end.
    if (!limits_.full_parser_only) {
      SimpleHead simple;
      if (read_simple_head(bytes, limits_, simple))
        return take_simple_head(simple);
    }
    // Made for the first request that needs it: most connections never do.
    if (!slot_)
      slot_ = std::make_unique<ParserSlot>();
    slot_->parser.emplace(*this);
    on_parser_ = true;
  }
  beast::error_code ec;
  const size_t taken =
      slot_->parser->put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
  if (!ec || ec == bhttp::error::need_more)
    return taken;
  if (ec == bhttp::error::header_limit)
    fail(431, "request headers too large");
  else if (ec == bhttp::error::body_limit)
    fail(413, "request body too large");
  else
    fail(400, "malformed request");
  return taken;
}

std::string_view RequestReader::version() const {
  return version_ == 10 ? "HTTP/1.0" : "HTTP/1.1";
}

bool RequestReader::keep_alive() const {
  if (failed())
    return false;
  if (simple_)
    return simple_keep_alive_;
  // Before any byte a request has no version yet, which counts as HTTP/1.0.
  return on_parser_ && slot_->parser->keep_alive();
}

std::optional<std::string_view> RequestReader::host() const {
  const std::string_view value = kept(KnownHeader::host);
  return value.empty() ? std::nullopt : std::optional(value);
}

std::optional<std::string_view> RequestReader::origin() const {
  const std::string_view value = kept(KnownHeader::origin);
  return value.empty() ? std::nullopt : std::optional(value);
}

CallerHeaders RequestReader::caller_headers() const {
  CallerHeaders headers;
  headers.host = kept_field(KnownHeader::host);
  headers.origin = kept_field(KnownHeader::origin);
  headers.referer = kept_field(KnownHeader::referer);
  headers.sec_fetch_site = kept_field(KnownHeader::sec_fetch_site);
  headers.http_1_0 = http_1_0();
  return headers;
}

}  // namespace korvane::bridge::http
