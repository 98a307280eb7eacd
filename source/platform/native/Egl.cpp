/*
 * Wraps EGL entry points, taken at run time from libEGL.so.1, so that callers see null or false
 * for a failure instead of EGL's own constants. A caller gets a display first, initializes it,
 * chooses a config and binds an API, then creates a surface and a context and makes them current.
 * Asking for a display is also the library check: it gives null when libEGL is missing. The
 * wrappers that take a display do not test Loaded again, so they need one that was obtained here.
 */
#include "platform/native/Egl.h"

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>

#include "platform/native/Library.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_KEEP_DRIVER_LOADED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_KEEP_DRIVER_LOADED 1
#endif
#endif
#if defined(KORVANE_KEEP_DRIVER_LOADED)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif
#ifndef EGL_PLATFORM_X11_KHR
#define EGL_PLATFORM_X11_KHR 0x31D5
#endif

// libEGL is opened when the first display is asked for: a program that
// never makes a context does not load it (nor libGLdispatch) at start.
// clang-format off
#define KORVANE_EGL_FUNCTIONS(X) \
  X(eglBindAPI) \
  X(eglChooseConfig) \
  X(eglCreateContext) \
  X(eglCreatePbufferSurface) \
  X(eglCreatePlatformWindowSurface) \
  X(eglDestroyContext) \
  X(eglDestroySurface) \
  X(eglGetConfigAttrib) \
  X(eglGetConfigs) \
  X(eglGetCurrentContext) \
  X(eglGetError) \
  X(eglGetPlatformDisplay) \
  X(eglGetProcAddress) \
  X(eglInitialize) \
  X(eglMakeCurrent) \
  X(eglQueryString) \
  X(eglQuerySurface) \
  X(eglSwapBuffers) \
  X(eglTerminate)
// clang-format on

namespace Korvane::Native {

namespace {

// Builds the table from the list above, one member per function. It has to stand before the
// #defines below, which would otherwise rewrite the names in the list.
KORVANE_LIBRARY_TABLE(TEglLibrary, "libEGL.so.1", KORVANE_EGL_FUNCTIONS)

const TEglLibrary& Egl() { return TEglLibrary::Get(); }
// clang-format off
#define eglBindAPI (Egl().eglBindAPI)
// A macro is not expanded inside its own expansion, so the inner name still means the table's
// member. A function added to the list needs a #define here too.
#define eglChooseConfig (Egl().eglChooseConfig)
#define eglCreateContext (Egl().eglCreateContext)
#define eglCreatePbufferSurface (Egl().eglCreatePbufferSurface)
#define eglCreatePlatformWindowSurface (Egl().eglCreatePlatformWindowSurface)
#define eglDestroyContext (Egl().eglDestroyContext)
#define eglDestroySurface (Egl().eglDestroySurface)
#define eglGetConfigAttrib (Egl().eglGetConfigAttrib)
#define eglGetConfigs (Egl().eglGetConfigs)
#define eglGetCurrentContext (Egl().eglGetCurrentContext)
#define eglGetError (Egl().eglGetError)
#define eglGetPlatformDisplay (Egl().eglGetPlatformDisplay)
#define eglGetProcAddress (Egl().eglGetProcAddress)
#define eglInitialize (Egl().eglInitialize)
#define eglMakeCurrent (Egl().eglMakeCurrent)
#define eglQueryString (Egl().eglQueryString)
#define eglQuerySurface (Egl().eglQuerySurface)
#define eglSwapBuffers (Egl().eglSwapBuffers)
#define eglTerminate (Egl().eglTerminate)
// clang-format on

EGLint ConfigAttrib(TEglDisplay ADisplay, TEglConfig AConfig, EGLint AAttribute) {
  // Stays 0 when the query fails, which EglDescribeConfig then shows as a missing bit or a size of
  // 0.
  EGLint value = 0;
  eglGetConfigAttrib(ADisplay, AConfig, AAttribute, &value);
  return value;
}

#if defined(KORVANE_KEEP_DRIVER_LOADED)
// Under the sanitizers every module loaded by now (the EGL vendor library,
// the driver and what it links) stays loaded until the process ends. The
// leak report at exit comes after eglTerminate unloaded the driver, and the
// driver's code has no frame pointers: a stack the fast unwinder cut inside
// it would keep no module name, and the suppressions that recognise the
// driver's own leaks by library name could not match it.
void KeepLoadedModules() {
  std::vector<std::string> names;  // opened after the walk, which holds the loader's lock
  dl_iterate_phdr(
      [](dl_phdr_info* AInfo, size_t, void* ANames) {
        if (AInfo->dlpi_name && AInfo->dlpi_name[0])
          static_cast<std::vector<std::string>*>(ANames)->push_back(AInfo->dlpi_name);
        return 0;
      },
      &names);
  // RTLD_NOLOAD loads nothing new and RTLD_NODELETE marks the module as permanent; the handles are
  // not kept because no dlclose is to follow.
  for (const std::string& name : names) dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void KeepLoadedModules() {}
#endif

}  // namespace

const char* EglLibraryName() { return TEglLibrary::Name; }

bool EglLoaded() { return Egl().Loaded; }

TEglDisplay EglSurfacelessDisplay() {
  if (!Egl().Loaded) return nullptr;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  return display == EGL_NO_DISPLAY ? nullptr : display;
}

// ANativeDisplay is an Xlib Display*, which must stay open as long as the EGL display is used.
// With null, EGL connects to the default X display itself.
TEglDisplay EglX11Display(void* ANativeDisplay) {
  if (!Egl().Loaded) return nullptr;
  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, ANativeDisplay, nullptr);
  return display == EGL_NO_DISPLAY ? nullptr : display;
}

bool EglInitialize(TEglDisplay ADisplay, int& AMajor, int& AMinor) {
  EGLint major = 0, minor = 0;
  const bool ok = eglInitialize(ADisplay, &major, &minor) == EGL_TRUE;
  // Waits for success, when the driver has been loaded and shows up in the loader's list.
  if (ok) KeepLoadedModules();
  AMajor = major;
  AMinor = minor;
  return ok;
}

void EglTerminate(TEglDisplay ADisplay) {
  // EGL keeps a context alive while it is current, even after the display is terminated, so it is
  // released first. This reaches the calling thread; a context current on another thread stays
  // bound there.
  eglMakeCurrent(ADisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglTerminate(ADisplay);
}

std::string EglExtensions(TEglDisplay ADisplay) {
  const char* extensions = eglQueryString(ADisplay, EGL_EXTENSIONS);
  return extensions ? std::string(extensions) : std::string();
}

// Reading resets the error: after a failed call the first read gives its code and the next
// EGL_SUCCESS. Read it once, on the same thread, before another EGL call replaces it.
int EglTakeError() { return Egl().Loaded ? eglGetError() : EGL_NOT_INITIALIZED; }

const char* EglErrorName(int ACode) {
  switch (ACode) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "unknown EGL error";
  }
}

// The first call asks for the count, the second fills the array and overwrites count with the
// number written. If 40 were announced and 38 arrive, the vector shrinks to 38. An error and an
// empty list both give an empty result.
std::vector<TEglConfig> EglConfigs(TEglDisplay ADisplay) {
  EGLint count = 0;
  if (!eglGetConfigs(ADisplay, nullptr, 0, &count) || count <= 0) return {};
  std::vector<EGLConfig> configs(static_cast<size_t>(count));
  if (!eglGetConfigs(ADisplay, configs.data(), count, &count)) return {};
  configs.resize(static_cast<size_t>(std::max(count, 0)));
  return std::vector<TEglConfig>(configs.begin(), configs.end());
}

// The sizes are minimums, and EGL sorts configs with more colour bits first, so a request for 8
// bits a channel can give 10; EglDescribeConfig tells what was got.
TEglConfig EglChooseConfig(TEglDisplay ADisplay, const TEglConfigRequest& ARequest, bool& AFailed) {
  const EGLint attributes[] = {
      EGL_SURFACE_TYPE, ARequest.Pbuffer ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT,
      EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
      EGL_RED_SIZE, ARequest.RedSize,
      EGL_GREEN_SIZE, ARequest.GreenSize,
      EGL_BLUE_SIZE, ARequest.BlueSize,
      EGL_ALPHA_SIZE, ARequest.AlphaSize,
      EGL_DEPTH_SIZE, ARequest.DepthSize,
      EGL_STENCIL_SIZE, ARequest.StencilSize,
      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  AFailed = !eglChooseConfig(ADisplay, attributes, &config, 1, &count);
  // Null has two meanings that AFailed tells apart: true for an EGL error, false when no config
  // matches.
  return (AFailed || count < 1) ? nullptr : config;
}

TEglConfigInfo EglDescribeConfig(TEglDisplay ADisplay, TEglConfig AConfig) {
  TEglConfigInfo info;
  const EGLint surfaces = ConfigAttrib(ADisplay, AConfig, EGL_SURFACE_TYPE);
  const EGLint renderable = ConfigAttrib(ADisplay, AConfig, EGL_RENDERABLE_TYPE);
  info.Window = (surfaces & EGL_WINDOW_BIT) != 0;
  info.Pbuffer = (surfaces & EGL_PBUFFER_BIT) != 0;
  info.OpenGL = (renderable & EGL_OPENGL_BIT) != 0;
  info.OpenGLES = (renderable & (EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT)) != 0;
  info.RedSize = ConfigAttrib(ADisplay, AConfig, EGL_RED_SIZE);
  info.GreenSize = ConfigAttrib(ADisplay, AConfig, EGL_GREEN_SIZE);
  info.BlueSize = ConfigAttrib(ADisplay, AConfig, EGL_BLUE_SIZE);
  info.AlphaSize = ConfigAttrib(ADisplay, AConfig, EGL_ALPHA_SIZE);
  info.DepthSize = ConfigAttrib(ADisplay, AConfig, EGL_DEPTH_SIZE);
  info.StencilSize = ConfigAttrib(ADisplay, AConfig, EGL_STENCIL_SIZE);
  info.Level = ConfigAttrib(ADisplay, AConfig, EGL_LEVEL);
  return info;
}

TEglSurface EglCreatePbufferSurface(TEglDisplay ADisplay, TEglConfig AConfig, int AWidth, int AHeight) {
  const EGLint attributes[] = {EGL_WIDTH, AWidth, EGL_HEIGHT, AHeight, EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(ADisplay, AConfig, attributes);
  return surface == EGL_NO_SURFACE ? nullptr : surface;
}

TEglSurface EglCreateWindowSurface(TEglDisplay ADisplay, TEglConfig AConfig, unsigned long ANativeWindow) {
  // The platform call for X11 wants a pointer to the window id, not the id itself, hence the
  // address of a local copy.
  unsigned long window = ANativeWindow;
  EGLSurface surface = eglCreatePlatformWindowSurface(ADisplay, AConfig, &window, nullptr);
  return surface == EGL_NO_SURFACE ? nullptr : surface;
}

void EglDestroySurface(TEglDisplay ADisplay, TEglSurface ASurface) {
  if (ASurface) eglDestroySurface(ADisplay, ASurface);
}

bool EglSurfaceSize(TEglDisplay ADisplay, TEglSurface ASurface, int& AWidth, int& AHeight) {
  EGLint w = 0, h = 0;
  const bool ok = eglQuerySurface(ADisplay, ASurface, EGL_WIDTH, &w) && eglQuerySurface(ADisplay, ASurface, EGL_HEIGHT, &h);
  AWidth = w;
  AHeight = h;
  return ok;
}

bool EglSwapBuffers(TEglDisplay ADisplay, TEglSurface ASurface) {
  return eglSwapBuffers(ADisplay, ASurface) == EGL_TRUE;
}

// The choice is state of the calling thread and decides which kind of context EglCreateContext
// makes, so bind first and on the same thread.
bool EglBindApi(bool AES) { return eglBindAPI(AES ? EGL_OPENGL_ES_API : EGL_OPENGL_API) == EGL_TRUE; }

// ES does not select the API, which is EglBindApi's task; it keeps out the profile and
// forward-compatible attributes, which belong to desktop OpenGL. A 3.3 core debug request becomes
// major 3, minor 3, core profile bit, debug, EGL_NONE.
TEglContext EglCreateContext(TEglDisplay ADisplay, TEglConfig AConfig, TEglContext AShare,
                             const TEglContextRequest& ARequest) {
  std::vector<EGLint> attributes;
  // With DefaultVersion the list is just EGL_NONE, so the debug flag and the profile are ignored
  // as well.
  if (!ARequest.DefaultVersion) {
    attributes = {EGL_CONTEXT_MAJOR_VERSION, ARequest.MajorVersion, EGL_CONTEXT_MINOR_VERSION,
                  ARequest.MinorVersion};
    if (!ARequest.ES) {
      if (ARequest.ForwardCompatible)
        attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
      if (ARequest.Profile != TEglProfile::Default)
        attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                             ARequest.Profile == TEglProfile::Compatibility
                                                 ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT
                                                 : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT});
    }
    if (ARequest.Debug) attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
  }
  attributes.push_back(EGL_NONE);
  EGLContext context = eglCreateContext(ADisplay, AConfig, AShare ? AShare : EGL_NO_CONTEXT, attributes.data());
  return context == EGL_NO_CONTEXT ? nullptr : context;
}

bool EglDestroyContext(TEglDisplay ADisplay, TEglContext AContext) {
  return eglDestroyContext(ADisplay, AContext) == EGL_TRUE;
}

// One surface serves for drawing and reading. Null for both surface and context releases the
// current context; a context with a null surface needs a driver that supports surfaceless
// contexts.
bool EglMakeCurrent(TEglDisplay ADisplay, TEglSurface ASurface, TEglContext AContext) {
  EGLSurface surface = ASurface ? ASurface : EGL_NO_SURFACE;
  return eglMakeCurrent(ADisplay, surface, surface, AContext ? AContext : EGL_NO_CONTEXT) == EGL_TRUE;
}

// Tests Loaded first, as the table has no function to call without the library. The answer is for
// the calling thread.
bool EglHasCurrentContext() { return Egl().Loaded && eglGetCurrentContext() != EGL_NO_CONTEXT; }

void* EglGetProcAddress(const char* AName) {
  // A non-null pointer does not prove that the driver supports the function; that takes the
  // version or the extension string.
  return AName && Egl().Loaded ? reinterpret_cast<void*>(eglGetProcAddress(AName)) : nullptr;
}

}  // namespace Korvane::Native
