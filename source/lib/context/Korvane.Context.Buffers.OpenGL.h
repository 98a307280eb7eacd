// OpenGL buffer objects, frame buffers and their texture maps.
#pragma once

#include <array>

#include "lib/context/Korvane.Context.Buffers.h"

namespace Korvane {

// One GL buffer. GL calls need the GL context current on the calling
// thread, and only the main thread has it: a buffer made or filled where no
// GL context is current (a loader thread, a test without a GPU) keeps its
// data in memory like the base and makes its GL name and uploads that data
// on its first use on the main thread with a current context. A buffer
// freed on another thread hands its GL name to the main thread to delete.
class TOpenGLBufferObject : public TBufferObject {
  KORVANE_CLASS(TOpenGLBufferObject, TBufferObject)
 public:
  using TBufferObject::TBufferObject;
  ~TOpenGLBufferObject() override;

  // Whether GL calls can be made here and now: on the main thread with a
  // current GL context.
  static bool GPUAvailable();
  // The GL name, made (and the data kept in memory uploaded) when missing
  // and the GPU is available; false when there is none.
  bool EnsureHandle();
  // The GL binding point of the target and the GL usage hint.
  Cardinal GLTarget() const;
  Cardinal GLUsage() const;

  NativeInt Bind() override;
  void Unbind() override;
  // glBufferData on the target (bound for the call when it is not).
  void Push(const void* AData, NativeInt ASize) override;
  NativeInt Stream(const void* AData, NativeInt ASize) override;
  void* SynchronizedMap(TBufferAccessMode AMode) override;
  void SynchronizedUnmap() override;
  // The data store is cleared to zeros with glClearBufferData.
  void Clear() override;
  void LinkWithBindingPoint(Cardinal ABindingPoint, bool AErrorCheck) override;
  void LinkWithShaderProgram(TObject* AProgram, const std::string& ABlockName, const void* AData, Cardinal ASize,
                             bool AErrorCheck) override;

 protected:
  void Construct() override;

 private:
  // FData holds bytes that the GPU has not received yet.
  bool FPending = false;
  // The stream: its storage's size and where the next block goes.
  NativeInt FStreamCapacity = 0;
  NativeInt FStreamOffset = 0;
};

// Registers TOpenGLBufferObject in BufferObjectClass (done when the program
// starts) and puts the base class back.
void RegisterOpenGLBufferObjects();
void UnregisterOpenGLBufferObjects();

class TOpenGLFBOTextureMap : public TFBOTextureMap {
  KORVANE_CLASS(TOpenGLFBOTextureMap, TFBOTextureMap)
 public:
  TOpenGLFBOTextureMap() = default;
  using TFBOTextureMap::RemoveTexture;
  // Detaches a colour slot's texture from the bound frame buffer; Depth and
  // Stencil slots are only cleared.
  void RemoveTexture(TRenderTarget ATarget) override;
};

class TOpenGLFrameBufferObject : public TFrameBufferObject {
  KORVANE_CLASS(TOpenGLFrameBufferObject, TFrameBufferObject)
 public:
  using TFrameBufferObject::TFrameBufferObject;

  bool CheckComplete() override;
  void Reset() override;
  void CheckMaxAttachments(TRenderTarget ATarget) override;
  void AttachTexture(TContext3D* AContext, TTexture* ATexture, TRenderTarget ATarget) override;
  void DetachTexture(TTexture* ATexture) override;
  void CreateRenderBuffer(Integer AWidth, Integer AHeight) override;
  void DestroyRenderBuffer() override;
  void CreateDepthBuffer(Integer AWidth, Integer AHeight) override;
  void DestroyDepthBuffer() override;
  void AttachDepthBuffer(Cardinal ABufId, const TPoint& ASize) override;
  void Bind(TContext3D* AContext) override;
  void Unbind(TContext3D* AContext) override;
  Cardinal RenderTargetToValue(TRenderTarget ATarget) const override;
  // Re-allocates the render buffers for the new size (a missing depth-stencil
  // buffer is made). A colour render buffer is made only when no texture is
  // attached at Color_0, so that a frame buffer rendering into a texture
  // keeps doing so.
  // A single-sampled frame buffer rendering into a texture at Color_0 gives
  // the texture the new size and attaches it again.
  void Resize(Integer AWidth, Integer AHeight) override;
  // The colour targets of ATargets, in target order (at their own indexes
  // with AKeepLocations, GL_NONE between them), become the draw buffers
  // (when the frame buffer is complete); a GL error raises "Error in context
  // method "TFrameBufferObject.Prepare()".".
  void Prepare(TRenderTargets ATargets, bool AKeepLocations = false) override;
  // Clears the targets of the bound frame buffer: colour target k (in target
  // order) clears draw buffer k, as Prepare set them up; AForceDraw makes
  // each colour attachment the only draw buffer and clears draw buffer 0.
  void Clear(TRenderTargets ATargets, const TAlphaColorF& AColor, Single ADepth, Cardinal AStencil,
             bool AForceDraw) override;

 protected:
  void CreateHandle() override;
  void DeleteHandle() override;

 private:
  // The face of a cube map attached per target (-1 for other textures).
  std::array<int, RenderTargetCount> FAttachedFaces = [] {
    std::array<int, RenderTargetCount> faces{};
    faces.fill(-1);
    return faces;
  }();
};

// The completeness of a frame buffer from its status: true when complete;
// incomplete or missing attachments give false while no texture is
// attached; otherwise Exception with the status's message
// ("error #%d: failed to use framebuffer-object #%d\r\n..."), also for
// GL_FRAMEBUFFER_UNSUPPORTED and unexpected values.
bool FrameBufferStatusComplete(Cardinal AStatus, bool AHasTextures, Cardinal AHandle);
// The texture target a texture attaches with: a cube map's attached face,
// a framework texture's kind target, GL_TEXTURE_2D for platform textures.
Cardinal FrameBufferTextureTarget(const TTexture* ATexture);

// Registers the OpenGL frame-buffer classes (done when the program starts)
// and puts the neutral classes back.
void RegisterOpenGLFrameBuffers();
void UnregisterOpenGLFrameBuffers();

}  // namespace Korvane
