#include "bridge/signal_path.h"

#include "bridge/clock.h"
#include "bridge/service_context.h"
#include "common/json_rules.h"

namespace korvane::bridge {

using common::member;
using common::member_non_empty;

Json signal_detail(const Json& payload) {
  Json detail = Json::object();
  const Json* order_data = member(payload, "orderData");
  if (order_data == nullptr || !order_data->is_object())
    return detail;
  if (member_non_empty(*order_data, "deleteOrder")) {
    detail["deleteOrder"] = order_data->at("deleteOrder");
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
  const QueueItemPtr item = make_queue_item(std::move(stamped));
  const Json detail = signal_detail(payload);
  size_t filled = 0;
  for (const auto& follower : followers) {
    const size_t depth = ctx.queues.push(follower->userKey, follower->account, item);
    ++filled;
    Json event_detail = detail;
    event_detail["queue_depth"] = depth;
    ctx.events.add("fanout", user_key, follower->account, std::move(event_detail));
  }
  return filled;
}

size_t local_follower_count(const ServiceContext& ctx, const std::string& user_key) {
  return ctx.sessions.count_followers_of(user_key);
}

}  // namespace korvane::bridge
