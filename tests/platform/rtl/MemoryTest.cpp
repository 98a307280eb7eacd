#include "platform/rtl/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "platform/native/Os.h"

using namespace Korvane;
using namespace Korvane::Platform;

namespace {

// Own pages: zeroed, aligned to a huge page, writable to the last byte of
// the size asked for (not a multiple of the page size).
TEST(MemoryTest, MappedPagesAreZeroedAlignedAndWritableToTheirEnd) {
  const size_t size = (size_t{3} << 20) + 123;
  auto* p = static_cast<uint8_t*>(Native::MapPages(size));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u);
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[size - 1], 0);
  std::memset(p, 0xA5, size);
  EXPECT_EQ(p[size - 1], 0xA5);
  Native::UnmapPages(p, size);
  EXPECT_EQ(Native::MapPages(0), nullptr);
}

// Containers keep their contents across blocks from the heap and blocks of
// their own, growing and shrinking through the large-block size.
TEST(MemoryTest, LargeByteVectorsKeepTheirContentsAcrossBlockKinds) {
  TLargeBytes bytes(1000);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  bytes.resize(LargeBlockSize + 17);  // moves into its own pages, the rest zero
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(bytes[i], static_cast<uint8_t>(i));
  EXPECT_EQ(bytes[1000], 0);
  EXPECT_EQ(bytes.back(), 0);
  bytes.back() = 9;
  TLargeBytes copy = bytes;
  EXPECT_EQ(copy, bytes);
  bytes.resize(10);
  bytes.shrink_to_fit();  // back to the heap
  EXPECT_EQ(bytes, TLargeBytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(copy.back(), 9);
  std::vector<float, TLargeBlockAllocator<float>> singles(LargeBlockSize / 2, 1.5f);
  EXPECT_EQ(singles[LargeBlockSize / 2 - 1], 1.5f);
}

// Unfilled containers write nothing when they grow: bytes left in the
// block by an earlier size are still there, and copies and explicit values
// are written as usual, in heap blocks and blocks of their own alike.
TEST(MemoryTest, UnfilledBytesWriteNothingWhenTheyGrow) {
  for (size_t size : {size_t{64}, LargeBlockSize + 64}) {
    SCOPED_TRACE(size);
    TUnfilledBytes bytes(size, 7);
    EXPECT_EQ(bytes.front(), 7);
    EXPECT_EQ(bytes.back(), 7);
    bytes.resize(8);
    bytes.resize(size);  // within the capacity: the sevens were not overwritten
    EXPECT_EQ(bytes[8], 7);
    EXPECT_EQ(bytes.back(), 7);
    const TUnfilledBytes copy(bytes.begin(), bytes.begin() + 3);
    EXPECT_EQ(copy, (TUnfilledBytes{7, 7, 7}));
  }
}

}  // namespace
