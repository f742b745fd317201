#pragma once

#include <atomic>
#include <cstddef>

namespace korvane::bridge::http {

// Request body bytes held at once across every connection of both listeners. Each body is
// bounded on its own (1 MiB), but hundreds arriving together would still hold hundreds of MiB;
// past this the request is refused as busy (503, Retry-After) and its connection closed.
inline constexpr size_t BODY_BYTES_IN_FLIGHT = 128 * 1024 * 1024;

// A count of bytes taken and given back, never above its capacity.
class BodyBudget {
 public:
  explicit BodyBudget(size_t capacity = BODY_BYTES_IN_FLIGHT) : capacity_(capacity) {}

  // Takes `bytes` more; false (and nothing taken) when that would pass the capacity.
  bool take(size_t bytes) {
    size_t used = used_.load(std::memory_order_relaxed);
    do {
      if (bytes > capacity_ - used)
        return false;
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
  }
  void give_back(size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

 private:
  const size_t capacity_;
  std::atomic<size_t> used_{0};
};

}  // namespace korvane::bridge::http
