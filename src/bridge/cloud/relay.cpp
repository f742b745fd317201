#include "bridge/cloud/relay.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <thread>

#include "bridge/cloud/cloud_client.h"
#include "common/json_rules.h"

namespace korvane::bridge {

void relay_signal(const CloudClient& cloud, spdlog::logger& log, const std::string& cloud_url,
                  const Json& payload, std::chrono::milliseconds retry_delay) {
  CloudResult posted = cloud.post_orders(cloud_url, payload);
  if (!posted.ok) {
    std::this_thread::sleep_for(retry_delay);
    posted = cloud.post_orders(cloud_url, payload);
  }
  if (posted.ok) {
    log.info("Cloud PostOrders ok userKey={}", common::member_text(payload, {"userID"}));
  } else {
    log.warn("Cloud PostOrders failed: {}", common::dump_compact(posted.result));
  }
}

void start_cloud_relay(std::shared_ptr<const CloudClient> cloud,
                       std::shared_ptr<spdlog::logger> log, std::string cloud_url, Json payload,
                       std::chrono::milliseconds retry_delay) {
  std::thread([cloud = std::move(cloud), log = std::move(log), url = std::move(cloud_url),
               payload = std::move(payload), retry_delay] {
    pthread_setname_np(pthread_self(), "cloud-post");
    try {
      relay_signal(*cloud, *log, url, payload, retry_delay);
    } catch (const std::exception& e) {
      log->error("Cloud PostOrders failed: {}", e.what());
    }
  }).detach();
}

}  // namespace korvane::bridge
