#include "platform/listen_socket.h"

#include <winsock2.h>

#include <malloc.h>

#include <algorithm>
#include <climits>

// mingw-w64's winsock2.h lacks the hint; this is the Windows SDK's definition (a negative backlog
// asks for that many places, past SOMAXCONN's few hundred).
#ifndef SOMAXCONN_HINT
#define SOMAXCONN_HINT(b) (-(b))
#endif

namespace korvane::platform {

bool set_listener_address_use(SocketHandle socket) {
  BOOL on = TRUE;
  return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof(on)) == 0;
}

int listen_backlog(int at_least) {
  // SOMAXCONN alone means a few hundred; the hint takes any backlog from 200 to 65,535.
  return SOMAXCONN_HINT(std::clamp(at_least, 200, 65535));
}

bool set_connection_options_on_listener(SocketHandle listener) {
  // Whether connections accepted through a completion port take the listener's no-delay is not
  // promised; each connection sets its own.
  (void)listener;
  return false;
}

Received receive_noting_unread(SocketHandle socket, void* data, std::size_t size) {
  Received received;
  const int n = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(data),
                       static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  received.bytes = n == SOCKET_ERROR ? -1 : n;
  if (n == SOCKET_ERROR) {
    received.error = ::WSAGetLastError();
    received.would_block = received.error == WSAEWOULDBLOCK;
  }
  return received;
}

void give_back_free_memory() {
  _heapmin();
}

RefusalReserve::RefusalReserve() = default;

RefusalReserve::~RefusalReserve() = default;

void RefusalReserve::refuse_one(SocketHandle) {}

}  // namespace korvane::platform
