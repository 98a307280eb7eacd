#include "platform/rtl/PagePopulator.h"

#include <algorithm>
#include <system_error>

#include "platform/native/Os.h"

namespace Korvane::Platform {

namespace {

// The writer wakes the thread once it may go this much further, or its
// whole distance ahead when that is less (or once it reaches its limit):
// waking a thread costs more than the pages of a smaller step take to
// clear.
constexpr size_t AdvanceStep = size_t{2} << 20;

}  // namespace

TPagePopulator::TPagePopulator() {
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // The writer faults its pages in itself.
  }
}

TPagePopulator::~TPagePopulator() {
  if (!Running()) return;
  {
    std::lock_guard guard(FLock);
    FStop = true;
  }
  FWake.notify_one();
  FThread.join();
}

void TPagePopulator::Follow(void* AStart, size_t AAhead) {
  if (!Running()) return;
  std::lock_guard guard(FLock);
  FFollowed = static_cast<uint8_t*>(AStart);
  FAhead = AAhead;
  FTarget = FPopulated = FAsked = 0;
}

void TPagePopulator::Advance(size_t AWritten, size_t ALimit) {
  if (!Running()) return;
  const size_t target = std::min(ALimit, AWritten > SIZE_MAX - FAhead ? SIZE_MAX : AWritten + FAhead);
  if (target < FAsked + std::min(AdvanceStep, FAhead) && !(target > FAsked && target == ALimit)) return;
  FAsked = target;
  {
    std::lock_guard guard(FLock);
    if (!FFollowed || target <= FTarget) return;
    FTarget = target;
  }
  FWake.notify_one();
}

void TPagePopulator::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    auto pending = [this] { return FFollowed && FTarget > FPopulated; };
    FWake.wait(lock, [&] { return FStop || pending(); });
    // What was asked for is done before the thread ends.
    if (!pending()) return;
    uint8_t* const start = FFollowed + FPopulated;
    const size_t size = FTarget - FPopulated;
    FPopulated = FTarget;
    lock.unlock();
    Native::PopulatePages(start, size);
    lock.lock();
  }
}

}  // namespace Korvane::Platform
