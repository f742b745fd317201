#include "bridge/http/worker_pool.h"

#include <system_error>

#include "platform/threads.h"

namespace korvane::bridge::http {

WorkerPool::WorkerPool(size_t max_threads, size_t queue_bound)
    : max_threads_(max_threads), queue_bound_(queue_bound) {
  threads_.reserve(max_threads_);
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    // No job is queued from now on, so no thread is started either.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads)
    thread.join();
}

bool WorkerPool::try_submit(std::function<void()> job) {
  {
    MutexLock lock(mutex_);
    if (stopping_ || in_flight_ >= max_threads_ + queue_bound_)
      return false;
    // Every job queued so far has a thread of its own while threads are left to start.
    if (idle_ <= jobs_.size() && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] {
          platform::name_this_thread("http-worker");
          work();
        });
      } catch (const std::system_error&) {
        // No thread to spare: the job waits for one that runs, if any does.
      }
    }
    if (threads_.empty())
      return false;
    jobs_.push_back(std::move(job));
    ++in_flight_;
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  mutex_.lock();
  for (;;) {
    ++idle_;
    while (!stopping_ && jobs_.empty())
      wake_.wait(mutex_);
    --idle_;
    if (jobs_.empty())
      break;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    mutex_.unlock();
    try {
      job();
    } catch (...) {
      // A job that fails (out of memory) costs its own request only.
    }
    job = nullptr;
    mutex_.lock();
    --in_flight_;
  }
  mutex_.unlock();
}

}  // namespace korvane::bridge::http
