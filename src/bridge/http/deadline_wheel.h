#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>

#include <array>
#include <chrono>
#include <cstdint>

namespace korvane::bridge::http {

class DeadlineWheel;

// Something with one deadline on a loop's wheel (a connection's time-out). Moving the deadline
// costs a few pointer moves and no system call; `expire` runs on the loop once it has passed.
class WheelEntry {
 public:
  WheelEntry() = default;
  virtual ~WheelEntry();
  WheelEntry(const WheelEntry&) = delete;
  WheelEntry& operator=(const WheelEntry&) = delete;

 protected:
  virtual void expire() = 0;

 private:
  friend class DeadlineWheel;
  DeadlineWheel* wheel_ = nullptr;
  WheelEntry* prev_ = nullptr;
  WheelEntry* next_ = nullptr;
  std::int64_t tick_ = 0;
};

// The deadlines of one loop's connections, on one timer: deadlines are rounded up to the next
// tick and kept in slots of a wheel, and the timer is set only for the earliest tick that holds
// any. A deadline that moves later (every request on a kept-alive connection) is moved to another
// slot, and the timer is left as it is; when it fires with nothing due it is set for the next
// tick that holds some. So the loop wakes at most once a tick while deadlines are near, however
// many connections it serves, and not at all while none is set.
class DeadlineWheel final : public boost::asio::execution_context::service {
 public:
  using Clock = std::chrono::steady_clock;
  using key_type = DeadlineWheel;
  static boost::asio::execution_context::id id;

  // A time-out fires at most this long after it is due.
  static constexpr std::chrono::milliseconds kTick{100};

  explicit DeadlineWheel(boost::asio::execution_context& context);
  ~DeadlineWheel() override;

  // The wheel of `loop`, made on first use.
  static DeadlineWheel& of(boost::asio::io_context& loop);

  // Sets (or moves) the entry's deadline; only from the loop's thread.
  void set(WheelEntry& entry, Clock::time_point deadline);
  // Takes the entry off the wheel; it has no deadline.
  static void clear(WheelEntry& entry);

  // The loop is ending (a stop): once no deadline is left the timer is put away, so that it does
  // not keep the loop running until the tick it was set for.
  void release_when_empty();

  size_t size() const { return size_; }

 private:
  using Timer = boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>,
                                                  boost::asio::io_context::executor_type>;
  static constexpr size_t kSlots = 128;

  void shutdown() override;
  void link(WheelEntry& entry);
  static void unlink(WheelEntry& entry);
  void arm(std::int64_t tick);
  void on_timer();
  static std::int64_t tick_of(Clock::time_point when);

  Timer timer_;
  std::array<WheelEntry*, kSlots> slots_{};
  size_t size_ = 0;
  // The tick the timer is set for, 0 when it is not set; every tick before `done_` is handled.
  std::int64_t armed_ = 0;
  std::int64_t done_ = 0;
  bool release_when_empty_ = false;
};

}  // namespace korvane::bridge::http
