/*
 * Wraps std::mutex so that clang can follow who holds it: MutexLock takes the Mutex when
 * constructed and gives it back when its scope ends.
 */
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace korvane {

// std::mutex with the capability annotations that clang's analysis needs.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // Locking through this reference does not count as holding the Mutex.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace korvane
