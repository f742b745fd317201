#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/mutex.h"

namespace korvane::bridge {

inline constexpr size_t MAX_EVENTS = 200;

struct EventRecord {
  std::int64_t seq = 0;
  double ts = 0;
  std::string type;
  std::string userKey;
  std::string account;
  Json detail = Json::object();

  Json to_json() const;
};

// A ring of the most recent signal events, for the launcher's diagnostics.
class EventLog {
 public:
  void add(std::string type, std::string user_key = {}, std::string account = {},
           Json detail = Json::object()) EXCLUDES(mutex_);

  // Records with seq > since_seq, oldest first, at most the newest `limit` (0: no limit).
  std::vector<EventRecord> recent(std::int64_t limit = 200, std::int64_t since_seq = 0) const
      EXCLUDES(mutex_);

 private:
  mutable common::Mutex mutex_;
  std::int64_t last_seq_ GUARDED_BY(mutex_) = 0;
  std::deque<EventRecord> events_ GUARDED_BY(mutex_);
};

}  // namespace korvane::bridge
