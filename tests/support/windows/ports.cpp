/*
 * Finds a free TCP port on the loopback address by binding a short-lived socket and returning the
 * number the system gave it.
 */
#include <winsock2.h>

#include <stdexcept>

#include "support/ports.h"

namespace korvane::testing {

int free_port() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
    throw std::runtime_error("WSAStartup failed");
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET)
    throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets bind choose; getsockname then overwrites addr with the chosen port, still in
  // network byte order.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::closesocket(fd);
    throw std::runtime_error("bind failed");
  }
  int len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::closesocket(fd);
  return ntohs(addr.sin_port);
}

}  // namespace korvane::testing
