// GPU memory through the NVX memory-information queries. The queries are
// asked only when the driver lists GL_NVX_gpu_memory_info; other drivers
// answer 0 and leave no GL error behind.
#pragma once

#include "lib/context/Korvane.Context.Memory.h"

namespace Korvane {

class TOpenGLMemoryManager : public TKorvaneMemoryManager {
 protected:
  Integer GetPlatformTotalMemory() const override;
  Integer GetPlatformCurrentMemory() const override;
};

// Registers TOpenGLMemoryManager (done when the program starts) and puts the
// neutral base back.
void RegisterOpenGLMemoryManager();
void UnregisterOpenGLMemoryManager();

}  // namespace Korvane
