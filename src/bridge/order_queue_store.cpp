#include "bridge/order_queue_store.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "bridge/event_log.h"
#include "common/json_rules.h"

namespace korvane::bridge {

// An item without an orderData object counts as an ordinary signal, which drop_one gives up before
// any close signal.
bool is_close_signal(const Json& item) {
  const Json* order_data = common::member(item, "orderData");
  return order_data != nullptr && order_data->is_object() &&
         common::member_non_empty(*order_data, "deleteOrder");
}

QueueItemPtr make_queue_item(const Json& value) {
  return make_queue_item(value, is_close_signal(value));
}

QueueItemPtr make_queue_item(const Json& value, bool close_signal) {
  auto item = std::make_shared<QueueItem>();
  item->close_signal = close_signal;
  item->compact = common::dump_compact(value);
  // The text stays queued for as long as its follower takes to poll; spare capacity left from
  // building it would only be held with it.
  item->compact.shrink_to_fit();
  return item;
}

namespace {

void append_queue_key(std::string& out, std::string_view user_key, std::string_view account) {
  out.append(user_key).append(":").append(account);
}

}  // namespace

std::string OrderQueueStore::queue_key(std::string_view user_key, std::string_view account) {
  std::string key;
  key.reserve(user_key.size() + 1 + account.size());
  append_queue_key(key, user_key, account);
  return key;
}

size_t OrderQueueStore::push(std::string_view user_key, std::string_view account,
                             QueueItemPtr item) {
  const std::string key = queue_key(user_key, account);
  size_t budget_drops = 0;
  size_t depth;
  {
    MutexLock lock(mutex_);
    depth = push_locked(
        key, user_key, account, std::move(item),
        [this](EventRecord record) {
          // The one nesting of locks in the service: queue store, then event log.
          events_.add(std::move(record.type), std::move(record.userKey), std::move(record.account),
                      std::move(record.detail));
        },
        budget_drops);
  }
  // Logged after the lock's scope ends, so that writing the line does not hold up other pushes and
  // polls.
  warn_of_budget_drops(budget_drops);
  return depth;
}

void OrderQueueStore::push_each(std::string_view user_key,
                                const std::vector<std::string_view>& accounts,
                                const QueueItemPtr& item,
                                const std::function<EventRecord(size_t, size_t)>& event_after) {
  std::vector<std::string> keys;
  keys.reserve(accounts.size());
  for (std::string_view account : accounts)
    keys.push_back(queue_key(user_key, account));
  size_t budget_drops = 0;
  {
    MutexLock lock(mutex_);
    // Queue store, then event log, as in push.
    events_.write_batch([&](EventLog::Writer& events) NO_THREAD_SAFETY_ANALYSIS {
      auto add = [&events](EventRecord record) { events.add(std::move(record)); };
      for (size_t i = 0; i < keys.size(); ++i) {
        // The queues share one text but each counts it in full: 1,000 bytes sent to three accounts
        // add 3,000 to total_bytes_.
        const size_t depth = push_locked(keys[i], user_key, accounts[i], item, add, budget_drops);
        // event_after runs under the store's mutex, so it must not call back into the store.
        events.add(event_after(i, depth));
      }
    });
  }
  warn_of_budget_drops(budget_drops);
}

void OrderQueueStore::hold(Queue& queue, const QueueItem& item) {
  const size_t size = item.compact.size();
  queue.bytes += size;
  if (queue.key->holders[&item]++ == 0) {
    queue.key->bytes += size;
    total_bytes_ += size;
  }
}

void OrderQueueStore::release(Queue& queue, const QueueItem& item) {
  const size_t size = item.compact.size();
  queue.bytes -= size;
  auto holders = queue.key->holders.find(&item);
  if (--holders->second == 0) {
    queue.key->holders.erase(holders);
    queue.key->bytes -= size;
    total_bytes_ -= size;
  }
}

void OrderQueueStore::drop_one(Queue& queue, const std::function<void(EventRecord)>& add_event) {
  auto victim = std::find_if(queue.items.begin(), queue.items.end(),
                             [](const QueueItemPtr& queued) { return !queued->close_signal; });
  if (victim == queue.items.end())
    victim = queue.items.begin();
  const bool dropped_close = (*victim)->close_signal;
  release(queue, **victim);
  queue.items.erase(victim);
  add_event(
      EventLog::make_record("queue_drop", queue.user_key, queue.account,
                            Json{{"reason", "queue_full"}, {"dropped_close", dropped_close}}));
}

size_t OrderQueueStore::keep_within_budget(const Queue& queue, const QueueItem& item,
                                           const std::function<void(EventRecord)>& add_event) {
  // An item its key holds already takes no more room.
  const size_t size = queue.key->holders.count(&item) != 0 ? 0 : item.compact.size();
  size_t dropped = 0;
  while (total_bytes_ + size > max_bytes_all_) {
    // Past the budget the key holding the most, the new item counted for its own, is above its
    // equal share, and it pays: a key whose followers poll holds little, whatever the others
    // queue. A key with nothing queued cannot pay, even for its own new item.
    KeyHold* largest = nullptr;
    size_t largest_bytes = 0;
    for (auto& [key, held] : keys_) {
      const size_t bytes = held.bytes + (&held == queue.key ? size : 0);
      if (held.bytes != 0 && bytes > largest_bytes) {
        largest = &held;
        largest_bytes = bytes;
      }
    }
    if (largest == nullptr)
      break;  // the newest item is always taken
    Queue* longest = nullptr;
    for (Queue* candidate : largest->queues) {
      if (!candidate->items.empty() && (longest == nullptr || candidate->bytes > longest->bytes))
        longest = candidate;
    }
    drop_one(*longest, add_event);
    ++dropped;
  }
  return dropped;
}

void OrderQueueStore::warn_of_budget_drops(size_t dropped) {
  size_t earlier = 0;
  if (dropped == 0 || !log_ || !budget_warning_.due(&earlier))
    return;
  log_->warn(
      "Queued signals of all followers reached {} bytes; dropped {} from the user keys holding the "
      "most ({} more such warnings held back)",
      max_bytes_all_, dropped, earlier);
}

size_t OrderQueueStore::push_locked(const std::string& key, std::string_view user_key,
                                    std::string_view account, QueueItemPtr item,
                                    const std::function<void(EventRecord)>& add_event,
                                    size_t& budget_drops) {
  auto [it, created] = queues_.try_emplace(key);
  Queue& queue = it->second;
  if (created) {
    queue.user_key = user_key;
    queue.account = account;
    queue.key = &keys_[queue.user_key];
    queue.key->queues.push_back(&queue);
  }
  const size_t size = item->compact.size();
  // The newest item is always taken, so room is made only while something is left to drop.
  while (!queue.items.empty() && (queue.items.size() >= MAX_PER_ACCOUNT ||
                                  queue.bytes + size > MAX_QUEUED_BYTES_PER_ACCOUNT)) {
    drop_one(queue, add_event);
  }
  budget_drops += keep_within_budget(queue, *item, add_event);
  hold(queue, *item);
  queue.items.push_back(std::move(item));
  return queue.items.size();
}

std::vector<QueueItemPtr> OrderQueueStore::pop_all(std::string_view user_key,
                                                   std::string_view account) {
  std::vector<QueueItemPtr> taken;
  // Made for every poll; the thread keeps the key's room from one poll to the next.
  thread_local std::string key;
  key.clear();
  append_queue_key(key, user_key, account);
  MutexLock lock(mutex_);
  auto it = queues_.find(key);
  if (it == queues_.end() || it->second.items.empty())
    return taken;
  Queue& queue = it->second;
  if (queue.key->queues.size() == 1) {
    // The key's only queue: everything the key holds leaves with it, counted at once.
    total_bytes_ -= queue.key->bytes;
    queue.key->bytes = 0;
    queue.key->holders.clear();
    queue.bytes = 0;
  } else {
    for (const QueueItemPtr& item : queue.items)
      release(queue, *item);
  }
  taken.assign(std::make_move_iterator(queue.items.begin()),
               std::make_move_iterator(queue.items.end()));
  queue.items.clear();
  return taken;
}

size_t OrderQueueStore::peek_count(std::string_view user_key, std::string_view account) const {
  MutexLock lock(mutex_);
  auto it = queues_.find(queue_key(user_key, account));
  return it == queues_.end() ? 0 : it->second.items.size();
}

void OrderQueueStore::discard(std::string_view user_key, std::string_view account) {
  MutexLock lock(mutex_);
  auto it = queues_.find(queue_key(user_key, account));
  if (it == queues_.end())
    return;
  Queue& queue = it->second;
  for (const QueueItemPtr& item : queue.items)
    release(queue, *item);
  KeyHold& held = *queue.key;
  held.queues.erase(std::find(held.queues.begin(), held.queues.end(), &queue));
  if (held.queues.empty())
    keys_.erase(queue.user_key);
  queues_.erase(it);
}

size_t OrderQueueStore::total_bytes() const {
  MutexLock lock(mutex_);
  return total_bytes_;
}

size_t OrderQueueStore::key_bytes(std::string_view user_key) const {
  MutexLock lock(mutex_);
  auto it = keys_.find(std::string(user_key));
  return it == keys_.end() ? 0 : it->second.bytes;
}

}  // namespace korvane::bridge
