/*
 * Turns one master payload into queue items for the followers of a user key, and into the short
 * details its events carry. fan_out takes a snapshot of the followers, stamps a copy of the
 * payload, and prepares one event record per follower from signal_detail before it hands
 * everything to the queues. The functions keep no state of their own; sessions and queues live in
 * the ServiceContext.
 */
#include "bridge/signal_path.h"

#include "bridge/clock.h"
#include "bridge/service_context.h"
#include "common/json_rules.h"

namespace korvane::bridge {

using common::member;
using common::member_non_empty;

namespace {

// The leading close instructions whose text fits MAX_DETAIL_CLOSE_BYTES, into `detail`.
void add_closes(Json& detail, const Json& closes) {
  if (!closes.is_array() || common::dump_compact(closes).size() <= MAX_DETAIL_CLOSE_BYTES) {
    detail["deleteOrder"] = closes;
    return;
  }
  Json kept = Json::array();
  // Starts at 2 for the brackets, and each instruction adds its text and a comma: with texts of
  // 100 bytes, 40 fit (4042) and the 41st (4143) ends the loop. A first instruction that is too
  // long leaves an empty array.
  size_t size = 2;
  for (const Json& close : closes) {
    size += common::dump_compact(close).size() + 1;
    if (size > MAX_DETAIL_CLOSE_BYTES)
      break;
    kept.push_back(close);
  }
  detail["deleteOrder"] = std::move(kept);
  detail["deleteOrderCount"] = closes.size();
}

}  // namespace

Json signal_detail(const Json& payload) {
  Json detail = Json::object();
  const Json* order_data = member(payload, "orderData");
  if (order_data == nullptr || !order_data->is_object())
    return detail;
  if (member_non_empty(*order_data, "deleteOrder")) {
    add_closes(detail, order_data->at("deleteOrder"));
  }
  if (member_non_empty(*order_data, "sendorder")) {
    const Json& send = order_data->at("sendorder");
    detail["sendorder"] = send.is_array() ? send.size() : 1;
  }
  if (member_non_empty(*order_data, "modifyOrder"))
    detail["modifyOrder"] = true;
  return detail;
}

bool is_actionable(const Json& order_data) {
  const Json* remove = member(order_data, "deleteOrder");
  return member_non_empty(order_data, "sendorder") || member_non_empty(order_data, "SendOrder") ||
         (remove != nullptr && remove->is_array() && !remove->empty()) ||
         member_non_empty(order_data, "modifyOrder") || member_non_empty(order_data, "ModifyOrder");
}

size_t fan_out(ServiceContext& ctx, const std::string& user_key, const Json& payload) {
  const auto followers = ctx.sessions.followers_of(user_key);
  if (followers.empty())
    return 0;
  Json stamped = payload;
  stamped["serverReceivedTime"] = now_seconds();
  stamped["bridgeLocal"] = true;
  // One immutable item, shared by every queue it enters.
  const QueueItemPtr item = make_queue_item(stamped);
  // Every fanout record is made before the locks are taken; under them only its queue_depth
  // is filled in.
  Json detail = signal_detail(payload);
  // Set before the copies are made, so that each record already has the member and the callback
  // only overwrites it.
  detail["queue_depth"] = 0;
  // These views point into the session records, which `followers` keeps alive until push_each is
  // done.
  std::vector<std::string_view> accounts;
  std::vector<EventRecord> records;
  accounts.reserve(followers.size());
  records.reserve(followers.size());
  for (const auto& follower : followers) {
    accounts.push_back(follower->account);
    records.push_back(EventLog::make_record("fanout", user_key, follower->account, detail));
  }
  ctx.queues.push_each(user_key, accounts, item, [&records](size_t index, size_t depth) {
    // Accounts and records were filled in one loop, so an index names the same follower in both.
    // The move empties the slot: each index is good for one call.
    EventRecord record = std::move(records[index]);
    record.detail["queue_depth"] = depth;
    return record;
  });
  return followers.size();
}

size_t local_follower_count(const ServiceContext& ctx, const std::string& user_key) {
  return ctx.sessions.count_followers_of(user_key);
}

}  // namespace korvane::bridge
