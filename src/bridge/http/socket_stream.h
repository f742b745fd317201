#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace korvane::bridge::http {

// One accepted connection as httplib's request parser reads it: buffered reads, each wait for
// data bounded by the read time-out and the whole request by a deadline, so a slow or idle
// half-request cannot hold its thread for long.
class SocketStream : public httplib::Stream {
 public:
  using Clock = std::chrono::steady_clock;

  SocketStream(socket_t sock, std::chrono::milliseconds read_timeout,
               std::chrono::milliseconds write_timeout);

  // Starts the next request: it must arrive whole within `limit` and in at most `max_bytes`;
  // past either, reads fail and the connection ends.
  void start_request(std::chrono::milliseconds limit, size_t max_bytes);
  // Whether buffered bytes are waiting (a pipelined request).
  bool has_buffered() const { return begin_ < end_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return sock_; }

 private:
  // Waits for the socket to be ready; false on time-out (or the request's deadline) or error.
  bool wait(short events, std::chrono::milliseconds timeout) const;

  socket_t sock_;
  std::chrono::milliseconds read_timeout_;
  std::chrono::milliseconds write_timeout_;
  Clock::time_point deadline_ = Clock::time_point::max();
  size_t budget_ = static_cast<size_t>(-1);
  std::string remote_ip_;
  int remote_port_ = 0;
  mutable bool local_known_ = false;
  mutable std::string local_ip_;
  mutable int local_port_ = 0;
  char buffer_[16 * 1024];
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Waits until the socket has data, the peer closes, `timeout` passes, or `stopping()` turns true
// (checked every `slice`). True only when there is something to read.
bool wait_for_request(socket_t sock, std::chrono::milliseconds timeout,
                      const std::function<bool()>& stopping,
                      std::chrono::milliseconds slice = std::chrono::milliseconds(100));

}  // namespace korvane::bridge::http
