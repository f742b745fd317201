#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace korvane::bridge::http {

// One accepted connection as the table sees it. Its thread moves it between idle (waiting for
// the next request on a kept-alive connection) and busy (a request under way); the table may
// take an idle one away, after which its thread must drop what arrives and close.
class ConnectionEntry {
 public:
  explicit ConnectionEntry(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

 private:
  friend class ConnectionTable;
  enum State : int { kIdle, kBusy, kClosing };

  const int fd_;
  std::atomic<int> state_{kIdle};
  // When it last became idle, as a sequence number: the smallest has waited longest.
  std::atomic<std::uint64_t> idle_since_{0};
  bool counted_ = true;
};

// The open connections of one listener, up to a cap. At the cap a newcomer takes the place of
// the kept-alive connection that has waited longest for its next request, so idle sockets
// cannot lock callers out; only when every connection is mid-request is the newcomer refused.
class ConnectionTable {
 public:
  explicit ConnectionTable(size_t max_connections) : max_connections_(max_connections) {}

  // Registers the entry, making room when the table is full; false when it must be refused.
  bool admit(ConnectionEntry& entry);
  // Unregisters it; the caller closes the descriptor afterwards, never before.
  void remove(ConnectionEntry& entry);

  // The first bytes of a request arrived: false when the connection was taken away meanwhile.
  bool begin_request(ConnectionEntry& entry);
  // The reply has left; the connection waits for its next request. False when it must close
  // instead (the server is stopping).
  bool end_request(ConnectionEntry& entry);

  // Whether the connection must end after its current reply.
  bool closing(const ConnectionEntry& entry) const {
    return entry.state_.load() == ConnectionEntry::kClosing;
  }

  // Closes the kept-alive connection that has waited longest; false when none waits.
  bool close_longest_idle();
  // Ends every connection (a stop): idle ones at once, busy ones after their reply.
  void close_all();
  // Waits until every connection's thread has removed its entry.
  void wait_until_empty();

 private:
  bool close_longest_idle_locked();
  static bool take_away(ConnectionEntry& entry);

  const size_t max_connections_;
  // Guards the members below it.
  std::mutex mutex_;
  std::condition_variable empty_;
  std::vector<ConnectionEntry*> entries_;
  // Entries not yet taken away: what the cap counts.
  size_t counted_ = 0;
  bool closing_all_ = false;
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace korvane::bridge::http
