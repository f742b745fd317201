#pragma once

#include <cstddef>
#include <string>

#include "bridge/master_signal.h"

namespace korvane::bridge {

struct ServiceContext;

// Copies the signal's payload, stamped with serverReceivedTime and bridgeLocal, into the queue
// of every follower session of its user key; gives the number of queues filled.
size_t fan_out(ServiceContext& ctx, const MasterSignal& signal);

// The number of registered follower sessions whose user key is exactly `user_key`.
size_t local_follower_count(const ServiceContext& ctx, const std::string& user_key);

}  // namespace korvane::bridge
