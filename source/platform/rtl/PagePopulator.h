// TPagePopulator: the fresh pages a writer is about to fill, made resident
// by a thread of its own, so that the writer does not stop at each one for
// the system to clear it (what filling a large buffer for the first time
// mostly costs).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace Korvane::Platform {

// Two kinds of region of blocks of pages of their own (AllocateBlock's
// large blocks): one whose every byte will be written, made resident at
// once (Populate), and one written front to back whose end is not known,
// kept a distance ahead of the writing and never past what the writer may
// still write (Follow, Advance), so that it takes no more memory than the
// writing would. Only ever a hint: without a thread or the system's
// support the writer faults its pages in itself. The regions must outlive
// the populator, whose destructor waits until what was asked is done; one
// writer thread calls it.
class TPagePopulator {
 public:
  TPagePopulator();
  ~TPagePopulator();
  TPagePopulator(const TPagePopulator&) = delete;
  TPagePopulator& operator=(const TPagePopulator&) = delete;

  // Whether a thread populates (else every call does nothing).
  bool Running() const { return FThread.joinable(); }
  // Makes [AStart, AStart + ASize) resident, after the regions asked before.
  void Populate(void* AStart, size_t ASize);
  // Follows the region from AStart, written front to back: from now on kept
  // AAhead bytes ahead of what Advance reports written. Replaces the region
  // followed before.
  void Follow(void* AStart, size_t AAhead);
  // AWritten bytes of the region followed are written, and at most ALimit
  // will be (nothing beyond ALimit is made resident).
  void Advance(size_t AWritten, size_t ALimit);

 private:
  struct TRegion {
    uint8_t* Start;
    size_t Size;
  };
  void Run();

  std::mutex FLock;
  std::condition_variable FWake;
  bool FStop = false;
  std::vector<TRegion> FQueue;
  uint8_t* FFollowed = nullptr;
  size_t FAhead = 0;
  size_t FTarget = 0;     // bytes of the followed region asked for
  size_t FPopulated = 0;  // bytes of it taken by the thread
  size_t FAsked = 0;      // FTarget as the writer last set it (its own copy)
  std::thread FThread;
};

}  // namespace Korvane::Platform
