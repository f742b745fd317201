#pragma once

#include <atomic>
#include <cstddef>

namespace korvane::bridge {

// A count of work under way, with a bound: a place is taken at once or refused at once, never
// waited for, and given back when its Slot goes.
class InFlightBound {
 public:
  class Slot {
   public:
    Slot() = default;
    explicit Slot(std::atomic<size_t>* count) : count_(count) {}
    Slot(Slot&& other) noexcept : count_(other.count_) { other.count_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    ~Slot() {
      if (count_ != nullptr)
        count_->fetch_sub(1);
    }
    explicit operator bool() const { return count_ != nullptr; }

   private:
    std::atomic<size_t>* count_ = nullptr;
  };

  explicit InFlightBound(size_t max) : max_(max) {}
  InFlightBound(const InFlightBound&) = delete;
  InFlightBound& operator=(const InFlightBound&) = delete;

  // A place, or an empty Slot when `max` are taken.
  Slot try_take() {
    size_t now = count_.load();
    do {
      if (now >= max_)
        return Slot();
    } while (!count_.compare_exchange_weak(now, now + 1));
    return Slot(&count_);
  }

  size_t max() const { return max_; }
  size_t taken() const { return count_.load(); }

 private:
  const size_t max_;
  std::atomic<size_t> count_{0};
};

}  // namespace korvane::bridge
