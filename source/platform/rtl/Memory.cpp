/*
 * Hands out memory by size: requests of LargeBlockSize or more take mapped pages, first from a
 * process-wide cache of freed blocks and then from the system, while smaller ones use the heap.
 * The choice is made again from the size on freeing, so FreeBlock must be given the size that
 * AllocateBlock got. TRecycledPages serves streams: Reach places memory segments ahead of the
 * writer, and GiveBack puts them on a free list that the next Reach draws on.
 */
#include "platform/rtl/Memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/native/Os.h"

namespace Korvane::Platform {

TPageBlockCache::~TPageBlockCache() {
  for (size_t i = 0; i < FCount; ++i) Native::TrimPages(FBlocks[i].Start, FBlocks[i].Size, 0);
}

void* TPageBlockCache::Take(size_t ASize) {
  // Sizes are compared as mapped bytes, the unit in which Keep stores them.
  const size_t mapped = Native::MappedPagesSize(ASize);
  if (mapped == 0) return nullptr;
  std::lock_guard<std::mutex> guard(FLock);
  // The smallest block that is large enough.
  size_t best = FCount;
  for (size_t i = 0; i < FCount; ++i)
    if (FBlocks[i].Size >= mapped && (best == FCount || FBlocks[i].Size < FBlocks[best].Size)) best = i;
  if (best == FCount) return nullptr;
  const TBlock block = FBlocks[best];
  // The last entry fills the gap, so the order of the blocks carries no meaning.
  FBlocks[best] = FBlocks[--FCount];
  FBytes -= block.Size;
  Native::TrimPages(block.Start, block.Size, mapped);
  return block.Start;
}

bool TPageBlockCache::Keep(void* ABlock, size_t ASize) {
  const size_t mapped = Native::MappedPagesSize(ASize);
  if (!ABlock || mapped == 0) return false;
  std::lock_guard<std::mutex> guard(FLock);
  // FBytes never exceeds FCapacity, so the subtraction cannot wrap, whereas a sum of FBytes and
  // mapped could.
  if (FCount == FBlocks.size() || mapped > FCapacity - FBytes) return false;
  FBlocks[FCount++] = {ABlock, mapped};
  FBytes += mapped;
  return true;
}

size_t TPageBlockCache::Bytes() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FBytes;
}

namespace {

// Under the address checker every block comes from the heap, where it
// watches the bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool OwnPages = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool OwnPages = false;
#else
constexpr bool OwnPages = true;
#endif
#else
constexpr bool OwnPages = true;
#endif

// The blocks freed by FreeBlock, kept for AllocateBlock up to this many
// bytes. Never destroyed: blocks may be freed by destructors of static
// objects.
constexpr size_t CachedBytes = size_t{128} << 20;
TPageBlockCache& BlockCache() {
  static auto* cache = new TPageBlockCache(CachedBytes);
  return *cache;
}

}  // namespace

void* AllocateBlock(size_t ASize) {
  if (OwnPages && ASize >= LargeBlockSize) {
    if (void* p = BlockCache().Take(ASize)) return p;
    if (void* p = Native::MapPages(ASize)) return p;
    throw std::bad_alloc();
  }
  return ::operator new(ASize);
}

void DiscardBlockBytes(void* ABlock, size_t ASize, size_t AOffset, size_t ACount) noexcept {
  // Refusing an offset at or past the end also keeps ASize - AOffset below from wrapping.
  if (!ABlock || !OwnPages || ASize < LargeBlockSize || AOffset >= ASize) return;
  Native::DiscardPages(static_cast<uint8_t*>(ABlock) + AOffset, std::min(ACount, ASize - AOffset));
}

void AdviseLargeRoom(void* AStart, size_t ASize) noexcept {
  if (AStart && ASize >= LargeBlockSize) Native::AdviseHugePages(AStart, ASize);
}

void DiscardLargeRoom(void* AStart, size_t ASize) noexcept {
  if (AStart && ASize >= LargeBlockSize) Native::DiscardPages(AStart, ASize);
}

void FreeBlock(void* ABlock, size_t ASize) noexcept {
  if (!ABlock) return;
  if (OwnPages && ASize >= LargeBlockSize) {
    if (!BlockCache().Keep(ABlock, ASize)) Native::UnmapPages(ABlock, ASize);
  } else {
    ::operator delete(ABlock);
  }
}

TRecycledPages::TRecycledPages(size_t ACapacity) : FCapacity(ACapacity) {
  // Rounding up adds nearly a segment, which must not overflow; a capacity of 3 MiB reserves 4
  // MiB.
  if (ACapacity > SIZE_MAX - SegmentSize) throw std::bad_alloc();
  FAddresses = (ACapacity + SegmentSize - 1) / SegmentSize * SegmentSize;
  FMemory = FAddresses ? Native::CreateMemory(0) : -1;
  if (FMemory >= 0) {
    FData = static_cast<uint8_t*>(Native::ReserveAddresses(FAddresses));
    if (FData) return;
    Native::CloseMemory(FMemory);
    FMemory = -1;
  }
  FData = static_cast<uint8_t*>(AllocateBlock(std::max<size_t>(ACapacity, 1)));
}

TRecycledPages::~TRecycledPages() {
  if (FMemory < 0) {
    FreeBlock(FData, std::max<size_t>(FCapacity, 1));
    return;
  }
  Native::FreeAddresses(FData, FAddresses);
  Native::CloseMemory(FMemory);
}

void TRecycledPages::Reach(size_t AEnd) {
  if (FMemory < 0) return;
  // Rounds up, so an AEnd of 3 MiB needs two segments of 2 MiB.
  const size_t end = (std::min(AEnd, FCapacity) + SegmentSize - 1) / SegmentSize;
  for (; FReached < end; ++FReached) {
    size_t offset;
    if (!FFree.empty()) {
      offset = FFree.back();
      FFree.pop_back();
    } else {
      if (!Native::ResizeMemory(FMemory, FMemorySize + SegmentSize)) throw std::bad_alloc();
      offset = FMemorySize;
      FMemorySize += SegmentSize;
    }
    if (!Native::PlaceMemory(FData + FReached * SegmentSize, SegmentSize, FMemory, offset)) {
      // The offset goes back to the free list, so a later Reach can use this memory again.
      FFree.push_back(offset);
      throw std::bad_alloc();
    }
    FPlaced.push_back(offset);
  }
}

void TRecycledPages::GiveBack(size_t AEnd) {
  if (FMemory < 0) {
    // Without placed memory FGivenBack counts bytes, not segments: an AEnd of 10000 leaves it at
    // 8192.
    if (AEnd > FGivenBack) DiscardBlockBytes(FData, std::max<size_t>(FCapacity, 1), FGivenBack, AEnd - FGivenBack);
    // The page that AEnd lies in goes with the next bytes given back.
    FGivenBack = std::max(FGivenBack, AEnd & ~size_t{4095});
    return;
  }
  // Rounds down, since a segment still partly in use must stay: an AEnd of 5 MiB covers two.
  const size_t end = std::min(AEnd / SegmentSize, FReached);
  for (; FGivenBack < end; ++FGivenBack) {
    Native::VacateAddresses(FData + FGivenBack * SegmentSize, SegmentSize);
    // Reach appends offsets in address order, so the front one belongs to segment FGivenBack.
    FFree.push_back(FPlaced.front());
    FPlaced.pop_front();
  }
}

}  // namespace Korvane::Platform
