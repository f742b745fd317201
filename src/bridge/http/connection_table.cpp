#include "bridge/http/connection_table.h"

namespace korvane::bridge::http {

namespace {

std::int64_t steady_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ConnectionTable::admit(ConnectionEntry& entry) {
  MutexLock lock(mutex_);
  if (closing_all_)
    return false;
  if (counted_ >= max_connections_ && !make_room_locked())
    return false;
  entry.state_.store(ConnectionEntry::kIdle);
  entry.idle_since_.store(sequence_.fetch_add(1, std::memory_order_relaxed));
  entry.counted_ = true;
  entry.index_ = entries_.size();
  entries_.push_back(&entry);
  ++counted_;
  return true;
}

void ConnectionTable::remove(ConnectionEntry& entry) {
  MutexLock lock(mutex_);
  if (entry.index_ >= entries_.size() || entries_[entry.index_] != &entry)
    return;
  ConnectionEntry* last = entries_.back();
  entries_[entry.index_] = last;
  last->index_ = entry.index_;
  entries_.pop_back();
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

bool ConnectionTable::request_read(ConnectionEntry& entry) {
  int reading = ConnectionEntry::kReading;
  return entry.state_.compare_exchange_strong(reading, ConnectionEntry::kHandling);
}

bool ConnectionTable::end_request(ConnectionEntry& entry) {
  entry.answered_.store(true, std::memory_order_relaxed);
  entry.idle_since_.store(sequence_.fetch_add(1, std::memory_order_relaxed),
                          std::memory_order_relaxed);
  int handling = ConnectionEntry::kHandling;
  return entry.state_.compare_exchange_strong(handling, ConnectionEntry::kIdle);
}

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
  const std::int64_t slow_before = steady_now() - std::chrono::nanoseconds(slow_request_).count();
  // A connection may change state between the look and the take; then the look is repeated.
  for (size_t tries = 0; tries < 3; ++tries) {
    ConnectionEntry* slow = nullptr;
    ConnectionEntry* idle_unanswered = nullptr;
    ConnectionEntry* idle = nullptr;
    for (ConnectionEntry* entry : entries_) {
      if (!entry->counted_)
        continue;
      const int state = entry->state_.load(std::memory_order_relaxed);
      if (state == ConnectionEntry::kReading) {
        const auto began = entry->request_began_.load(std::memory_order_relaxed);
        if (began <= slow_before &&
            (!slow || began < slow->request_began_.load(std::memory_order_relaxed)))
          slow = entry;
      } else if (state == ConnectionEntry::kIdle) {
        ConnectionEntry*& oldest =
            entry->answered_.load(std::memory_order_relaxed) ? idle : idle_unanswered;
        if (!oldest || entry->idle_since_.load(std::memory_order_relaxed) <
                           oldest->idle_since_.load(std::memory_order_relaxed))
          oldest = entry;
      }
    }
    ConnectionEntry* victim = slow ? slow : idle_unanswered ? idle_unanswered : idle;
    if (!victim)
      return false;
    if (take_away(*victim, victim == slow ? ConnectionEntry::kReading : ConnectionEntry::kIdle)) {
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
    for (int from : {ConnectionEntry::kIdle, ConnectionEntry::kReading, ConnectionEntry::kHandling})
      if (take_away(*entry, from))
        break;
  }
}

size_t ConnectionTable::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace korvane::bridge::http
