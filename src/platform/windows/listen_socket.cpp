/*
 * Keeps other sockets off the listener's address through SO_EXCLUSIVEADDRUSE, which has to be set
 * before bind; refuse_one does nothing on Windows.
 */
#include "platform/listen_socket.h"

#include <winsock2.h>

namespace korvane::platform {

bool set_listener_address_use(SocketHandle socket) {
  BOOL on = TRUE;
  return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                      reinterpret_cast<const char*>(&on), sizeof(on)) == 0;
}

RefusalReserve::RefusalReserve() = default;

RefusalReserve::~RefusalReserve() = default;

void RefusalReserve::refuse_one(SocketHandle) {}

}  // namespace korvane::platform
