#include "bridge/order_queue_store.h"

#include <algorithm>

#include "bridge/event_log.h"
#include "common/json_rules.h"

namespace korvane::bridge {

bool is_close_signal(const Json& item) {
  const Json* order_data = common::member(item, "orderData");
  return order_data != nullptr && order_data->is_object() &&
         common::member_non_empty(*order_data, "deleteOrder");
}

QueueItemPtr make_queue_item(const Json& value) {
  auto item = std::make_shared<QueueItem>();
  item->close_signal = is_close_signal(value);
  item->compact = common::dump_compact(value);
  // The text stays queued for as long as its follower takes to poll; spare capacity left from
  // building it would only be held with it.
  item->compact.shrink_to_fit();
  return item;
}

std::string OrderQueueStore::queue_key(std::string_view user_key, std::string_view account) {
  std::string key;
  key.reserve(user_key.size() + 1 + account.size());
  key.append(user_key).append(":").append(account);
  return key;
}

size_t OrderQueueStore::push(std::string_view user_key, std::string_view account,
                             QueueItemPtr item) {
  const std::string key = queue_key(user_key, account);
  MutexLock lock(mutex_);
  return push_locked(key, user_key, account, std::move(item), [this](EventRecord record) {
    // The one nesting of locks in the service: queue store, then event log.
    events_.add(std::move(record.type), std::move(record.userKey), std::move(record.account),
                std::move(record.detail));
  });
}

void OrderQueueStore::push_each(std::string_view user_key,
                                const std::vector<std::string_view>& accounts,
                                const QueueItemPtr& item,
                                const std::function<EventRecord(size_t, size_t)>& event_after) {
  std::vector<std::string> keys;
  keys.reserve(accounts.size());
  for (std::string_view account : accounts)
    keys.push_back(queue_key(user_key, account));
  MutexLock lock(mutex_);
  // Queue store, then event log, as in push.
  events_.write_batch([&](EventLog::Writer& events) NO_THREAD_SAFETY_ANALYSIS {
    auto add = [&events](EventRecord record) { events.add(std::move(record)); };
    for (size_t i = 0; i < keys.size(); ++i) {
      const size_t depth = push_locked(keys[i], user_key, accounts[i], item, add);
      events.add(event_after(i, depth));
    }
  });
}

size_t OrderQueueStore::push_locked(const std::string& key, std::string_view user_key,
                                    std::string_view account, QueueItemPtr item,
                                    const std::function<void(EventRecord)>& add_event) {
  auto& queue = queues_[key];
  const size_t size = item->compact.size();
  // The newest item is always taken, so room is made only while something is left to drop.
  while (!queue.items.empty() && (queue.items.size() >= MAX_PER_ACCOUNT ||
                                  queue.bytes + size > MAX_QUEUED_BYTES_PER_ACCOUNT)) {
    auto victim = std::find_if(queue.items.begin(), queue.items.end(),
                               [](const QueueItemPtr& queued) { return !queued->close_signal; });
    if (victim == queue.items.end())
      victim = queue.items.begin();
    const bool dropped_close = (*victim)->close_signal;
    queue.bytes -= (*victim)->compact.size();
    queue.items.erase(victim);
    add_event(
        EventLog::make_record("queue_drop", std::string(user_key), std::string(account),
                              Json{{"reason", "queue_full"}, {"dropped_close", dropped_close}}));
  }
  queue.bytes += size;
  queue.items.push_back(std::move(item));
  return queue.items.size();
}

std::vector<QueueItemPtr> OrderQueueStore::pop_all(std::string_view user_key,
                                                   std::string_view account) {
  std::vector<QueueItemPtr> taken;
  MutexLock lock(mutex_);
  auto it = queues_.find(queue_key(user_key, account));
  if (it == queues_.end() || it->second.items.empty())
    return taken;
  auto& items = it->second.items;
  taken.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  items.clear();
  it->second.bytes = 0;
  return taken;
}

size_t OrderQueueStore::peek_count(std::string_view user_key, std::string_view account) const {
  MutexLock lock(mutex_);
  auto it = queues_.find(queue_key(user_key, account));
  return it == queues_.end() ? 0 : it->second.items.size();
}

}  // namespace korvane::bridge
