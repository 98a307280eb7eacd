// EGL, the system's interface to OpenGL drivers, as plain functions over
// opaque handles and standard types. Only this module includes EGL's
// headers; the graphics layer builds device and rendering contexts on it
// (graphics/GLContext.h).
//
// Functions return false / nullptr on failure; the EGL error code of the
// calling thread's last failed call is read (and cleared) by EglTakeError.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::Native {

using TEglDisplay = void*;
using TEglConfig = void*;
using TEglSurface = void*;
using TEglContext = void*;

// The EGL library's file name, and whether it was opened with every function
// used here (on first use); without it there is no display.
const char* EglLibraryName();
bool EglLoaded();

// The display of Mesa's surfaceless platform, or of an X11 connection
// (ANativeDisplay is the Display*); nullptr when there is none.
TEglDisplay EglSurfacelessDisplay();
TEglDisplay EglX11Display(void* ANativeDisplay);
bool EglInitialize(TEglDisplay ADisplay, int& AMajor, int& AMinor);
// Releases whatever is current on the display, then terminates it.
void EglTerminate(TEglDisplay ADisplay);
// The display's extension string ("" when it cannot be read).
std::string EglExtensions(TEglDisplay ADisplay);

// The pending EGL error code (EGL_SUCCESS, 0x3000, when none); reading it
// clears it. EglErrorName gives its symbolic name.
int EglTakeError();
const char* EglErrorName(int ACode);

// Configurations. The request asks for a surface kind and at least the
// given channel sizes of an OpenGL-renderable configuration.
struct TEglConfigRequest {
  bool Pbuffer = false;  // else a window surface
  int RedSize = 8, GreenSize = 8, BlueSize = 8, AlphaSize = 0;
  int DepthSize = 0, StencilSize = 0;
};
// What a configuration has.
struct TEglConfigInfo {
  bool Window = false, Pbuffer = false;
  bool OpenGL = false, OpenGLES = false;  // renderable APIs (ES: 2 or 3)
  int RedSize = 0, GreenSize = 0, BlueSize = 0, AlphaSize = 0;
  int DepthSize = 0, StencilSize = 0, Level = 0;
};
// Every configuration of the display, in the display's order.
std::vector<TEglConfig> EglConfigs(TEglDisplay ADisplay);
// The best match, nullptr when none; AFailed tells a failed call apart
// from no match.
TEglConfig EglChooseConfig(TEglDisplay ADisplay, const TEglConfigRequest& ARequest, bool& AFailed);
TEglConfigInfo EglDescribeConfig(TEglDisplay ADisplay, TEglConfig AConfig);

// Surfaces.
TEglSurface EglCreatePbufferSurface(TEglDisplay ADisplay, TEglConfig AConfig, int AWidth, int AHeight);
TEglSurface EglCreateWindowSurface(TEglDisplay ADisplay, TEglConfig AConfig, unsigned long ANativeWindow);
void EglDestroySurface(TEglDisplay ADisplay, TEglSurface ASurface);
bool EglSurfaceSize(TEglDisplay ADisplay, TEglSurface ASurface, int& AWidth, int& AHeight);
bool EglSwapBuffers(TEglDisplay ADisplay, TEglSurface ASurface);

// Rendering contexts.
enum class TEglProfile { Default, Core, Compatibility };
struct TEglContextRequest {
  bool ES = false;  // an OpenGL ES context, else desktop OpenGL
  int MajorVersion = 1, MinorVersion = 0;
  bool ForwardCompatible = false;  // desktop only
  TEglProfile Profile = TEglProfile::Default;  // desktop only
  bool Debug = false;
  // No version attributes at all: the driver's default context.
  bool DefaultVersion = false;
};
// Binds the client API (OpenGL ES or desktop OpenGL) for the calling thread.
bool EglBindApi(bool AES);
TEglContext EglCreateContext(TEglDisplay ADisplay, TEglConfig AConfig, TEglContext AShare,
                             const TEglContextRequest& ARequest);
bool EglDestroyContext(TEglDisplay ADisplay, TEglContext AContext);
// Makes the context current with the surface for drawing and reading;
// nullptr surface and context release the display's current context.
bool EglMakeCurrent(TEglDisplay ADisplay, TEglSurface ASurface, TEglContext AContext);
bool EglHasCurrentContext();
void* EglGetProcAddress(const char* AName);

}  // namespace Korvane::Native
