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
#include "bridge/rate_limits.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge {

class EventLog;
struct EventRecord;

inline constexpr size_t MAX_PER_ACCOUNT = 200;
// Besides the 200 items, a queue holds at most this many bytes of item text; the drop policy
// makes room as it does for the 200th item.
inline constexpr size_t MAX_QUEUED_BYTES_PER_ACCOUNT = 4 * 1024 * 1024;
// The item text held for all followers together, an item counted once however many queues of its
// user key hold it: past it, the user key holding the most (above its equal share of the budget,
// then) drops from its largest queue the oldest item that is not a close signal. A key within its
// share loses nothing, whatever the others queue. Without it one follower per user key, each
// under its own bound, could fill the machine.
inline constexpr size_t MAX_QUEUED_BYTES_ALL_FOLLOWERS = 256 * 1024 * 1024;

// One queued signal. It is immutable and shared by every queue it enters. Only its compact JSON
// text is kept: a poll joins texts, and the text is a fraction of the size of the parsed tree,
// which matters with up to 200 items in each follower's queue.
struct QueueItem {
  std::string compact;
  bool close_signal = false;
};
using QueueItemPtr = std::shared_ptr<const QueueItem>;

QueueItemPtr make_queue_item(const Json& value);
// The same for a value already known to be a close signal or not (a master's signal).
QueueItemPtr make_queue_item(const Json& value, bool close_signal);

// A JSON object whose orderData is an object with a non-empty deleteOrder.
bool is_close_signal(const Json& item);

// One bounded first-in-first-out queue of pending signals per follower (user key and account).
class OrderQueueStore {
 public:
  // `log` (when given) gets the WARNING of drops made for the budget of all queues.
  explicit OrderQueueStore(EventLog& events, std::shared_ptr<spdlog::logger> log = nullptr,
                           size_t max_bytes_all = MAX_QUEUED_BYTES_ALL_FOLLOWERS)
      : events_(events), log_(std::move(log)), max_bytes_all_(max_bytes_all) {}

  // Appends the item; a full queue (by items or by bytes) first drops its oldest item that is not
  // a close signal (or its oldest item when all are), as often as it takes, and records a
  // queue_drop event for each. When all queues together would pass their budget, the user key
  // holding the most bytes drops the same way from its largest queue (a WARNING says so, at most
  // every 10 s). Gives the queue's new length.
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
  // Forgets the queue of a follower whose session is gone.
  void discard(std::string_view user_key, std::string_view account) EXCLUDES(mutex_);
  // The item text held for all followers, each item once per user key.
  size_t total_bytes() const EXCLUDES(mutex_);
  // The same for the queues of one user key.
  size_t key_bytes(std::string_view user_key) const EXCLUDES(mutex_);

 private:
  static std::string queue_key(std::string_view user_key, std::string_view account);
  // Appends to the queue under `key`, handing a queue_drop record to `add_event` for each item
  // dropped to make room (counting in `budget_drops` those dropped for the budget of all
  // queues); gives the queue's new length.
  size_t push_locked(const std::string& key, std::string_view user_key, std::string_view account,
                     QueueItemPtr item, const std::function<void(EventRecord)>& add_event,
                     size_t& budget_drops) REQUIRES(mutex_);

  struct KeyHold;
  struct Queue {
    std::string user_key;
    std::string account;
    std::deque<QueueItemPtr> items;
    size_t bytes = 0;  // of the items' texts, each counted in full
    KeyHold* key = nullptr;
  };
  // What the queues of one user key hold: each item once, however many of its queues hold it.
  struct KeyHold {
    size_t bytes = 0;
    std::unordered_map<const QueueItem*, size_t> holders;  // the queues holding each item
    std::vector<Queue*> queues;
  };
  // Both maps' elements stay where they are while they exist, so they may point at each other.
  using QueueMap = std::unordered_map<std::string, Queue>;
  using KeyMap = std::unordered_map<std::string, KeyHold>;

  // An item enters or leaves a queue: its key's bytes and the total count it while any queue of
  // the key holds it.
  void hold(Queue& queue, const QueueItem& item) REQUIRES(mutex_);
  void release(Queue& queue, const QueueItem& item) REQUIRES(mutex_);
  // Removes the queue's oldest item that is not a close signal (its oldest when all are), with
  // its queue_drop record.
  void drop_one(Queue& queue, const std::function<void(EventRecord)>& add_event) REQUIRES(mutex_);
  // Makes room within the budget of all queues for `item` entering `queue`; gives the items
  // dropped.
  size_t keep_within_budget(const Queue& queue, const QueueItem& item,
                            const std::function<void(EventRecord)>& add_event) REQUIRES(mutex_);
  void warn_of_budget_drops(size_t dropped) EXCLUDES(mutex_);

  EventLog& events_;
  const std::shared_ptr<spdlog::logger> log_;
  const size_t max_bytes_all_;
  RateLimitedWarning budget_warning_;
  mutable Mutex mutex_;
  QueueMap queues_ GUARDED_BY(mutex_);
  KeyMap keys_ GUARDED_BY(mutex_);
  size_t total_bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace korvane::bridge
