#include "bridge/http/worker_pool.h"

#include <pthread.h>

#include <system_error>

namespace korvane::bridge::http {

WorkerPool::WorkerPool(size_t threads, size_t queue_bound) : queue_bound_(queue_bound) {
  for (size_t i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] {
        pthread_setname_np(pthread_self(), "http-worker");
        work();
      });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, waiting handlers are refused as busy
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

bool WorkerPool::try_submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (threads_.empty() || stopping_ || in_flight_ >= threads_.size() + queue_bound_)
      return false;
    jobs_.push_back(std::move(job));
    ++in_flight_;
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty())
        return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job that fails (out of memory) costs its own request only.
    }
    job = nullptr;
    std::lock_guard lock(mutex_);
    --in_flight_;
  }
}

}  // namespace korvane::bridge::http
