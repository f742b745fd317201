/*
 * Queues accepted signals and posts them to the cloud from detached threads, so that a submitting
 * caller does not wait for the network. submit turns the payload into a Job, appends it under the
 * mutex and starts another thread while fewer than max_at_once run. Each thread loops in
 * post_waiting: it takes the oldest job, posts it through relay_text with the lock released, and
 * ends once the queue is empty. The queue, its byte total and both counters live in a State that
 * the relay and its threads share. relay_signal posts the same way on the caller's thread, without
 * the queue.
 */
#include "bridge/cloud/relay.h"

#include <spdlog/spdlog.h>

#include <deque>
#include <system_error>
#include <thread>

#include "base/mutex.h"
#include "bridge/cloud/cloud_client.h"
#include "bridge/rate_limits.h"
#include "common/json_rules.h"
#include "platform/threads.h"

namespace korvane::bridge {

namespace {

// relay_signal on a payload already in its ASCII JSON form.
void relay_text(const CloudClient& cloud, spdlog::logger& log, const std::string& cloud_url,
                const std::string& ascii_payload, const std::string& user_key,
                std::chrono::milliseconds retry_delay) {
  // The same text is sent at most twice. The pause before the second try holds this thread, so a
  // cloud-post thread keeps its place under max_at_once through both.
  CloudResult posted = cloud.post_orders_text(cloud_url, ascii_payload);
  if (!posted.ok) {
    std::this_thread::sleep_for(retry_delay);
    posted = cloud.post_orders_text(cloud_url, ascii_payload);
  }
  if (posted.ok) {
    log.info("Cloud PostOrders ok userKey={}", user_key);
  } else {
    log.warn("Cloud PostOrders failed: {}", common::dump_compact(posted.result));
  }
}

}  // namespace

void relay_signal(const CloudClient& cloud, spdlog::logger& log, const std::string& cloud_url,
                  const Json& payload, std::chrono::milliseconds retry_delay) {
  relay_text(cloud, log, cloud_url, common::dump_ascii(payload),
             common::member_text(payload, {"userID"}), retry_delay);
}

struct CloudRelay::State {
  // A waiting signal as the cloud is sent it: its text is a fraction of the parsed tree's size.
  struct Job {
    std::string cloud_url;
    std::string ascii_payload;
    std::string user_key;
    // Steady, so that setting the system clock neither ages a waiting signal nor keeps it too
    // long.
    std::chrono::steady_clock::time_point queued = std::chrono::steady_clock::now();
    size_t bytes() const { return cloud_url.size() + ascii_payload.size() + user_key.size(); }
  };

  State(std::shared_ptr<const CloudClient> c, std::shared_ptr<spdlog::logger> l, Limits lim)
      : cloud(std::move(c)), log(std::move(l)), limits(lim) {}

  const std::shared_ptr<const CloudClient> cloud;
  const std::shared_ptr<spdlog::logger> log;
  const Limits limits;
  mutable Mutex mutex;
  std::deque<Job> waiting GUARDED_BY(mutex);
  size_t waiting_bytes GUARDED_BY(mutex) = 0;
  // cloud-post threads started and not yet finished.
  size_t threads GUARDED_BY(mutex) = 0;
  // Jobs taken off the queue whose post, with its pause and second try, has not ended yet.
  size_t posting GUARDED_BY(mutex) = 0;
  RateLimitedWarning stale_warning;
};

void CloudRelay::post_waiting(const std::shared_ptr<State>& state) NO_THREAD_SAFETY_ANALYSIS {
  platform::name_this_thread("cloud-post");
  for (;;) {
    CloudRelay::State::Job job;
    size_t stale = 0;
    bool done = false;
    {
      MutexLock lock(state->mutex);
      // The waiting signals are in order, so the ones too old are at the front.
      const auto oldest_kept = std::chrono::steady_clock::now() - state->limits.max_wait;
      while (!state->waiting.empty() && state->waiting.front().queued < oldest_kept) {
        // Subtracted while the front job still holds its texts, since bytes() is worked out from
        // their sizes.
        state->waiting_bytes -= state->waiting.front().bytes();
        state->waiting.pop_front();
        ++stale;
      }
      if (state->waiting.empty()) {
        // Counted down under the same lock that found the queue empty: a submission either comes
        // before and its signal is found here, or comes after and sees the free place and starts a
        // thread. Apart, a signal could be left with no thread to post it.
        --state->threads;
        done = true;
      } else {
        job = std::move(state->waiting.front());
        state->waiting.pop_front();
        state->waiting_bytes -= job.bytes();
        ++state->posting;
      }
    }
    if (size_t earlier = 0; stale > 0 && state->stale_warning.due(&earlier)) {
      state->log->warn(
          "Cloud relay dropped {} signals that waited over {} ms for the cloud ({} more such "
          "warnings held back)",
          stale, state->limits.max_wait.count(), earlier);
    }
    if (done)
      return;
    // An exception leaving a detached thread would end the whole process. Caught here, it costs
    // this one signal, and `posting` is still counted down below.
    try {
      relay_text(*state->cloud, *state->log, job.cloud_url, job.ascii_payload, job.user_key,
                 state->limits.retry_delay);
    } catch (const std::exception& e) {
      state->log->error("Cloud PostOrders failed: {}", e.what());
    }
    MutexLock lock(state->mutex);
    --state->posting;
  }
}

CloudRelay::CloudRelay(std::shared_ptr<const CloudClient> cloud,
                       std::shared_ptr<spdlog::logger> log)
    : CloudRelay(std::move(cloud), std::move(log), Limits{}) {}

CloudRelay::CloudRelay(std::shared_ptr<const CloudClient> cloud,
                       std::shared_ptr<spdlog::logger> log, Limits limits)
    : state_(std::make_shared<State>(std::move(cloud), std::move(log), limits)) {}

// Neither stops nor waits for the threads: those still running hold the State and go on until its
// queue is empty.
CloudRelay::~CloudRelay() = default;

bool CloudRelay::submit(std::string cloud_url, Json payload) {
  // The JSON text is made before the lock is taken, so a large payload does not hold up other
  // submissions or the posting threads.
  State::Job job{std::move(cloud_url), common::dump_ascii(payload),
                 common::member_text(payload, {"userID"})};
  const size_t bytes = job.bytes();
  bool start_thread = false;
  bool refused = false;
  {
    MutexLock lock(state_->mutex);
    // With the default limits, a signal is refused when 10,000 already wait or when its bytes
    // would bring the total past 67,108,864; reaching that total exactly is allowed. Signals being
    // posted no longer count.
    if (state_->waiting.size() >= state_->limits.max_waiting ||
        state_->waiting_bytes + bytes > state_->limits.max_waiting_bytes) {
      refused = true;
    } else {
      state_->waiting_bytes += bytes;
      state_->waiting.push_back(std::move(job));
      if (state_->threads < state_->limits.max_at_once) {
        // Counted here rather than by the new thread, so that submissions arriving together cannot
        // start more than max_at_once.
        ++state_->threads;
        start_thread = true;
      }
    }
  }
  if (refused) {
    state_->log->warn("Cloud relay queue full ({} signals waiting); signal not relayed userKey={}",
                      waiting(), job.user_key);
    return false;
  }
  if (!start_thread)
    return true;
  try {
    std::thread([state = state_] { post_waiting(state); }).detach();
  } catch (const std::system_error& e) {
    // Out of threads: the signal waits for a running thread, or for the next submission to
    // start one.
    {
      MutexLock lock(state_->mutex);
      // No thread exists to count itself down, so the place is given back here; otherwise each
      // failed start would lower the number of threads that can run.
      --state_->threads;
    }
    state_->log->warn("Cannot start a cloud-post thread ({}); the signal waits", e.what());
  }
  return true;
}

size_t CloudRelay::waiting() const {
  MutexLock lock(state_->mutex);
  return state_->waiting.size();
}

size_t CloudRelay::posting() const {
  MutexLock lock(state_->mutex);
  return state_->posting;
}

}  // namespace korvane::bridge
