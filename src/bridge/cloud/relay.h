#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "base/json.h"

namespace spdlog {
class logger;
}

namespace korvane::bridge {

class CloudClient;

inline constexpr std::chrono::milliseconds RELAY_RETRY_DELAY{150};
// Cloud posts under way at once, each on a cloud-post thread of its own.
inline constexpr size_t MAX_CLOUD_POSTS_AT_ONCE = 32;
// Accepted signals waiting for a free post, and the bytes of their JSON text; past either a
// signal is not relayed.
inline constexpr size_t MAX_WAITING_CLOUD_POSTS = 10'000;
inline constexpr size_t MAX_WAITING_CLOUD_BYTES = 64 * 1024 * 1024;
// A signal that waited longer than this for its post is dropped (followers have it already):
// behind a cloud that was silent for long, a full backlog would otherwise reach it an hour late.
inline constexpr std::chrono::milliseconds MAX_CLOUD_POST_WAIT{120'000};

// Posts one accepted signal to the cloud, once more after `retry_delay` if that failed, and logs
// the outcome. Runs on the caller's thread.
void relay_signal(const CloudClient& cloud, spdlog::logger& log, const std::string& cloud_url,
                  const Json& payload, std::chrono::milliseconds retry_delay = RELAY_RETRY_DELAY);

// Relays accepted signals in the background. A slow or silent cloud holds at most
// `max_at_once` cloud-post threads; the signals behind them wait in order, up to `max_waiting`
// signals and `max_waiting_bytes` of their text, and one more is not relayed (a WARNING says so);
// one that waited longer than `max_wait` is dropped when its turn comes (a WARNING counts them).
// Submitting never blocks, never waits for the cloud and never throws: a thread that cannot start
// leaves its signal waiting for the next. The threads share ownership of what they use, so they may
// outlive the relay object.
class CloudRelay {
 public:
  struct Limits {
    size_t max_at_once = MAX_CLOUD_POSTS_AT_ONCE;
    size_t max_waiting = MAX_WAITING_CLOUD_POSTS;
    size_t max_waiting_bytes = MAX_WAITING_CLOUD_BYTES;
    std::chrono::milliseconds retry_delay = RELAY_RETRY_DELAY;
    std::chrono::milliseconds max_wait = MAX_CLOUD_POST_WAIT;
  };

  CloudRelay(std::shared_ptr<const CloudClient> cloud, std::shared_ptr<spdlog::logger> log);
  CloudRelay(std::shared_ptr<const CloudClient> cloud, std::shared_ptr<spdlog::logger> log,
             Limits limits);
  ~CloudRelay();
  CloudRelay(const CloudRelay&) = delete;
  CloudRelay& operator=(const CloudRelay&) = delete;

  // Queues the signal for the cloud; false (and a WARNING) when the queue is full.
  bool submit(std::string cloud_url, Json payload);

  // Signals waiting, and posts under way, at this moment.
  size_t waiting() const;
  size_t posting() const;

 private:
  struct State;
  // One cloud-post thread: posts the oldest waiting signal until none is left, then ends.
  static void post_waiting(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

}  // namespace korvane::bridge
