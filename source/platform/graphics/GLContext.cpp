#include "platform/graphics/GLContext.h"

#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Window.h"

#ifndef EGL_PLATFORM_SURFACELESS_MESA
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif
#ifndef EGL_PLATFORM_X11_KHR
#define EGL_PLATFORM_X11_KHR 0x31D5
#endif

namespace Korvane::Platform {

struct TGLDeviceContext {
  TWindowHandle* Window = nullptr;
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLSurface Surface = EGL_NO_SURFACE;
  EGLConfig Config = nullptr;
  Integer PixelFormat = 0;
};

struct TGLRenderContext {
  EGLDisplay Display = EGL_NO_DISPLAY;
  EGLContext Context = EGL_NO_CONTEXT;
  EGLenum Api = EGL_OPENGL_API;
};

namespace {

// The side of the headless pbuffer.
constexpr EGLint HeadlessSurfaceSize = 16;

thread_local std::string LastError;
thread_local Integer LastErrorCode = 0;
thread_local TGLDeviceContext* CurrentDC = nullptr;
thread_local TGLRenderContext* CurrentContext = nullptr;

// Device contexts and rendering contexts alive, and how many of them use
// each display: a display is terminated when the last one is gone.
std::mutex Lock;
std::set<TGLDeviceContext*> DeviceContexts;
std::set<TGLRenderContext*> RenderContexts;
std::map<EGLDisplay, int> DisplayUsers;

const char* EGLErrorName(EGLint ACode) {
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

void ClearError() {
  LastError.clear();
  LastErrorCode = 0;
}

// Records a failure; with AFromEGL the pending EGL error is appended.
template <class R>
R Fail(R AResult, const std::string& AText, bool AFromEGL = true) {
  if (AFromEGL) {
    EGLint code = eglGetError();
    LastErrorCode = code;
    LastError = Format("%s (%s, 0x%.4x)", {AText, EGLErrorName(code), code});
  } else {
    LastErrorCode = -1;
    LastError = AText;
  }
  return AResult;
}

bool KnownDC(TGLDeviceContext* ADC) {
  std::lock_guard<std::mutex> lock(Lock);
  return ADC && DeviceContexts.count(ADC) > 0;
}

bool KnownContext(TGLRenderContext* AContext) {
  std::lock_guard<std::mutex> lock(Lock);
  return AContext && RenderContexts.count(AContext) > 0;
}

void AddDisplayUser(EGLDisplay ADisplay) {
  std::lock_guard<std::mutex> lock(Lock);
  ++DisplayUsers[ADisplay];
}

void RemoveDisplayUser(EGLDisplay ADisplay) {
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
  if (last) {
    eglMakeCurrent(ADisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(ADisplay);
  }
}

std::vector<EGLConfig> AllConfigs(EGLDisplay ADisplay) {
  EGLint count = 0;
  if (!eglGetConfigs(ADisplay, nullptr, 0, &count) || count <= 0) return {};
  std::vector<EGLConfig> configs(static_cast<size_t>(count));
  if (!eglGetConfigs(ADisplay, configs.data(), count, &count)) return {};
  configs.resize(static_cast<size_t>(std::max(count, 0)));
  return configs;
}

EGLint ConfigAttrib(EGLDisplay ADisplay, EGLConfig AConfig, EGLint AAttribute) {
  EGLint value = 0;
  eglGetConfigAttrib(ADisplay, AConfig, AAttribute, &value);
  return value;
}

bool IsHeadless(TGLDeviceContext* ADC) { return ADC->Window == nullptr; }

}  // namespace

TGLDeviceContext* GLGetDC(TWindowHandle* AWindow) {
  ClearError();
  EGLDisplay display;
  if (AWindow) {
    if (AWindow->Closed()) return Fail<TGLDeviceContext*>(nullptr, "The window is closed", false);
    display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, AWindow->NativeDisplay(), nullptr);
  } else {
    display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  }
  if (display == EGL_NO_DISPLAY) return Fail<TGLDeviceContext*>(nullptr, "No EGL display");
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor))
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
  if (CurrentDC == ADC) GLMakeCurrent(nullptr, nullptr);
  if (ADC->Surface != EGL_NO_SURFACE) eglDestroySurface(ADC->Display, ADC->Surface);
  EGLDisplay display = ADC->Display;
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
  AWidth = AHeight = 0;
  if (!KnownDC(ADC)) return Fail(false, "Unknown device context", false);
  if (ADC->Surface == EGL_NO_SURFACE) return Fail(false, "The device context has no pixel format", false);
  EGLint w = 0, h = 0;
  if (!eglQuerySurface(ADC->Display, ADC->Surface, EGL_WIDTH, &w) ||
      !eglQuerySurface(ADC->Display, ADC->Surface, EGL_HEIGHT, &h))
    return Fail(false, "The surface size cannot be read");
  AWidth = w;
  AHeight = h;
  return true;
}

Integer GLChoosePixelFormat(TGLDeviceContext* ADC, const TGLPixelFormatDescriptor& ADescriptor) {
  ClearError();
  if (!KnownDC(ADC)) return Fail(0, "Unknown device context", false);
  if (ADescriptor.Flags & pfdStereo) return Fail(0, "Stereo pixel formats are not supported", false);
  const EGLint channel = ADescriptor.ColorBits >= 24 ? 8 : ADescriptor.ColorBits >= 15 ? 5 : 1;
  const EGLint attributes[] = {
      EGL_SURFACE_TYPE, IsHeadless(ADC) ? EGL_PBUFFER_BIT : EGL_WINDOW_BIT,
      EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
      EGL_RED_SIZE, channel,
      EGL_GREEN_SIZE, channel,
      EGL_BLUE_SIZE, channel,
      EGL_ALPHA_SIZE, ADescriptor.AlphaBits,
      EGL_DEPTH_SIZE, ADescriptor.DepthBits,
      EGL_STENCIL_SIZE, ADescriptor.StencilBits,
      EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(ADC->Display, attributes, &config, 1, &count))
    return Fail(0, "No pixel format can be chosen");
  if (count < 1) return Fail(0, "No pixel format matches", false);
  std::vector<EGLConfig> configs = AllConfigs(ADC->Display);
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
  if (ADC->PixelFormat != 0) {
    if (ADC->PixelFormat == AFormat) return true;
    return Fail(false, "The pixel format of a device context can be set only once", false);
  }
  std::vector<EGLConfig> configs = AllConfigs(ADC->Display);
  if (AFormat < 1 || AFormat > static_cast<Integer>(configs.size()))
    return Fail(false, Format("Invalid pixel format %d", {AFormat}), false);
  EGLConfig config = configs[static_cast<size_t>(AFormat - 1)];
  EGLSurface surface;
  if (IsHeadless(ADC)) {
    const EGLint attributes[] = {EGL_WIDTH, HeadlessSurfaceSize, EGL_HEIGHT, HeadlessSurfaceSize, EGL_NONE};
    surface = eglCreatePbufferSurface(ADC->Display, config, attributes);
  } else {
    unsigned long window = ADC->Window->NativeWindow();
    surface = eglCreatePlatformWindowSurface(ADC->Display, config, &window, nullptr);
  }
  if (surface == EGL_NO_SURFACE) return Fail(false, "The drawing surface cannot be made");
  ADC->Surface = surface;
  ADC->Config = config;
  ADC->PixelFormat = AFormat;
  return true;
}

Integer GLDescribePixelFormat(TGLDeviceContext* ADC, Integer AFormat, TGLPixelFormatDescriptor& ADescriptor) {
  ClearError();
  if (!KnownDC(ADC)) return Fail(0, "Unknown device context", false);
  std::vector<EGLConfig> configs = AllConfigs(ADC->Display);
  if (AFormat < 1 || AFormat > static_cast<Integer>(configs.size()))
    return Fail(0, Format("Invalid pixel format %d", {AFormat}), false);
  EGLConfig config = configs[static_cast<size_t>(AFormat - 1)];
  EGLDisplay d = ADC->Display;
  TGLPixelFormatDescriptor result;
  const EGLint surfaces = ConfigAttrib(d, config, EGL_SURFACE_TYPE);
  result.Flags = 0;
  if (ConfigAttrib(d, config, EGL_RENDERABLE_TYPE) & EGL_OPENGL_BIT) result.Flags |= pfdSupportOpenGL;
  // Window surfaces always have a back buffer here.
  if (surfaces & EGL_WINDOW_BIT) result.Flags |= pfdDrawToWindow | pfdDoubleBuffer;
  if (surfaces & EGL_PBUFFER_BIT) result.Flags |= pfdDrawToBitmap;
  result.ColorBits = static_cast<Byte>(ConfigAttrib(d, config, EGL_RED_SIZE) + ConfigAttrib(d, config, EGL_GREEN_SIZE) +
                                       ConfigAttrib(d, config, EGL_BLUE_SIZE));
  result.AlphaBits = static_cast<Byte>(ConfigAttrib(d, config, EGL_ALPHA_SIZE));
  result.DepthBits = static_cast<Byte>(ConfigAttrib(d, config, EGL_DEPTH_SIZE));
  result.StencilBits = static_cast<Byte>(ConfigAttrib(d, config, EGL_STENCIL_SIZE));
  result.AccumBits = 0;
  result.AuxBuffers = 0;
  result.LayerType = ConfigAttrib(d, config, EGL_LEVEL);
  ADescriptor = result;
  return static_cast<Integer>(configs.size());
}

namespace {

TGLRenderContext* MakeContext(TGLDeviceContext* ADC, TGLRenderContext* AShare, EGLenum AApi,
                              const std::vector<EGLint>& AAttributes) {
  if (!KnownDC(ADC)) return Fail<TGLRenderContext*>(nullptr, "Unknown device context", false);
  if (!ADC->Config) return Fail<TGLRenderContext*>(nullptr, "The device context has no pixel format", false);
  if (AShare && !KnownContext(AShare))
    return Fail<TGLRenderContext*>(nullptr, "Unknown context to share with", false);
  if (AApi == EGL_OPENGL_ES_API && !(ConfigAttrib(ADC->Display, ADC->Config, EGL_RENDERABLE_TYPE) &
                                     (EGL_OPENGL_ES2_BIT | EGL_OPENGL_ES3_BIT)))
    return Fail<TGLRenderContext*>(nullptr, "The pixel format does not support OpenGL ES", false);
  if (!eglBindAPI(AApi)) return Fail<TGLRenderContext*>(nullptr, "The client API cannot be chosen");
  EGLContext context =
      eglCreateContext(ADC->Display, ADC->Config, AShare ? AShare->Context : EGL_NO_CONTEXT, AAttributes.data());
  if (context == EGL_NO_CONTEXT) return Fail<TGLRenderContext*>(nullptr, "The rendering context cannot be made");
  auto* result = new TGLRenderContext{ADC->Display, context, AApi};
  AddDisplayUser(ADC->Display);
  std::lock_guard<std::mutex> lock(Lock);
  RenderContexts.insert(result);
  return result;
}

}  // namespace

TGLRenderContext* GLCreateContext(TGLDeviceContext* ADC) {
  ClearError();
  return MakeContext(ADC, nullptr, EGL_OPENGL_API, {EGL_NONE});
}

bool GLCreateContextAttribsSupported(TGLDeviceContext* ADC) {
  if (!KnownDC(ADC)) return false;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(ADC->Display, &major, &minor)) return false;
  if (major > 1 || (major == 1 && minor >= 5)) return true;
  const char* extensions = eglQueryString(ADC->Display, EGL_EXTENSIONS);
  return extensions && std::string(extensions).find("EGL_KHR_create_context") != std::string::npos;
}

TGLRenderContext* GLCreateContextAttribs(TGLDeviceContext* ADC, TGLRenderContext* AShareContext,
                                         const Integer* AAttribs) {
  ClearError();
  Integer major = 1, minor = 0, flags = 0, profile = 0;
  bool profileGiven = false;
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
  std::vector<EGLint> attributes{EGL_CONTEXT_MAJOR_VERSION, major, EGL_CONTEXT_MINOR_VERSION, minor};
  EGLenum api = EGL_OPENGL_API;
  if (profile & glcpES2) {
    api = EGL_OPENGL_ES_API;
  } else {
    if (flags & glcfForwardCompatible) attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
    if (profileGiven)
      attributes.insert(attributes.end(),
                        {EGL_CONTEXT_OPENGL_PROFILE_MASK, (profile & glcpCompatibility)
                                                              ? EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT
                                                              : EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT});
  }
  if (flags & glcfDebug) attributes.insert(attributes.end(), {EGL_CONTEXT_OPENGL_DEBUG, EGL_TRUE});
  attributes.push_back(EGL_NONE);
  return MakeContext(ADC, AShareContext, api, attributes);
}

bool GLMakeCurrent(TGLDeviceContext* ADC, TGLRenderContext* AContext) {
  ClearError();
  if (!ADC && !AContext) {
    if (CurrentContext) {
      if (!eglMakeCurrent(CurrentContext->Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT))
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
  if (ADC->Surface == EGL_NO_SURFACE) return Fail(false, "The device context has no pixel format", false);
  if (!eglBindAPI(AContext->Api)) return Fail(false, "The client API cannot be chosen");
  if (!eglMakeCurrent(ADC->Display, ADC->Surface, ADC->Surface, AContext->Context))
    return Fail(false, "The context cannot be made current");
  CurrentDC = ADC;
  CurrentContext = AContext;
  return true;
}

bool GLDeleteContext(TGLRenderContext* AContext) {
  ClearError();
  if (!KnownContext(AContext)) return Fail(false, "Unknown rendering context", false);
  if (CurrentContext == AContext) GLMakeCurrent(nullptr, nullptr);
  bool ok = eglDestroyContext(AContext->Display, AContext->Context) == EGL_TRUE;
  EGLDisplay display = AContext->Display;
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
  if (IsHeadless(ADC)) return true;
  if (!eglSwapBuffers(ADC->Display, ADC->Surface)) return Fail(false, "The frame cannot be shown");
  return true;
}

void* GLGetProcAddress(const char* AName) {
  return AName ? reinterpret_cast<void*>(eglGetProcAddress(AName)) : nullptr;
}

std::string GLGetLastError() { return LastError; }
Integer GLGetLastErrorCode() { return LastErrorCode; }

void RaiseLastGLError() {
  throw EGLError(LastError.empty() ? std::string("OpenGL platform error") : LastError);
}

// ---- the function table ----

TGLFunctions GL;

namespace {
bool FunctionsLoaded = false;
}

std::vector<std::string> LoadOpenGLFunctions() {
  std::vector<std::string> missing;
  const bool current = eglGetCurrentContext() != EGL_NO_CONTEXT;
#define KORVANE_GL_LOAD(Type, Name)                                                   \
  GL.Name = current ? reinterpret_cast<Type>(eglGetProcAddress(#Name)) : nullptr;     \
  if (!GL.Name) missing.push_back(#Name);
  KORVANE_GL_FUNCTIONS(KORVANE_GL_LOAD)
#undef KORVANE_GL_LOAD
  FunctionsLoaded = current;
  return missing;
}

bool OpenGLFunctionsLoaded() { return FunctionsLoaded; }

Integer OpenGLFunctionCount() {
  Integer count = 0;
#define KORVANE_GL_COUNT(Type, Name) ++count;
  KORVANE_GL_FUNCTIONS(KORVANE_GL_COUNT)
#undef KORVANE_GL_COUNT
  return count;
}

}  // namespace Korvane::Platform
