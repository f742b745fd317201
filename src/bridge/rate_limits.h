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

// Lets at most `per_second` lines of one kind a second through, so that a caller who repeats a
// request cannot fill the log or slow every other line with its own.
class RateLimitedLines {
 public:
  explicit RateLimitedLines(size_t per_second) : per_second_(per_second) {}

  // Whether to log a line now; if so, `skipped` gets how many were held back since the last
  // one let through.
  bool take(size_t& skipped) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    if (now - window_start_ >= std::chrono::seconds(1)) {
      window_start_ = now;
      in_window_ = 0;
    }
    if (in_window_ >= per_second_) {
      ++skipped_;
      return false;
    }
    ++in_window_;
    skipped = skipped_;
    skipped_ = 0;
    return true;
  }

 private:
  const size_t per_second_;
  Mutex mutex_;
  std::chrono::steady_clock::time_point window_start_ GUARDED_BY(mutex_){};
  size_t in_window_ GUARDED_BY(mutex_) = 0;
  size_t skipped_ GUARDED_BY(mutex_) = 0;
};

}  // namespace korvane::bridge
