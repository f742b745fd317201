#include "bridge/http/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/http/caller_check.h"
#include "bridge/http/request_reader.h"
#include "bridge/http/response_writer.h"

namespace korvane::bridge::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// After a refused request the rest of what the client sends is read and dropped for a moment,
// so that closing does not reset the connection before the client has read the refusal.
constexpr milliseconds kLingerWait{1000};
constexpr milliseconds kLingerTotal{2000};

void set_timeout(int fd, int option, milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv));
}

// The address of the far end (peer) or of this end of a connection, as text; "" when unknown.
std::string socket_address(int fd, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  char text[INET6_ADDRSTRLEN] = {};
  sockaddr* const raw = reinterpret_cast<sockaddr*>(&addr);
  if ((peer ? ::getpeername(fd, raw, &len) : ::getsockname(fd, raw, &len)) == 0) {
    if (addr.ss_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text,
                  sizeof(text));
    } else if (addr.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text,
                  sizeof(text));
    }
  }
  return text;
}

bool wait_readable(int fd, milliseconds timeout) {
  pollfd entry{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&entry, 1, static_cast<int>(std::max<long long>(timeout.count(), 1)));
  } while (rc < 0 && errno == EINTR);
  return rc > 0;
}

ssize_t receive(int fd, char* data, size_t size, int flags) {
  ssize_t n;
  do {
    n = ::recv(fd, data, size, flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

// A blocking send bounded by the socket's send time-out.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void linger_close(int fd, size_t max_bytes) {
  ::shutdown(fd, SHUT_WR);
  char sink[16 * 1024];
  const auto until = Clock::now() + kLingerTotal;
  size_t dropped = 0;
  while (dropped < max_bytes && Clock::now() < until && wait_readable(fd, kLingerWait)) {
    const ssize_t n = receive(fd, sink, sizeof(sink), MSG_DONTWAIT);
    if (n <= 0)
      break;
    dropped += static_cast<size_t>(n);
  }
}

// Bytes received and not yet taken by the reader; it grows only as far as a request head needs.
class InputBuffer {
 public:
  explicit InputBuffer(size_t max_size) : data_(16 * 1024), max_size_(max_size) {}

  bool empty() const { return begin_ == end_; }
  std::string_view pending() const { return {data_.data() + begin_, end_ - begin_}; }
  void take(size_t n) {
    begin_ += n;
    if (begin_ == end_)
      begin_ = end_ = 0;
  }
  // Room after the pending bytes; empty when the buffer is at its largest and full.
  std::pair<char*, size_t> space() {
    if (end_ == data_.size() && begin_ > 0) {
      std::memmove(data_.data(), data_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == data_.size() && data_.size() < max_size_)
      data_.resize(std::min(data_.size() * 2, max_size_));
    return {data_.data() + end_, data_.size() - end_};
  }
  void filled(size_t n) { end_ += n; }

 private:
  std::vector<char> data_;
  const size_t max_size_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

class ConnectionServer {
 public:
  ConnectionServer(ConnectionEntry& entry, const ConnectionContext& context)
      : entry_(entry),
        fd_(entry.fd()),
        context_(context),
        limits_(context.limits),
        reader_(ReaderLimits{limits_.max_body_bytes, limits_.max_header_count,
                             limits_.max_head_bytes, limits_.max_target_bytes}),
        input_(limits_.max_head_bytes + 64 * 1024) {}

  void run() {
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // The wait for the next request is a plain blocking read that this time-out ends.
    set_timeout(fd_, SO_RCVTIMEO, std::chrono::seconds(limits_.keep_alive_timeout_seconds));
    set_timeout(fd_, SO_SNDTIMEO, std::chrono::seconds(limits_.write_timeout_seconds));
    remote_ = socket_address(fd_, true);
    local_ = socket_address(fd_, false);
    out_.reserve(1024);
    for (size_t served = 0; served < limits_.keep_alive_max_requests;) {
      if (!read_request())
        return;
      ++served;
      const bool last = served >= limits_.keep_alive_max_requests;
      if (!answer(last) || last)
        return;
      // A pipelined request already waiting keeps the connection busy.
      if (!input_.empty()) {
        if (context_.table.closing(entry_))
          return;
      } else if (context_.table.end_request(entry_)) {
        busy_ = false;
      } else {
        return;
      }
    }
  }

  // After a refused request, what the client still sends is dropped before the close.
  bool refused() const { return reader_.failed(); }

 private:
  // Reads until a request is complete or has failed (true), or the connection has ended, timed
  // out or been taken away (false).
  bool read_request() {
    reader_.start();
    bool begun = false;
    bool continue_sent = false;
    Clock::time_point deadline{};
    bool waited = false;
    for (;;) {
      if (!input_.empty()) {
        if (!busy_ && !context_.table.begin_request(entry_))
          return false;
        busy_ = begun = true;
        input_.take(reader_.feed(input_.pending()));
        if (reader_.complete() || reader_.failed())
          return true;
        if (reader_.head_done() && reader_.expects_continue() && !continue_sent) {
          continue_sent = true;
          if (!send_all(fd_, kContinue))
            return false;
        }
      }
      auto [room, size] = input_.space();
      if (size == 0)
        return false;
      ssize_t n;
      if (!begun) {
        n = receive(fd_, room, size, 0);
      } else {
        // A request under way: each wait is bounded, and so is the whole request.
        const auto now = Clock::now();
        if (!waited) {
          waited = true;
          deadline = now + std::chrono::seconds(limits_.request_deadline_seconds);
        }
        if (now >= deadline)
          return false;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
        if (!wait_readable(fd_, std::min<milliseconds>(
                                    std::chrono::seconds(limits_.read_timeout_seconds), left)))
          return false;
        n = receive(fd_, room, size, MSG_DONTWAIT);
      }
      if (n <= 0)
        return false;
      input_.filled(static_cast<size_t>(n));
    }
  }

  // Answers the request read; false when the connection must end.
  bool answer(bool last) {
    Reply reply;
    if (reader_.failed()) {
      reply = error_reply(reader_.error_status(), reader_.error_message());
    } else if (!caller_is_allowed(reader_.caller_headers(),
                                  CallerScope{limits_.listen_host, local_})) {
      reply = error_reply(403, "only programs on this machine may use this service");
    } else {
      reply = context_.router.dispatch(reader_.request());
    }
    const bool keep = !last && reader_.keep_alive();
    ReplyFraming framing;
    framing.head_only = reader_.request().method == "HEAD";
    framing.close = !keep;
    framing.http_1_0_keep_alive = keep && reader_.http_1_0();
    framing.keep_alive_timeout_seconds = limits_.keep_alive_timeout_seconds;
    framing.keep_alive_max_requests = limits_.keep_alive_max_requests;
    out_.clear();
    append_reply(reply, framing, out_);
    if (context_.log) {
      context_.log->info("{} \"{} {} {}\" {} {}", remote_, reader_.request().method,
                         reader_.raw_path(), reader_.version(), reply.status, reply.body.size());
    }
    return send_all(fd_, out_) && keep;
  }

  ConnectionEntry& entry_;
  const int fd_;
  const ConnectionContext& context_;
  const ServerLimits& limits_;
  RequestReader reader_;
  InputBuffer input_;
  std::string out_;
  std::string remote_;
  std::string local_;
  // Between the first byte of a request and the end of its reply.
  bool busy_ = false;
};

}  // namespace

void serve_connection(ConnectionEntry& entry, const ConnectionContext& context) noexcept {
  try {
    ConnectionServer server(entry, context);
    server.run();
    // Still counted against the cap while it lingers.
    if (server.refused())
      linger_close(entry.fd(), context.limits.max_body_bytes + context.limits.max_head_bytes);
  } catch (...) {
    // Memory ran out for this connection; it ends, the service goes on.
  }
  context.table.remove(entry);
  ::shutdown(entry.fd(), SHUT_RDWR);
  ::close(entry.fd());
}

}  // namespace korvane::bridge::http
