/*
 * Numbers and stores the latest events in a bounded deque and hands out copies of them. add and
 * write_batch both go through append, which returns the record pushed out of a full deque so that
 * its memory can be freed outside the lock. recent relies on the numbers having no gaps.
 */
#include "bridge/event_log.h"

#include <algorithm>

#include "bridge/clock.h"

namespace korvane::bridge {

Json EventRecord::to_json() const {
  return Json{{"seq", seq},         {"ts", ts},           {"type", type},
              {"userKey", userKey}, {"account", account}, {"detail", detail}};
}

EventRecord EventLog::make_record(std::string type, std::string user_key, std::string account,
                                  Json detail) {
  EventRecord record;
  record.type = std::move(type);
  record.userKey = std::move(user_key);
  record.account = std::move(account);
  record.detail = detail.is_null() ? Json::object() : std::move(detail);
  return record;
}

std::optional<EventRecord> EventLog::append(EventRecord record) {
  // The first record gets 1, so a since_seq of 0 lies before every record.
  record.seq = ++last_seq_;
  record.ts = now_seconds();
  std::optional<EventRecord> evicted;
  if (events_.size() >= MAX_EVENTS) {
    evicted = std::move(events_.front());
    events_.pop_front();
  }
  events_.push_back(std::move(record));
  return evicted;
}

void EventLog::add(std::string type, std::string user_key, std::string account, Json detail) {
  EventRecord record =
      make_record(std::move(type), std::move(user_key), std::move(account), std::move(detail));
  // The oldest record's memory is given back after the lock is released.
  std::optional<EventRecord> evicted;
  MutexLock lock(mutex_);
  evicted = append(std::move(record));
}

void EventLog::Writer::add(EventRecord record) {
  // Only write_batch makes a Writer, with the lock held.
  auto evicted = [&]() NO_THREAD_SAFETY_ANALYSIS { return log_.append(std::move(record)); }();
  if (evicted)
    evicted_.push_back(std::move(*evicted));
}

void EventLog::write_batch(const std::function<void(Writer&)>& body) {
  // Declared before the lock: locals are destroyed in reverse order, so the mutex is released
  // before the evicted records are freed.
  Writer writer(*this);
  MutexLock lock(mutex_);
  body(writer);
}

std::vector<EventRecord> EventLog::recent(std::int64_t limit, std::int64_t since_seq) const {
  std::vector<EventRecord> taken;
  {
    MutexLock lock(mutex_);
    // Sequence numbers rise by one per record, so the first wanted record is found directly.
    if (!events_.empty()) {
      // With records 301 to 500 held, since_seq 450 skips 450 - 301 + 1 = 150 and starts at 451.
      // The clamp turns 100 (-200) into 0, giving all, and 600 (300) into 200, giving none.
      const std::int64_t skip = std::clamp<std::int64_t>(since_seq - events_.front().seq + 1, 0,
                                                         static_cast<std::int64_t>(events_.size()));
      taken.assign(events_.begin() + skip, events_.end());
    }
  }
  // Trimmed on the copy, after the lock: of 451 to 500, a limit of 10 leaves 491 to 500. A
  // negative limit trims nothing, like 0.
  if (limit > 0 && taken.size() > static_cast<size_t>(limit)) {
    taken.erase(taken.begin(), taken.end() - limit);
  }
  return taken;
}

}  // namespace korvane::bridge
