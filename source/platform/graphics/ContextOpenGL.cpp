/*
 * Draws 3D scenes through OpenGL with one render context that the context objects of the process
 * share. CreateSharedContext makes it; an object adds what its target needs, a device context for
 * a further window or a frame buffer around a texture. DoBeginScene makes the context current and
 * binds the target, then shaders, variables and draws follow, and DoEndScene presents the result
 * and drops the program. Linked programs are cached by their pair of shader handles. The
 * descriptor class makes textures and shaders in the same context and hands their GL names over as
 * handles. CheckGL turns pending GL errors into exceptions.
 */
#include "platform/graphics/ContextOpenGL.h"

#include <cstring>
#include <map>
#include <vector>

#include "platform/rtl/Log.h"
#include "platform/graphics/OpenGL.h"
#include "platform/graphics/Window.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TContextOpenGL, "Korvane.Platform.ContextOpenGL")

namespace {

// ---- the shared context ----

struct TShared {
  // Obtained from GLGetDC for Window, so it has to be released together with that same Window.
  TGLDeviceContext* DC = nullptr;
  TGLRenderContext* RC = nullptr;
  // The window of the first successful CreateSharedContext call, nullptr when that call had none.
  // A context whose parent differs from it takes a device context of its own in DoCreateBuffer.
  TWindowHandle* Window = nullptr;
  // Set by the first attempt, whatever its outcome, so a machine without a usable OpenGL is not
  // probed again on every Valid call.
  bool Tried = false;
  // Text of the failed attempt; empty as long as none has failed.
  std::string Error;
};

TShared& Shared() {
  static TShared shared;
  return shared;
}

// A linked program and the uniforms its shaders declare.
struct TProgramInfo {
  GLuint Program = 0;
  // Filled once when DoSetShaders links the program, keyed by the name the shader source declares.
  std::map<std::string, TContextShaderVariable> Variables;
  // Filled by Locate on demand. It also holds -1 for names the program does not have.
  std::map<std::string, GLint> Locations;
};

// The key is the vertex shader's handle, then the pixel shader's. Entries go when either shader is
// finalized or the shared context is destroyed.
std::map<std::pair<NativeUInt, NativeUInt>, TProgramInfo>& Programs() {
  static std::map<std::pair<NativeUInt, NativeUInt>, TProgramInfo> programs;
  return programs;
}

// Searches linearly, because the cache is keyed by shaders while a context remembers just the GL
// name of its program. The pointer stays valid until that entry is erased, since a std::map does
// not move its nodes.
TProgramInfo* ProgramByHandle(GLuint AProgram) {
  for (auto& [key, info] : Programs())
    if (info.Program == AProgram) return &info;
  return nullptr;
}

// Empties GL's error flags and returns the first error found, or GL_NO_ERROR. The limit of 16
// rounds ends the loop where glGetError keeps reporting an error, as it can without a current
// context.
GLenum DrainErrors() {
  GLenum result = GL_NO_ERROR;
  for (int i = 0; i < 16; ++i) {
    GLenum e = glGetError();
    if (e == GL_NO_ERROR) break;
    if (result == GL_NO_ERROR) result = e;
  }
  return result;
}

// Reports whatever error is pending, even one left by an earlier, unrelated call. Code that must
// blame its own calls alone runs DrainErrors beforehand, as the texture functions do.
void CheckGL(const char* AWhat) {
  if (GLenum e = DrainErrors(); e != GL_NO_ERROR)
    throw EContext3DException(Format("%s failed (GL error 0x%.4x)", {AWhat, static_cast<Integer>(e)}));
}

// The shared context current on this thread (made current when it exists).
bool EnsureCurrent() {
  TShared& s = Shared();
  if (!s.RC) return false;
  if (GLGetCurrentContext() == s.RC) return true;
  return GLMakeCurrent(s.DC, s.RC);
}

// The three format arguments of glTexImage2D: how GL stores the pixels, and the channel order and
// data type in which they are handed over.
struct TGLFormat {
  GLint Internal;
  GLenum Format;
  GLenum Type;
};

// An Internal of 0 means there is no GL counterpart, and the texture functions then return without
// doing anything. In the packed _REV types the first channel sits in the lowest bits: a BGRA4
// pixel 0xF00A has blue 10, green 0, red 0 and alpha 15. The luminance and alpha formats exist
// only in a compatibility context.
TGLFormat GLFormatOf(TPixelFormat AFormat) {
  switch (AFormat) {
    case TPixelFormat::RGB: return {GL_RGB8, GL_RGB, GL_UNSIGNED_BYTE};
    case TPixelFormat::RGBA: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case TPixelFormat::BGR: return {GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE};
    case TPixelFormat::BGRA: return {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE};
    case TPixelFormat::RGBA16: return {GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT};
    case TPixelFormat::BGR_565: return {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
    case TPixelFormat::BGRA4:
    case TPixelFormat::BGR4: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
    case TPixelFormat::BGR5_A1:
    case TPixelFormat::BGR5: return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
    case TPixelFormat::BGR10_A2: return {GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV};
    case TPixelFormat::RGB10_A2: return {GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV};
    case TPixelFormat::L: return {GL_LUMINANCE8, GL_LUMINANCE, GL_UNSIGNED_BYTE};
    case TPixelFormat::LA: return {GL_LUMINANCE8_ALPHA8, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE};
    case TPixelFormat::LA4: return {GL_LUMINANCE4_ALPHA4, GL_LUMINANCE, GL_UNSIGNED_BYTE};
    case TPixelFormat::L16: return {GL_LUMINANCE16, GL_LUMINANCE, GL_UNSIGNED_SHORT};
    case TPixelFormat::A: return {GL_ALPHA8, GL_ALPHA, GL_UNSIGNED_BYTE};
    case TPixelFormat::R16F: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case TPixelFormat::RG16F: return {GL_RG16F, GL_RG, GL_HALF_FLOAT};
    case TPixelFormat::RGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case TPixelFormat::R32F: return {GL_R32F, GL_RED, GL_FLOAT};
    case TPixelFormat::RG32F: return {GL_RG32F, GL_RG, GL_FLOAT};
    case TPixelFormat::RGBA32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
    case TPixelFormat::None: break;
  }
  return {0, 0, 0};
}

// Works on the texture bound to GL_TEXTURE_2D, so the caller binds ATexture first. A mipmap filter
// is chosen only for the MipMaps style, because GL treats a texture that lacks its smaller levels
// as incomplete under such a filter. For that style the levels come from DoUpdateTexture.
void ApplyFiltering(TTexture* ATexture) {
  const bool mipmaps = ATexture->Style().Contains(TTextureStyle::MipMaps);
  const bool linearMin = ATexture->MinFilter() == TTextureFilter::Linear;
  GLint minFilter = mipmaps ? (linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST)
                            : (linearMin ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, minFilter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                  ATexture->MagFilter() == TTextureFilter::Linear ? GL_LINEAR : GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

// Binds a texture on GL_TEXTURE_2D and restores the previous binding.
class TTextureBinding {
 public:
  // Acts on the active texture unit. DoSetShaderVariable leaves unit 0 active, so creating or
  // uploading a texture between two draws disturbs neither that unit's binding nor those of the
  // others.
  explicit TTextureBinding(GLuint ATexture) {
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &FPrevious);
    glBindTexture(GL_TEXTURE_2D, ATexture);
  }
  ~TTextureBinding() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(FPrevious)); }

 private:
  GLint FPrevious = 0;
};

// Tries the name with a leading underscore first, then as it is: "Color" is looked up as "_Color",
// then as "Color". The answer is cached even when it is -1, so a uniform the linker removed costs
// two queries once and not on every draw.
GLint Locate(TProgramInfo* AInfo, const std::string& AName) {
  auto it = AInfo->Locations.find(AName);
  if (it != AInfo->Locations.end()) return it->second;
  GLint location = GL.glGetUniformLocation(AInfo->Program, ("_" + AName).c_str());
  if (location < 0) location = GL.glGetUniformLocation(AInfo->Program, AName.c_str());
  AInfo->Locations[AName] = location;
  return location;
}

}  // namespace

// ---- shared context ----

bool TContextOpenGL::CreateSharedContext(TWindowHandle* AWindow) {
  TShared& s = Shared();
  if (s.RC) return true;
  if (s.Tried) return false;
  s.Tried = true;
  auto fail = [&](const std::string& AText) {
    // Read before the clean-up below, whose own system calls could replace the last error.
    s.Error = AText + ": " + GLGetLastError();
    Log::w("OpenGL context cannot be made: %s", {s.Error});
    // There is a render context to delete only when making it current was the step that failed. It
    // goes before the device context it was made on.
    if (s.RC) GLDeleteContext(s.RC);
    if (s.DC) GLReleaseDC(s.Window, s.DC);
    s.RC = nullptr;
    s.DC = nullptr;
    s.Window = nullptr;
    return false;
  };
  s.Window = AWindow;
  s.DC = GLGetDC(AWindow);
  if (!s.DC) return fail("no device context");
  TGLPixelFormatDescriptor pfd;
  pfd.Flags = pfdSupportOpenGL | (AWindow ? pfdDoubleBuffer | pfdDrawToWindow : pfdDrawToBitmap);
  pfd.ColorBits = 24;
  pfd.DepthBits = 16;
  const Integer format = GLChoosePixelFormat(s.DC, pfd);
  if (format == 0) return fail("no pixel format");
  if (!GLSetPixelFormat(s.DC, format, pfd)) return fail("the pixel format cannot be set");
  // Pairs of name and value, ended by 0. The compatibility profile is required:
  // DoDrawPrimitivesBatch draws from client memory and GLFormatOf uses luminance formats, and a
  // core profile has neither.
  const Integer attributes[] = {glcaMajorVersion, 4, glcaMinorVersion, 3, glcaProfileMask, glcpCompatibility, 0};
  s.RC = GLCreateContextAttribs(s.DC, nullptr, attributes);
  if (!s.RC) return fail("no OpenGL 4.3 compatibility context");
  if (!GLMakeCurrent(s.DC, s.RC)) return fail("the context cannot be made current");
  // Has to follow GLMakeCurrent, since the addresses of the GL functions can be looked up only
  // while a context is current.
  LoadOpenGLFunctions();
  Log::d("OpenGL: %s, %s, %s",
         {reinterpret_cast<const char*>(glGetString(GL_VENDOR)),
          reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
          reinterpret_cast<const char*>(glGetString(GL_VERSION))});
  return true;
}

bool TContextOpenGL::SharedContextAvailable() { return Shared().RC != nullptr; }

const std::string& TContextOpenGL::SharedContextError() { return Shared().Error; }

// Binds to the shared device context every time, without the shortcut EnsureCurrent takes when the
// render context is already current.
bool TContextOpenGL::MakeSharedContextCurrent() {
  TShared& s = Shared();
  return s.RC && GLMakeCurrent(s.DC, s.RC);
}

// Programs are deleted first, while the context can still be made current. Textures and shaders
// keep their handles; finalizing them while no context exists just sets the handle to 0. Resetting
// the whole record also clears Tried and Error, so CreateSharedContext may try again.
void TContextOpenGL::DestroySharedContext() {
  TShared& s = Shared();
  if (s.RC && EnsureCurrent())
    for (auto& [key, info] : Programs()) GL.glDeleteProgram(info.Program);
  Programs().clear();
  if (s.RC) GLDeleteContext(s.RC);
  if (s.DC) GLReleaseDC(s.Window, s.DC);
  s = TShared{};
}

// ---- TContextOpenGL ----

TContextOpenGL::TContextOpenGL(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                               bool ADepthStencil)
    : TContext3D(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {}

TContextOpenGL::TContextOpenGL(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : TContext3D(ATexture, AMultisample, ADepthStencil) {}

// When no shared context can be had this returns quietly and the object stays without buffers;
// Activate then fails and DoBeginScene refuses the scene. A window context needs no frame buffer
// object and at most a device context. A texture context wraps its texture in a frame buffer, with
// a depth and stencil buffer when asked for.
void TContextOpenGL::DoCreateBuffer() {
  if (!CreateSharedContext(Parent())) return;
  if (Parent()) {
    TShared& s = Shared();
    // The shared window already has its device context. Any other window gets one with the same
    // pixel format, because a render context can be made current only on a device context whose
    // format matches its own.
    if (s.Window != Parent()) {
      FWindowDC = GLGetDC(Parent());
      TGLPixelFormatDescriptor pfd;
      if (!FWindowDC || !GLSetPixelFormat(FWindowDC, GLGetPixelFormat(s.DC), pfd))
        throw EContext3DException(Format("The window cannot be drawn into: %s", {GLGetLastError()}));
    }
    return;
  }
  if (!Texture() || !EnsureCurrent()) return;
  // The texture needs its GL object before it can be attached as the colour target.
  Texture()->Initialize();
  if (Texture()->Handle() == 0) throw EContext3DException("The context's texture cannot be made");
  GL.glGenFramebuffers(1, &FFrameBuffer);
  GL.glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                            static_cast<GLuint>(Texture()->Handle()), 0);
  if (DepthStencil()) {
    GL.glGenRenderbuffers(1, &FDepthBuffer);
    GL.glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuffer);
    GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, Width(), Height());
    GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuffer);
    GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  const GLenum status = GL.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // Unbound before the status is judged, so the exception does not leave an incomplete frame
  // buffer bound.
  GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (status != GL_FRAMEBUFFER_COMPLETE)
    throw EContext3DException(Format("The frame buffer is incomplete (0x%.4x)", {static_cast<Integer>(status)}));
  CheckGL("Creating the frame buffer");
}

void TContextOpenGL::DoFreeBuffer() {
  if (EnsureCurrent()) {
    if (FFrameBuffer) GL.glDeleteFramebuffers(1, &FFrameBuffer);
    if (FDepthBuffer) GL.glDeleteRenderbuffers(1, &FDepthBuffer);
  }
  FFrameBuffer = FDepthBuffer = 0;
  if (FWindowDC) {
    if (GLGetCurrentDC() == FWindowDC) EnsureCurrent();
    GLReleaseDC(Parent(), FWindowDC);
    FWindowDC = nullptr;
  }
}

// The depth and stencil buffer must match the size of the colour target, so its storage is
// allocated anew and its contents are lost. Width and Height must already hold the new size.
// Contexts without such a buffer have nothing to do.
void TContextOpenGL::DoResize() {
  if (FDepthBuffer && EnsureCurrent()) {
    GL.glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuffer);
    GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, Width(), Height());
    GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
}

// Makes the shared context current for this object's target and binds its frame buffer. For a
// window FFrameBuffer is 0, which is GL's name for the window's own buffer. The binding is left in
// place for the calls that follow.
bool TContextOpenGL::Activate() {
  TShared& s = Shared();
  if (!s.RC) return false;
  if (FWindowDC) {
    if (!GLMakeCurrent(FWindowDC, s.RC)) return false;
  } else if (!EnsureCurrent()) {
    return false;
  }
  GL.glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
  return true;
}

// The viewport belongs to the shared context and may still have another target's size, so it is
// set for every scene.
bool TContextOpenGL::DoBeginScene() {
  if (!Activate()) return false;
  glViewport(0, 0, Width(), Height());
  return true;
}

// A window shows the scene by swapping its buffers, through the shared device context when it has
// none of its own. A texture only needs the commands flushed and its frame buffer unbound.
// Dropping the program means that the next scene has to set its shaders before it draws.
void TContextOpenGL::DoEndScene() {
  if (!SharedContextAvailable()) return;
  if (Parent()) {
    GLSwapBuffers(FWindowDC ? FWindowDC : Shared().DC);
  } else {
    glFlush();
    GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  if (FProgram) {
    GL.glUseProgram(0);
    FProgram = 0;
  }
}

// The check asks only whether the shared context exists. Making it current and binding the target
// is the work of Activate, so states belong inside a scene. They are states of the shared context
// and outlast the object that set them.
void TContextOpenGL::DoSetContextState(TContextState AState) {
  if (!SharedContextAvailable()) return;
  switch (AState) {
    // Nothing for GL to do: the base reads this state when it chooses between the screen and the
    // camera projection.
    case TContextState::cs2DScene:
    case TContextState::cs3DScene: break;
    case TContextState::csZTestOn:
      glEnable(GL_DEPTH_TEST);
      // Less or equal lets a later draw at exactly the same depth show, so several passes over one
      // surface work.
      glDepthFunc(GL_LEQUAL);
      break;
    case TContextState::csZTestOff: glDisable(GL_DEPTH_TEST); break;
    case TContextState::csZWriteOn: glDepthMask(GL_TRUE); break;
    case TContextState::csZWriteOff: glDepthMask(GL_FALSE); break;
    case TContextState::csAlphaBlendOn:
      glEnable(GL_BLEND);
      // Colour is weighted by the source alpha, but alpha itself accumulates with factor 1. A
      // source alpha of 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75; with the colour factors it
      // would stay at 0.5 and a texture target would come out too transparent.
      GL.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      break;
    case TContextState::csAlphaBlendOff: glDisable(GL_BLEND); break;
    case TContextState::csStencilOn: glEnable(GL_STENCIL_TEST); break;
    case TContextState::csStencilOff: glDisable(GL_STENCIL_TEST); break;
    case TContextState::csColorWriteOn: glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); break;
    case TContextState::csColorWriteOff: glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); break;
    case TContextState::csScissorOn: glEnable(GL_SCISSOR_TEST); break;
    case TContextState::csScissorOff: glDisable(GL_SCISSOR_TEST); break;
    // Triangles that appear clockwise count as front faces in both culling states; the two differ
    // only in which side is dropped.
    case TContextState::csFrontFace:
      glFrontFace(GL_CW);
      glCullFace(GL_BACK);
      glEnable(GL_CULL_FACE);
      break;
    case TContextState::csBackFace:
      glFrontFace(GL_CW);
      glCullFace(GL_FRONT);
      glEnable(GL_CULL_FACE);
      break;
    case TContextState::csAllFace: glDisable(GL_CULL_FACE); break;
  }
}

// Depth and stencil requests are ignored when the context was made without those buffers. glClear
// also obeys the scissor rectangle and the colour mask, so with csScissorOn only that part of the
// target is cleared.
void TContextOpenGL::DoClear(TClearTargets ATarget, TAlphaColor AColor, Single ADepth, Cardinal AStencil) {
  if (!SharedContextAvailable()) return;
  GLbitfield mask = 0;
  GLboolean depthMask = GL_TRUE;
  const bool depth = DepthStencil() && ATarget.Contains(TClearTarget::Depth);
  if (depth) {
    // glClear leaves the depth buffer untouched while depth writing is off. The mask is therefore
    // switched on for the clear and put back afterwards, so the recorded csZWriteOff still holds.
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    glDepthMask(GL_TRUE);
    glClearDepth(ADepth);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (DepthStencil() && ATarget.Contains(TClearTarget::Stencil)) {
    glClearStencil(static_cast<GLint>(AStencil));
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (ATarget.Contains(TClearTarget::Color)) {
    const TAlphaColorF c = TAlphaColorF::Create(AColor);
    glClearColor(c.R, c.G, c.B, c.A);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  glClear(mask);
  if (depth) glDepthMask(depthMask);
  CheckGL("Clear");
}

namespace {
// Increase and Decrease stop at the ends of the stencil range instead of wrapping round. The
// return after the switch serves values outside the enumeration.
GLenum StencilOpToGL(TStencilOp AOp) {
  switch (AOp) {
    case TStencilOp::Keep: return GL_KEEP;
    case TStencilOp::Zero: return GL_ZERO;
    case TStencilOp::Replace: return GL_REPLACE;
    case TStencilOp::Increase: return GL_INCR;
    case TStencilOp::Decrease: return GL_DECR;
    case TStencilOp::Invert: return GL_INVERT;
  }
  return GL_KEEP;
}
}  // namespace

void TContextOpenGL::DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
  if (!SharedContextAvailable()) return;
  glStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
}

void TContextOpenGL::DoSetStencilFunc(TStencilFunc AFunc, Cardinal ARef, Cardinal AMask) {
  if (!SharedContextAvailable()) return;
  // Indexed by the enumeration value, so the order must stay that of TStencilFunc.
  static const GLenum funcs[] = {GL_NEVER, GL_LESS, GL_LEQUAL, GL_GREATER, GL_GEQUAL, GL_EQUAL, GL_NOTEQUAL, GL_ALWAYS};
  glStencilFunc(funcs[static_cast<int>(AFunc)], static_cast<GLint>(ARef), AMask);
}

void TContextOpenGL::DoSetScissorRect(const TRect& AScissorRect) {
  if (!SharedContextAvailable()) return;
  // The rectangle counts rows from the top, GL from the bottom.
  glScissor(AScissorRect.Left, Height() - AScissorRect.Bottom, AScissorRect.Width(), AScissorRect.Height());
}

// Reads the pixels as BGRA, 4 bytes each, into a tight block and then copies row by row, because
// GL's row order is reversed and the caller's rows may be further apart. A width of 10 needs a
// pitch of at least 40. Activate binds this context's target and leaves it bound.
void TContextOpenGL::DoCopyToBits(void* ABits, Integer APitch, const TRect& ARect) {
  if (!ABits || !Activate()) return;
  const TRect r = TRect::Intersect(ARect, TRect::Create(0, 0, Width(), Height()));
  if (r.IsEmpty()) return;
  const Integer line = r.Width() * 4;
  if (APitch < line) throw EArgumentException(Format("CopyToBits: pitch %d below %d", {APitch, line}));
  std::vector<Byte> block(static_cast<size_t>(line) * static_cast<size_t>(r.Height()));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(r.Left, Height() - r.Bottom, r.Width(), r.Height(), GL_BGRA, GL_UNSIGNED_BYTE, block.data());
  CheckGL("CopyToBits");
  // GL gives the bottom row first; the destination wants the top row first.
  auto* dest = static_cast<Byte*>(ABits);
  // With 3 rows, row 0 of the block, the bottom one, goes to row 2 of the destination.
  for (Integer i = 0; i < r.Height(); ++i)
    std::memcpy(dest + static_cast<ptrdiff_t>(r.Height() - 1 - i) * APitch,
                block.data() + static_cast<size_t>(i) * static_cast<size_t>(line), static_cast<size_t>(line));
}

// Draws straight from the caller's memory, so the vertices and indices need to live only until
// this returns. Each declared element is matched by name to an attribute of the current program.
// Nothing is drawn without a program, that is before DoSetShaders or after DoEndScene.
void TContextOpenGL::DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                           const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                           Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) {
  if (!SharedContextAvailable() || !AVertices || FProgram == 0) return;
  struct TAttribute {
    const char* Name;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
  };
  auto attributeOf = [](TVertexFormat AFormat) -> TAttribute {
    switch (AFormat) {
      case TVertexFormat::Vertex: return {"a_Position", 3, GL_FLOAT, GL_FALSE};
      case TVertexFormat::Normal: return {"a_Normal", 3, GL_FLOAT, GL_FALSE};
      // Normalized bytes reach the shader as values from 0 to 1: 255 becomes 1 and 51 becomes 0.2.
      // The float colours share the same attribute names, so one shader serves both layouts.
      case TVertexFormat::Color0: return {"a_Color", 4, GL_UNSIGNED_BYTE, GL_TRUE};
      case TVertexFormat::Color1: return {"a_Color1", 4, GL_UNSIGNED_BYTE, GL_TRUE};
      case TVertexFormat::Color2: return {"a_Color2", 4, GL_UNSIGNED_BYTE, GL_TRUE};
      case TVertexFormat::Color3: return {"a_Color3", 4, GL_UNSIGNED_BYTE, GL_TRUE};
      case TVertexFormat::ColorF0: return {"a_Color", 4, GL_FLOAT, GL_FALSE};
      case TVertexFormat::ColorF1: return {"a_Color1", 4, GL_FLOAT, GL_FALSE};
      case TVertexFormat::ColorF2: return {"a_Color2", 4, GL_FLOAT, GL_FALSE};
      case TVertexFormat::ColorF3: return {"a_Color3", 4, GL_FLOAT, GL_FALSE};
      case TVertexFormat::TexCoord0: return {"a_TexCoord0", 2, GL_FLOAT, GL_FALSE};
      case TVertexFormat::TexCoord1: return {"a_TexCoord1", 2, GL_FLOAT, GL_FALSE};
      case TVertexFormat::TexCoord2: return {"a_TexCoord2", 2, GL_FLOAT, GL_FALSE};
      case TVertexFormat::TexCoord3: return {"a_TexCoord3", 2, GL_FLOAT, GL_FALSE};
      case TVertexFormat::BiNormal: return {"a_Binormal", 3, GL_FLOAT, GL_FALSE};
      case TVertexFormat::Tangent: return {"a_Tangent", 3, GL_FLOAT, GL_FALSE};
    }
    return {nullptr, 0, 0, GL_FALSE};
  };
  // With no buffer objects bound, GL takes the pointers below as addresses in client memory;
  // otherwise it would read them as offsets into the bound buffer.
  GL.glBindBuffer(GL_ARRAY_BUFFER, 0);
  GL.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  std::vector<GLuint> enabled;
  const auto* base = static_cast<const Byte*>(AVertices);
  for (const TVertexElement& element : AVertexDeclaration) {
    const TAttribute a = attributeOf(element.Format);
    if (!a.Name) continue;
    const GLint location = GL.glGetAttribLocation(FProgram, a.Name);
    // The program does not use this element: the shader lacks the attribute or the linker dropped
    // it.
    if (location < 0) continue;
    // The vertex size is the stride. With 24 bytes per vertex and the normal at offset 12, the
    // normal of vertex 2 is read at 2 * 24 + 12 = 60.
    GL.glVertexAttribPointer(static_cast<GLuint>(location), a.Components, a.Type, a.Normalized, AVertexSize,
                             base + element.Offset);
    GL.glEnableVertexAttribArray(static_cast<GLuint>(location));
    enabled.push_back(static_cast<GLuint>(location));
  }
  const GLenum mode = AKind == TPrimitivesKind::Points  ? GL_POINTS
                      : AKind == TPrimitivesKind::Lines ? GL_LINES
                                                        : GL_TRIANGLES;
  // An index size of 4 means 32-bit indices, anything else 16-bit. Without indices the vertices
  // are taken in their order.
  if (AIndices && AIndexCount > 0)
    glDrawElements(mode, AIndexCount, AIndexSize == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT, AIndices);
  else
    glDrawArrays(mode, 0, AVertexCount);
  // An array left enabled would make a later draw with another layout read through a pointer whose
  // memory may be gone. This comes before CheckGL, which may throw.
  for (GLuint location : enabled) GL.glDisableVertexAttribArray(location);
  CheckGL("Drawing");
}

// Links a pair of shaders the first time it is used and takes it from the cache after that. If
// either shader is missing or has no handle, the program is cleared and later draws and variables
// do nothing.
void TContextOpenGL::DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
  if (!SharedContextAvailable()) return;
  if (!AVertexShader || !APixelShader || AVertexShader->Handle() == 0 || APixelShader->Handle() == 0) {
    GL.glUseProgram(0);
    FProgram = 0;
    return;
  }
  const auto key = std::make_pair(AVertexShader->Handle(), APixelShader->Handle());
  auto it = Programs().find(key);
  if (it == Programs().end()) {
    TProgramInfo info;
    info.Program = GL.glCreateProgram();
    GL.glAttachShader(info.Program, static_cast<GLuint>(AVertexShader->Handle()));
    GL.glAttachShader(info.Program, static_cast<GLuint>(APixelShader->Handle()));
    GL.glLinkProgram(info.Program);
    GLint linked = 0;
    GL.glGetProgramiv(info.Program, GL_LINK_STATUS, &linked);
    if (!linked) {
      GLint length = 0;
      GL.glGetProgramiv(info.Program, GL_INFO_LOG_LENGTH, &length);
      std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
      GL.glGetProgramInfoLog(info.Program, length, nullptr, log.data());
      // A program that fails to link is deleted and not cached, so the next use of the pair links
      // again and reports again.
      GL.glDeleteProgram(info.Program);
      throw EContext3DException(Format("Cannot link the shaders %s and %s: %s",
                                       {AVertexShader->Name(), APixelShader->Name(), log.c_str()}));
    }
    Integer unit = 0;
    for (TContextShader* shader : {AVertexShader, APixelShader})
      for (TContextShaderVariable v : shader->GetSourceByArch(TContextShaderArch::GLSL).Variables) {
        v.ShaderKind = shader->Kind();
        // Units are numbered through both shaders, vertex shader first: one texture there and two
        // in the pixel shader get 0, 1 and 2. A name declared in both keeps the later entry, which
        // fits because a program has one uniform per name.
        if (v.Kind == TContextShaderVariableKind::Texture) v.TextureUnit = unit++;
        info.Variables[v.Name] = v;
      }
    it = Programs().emplace(key, std::move(info)).first;
  }
  FProgram = it->second.Program;
  GL.glUseProgram(FProgram);
  CheckGL("Using the shaders");
}

// The declared kind picks the GL call: the float kinds send components of the first vector,
// everything else sends whole vectors. A name without a declaration counts as Vector. A uniform
// the program lacks is skipped silently, since the linker removes unused ones.
void TContextOpenGL::DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) {
  if (!SharedContextAvailable() || FProgram == 0 || AData.empty()) return;
  TProgramInfo* info = ProgramByHandle(FProgram);
  if (!info) return;
  const GLint location = Locate(info, AName);
  if (location < 0) return;
  auto v = info->Variables.find(AName);
  const TVector3D& first = AData.front();
  const TContextShaderVariableKind kind =
      v != info->Variables.end() ? v->second.Kind : TContextShaderVariableKind::Vector;
  switch (kind) {
    case TContextShaderVariableKind::Float: GL.glUniform1f(location, first.X); break;
    case TContextShaderVariableKind::Float2: GL.glUniform2f(location, first.X, first.Y); break;
    case TContextShaderVariableKind::Float3: GL.glUniform3f(location, first.X, first.Y, first.Z); break;
    default: {
      GLsizei count = static_cast<GLsizei>(AData.size());
      // Sends no more than was declared: 6 vectors for a variable of size 4 send 4.
      if (v != info->Variables.end() && v->second.Size > 0) count = std::min(count, v->second.Size);
      // Reads the list as one run of floats, so TVector3D has to be exactly four Singles without
      // padding.
      GL.glUniform4fv(location, count, &first.X);
      break;
    }
  }
  CheckGL(("Setting the shader variable " + AName).c_str());
}

void TContextOpenGL::DoSetShaderVariable(const std::string& AName, const std::vector<Integer>& AData) {
  if (!SharedContextAvailable() || FProgram == 0 || AData.empty()) return;
  TProgramInfo* info = ProgramByHandle(FProgram);
  if (!info) return;
  const GLint location = Locate(info, AName);
  if (location < 0) return;
  // The count is not limited to the declared size. More than one value needs an array uniform,
  // otherwise GL reports an error and CheckGL throws.
  GL.glUniform1iv(location, static_cast<GLsizei>(AData.size()), AData.data());
  CheckGL(("Setting the shader variable " + AName).c_str());
}

// The uniform receives the number of the texture unit, not the texture. The unit was fixed when
// the program was linked; an undeclared name uses unit 0. For nullptr the earlier binding stays.
void TContextOpenGL::DoSetShaderVariable(const std::string& AName, TTexture* ATexture) {
  if (!SharedContextAvailable() || FProgram == 0 || !ATexture) return;
  TProgramInfo* info = ProgramByHandle(FProgram);
  if (!info) return;
  const GLint location = Locate(info, AName);
  if (location < 0) return;
  // Comes before the unit is switched, so that any binding made while the texture is created
  // happens on unit 0.
  ATexture->Initialize();
  auto v = info->Variables.find(AName);
  const Integer unit = v != info->Variables.end() ? v->second.TextureUnit : 0;
  GL.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
  GL.glUniform1i(location, unit);
  // TTextureBinding and the texture functions work on the active unit, so unit 0 is made active
  // again.
  GL.glActiveTexture(GL_TEXTURE0);
  CheckGL(("Setting the texture " + AName).c_str());
}

// ---- TContextOpenGLClass ----

bool TContextOpenGLClass::Valid() const { return TContextOpenGL::CreateSharedContext(); }

Integer TContextOpenGLClass::MaxTextureSize() const {
  if (!Valid() || !EnsureCurrent()) return 0;
  GLint value = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
  return value;
}

Integer TContextOpenGLClass::TextureUnitCount() const {
  if (!Valid() || !EnsureCurrent()) return 0;
  GLint value = 0;
  glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &value);
  return value;
}

// Allocates storage without pixels; DoUpdateTexture fills it. A texture that already has a handle
// is left alone, so repeated calls do no harm. The handle is set only after GL accepted the size
// and format, and on failure the GL object is deleted before the exception.
void TContextOpenGLClass::DoInitializeTexture(TTexture* ATexture) const {
  if (!ATexture || ATexture->IsEmpty() || ATexture->Handle() != 0 || !Valid() || !EnsureCurrent()) return;
  const TGLFormat f = GLFormatOf(ATexture->PixelFormat());
  if (f.Internal == 0) return;
  DrainErrors();
  GLuint handle = 0;
  glGenTextures(1, &handle);
  {
    // The inner block ends the binding before the error check, so the previous texture is bound
    // again even when this one is deleted.
    TTextureBinding binding(handle);
    ApplyFiltering(ATexture);
    glTexImage2D(GL_TEXTURE_2D, 0, f.Internal, ATexture->Width(), ATexture->Height(), 0, f.Format, f.Type, nullptr);
  }
  if (GLenum e = DrainErrors(); e != GL_NO_ERROR) {
    glDeleteTextures(1, &handle);
    throw EContext3DException(Format("Cannot create a texture of %d x %d (GL error 0x%.4x)",
                                     {ATexture->Width(), ATexture->Height(), static_cast<Integer>(e)}));
  }
  static_cast<ITextureAccess*>(ATexture)->SetHandle(handle);
}

// The handle is cleared even when the context is gone, since the GL object went with it.
void TContextOpenGLClass::DoFinalizeTexture(TTexture* ATexture) const {
  if (!ATexture || ATexture->Handle() == 0) return;
  if (TContextOpenGL::SharedContextAvailable() && EnsureCurrent()) {
    GLuint handle = static_cast<GLuint>(ATexture->Handle());
    glDeleteTextures(1, &handle);
  }
  static_cast<ITextureAccess*>(ATexture)->SetHandle(0);
}

void TContextOpenGLClass::DoUpdateTexture(TTexture* ATexture, const void* ABits, Integer APitch) const {
  if (!ATexture || ATexture->Handle() == 0 || !ABits || !EnsureCurrent()) return;
  const TGLFormat f = GLFormatOf(ATexture->PixelFormat());
  const Integer bpp = ATexture->BytesPerPixel();
  if (f.Internal == 0 || bpp == 0) return;
  DrainErrors();
  {
    TTextureBinding binding(static_cast<GLuint>(ATexture->Handle()));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // GL counts the row length in pixels, and 0 stands for the texture's width. At 4 bytes per
    // pixel and a width of 100, a pitch of 400 gives 0 and a pitch of 512 gives 128. The pitch
    // must therefore be a whole multiple of the pixel size.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, APitch == ATexture->Width() * bpp ? 0 : APitch / bpp);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ATexture->Width(), ATexture->Height(), f.Format, f.Type, ABits);
    // Back to GL's default values, which other uploads in the shared context may count on.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (ATexture->Style().Contains(TTextureStyle::MipMaps)) GL.glGenerateMipmap(GL_TEXTURE_2D);
  }
  CheckGL("Uploading the texture");
}

// A shader without GLSL source keeps handle 0, and DoSetShaders then clears the program instead of
// linking. The handle is set only after a successful compile, so a failed shader can be tried
// again.
void TContextOpenGLClass::DoInitializeShader(TContextShader* AShader) const {
  if (!AShader || AShader->Handle() != 0 || !Valid() || !EnsureCurrent()) return;
  const TContextShaderSource& source = AShader->GetSourceByArch(TContextShaderArch::GLSL);
  if (!source.IsDefined()) return;
  const GLenum type = AShader->Kind() == TContextShaderKind::VertexShader     ? GL_VERTEX_SHADER
                      : AShader->Kind() == TContextShaderKind::GeometryShader ? GL_GEOMETRY_SHADER
                                                                               : GL_FRAGMENT_SHADER;
  const GLuint shader = GL.glCreateShader(type);
  const auto* text = reinterpret_cast<const GLchar*>(source.Code.data());
  const GLint length = static_cast<GLint>(source.Code.size());
  // The length is passed explicitly, so the source code needs no terminating zero.
  GL.glShaderSource(shader, 1, &text, &length);
  GL.glCompileShader(shader);
  GLint compiled = 0;
  GL.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    GLint logLength = 0;
    GL.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
    GL.glGetShaderInfoLog(shader, logLength, nullptr, log.data());
    GL.glDeleteShader(shader);
    Log::w("Shader %s: %s", {AShader->Name(), log.c_str()});
    throw EContext3DException(Format("Cannot compile the shader %s: %s", {AShader->Name(), log.c_str()}));
  }
  AShader->SetHandle(shader);
}

void TContextOpenGLClass::DoFinalizeShader(TContextShader* AShader) const {
  if (!AShader || AShader->Handle() == 0) return;
  if (TContextOpenGL::SharedContextAvailable() && EnsureCurrent()) {
    const GLuint handle = static_cast<GLuint>(AShader->Handle());
    // Every cached program that contains the shader goes with it. GL may give the freed number to
    // a new shader, and the cache would then return a program linked from the old one.
    for (auto it = Programs().begin(); it != Programs().end();) {
      if (it->first.first == handle || it->first.second == handle) {
        GL.glDeleteProgram(it->second.Program);
        it = Programs().erase(it);
      } else {
        ++it;
      }
    }
    GL.glDeleteShader(handle);
  }
  AShader->SetHandle(0);
}

// Made on the first call, so it can be asked for while other static objects are still being
// initialized.
const TContextClass& PlatformOpenGLContextClass() {
  static const TContextOpenGLClass descriptor;
  return descriptor;
}

}  // namespace Korvane::Platform
