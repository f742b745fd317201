#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include <functional>
#include <memory>

#include "base/json.h"
#include "base/result.h"
#include "bridge/control_state.h"
#include "bridge/logging.h"
#include "bridge/order_queue_store.h"
#include "bridge/session_registry.h"
#include "bridge/stop_signal.h"

namespace korvane::bridge {

class CloudClient;
struct ServiceContext;

// What the cloud loops use of the service: its stores, its cloud client, its stop signal and its
// log. Made from the service's context, which sits above the loops (service_context.cpp), so
// that every loop is called with that context.
struct CloudLoopContext {
  CloudLoopContext(ServiceContext& ctx);  // NOLINT(google-explicit-constructor): on purpose

  std::function<Result<Json>()>& read_config;
  SessionRegistry& sessions;
  OrderQueueStore& queues;
  ControlStateStore& control;
  StopSignal& stop;
  std::shared_ptr<CloudClient>& cloud;
  Loggers& log;
};

inline constexpr std::chrono::seconds HEARTBEAT_INTERVAL{15};
inline constexpr int MIN_POLL_INTERVAL_MS = 20;
// The sessions a heartbeat lists, so that its body stays small whatever the registry holds;
// those of its own user key come first.
inline constexpr size_t MAX_HEARTBEAT_SESSIONS = 128;

// The configured user key (trimmed), else the first registered session's real key, else "".
std::string resolve_heartbeat_user_key(const Json& config, const SessionRegistry& sessions);

// Whether a GetOrders answer holds anything to queue.
bool has_signal(const Json& value);

// One heartbeat: tells the cloud the local sessions and takes back the account control.
void heartbeat_cycle(const CloudLoopContext& ctx);
// Heartbeats until the stop signal, `interval` apart (from the end of one to the next).
void heartbeat_loop(const CloudLoopContext& ctx,
                    std::chrono::milliseconds interval = HEARTBEAT_INTERVAL);

// One pass over the follower sessions, queueing what the cloud holds for each.
void follower_poll_cycle(const CloudLoopContext& ctx);
// Polls the cloud for the followers until the stop signal; returns at once unless the
// configuration enables it. `min_interval` is the floor of the configured pause.
void follower_poll_loop(
    const CloudLoopContext& ctx,
    std::chrono::milliseconds min_interval = std::chrono::milliseconds(MIN_POLL_INTERVAL_MS));

}  // namespace korvane::bridge
