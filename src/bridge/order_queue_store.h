#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/mutex.h"

namespace korvane::bridge {

class EventLog;
struct EventRecord;

inline constexpr size_t MAX_PER_ACCOUNT = 200;
// Besides the 200 items, a queue holds at most this many bytes of item text; the drop policy
// makes room as it does for the 200th item.
inline constexpr size_t MAX_QUEUED_BYTES_PER_ACCOUNT = 4 * 1024 * 1024;

// One queued signal. It is immutable and shared by every queue it enters. Only its compact JSON
// text is kept: a poll joins texts, and the text is a fraction of the size of the parsed tree,
// which matters with up to 200 items in each follower's queue.
struct QueueItem {
  std::string compact;
  bool close_signal = false;
};
using QueueItemPtr = std::shared_ptr<const QueueItem>;

QueueItemPtr make_queue_item(const Json& value);

// A JSON object whose orderData is an object with a non-empty deleteOrder.
bool is_close_signal(const Json& item);

// One bounded first-in-first-out queue of pending signals per follower (user key and account).
class OrderQueueStore {
 public:
  explicit OrderQueueStore(EventLog& events) : events_(events) {}

  // Appends the item; a full queue (by items or by bytes) first drops its oldest item that is not
  // a close signal (or its oldest item when all are), as often as it takes, and records a
  // queue_drop event for each. Gives the queue's new length.
  size_t push(std::string_view user_key, std::string_view account, QueueItemPtr item)
      EXCLUDES(mutex_);

  // The fan-out's push: the one item into the queue of each account of the user key in turn,
  // each push followed by the event that `event_after(index, queue length)` gives, as if push
  // and EventLog::add were called one after the other, but with each lock taken only once.
  void push_each(std::string_view user_key, const std::vector<std::string_view>& accounts,
                 const QueueItemPtr& item,
                 const std::function<EventRecord(size_t, size_t)>& event_after) EXCLUDES(mutex_);

  // Every queued item, oldest first; the queue is left empty.
  std::vector<QueueItemPtr> pop_all(std::string_view user_key, std::string_view account)
      EXCLUDES(mutex_);

  size_t peek_count(std::string_view user_key, std::string_view account) const EXCLUDES(mutex_);

 private:
  static std::string queue_key(std::string_view user_key, std::string_view account);
  // Appends to the queue under `key`, handing a queue_drop record to `add_event` when it was
  // full; gives the queue's new length.
  size_t push_locked(const std::string& key, std::string_view user_key, std::string_view account,
                     QueueItemPtr item, const std::function<void(EventRecord)>& add_event)
      REQUIRES(mutex_);

  struct Queue {
    std::deque<QueueItemPtr> items;
    size_t bytes = 0;  // of the items' texts
  };

  EventLog& events_;
  mutable Mutex mutex_;
  std::unordered_map<std::string, Queue> queues_ GUARDED_BY(mutex_);
};

}  // namespace korvane::bridge
