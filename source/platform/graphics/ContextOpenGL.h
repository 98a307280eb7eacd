// The platform's own OpenGL 3D context: the default context class until an
// application registers its own.
//
// All contexts of this class draw with one process-wide OpenGL context (4.3,
// compatibility profile), made by the first context or query that needs it:
// on the window of a window context, or headless (EGL surfaceless display
// with a small pbuffer) for texture contexts. A texture context renders into
// a frame buffer object holding its texture (and a depth-stencil buffer when
// asked); a window context draws to its window and shows the frame at the end
// of the scene.
//
// Shader variables are found in the shader text with a leading underscore
// ("_Color" for the variable "Color"); matrices arrive as four vectors, the
// rows of the transposed matrix. Vertex attributes are bound by name:
// a_Position, a_Normal, a_Color (to a_Color3), a_TexCoord0 (to 3),
// a_Binormal, a_Tangent.
#pragma once

#include <string>

#include "platform/graphics/Context3D.h"
#include "platform/graphics/GLContext.h"

namespace Korvane::Platform {

class TContextOpenGL : public TContext3D {
  KORVANE_CLASS(TContextOpenGL, TContext3D)
 public:
  TContextOpenGL(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                 bool ADepthStencil);
  TContextOpenGL(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);

  // The frame buffer object of a texture context (0 for a window context).
  Cardinal FrameBuffer() const { return FFrameBuffer; }

  // The process-wide OpenGL context: made on first use (on AWindow when
  // given, else headless); false when it cannot be made (the reason in
  // SharedContextError). A failure is not retried.
  static bool CreateSharedContext(TWindowHandle* AWindow = nullptr);
  static bool SharedContextAvailable();
  static const std::string& SharedContextError();
  // Makes the shared context current on its own device context.
  static bool MakeSharedContextCurrent();
  // Deletes the shared context and every program made with it.
  static void DestroySharedContext();

 protected:
  void DoCreateBuffer() override;
  void DoFreeBuffer() override;
  void DoResize() override;
  bool DoBeginScene() override;
  void DoEndScene() override;
  void DoSetContextState(TContextState AState) override;
  void DoClear(TClearTargets ATarget, TAlphaColor AColor, Single ADepth, Cardinal AStencil) override;
  void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) override;
  void DoSetStencilFunc(TStencilFunc AFunc, Cardinal ARef, Cardinal AMask) override;
  void DoSetScissorRect(const TRect& AScissorRect) override;
  void DoCopyToBits(void* ABits, Integer APitch, const TRect& ARect) override;
  void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                             const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                             Integer AVertexCount, Integer AIndexSize, Integer AIndexCount) override;
  void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) override;
  void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) override;
  void DoSetShaderVariable(const std::string& AName, const std::vector<Integer>& AData) override;
  void DoSetShaderVariable(const std::string& AName, TTexture* ATexture) override;
  using TContext3D::DoSetShaderVariable;

 private:
  // Makes the context's drawing target current: its window, or its frame
  // buffer on the shared context.
  bool Activate();
  TGLDeviceContext* FWindowDC = nullptr;  // a window of its own (not the shared one)
  Cardinal FFrameBuffer = 0;
  Cardinal FDepthBuffer = 0;
  Cardinal FProgram = 0;
};

// The descriptor of TContextOpenGL.
class TContextOpenGLClass : public TContextClassOf<TContextOpenGL> {
 public:
  bool Valid() const override;
  Integer MaxLightCount() const override { return 8; }
  Integer MaxTextureSize() const override;
  Integer TextureUnitCount() const override;
  TContextStyles Style() const override { return {TContextStyle::RenderTargetFlipped}; }
  TIndexBufferSupport IndexBufferSupport() const override { return TIndexBufferSupport::Int32; }
  void DoInitializeTexture(TTexture* ATexture) const override;
  void DoFinalizeTexture(TTexture* ATexture) const override;
  void DoUpdateTexture(TTexture* ATexture, const void* ABits, Integer APitch) const override;
  void DoInitializeShader(TContextShader* AShader) const override;
  void DoFinalizeShader(TContextShader* AShader) const override;
};

// The one descriptor of the platform's OpenGL class.
const TContextClass& PlatformOpenGLContextClass();

}  // namespace Korvane::Platform
