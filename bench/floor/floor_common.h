// What the two floor servers share: the reply they give to every request, the listening socket,
// and the scan that finds where requests end. Nothing here belongs to the service; these
// programs exist only to measure what the kernel costs per poll under each serving model.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace floor_bench {

// The service's answer to an empty follower poll, byte for byte (taken from `curl -si`); the
// benchmark script compares it with the live service's before it measures.
constexpr std::string_view kReplyHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Length: 3\r\n"
    "Content-Type: application/json\r\n"
    "Keep-Alive: timeout=5, max=1000\r\n"
    "\r\n";
constexpr std::string_view kReplyBody = "[]\n";

// The head and body in one piece, for a server that sends one buffer.
struct WholeReply {
  char bytes[kReplyHead.size() + kReplyBody.size()];
  constexpr WholeReply() : bytes() {
    for (size_t i = 0; i < kReplyHead.size(); ++i)
      bytes[i] = kReplyHead[i];
    for (size_t i = 0; i < kReplyBody.size(); ++i)
      bytes[kReplyHead.size() + i] = kReplyBody[i];
  }
  static constexpr size_t size() { return kReplyHead.size() + kReplyBody.size(); }
};

// Counts the ends of request heads ("\r\n\r\n") in a stream that arrives in pieces. The GETs of
// a poll have no body, so each end is one request to answer.
class RequestEnds {
 public:
  int count(const char* data, size_t size) {
    int ends = 0;
    for (size_t i = 0; i < size; ++i) {
      const char c = data[i];
      if (c == (matched_ % 2 == 0 ? '\r' : '\n')) {
        if (++matched_ == 4) {
          ++ends;
          matched_ = 0;
        }
      } else {
        matched_ = c == '\r' ? 1 : 0;
      }
    }
    return ends;
  }
  void reset() { matched_ = 0; }

 private:
  int matched_ = 0;
};

inline int port_argument(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0)
      return std::atoi(argv[i + 1]);
  }
  return 0;
}

inline bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0)
      return true;
  }
  return false;
}

// A listening socket on 127.0.0.1:port; exits when it cannot have one.
inline int listen_on_loopback(int port, int flags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 4096) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  return fd;
}

// As the service does for each connection: replies leave at once, not held for coalescing.
inline void set_no_delay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace floor_bench
