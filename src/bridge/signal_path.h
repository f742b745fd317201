#pragma once

#include <cstddef>
#include <string>

#include "base/json.h"

namespace korvane::bridge {

struct ServiceContext;

// The close instructions an event's detail carries, as JSON text; the ring holds 200 events and
// a fan-out adds one per follower, so a huge deleteOrder must not be copied into each.
inline constexpr size_t MAX_DETAIL_CLOSE_BYTES = 4096;

// The compact summary of a payload carried by master_signal and fanout events: deleteOrder as
// sent, sendorder as a count, modifyOrder as true, each only when non-empty. A deleteOrder
// longer than MAX_DETAIL_CLOSE_BYTES is cut to its first instructions that fit, and
// deleteOrderCount then gives how many it held.
Json signal_detail(const Json& payload);

// Whether orderData asks for anything: sendorder, SendOrder, a non-empty deleteOrder array,
// modifyOrder or ModifyOrder.
bool is_actionable(const Json& order_data);

// Copies the payload, stamped with serverReceivedTime and bridgeLocal, into the queue of every
// follower session of the user key; gives the number of queues filled.
size_t fan_out(ServiceContext& ctx, const std::string& user_key, const Json& payload);

// The number of registered follower sessions whose user key is exactly `user_key`.
size_t local_follower_count(const ServiceContext& ctx, const std::string& user_key);

}  // namespace korvane::bridge
