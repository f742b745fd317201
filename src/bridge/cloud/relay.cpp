#include "bridge/cloud/relay.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <deque>
#include <system_error>
#include <thread>

#include "bridge/cloud/cloud_client.h"
#include "common/json_rules.h"
#include "common/mutex.h"

namespace korvane::bridge {

void relay_signal(const CloudClient& cloud, spdlog::logger& log, const std::string& cloud_url,
                  const Json& payload, std::chrono::milliseconds retry_delay) {
  CloudResult posted = cloud.post_orders(cloud_url, payload);
  if (!posted.ok) {
    std::this_thread::sleep_for(retry_delay);
    posted = cloud.post_orders(cloud_url, payload);
  }
  if (posted.ok) {
    log.info("Cloud PostOrders ok userKey={}", common::member_text(payload, {"userID"}));
  } else {
    log.warn("Cloud PostOrders failed: {}", common::dump_compact(posted.result));
  }
}

struct CloudRelay::State {
  struct Job {
    std::string cloud_url;
    Json payload;
  };

  State(std::shared_ptr<const CloudClient> c, std::shared_ptr<spdlog::logger> l, Limits lim)
      : cloud(std::move(c)), log(std::move(l)), limits(lim) {}

  const std::shared_ptr<const CloudClient> cloud;
  const std::shared_ptr<spdlog::logger> log;
  const Limits limits;
  mutable common::Mutex mutex;
  std::deque<Job> waiting GUARDED_BY(mutex);
  // cloud-post threads started and not yet finished.
  size_t threads GUARDED_BY(mutex) = 0;
  size_t posting GUARDED_BY(mutex) = 0;
};

void CloudRelay::post_waiting(const std::shared_ptr<State>& state) NO_THREAD_SAFETY_ANALYSIS {
  pthread_setname_np(pthread_self(), "cloud-post");
  for (;;) {
    CloudRelay::State::Job job;
    {
      common::MutexLock lock(state->mutex);
      if (state->waiting.empty()) {
        --state->threads;
        return;
      }
      job = std::move(state->waiting.front());
      state->waiting.pop_front();
      ++state->posting;
    }
    try {
      relay_signal(*state->cloud, *state->log, job.cloud_url, job.payload,
                   state->limits.retry_delay);
    } catch (const std::exception& e) {
      state->log->error("Cloud PostOrders failed: {}", e.what());
    }
    common::MutexLock lock(state->mutex);
    --state->posting;
  }
}

CloudRelay::CloudRelay(std::shared_ptr<const CloudClient> cloud,
                       std::shared_ptr<spdlog::logger> log)
    : CloudRelay(std::move(cloud), std::move(log), Limits{}) {}

CloudRelay::CloudRelay(std::shared_ptr<const CloudClient> cloud,
                       std::shared_ptr<spdlog::logger> log, Limits limits)
    : state_(std::make_shared<State>(std::move(cloud), std::move(log), limits)) {}

CloudRelay::~CloudRelay() = default;

bool CloudRelay::submit(std::string cloud_url, Json payload) {
  bool start_thread = false;
  bool refused = false;
  {
    common::MutexLock lock(state_->mutex);
    if (state_->waiting.size() >= state_->limits.max_waiting) {
      refused = true;
    } else {
      state_->waiting.push_back({std::move(cloud_url), std::move(payload)});
      if (state_->threads < state_->limits.max_at_once) {
        ++state_->threads;
        start_thread = true;
      }
    }
  }
  if (refused) {
    state_->log->warn("Cloud relay queue full ({} signals waiting); signal not relayed userKey={}",
                      state_->limits.max_waiting, common::member_text(payload, {"userID"}));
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
      common::MutexLock lock(state_->mutex);
      --state_->threads;
    }
    state_->log->warn("Cannot start a cloud-post thread ({}); the signal waits", e.what());
  }
  return true;
}

size_t CloudRelay::waiting() const {
  common::MutexLock lock(state_->mutex);
  return state_->waiting.size();
}

size_t CloudRelay::posting() const {
  common::MutexLock lock(state_->mutex);
  return state_->posting;
}

}  // namespace korvane::bridge
