#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace korvane::testing {

// A plain TCP connection to 127.0.0.1, for requests a normal client would not send.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // Sends the end of the stream (FIN); receiving goes on.
  bool finish_sending();
  // Everything received until the peer closes or `timeout` passes without data.
  std::string receive(std::chrono::milliseconds timeout);
  // True when the peer closes the connection within `timeout` (data before the close is read
  // and dropped).
  bool closed_by_peer(std::chrono::milliseconds timeout);

 private:
  int fd_ = -1;
};

// Bytes that reached the sockets of these local ports (a server's) and that it has not read yet,
// with the connections it has not accepted yet: the receive queues of /proc/net/tcp.
size_t unread_bytes(const std::vector<int>& local_ports);

// The status code of the first answer to `request` sent on a new connection, or 0.
int raw_status(int port, const std::string& request);

}  // namespace korvane::testing
