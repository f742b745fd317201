#pragma once

#include <cstddef>

namespace korvane::bridge::http {

// Where connections are allocated: 64 KiB slabs of equal slots, apart from everything else a
// connection makes the event loop allocate for good (the poll's record of each socket, which the
// loop keeps for the next one). Scattered among those, freed connections would leave no whole
// page to give back; here a slab whose connections have all gone is freed whole. Any thread.
class ConnectionSlabs {
 public:
  static void* allocate(size_t bytes);
  static void deallocate(void* slot, size_t bytes) noexcept;
  // Slabs held now (for tests).
  static size_t slabs();
};

// An allocator for std::allocate_shared over the slabs.
template <typename T>
struct SlabAllocator {
  using value_type = T;
  SlabAllocator() = default;
  template <typename U>
  SlabAllocator(const SlabAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(ConnectionSlabs::allocate(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { ConnectionSlabs::deallocate(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const SlabAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace korvane::bridge::http
