/*
 * Keeps one GL context for the whole process and lets the other contexts of the module draw with
 * it. It is built on first demand, by Valid(), PlatformIsContextAvailable(), CompileShader() or
 * the Construct() of a window context, from the window handle last set, so that handle has to be
 * set earlier. Building it makes it current, loads the GL functions and resets the state cache.
 * The module object registers the context class at start-up. The end runs once, from the exit
 * handler or the module object's destructor, and after any context has been destroyed no shared
 * one is built again.
 */
#include "lib/context/Korvane.Context.GLES.Windows.h"

#include <atomic>
#include <cstdlib>
#include <vector>

#include "lib/context/Korvane.Context.Extension.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "platform/rtl/Log.h"
#include "platform/graphics/OpenGL.h"
#include "platform/objects/Messages.h"
#include "platform/objects/Threads.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TCustomContextWindows, "Korvane.Context.GLES.Windows")
KORVANE_IMPLEMENT_CLASS(TContextOpenGLWindows, "Korvane.Context.GLES.Windows")

namespace {

// ---- process-wide state of the module ----

TThreadList<TCustomContextWindows*>* GList = nullptr;
// The context whose GL context the others borrow. CreateSharedContext sets it, MakeCurrent moves
// it to a context holding its own device and GL context, and the destructor of the holder clears
// it.
TCustomContextWindows* GShared = nullptr;
// Read once, when the shared context is built; a later change does not move an existing one.
TWindowHandle* GWindow = nullptr;
// Set for good once any context of the module is destroyed, not one object's DestructionBegun().
std::atomic<bool> GDestroying{false};
// Both the exit handler and the module object's destructor end the module; whichever comes second
// finds this set and returns.
bool GFinalized = false;
bool GExitHandlerRegistered = false;
// Must be true before the contexts are freed at exit, because the destructor looks at it to decide
// whether the GL context is released.
bool GExiting = false;
// The state cache forgets what it knows when the GL context is reset.
Integer GResetSubscription = 0;

void FinalizeAtExit() {
  GExiting = true;
  FinalizeContextOpenGLWindows();
}

// The module ends before the GPU driver's own clean-up: a handler
// registered after the driver's (which the first device context installed)
// runs before it.
void RegisterExitHandler() {
  if (GExitHandlerRegistered) return;
  GExitHandlerRegistered = true;
  std::atexit(FinalizeAtExit);
}

// Empties the entry instead of erasing it. ObjectCount and the final clean-up skip empty entries,
// so an object freed on its own is not freed a second time.
void RemoveFromList(TCustomContextWindows* AObject) {
  if (!GList) return;
  std::vector<TCustomContextWindows*>& list = GList->LockList();
  for (auto& entry : list)
    if (entry == AObject) entry = nullptr;
  GList->UnlockList();
}

bool MakeSharedCurrent() {
  if (!GShared || !GShared->FHDC || !GShared->FContext) return false;
  // Spares a context switch when the shared context is already current on this thread.
  if (GLGetCurrentContext() == GShared->FContext) return true;
  return GLMakeCurrent(GShared->FHDC, GShared->FContext);
}

// The module registers its class when the program starts; the module's end
// runs at exit.
struct TContextGLESWindowsModule {
  TContextGLESWindowsModule() { RegisterContextOpenGLWindows(); }
  // Static destructors and atexit handlers run in reverse order of registration. This object
  // exists before the exit handler is registered, so when there is a handler it runs first and
  // this call finds the work done.
  ~TContextGLESWindowsModule() {
    GExiting = true;
    FinalizeContextOpenGLWindows();
  }
};
TContextGLESWindowsModule ContextGLESWindowsModule;

}  // namespace

// ---------------------------------------------------------------------------
// CreateGLContext

TGLRenderContext* CreateGLContext(TGLDeviceContext* ADC, Cardinal AOptions, const TContextWindowsSettings& ASettings) {
  TGLPixelFormatDescriptor pfd;
  pfd.Flags = pfdSupportOpenGL;
  // The kind of device decides the drawing flag. The None case has no break and relies on
  // RaiseLastGLError to throw.
  switch (GLGetObjectType(ADC)) {
    case TGLObjectType::None: RaiseLastGLError();
    case TGLObjectType::Offscreen: pfd.Flags |= pfdDrawToBitmap; break;
    case TGLObjectType::Window: pfd.Flags |= pfdDrawToWindow; break;
  }
  if (AOptions & ContextOptionDoubleBuffered) pfd.Flags |= pfdDoubleBuffer;
  if (AOptions & ContextOptionGDI) pfd.Flags |= pfdSupportGDI;
  if (AOptions & ContextOptionStereo) pfd.Flags |= pfdStereo;
  pfd.ColorBits = static_cast<Byte>(ASettings.ColorBits);
  pfd.DepthBits = static_cast<Byte>(ASettings.DepthBits);
  pfd.StencilBits = static_cast<Byte>(ASettings.StencilBits);
  pfd.AccumBits = static_cast<Byte>(ASettings.AccumBits);
  pfd.AuxBuffers = static_cast<Byte>(ASettings.AuxBuffers);
  // Only the sign of the setting counts: 5 becomes 1, -3 becomes -1.
  pfd.LayerType = ASettings.LayerType > 0 ? 1 : ASettings.LayerType < 0 ? -1 : 0;

  const Integer format = GLChoosePixelFormat(ADC, pfd);
  if (format == 0) RaiseLastGLError();
  // Skipped when the device already has the chosen format, so a second context on the same window
  // does not set it again.
  if (format != GLGetPixelFormat(ADC) && !GLSetPixelFormat(ADC, format, pfd)) RaiseLastGLError();
  GLDescribePixelFormat(ADC, format, pfd);

  // A plain context is needed first: the attribute-based creation is an extension, looked up while
  // some context is current. The temporary one is deleted on each path below.
  TGLRenderContext* temporary = GLCreateContext(ADC);
  if (!temporary) RaiseLastGLError();
  GLMakeCurrent(ADC, temporary);

  // Name and value pairs closed by a 0. Version 3.3 without further settings gives major, 3,
  // minor, 3, profile mask, compatibility, 0.
  std::vector<Integer> attributes{glcaMajorVersion, ASettings.MajorVersion, glcaMinorVersion, ASettings.MinorVersion};
  // ES2 wins over ForwardCompatible when both are set; with neither, the compatibility profile is
  // asked for.
  if (ASettings.ES2 == 1) {
    attributes.insert(attributes.end(), {glcaFlags, 0, glcaProfileMask, glcpES2});
  } else if (ASettings.ForwardCompatible != 0) {
    attributes.insert(attributes.end(), {glcaFlags, glcfForwardCompatible});
  } else {
    attributes.insert(attributes.end(), {glcaProfileMask, glcpCompatibility});
  }
  attributes.push_back(0);

  if (!GLCreateContextAttribsSupported(ADC)) {
    GLDeleteContext(temporary);
    throw Exception(
        "Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and above not "
        "supported!");
  }
  // The null argument means no sharing with another context. The result is not current yet; the
  // caller has to make it so.
  TGLRenderContext* context = GLCreateContextAttribs(ADC, nullptr, attributes.data());
  GLDeleteContext(temporary);
  if (!context) throw EAbort("Could not create the desired OpenGL rendering context!");
  return context;
}

// ---------------------------------------------------------------------------
// TCustomContextWindowsClass

bool TCustomContextWindowsClass::Valid() const { throw Exception("Missing method: TCustomContextWindows.Valid()"); }

void TCustomContextWindowsClass::CreateSharedContext() const { TCustomContextWindows::CreateSharedContext(); }

void TCustomContextWindowsClass::DestroySharedContext() const { TCustomContextWindows::DestroySharedContext(); }

// Asking has a side effect: it builds the shared context if there is none, and so can raise when
// that fails. Once a context has been destroyed it builds nothing, and the answer is false without
// a holder.
bool TCustomContextWindowsClass::PlatformIsContextAvailable() const {
  TCustomContextWindows::CreateSharedContext();
  return GShared && GShared->FContext;
}

void TCustomContextWindowsClass::PlatformSetPixelState(Integer AWidth, Integer AHeight, Integer ADepth,
                                                       Integer ABytesPerPixel, Integer APitch) const {
  TKorvaneContextOpenGLESClass::PlatformSetPixelState(AWidth, AHeight, ADepth, ABytesPerPixel, APitch);
  GLint alignment = 1, rowLength = 0;
  // Only flat images with 4-byte pixels and padded rows need a row length, which GL counts in
  // pixels: 100 pixels wide with a pitch of 512 bytes gives 512 / 4 = 128. A pitch of 400 is tight
  // and keeps the defaults.
  if (ADepth <= 0 && APitch != AWidth * ABytesPerPixel && ABytesPerPixel == 4) {
    alignment = 4;
    rowLength = APitch / ABytesPerPixel;
  }
  // Both values are written on every call, so the row length of a padded image does not carry over
  // to the next upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, alignment);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rowLength);
}

bool TCustomContextWindowsClass::PlatformTextureCompressionAllowed() const {
  TExtensions* extensions = TKorvaneContext::GetExtensions();
  return extensions && extensions->GetExtension("GL_ARB_texture_compression");
}

// ---------------------------------------------------------------------------
// TCustomContextWindows

TCustomContextWindows::TCustomContextWindows() : TKorvaneContextOpenGLES(TPlainObject{}) {}

TCustomContextWindows::TCustomContextWindows(TWindowHandle* AParent, Integer AWidth, Integer AHeight,
                                             TMultisample AMultisample, bool ADepthStencil)
    : TKorvaneContextOpenGLES(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {}

TCustomContextWindows::TCustomContextWindows(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TKorvaneContextOpenGLES(ATexture, AMultisample, ADepthStencil) {}

TCustomContextWindows::~TCustomContextWindows() {
  // From here on CreateSharedContext returns without doing anything.
  GDestroying = true;
  if (this == GShared) {
    GShared = nullptr;
    // At the end of the process the GL context is left to the driver's own
    // clean-up, which runs after the module's end: releasing it here only
    // makes the driver drop memory it never frees.
    if (!GExiting) {
      // Nothing may be current while the context is deleted, and the device context goes last
      // because the GL context was made on it.
      GLMakeCurrent(nullptr, nullptr);
      if (FContext) GLDeleteContext(FContext);
      if (FHDC) GLReleaseDC(FHWND, FHDC);
    }
    FContext = nullptr;
    FHDC = nullptr;
  }
}

const TCustomContextWindowsClass& TCustomContextWindows::Descriptor() {
  static const TCustomContextWindowsClass descriptor;
  return descriptor;
}

const TContextClass* TCustomContextWindows::ContextClass() const { return &Descriptor(); }

void TCustomContextWindows::SetWindowHandle(TWindowHandle* AHandle) { GWindow = AHandle; }

TWindowHandle* TCustomContextWindows::WindowHandle() { return GWindow; }

TCustomContextWindows* TCustomContextWindows::SharedContext() { return GShared; }

bool TCustomContextWindows::Destroying() { return GDestroying.load(); }

// Counts the objects CreateSharedContext has made and not yet removed; contexts constructed
// elsewhere do not enter the list.
Integer TCustomContextWindows::ObjectCount() {
  if (!GList) return 0;
  Integer count = 0;
  // The range expression is evaluated once, so the list is locked a single time and stays locked
  // until UnlockList below.
  for (TCustomContextWindows* entry : GList->LockList())
    if (entry) ++count;
  GList->UnlockList();
  return count;
}

void TCustomContextWindows::CreateSharedContext() {
  // Makes repeated calls cheap and also ends the recursion if the set-up below asks for the shared
  // context again.
  if (GDestroying || GShared) return;
  if (!GList) GList = new TThreadList<TCustomContextWindows*>();
  TCustomContextWindows* shared = TCustomContextWindows::Create();
  GList->Add(shared);
  // Set before the set-up starts, so calls made during it already find a holder; the failure path
  // clears it through the destructor.
  GShared = shared;
  try {
    shared->FHWND = GWindow;
    shared->FHDC = GLGetDC(GWindow);
    if (!shared->FHDC) RaiseLastGLError();  // what is missing, e.g. the EGL library
    // The driver's clean-up is in place once a display was opened.
    RegisterExitHandler();
    shared->FContext = CreateGLContext(shared->FHDC, ContextOptionDoubleBuffered, ContextWindowsSettings);
    // The names, limits and function pointers below can be read only from a current context.
    if (!GLMakeCurrent(shared->FHDC, shared->FContext)) RaiseLastGLError();
    const TCustomContextWindowsClass& descriptor = Descriptor();
    Log::d(descriptor.PlatformGetVendorName());
    Log::d(descriptor.PlatformGetRendererName());
    Log::d(descriptor.PlatformGetVersion());
    Log::d(descriptor.PlatformGetExtensionString());
    LoadOpenGLFunctions();
    TKorvaneContext::SetDrawBufferLimit(descriptor.PlatformMaxDrawBuffers());
    // A new GL context holds GL's defaults, not what the last one was given.
    TGLStateCache::Invalidate();
    // Subscribed once per shared context; DestroySharedContext puts the number back to 0 so that
    // it can be done anew.
    if (GResetSubscription == 0)
      GResetSubscription = TMessageManager::DefaultManager()->SubscribeToMessage(
          TContextResetMessage::ClassInfo(), [](TObject*, TMessageBase*) { TGLStateCache::Invalidate(); });
  } catch (const std::exception& e) {
    const auto* failure = dynamic_cast<const Exception*>(&e);
    const std::string message = failure ? failure->Message() : std::string(e.what());
    try {
      // Raised inside a try of its own, so the clean-up can run first and the same exception then
      // goes on to the caller.
      RaiseInitializationException(shared, "Failed to initialize context: %s", {message});
    } catch (...) {
      // Nothing half-made stays: the object goes (releasing what it holds),
      // and with it the chance of a second attempt.
      RemoveFromList(shared);
      shared->Free();
      throw;
    }
  }
}

void TCustomContextWindows::DestroySharedContext() {
  TCustomContextWindows* shared = GShared;
  if (!shared) return;
  // Taken off the list before Free, otherwise the final clean-up would free the object again.
  RemoveFromList(shared);
  shared->Free();
  GShared = nullptr;
  // The cached bindings belonged to the context just released and mean nothing to a later one.
  TGLStateCache::Invalidate();
  if (GResetSubscription != 0) {
    TMessageManager::DefaultManager()->Unsubscribe(TContextResetMessage::ClassInfo(), GResetSubscription);
    GResetSubscription = 0;
  }
}

// Compiles the code only to test it and returns the source text as GL reports it, with the
// precision statement added for fragment shaders. The shader object itself is deleted. Without a
// shared context the result is empty.
std::string TCustomContextWindows::CompileShader(Cardinal AType, const TContextShaderCode& ACode) {
  std::string result;
  CreateSharedContext();
  if (!Descriptor().PlatformIsContextAvailable()) return result;
  std::string source(ACode.begin(), ACode.end());
  if (AType == GL_FRAGMENT_SHADER) {
    // The statement may only follow a #version directive.
    static const std::string precision = "precision highp   float;\r";
    // Leading blanks and line breaks are skipped in the search, so an indented #version is still
    // recognised.
    const size_t first = source.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && source.compare(first, 8, "#version") == 0) {
      const size_t lineEnd = source.find('\n', first);
      // A source that is nothing but the directive has no line end, so one is added first. In
      // "#version 300 es\nvoid main..." the statement goes between the two lines.
      if (lineEnd == std::string::npos) {
        source += '\n' + precision;
      } else {
        source.insert(lineEnd + 1, precision);
      }
    } else {
      source.insert(0, precision);
    }
  }
  GetOpenGLErrors();  // not ours to report
  const GLuint shader = GL.glCreateShader(AType);
  const GLchar* text = source.c_str();
  // With the length given, GL does not look for a terminating zero.
  const auto length = static_cast<GLint>(source.size());
  GL.glShaderSource(shader, 1, &text, &length);
  GL.glCompileShader(shader);
  GLint compiled = 0;
  GL.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    GLint logLength = 0;
    GL.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    // The reported length includes the terminating zero, so 1 stands for an empty log.
    if (logLength > 1) {
      std::string log(static_cast<size_t>(logLength), '\0');
      GL.glGetShaderInfoLog(shader, logLength, nullptr, log.data());
      log.resize(std::char_traits<char>::length(log.c_str()));
      Log::d(log);
      // Deleted before raising, because the exception leaves the method and nothing later would do
      // it.
      GL.glDeleteShader(shader);
      RaiseContextException(GShared, AType == GL_VERTEX_SHADER ? SCannotCreateVertexShader : SCannotCreatePixelShader,
                            {ClassName()});
    }
  }
  std::vector<GLchar> reported(4096);
  GLsizei reportedLength = 0;
  GL.glGetShaderSource(shader, static_cast<GLsizei>(reported.size()), &reportedLength, reported.data());
  result.assign(reported.data(), static_cast<size_t>(std::max<GLsizei>(reportedLength, 0)));
  GL.glDeleteShader(shader);
  if (HasOpenGLErrors()) RaiseContextException(GShared, SCannotCreateShader, {ClassName()});
  return result;
}

// ---------------------------------------------------------------------------
// TContextOpenGLWindows

bool TContextOpenGLWindowsClass::Valid() const {
  // Like PlatformIsContextAvailable, this builds the shared context on demand, so asking may
  // raise.
  TCustomContextWindows::CreateSharedContext();
  return TCustomContextWindows::SharedContext() != nullptr;
}

TContextOpenGLWindows::TContextOpenGLWindows(TWindowHandle* AParent, Integer AWidth, Integer AHeight,
                                             TMultisample AMultisample, bool ADepthStencil)
    : TCustomContextWindows(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
  FSupportMS = false;
  // Has to happen before Construct, which may build the shared context from this very window.
  SetWindowHandle(AParent);
}

TContextOpenGLWindows::TContextOpenGLWindows(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TCustomContextWindows(ATexture, AMultisample, ADepthStencil) {
  FSupportMS = false;
}

const TContextOpenGLWindowsClass& TContextOpenGLWindows::Descriptor() {
  static const TContextOpenGLWindowsClass descriptor;
  return descriptor;
}

const TContextClass* TContextOpenGLWindows::ContextClass() const { return &Descriptor(); }

void TContextOpenGLWindows::Construct() {
  inherited::Construct();
  // A context that draws to a texture does not build the shared one; it uses the one that exists.
  if (!Texture()) CreateSharedContext();
}

void TContextOpenGLWindows::MakeCurrent() {
  // True for a context with its own device and GL context. It becomes the holder, so contexts
  // without their own follow it from now on.
  if (FHDC && FContext) {
    GLMakeCurrent(FHDC, FContext);
    GShared = this;
    return;
  }
  // Contexts other than the holder draw with the shared GL context.
  MakeSharedCurrent();
}

void TContextOpenGLWindows::DoCreateBuffer() {
  // Only notes that buffers are wanted; MakeDeferredBuffers creates them later. Without a shared
  // context or a texture there is nothing to defer.
  if (GShared && Texture()) DeferBuffers();
}

void TContextOpenGLWindows::MakeDeferredBuffers() {
  // Tested again, because the shared context may have gone between the request and this call.
  if (!GShared || !Texture()) return;
  // The buffers are created in whatever context is current, so this has to come first.
  MakeCurrent();
  GetOpenGLErrors();  // not ours to report
  FDefaultFrameBuf = FrameBufferObjectClass(this, false, Multisample());
  FDefaultFrameBuf->AttachTexture(this, Texture(), TRenderTarget::Color_0);
  if (DepthStencil()) FDefaultFrameBuf->CreateDepthBuffer(Width(), Height());
  FTranslucentBuf = FrameBufferObjectClass(this, false, Multisample());
  // One check for all the steps above: an error left by any of them ends up here.
  if (HasOpenGLErrors()) throw EContext3DException(Format("error: cannot create render buffers %s", {ClassName()}));
}

// ---------------------------------------------------------------------------
// registration

void RegisterContextOpenGLWindows() {
  Log::d("Registering Korvane3D TContextOpenGLWindows context ...");
  // The manager receives the address of a function-local static. That object is first made while
  // the module object is still under construction, so it outlives the module object at exit.
  TContextManager::RegisterContext(&TContextOpenGLWindows::Descriptor(), true);
  Log::d("Korvane3D TContextOpenGLWindows context registered");
}

void UnregisterContextOpenGLWindows() {
  Log::d("Unregistering Korvane3D TContextOpenGLWindows context...");
  TCustomContextWindows::DestroySharedContext();
  Log::d("Korvane3D TContextOpenGLWindows context unregistered");
}

void FinalizeContextOpenGLWindows() {
  if (GFinalized) return;
  // Set before the work, so a call that comes back here during the clean-up returns at once.
  GFinalized = true;
  UnregisterContextOpenGLWindows();
  if (GList) {
    std::vector<TCustomContextWindows*> objects;
    {
      std::vector<TCustomContextWindows*>& list = GList->LockList();
      // The objects are taken out under the lock and freed after it is released, so no destructor
      // runs while the list is locked.
      objects.swap(list);
      GList->UnlockList();
    }
    for (TCustomContextWindows* object : objects)
      if (object) object->Free();
    delete GList;
    GList = nullptr;
  }
  // Comes last, when the contexts on the list are gone.
  TKorvaneContext::FinalizeModule();
}

}  // namespace Korvane
