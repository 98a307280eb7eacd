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

// A freed block is taken again with its pages and what was written to them;
// a smaller size takes the smallest block that holds it, trimmed to what
// its own pages would map, and a size larger than every block kept takes
// none.
TEST(MemoryTest, PageBlockCacheGivesBackTheSmallestBlockThatFits) {
  const size_t large = size_t{6} << 20, small = (size_t{2} << 20) + 100;
  TPageBlockCache cache(size_t{16} << 20);
  auto* a = static_cast<uint8_t*>(Native::MapPages(large));
  auto* b = static_cast<uint8_t*>(Native::MapPages(small));
  ASSERT_TRUE(a && b);
  a[large - 1] = 0x5A;
  b[0] = 0x3C;
  ASSERT_TRUE(cache.Keep(a, large));
  ASSERT_TRUE(cache.Keep(b, small));
  EXPECT_EQ(cache.Bytes(), Native::MappedPagesSize(large) + Native::MappedPagesSize(small));
  EXPECT_EQ(cache.Take(large + (size_t{2} << 20)), nullptr);
  EXPECT_EQ(cache.Take(small - 100), b);  // not the larger block
  EXPECT_EQ(b[0], 0x3C);
  const size_t third = size_t{3} << 20;
  auto* c = static_cast<uint8_t*>(cache.Take(third));
  ASSERT_EQ(c, a);
  EXPECT_EQ(cache.Bytes(), 0u);
  // Trimmed to a block of `third`: writable to its end, kept and taken again
  // as one.
  std::memset(c, 1, third);
  ASSERT_TRUE(cache.Keep(c, third));
  EXPECT_EQ(cache.Bytes(), Native::MappedPagesSize(third));
  EXPECT_EQ(cache.Take(third), c);
  EXPECT_EQ(c[third - 1], 1);
  Native::UnmapPages(c, third);
  Native::UnmapPages(b, small - 100);
}

// Blocks beyond the capacity are not kept: their owner unmaps them.
TEST(MemoryTest, PageBlockCacheKeepsNoMoreThanItsCapacity) {
  const size_t size = size_t{2} << 20;
  TPageBlockCache cache(size_t{5} << 20);
  void* a = Native::MapPages(size);
  void* b = Native::MapPages(size);
  void* c = Native::MapPages(size);
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(cache.Keep(a, size));
  EXPECT_TRUE(cache.Keep(b, size));
  EXPECT_FALSE(cache.Keep(c, size));
  EXPECT_EQ(cache.Bytes(), 2 * size);
  EXPECT_FALSE(cache.Keep(nullptr, size));
  Native::UnmapPages(c, size);
  // a and b go with the cache.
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

// Discarded pages of a block read as zero and take no memory; the partial
// pages at either end of the range, and the bytes around it, keep what was
// written. A block from the heap keeps every byte.
TEST(MemoryTest, DiscardedPagesReadAsZeroAndTheBytesAroundThemStay) {
  const size_t size = size_t{4} << 20, from = 100, count = (size_t{2} << 20) + 5000;
  auto* p = static_cast<uint8_t*>(Native::MapPages(size));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, size);
  Native::DiscardPages(p + from, count);
  EXPECT_EQ(p[from], 0xA5);         // in the first, partial page
  EXPECT_EQ(p[4095], 0xA5);
  EXPECT_EQ(p[4096], 0);            // the first whole page
  EXPECT_EQ(p[from + count - 5000], 0);
  EXPECT_EQ(p[from + count - 1], 0xA5);  // in the last, partial page
  EXPECT_EQ(p[from + count], 0xA5);
  EXPECT_EQ(p[size - 1], 0xA5);
  p[4096] = 1;  // mapped again when written
  EXPECT_EQ(p[4096], 1);
  Native::DiscardPages(nullptr, size);
  Native::DiscardPages(p, 0);
  Native::UnmapPages(p, size);

  // Through the allocator, blocks of either kind: the bytes outside the
  // range stay, and a range past the block's end is cut at its end.
  for (size_t blockSize : {size_t{64} << 10, size}) {
    SCOPED_TRACE(blockSize);
    auto* b = static_cast<uint8_t*>(AllocateBlock(blockSize));
    std::memset(b, 0x5A, blockSize);
    DiscardBlockBytes(b, blockSize, blockSize / 2, blockSize);
    DiscardBlockBytes(b, blockSize, blockSize, 1);
    EXPECT_EQ(b[0], 0x5A);
    EXPECT_EQ(b[blockSize / 2 - 1], 0x5A);
    FreeBlock(b, blockSize);
  }
}

}  // namespace

// A stream written front to back and read a few MiB behind passes through
// recycled pages: each byte reads as written until it is given back, the
// memory placed stays near the distance between writing and reading, and
// the last byte of a capacity that is no multiple of anything is there.
TEST(MemoryTest, RecycledPagesCarryAStreamInTheMemoryBetweenWritingAndReading) {
  const size_t capacity = (size_t{64} << 20) + 5, step = (size_t{1} << 20) + 7, behind = size_t{4} << 20;
  TRecycledPages pages(capacity);
  ASSERT_EQ(pages.Capacity(), capacity);
  const auto byteAt = [](size_t AAt) { return static_cast<uint8_t>(AAt * 2654435761u >> 13); };
  for (size_t at = 0; at < capacity;) {
    const size_t end = std::min(capacity, at + step);
    pages.Reach(end);
    for (size_t i = at; i < end; ++i) pages.Data()[i] = byteAt(i);
    at = end;
    const size_t from = at > behind ? at - behind : 0;
    bool same = true;
    for (size_t i = from; i < at; i += 4093) same &= pages.Data()[i] == byteAt(i);
    ASSERT_TRUE(same) << at;
    pages.GiveBack(from);
  }
  EXPECT_EQ(pages.Data()[capacity - 1], byteAt(capacity - 1));
  EXPECT_LE(pages.MemoryBytes(), behind + 3 * TRecycledPages::SegmentSize);
}

