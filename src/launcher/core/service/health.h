#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "launcher/core/paths/constants.h"

// Asking the running service how it is.
namespace korvane::launcher {

// Where the launcher reaches the service. The launcher itself always uses the defaults,
// whatever the configuration holds.
struct LocalEndpoints {
  std::string host = std::string(DEFAULT_HOST);
  int port = DEFAULT_PORT;
  // The MT4 listener, probed under /bridge.
  int mt4_port = DEFAULT_MT4_PORT;
};

inline constexpr double DEFAULT_HEALTH_TIMEOUT = 1.5;  // seconds, per request

// How long the blocking calls below may take. Each request waits at most the time-out for its
// connection and at most the time-out for each piece of its answer; nothing listening fails at
// once. A service that accepts and then says nothing costs two time-outs per request; one that
// keeps trickling bytes holds a request until it stops.

std::string health_url(std::string_view host = DEFAULT_HOST, int port = DEFAULT_PORT);
std::string diagnostics_url(std::string_view host = DEFAULT_HOST, int port = DEFAULT_PORT);
// http://host/bridge/health, with the port written only when it is not 80.
std::string mt4_health_url(std::string_view host = DEFAULT_HOST, int port = DEFAULT_MT4_PORT);

struct HealthReport {
  bool healthy = false;
  // The service answered, but too busy to say how it is (503): it runs, and no second one may
  // be started beside it.
  bool busy = false;
  // The service's /health answer with master_sessions, follower_sessions and mt4_bridge_ok
  // added; or only `error` when the health request failed.
  Json details = Json::object();
};

// The status of a busy service's health answer.
inline constexpr int BUSY_STATUS = 503;

// /health, then /v1/sessions and /bridge/health on the MT4 port, through one client.
// Worst case against a silent service: 6 × timeout_seconds (9 s with the default).
HealthReport check_health(double timeout_seconds = DEFAULT_HEALTH_TIMEOUT,
                          const LocalEndpoints& at = {});

struct DiagnosticsReport {
  bool ok = false;
  Json data = Json::object();  // the answer object, or only `error`
};

// Worst case against a silent service: 2 × timeout_seconds.
DiagnosticsReport fetch_diagnostics(double timeout_seconds = DEFAULT_HEALTH_TIMEOUT,
                                    long long since_seq = 0, long long limit = 100,
                                    const LocalEndpoints& at = {});

// The `version` of health details as text, "?" when there is none.
std::string reported_version(const Json& details);

}  // namespace korvane::launcher
