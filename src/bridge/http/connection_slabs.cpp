#include "bridge/http/connection_slabs.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace korvane::bridge::http {

namespace {

constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kAlign = 64;

struct Slot {
  Slot* next;
};

// A slab's header, in its first slot's place; its slots follow.
struct Slab {
  Slab* prev;
  Slab* next;
  // Slots given back, and where the never used ones begin (so that a new slab's pages are
  // touched only as it fills).
  Slot* free;
  char* fresh;
  size_t used;
  size_t slot_bytes;

  bool full() const {
    return !free && fresh + slot_bytes > reinterpret_cast<const char*>(this) + kSlabBytes;
  }
};

constexpr size_t kHeader = 64;
static_assert(sizeof(Slab) <= kHeader);

struct Slabs {
  std::mutex mutex;
  // Slabs with a free slot, of the one slot size in use; full ones are off the list.
  Slab* open = nullptr;
  size_t count = 0;
  // One slab whose connections have all gone is kept for the next ones, so that a caller
  // connecting again and again does not make and free a slab each time.
  Slab* kept_empty = nullptr;
};

Slabs& slabs_of_process() {
  static Slabs* slabs = new Slabs;  // never destroyed: connections may end at exit
  return *slabs;
}

size_t slot_size(size_t bytes) {
  return (bytes + kAlign - 1) / kAlign * kAlign;
}

void unlink(Slabs& all, Slab* slab) {
  if (slab->prev)
    slab->prev->next = slab->next;
  else if (all.open == slab)
    all.open = slab->next;
  if (slab->next)
    slab->next->prev = slab->prev;
  slab->prev = slab->next = nullptr;
}

void link(Slabs& all, Slab* slab) {
  slab->prev = nullptr;
  slab->next = all.open;
  if (all.open)
    all.open->prev = slab;
  all.open = slab;
}

}  // namespace

void* ConnectionSlabs::allocate(size_t bytes) {
  const size_t size = slot_size(bytes);
  if (size > (kSlabBytes - kHeader) / 4)
    return ::operator new(bytes);
  Slabs& all = slabs_of_process();
  std::lock_guard lock(all.mutex);
  Slab* slab = all.open;
  while (slab && slab->slot_bytes != size)
    slab = slab->next;
  if (!slab) {
    // Aligned to its own size, so a slot finds its slab by masking its address.
    void* memory = ::operator new (kSlabBytes, std::align_val_t{kSlabBytes});
    slab =
        new (memory) Slab{nullptr, nullptr, nullptr, static_cast<char*>(memory) + kHeader, 0, size};
    link(all, slab);
    ++all.count;
  }
  void* slot;
  if (slab->free) {
    slot = slab->free;
    slab->free = slab->free->next;
  } else {
    slot = slab->fresh;
    slab->fresh += size;
  }
  ++slab->used;
  if (slab == all.kept_empty)
    all.kept_empty = nullptr;
  if (slab->full())
    unlink(all, slab);
  return slot;
}

void ConnectionSlabs::deallocate(void* pointer, size_t bytes) noexcept {
  if (slot_size(bytes) > (kSlabBytes - kHeader) / 4)
    return ::operator delete(pointer);
  Slabs& all = slabs_of_process();
  std::lock_guard lock(all.mutex);
  auto* slab = reinterpret_cast<Slab*>(reinterpret_cast<std::uintptr_t>(pointer) &
                                       ~static_cast<std::uintptr_t>(kSlabBytes - 1));
  const bool was_full = slab->full();
  slab->free = new (pointer) Slot{slab->free};
  --slab->used;
  if (was_full)
    link(all, slab);
  if (slab->used == 0) {
    if (!all.kept_empty) {
      all.kept_empty = slab;
      return;
    }
    unlink(all, slab);
    --all.count;
    slab->~Slab();
    ::operator delete (static_cast<void*>(slab), std::align_val_t{kSlabBytes});
  }
}

size_t ConnectionSlabs::slabs() {
  Slabs& all = slabs_of_process();
  std::lock_guard lock(all.mutex);
  return all.count;
}

}  // namespace korvane::bridge::http
