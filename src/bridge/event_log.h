#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"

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
  // A record as `add` makes it; its seq and time are given when it is added.
  static EventRecord make_record(std::string type, std::string user_key = {},
                                 std::string account = {}, Json detail = Json::object());

  void add(std::string type, std::string user_key = {}, std::string account = {},
           Json detail = Json::object()) EXCLUDES(mutex_);

  // Appends records while the log's lock is held; only `write_batch` makes one.
  class Writer {
   public:
    void add(EventRecord record);

   private:
    friend class EventLog;
    explicit Writer(EventLog& log) : log_(log) {}
    EventLog& log_;
    // Records pushed out of the full ring, destroyed once the lock is released.
    std::vector<EventRecord> evicted_;
  };

  // Runs `body` with the lock taken once, for a run of records that are added one after
  // another; `body` does memory work only and takes no other lock.
  void write_batch(const std::function<void(Writer&)>& body) EXCLUDES(mutex_);

  // Records with seq > since_seq, oldest first, at most the newest `limit` (0: no limit).
  std::vector<EventRecord> recent(std::int64_t limit = 200, std::int64_t since_seq = 0) const
      EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::int64_t last_seq_ GUARDED_BY(mutex_) = 0;
  std::deque<EventRecord> events_ GUARDED_BY(mutex_);

  // Gives the record its seq and time and appends it; hands back the record pushed out of a full
  // log.
  std::optional<EventRecord> append(EventRecord record) REQUIRES(mutex_);
};

}  // namespace korvane::bridge
