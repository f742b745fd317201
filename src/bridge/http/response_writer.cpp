#include "bridge/http/response_writer.h"

#include <boost/beast/http/status.hpp>

#include <charconv>

namespace korvane::bridge::http {

namespace {

void append_number(size_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  out.append(digits, end);
}

}  // namespace

std::string_view reason_phrase(int status) {
  namespace bhttp = boost::beast::http;
  const auto text = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  return std::string_view(text.data(), text.size());
}

void append_reply_head(const Reply& reply, const ReplyFraming& framing, std::string& out) {
  out.append("HTTP/1.1 ");
  append_number(static_cast<size_t>(reply.status), out);
  out.push_back(' ');
  out.append(reason_phrase(reply.status));
  out.append("\r\n");
  if (framing.close)
    out.append("Connection: close\r\n");
  else if (framing.http_1_0_keep_alive)
    out.append("Connection: Keep-Alive\r\n");
  out.append("Content-Length: ");
  append_number(reply.body.size(), out);
  out.append("\r\n");
  if (!reply.content_type.empty()) {
    out.append("Content-Type: ").append(reply.content_type).append("\r\n");
  }
  if (!framing.close) {
    out.append("Keep-Alive: timeout=");
    append_number(static_cast<size_t>(framing.keep_alive_timeout_seconds), out);
    out.append(", max=");
    append_number(framing.keep_alive_max_requests, out);
    out.append("\r\n");
  }
  if (reply.retry_after_seconds > 0) {
    out.append("Retry-After: ");
    append_number(static_cast<size_t>(reply.retry_after_seconds), out);
    out.append("\r\n");
  }
  out.append("\r\n");
}

void append_reply(const Reply& reply, const ReplyFraming& framing, std::string& out) {
  append_reply_head(reply, framing, out);
  if (!framing.head_only)
    out.append(reply.body);
}

}  // namespace korvane::bridge::http
