#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace korvane::bridge::http {

// Threads that run the handlers which may wait (a cloud exchange, a file read), so that the
// connection loops never block on them: room for every client-info post the route allows at
// once (32) and a few file readers beside them. They are started as jobs need them.
inline constexpr size_t HANDLER_WORKER_THREADS = 36;
// Handlers waiting for a worker beside those running; past this a request is refused as busy
// at once.
inline constexpr size_t HANDLER_QUEUE_BOUND = 256;

// Up to a fixed number of named threads taking jobs in order from a bounded queue. A thread is
// started when a job finds every running one busy; the threads sleep until there is a job. The
// destructor lets the jobs already queued run, then joins.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads = HANDLER_WORKER_THREADS,
                      size_t queue_bound = HANDLER_QUEUE_BOUND);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; false when every worker is busy and `queue_bound` jobs already wait, or no
  // worker could be started.
  bool try_submit(std::function<void()> job) EXCLUDES(mutex_);

 private:
  void work() EXCLUDES(mutex_);

  const size_t max_threads_;
  const size_t queue_bound_;
  Mutex mutex_;
  CondVar wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  // Jobs queued or running, and threads waiting for a job.
  size_t in_flight_ GUARDED_BY(mutex_) = 0;
  size_t idle_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  // Started under the lock; joined by the destructor once every thread was told to stop.
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
};

}  // namespace korvane::bridge::http
