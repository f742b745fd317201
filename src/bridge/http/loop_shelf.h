#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace korvane::bridge::http {

// What a loop's connections hold only while a request is under way (the block a read lands in,
// a request reader), kept on a shelf of the thread for the next request of any connection, at
// most KEPT of them: an idle connection holds none of it. What is held goes back to the shelf of
// the thread it is let go on (the loop's, unless the connection ends elsewhere).
template <typename T, size_t KEPT>
class LoopShelf {
 public:
  struct GiveBack {
    void operator()(T* item) const noexcept { give(item); }
  };
  using Held = std::unique_ptr<T, GiveBack>;

  // One from the shelf; empty when the shelf is.
  static Held take() noexcept {
    Shelf* shelf = this_thread();
    if (!shelf || shelf->count == 0)
      return Held();
    return Held(shelf->items[--shelf->count].release());
  }

 private:
  struct Shelf {
    std::array<std::unique_ptr<T>, KEPT> items;
    size_t count = 0;
    bool* gone;
    explicit Shelf(bool* gone_flag) : gone(gone_flag) {}
    ~Shelf() { *gone = true; }
  };

  // This thread's shelf; none once the thread is ending and its shelf is gone.
  static Shelf* this_thread() noexcept {
    thread_local bool gone = false;
    thread_local Shelf shelf(&gone);
    return gone ? nullptr : &shelf;
  }

  static void give(T* item) noexcept {
    std::unique_ptr<T> owned(item);
    Shelf* shelf = this_thread();
    if (shelf && shelf->count < KEPT)
      shelf->items[shelf->count++] = std::move(owned);
  }
};

}  // namespace korvane::bridge::http
