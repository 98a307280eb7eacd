#include "lib/context/Korvane.Context.Buffers.OpenGL.h"

#include "lib/context/Korvane.Context.h"
#include "platform/graphics/GLContext.h"
#include "platform/graphics/OpenGL.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TOpenGLFBOTextureMap, "Korvane.Context.Buffers.OpenGL")
KORVANE_IMPLEMENT_CLASS(TOpenGLFrameBufferObject, "Korvane.Context.Buffers.OpenGL")

namespace {

struct TModule {
  TModule() { RegisterOpenGLFrameBuffers(); }
  ~TModule() { UnregisterOpenGLFrameBuffers(); }
} Module;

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

bool ValidTarget(TRenderTarget ATarget) {
  return static_cast<int>(ATarget) >= 0 && static_cast<int>(ATarget) < RenderTargetCount;
}

// Keeps a frame buffer bound for a scope (through the context's stack).
class TBoundScope {
 public:
  explicit TBoundScope(TFrameBufferObject* ABuffer) : FBuffer(ABuffer) { FBuffer->Bind(FBuffer->Context()); }
  ~TBoundScope() { FBuffer->Unbind(FBuffer->Context()); }
  TBoundScope(const TBoundScope&) = delete;
  TBoundScope& operator=(const TBoundScope&) = delete;

 private:
  TFrameBufferObject* FBuffer;
};

// Keeps the 2D texture binding for a scope.
class TTextureBindingScope {
 public:
  TTextureBindingScope() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &FPrevious); }
  ~TTextureBindingScope() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(FPrevious)); }
  TTextureBindingScope(const TTextureBindingScope&) = delete;
  TTextureBindingScope& operator=(const TTextureBindingScope&) = delete;

 private:
  GLint FPrevious = 0;
};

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
  if (RenderTargetColorIndex(ATarget) >= 0 && GL.glFramebufferTexture2D)
    GL.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentOf(ATarget), GL_TEXTURE_2D, 0, 0);
  FSlots[static_cast<size_t>(ATarget)] = nullptr;
}

// ---- TOpenGLFrameBufferObject ----

void TOpenGLFrameBufferObject::CreateHandle() {
  if (FHandle == 0) GL.glGenFramebuffers(1, &FHandle);
}

void TOpenGLFrameBufferObject::DeleteHandle() {
  if (FHandle != 0 && GLGetCurrentContext()) GL.glDeleteFramebuffers(1, &FHandle);
  FHandle = 0;
}

bool TOpenGLFrameBufferObject::CheckComplete() {
  const GLenum status = GL.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return true;
  const bool textures = FTextures && FTextures->Count() > 0;
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      if (!textures) return false;
      throw Exception(FrameBufferMessage(status, FHandle, SIncompleteAttachment));
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      if (!textures) return false;
      throw Exception(FrameBufferMessage(status, FHandle, SDimensions));
    case FramebufferIncompleteDimensions:
      throw Exception(FrameBufferMessage(status, FHandle, SDimensions));
    case GL_FRAMEBUFFER_UNSUPPORTED:
      throw Exception(FrameBufferMessage(status, FHandle, SUnsupported));
    default:
      throw Exception(FrameBufferMessage(status, FHandle, SUnexpected));
  }
}

Cardinal TOpenGLFrameBufferObject::RenderTargetToValue(TRenderTarget ATarget) const { return AttachmentOf(ATarget); }

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget ATarget) {
  const Integer n = RenderTargetColorIndex(ATarget);
  if (n < 1) return;
  GLint available = 0;
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &available);
  if (available < n + 1) throw Exception("failed to attach texture to FBO - not enough attachments available");
}

void TOpenGLFrameBufferObject::Bind(TContext3D* AContext) {
  if (FHandle == 0) return;
  GL.glBindFramebuffer(GL_FRAMEBUFFER, FHandle);
  if (auto* context = dynamic_cast<TKorvaneContext*>(AContext)) context->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(TContext3D* AContext) {
  if (FHandle == 0) return;
  if (auto* context = dynamic_cast<TKorvaneContext*>(AContext)) {
    TFrameBufferObject* top = context->PopFBO();
    GL.glBindFramebuffer(GL_FRAMEBUFFER, top ? top->Handle() : 0);
  } else {
    GL.glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
}

void TOpenGLFrameBufferObject::AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget) {
  if (!ATexture) return;
  if (!ValidTarget(ATarget)) throw Exception("TFrameBufferObject.AttachTexture() - unsupported target");
  CheckMaxAttachments(ATarget);
  if (ATexture->Handle() == 0 && AContext) AContext->ContextClass()->DoInitializeTexture(ATexture);
  if (FTextures->TextureExists(ATarget, ATexture)) return;
  if (!FContext) FContext = AContext;
  TTextureBindingScope binding;
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(ATexture->Handle()));
  TBoundScope bound(this);
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentOf(ATarget), GL_TEXTURE_2D,
                            static_cast<GLuint>(ATexture->Handle()), 0);
  FTextures->AddTexture(ATexture, ATarget);
  FSize = TSize::Create(ATexture->Width(), ATexture->Height());
  CheckComplete();
}

void TOpenGLFrameBufferObject::DetachTexture(TTexture* ATexture) {
  TBoundScope bound(this);
  if (FTextures && ATexture) FTextures->RemoveTexture(ATexture);
}

void TOpenGLFrameBufferObject::Reset() {
  if (FHandle == 0 || !FTextures || FTextures->Count() == 0) return;
  TBoundScope bound(this);
  FTextures->RemoveAll();
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  GL.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(Integer AWidth, Integer AHeight) {
  DestroyRenderBuffer();
  TBoundScope bound(this);
  GL.glGenRenderbuffers(1, &FRenderBuf);
  FOwnsRenderBuf = true;
  GL.glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
  GL.glRenderbufferStorageMultisample(GL_RENDERBUFFER, FSamples, GL_RGBA, AWidth, AHeight);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FRenderBuf);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  FSize = TSize::Create(AWidth, AHeight);
  CheckComplete();
}

void TOpenGLFrameBufferObject::DestroyRenderBuffer() {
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
  if (FIsMultisampleBuffer)
    GL.glRenderbufferStorageMultisample(GL_RENDERBUFFER, FSamples, GL_DEPTH24_STENCIL8, AWidth, AHeight);
  else
    GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, AWidth, AHeight);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepthBuf);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  FSize = TSize::Create(AWidth, AHeight);
  CheckComplete();
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer() {
  if (FOwnsDepthBuf && FDepthBuf != 0 && GLGetCurrentContext()) GL.glDeleteRenderbuffers(1, &FDepthBuf);
  FDepthBuf = 0;
  FOwnsDepthBuf = false;
}

void TOpenGLFrameBufferObject::AttachDepthBuffer(Cardinal ABufId, const TPoint& ASize) {
  // Render buffer 0 is no buffer: there is nothing to share.
  if (ABufId == 0) return;
  TBoundScope bound(this);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, ABufId);
  GL.glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, ASize.X, ASize.Y);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, ABufId);
  GL.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, ABufId);
  GL.glBindRenderbuffer(GL_RENDERBUFFER, 0);
  CheckComplete();
}

void TOpenGLFrameBufferObject::Resize(Integer AWidth, Integer AHeight) {
  FSize = TSize::Create(AWidth, AHeight);
  TBoundScope bound(this);
  const bool colorTexture = GetTextureByRenderTarget(TRenderTarget::Color_0) != nullptr;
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

void RegisterOpenGLFrameBuffers() {
  FrameBufferObjectClass = &NewFrameBufferObject<TOpenGLFrameBufferObject>;
  FBOTextureMapClass = &NewFBOTextureMap<TOpenGLFBOTextureMap>;
}

void UnregisterOpenGLFrameBuffers() {
  FrameBufferObjectClass = &NewFrameBufferObject<TFrameBufferObject>;
  FBOTextureMapClass = &NewFBOTextureMap<TFBOTextureMap>;
}

}  // namespace Korvane
