// The OpenGL implementation of the framework's context: capability queries,
// viewport, context states, clears, stencil operations, per-draw-buffer
// blending, memory barriers, smoothing, polygon offset, point sprites, the
// few fixed-function operations, copies of the rendered image, and the
// storage of platform textures and shaders.
//
// Every GL call runs on the process-wide OpenGL 4.3 context (compatibility
// profile) that the window classes make (Korvane.Context.GLES.Windows).
// Operations that check the GL error queue afterwards drain it first, so
// that an error left behind by earlier work is never reported as theirs.
#pragma once

#include <string>
#include <vector>

#include "lib/context/Korvane.Context.h"

namespace Korvane {

class TKorvaneContextOpenGLES;

// The GL state the framework sets on the shared GL context, as that context
// holds it: a change that would change nothing is not sent. Tracked are the
// depth test, blending, face culling, the stencil and scissor tests (as
// switches), the depth function, the depth and colour write masks, the front
// face and the culled face, the program in use, the active texture unit and
// the textures bound on units 0-31 at the 2D, 3D, cube-map and 2D-array
// targets. What it does not know is sent. Whatever changes that state behind
// it (GL calls of other code, a new or reset GL context, a deleted texture or
// program) makes it forget: Invalidate (everything), ForgetTextures,
// TextureDeleted, ProgramDeleted. The shared GL context's creation and
// destruction, a TContextResetMessage and every scene begin invalidate it.
// Main thread only, as all GL work.
class TGLStateCache {
 public:
  static void Invalidate();
  // glEnable / glDisable; capabilities it does not track are always sent.
  static void Enable(Cardinal ACapability, bool AOn);
  static void DepthFunc(Cardinal AFunc);
  static void DepthMask(bool AOn);
  static void ColorMask(bool AOn);
  static void FrontFace(Cardinal AMode);
  static void CullFace(Cardinal AMode);
  // The blend switch was set per draw buffer (glEnablei / glDisablei).
  static void ForgetBlend();
  // glUseProgram; false when AProgram was in use already (nothing sent).
  static bool UseProgram(Cardinal AProgram);
  // Whether AProgram is known to be in use (counted as a skipped call).
  static bool ProgramInUse(Cardinal AProgram);
  // Forgets the program in use when it is AProgram (0: whatever it is).
  static void ProgramDeleted(Cardinal AProgram);
  // Makes AUnit active and binds AHandle at ATarget there.
  static void BindTexture(Integer AUnit, Cardinal ATarget, Cardinal AHandle);
  static void ForgetTextures();
  // GL unbinds a deleted texture from every unit.
  static void TextureDeleted(Cardinal AHandle);
  // GL calls skipped so far (for tests and measurements).
  static UInt64 SkippedCalls();
};

// The descriptor of TKorvaneContextOpenGLES: its GL queries and the GPU
// storage of textures and shaders.
class TKorvaneContextOpenGLESClass : public TContextClassOf<TKorvaneContextOpenGLES, TKorvaneContextClass> {
 public:
  // IsContextAvailable.
  bool Valid() const override;

  // glGetString of GL_VENDOR, GL_RENDERER, GL_VERSION, GL_EXTENSIONS ("" when
  // that fails).
  std::string PlatformGetVendorName() const override;
  std::string PlatformGetRendererName() const override;
  std::string PlatformGetVersion() const override;
  std::string PlatformGetExtensionString() const override;
  // Drains the GL error queue: true when it held an error (AError: the OR
  // of the codes).
  bool PlatformHasAnyErrors() const override;
  bool PlatformHasAnyErrors(Integer& AError) const override;
  // The GL limits; the first three answer 0 while the class is not valid.
  Integer PlatformMaxTextureSize() const override;
  Integer PlatformMaxTexture3DSize() const override;
  Integer PlatformTextureUnitCount() const override;
  Integer PlatformMaxTextureImageUnits() const override;
  Integer PlatformMaxVertexShaderUniformBlocks() const override;
  Integer PlatformMaxFragmentShaderUniformBlocks() const override;
  Integer PlatformMaxUniformBlockSize() const override;
  Integer PlatformMaxDrawBuffers() const override;
  // Pushes the client pixel-store state, reset to its defaults.
  void PlatformSetPixelState(Integer AWidth, Integer AHeight, Integer ADepth, Integer ABytesPerPixel,
                             Integer APitch) const override;
  void PlatformUnsetPixelState() const override;
  // Nearest filtering for integer formats; else the texture's filters, with
  // mip-maps (levels 0 to 16) when AStyles hold MipMaps.
  void PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, Cardinal ATarget,
                                   Cardinal AInternalFormat) const override;

  // GPU storage of platform textures: a 2D texture on unit 0 with wrap
  // Repeated; BGRA textures are stored as RGBA8 and take BGRA bytes, other
  // pixel formats take their own. A failure is written with the GPU's
  // strings and limits to "korvane3d.context.log" in the shared application
  // data folder before it is raised.
  void DoInitializeTexture(TTexture* ATexture) const override;
  void DoUpdateTexture(TTexture* ATexture, const void* ABits, Integer APitch) const override;
  void DoFinalizeTexture(TTexture* ATexture) const override;
  // A framework texture (TKorvaneTexture) with the bitmap's size, scale and
  // pixels; without a GPU context the pixels are kept as its CPU copy and
  // uploaded when the texture is first used.
  TTexture* DoBitmapToTexture(TBitmap* ABitmap) const override;
  // Compiles the shader's source (its GLSL source when it has none for the
  // context's language) into its handle; releases it.
  void DoInitializeShader(TContextShader* AShader) const override;
  void DoFinalizeShader(TContextShader* AShader) const override;
};

class TKorvaneContextOpenGLES : public TKorvaneContext {
  KORVANE_CLASS(TKorvaneContextOpenGLES, TKorvaneContext)
 public:
  // Both set the point-sprite origin to lower left (36002); the texture
  // constructor also enables 3D and cube-map texturing.
  TKorvaneContextOpenGLES(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                          bool ADepthStencil);
  TKorvaneContextOpenGLES(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);

  static const TKorvaneContextOpenGLESClass& Descriptor();
  const TContextClass* ContextClass() const override;

  // GL_TEXTURE0 + AIndex for 1..31, GL_TEXTURE0 for any other value.
  Cardinal GetTextureByTextureIndex(Integer AIndex) const override;

  void StorePreviousContextSize() override;
  using TKorvaneContext::SetContextSize;
  void SetContextSize(Integer AX, Integer AY, Integer AWidth, Integer AHeight) override;
  TKorvaneContextSize GetContextSize() override;

  // glOrtho(left, right, bottom, top, near, far); EndOrtho does nothing.
  using TKorvaneContext::BeginOrtho;
  void BeginOrtho(Single ALeft, Single ATop, Single ARight, Single ABottom, Single ANear, Single AFar) override;
  void EndOrtho() override {}
  void SetFlatShading() override;
  void SetSmoothShading() override;
  using TKorvaneContext::DrawScreenRectangle;
  void DrawScreenRectangle(const TAlphaColorF& AColor) override;

  Cardinal MemoryBarrierFlagToGL(TMemoryBarrierFlag AFlag) const override;
  void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) override;
  void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) override;
  void FetchMemoryBarrierBit() override;

  // Blending per draw buffer. Indexes at or above DrawBufferLimit() store a
  // disabled setting and touch nothing on the GPU; indexes outside 0..31
  // store nothing.
  TBlendSetting GetGlobalBlending() override;
  void SetGlobalBlending(const TBlendSetting& ASetting) override;
  TBlendSettings GetBlendings() override;
  void SetBlendings(const TBlendSettings& AValues) override;
  TBlendSetting GetBlendingByIndex(Integer AIndex) override;
  void SetBlendingByIndex(Integer AIndex, const TBlendSetting& ASetting) override;
  void EnableBlendingBuffers() override;
  void DisableBlendingBuffers() override;

  // Inflated frames kept at most this long between draws (larger blocks are
  // released after the draw).
  static constexpr size_t InflateBlockKeep = 1 << 20;

  // A context freed in the middle of its scene (a handler freed its
  // viewport, or a resize or a renderer type made it anew) switches off the
  // tests and masks its draws may have left set, which would otherwise hold
  // for the next scene of any context.
  void BeforeDestruction() override;

 protected:
  explicit TKorvaneContextOpenGLES(TPlainObject APlain) : TKorvaneContext(APlain) {}
  // The block compressed frames are inflated into (drawing).
  TBytes FInflateBlock;
  // The block a copy of the frame is read into, kept from copy to copy.
  TBytes FReadBlock;
  void Construct() override;
  // Other code may have changed GL state between scenes: the state cache
  // starts from nothing.
  bool DoBeginScene() override;
  void DoSetContextState(TContextState AState) override;
  void DoSetContextStates(TFMXContextStates AStates) override;
  void DoClear(TClearTargets ATargets, TAlphaColor AColor, Single ADepth, Cardinal AStencil) override;
  void DoClearEx(TClearTargets ATargets, TAlphaColor AColor, Single ADepth, Cardinal AStencil) override;
  void DoClearBufferFloat(Integer ABuffer, const Single* AValues) override;
  void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) override;
  void DoSetStencilFunc(TStencilFunc AFunc, Cardinal ARef, Cardinal AMask) override;
  void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                              TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                              Cardinal AFrontMask, Cardinal ABackMask) override;
  void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, Single AFactor, Single AUnits) override;
  void DoSetSmoothMode(TSmoothTargets ATargets) override;
  void DoSetPointSprites(bool AEnabled) override;
  void DoSetPointSpriteTextureMode() override;
  // Every primitive batch: vertex attributes at the fixed locations from
  // the client block, or from the mesh buffer object in CurrentCache
  // (static GPU buffers, a position buffer, or a compressed frame inflated
  // for this draw), the layers of CurrentLayeredMaterial, instancing. After
  // it, also when it fails: no program change, arrays 0-15 disabled, the
  // buffers it bound unbound, blending and the depth test as they were,
  // CurrentCache and CurrentLayeredMaterial cleared, instancing ended.
  // Failures raise Exception "Exception in
  // TKorvaneContextOpenGLES.DoDrawPrimitivesBatch(): " + the cause.
  void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                             const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize, Integer AVertexCount,
                             Integer AIndexSize, Integer AIndexCount) override;
  // ---- shader-variable uploads (Korvane.Context.GLES.Uniforms.cpp) ----
  // Each sets a variable of the current program: nothing without a context,
  // a program or the variable; a GL error afterwards raises
  // "Schattierervariable "%s" nicht gefunden." (swallowed while designing).
  // Vectors: Float, Float2, Float3 from the first vector, other kinds as
  // min(count, Size) vec4s. Textures: bound at their kind's target on the
  // variable's unit. Mat4: the one matrix given. Integers: kind 6 the first
  // value, kind 7 all of them, other kinds nothing.
  using TKorvaneContext::DoSetShaderVariable;
  void DoSetShaderVariable(const std::string& AName, const std::vector<TVector3D>& AData) override;
  void DoSetShaderVariable(const std::string& AName, TTexture* ATexture) override;
  void DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix) override;
  void DoSetShaderVariableInt(const std::string& AName, const std::vector<Integer>& AValues) override;
  // Makes ATexture's GPU texture (when missing) and binds it at its kind's
  // target on unit AUnit (a framework texture also records the unit); an
  // image 3D texture that is not image-accessible is also bound as image
  // unit 0.
  void BindTextureToUnit(TTexture* ATexture, Integer AUnit);
  // ---- end of shader-variable uploads ----

  // The default frame buffer read back (bottom row last), rows top first
  // into ABits. Never raises: size mismatches and GL errors are logged as
  // "TKorvaneContextOpenGLES.DoCopyToBits: %s".
  void DoCopyToBits(void* ABits, Integer APitch, const TRect& ARect) override;
};

}  // namespace Korvane
