/*
 * Answers how much GPU memory exists and how much is free with one integer GL query each. A module
 * object registers the constant manager during program start and puts the neutral base back at
 * exit.
 */
#include "lib/context/Korvane.Context.Memory.OpenGL.h"

#include "lib/context/Korvane.Context.Extension.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "lib/context/Korvane.Context.h"
#include "platform/graphics/OpenGL.h"

namespace Korvane {

namespace {

const TOpenGLMemoryManager kOpenGL;

// Defined after kOpenGL, so the manager is built before it is registered and destroyed only after
// its address has been withdrawn.
struct TContextMemoryOpenGLModule {
  TContextMemoryOpenGLModule() { RegisterOpenGLMemoryManager(); }
  ~TContextMemoryOpenGLModule() { UnregisterOpenGLMemoryManager(); }
} ContextMemoryOpenGLModule;

Integer Query(GLenum AName) {
  TExtensions* extensions = TKorvaneContext::GetExtensions();
  if (!extensions || !extensions->GetExtension("GL_NVX_gpu_memory_info")) return 0;
  GLint value = 0;
  glGetIntegerv(AName, &value);
  return value;
}

}  // namespace

Integer TOpenGLMemoryManager::GetPlatformTotalMemory() const {
  return Query(GL_GPU_MEMORY_INFO_TOTAL_AVAILABLE_MEMORY_NVX);
}

Integer TOpenGLMemoryManager::GetPlatformCurrentMemory() const {
  return Query(GL_GPU_MEMORY_INFO_CURRENT_AVAILABLE_VIDMEM_NVX);
}

void RegisterOpenGLMemoryManager() { SetMemoryManagerClass(&kOpenGL); }

void UnregisterOpenGLMemoryManager() { SetMemoryManagerClass(nullptr); }

}  // namespace Korvane
