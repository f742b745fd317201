/*
 * Keeps the listener's connections within a cap, taking away the one that can best be spared when
 * a new one comes at the cap. Each entry carries an atomic state that its connection moves from
 * idle to reading to handling and back, while the table, under its mutex, may move it to closing
 * instead. Both sides use compare-exchange, so one of them wins, and a connection that gets false
 * has lost its entry to the table. The list and the count are changed only under the mutex.
 */
#include "bridge/http/connection_table.h"

namespace korvane::bridge::http {

namespace {

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A look for room takes the best of this many connections when it finds one that may go
// before any EA's; else it looks on, up to the second bound.
constexpr size_t FIRST_LOOK = 64;
constexpr size_t LONGEST_LOOK = 1024;

// Ranks of connections at the cap, the lowest taken first (see ConnectionTable).
enum Rank : int { kChurning, kNeverAnswered, kSlow, kStale, kKept };

}  // namespace

// A refusal, when closing or when no connection can go, leaves the entry untouched.
bool ConnectionTable::admit(ConnectionEntry& entry) {
  MutexLock lock(mutex_);
  if (closing_all_)
    return false;
  const bool at_cap = counted_ >= max_connections_;
  if (at_cap && !make_room_locked())
    return false;
  entry.admitted_at_ = steady_now();
  entry.admitted_at_cap_ = at_cap;
  entry.state_.store(ConnectionEntry::kIdle);
  // A sequence number, not a time: the smaller it is, the longer the entry has been idle.
  entry.idle_since_.store(sequence_.fetch_add(1, std::memory_order_relaxed));
  entry.counted_ = true;
  entry.index_ = entries_.size();
  entries_.push_back(&entry);
  ++counted_;
  return true;
}

void ConnectionTable::remove(ConnectionEntry& entry) {
  MutexLock lock(mutex_);
  // Makes a second removal, or that of an entry never listed, do nothing.
  if (entry.index_ >= entries_.size() || entries_[entry.index_] != &entry)
    return;
  ConnectionEntry* last = entries_.back();
  entries_[entry.index_] = last;
  last->index_ = entry.index_;
  entries_.pop_back();
  // Must follow the move above: when the entry is itself the last, that move writes its old index
  // back.
  entry.index_ = static_cast<size_t>(-1);
  if (entry.counted_)
    --counted_;
  entry.counted_ = false;
}

bool ConnectionTable::begin_request(ConnectionEntry& entry) {
  entry.request_began_.store(steady_now(), std::memory_order_relaxed);
  int idle = ConnectionEntry::kIdle;
  return entry.state_.compare_exchange_strong(idle, ConnectionEntry::kReading);
}

// False when the entry was taken away while its request was being read; the request must then not
// be handled.
bool ConnectionTable::request_read(ConnectionEntry& entry) {
  int reading = ConnectionEntry::kReading;
  if (!entry.state_.compare_exchange_strong(reading, ConnectionEntry::kHandling))
    return false;
  // Only reading time is added up, so a slow handler does not count against the caller.
  entry.reading_ns_.fetch_add(steady_now() - entry.request_began_.load(std::memory_order_relaxed),
                              std::memory_order_relaxed);
  return true;
}

bool ConnectionTable::end_request(ConnectionEntry& entry) {
  entry.answered_at_.store(steady_now(), std::memory_order_relaxed);
  entry.idle_since_.store(sequence_.fetch_add(1, std::memory_order_relaxed),
                          std::memory_order_relaxed);
  int handling = ConnectionEntry::kHandling;
  return entry.state_.compare_exchange_strong(handling, ConnectionEntry::kIdle);
}

// The state changes first, so an entry already closing is not taken away twice. Both callers hold
// the mutex.
bool ConnectionTable::take_away(ConnectionEntry& entry, int from) {
  if (!entry.state_.compare_exchange_strong(from, ConnectionEntry::kClosing))
    return false;
  entry.take_away();
  return true;
}

bool ConnectionTable::make_room() {
  MutexLock lock(mutex_);
  return make_room_locked();
}

bool ConnectionTable::make_room_locked() {
  const std::int64_t now = steady_now();
  const std::int64_t slow_before = now - std::chrono::nanoseconds(slow_request_).count();
  const std::int64_t recent_after = now - std::chrono::nanoseconds(recent_answer_).count();
  // Where `entry` stands, and its age within its rank (the smaller the older); kKept when it
  // may not go. `from` gets the state it is taken in.
  auto rank_of = [&](const ConnectionEntry& entry, std::uint64_t& age, int& from) {
    from = entry.state_.load(std::memory_order_relaxed);
    if (from != ConnectionEntry::kReading && from != ConnectionEntry::kIdle)
      return kKept;
    const bool reading = from == ConnectionEntry::kReading;
    const std::int64_t began = entry.request_began_.load(std::memory_order_relaxed);
    const std::int64_t answered = entry.answered_at_.load(std::memory_order_relaxed);
    const std::int64_t in_requests =
        entry.reading_ns_.load(std::memory_order_relaxed) + (reading ? now - began : 0);
    // Churning: let in at the cap and not answered yet, or more than half its life spent sending
    // requests. Admitted 10 s ago with 6 s of reading, 12 > 10 holds; with 4 s, 8 > 10 does not.
    if ((entry.admitted_at_cap_ && answered == 0) || 2 * in_requests > now - entry.admitted_at_) {
      age = static_cast<std::uint64_t>(entry.admitted_at_);
      return kChurning;
    }
    if (reading) {
      age = static_cast<std::uint64_t>(began);
      return began <= slow_before ? kSlow : kKept;
    }
    // Ages are sequence numbers here and clock times above, which works because they are compared
    // only within one rank.
    age = entry.idle_since_.load(std::memory_order_relaxed);
    if (answered == 0)
      return kNeverAnswered;
    return answered <= recent_after ? kStale : kKept;
  };
  // A connection may change state between the look and the take; then the look is repeated.
  for (size_t tries = 0; tries < 3; ++tries) {
    const size_t count = entries_.size();
    ConnectionEntry* victim = nullptr;
    int victim_rank = kKept;
    int victim_from = ConnectionEntry::kIdle;
    std::uint64_t victim_age = 0;
    size_t looked = 0;
    while (looked < count && looked < LONGEST_LOOK) {
      if (looked >= FIRST_LOOK && victim_rank < kStale)
        break;
      // Starts where the last look ended and wraps round: with 100 entries and a start of 90, it
      // sees 90 to 99, then 0 onwards. The modulo also covers a list that has shrunk since.
      ConnectionEntry* entry = entries_[(look_from_ + looked) % count];
      ++looked;
      if (!entry->counted_)
        continue;
      std::uint64_t age = 0;
      int from = 0;
      const int rank = rank_of(*entry, age, from);
      // An entry of rank kKept can never become the victim, as that is the starting rank and ties
      // at it are excluded.
      if (rank < victim_rank || (rank == victim_rank && rank != kKept && age < victim_age)) {
        victim = entry;
        victim_rank = rank;
        victim_age = age;
        victim_from = from;
      }
    }
    look_from_ = count ? (look_from_ + looked) % count : 0;
    if (!victim)
      return false;
    if (take_away(*victim, victim_from)) {
      // The victim stays listed until remove(), but gives up its place now; clearing the flag
      // keeps remove() from lowering the count again.
      victim->counted_ = false;
      --counted_;
      return true;
    }
  }
  return false;
}

void ConnectionTable::close_all() {
  MutexLock lock(mutex_);
  closing_all_ = true;
  for (ConnectionEntry* entry : entries_) {
    // Unlike make_room_locked(), this also takes connections whose request is being handled. Those
    // already closing match none of the three states.
    for (int from : {ConnectionEntry::kIdle, ConnectionEntry::kReading, ConnectionEntry::kHandling})
      if (take_away(*entry, from))
        break;
  }
}

// Includes entries taken away but not yet removed, so it can exceed the cap.
size_t ConnectionTable::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace korvane::bridge::http
