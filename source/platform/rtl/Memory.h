// Large buffers: a block of a megabyte or more gets pages of its own that
// are backed by huge pages where the system allows, so that filling it for
// the first time costs a few page faults rather than one per 4 KiB page
// (what a freshly started process spends much of its time on when it fills
// large buffers); freed, they are kept for the next large blocks up to a
// bound. Smaller blocks come from the heap as usual.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace Korvane::Platform {

inline constexpr size_t LargeBlockSize = size_t{1} << 20;

// At least ASize bytes; large blocks as above. Raises std::bad_alloc.
void* AllocateBlock(size_t ASize);
// Frees a block of AllocateBlock with the size it was asked for.
void FreeBlock(void* ABlock, size_t ASize) noexcept;
// Gives the memory of bytes AOffset .. AOffset + ACount of a block of
// AllocateBlock(ASize) back while the block lives on: a block of pages of
// its own gives back the whole pages in that range, which read as zero
// afterwards; a block from the heap keeps its bytes. For data that has been
// read once and will not be read again.
void DiscardBlockBytes(void* ABlock, size_t ASize, size_t AOffset, size_t ACount) noexcept;

// Room of a container that cannot take AllocateBlock's memory (bytes, text),
// reserved and not yet written: when it is a large block's size or more,
// asks that its pages be backed by huge pages when first touched, as those
// of a large block are.
void AdviseLargeRoom(void* AStart, size_t ASize) noexcept;
// Gives the whole pages inside [AStart, AStart + ASize) of such room back to
// the system when the room is no more read (they read as zero afterwards),
// while the container lives on.
void DiscardLargeRoom(void* AStart, size_t ASize) noexcept;

// ACapacity bytes written front to back and read behind the writing, each
// byte no more once given back (a stream passing through): the memory of
// the bytes given back is placed under the bytes written next, so that a
// stream of any length takes only the memory of what lies between the two,
// cleared by the system once rather than for every page of the stream.
// Where the system cannot place memory so, one block of AllocateBlock
// whose pages are given back (DiscardBlockBytes). Not for use by two
// threads at once.
class TRecycledPages {
 public:
  static constexpr size_t SegmentSize = size_t{2} << 20;  // placed and given back whole

  // Raises std::bad_alloc when the addresses cannot be had.
  explicit TRecycledPages(size_t ACapacity);
  ~TRecycledPages();
  TRecycledPages(const TRecycledPages&) = delete;
  TRecycledPages& operator=(const TRecycledPages&) = delete;

  uint8_t* Data() const { return FData; }
  size_t Capacity() const { return FCapacity; }
  // The bytes before AEnd (clipped to the capacity) can be written and
  // read; raises std::bad_alloc when no memory can be placed there.
  void Reach(size_t AEnd);
  // The bytes before AEnd are read no more.
  void GiveBack(size_t AEnd);
  // The memory placed under the addresses, given back or not.
  size_t MemoryBytes() const { return FMemorySize; }

 private:
  uint8_t* FData = nullptr;
  size_t FCapacity;
  size_t FAddresses = 0;  // reserved: the capacity in whole segments
  int FMemory = -1;       // -1: one block of AllocateBlock
  size_t FMemorySize = 0;
  size_t FReached = 0;    // segments placed before this one
  size_t FGivenBack = 0;  // segments given back before this one
  std::vector<size_t> FFree;   // offsets of memory given back
  std::deque<size_t> FPlaced;  // the memory's offset under each segment from FGivenBack
};

// Blocks of pages of their own (Native::MapPages) that were freed, kept for
// the next ones up to ACapacity bytes in all: a reader that frees its tables
// and makes like ones for its next part (or its next file) then writes to
// pages that are there already, instead of fresh ones that the system must
// fault in and clear. Large blocks of AllocateBlock come from one of these.
class TPageBlockCache {
 public:
  explicit TPageBlockCache(size_t ACapacity) : FCapacity(ACapacity) {}
  TPageBlockCache(const TPageBlockCache&) = delete;
  TPageBlockCache& operator=(const TPageBlockCache&) = delete;
  // Unmaps the blocks kept.
  ~TPageBlockCache();

  // The smallest kept block that holds ASize bytes, its pages beyond those
  // that Native::MapPages(ASize) maps given back (it is then freed as a
  // block of ASize); its contents are what its last owner left. Nil when
  // none is that large.
  void* Take(size_t ASize);
  // Keeps a block of Native::MapPages(ASize) (or of Take(ASize)); false when
  // it does not fit, and the caller unmaps it.
  bool Keep(void* ABlock, size_t ASize);
  // The mapped bytes of the blocks kept.
  size_t Bytes() const;

 private:
  struct TBlock {
    void* Start;
    size_t Size;  // mapped bytes
  };
  mutable std::mutex FLock;
  std::array<TBlock, 64> FBlocks{};
  size_t FCount = 0;
  size_t FBytes = 0;
  size_t FCapacity;
};

// The allocator of containers that may grow large (mesh buffers, arrays
// read from files).
template <class T>
struct TLargeBlockAllocator {
  using value_type = T;
  TLargeBlockAllocator() = default;
  template <class U>
  TLargeBlockAllocator(const TLargeBlockAllocator<U>&) noexcept {}
  T* allocate(size_t ACount) {
    if (ACount > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBlock(ACount * sizeof(T)));
  }
  void deallocate(T* ABlock, size_t ACount) noexcept { FreeBlock(ABlock, ACount * sizeof(T)); }
  template <class U>
  bool operator==(const TLargeBlockAllocator<U>&) const noexcept {
    return true;
  }
};

// A list that may hold many megabytes.
template <class T>
using TLargeVector = std::vector<T, TLargeBlockAllocator<T>>;
// Bytes that may be many megabytes.
using TLargeBytes = TLargeVector<uint8_t>;

// The same for buffers that are filled right after they are sized: growing
// a container (resize) leaves the new elements uninitialised, so that their
// pages are first touched by what fills them, not by zeroes written before.
template <class T>
struct TUnfilledBlockAllocator : TLargeBlockAllocator<T> {
  static_assert(std::is_trivially_default_constructible_v<T>);
  template <class U>
  struct rebind {
    using other = TUnfilledBlockAllocator<U>;
  };
  TUnfilledBlockAllocator() = default;
  template <class U>
  TUnfilledBlockAllocator(const TUnfilledBlockAllocator<U>&) noexcept {}
  template <class U, class... TArgs>
  void construct(U* AItem, TArgs&&... AArgs) {
    if constexpr (sizeof...(TArgs) == 0)
      ::new (static_cast<void*>(AItem)) U;
    else
      ::new (static_cast<void*>(AItem)) U(std::forward<TArgs>(AArgs)...);
  }
};

// Bytes whose growth writes nothing.
using TUnfilledBytes = std::vector<uint8_t, TUnfilledBlockAllocator<uint8_t>>;

// A block of AllocateBlock with one owner (moved, never copied), its bytes
// not cleared: room of an exact size that a reader fills.
class TLargeBlock {
 public:
  TLargeBlock() = default;
  // Raises std::bad_alloc.
  explicit TLargeBlock(size_t ASize) : FData(ASize ? AllocateBlock(ASize) : nullptr), FSize(ASize) {}
  ~TLargeBlock() { FreeBlock(FData, FSize); }
  TLargeBlock(TLargeBlock&& AOther) noexcept
      : FData(std::exchange(AOther.FData, nullptr)), FSize(std::exchange(AOther.FSize, 0)) {}
  TLargeBlock& operator=(TLargeBlock&& AOther) noexcept {
    if (this != &AOther) {
      FreeBlock(FData, FSize);
      FData = std::exchange(AOther.FData, nullptr);
      FSize = std::exchange(AOther.FSize, 0);
    }
    return *this;
  }
  TLargeBlock(const TLargeBlock&) = delete;
  TLargeBlock& operator=(const TLargeBlock&) = delete;

  void* Data() const { return FData; }
  size_t Size() const { return FSize; }

 private:
  void* FData = nullptr;
  size_t FSize = 0;
};

}  // namespace Korvane::Platform
