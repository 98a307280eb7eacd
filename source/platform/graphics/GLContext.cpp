/*
 * Makes OpenGL contexts through EGL and gives them a device-context interface: a drawing target
 * and a rendering context are separate handles that GLMakeCurrent pairs. The order of calls is
 * GLGetDC, GLChoosePixelFormat, GLSetPixelFormat (which creates the EGL surface), a
 * context-creating call, GLMakeCurrent, then LoadOpenGLFunctions. Handles are looked up in shared
 * sets before use, and a count of users per display decides when EGL is terminated. Failures come
 * back as null, 0, false or None, with text and code kept per thread for GLGetLastError and
 * GLGetLastErrorCode.
 */
#include "platform/graphics/GLContext.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Window.h"
#include "platform/native/Egl.h"

namespace Korvane::Platform {

using namespace Korvane::Native;

// A drawing target, either a window or, when Window is null, a small offscreen pbuffer. Surface,
// Config and PixelFormat stay empty until GLSetPixelFormat succeeds, which sets all three
// together. PixelFormat is a 1-based index into the display's config list, so 0 means none chosen.
struct TGLDeviceContext {
  TWindowHandle* Window = nullptr;
  TEglDisplay Display = nullptr;
  TEglSurface Surface = nullptr;
  TEglConfig Config = nullptr;
  Integer PixelFormat = 0;
};

// Keeps the display it was made on, because GLMakeCurrent accepts it only with a device context of
// the same display. ES records which client API must be bound before the context is made current.
struct TGLRenderContext {
  TEglDisplay Display = nullptr;
  TEglContext Context = nullptr;
  bool ES = false;
};

namespace {

// The side of the headless pbuffer.
constexpr int HeadlessSurfaceSize = 16;

// Error state and the current pair are per thread, matching EGL, where a context is current to one
// thread. The code is 0 for no error, -1 for a failure found by this code's own checks, and
// otherwise the EGL error code.
thread_local std::string LastError;
thread_local Integer LastErrorCode = 0;
thread_local TGLDeviceContext* CurrentDC = nullptr;
thread_local TGLRenderContext* CurrentContext = nullptr;

// Device contexts and rendering contexts alive, and how many of them use
// each display: a display is terminated when the last one is gone.
std::mutex Lock;
std::set<TGLDeviceContext*> DeviceContexts;
std::set<TGLRenderContext*> RenderContexts;
std::map<TEglDisplay, int> DisplayUsers;

void ClearError() {
  LastError.clear();
  LastErrorCode = 0;
}

// Records a failure; with AFromEGL the pending EGL error is appended.
template <class R>
R Fail(R AResult, const std::string& AText, bool AFromEGL = true) {
  // The result is passed through so that a caller can record the failure and return in one
  // statement. Taking the EGL error must follow the failed call directly, since EGL keeps only the
  // status of the latest call on the thread.
  if (AFromEGL) {
    const int code = EglTakeError();
    LastErrorCode = code;
    LastError = Format("%s (%s, 0x%.4x)", {AText, EglErrorName(code), code});
  } else {
    LastErrorCode = -1;
    LastError = AText;
  }
  return AResult;
}

// Tests the pointer's membership without reading through it, so a released handle is reported as
// unknown rather than dereferenced. Null gives false.
bool KnownDC(TGLDeviceContext* ADC) {
  std::lock_guard<std::mutex> lock(Lock);
  return ADC && DeviceContexts.count(ADC) > 0;
}

bool KnownContext(TGLRenderContext* AContext) {
  std::lock_guard<std::mutex> lock(Lock);
  return AContext && RenderContexts.count(AContext) > 0;
}

// Call once for each device context or rendering context made. One device context with two
// rendering contexts gives its display a count of 3.
void AddDisplayUser(TEglDisplay ADisplay) {
  std::lock_guard<std::mutex> lock(Lock);
  ++DisplayUsers[ADisplay];
}

// With a count of 3, the first two calls leave 2 and 1, and the third erases the entry and
// terminates the display. A display without an entry is ignored. The lock is dropped before
// EglTerminate, so the driver call runs outside it.
void RemoveDisplayUser(TEglDisplay ADisplay) {
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(Lock);
    auto it = DisplayUsers.find(ADisplay);
    if (it == DisplayUsers.end()) return;
    if (--it->second == 0) {
      DisplayUsers.erase(it);
      last = true;
    }
  }
  if (last) EglTerminate(ADisplay);
}

bool IsHeadless(TGLDeviceContext* ADC) { return ADC->Window == nullptr; }

}  // namespace

TGLDeviceContext* GLGetDC(TWindowHandle* AWindow) {
  ClearError();
  // GL 1.x entry points are called through the GL library's table once a
  // context exists: without the library no context is made.
  if (!TOpenGLLibrary::Get().Loaded)
    return Fail<TGLDeviceContext*>(nullptr, LibraryMissingText(TOpenGLLibrary::Name, "to draw with OpenGL"), false);
  if (!EglLoaded())
    return Fail<TGLDeviceContext*>(nullptr, LibraryMissingText(EglLibraryName(), "to make OpenGL contexts"), false);
  TEglDisplay display;
  if (AWindow) {
    // The native display is asked for only while the window is open. Without a window the
    // surfaceless display is used instead.
    if (AWindow->Closed()) return Fail<TGLDeviceContext*>(nullptr, "The window is closed", false);
    display = EglX11Display(AWindow->NativeDisplay());
  } else {
    display = EglSurfacelessDisplay();
  }
  if (!display) return Fail<TGLDeviceContext*>(nullptr, "No EGL display");
  int major = 0, minor = 0;
  // Initialising a display that is already initialised is allowed in EGL, so several device
  // contexts can share one. Nothing has been allocated or counted yet, so a failure here needs no
  // undoing.
  if (!EglInitialize(display, major, minor))
    return Fail<TGLDeviceContext*>(nullptr, "The EGL display cannot be initialised");
  auto* dc = new TGLDeviceContext;
  dc->Window = AWindow;
  dc->Display = display;
  AddDisplayUser(display);
  std::lock_guard<std::mutex> lock(Lock);
  DeviceContexts.insert(dc);
  return dc;
}

bool GLReleaseDC(TWindowHandle* AWindow, TGLDeviceContext* ADC) {
  ClearError();
  if (!KnownDC(ADC)) return Fail(false, "Unknown device context", false);
  // The surface must stop being current before it is destroyed, as EGL otherwise puts off the
  // destruction. This also clears CurrentDC, which would be left pointing at the deleted object.
  if (CurrentDC == ADC) GLMakeCurrent(nullptr, nullptr);
  EglDestroySurface(ADC->Display, ADC->Surface);
  // Copied because ADC is deleted before the display's user is removed. That removal comes last:
  // it may terminate the display, which the surface destruction above still needs.
  TEglDisplay display = ADC->Display;
  {
    std::lock_guard<std::mutex> lock(Lock);
    DeviceContexts.erase(ADC);
  }
  delete ADC;
  RemoveDisplayUser(display);
  return true;
}

TGLObjectType GLGetObjectType(TGLDeviceContext* ADC) {
  if (!KnownDC(ADC)) return Fail(TGLObjectType::None, "Unknown device context", false);
  return IsHeadless(ADC) ? TGLObjectType::Offscreen : TGLObjectType::Window;
}

bool GLGetSurfaceSize(TGLDeviceContext* ADC, Integer& AWidth, Integer& AHeight) {
  // The sizes are zeroed first, so a caller that ignores the result sees 0 x 0 after a failure.
  AWidth = AHeight = 0;
  if (!KnownDC(ADC)) return Fail(false, "Unknown device context", false);
  if (!ADC->Surface) return Fail(false, "The device context has no pixel format", false);
  int w = 0, h = 0;
  if (!EglSurfaceSize(ADC->Display, ADC->Surface, w, h)) return Fail(false, "The surface size cannot be read");
  AWidth = w;
  AHeight = h;
  return true;
}

// Returns the 1-based number of the matching config, or 0 on failure. A config found at position 4
// of the list gives format 5, which GLSetPixelFormat turns back into position 4.
Integer GLChoosePixelFormat(TGLDeviceContext* ADC, const TGLPixelFormatDescriptor& ADescriptor) {
  ClearError();
  if (!KnownDC(ADC)) return Fail(0, "Unknown device context", false);
  if (ADescriptor.Flags & pfdStereo) return Fail(0, "Stereo pixel formats are not supported", false);
  // Turns total colour bits into a size per channel: 24 or 32 bits ask for 8, 16 bits ask for 5,
  // and 8 bits ask for 1.
  const int channel = ADescriptor.ColorBits >= 24 ? 8 : ADescriptor.ColorBits >= 15 ? 5 : 1;
  TEglConfigRequest request;
  // A headless device context later gets a pbuffer surface, so the config has to support one.
  request.Pbuffer = IsHeadless(ADC);
  request.RedSize = request.GreenSize = request.BlueSize = channel;
  request.AlphaSize = ADescriptor.AlphaBits;
  request.DepthSize = ADescriptor.DepthBits;
  request.StencilSize = ADescriptor.StencilBits;
  bool failed = false;
  TEglConfig config = EglChooseConfig(ADC->Display, request, failed);
  if (failed) return Fail(0, "No pixel format can be chosen");
  if (!config) return Fail(0, "No pixel format matches", false);
  std::vector<TEglConfig> configs = EglConfigs(ADC->Display);
  auto it = std::find(configs.begin(), configs.end(), config);
  if (it == configs.end()) return Fail(0, "The chosen pixel format is not listed", false);
  return static_cast<Integer>(it - configs.begin()) + 1;
}

Integer GLGetPixelFormat(TGLDeviceContext* ADC) {
  if (!KnownDC(ADC)) return Fail(0, "Unknown device context", false);
  return ADC->PixelFormat;
}

bool GLSetPixelFormat(TGLDeviceContext* ADC, Integer AFormat, const TGLPixelFormatDescriptor&) {
  ClearError();
  if (!KnownDC(ADC)) return Fail(false, "Unknown device context", false);
  // Setting the same number again succeeds without making a second surface; a different number is
  // refused.
  if (ADC->PixelFormat != 0) {
    if (ADC->PixelFormat == AFormat) return true;
    return Fail(false, "The pixel format of a device context can be set only once", false);
  }
  std::vector<TEglConfig> configs = EglConfigs(ADC->Display);
  if (AFormat < 1 || AFormat > static_cast<Integer>(configs.size()))
    return Fail(false, Format("Invalid pixel format %d", {AFormat}), false);
  TEglConfig config = configs[static_cast<size_t>(AFormat - 1)];
  TEglSurface surface;
  if (IsHeadless(ADC)) {
    surface = EglCreatePbufferSurface(ADC->Display, config, HeadlessSurfaceSize, HeadlessSurfaceSize);
  } else {
    surface = EglCreateWindowSurface(ADC->Display, config, ADC->Window->NativeWindow());
  }
  // The fields are filled only once the surface exists, so after a failure PixelFormat is still 0
  // and another format can be tried.
  if (!surface) return Fail(false, "The drawing surface cannot be made");
  ADC->Surface = surface;
  ADC->Config = config;
  ADC->PixelFormat = AFormat;
  return true;
}

// Returns the number of formats on success, so a caller can describe format 1 and learn how far to
// count. ADescriptor is written only on success.
Integer GLDescribePixelFormat(TGLDeviceContext* ADC, Integer AFormat, TGLPixelFormatDescriptor& ADescriptor) {
  ClearError();
  if (!KnownDC(ADC)) return Fail(0, "Unknown device context", false);
  std::vector<TEglConfig> configs = EglConfigs(ADC->Display);
  if (AFormat < 1 || AFormat > static_cast<Integer>(configs.size()))
    return Fail(0, Format("Invalid pixel format %d", {AFormat}), false);
  const TEglConfigInfo info = EglDescribeConfig(ADC->Display, configs[static_cast<size_t>(AFormat - 1)]);
  TGLPixelFormatDescriptor result;
  result.Flags = 0;
  if (info.OpenGL) result.Flags |= pfdSupportOpenGL;
  // Window surfaces always have a back buffer here.
  if (info.Window) result.Flags |= pfdDrawToWindow | pfdDoubleBuffer;
  if (info.Pbuffer) result.Flags |= pfdDrawToBitmap;
  // Alpha is not part of the colour total: 8 bits each of red, green and blue give 24, with alpha
  // reported separately.
  result.ColorBits = static_cast<Byte>(info.RedSize + info.GreenSize + info.BlueSize);
  result.AlphaBits = static_cast<Byte>(info.AlphaSize);
  result.DepthBits = static_cast<Byte>(info.DepthSize);
  result.StencilBits = static_cast<Byte>(info.StencilSize);
  result.AccumBits = 0;
  result.AuxBuffers = 0;
  result.LayerType = info.Level;
  ADescriptor = result;
  return static_cast<Integer>(configs.size());
}

namespace {

// Shared by both ways of creating a context. The pixel format must be set first, because the
// context is made for the device context's config.
TGLRenderContext* MakeContext(TGLDeviceContext* ADC, TGLRenderContext* AShare, const TEglContextRequest& ARequest) {
  if (!KnownDC(ADC)) return Fail<TGLRenderContext*>(nullptr, "Unknown device context", false);
  if (!ADC->Config) return Fail<TGLRenderContext*>(nullptr, "The device context has no pixel format", false);
  if (AShare && !KnownContext(AShare))
    return Fail<TGLRenderContext*>(nullptr, "Unknown context to share with", false);
  if (ARequest.ES && !EglDescribeConfig(ADC->Display, ADC->Config).OpenGLES)
    return Fail<TGLRenderContext*>(nullptr, "The pixel format does not support OpenGL ES", false);
  // EGL creates a context for whichever client API is bound to the thread, so the choice has to
  // come before EglCreateContext.
  if (!EglBindApi(ARequest.ES)) return Fail<TGLRenderContext*>(nullptr, "The client API cannot be chosen");
  TEglContext context = EglCreateContext(ADC->Display, ADC->Config, AShare ? AShare->Context : nullptr, ARequest);
  if (!context) return Fail<TGLRenderContext*>(nullptr, "The rendering context cannot be made");
  auto* result = new TGLRenderContext{ADC->Display, context, ARequest.ES};
  // The context counts as a user of its own, so the display stays initialised if the device
  // context is released first.
  AddDisplayUser(ADC->Display);
  std::lock_guard<std::mutex> lock(Lock);
  RenderContexts.insert(result);
  return result;
}

}  // namespace

TGLRenderContext* GLCreateContext(TGLDeviceContext* ADC) {
  ClearError();
  TEglContextRequest request;
  request.DefaultVersion = true;
  return MakeContext(ADC, nullptr, request);
}

bool GLCreateContextAttribsSupported(TGLDeviceContext* ADC) {
  if (!KnownDC(ADC)) return false;
  int major = 0, minor = 0;
  if (!EglInitialize(ADC->Display, major, minor)) return false;
  // Context attributes are core from EGL 1.5; an earlier version needs the extension. So 1.5
  // returns true here, while 1.4 goes on to the extension string.
  if (major > 1 || (major == 1 && minor >= 5)) return true;
  return EglExtensions(ADC->Display).find("EGL_KHR_create_context") != std::string::npos;
}

TGLRenderContext* GLCreateContextAttribs(TGLDeviceContext* ADC, TGLRenderContext* AShareContext,
                                         const Integer* AAttribs) {
  ClearError();
  Integer major = 1, minor = 0, flags = 0, profile = 0;
  bool profileGiven = false;
  // The list holds name and value pairs ended by a 0 name; null means an empty list and keeps the
  // defaults. Major 3, minor 3, then 0 requests version 3.3. A repeated name takes its last value,
  // and an unknown one fails before any context is made.
  for (const Integer* a = AAttribs; a && a[0] != 0; a += 2) {
    switch (a[0]) {
      case glcaMajorVersion: major = a[1]; break;
      case glcaMinorVersion: minor = a[1]; break;
      case glcaFlags: flags = a[1]; break;
      case glcaProfileMask:
        profile = a[1];
        profileGiven = true;
        break;
      default:
        return Fail<TGLRenderContext*>(nullptr, Format("Unknown context attribute 0x%.4x", {a[0]}), false);
    }
  }
  TEglContextRequest request;
  request.MajorVersion = major;
  request.MinorVersion = minor;
  request.ES = (profile & glcpES2) != 0;
  request.ForwardCompatible = (flags & glcfForwardCompatible) != 0;
  // A mask with the compatibility bit gives that profile even if other bits are set. Without a
  // mask the request keeps its default profile.
  if (profileGiven) request.Profile = (profile & glcpCompatibility) ? TEglProfile::Compatibility : TEglProfile::Core;
  request.Debug = (flags & glcfDebug) != 0;
  return MakeContext(ADC, AShareContext, request);
}

bool GLMakeCurrent(TGLDeviceContext* ADC, TGLRenderContext* AContext) {
  ClearError();
  // Two nulls release this thread's current pair, and succeed at once when nothing is current. A
  // single null falls through to the checks below and is refused as unknown.
  if (!ADC && !AContext) {
    if (CurrentContext) {
      if (!EglMakeCurrent(CurrentContext->Display, nullptr, nullptr))
        return Fail(false, "The current context cannot be released");
    }
    CurrentContext = nullptr;
    CurrentDC = nullptr;
    return true;
  }
  if (!KnownDC(ADC)) return Fail(false, "Unknown device context", false);
  if (!KnownContext(AContext)) return Fail(false, "Unknown rendering context", false);
  if (AContext->Display != ADC->Display)
    return Fail(false, "The context belongs to another display than the device context", false);
  if (!ADC->Surface) return Fail(false, "The device context has no pixel format", false);
  // The bound API is thread state, and a context of the other kind may have been used last, so it
  // is set again on each switch.
  if (!EglBindApi(AContext->ES)) return Fail(false, "The client API cannot be chosen");
  if (!EglMakeCurrent(ADC->Display, ADC->Surface, AContext->Context))
    return Fail(false, "The context cannot be made current");
  // Recorded only after EGL accepted the switch, so a refused one leaves the previous pair in
  // place.
  CurrentDC = ADC;
  CurrentContext = AContext;
  return true;
}

bool GLDeleteContext(TGLRenderContext* AContext) {
  ClearError();
  if (!KnownContext(AContext)) return Fail(false, "Unknown rendering context", false);
  // Released first, since EGL keeps a current context alive after a destroy call and
  // CurrentContext would point at freed memory.
  if (CurrentContext == AContext) GLMakeCurrent(nullptr, nullptr);
  // The outcome is kept for the return value; the handle is removed and freed even when EGL
  // reports a failure.
  bool ok = EglDestroyContext(AContext->Display, AContext->Context);
  TEglDisplay display = AContext->Display;
  {
    std::lock_guard<std::mutex> lock(Lock);
    RenderContexts.erase(AContext);
  }
  delete AContext;
  RemoveDisplayUser(display);
  return ok ? true : Fail(false, "The context cannot be deleted");
}

TGLRenderContext* GLGetCurrentContext() { return CurrentContext; }
TGLDeviceContext* GLGetCurrentDC() { return CurrentDC; }

bool GLSwapBuffers(TGLDeviceContext* ADC) {
  ClearError();
  if (!KnownDC(ADC)) return Fail(false, "Unknown device context", false);
  // A pbuffer has nothing to show, so this counts as success without a call to EGL.
  if (IsHeadless(ADC)) return true;
  if (!EglSwapBuffers(ADC->Display, ADC->Surface)) return Fail(false, "The frame cannot be shown");
  return true;
}

void* GLGetProcAddress(const char* AName) {
  return EglGetProcAddress(AName);
}

std::string GLGetLastError() { return LastError; }
Integer GLGetLastErrorCode() { return LastErrorCode; }

// Throws the text recorded by the last failure on this thread, or a general message when none is
// recorded. Call it before another function here clears the error.
void RaiseLastGLError() {
  throw EGLError(LastError.empty() ? std::string("OpenGL platform error") : LastError);
}

// ---- the function table ----

TGLFunctions GL;

namespace {
bool FunctionsLoaded = false;
}

// Fills the GL table and returns the names that could not be found. Call it with a context current
// on this thread: otherwise each entry becomes null, each name is returned, and
// OpenGLFunctionsLoaded answers false.
std::vector<std::string> LoadOpenGLFunctions() {
  std::vector<std::string> missing;
  const bool current = EglHasCurrentContext();
#define KORVANE_GL_LOAD(Type, Name)                                                   \
  GL.Name = current ? reinterpret_cast<Type>(EglGetProcAddress(#Name)) : nullptr;     \
  if (!GL.Name) missing.push_back(#Name);
  KORVANE_GL_FUNCTIONS(KORVANE_GL_LOAD)
#undef KORVANE_GL_LOAD
  FunctionsLoaded = current;
  return missing;
}

// True means the last load ran with a current context, not that each function was found; the list
// returned by the load tells that.
bool OpenGLFunctionsLoaded() { return FunctionsLoaded; }

// Expands the same function list as the loader with a counting macro, so the total follows the
// list when entries are added.
Integer OpenGLFunctionCount() {
  Integer count = 0;
#define KORVANE_GL_COUNT(Type, Name) ++count;
  KORVANE_GL_FUNCTIONS(KORVANE_GL_COUNT)
#undef KORVANE_GL_COUNT
  return count;
}

}  // namespace Korvane::Platform
