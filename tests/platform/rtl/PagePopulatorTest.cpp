#include "platform/rtl/PagePopulator.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/native/Os.h"

using namespace Korvane;
using namespace Korvane::Platform;

namespace {

constexpr size_t HugePage = Native::HugePageSize;

// The bytes of [AStart, AStart + ASize) (whole pages) that are resident.
size_t ResidentBytes(const uint8_t* AStart, size_t ASize) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((ASize + page - 1) / page);
  if (::mincore(const_cast<uint8_t*>(AStart), ASize, pages.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char p : pages) n += (p & 1) ? page : 0;
  return n;
}

// A block of pages of its own (no huge pages, so that residency is counted
// page by page), unmapped at the end.
struct TBlock {
  explicit TBlock(size_t ASize) : Size(ASize) {
    Start = static_cast<uint8_t*>(Native::MapPages(ASize));
    if (Start) ::madvise(Start, ASize, MADV_NOHUGEPAGE);
  }
  ~TBlock() { Native::UnmapPages(Start, Size); }
  uint8_t* Start;
  size_t Size;
};

// The whole pages of the range become resident, read as zero and take what
// is written; the partial pages at its ends are left to the writer.
TEST(PagePopulatorTest, PopulatedPagesAreResidentZeroAndWritable) {
  TBlock block(4 * HugePage);
  ASSERT_NE(block.Start, nullptr);
  ASSERT_EQ(ResidentBytes(block.Start, block.Size), 0u);
  if (!Native::PopulatePages(block.Start + 100, HugePage)) GTEST_SKIP() << "the system populates no pages";
  EXPECT_EQ(ResidentBytes(block.Start, 4096), 0u);  // partly in the range
  EXPECT_EQ(ResidentBytes(block.Start + 4096, HugePage - 4096), HugePage - 4096);
  EXPECT_EQ(ResidentBytes(block.Start + HugePage, 3 * HugePage), 0u);
  EXPECT_EQ(block.Start[4096], 0);
  EXPECT_EQ(block.Start[HugePage - 1], 0);
  block.Start[5000] = 7;
  EXPECT_EQ(block.Start[5000], 7);
  // Nothing to do is no failure; no range is.
  EXPECT_TRUE(Native::PopulatePages(block.Start + 10, 20));
  EXPECT_FALSE(Native::PopulatePages(nullptr, 4096));
}

// The followed region is kept ahead of the writing but never past the
// limit the writer gives, whichever is nearer; what was asked is resident
// once the populator is gone.
TEST(PagePopulatorTest, FollowedRegionStaysAheadOfTheWritingUpToItsLimit) {
  TBlock followed(8 * HugePage);
  ASSERT_NE(followed.Start, nullptr);
  if (!Native::PopulatePages(followed.Start, 4096)) GTEST_SKIP() << "the system populates no pages";
  {
    TPagePopulator populator;
    if (!populator.Running()) GTEST_SKIP() << "no thread";
    populator.Follow(followed.Start, HugePage);
    std::memset(followed.Start, 1, 4096);
    populator.Advance(4096, 8 * HugePage);
  }
  // Written 4 KiB, kept 2 MiB ahead.
  EXPECT_EQ(ResidentBytes(followed.Start, 8 * HugePage), 4096 + HugePage);

  // A limit nearer than the distance ahead bounds it; small steps forward
  // are gathered, the last one up to the limit is not.
  TBlock limited(8 * HugePage);
  ASSERT_NE(limited.Start, nullptr);
  {
    TPagePopulator populator;
    populator.Follow(limited.Start, 4 * HugePage);
    populator.Advance(0, HugePage + 8192);
    populator.Advance(0, HugePage + 3 * 8192);
  }
  EXPECT_EQ(ResidentBytes(limited.Start, 8 * HugePage), HugePage + 3 * 8192);
}

}  // namespace
