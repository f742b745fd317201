#include "bridge/http/connection_table.h"

#include <sys/socket.h>

#include <algorithm>

namespace korvane::bridge::http {

bool ConnectionTable::admit(ConnectionEntry& entry) {
  std::lock_guard lock(mutex_);
  if (closing_all_)
    return false;
  if (counted_ >= max_connections_ && !close_longest_idle_locked())
    return false;
  entry.state_.store(ConnectionEntry::kIdle);
  entry.idle_since_.store(sequence_.fetch_add(1, std::memory_order_relaxed));
  entry.counted_ = true;
  entries_.push_back(&entry);
  ++counted_;
  return true;
}

void ConnectionTable::remove(ConnectionEntry& entry) {
  std::lock_guard lock(mutex_);
  auto it = std::find(entries_.begin(), entries_.end(), &entry);
  if (it == entries_.end())
    return;
  entries_.erase(it);
  if (entry.counted_)
    --counted_;
  if (entries_.empty())
    empty_.notify_all();
}

bool ConnectionTable::begin_request(ConnectionEntry& entry) {
  int idle = ConnectionEntry::kIdle;
  return entry.state_.compare_exchange_strong(idle, ConnectionEntry::kBusy);
}

bool ConnectionTable::end_request(ConnectionEntry& entry) {
  entry.idle_since_.store(sequence_.fetch_add(1, std::memory_order_relaxed),
                          std::memory_order_relaxed);
  int busy = ConnectionEntry::kBusy;
  return entry.state_.compare_exchange_strong(busy, ConnectionEntry::kIdle);
}

bool ConnectionTable::take_away(ConnectionEntry& entry) {
  int idle = ConnectionEntry::kIdle;
  if (!entry.state_.compare_exchange_strong(idle, ConnectionEntry::kClosing))
    return false;
  // Its thread, asleep in recv, wakes to an end of stream and closes.
  ::shutdown(entry.fd(), SHUT_RDWR);
  return true;
}

bool ConnectionTable::close_longest_idle() {
  std::lock_guard lock(mutex_);
  return close_longest_idle_locked();
}

bool ConnectionTable::close_longest_idle_locked() {
  // A connection may turn busy between the look and the take; then the next oldest is tried.
  for (size_t tries = 0; tries < 3; ++tries) {
    ConnectionEntry* oldest = nullptr;
    for (ConnectionEntry* entry : entries_) {
      if (!entry->counted_ || entry->state_.load() != ConnectionEntry::kIdle)
        continue;
      if (!oldest || entry->idle_since_.load(std::memory_order_relaxed) <
                         oldest->idle_since_.load(std::memory_order_relaxed))
        oldest = entry;
    }
    if (!oldest)
      return false;
    if (take_away(*oldest)) {
      oldest->counted_ = false;
      --counted_;
      return true;
    }
  }
  return false;
}

void ConnectionTable::close_all() {
  std::lock_guard lock(mutex_);
  closing_all_ = true;
  for (ConnectionEntry* entry : entries_) {
    if (take_away(*entry))
      continue;
    // Mid-request: nothing more is read, the reply still leaves, then the connection ends.
    int busy = ConnectionEntry::kBusy;
    if (entry->state_.compare_exchange_strong(busy, ConnectionEntry::kClosing))
      ::shutdown(entry->fd(), SHUT_RD);
  }
}

void ConnectionTable::wait_until_empty() {
  std::unique_lock lock(mutex_);
  empty_.wait(lock, [this] { return entries_.empty(); });
}

}  // namespace korvane::bridge::http
