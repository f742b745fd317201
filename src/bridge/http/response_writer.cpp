#include "bridge/http/response_writer.h"

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace korvane::bridge::http {

namespace {

// The head is put together in a buffer on the stack and appended in one go: it is made for
// every reply.
class HeadBuffer {
 public:
  void text(std::string_view part) {
    const size_t n = std::min(part.size(), sizeof(data_) - size_);
    std::memcpy(data_ + size_, part.data(), n);
    size_ += n;
  }
  void number(size_t value) {
    size_ =
        static_cast<size_t>(std::to_chars(data_ + size_, data_ + sizeof(data_), value).ptr - data_);
  }
  std::string_view view() const { return {data_, size_}; }

 private:
  char data_[512];
  size_t size_ = 0;
};

}  // namespace

std::string_view reason_phrase(int status) {
  namespace bhttp = boost::beast::http;
  const auto text = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  return std::string_view(text.data(), text.size());
}

void append_reply_head(const Reply& reply, const ReplyFraming& framing, std::string& out) {
  HeadBuffer head;
  head.text("HTTP/1.1 ");
  head.number(static_cast<size_t>(reply.status));
  head.text(" ");
  head.text(reason_phrase(reply.status));
  head.text("\r\n");
  if (framing.close)
    head.text("Connection: close\r\n");
  else if (framing.http_1_0_keep_alive)
    head.text("Connection: Keep-Alive\r\n");
  head.text("Content-Length: ");
  head.number(reply.body.size());
  head.text("\r\n");
  out.append(head.view());
  // The content type is one of the fixed ones, but its length is not this file's to know.
  if (!reply.content_type.empty())
    out.append("Content-Type: ").append(reply.content_type).append("\r\n");
  head = HeadBuffer();
  if (!framing.close) {
    head.text("Keep-Alive: timeout=");
    head.number(static_cast<size_t>(framing.keep_alive_timeout_seconds));
    head.text(", max=");
    head.number(framing.keep_alive_max_requests);
    head.text("\r\n");
  }
  if (reply.retry_after_seconds > 0) {
    head.text("Retry-After: ");
    head.number(static_cast<size_t>(reply.retry_after_seconds));
    head.text("\r\n");
  }
  head.text("\r\n");
  out.append(head.view());
}

void append_reply(const Reply& reply, const ReplyFraming& framing, std::string& out) {
  append_reply_head(reply, framing, out);
  if (!framing.head_only)
    out.append(reply.body);
}

}  // namespace korvane::bridge::http
