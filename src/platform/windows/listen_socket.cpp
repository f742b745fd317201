#include "platform/listen_socket.h"

#include <winsock2.h>

#include <malloc.h>

#include <algorithm>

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

void give_back_free_memory() {
  _heapmin();
}

RefusalReserve::RefusalReserve() = default;

RefusalReserve::~RefusalReserve() = default;

void RefusalReserve::refuse_one(SocketHandle) {}

}  // namespace korvane::platform
