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

QueueItemPtr make_queue_item(Json value) {
  auto item = std::make_shared<QueueItem>();
  item->close_signal = is_close_signal(value);
  item->compact = common::dump_compact(value);
  item->value = std::move(value);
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
  common::MutexLock lock(mutex_);
  auto& queue = queues_[queue_key(user_key, account)];
  if (queue.size() >= MAX_PER_ACCOUNT) {
    auto victim = std::find_if(queue.begin(), queue.end(),
                               [](const QueueItemPtr& queued) { return !queued->close_signal; });
    if (victim == queue.end())
      victim = queue.begin();
    const bool dropped_close = (*victim)->close_signal;
    queue.erase(victim);
    // The one nesting of locks in the service: queue store, then event log.
    events_.add("queue_drop", std::string(user_key), std::string(account),
                Json{{"reason", "queue_full"}, {"dropped_close", dropped_close}});
  }
  queue.push_back(std::move(item));
  return queue.size();
}

std::vector<QueueItemPtr> OrderQueueStore::pop_all(std::string_view user_key,
                                                   std::string_view account) {
  std::vector<QueueItemPtr> taken;
  common::MutexLock lock(mutex_);
  auto it = queues_.find(queue_key(user_key, account));
  if (it == queues_.end() || it->second.empty())
    return taken;
  taken.assign(std::make_move_iterator(it->second.begin()),
               std::make_move_iterator(it->second.end()));
  it->second.clear();
  return taken;
}

size_t OrderQueueStore::peek_count(std::string_view user_key, std::string_view account) const {
  common::MutexLock lock(mutex_);
  auto it = queues_.find(queue_key(user_key, account));
  return it == queues_.end() ? 0 : it->second.size();
}

}  // namespace korvane::bridge
