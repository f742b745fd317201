#pragma once

#include <atomic>
#include <cstddef>

#include "bridge/http/worker_pool.h"
#include "bridge/rate_limits.h"

namespace korvane::bridge::http {

// Work whose cost grows with what callers hand the service (a large body to parse) or with
// what it holds (a full session registry to list) runs on threads of its own, a few at once, so
// that the loops answer every EA's poll and every master's signal meanwhile.
inline constexpr size_t HEAVY_WORKER_THREADS = 2;
// Heavy requests waiting for one of those threads; past this one more is refused as busy.
inline constexpr size_t HEAVY_QUEUE_BOUND = 64;
// A request whose body is larger than this is parsed on the heavy lane, whatever its route: an
// EA's signal or registration is a few KiB.
inline constexpr size_t LOOP_BODY_BYTES = 64 * 1024;
// Reply bytes waiting for their callers to read them, across every connection of both
// listeners. While more wait, heavy requests (whose replies may be megabytes) are refused as
// busy: a caller that asks and never reads cannot make the service hold a copy per connection.
inline constexpr size_t REPLY_BYTES_WAITING = 64 * 1024 * 1024;

// A count of the bytes of replies that did not leave in their first write.
class ReplyBudget {
 public:
  explicit ReplyBudget(size_t bound = REPLY_BYTES_WAITING) : bound_(bound) {}

  void hold(size_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }
  void release(size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }
  bool over() const { return held_.load(std::memory_order_relaxed) > bound_; }
  size_t bound() const { return bound_; }

 private:
  const size_t bound_;
  std::atomic<size_t> held_{0};
};

// The heavy lane of both listeners: its threads, the replies waiting and the warning of a
// refusal (at most one each WARNING_INTERVAL).
struct HeavyLane {
  explicit HeavyLane(size_t threads = HEAVY_WORKER_THREADS, size_t queue = HEAVY_QUEUE_BOUND,
                     size_t reply_bytes = REPLY_BYTES_WAITING)
      : capacity(threads + queue), workers(threads, queue), replies(reply_bytes) {}

  // Heavy requests running and waiting at most.
  const size_t capacity;
  WorkerPool workers;
  ReplyBudget replies;
  RateLimitedWarning refusals;
};

}  // namespace korvane::bridge::http
