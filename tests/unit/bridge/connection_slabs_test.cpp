// The slabs connections are allocated in: no slot handed out twice, and once the connections
// have gone their slabs are given back (all but one kept for the next).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bridge/http/connection_slabs.h"

namespace korvane {
namespace {

using bridge::http::ConnectionSlabs;

TEST(ConnectionSlabs, SlotsAreNeverSharedAndEmptySlabsAreGivenBack) {
  constexpr size_t kBytes = 2000;
  const size_t before = ConnectionSlabs::slabs();
  std::vector<unsigned char*> slots;
  // A crowd over many slabs, then every other one gone and as many new: each slot keeps the
  // byte it was filled with.
  for (size_t i = 0; i < 500; ++i)
    slots.push_back(static_cast<unsigned char*>(ConnectionSlabs::allocate(kBytes)));
  const auto fill = [&](size_t i) { std::memset(slots[i], static_cast<int>(i % 251), kBytes); };
  for (size_t i = 0; i < slots.size(); ++i)
    fill(i);
  EXPECT_GT(ConnectionSlabs::slabs(), before + 10);
  for (size_t i = 0; i < slots.size(); i += 2)
    ConnectionSlabs::deallocate(slots[i], kBytes);
  for (size_t i = 0; i < slots.size(); i += 2) {
    slots[i] = static_cast<unsigned char*>(ConnectionSlabs::allocate(kBytes));
    fill(i);
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    ASSERT_EQ(slots[i][0], i % 251) << "slot " << i;
    ASSERT_EQ(slots[i][kBytes - 1], i % 251) << "slot " << i;
  }
  for (unsigned char* slot : slots)
    ConnectionSlabs::deallocate(slot, kBytes);
  EXPECT_LE(ConnectionSlabs::slabs(), before + 1) << "the slabs of gone connections stay";
  // Larger than a slab's share: an ordinary allocation.
  void* large = ConnectionSlabs::allocate(40 * 1024);
  std::memset(large, 1, 40 * 1024);
  ConnectionSlabs::deallocate(large, 40 * 1024);
}

}  // namespace
}  // namespace korvane
