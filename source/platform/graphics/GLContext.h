// Creating OpenGL contexts: device contexts, pixel formats and rendering
// contexts over EGL.
//
// The 3D context makes its one process-wide OpenGL context in the usual
// steps of a desktop system, and this module gives each step:
//
//   dc := GLGetDC(window)                  a device context for a window, or
//                                          for no window (headless)
//   fmt := GLChoosePixelFormat(dc, pfd)    the best configuration for pfd
//   GLSetPixelFormat(dc, fmt, pfd)         makes the drawing surface
//   GLDescribePixelFormat(dc, fmt, pfd)    what the configuration really has
//   tmp := GLCreateContext(dc)             a first (temporary) context
//   ctx := GLCreateContextAttribs(dc, nullptr, attributes)
//                                          the requested version and profile
//   GLMakeCurrent(dc, ctx) ... GLDeleteContext(ctx); GLReleaseDC(window, dc)
//
// A device context for a window draws into the window's EGL window surface
// on the X11 display of the window (double buffered, GLSwapBuffers shows the
// frame). A device context without a window uses Mesa's surfaceless display
// and a 16 x 16 pbuffer surface, so that frame buffer 0 is complete; such a
// context renders into frame buffer objects.
//
// Functions report failure through their result (nullptr, 0 or false) and
// leave the reason for GLGetLastError; RaiseLastGLError raises it as EGLError,
// the system error of these calls.
#pragma once

#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TWindowHandle;

KORVANE_DECLARE_EXCEPTION(EGLError, Exception);

// A display and its drawing surface: the target that contexts are made
// current on. Opaque; made by GLGetDC.
struct TGLDeviceContext;
// A rendering context. Opaque; made by GLCreateContext(Attribs).
struct TGLRenderContext;

// What a device context draws to (GLGetObjectType).
enum class TGLObjectType { None, Window, Offscreen };

// Pixel-format flags.
inline constexpr Cardinal pfdDoubleBuffer = 0x01;
inline constexpr Cardinal pfdDrawToWindow = 0x04;
inline constexpr Cardinal pfdDrawToBitmap = 0x08;
inline constexpr Cardinal pfdSupportGDI = 0x10;
inline constexpr Cardinal pfdSupportOpenGL = 0x20;
inline constexpr Cardinal pfdStereo = 0x02;

// A pixel format: the colour bits (red, green and blue together), alpha,
// depth, stencil and accumulation bits, auxiliary buffers and the layer
// (0 main plane, above 0 overlay, below 0 underlay).
struct TGLPixelFormatDescriptor {
  Cardinal Flags = pfdSupportOpenGL;
  Byte ColorBits = 24;
  Byte AlphaBits = 0;
  Byte DepthBits = 16;
  Byte StencilBits = 0;
  Byte AccumBits = 0;
  Byte AuxBuffers = 0;
  Integer LayerType = 0;
};

// Attributes of GLCreateContextAttribs: a list of name/value pairs ended by
// 0. The numbers are the ones desktop systems use for the same attributes.
inline constexpr Integer glcaMajorVersion = 0x2091;
inline constexpr Integer glcaMinorVersion = 0x2092;
inline constexpr Integer glcaFlags = 0x2094;
inline constexpr Integer glcaProfileMask = 0x9126;
// Values of glcaFlags.
inline constexpr Integer glcfDebug = 0x0001;
inline constexpr Integer glcfForwardCompatible = 0x0002;
// Values of glcaProfileMask.
inline constexpr Integer glcpCore = 0x0001;
inline constexpr Integer glcpCompatibility = 0x0002;
inline constexpr Integer glcpES2 = 0x0004;

// Device contexts. AWindow nullptr gives a headless device context. Fails
// (nullptr) when the display cannot be opened or initialised.
TGLDeviceContext* GLGetDC(TWindowHandle* AWindow);
// Releases the device context and its surface (a context still current on
// it is released first). Returns false for an unknown device context.
bool GLReleaseDC(TWindowHandle* AWindow, TGLDeviceContext* ADC);
TGLObjectType GLGetObjectType(TGLDeviceContext* ADC);
// The size of the device context's surface (16 x 16 when headless).
bool GLGetSurfaceSize(TGLDeviceContext* ADC, Integer& AWidth, Integer& AHeight);

// Pixel formats, numbered from 1. GLChoosePixelFormat returns 0 when no
// configuration of the display matches; like the desktop systems it mirrors,
// it ignores the layer type (every format is of the main plane).
// GLGetPixelFormat gives 0 when none is set.
// A device context's pixel format can be set once (setting it again to
// another format fails).
Integer GLChoosePixelFormat(TGLDeviceContext* ADC, const TGLPixelFormatDescriptor& ADescriptor);
Integer GLGetPixelFormat(TGLDeviceContext* ADC);
bool GLSetPixelFormat(TGLDeviceContext* ADC, Integer AFormat, const TGLPixelFormatDescriptor& ADescriptor);
// Fills ADescriptor from the format; returns the number of formats of the
// display (0 on failure).
Integer GLDescribePixelFormat(TGLDeviceContext* ADC, Integer AFormat, TGLPixelFormatDescriptor& ADescriptor);

// Rendering contexts; the device context's pixel format must be set.
// GLCreateContext gives a context of the driver's default version.
TGLRenderContext* GLCreateContext(TGLDeviceContext* ADC);
// Whether GLCreateContextAttribs can make versioned contexts on the display.
bool GLCreateContextAttribsSupported(TGLDeviceContext* ADC);
// A context of the requested version and profile (AAttribs as above, nullptr
// for none), sharing objects with AShareContext when given.
TGLRenderContext* GLCreateContextAttribs(TGLDeviceContext* ADC, TGLRenderContext* AShareContext,
                                         const Integer* AAttribs);
// Makes AContext current on the calling thread, drawing to ADC; both nullptr
// releases the current context.
bool GLMakeCurrent(TGLDeviceContext* ADC, TGLRenderContext* AContext);
// Deletes the context (released first when it is current).
bool GLDeleteContext(TGLRenderContext* AContext);
TGLRenderContext* GLGetCurrentContext();
TGLDeviceContext* GLGetCurrentDC();
// Shows the back buffer of a window device context; headless: nothing.
bool GLSwapBuffers(TGLDeviceContext* ADC);
// An entry point by name (nullptr when the driver has none).
void* GLGetProcAddress(const char* AName);

// The reason of the calling thread's last failure ("" when none) and its code.
std::string GLGetLastError();
Integer GLGetLastErrorCode();
[[noreturn]] void RaiseLastGLError();

}  // namespace Korvane::Platform
