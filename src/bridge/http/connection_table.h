#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/mutex.h"

namespace korvane::bridge::http {

// One open connection as the table sees it. Its own loop moves it between idle (waiting for the
// next request), reading (a request under way), handling (answered or being answered) and
// closing; the table may take an idle connection, or one whose request is slow, away.
class ConnectionEntry {
 public:
  ConnectionEntry() = default;
  virtual ~ConnectionEntry() = default;
  ConnectionEntry(const ConnectionEntry&) = delete;
  ConnectionEntry& operator=(const ConnectionEntry&) = delete;

 protected:
  // Ends the connection soon, on its own loop; called with the table's lock held, from any
  // thread, after the entry was marked closing.
  virtual void take_away() = 0;

 private:
  friend class ConnectionTable;
  enum State : int { kIdle, kReading, kHandling, kClosing };

  std::atomic<int> state_{kIdle};
  // When it last became idle, as a sequence number: the smallest has waited longest.
  std::atomic<std::uint64_t> idle_since_{0};
  // When the request under way began (steady clock, nanoseconds).
  std::atomic<std::int64_t> request_began_{0};
  // Whether a request of this connection has been answered: such a caller keeps its place
  // ahead of one that never finished any.
  std::atomic<bool> answered_{false};
  // Place in the table's list; guarded by the table's lock.
  size_t index_ = 0;
  bool counted_ = false;
};

// The open connections of one listener, up to a cap. At the cap a newcomer takes the place of,
// in this order: the connection whose unfinished request began longest ago (once older than
// `slow_request`), the idle connection that never had a request answered and has waited
// longest, then the kept-alive connection idle longest. When none of them exists (every
// connection has a fresh request under way or is being answered) the newcomer is refused.
class ConnectionTable {
 public:
  ConnectionTable(size_t max_connections, std::chrono::milliseconds slow_request)
      : max_connections_(max_connections), slow_request_(slow_request) {}

  // Registers the entry, making room when the table is full; false when it must be refused.
  bool admit(ConnectionEntry& entry) EXCLUDES(mutex_);
  // Unregisters it (from its destructor or before).
  void remove(ConnectionEntry& entry) EXCLUDES(mutex_);

  // The first bytes of a request arrived: false when the connection was taken away meanwhile.
  bool begin_request(ConnectionEntry& entry);
  // The request is whole (or refused) and is being answered: false when taken away meanwhile.
  bool request_read(ConnectionEntry& entry);
  // The reply has left; the connection waits for its next request. False when it must close
  // instead.
  bool end_request(ConnectionEntry& entry);

  // Closes the best connection to make room (see above); false when none may go.
  bool make_room() EXCLUDES(mutex_);
  // Ends every connection (a stop) and refuses newcomers from now on.
  void close_all() EXCLUDES(mutex_);
  size_t size() const EXCLUDES(mutex_);

 private:
  bool make_room_locked() REQUIRES(mutex_);
  static bool take_away(ConnectionEntry& entry, int from);

  const size_t max_connections_;
  const std::chrono::milliseconds slow_request_;
  // Also guards each entry's index_ and counted_.
  mutable Mutex mutex_;
  std::vector<ConnectionEntry*> entries_ GUARDED_BY(mutex_);
  // Entries not yet taken away: what the cap counts.
  size_t counted_ GUARDED_BY(mutex_) = 0;
  bool closing_all_ GUARDED_BY(mutex_) = false;
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace korvane::bridge::http
