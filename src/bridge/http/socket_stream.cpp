/*
 * Reads and writes a connected socket with calls that never block, sleeping in `poll` only when
 * there is no data or no room. Incoming bytes pass through one buffer, from which `read` hands
 * them out against a byte budget; `start_request` renews that budget and the deadline, and until
 * its first call neither limits anything in practice. The free function at the end looks at the
 * bare socket alone, so a caller must ask `has_buffered` first or it may wait while a request
 * already lies in the buffer.
 */
#include "bridge/http/socket_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane::bridge::http {

namespace {

void address_of(const sockaddr_storage& addr, std::string& ip, int& port) {
  // Zeroed so that an address of another family gives an empty text; the port is then left as it
  // was.
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    port = ntohs(v4.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

int poll_once(socket_t sock, short events, int timeout_ms) {
  pollfd fd{sock, events, 0};
  int rc;
  do {
    rc = ::poll(&fd, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0)
    return rc;
  // A hang-up or error counts as ready, so that the caller's next `recv` or `send` meets it and
  // reports it.
  return (fd.revents & (events | POLLHUP | POLLERR)) ? 1 : 0;
}

}  // namespace

SocketStream::SocketStream(socket_t sock, std::chrono::milliseconds read_timeout,
                           std::chrono::milliseconds write_timeout)
    : sock_(sock), read_timeout_(read_timeout), write_timeout_(write_timeout) {
  sockaddr_storage addr{};
  socklen_t len = sizeof(addr);
  if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    address_of(addr, remote_ip_, remote_port_);
  }
}

void SocketStream::start_request(std::chrono::milliseconds limit, size_t max_bytes) {
  // The buffer is left alone: bytes that came with the previous request stay, and count against
  // the new budget once read.
  deadline_ = Clock::now() + limit;
  budget_ = max_bytes;
}

bool SocketStream::wait(short events, std::chrono::milliseconds timeout) const {
  const auto now = Clock::now();
  if (now >= deadline_)
    return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - now);
  // The shorter bound wins: a 5000 ms time-out with 1200 ms to the deadline waits 1200.
  const auto wait_ms = std::min(timeout, left).count();
  // Less than a millisecond left rounds down to 0, which would make `poll` return at once; it
  // waits 1 ms instead.
  return poll_once(sock_, events, static_cast<int>(std::max<long long>(wait_ms, 1))) > 0;
}

bool SocketStream::is_readable() const {
  // `poll` does not see bytes already taken into the buffer, so they are checked first.
  return has_buffered() || wait(POLLIN, read_timeout_);
}

bool SocketStream::is_writable() const {
  return wait(POLLOUT, write_timeout_);
}

ssize_t SocketStream::read(char* ptr, size_t size) {
  if (!has_buffered()) {
    if (Clock::now() >= deadline_)
      return -1;
    // The request is usually there already (its arrival woke the connection's thread), so the
    // read is tried first and the wait comes only when nothing has arrived yet.
    ssize_t n;
    do {
      n = ::recv(sock_, buffer_, sizeof(buffer_), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait(POLLIN, read_timeout_))
        return -1;
      do {
        n = ::recv(sock_, buffer_, sizeof(buffer_), MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
    }
    // 0 means the peer closed and is passed on as it is; the buffer stays empty.
    if (n <= 0)
      return n;
    begin_ = 0;
    end_ = static_cast<size_t>(n);
  }
  if (budget_ == 0)
    return -1;
  // With 300 bytes buffered and a budget of 100, a read of 4096 gets 100, and the next one fails.
  const size_t taken = std::min({size, end_ - begin_, budget_});
  budget_ -= taken;
  std::memcpy(ptr, buffer_ + begin_, taken);
  begin_ += taken;
  return static_cast<ssize_t>(taken);
}

ssize_t SocketStream::write(const char* ptr, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
    // end the process.
    ssize_t n = ::send(sock_, ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        poll_once(sock_, POLLOUT, static_cast<int>(write_timeout_.count())) > 0) {
      continue;
    }
    // After a partial send the count is returned instead of -1, so a caller must compare it with
    // `size`.
    return sent > 0 ? static_cast<ssize_t>(sent) : -1;
  }
  return static_cast<ssize_t>(sent);
}

void SocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remote_ip_;
  port = remote_port_;
}

void SocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
  // Asked for on every request; a connection's own address never changes.
  if (!local_known_) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      address_of(addr, local_ip_, local_port_);
    }
    // Set even when the lookup failed, so it is not repeated; the address then stays empty and the
    // port 0.
    local_known_ = true;
  }
  ip = local_ip_;
  port = local_port_;
}

bool wait_for_request(socket_t sock, std::chrono::milliseconds timeout,
                      const std::function<bool()>& stopping, std::chrono::milliseconds slice) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!stopping()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    // The wait is cut into slices so that `stopping` is asked between them: 250 ms in slices of
    // 100 waits about 100, 100 and 50.
    const int rc = poll_once(sock, POLLIN, static_cast<int>(std::min(left, slice).count()));
    if (rc < 0)
      return false;
    // A hang-up also ends here with true; the read that follows finds the end.
    if (rc > 0)
      return true;
  }
  return false;
}

}  // namespace korvane::bridge::http
