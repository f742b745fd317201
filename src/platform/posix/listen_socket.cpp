/*
 * Prepares listening TCP sockets, reads from connections and turns callers away when descriptors
 * run out. Accepted connections inherit the listener's options, so TCP_INQ requested there lets
 * later reads report the bytes still queued. The refusal path holds one spare descriptor between
 * calls and gives it up briefly for an accept.
 */
#include "platform/listen_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace korvane::platform {

namespace {

int open_reserve() {
  return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

}  // namespace

bool set_listener_address_use(SocketHandle socket) {
  int on = 1;
  return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0;
}

// Takes the larger of the request and the kernel's limit: 128 against 4096 gives 4096, while an
// unreadable file counts as 0 and leaves 128.
int listen_backlog(int at_least) {
  int cap = 0;
  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  if (!(somaxconn >> cap))
    cap = 0;
  return std::max(at_least, cap);
}

bool set_connection_options_on_listener(SocketHandle listener) {
  const int fd = static_cast<int>(listener);
  int on = 1;
  const bool no_delay = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on)) == 0;
#if defined(TCP_INQ)
  // Older kernels refuse it; their reads then say nothing of what is left (see below).
  ::setsockopt(fd, IPPROTO_TCP, TCP_INQ, &on, sizeof(on));
#endif
  return no_delay;
}

Received receive_noting_unread(SocketHandle socket, void* data, std::size_t size) {
  iovec part{data, size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
#if defined(TCP_INQ)
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  message.msg_control = control;
  message.msg_controllen = sizeof(control);
#endif
  Received received;
  do {
    received.bytes = ::recvmsg(static_cast<int>(socket), &message, 0);
  } while (received.bytes < 0 && errno == EINTR);
  if (received.bytes < 0) {
    received.would_block = errno == EAGAIN || errno == EWOULDBLOCK;
    received.error = errno;
    return received;
  }
#if defined(TCP_INQ)
  // The count comes as a control message beside the data; without one, unread keeps its initial
  // value.
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level == SOL_TCP && header->cmsg_type == TCP_CM_INQ) {
      int unread = 0;
      std::memcpy(&unread, CMSG_DATA(header), sizeof(unread));
      received.unread = unread;
    }
  }
#endif
  return received;
}

void give_back_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

RefusalReserve::RefusalReserve() : reserve_(open_reserve()) {}

RefusalReserve::~RefusalReserve() {
  if (reserve_ >= 0)
    ::close(reserve_);
}

void RefusalReserve::refuse_one(SocketHandle listener) {
  // With no spare to give up, this call only tries to regain one and accepts nothing.
  if (reserve_ < 0) {
    reserve_ = open_reserve();
    return;
  }
  ::close(reserve_);
  // The slot just freed lets this accept succeed at the descriptor limit.
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0)
    ::close(fd);
  // Another thread may have taken the slot; reserve_ is then negative and the next call tries
  // again.
  reserve_ = open_reserve();
}

}  // namespace korvane::platform
