#include "platform/listen_socket.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

int listen_backlog(int at_least) {
  int cap = 0;
  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  if (!(somaxconn >> cap))
    cap = 0;
  return std::max(at_least, cap);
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
  if (reserve_ < 0) {
    reserve_ = open_reserve();
    return;
  }
  ::close(reserve_);
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0)
    ::close(fd);
  reserve_ = open_reserve();
}

}  // namespace korvane::platform
