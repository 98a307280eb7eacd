#include "platform/rtl/Memory.h"

#include <cstdlib>

#include "platform/native/Os.h"

namespace Korvane::Platform {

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

}  // namespace

void* AllocateBlock(size_t ASize) {
  if (OwnPages && ASize >= LargeBlockSize) {
    if (void* p = Native::MapPages(ASize)) return p;
    throw std::bad_alloc();
  }
  return ::operator new(ASize);
}

void FreeBlock(void* ABlock, size_t ASize) noexcept {
  if (!ABlock) return;
  if (OwnPages && ASize >= LargeBlockSize)
    Native::UnmapPages(ABlock, ASize);
  else
    ::operator delete(ABlock);
}

}  // namespace Korvane::Platform
