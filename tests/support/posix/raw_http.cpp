/*
 * Talks to a loopback server over a bare TCP socket, so tests can send bytes that an HTTP client
 * library would refuse or tidy up. A connection that could not be made keeps fd_ at -1, and the
 * methods then fail or return nothing instead of throwing. raw_status() combines connecting,
 * sending and receiving into one exchange, and unread_bytes() asks the kernel what sockets have
 * not yet read.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace korvane::testing {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0)
    ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  // A partial send counts as failure. MSG_NOSIGNAL turns a closed peer into an error instead of a
  // SIGPIPE that would end the test program.
  return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(bytes.size());
}

bool RawConnection::finish_sending() {
  // Closes only the sending half: the peer sees the end of the input, and its answer can still be
  // read.
  return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0;
}

std::string RawConnection::receive(std::chrono::milliseconds timeout) {
  std::string out;
  char buffer[4096];
  while (fd_ >= 0) {
    pollfd p{fd_, POLLIN, 0};
    // The timeout applies to each wait anew, so a peer that keeps sending can hold this loop for
    // longer.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
      break;
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0)
      break;
    out.append(buffer, static_cast<size_t>(n));
    // One complete answer is enough for the callers here.
    if (auto head = out.find("\r\n\r\n"); head != std::string::npos) {
      // Without this exact header spelling, reading goes on until the peer closes or falls silent.
      auto length = out.find("Content-Length: ");
      if (length != std::string::npos && length < head) {
        size_t body = std::stoul(out.substr(length + 16));
        // With the blank line found at 40 and a length of 5, the answer is complete at 40 + 4 + 5
        // = 49 bytes.
        if (out.size() >= head + 4 + body)
          break;
      }
    }
  }
  return out;
}

bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  while (fd_ >= 0) {
    // Recomputed on every pass, so incoming data does not extend the total wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return false;
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    // Received data is discarded; 0 is an orderly close, and an error such as a reset counts as
    // closed too.
    if (n <= 0)
      return true;
  }
  return false;
}

size_t unread_bytes(const std::vector<int>& local_ports) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  size_t unread = 0;
  while (std::getline(table, line)) {
    // "  sl: local_address rem_address st tx_queue:rx_queue ...", addresses as IP:PORT in hex.
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    const size_t colon = local.find(':');
    const size_t queue_colon = queues.find(':');
    if (colon == std::string::npos || queue_colon == std::string::npos)
      continue;
    // The port is hexadecimal: "0100007F:1F90" gives 8080. The address itself is not compared.
    const int local_port = std::stoi(local.substr(colon + 1), nullptr, 16);
    if (std::find(local_ports.begin(), local_ports.end(), local_port) != local_ports.end())
      unread += std::stoull(queues.substr(queue_colon + 1), nullptr, 16);
  }
  return unread;
}

int raw_status(int port, const std::string& request) {
  RawConnection connection(port);
  if (!connection.send(request))
    return 0;
  const std::string answer = connection.receive(std::chrono::seconds(5));
  // The shortest usable answer is "HTTP/1.1 200": nine characters and a three-digit status, twelve
  // in all.
  if (answer.size() < 12 || answer.compare(0, 9, "HTTP/1.1 ") != 0)
    return 0;
  return std::stoi(answer.substr(9, 3));
}

}  // namespace korvane::testing
