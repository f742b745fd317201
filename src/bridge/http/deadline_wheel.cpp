#include "bridge/http/deadline_wheel.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <vector>

namespace korvane::bridge::http {

namespace asio = boost::asio;

asio::execution_context::id DeadlineWheel::id;

WheelEntry::~WheelEntry() {
  DeadlineWheel::clear(*this);
}

DeadlineWheel::DeadlineWheel(asio::execution_context& context)
    : asio::execution_context::service(context),
      timer_(static_cast<asio::io_context&>(context).get_executor()),
      done_(tick_of(Clock::now())) {}

DeadlineWheel::~DeadlineWheel() {
  shutdown();
}

DeadlineWheel& DeadlineWheel::of(asio::io_context& loop) {
  return asio::use_service<DeadlineWheel>(loop);
}

std::int64_t DeadlineWheel::tick_of(Clock::time_point when) {
  // Rounded up in the clock's own unit: a deadline is never put on a tick before it.
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  const auto tick = std::chrono::duration_cast<std::chrono::nanoseconds>(kTick).count();
  return (since.count() + tick - 1) / tick;
}

void DeadlineWheel::set(WheelEntry& entry, Clock::time_point deadline) {
  // A tick already handled is handled again at the next one.
  const std::int64_t tick = std::max(tick_of(deadline), done_);
  if (entry.wheel_ == this && entry.tick_ == tick)
    return;
  clear(entry);
  entry.wheel_ = this;
  entry.tick_ = tick;
  link(entry);
  if (armed_ == 0 || tick < armed_)
    arm(tick);
}

void DeadlineWheel::clear(WheelEntry& entry) {
  DeadlineWheel* wheel = entry.wheel_;
  if (!wheel)
    return;
  unlink(entry);
  entry.wheel_ = nullptr;
  if (wheel->release_when_empty_ && wheel->size_ == 0 && wheel->armed_ != 0) {
    wheel->armed_ = 0;
    wheel->timer_.cancel();
  }
}

void DeadlineWheel::release_when_empty() {
  release_when_empty_ = true;
  if (size_ == 0 && armed_ != 0) {
    armed_ = 0;
    timer_.cancel();
  }
}

void DeadlineWheel::link(WheelEntry& entry) {
  WheelEntry*& head = slots_[static_cast<size_t>(entry.tick_) % kSlots];
  entry.prev_ = nullptr;
  entry.next_ = head;
  if (head)
    head->prev_ = &entry;
  head = &entry;
  ++size_;
}

void DeadlineWheel::unlink(WheelEntry& entry) {
  DeadlineWheel& wheel = *entry.wheel_;
  if (entry.prev_)
    entry.prev_->next_ = entry.next_;
  else
    wheel.slots_[static_cast<size_t>(entry.tick_) % kSlots] = entry.next_;
  if (entry.next_)
    entry.next_->prev_ = entry.prev_;
  entry.prev_ = entry.next_ = nullptr;
  --wheel.size_;
}

void DeadlineWheel::arm(std::int64_t tick) {
  armed_ = tick;
  timer_.expires_at(Clock::time_point(std::chrono::milliseconds(tick * kTick.count())));
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec)
      on_timer();
  });
}

void DeadlineWheel::on_timer() {
  armed_ = 0;
  // The last tick that has fully come.
  const auto since =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch());
  const std::int64_t now =
      since.count() / std::chrono::duration_cast<std::chrono::nanoseconds>(kTick).count();
  // The slots of every tick not yet handled up to now (the whole wheel once, after a long
  // pause): their entries for a tick that has come expire; those a turn or more later stay.
  std::vector<WheelEntry*> due;
  const std::int64_t from = std::max(done_, now - static_cast<std::int64_t>(kSlots) + 1);
  for (std::int64_t tick = from; tick <= now; ++tick) {
    for (WheelEntry* entry = slots_[static_cast<size_t>(tick) % kSlots]; entry;
         entry = entry->next_) {
      if (entry->tick_ <= now)
        due.push_back(entry);
    }
  }
  done_ = std::max(done_, now + 1);
  for (WheelEntry* entry : due)
    clear(*entry);
  // Expiring ends a connection without destroying any entry at once (its handlers are only
  // cancelled), so every one of them is still there to be told.
  for (WheelEntry* entry : due)
    entry->expire();
  if (size_ == 0 || armed_ != 0)
    return;
  for (std::int64_t tick = done_; tick < done_ + static_cast<std::int64_t>(kSlots); ++tick) {
    if (slots_[static_cast<size_t>(tick) % kSlots])
      return arm(tick);
  }
}

void DeadlineWheel::shutdown() {
  timer_.cancel();
  for (WheelEntry*& head : slots_) {
    while (head) {
      WheelEntry* entry = head;
      head = entry->next_;
      entry->wheel_ = nullptr;
      entry->prev_ = entry->next_ = nullptr;
    }
  }
  size_ = 0;
  armed_ = 0;
}

}  // namespace korvane::bridge::http
