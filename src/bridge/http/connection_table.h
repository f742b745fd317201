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
// closing; the table may take an idle connection, or one whose request is still arriving, away.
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
  // The time its finished requests spent arriving (nanoseconds).
  std::atomic<std::int64_t> reading_ns_{0};
  // When a request of it was last answered (steady clock, nanoseconds); 0: never.
  std::atomic<std::int64_t> answered_at_{0};
  // When it was admitted, and whether the table was full then; guarded by the table's lock.
  std::int64_t admitted_at_ = 0;
  bool admitted_at_cap_ = false;
  // Place in the table's list; guarded by the table's lock.
  size_t index_ = 0;
  bool counted_ = false;
};

// The open connections of one listener, up to a cap. At the cap a newcomer takes the place of,
// in this order:
//   1. a churning connection: admitted at the cap and never answered since, or one that spent
//      most of its life in unfinished requests (oldest admitted first);
//   2. an idle connection that never had a request answered (idle longest first);
//   3. a connection whose unfinished request began more than `slow_request` ago;
//   4. a kept-alive idle connection with no request answered in the last `recent_answer`.
// A connection that completed requests in the last `recent_answer` and is mostly idle (an EA's)
// is never taken: when no other may go, the newcomer is refused. Each choice looks at a window
// of the table, moved on every time, so that a flood of newcomers costs a bounded look each.
class ConnectionTable {
 public:
  ConnectionTable(size_t max_connections, std::chrono::milliseconds slow_request,
                  std::chrono::milliseconds recent_answer)
      : max_connections_(max_connections),
        slow_request_(slow_request),
        recent_answer_(recent_answer) {}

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
  const std::chrono::milliseconds recent_answer_;
  // Also guards each entry's index_ and counted_.
  mutable Mutex mutex_;
  std::vector<ConnectionEntry*> entries_ GUARDED_BY(mutex_);
  // Entries not yet taken away: what the cap counts.
  size_t counted_ GUARDED_BY(mutex_) = 0;
  // Where the next look for room begins.
  size_t look_from_ GUARDED_BY(mutex_) = 0;
  bool closing_all_ GUARDED_BY(mutex_) = false;
  std::atomic<std::uint64_t> sequence_{0};
};

}  // namespace korvane::bridge::http
