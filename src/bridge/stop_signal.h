#pragma once

#include <chrono>

#include "base/mutex.h"

namespace korvane::bridge {

// Set once, when the main listener ends; the background loops wait on it with a time-out, so
// setting it wakes them at once.
class StopSignal {
 public:
  void set() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }

  bool is_set() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return set_;
  }

  // Waits for the signal at most `timeout`; true when it is set.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const EXCLUDES(mutex_) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    while (!set_ && changed_.wait_until(mutex_, deadline)) {
    }
    return set_;
  }

 private:
  mutable Mutex mutex_;
  mutable CondVar changed_;
  bool set_ GUARDED_BY(mutex_) = false;
};

}  // namespace korvane::bridge
