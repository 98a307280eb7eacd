// OpenGL frame buffers and their texture maps.
#pragma once

#include "lib/context/Korvane.Context.Buffers.h"

namespace Korvane {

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
  void Resize(Integer AWidth, Integer AHeight) override;

 protected:
  void CreateHandle() override;
  void DeleteHandle() override;
};

// Registers the OpenGL frame-buffer classes (done when the program starts)
// and puts the neutral classes back.
void RegisterOpenGLFrameBuffers();
void UnregisterOpenGLFrameBuffers();

}  // namespace Korvane
