#include "bridge/event_log.h"

#include <algorithm>

#include "bridge/clock.h"

namespace korvane::bridge {

Json EventRecord::to_json() const {
  return Json{{"seq", seq},         {"ts", ts},           {"type", type},
              {"userKey", userKey}, {"account", account}, {"detail", detail}};
}

void EventLog::add(std::string type, std::string user_key, std::string account, Json detail) {
  EventRecord record;
  record.ts = now_seconds();
  record.type = std::move(type);
  record.userKey = std::move(user_key);
  record.account = std::move(account);
  record.detail = detail.is_null() ? Json::object() : std::move(detail);
  common::MutexLock lock(mutex_);
  record.seq = ++last_seq_;
  if (events_.size() >= MAX_EVENTS)
    events_.pop_front();
  events_.push_back(std::move(record));
}

std::vector<EventRecord> EventLog::recent(std::int64_t limit, std::int64_t since_seq) const {
  std::vector<EventRecord> taken;
  {
    common::MutexLock lock(mutex_);
    // Sequence numbers rise by one per record, so the first wanted record is found directly.
    if (!events_.empty()) {
      const std::int64_t skip = std::clamp<std::int64_t>(since_seq - events_.front().seq + 1, 0,
                                                         static_cast<std::int64_t>(events_.size()));
      taken.assign(events_.begin() + skip, events_.end());
    }
  }
  if (limit > 0 && taken.size() > static_cast<size_t>(limit)) {
    taken.erase(taken.begin(), taken.end() - limit);
  }
  return taken;
}

}  // namespace korvane::bridge
