// The window binding of the OpenGL context classes and their registration.
//
// TCustomContextWindows owns the one process-wide OpenGL context. It is made
// once, through the platform's context functions (GLContext.h) in the steps
// of a desktop system: a device context for the window that the viewport
// handed over (SetWindowHandle), a pixel format of 24 colour and 16 depth
// bits, a temporary context, then an OpenGL 4.3 compatibility context. With
// no window (or none handed over) the device context is headless: Mesa's
// surfaceless display with a small pbuffer, and everything renders into frame
// buffer objects. The GPU context is made by the first Valid,
// IsContextAvailable or window-context creation; once any object of these
// classes has been destroyed it is not made again.
//
// TContextOpenGLWindows is the class the module registers with the
// platform's context manager as the default 3D context class when the
// program starts. Its texture contexts render into a default frame buffer
// holding their texture (and a depth-stencil buffer when asked); window
// contexts make no buffers.
//
// A failure to make the GPU context leaves nothing behind: it is reported
// once ("Failed to initialize context: %s", error hook kind 2) by the call
// that tried, and from then on Valid answers false.
#pragma once

#include <string>

#include "lib/context/Korvane.Context.GLES.h"
#include "platform/graphics/GLContext.h"
#include "platform/graphics/Window.h"

namespace Korvane {

class TCustomContextWindows;
class TContextOpenGLWindows;

// The settings of the shared context: ten 32-bit fields.
struct TContextWindowsSettings {
  Integer ES2 = 0;  // 1 asks for an OpenGL ES 2 profile
  Integer MajorVersion = 4;
  Integer MinorVersion = 3;
  Integer ForwardCompatible = 0;  // non-zero: forward-compatible instead of the compatibility profile
  Integer ColorBits = 24;
  Integer DepthBits = 16;
  Integer StencilBits = 0;
  Integer AccumBits = 0;
  Integer AuxBuffers = 0;
  Integer LayerType = 1;  // 0 main plane, above 0 overlay, below 0 underlay
};
static_assert(sizeof(TContextWindowsSettings) == 40);
inline constexpr TContextWindowsSettings ContextWindowsSettings{};

// Option bits of a context creation.
inline constexpr Cardinal ContextOptionDoubleBuffered = 1;
inline constexpr Cardinal ContextOptionGDI = 2;
inline constexpr Cardinal ContextOptionStereo = 4;

// Makes a rendering context on the device context: pixel format (chosen,
// set when the device context has another one, described), a temporary
// context made current, then the context of the settings' version and
// profile. Failures raise: the platform's error of a pixel-format step
// (EGLError), Exception "Could not get function pointer adress for
// wglCreateContextAttribsARB - OpenGL 3.x and above not supported!" when the
// display cannot make versioned contexts, EAbort "Could not create the
// desired OpenGL rendering context!" when the context cannot be made. Nothing
// made on the way is left when it raises.
TGLRenderContext* CreateGLContext(TGLDeviceContext* ADC, Cardinal AOptions, const TContextWindowsSettings& ASettings);

// The descriptor of TCustomContextWindows: the shared context and the class
// functions of the window binding.
class TCustomContextWindowsClass : public TContextClassOf<TCustomContextWindows, TKorvaneContextOpenGLESClass> {
 public:
  // Raises Exception "Missing method: TCustomContextWindows.Valid()"; the
  // registered subclass answers it.
  bool Valid() const override;
  void CreateSharedContext() const override;
  void DestroySharedContext() const override;
  // CreateSharedContext, then whether the shared object has a GL context.
  bool PlatformIsContextAvailable() const override;
  // Pushes the client pixel-store state, then sets the unpack alignment and
  // row length for rows APitch bytes apart.
  void PlatformSetPixelState(Integer AWidth, Integer AHeight, Integer ADepth, Integer ABytesPerPixel,
                             Integer APitch) const override;
  Integer PlatformMaxLightCount() const override { return 32; }
  TContextStyles PlatformStyle() const override { return {TContextStyle::RenderTargetFlipped}; }
  TContextShaderArch PlatformGetShaderArch() const override { return TContextShaderArch::GLSL; }
  // The extension list has GL_ARB_texture_compression.
  bool PlatformTextureCompressionAllowed() const override;
};

class TCustomContextWindows : public TKorvaneContextOpenGLES {
  KORVANE_CLASS(TCustomContextWindows, TKorvaneContextOpenGLES)
 public:
  // A plain object: no context construction, no GL work.
  TCustomContextWindows();

  static const TCustomContextWindowsClass& Descriptor();
  const TContextClass* ContextClass() const override;

  // The window the shared context is made for (nullptr: headless).
  static void SetWindowHandle(TWindowHandle* AHandle);
  static TWindowHandle* WindowHandle();
  // Makes the shared context once (nothing after any object of these classes
  // was destroyed, or once it failed).
  static void CreateSharedContext();
  // Frees the shared object (which releases the GL context).
  static void DestroySharedContext();
  // The shared object, nullptr when there is none.
  static TCustomContextWindows* SharedContext();
  // Whether an object of these classes was destroyed in this process.
  static bool Destroying();
  // The number of objects in the module's list.
  static Integer ObjectCount();

  // Compiles a shader of GL type AType on the shared context and returns
  // its source as the driver reports it (at most 4096 characters). A
  // fragment shader gets the precision statement "precision highp   float;"
  // (after its #version line when it has one). A failed compilation logs the
  // compiler's log and raises "Vertex-Schattierer für '%s' kann nicht
  // erstellt werden." or "Pixel-Schattierer für '%s' kann nicht erstellt
  // werden."; the shader is deleted in every case.
  std::string CompileShader(Cardinal AType, const TContextShaderCode& ACode);

  TWindowHandle* FHWND = nullptr;
  TGLDeviceContext* FHDC = nullptr;
  TGLRenderContext* FContext = nullptr;

 protected:
  TCustomContextWindows(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                        bool ADepthStencil);
  TCustomContextWindows(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);
  ~TCustomContextWindows() override;

  // Scissor rectangles are not applied.
  void DoSetScissorRect(const TRect&) override {}
};

class TContextOpenGLWindowsClass : public TContextClassOf<TContextOpenGLWindows, TCustomContextWindowsClass> {
 public:
  // CreateSharedContext, then whether the shared object exists.
  bool Valid() const override;
};

class TContextOpenGLWindows : public TCustomContextWindows {
  KORVANE_CLASS(TContextOpenGLWindows, TCustomContextWindows)
 public:
  // A context for the window AParent: the window becomes the one of the
  // shared context, which is made at the end of the construction.
  TContextOpenGLWindows(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                        bool ADepthStencil);
  // A context rendering into ATexture.
  TContextOpenGLWindows(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);

  static const TContextOpenGLWindowsClass& Descriptor();
  const TContextClass* ContextClass() const override;

  // Makes the GL context current when this object holds it.
  void MakeCurrent();

 protected:
  void Construct() override;
  // For a texture context while the shared context exists: the default
  // frame buffer with the texture at Color_0 (and a depth-stencil buffer
  // when the context has one) and the translucent frame buffer, made at
  // their first use (MakeDeferredBuffers).
  void DoCreateBuffer() override;
  void MakeDeferredBuffers() override;
};

// Registers TContextOpenGLWindows as the platform's default context class,
// between the log lines "Registering Korvane3D TContextOpenGLWindows context
// ..." and "Korvane3D TContextOpenGLWindows context registered". Runs when
// the program starts; may run again.
void RegisterContextOpenGLWindows();
// Destroys the shared context, between the log lines "Unregistering
// Korvane3D TContextOpenGLWindows context..." and "Korvane3D
// TContextOpenGLWindows context unregistered". The class stays registered.
void UnregisterContextOpenGLWindows();
// The end of the module: UnregisterContextOpenGLWindows, then every object
// still in the module's list is freed, then the context module's programs
// and extension list. Runs once, at exit, before the GPU driver's own
// clean-up; there the GL context and its device context are left to that
// clean-up (releasing them earlier only makes the driver drop memory it
// never frees). Later calls do nothing.
void FinalizeContextOpenGLWindows();

}  // namespace Korvane
