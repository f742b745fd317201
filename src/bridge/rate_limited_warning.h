#pragma once

#include <chrono>
#include <cstddef>

#include "base/mutex.h"

namespace korvane::bridge {

// How often a warning of a trouble that repeats (a flood of refusals, say) may be logged.
inline constexpr std::chrono::seconds WARNING_INTERVAL{10};

// Says when such a warning is due: at most once an interval, so a flood cannot fill the log.
class RateLimitedWarning {
 public:
  explicit RateLimitedWarning(std::chrono::steady_clock::duration interval = WARNING_INTERVAL)
      : interval_(interval) {}

  // Whether to log now; if so, `skipped` (when given) gets how many times it said no since.
  bool due(size_t* skipped = nullptr) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (logged_ && now - last_ < interval_) {
      ++skipped_;
      return false;
    }
    if (skipped != nullptr)
      *skipped = skipped_;
    skipped_ = 0;
    logged_ = true;
    last_ = now;
    return true;
  }

 private:
  const std::chrono::steady_clock::duration interval_;
  Mutex mutex_;
  bool logged_ GUARDED_BY(mutex_) = false;
  size_t skipped_ GUARDED_BY(mutex_) = 0;
  std::chrono::steady_clock::time_point last_ GUARDED_BY(mutex_){};
};

}  // namespace korvane::bridge
