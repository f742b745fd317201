/*
 * Serializes a reply into HTTP/1.1 text at the end of the caller's string, so what is already
 * there stays. The head is put together in a scratch buffer sized beforehand and copied over in
 * one append, and the body follows unless the framing leaves it out.
 */
#include "bridge/http/response_writer.h"

#include <boost/beast/http/status.hpp>

#include "bridge/text_writer.h"

namespace korvane::bridge::http {

std::string_view reason_phrase(int status) {
  namespace bhttp = boost::beast::http;
  const auto text = bhttp::obsolete_reason(bhttp::int_to_status(static_cast<unsigned>(status)));
  return std::string_view(text.data(), text.size());
}

void append_reply_head(const Reply& reply, const ReplyFraming& framing, std::string& out) {
  const std::string_view reason = reason_phrase(reply.status);
  // Every field but the content type has a bounded length; the head of almost every reply fits
  // on the stack.
  const size_t at_most = 256 + reason.size() + reply.content_type.size();
  // A 200 with "application/json" needs at most 256 + 2 + 16 = 274 bytes and stays on the stack.
  // Both buffers are declared before the writer, since it writes into one of them until the final
  // append.
  char stack[512];
  std::string heap;
  TextWriter head(at_most <= sizeof(stack) ? stack : room_for(heap, at_most));
  head.text("HTTP/1.1 ");
  head.number(static_cast<size_t>(reply.status));
  head.byte(' ');
  head.text(reason);
  head.text("\r\n");
  // Closing wins over the HTTP/1.0 keep-alive flag when both are set.
  if (framing.close)
    head.text("Connection: close\r\n");
  else if (framing.http_1_0_keep_alive)
    head.text("Connection: Keep-Alive\r\n");
  head.text("Content-Length: ");
  // Counted from the body even for HEAD, so the body must still be filled in for such a reply.
  head.number(reply.body.size());
  head.text("\r\n");
  if (!reply.content_type.empty()) {
    head.text("Content-Type: ");
    head.text(reply.content_type);
    head.text("\r\n");
  }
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
  out.append(head.written());
}

void append_reply(const Reply& reply, const ReplyFraming& framing, std::string& out) {
  append_reply_head(reply, framing, out);
  if (!framing.head_only)
    out.append(reply.body);
}

}  // namespace korvane::bridge::http
