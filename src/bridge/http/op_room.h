#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace korvane::bridge::http {

// Room inside a connection for the event loop's record of its waiting read: the one allocation
// Asio makes for every idle connection. Kept in the connection's own slot, it goes with the
// connection; made on the heap, each would sit between the records the loop keeps for good (its
// socket records) and leave no page free to hand back once the connections are gone. A record
// that does not fit, or a second one at once, comes from the heap as usual. One thread.
class OpRoom {
 public:
  static constexpr size_t BYTES = 128;

  void* allocate(size_t bytes) {
    if (!used_ && bytes <= BYTES) {
      used_ = true;
      return room_;
    }
    return ::operator new(bytes);
  }
  void deallocate(void* memory) noexcept {
    if (memory == room_)
      used_ = false;
    else
      ::operator delete(memory);
  }

 private:
  alignas(std::max_align_t) unsigned char room_[BYTES];
  bool used_ = false;
};

// The allocator Asio is given for an operation of a handler wrapped below.
template <typename T>
struct OpRoomAllocator {
  using value_type = T;
  explicit OpRoomAllocator(OpRoom* owner) noexcept : room(owner) {}
  template <typename U>
  OpRoomAllocator(const OpRoomAllocator<U>& other) noexcept : room(other.room) {}
  T* allocate(size_t n) { return static_cast<T*>(room->allocate(n * sizeof(T))); }
  void deallocate(T* memory, size_t) noexcept { room->deallocate(memory); }
  template <typename U>
  bool operator==(const OpRoomAllocator<U>& other) const noexcept {
    return room == other.room;
  }
  OpRoom* room;
};

// A completion handler whose operation is made in `room`. Asio frees an operation's memory
// before it calls the handler, so the handler may start the next operation in the same room.
template <typename Handler>
struct InRoom {
  using allocator_type = OpRoomAllocator<void>;
  allocator_type get_allocator() const noexcept { return allocator_type(room); }

  template <typename... Args>
  void operator()(Args&&... args) {
    handler(std::forward<Args>(args)...);
  }

  OpRoom* room;
  Handler handler;
};

template <typename Handler>
InRoom<Handler> in_room(OpRoom& room, Handler handler) {
  return InRoom<Handler>{&room, std::move(handler)};
}

}  // namespace korvane::bridge::http
