/*
 * Implements frame buffers on OpenGL: a frame buffer object holding one GL name, and the texture
 * map recording what is attached at each render target. Methods that change attachments bind the
 * frame buffer through a scope guard, make their GL calls and mostly end in CheckComplete, which
 * judges whatever frame buffer is bound at that moment. Prepare and Clear do no binding of their
 * own, so the caller must call Bind first and Unbind afterwards. A static module object puts both
 * classes into the factory variables, so frame buffers and maps made through those are the OpenGL
 * ones.
 */
#include "lib/context/Korvane.Context.Buffers.OpenGL.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/context/Korvane.Context.Texturing.OpenGL.h"
#include "lib/context/Korvane.Context.Types.OpenGL.h"
#include "lib/context/Korvane.Context.h"
#include "platform/graphics/GLContext.h"
#include "platform/graphics/OpenGL.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TOpenGLFBOTextureMap, "Korvane.Context.Buffers.OpenGL")
KORVANE_IMPLEMENT_CLASS(TOpenGLFrameBufferObject, "Korvane.Context.Buffers.OpenGL")

namespace {

// The one instance below swaps the factories when it is constructed and puts them back when it is
// destroyed, so linking this source in is enough to select OpenGL frame buffers.
struct TContextBuffersOpenGLModule {
  TContextBuffersOpenGLModule() { RegisterOpenGLFrameBuffers(); }
  ~TContextBuffersOpenGLModule() { UnregisterOpenGLFrameBuffers(); }
} ContextBuffersOpenGLModule;

// Maps a target to its GL attachment point. Colour index n from 1 to 15 becomes
// GL_COLOR_ATTACHMENT0 + n, so index 3 gives GL_COLOR_ATTACHMENT3; an index outside that range
// falls back to attachment 0.
GLenum AttachmentOf(TRenderTarget ATarget) {
  switch (ATarget) {
    case TRenderTarget::Color_0: return GL_COLOR_ATTACHMENT0;
    case TRenderTarget::Depth: return GL_DEPTH_ATTACHMENT;
    case TRenderTarget::Stencil: return GL_STENCIL_ATTACHMENT;
    default: break;
  }
  const Integer n = RenderTargetColorIndex(ATarget);
  return n >= 1 && n <= 15 ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(n) : GL_COLOR_ATTACHMENT0;
}

// Guards the slot arrays, which are indexed by the target's numeric value without a check of their
// own.
bool ValidTarget(TRenderTarget ATarget) {
  return static_cast<int>(ATarget) >= 0 && static_cast<int>(ATarget) < RenderTargetCount;
}

// Keeps a frame buffer bound for a scope (through the context's stack).
class TBoundScope {
 public:
  // Uses the buffer's own context for both calls, so that context must not change while the scope
  // lives. The destructor also runs when CheckComplete throws, which keeps the context's stack
  // balanced.
  explicit TBoundScope(TFrameBufferObject* ABuffer) : FBuffer(ABuffer) { FBuffer->Bind(FBuffer->Context()); }
  ~TBoundScope() { FBuffer->Unbind(FBuffer->Context()); }
  TBoundScope(const TBoundScope&) = delete;
  TBoundScope& operator=(const TBoundScope&) = delete;

 private:
  TFrameBufferObject* FBuffer;
};

// An incomplete attachment (status 0x8CD6) on frame buffer 3 reads "error #36054: failed to use
// framebuffer-object #3", with the explanation on the next line.
std::string FrameBufferMessage(GLenum AStatus, Cardinal AHandle, const char* AText) {
  return Format("error #%d: failed to use framebuffer-object #%d\r\n%s",
                {static_cast<Integer>(AStatus), static_cast<Int64>(AHandle), AText});
}

constexpr const char* SIncompleteAttachment =
    "Not all framebuffer attachment points are framebuffer attachment complete. This means that at least one "
    "attachment point with a renderbuffer or texture attached has its attached object no longer in existence or "
    "has an attached image with a width or height of zero, or the color attachment point has a non-color-renderable "
    "image attached, or the depth attachment point has a non-depth-renderable image attached, or the stencil "
    "attachment point has a non-stencil-renderable image attached.";
constexpr const char* SDimensions = "Not all attached images have the same width and height.";
constexpr const char* SUnsupported =
    "The combination of internal formats of the attached images violates an implementation-dependent set of "
    "restrictions.";
constexpr const char* SUnexpected = "unexpected error";

// The dimension status of the frame-buffer extension (no longer reported by
// core OpenGL, where attachments may differ in size).
constexpr GLenum FramebufferIncompleteDimensions = 0x8CD9;

}  // namespace

// ---- TOpenGLFBOTextureMap ----

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget ATarget) {
  if (!ValidTarget(ATarget)) return;
  // The detach acts on the currently bound frame buffer, so the owner must have bound itself
  // first, as DetachTexture and Reset do. Without a loaded GL entry point just the slot is
  // emptied.
  if (RenderTargetColorIndex(ATarget) >= 0 && GL.glFramebufferTexture2D) {
    // The old texture is read before the slot is cleared, because its kind decides which GL call
    // takes it off.
    auto* own = dynamic_cast<TKorvaneTexture*>(FSlots[static_cast<size_t>(ATarget)].Get());
    if (own && own->Kind != TKorvaneTextureKind::Texture2D && own->Kind != TKorvaneTextureKind::CubeMap)
      GL.glFramebufferTexture(GL_FRAMEBUFFER, AttachmentOf(ATarget), 0, 0);  // layered
    else
      GL.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentOf(ATarget), FrameBufferTextureTarget(own), 0, 0);
  }
  FSlots[static_cast<size_t>(ATarget)] = nullptr;
}

// ---- TOpenGLFrameBufferObject ----

void TOpenGLFrameBufferObject::CreateHandle() {
  // Makes the name once; a second call keeps the existing one. The live-name count goes up only
  // when GL really returned a name, which pairs it with the decrease in DeleteHandle.
  if (FHandle != 0) return;
  GL.glGenFramebuffers(1, &FHandle);
  if (FHandle != 0) TKorvaneContext::FrameBufferNamesChanged(1);
}

void TOpenGLFrameBufferObject::DeleteHandle() {
  if (FHandle == 0) return;
  // GL can delete the name only with a context current. The handle is zeroed in either case, so a
  // repeated call returns at once and the count drops once per name.
  if (GLGetCurrentContext()) GL.glDeleteFramebuffers(1, &FHandle);
  FHandle = 0;
  TKorvaneContext::FrameBufferNamesChanged(-1);
}

// A false result means the frame buffer is merely not set up yet, and Prepare and Clear then
// quietly do nothing. With a texture attached the same status is a real failure and throws.
bool FrameBufferStatusComplete(Cardinal AStatus, bool AHasTextures, Cardinal AHandle) {
  switch (AStatus) {
    case GL_FRAMEBUFFER_COMPLETE:
      return true;
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      if (!AHasTextures) return false;
      throw Exception(FrameBufferMessage(AStatus, AHandle, SIncompleteAttachment));
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      if (!AHasTextures) return false;
      throw Exception(FrameBufferMessage(AStatus, AHandle, SDimensions));
    case FramebufferIncompleteDimensions:
      throw Exception(FrameBufferMessage(AStatus, AHandle, SDimensions));
    case GL_FRAMEBUFFER_UNSUPPORTED:
      throw Exception(FrameBufferMessage(AStatus, AHandle, SUnsupported));
    default:
      throw Exception(FrameBufferMessage(AStatus, AHandle, SUnexpected));
  }
}

Cardinal FrameBufferTextureTarget(const TTexture* ATexture) {
  // A null texture fails the cast and gives GL_TEXTURE_2D, which RemoveTexture relies on for an
  // empty slot. A cube map needs a face target because glFramebufferTexture2D attaches one face,
  // not the whole cube.
  const auto* own = dynamic_cast<const TKorvaneTexture*>(ATexture);
  if (!own) return GL_TEXTURE_2D;
  if (own->Kind == TKorvaneTextureKind::CubeMap) return CubeMapFaceTarget(own->AttachedCubeMapFace);
  return TextureKindTarget(own->Kind);
}

// Queries the bound frame buffer, while FHandle only goes into the message; call it with this
// object bound. Render buffers do not count as textures here, so a frame buffer with nothing but
// render buffers gets false instead of an exception for a missing attachment.
bool TOpenGLFrameBufferObject::CheckComplete() {
  return FrameBufferStatusComplete(GL.glCheckFramebufferStatus(GL_FRAMEBUFFER), FTextures && FTextures->Count() > 0,
                                   FHandle);
}

Cardinal TOpenGLFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget) const { return AttachmentOf(ATarget); }

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget) {
  // Colour index n needs n + 1 attachment points: with 8 available, index 7 passes and index 8
  // throws. Colour 0, depth and stencil return before GL is asked.
  const Integer n = RenderTargetColorIndex(ATarget);
  if (n < 1) return;
  GLint available = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &available);
  if (available < n + 1) throw Exception("failed to attach texture to FBO - not enough attachments available");
}

void TOpenGLFrameBufferObject::Bind(TContext3D* AContext) {
  // Without a GL name nothing is bound or pushed, and Unbind skips its pop under the same
  // condition, so the pairs stay matched.
  if (FHandle == 0) return;
  GL.glBindFramebuffer(GL_FRAMEBUFFER, FHandle);
  if (auto* context = dynamic_cast<TKorvaneContext*>(AContext)) context->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(TContext3D* AContext) {
  if (FHandle == 0) return;
  if (auto* context = dynamic_cast<TKorvaneContext*>(AContext)) {
    // Binds the frame buffer PopFBO hands back, or the default one when there is none, so nested
    // bindings return to the outer frame buffer. Without a framework context there is no stack and
    // the default is bound.
    TFrameBufferObject* top = context->PopFBO();
    GL.glBindFramebuffer(GL_FRAMEBUFFER, top ? top->Handle() : 0);
  } else {
    GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

void TOpenGLFrameBufferObject::AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture) return;
  if (!ValidTarget(ATarget)) throw Exception("TFrameBufferObject.AttachTexture() - unsupported target");
  // The checks and the texture's initialisation come before anything is bound or recorded, so a
  // failure here leaves the attachments as they were.
  CheckMaxAttachments(ATarget);
  if (ATexture->Handle() == 0 && AContext) AContext->ContextClass()->DoInitializeTexture(ATexture);
  const auto* own = dynamic_cast<const TKorvaneTexture*>(ATexture);
  // A cube map attached again for another face attaches that face.
  const int face = own && own->Kind == TKorvaneTextureKind::CubeMap ? static_cast<int>(own->AttachedCubeMapFace) : -1;
  const size_t slot = static_cast<size_t>(ATarget);
  // Skips the GL work when the slot already holds this texture. The face is compared too: the same
  // cube map moved from one face to another must go through, while other textures compare -1 with
  // -1.
  if (FTextures->TextureExists(ATarget, ATexture) && FAttachedFaces[slot] == face) return;
  // Must come before the scope guard, which takes the context from FContext for its push and its
  // pop.
  if (!FContext) FContext = AContext;
  TBoundScope bound(this);
  if (own && own->Kind != TKorvaneTextureKind::Texture2D && own->Kind != TKorvaneTextureKind::CubeMap) {
    // 3D textures and 2D arrays attach all their layers.
    GL.glFramebufferTexture(GL_FRAMEBUFFER, AttachmentOf(ATarget), static_cast<GLuint>(ATexture->Handle()), 0);
  } else {
    GL.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentOf(ATarget), FrameBufferTextureTarget(ATexture),
                              static_cast<GLuint>(ATexture->Handle()), 0);
  }
  // Recorded before CheckComplete, so that the map's count is above zero and an incomplete
  // attachment raises an exception instead of returning false.
  FTextures->AddTexture(ATexture, ATarget);
  FAttachedFaces[slot] = face;
  FSize = TSize::Create(ATexture->Width(), ATexture->Height());
  CheckComplete();
}

void TOpenGLFrameBufferObject::DetachTexture(TTexture* ATexture) {
  // The map detaches from the bound frame buffer, hence the scope. FAttachedFaces keeps its old
  // value, which is harmless: AttachTexture looks at it only while the slot still holds the same
  // texture.
  TBoundScope bound(this);
  if (FTextures && ATexture) FTextures->RemoveTexture(ATexture);
}

void TOpenGLFrameBufferObject::Reset() {
  if (FHandle == 0 || !FTextures || FTextures->Count() == 0) return;
  TBoundScope bound(this);
  FTextures->RemoveAll();
  // The map empties its depth and stencil slots without a GL call, so those two points are
  // detached here, still inside the scope.
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(Integer AWidth, Integer AHeight) {
  DestroyRenderBuffer();
  TBoundScope bound(this);
  GL.glGenRenderbuffers(1, &FRenderBuf);
  FOwnsRenderBuf = true;
  GL.glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
  // A sample count of 0 gives ordinary single-sampled storage, so this one call serves both cases.
  GL.glRenderbufferStorageMultisample(GL_RENDERBUFFER, FSamples, GL_RGBA, AWidth, AHeight);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  FSize = TSize::Create(AWidth, AHeight);
  CheckComplete();
}

void TOpenGLFrameBufferObject::DestroyRenderBuffer() {
  // A buffer is deleted only if this object made it and a context is current; the name is dropped
  // regardless, so the call can be repeated.
  if (FOwnsRenderBuf && FRenderBuf != 0 && GLGetCurrentContext()) GL.glDeleteRenderbuffers(1, &FRenderBuf);
  FRenderBuf = 0;
  FOwnsRenderBuf = false;
}

void TOpenGLFrameBufferObject::CreateDepthBuffer(Integer AWidth, Integer AHeight) {
  DestroyDepthBuffer();
  TBoundScope bound(this);
  GL.glGenRenderbuffers(1, &FDepthBuf);
  FOwnsDepthBuf = true;
  GL.glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
  // The depth storage needs the same sample count as the colour attachment, or GL reports the
  // frame buffer as incomplete.
  if (FIsMultisampleBuffer)
    GL.glRenderbufferStorageMultisample(GL_RENDERBUFFER, FSamples, GL_DEPTH24_STENCIL8, AWidth, AHeight);
  else
    GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
  // One packed 24-bit depth and 8-bit stencil buffer serves both attachment points.
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  FSize = TSize::Create(AWidth, AHeight);
  CheckComplete();
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer() {
  // The marks from NextStencilMark refer to stencil contents that disappear with this buffer.
  ForgetStencilMarks();
  if (FOwnsDepthBuf && FDepthBuf != 0 && GLGetCurrentContext()) GL.glDeleteRenderbuffers(1, &FDepthBuf);
  FDepthBuf = 0;
  FOwnsDepthBuf = false;
}

void TOpenGLFrameBufferObject::AttachDepthBuffer(Cardinal ABufId, const TPoint& ASize) {
  ForgetStencilMarks();
  // Render buffer 0 is no buffer: there is nothing to share.
  if (ABufId == 0) return;
  // FDepthBuf is not set to the shared buffer, so this object neither resizes nor deletes it. A
  // later Resize that finds no depth buffer of its own makes one and attaches it in place of the
  // shared one.
  TBoundScope bound(this);
  // The buffer belongs to another frame buffer: it is attached as it is,
  // its storage (and so its owner's depth contents) left alone.
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
  CheckComplete();
}

void TOpenGLFrameBufferObject::Resize(Integer AWidth, Integer AHeight) {
  // The depth-stencil storage is allocated again below even when the size is unchanged, which
  // leaves its old contents undefined, so earlier marks no longer hold.
  ForgetStencilMarks();
  FSize = TSize::Create(AWidth, AHeight);
  TBoundScope bound(this);
  TTexture* colorTexture = GetTextureByRenderTarget(TRenderTarget::Color_0);
  // A 256 by 256 texture resized to 512 by 256 differs in width and is made again; one that
  // already has the size keeps its contents.
  if (colorTexture && !FIsMultisampleBuffer &&
      (colorTexture->Width() != AWidth || colorTexture->Height() != AHeight)) {
    // The texture takes the new size (its GPU texture is made again) and is
    // attached again.
    colorTexture->SetSize(AWidth, AHeight);
    if (FContext) FContext->ContextClass()->DoInitializeTexture(colorTexture);
    GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, FrameBufferTextureTarget(colorTexture),
                              static_cast<GLuint>(colorTexture->Handle()), 0);
  }
  // New storage goes to the same render buffer name, so its attachment to the frame buffer stays
  // valid and need not be repeated.
  if (FRenderBuf != 0) {
    GL.glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
    GL.glRenderbufferStorageMultisample(GL_RENDERBUFFER, FIsMultisampleBuffer ? FSamples : 0, GL_RGBA, AWidth,
                                        AHeight);
    GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  } else if (!FIsMultisampleBuffer && !colorTexture) {
    CreateRenderBuffer(AWidth, AHeight);
  }
  if (FDepthBuf != 0) {
    GL.glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
    if (FIsMultisampleBuffer)
      GL.glRenderbufferStorageMultisample(GL_RENDERBUFFER, FSamples, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    else
      GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
    GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  } else {
    CreateDepthBuffer(AWidth, AHeight);
  }
  FSize = TSize::Create(AWidth, AHeight);
  CheckComplete();
}

void TOpenGLFrameBufferObject::Prepare(TRenderTargets ATargets, bool AKeepLocations) {
  // Works on the bound frame buffer, as the draw buffer list is part of that frame buffer's state.
  if (!CheckComplete()) return;
  std::vector<GLenum> buffers;
  for (int i = 0; i < RenderTargetCount; ++i) {
    const auto target = static_cast<TRenderTarget>(i);
    const Integer index = RenderTargetColorIndex(target);
    if (!ATargets.Contains(target) || index < 0) continue;
    if (!AKeepLocations) {
      buffers.push_back(AttachmentOf(target));
      continue;
    }
    // For colour indexes 0 and 2 the list becomes attachment 0, GL_NONE, attachment 2, so shader
    // output 2 still reaches attachment 2. Without AKeepLocations it is attachment 0, attachment
    // 2, and output 1 writes to attachment 2.
    if (buffers.size() <= static_cast<size_t>(index)) buffers.resize(static_cast<size_t>(index) + 1, GL_NONE);
    buffers[static_cast<size_t>(index)] = AttachmentOf(target);
  }
  // With no colour target asked for, the current draw buffers stay in force.
  if (buffers.empty()) return;
  GetOpenGLErrors();  // not ours to report
  GL.glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
  if (HasOpenGLErrors())
    RaiseContextException(nullptr, "Error in context method \"%s\".", {"TFrameBufferObject.Prepare()"});
}

void TOpenGLFrameBufferObject::Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, Single ADepth,
                                     Cardinal AStencil, bool AForceDraw) {
  if (!CheckComplete()) return;
  GetOpenGLErrors();  // not ours to report
  auto check = [](const char* AStep) {
    if (HasOpenGLErrors()) RaiseContextException(nullptr, "Error in context method \"%s\".", {AStep});
  };
  // The clear values travel with each glClearBuffer call, so the context's own clear colour, depth
  // and stencil settings are left untouched.
  const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
  // The draw buffers as they are now (the last Prepare, or GL's default).
  std::vector<GLenum> drawBuffers;
  // Entries up to the last one in use are kept, with any GL_NONE between them, because the
  // position in this list is the index glClearBufferfv needs. Trailing GL_NONE entries are
  // dropped; glDrawBuffers resets those by itself when the list is put back.
  auto readDrawBuffers = [&] {
    GLint count = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &count);
    for (GLint i = 0; i < count; ++i) {
      GLint buffer = GL_NONE;
      glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffer);
      drawBuffers.push_back(static_cast<GLenum>(buffer));
    }
    while (!drawBuffers.empty() && drawBuffers.back() == GL_NONE) drawBuffers.pop_back();
  };
  bool read = false;
  // Each colour target is cleared at the draw buffer that writes its own
  // attachment; one that is no draw buffer now is made the only one for
  // its clear, and the draw buffers are put back. A forced clear leaves it
  // the only draw buffer.
  for (int i = 0; i < RenderTargetCount; ++i) {
    const auto target = static_cast<TRenderTarget>(i);
    if (!ATargets.Contains(target) || RenderTargetColorIndex(target) < 0) continue;
    const GLenum attachment = AttachmentOf(target);
    if (AForceDraw) {
      GL.glDrawBuffers(1, &attachment);
      GL.glClearBufferfv(GL_COLOR, 0, color);
    } else {
      // The list is read from GL once, at the first colour target that needs it; a forced clear
      // skips the queries.
      if (!std::exchange(read, true)) readDrawBuffers();
      const auto at = std::find(drawBuffers.begin(), drawBuffers.end(), attachment);
      if (at != drawBuffers.end()) {
        // With draw buffers attachment 0 and attachment 2, clearing colour index 2 finds position
        // 1 and clears draw buffer 1.
        GL.glClearBufferfv(GL_COLOR, static_cast<GLint>(at - drawBuffers.begin()), color);
      } else {
        GL.glDrawBuffers(1, &attachment);
        GL.glClearBufferfv(GL_COLOR, 0, color);
        // No draw buffer was enabled before, and a list holding a single GL_NONE brings that state
        // back.
        if (drawBuffers.empty()) {
          const GLenum none = GL_NONE;
          GL.glDrawBuffers(1, &none);
        } else {
          GL.glDrawBuffers(static_cast<GLsizei>(drawBuffers.size()), drawBuffers.data());
        }
      }
    }
    check("TFrameBufferObject.Clear() - activating render target");
  }
  // When both are asked for, one call clears the packed buffer. The single cases leave the other
  // half alone, so clearing depth keeps the stencil contents.
  if (ATargets.Contains(TRenderTarget::Depth) && ATargets.Contains(TRenderTarget::Stencil)) {
    GL.glClearBufferfi(GL_DEPTH_STENCIL, 0, ADepth, static_cast<GLint>(AStencil));
    check("TFrameBufferObject.Clear() - clearing depth");
  } else if (ATargets.Contains(TRenderTarget::Depth)) {
    GL.glClearBufferfv(GL_DEPTH, 0, &ADepth);
    check("TFrameBufferObject.Clear() - clearing depth");
  } else if (ATargets.Contains(TRenderTarget::Stencil)) {
    const auto stencil = static_cast<GLint>(AStencil);
    GL.glClearBufferiv(GL_STENCIL, 0, &stencil);
    check("TFrameBufferObject.Clear() - clearing stencil");
  }
}

// Both factories change together, because TFrameBufferObject::Construct makes its map through the
// second one and an OpenGL frame buffer needs a map that detaches through GL. Objects that already
// exist keep their class.
void RegisterOpenGLFrameBuffers() {
  FrameBufferObjectClass = &NewFrameBufferObject<TOpenGLFrameBufferObject>;
  FBOTextureMapClass = &NewFBOTextureMap<TOpenGLFBOTextureMap>;
}

void UnregisterOpenGLFrameBuffers() {
  FrameBufferObjectClass = &NewFrameBufferObject<TFrameBufferObject>;
  FBOTextureMapClass = &NewFBOTextureMap<TFBOTextureMap>;
}

}  // namespace Korvane
