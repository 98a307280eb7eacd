// How much GPU memory there is and how much is free, in kilobytes. The
// neutral class forwards to the class a platform module registers
// (Korvane.Context.Memory.OpenGL does when the program starts); without one
// the answers raise the abstract-method error.
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/rtl/Types.h"

namespace Korvane {

class TKorvaneMemoryManager {
 public:
  virtual ~TKorvaneMemoryManager() = default;

  // The registered class's answers.
  static Integer GetTotalMemory();
  static Integer GetCurrentMemory();

 protected:
  virtual Integer GetPlatformTotalMemory() const;
  virtual Integer GetPlatformCurrentMemory() const;
};

// The registered memory manager; nullptr puts the neutral base back.
void SetMemoryManagerClass(const TKorvaneMemoryManager* AClass);
const TKorvaneMemoryManager* MemoryManagerClass();

}  // namespace Korvane
