#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "bridge/control_state.h"
#include "bridge/event_log.h"
#include "bridge/in_flight.h"
#include "bridge/logging.h"
#include "bridge/order_queue_store.h"
#include "bridge/rate_limits.h"
#include "bridge/session_registry.h"
#include "bridge/stop_signal.h"

namespace korvane::bridge {

class CloudClient;

// A follower result is logged cut to this many characters, and at most this many a second.
inline constexpr size_t FOLLOWER_RESULT_LOGGED_CHARS = 300;
inline constexpr size_t FOLLOWER_RESULT_LINES_PER_SECOND = 20;

// Hands an accepted signal to the cloud relay; it must not wait for the cloud.
using RelayStarter = std::function<void(std::string cloud_url, Json payload)>;

// Everything the service shares between its routes and loops, created once at start. A test
// builds its own.
struct ServiceContext {
  explicit ServiceContext(Loggers loggers);
  ~ServiceContext();

  // First, as the stores below log through it.
  Loggers log;
  EventLog events;
  OrderQueueStore queues{events, log.service};
  SessionRegistry sessions;
  ControlStateStore control;
  StopSignal stop;

  // Reads the configuration file anew (keeping the last good one when a read fails); tests may
  // point it elsewhere.
  std::function<Result<Json>()> read_config;
  std::shared_ptr<CloudClient> cloud;
  RelayStarter start_relay;
  // Client-info posts under way (MAX_CLIENT_INFO_POSTS_AT_ONCE).
  InFlightBound client_info_posts;
  RateLimitedWarning client_info_refusals;
  // The WARNINGs of a full session registry.
  struct SessionWarnings {
    RateLimitedWarning places_taken, refused_all, refused_for_key;
  } session_warnings;
  // The "Follower result" lines (FOLLOWER_RESULT_LINES_PER_SECOND).
  RateLimitedLines follower_result_lines;
};

}  // namespace korvane::bridge
