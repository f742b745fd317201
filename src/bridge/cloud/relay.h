#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/json.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge {

class CloudClient;

inline constexpr std::chrono::milliseconds RELAY_RETRY_DELAY{150};

// Posts one accepted signal to the cloud, once more after `retry_delay` if that failed, and logs
// the outcome. Runs on the caller's thread.
void relay_signal(const CloudClient& cloud, spdlog::logger& log, const std::string& cloud_url,
                  const Json& payload, std::chrono::milliseconds retry_delay = RELAY_RETRY_DELAY);

// Starts `relay_signal` on a background thread named cloud-post and returns at once. The thread
// shares ownership of the client and the logger, so it may outlive its caller.
void start_cloud_relay(std::shared_ptr<const CloudClient> cloud,
                       std::shared_ptr<spdlog::logger> log, std::string cloud_url, Json payload,
                       std::chrono::milliseconds retry_delay = RELAY_RETRY_DELAY);

}  // namespace korvane::bridge
