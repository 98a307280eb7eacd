// The framework's abstract 3D context.
//
// TKorvaneContext derives from the platform's TContext3D and adds, for every
// rendering subsystem: the default and translucent frame buffers with a
// stack of bound frame buffers; the scene bracket that holds the platform
// canvas lock; the render passes; one process-wide cache of linked shader
// programs keyed by the pair of vertex and pixel shader handles; sets of
// context states; blending per draw buffer; lights as shader light records;
// instancing; eight clip planes; point-sprite parameters; and class
// functions that forward capability queries to the class registered as the
// platform's default context class.
//
// The OpenGL work is done by TKorvaneContextOpenGLES (Korvane.Context.GLES),
// the window binding and the process-wide GL context by TCustomContextWindows
// and TContextOpenGLWindows (Korvane.Context.GLES.Windows). Everything runs
// on the main thread.
//
// Class-level operations live in the class's descriptor: TKorvaneContextClass
// extends the platform's TContextClass with the framework's class functions
// (the Platform... queries, the shared GL context). The static functions of
// TKorvaneContext forward to the descriptor of the default context class
// (PlatformClass); without a framework class registered as the default they
// answer 0, false or "".
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/context/Korvane.Context.Types.h"
#include "lib/utils/Korvane.Context.Frustum.h"
#include "platform/graphics/Context3D.h"
#include "platform/graphics/Materials.h"

namespace Korvane {

class TExtensions;
class TKorvaneContext;

// The descriptor of the framework's context classes: the class functions
// the framework adds. Those without a body here raise the abstract-method
// error; Korvane.Context.GLES and Korvane.Context.GLES.Windows implement
// them.
class TKorvaneContextClass : public TContextClass {
 public:
  // The process-wide GPU context: made on first need, destroyed at the end.
  virtual void CreateSharedContext() const;
  virtual void DestroySharedContext() const;

  // Compiles one shader stage (AKind is the GPU's stage type) from its code
  // through the registered program class. Raises Exception
  // "TKorvaneContext.CreateFromTexture failed - invalid context" when the
  // class is not valid; 0 while no GPU context is available. A GL error left
  // by the compilation is reported as a shader-compile failure.
  NativeUInt BuildShaderStage(Integer AKind, const TContextShaderCode& ACode) const;

  virtual void PlatformSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, Cardinal ATarget,
                                           Cardinal AInternalFormat) const;
  virtual void PlatformSetPixelState(Integer AWidth, Integer AHeight, Integer ADepth, Integer ABytesPerPixel,
                                     Integer APitch) const;
  virtual void PlatformUnsetPixelState() const;
  virtual bool PlatformIsContextAvailable() const;
  virtual std::string PlatformGetVendorName() const;
  virtual std::string PlatformGetRendererName() const;
  virtual std::string PlatformGetVersion() const;
  virtual std::string PlatformGetExtensionString() const;
  virtual bool PlatformHasAnyErrors() const;
  virtual bool PlatformHasAnyErrors(Integer& AError) const;
  virtual TContextShaderArch PlatformGetShaderArch() const;
  virtual Integer PlatformMaxTextureSize() const;
  virtual Integer PlatformMaxTexture3DSize() const;
  virtual Integer PlatformTextureUnitCount() const;
  virtual Integer PlatformMaxTextureImageUnits() const;
  virtual Integer PlatformMaxVertexShaderUniformBlocks() const;
  virtual Integer PlatformMaxFragmentShaderUniformBlocks() const;
  virtual Integer PlatformMaxUniformBlockSize() const;
  virtual Integer PlatformMaxDrawBuffers() const;
  virtual Integer PlatformMaxLightCount() const;
  virtual TContextStyles PlatformStyle() const;
  virtual bool PlatformTextureCompressionAllowed() const;

  // The platform's class functions: limits and style forwarded to the
  // default class; 8 texture units; BGRA pixels; 32-bit indices.
  Integer MaxLightCount() const override;
  Integer MaxTextureSize() const override;
  Integer TextureUnitCount() const override { return 8; }
  TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }
  TContextStyles Style() const override;
  TIndexBufferSupport IndexBufferSupport() const override;
};

class TKorvaneContext : public TContext3D {
  KORVANE_CLASS(TKorvaneContext, TContext3D)
 public:
  TKorvaneContext(TWindowHandle* AParent, Integer AWidth, Integer AHeight, TMultisample AMultisample,
                  bool ADepthStencil);
  TKorvaneContext(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);
  ~TKorvaneContext() override;

  // ---- class functions forwarded to the default context class ----

  // The default class's descriptor when it is a framework class, else
  // nullptr.
  static const TKorvaneContextClass* PlatformClass();
  static Integer MaxTextureSize();
  static Integer MaxTexture3DSize();
  static bool TextureCompressionAllowed();
  static void DoSetTextureFiltering(TTexture* ATexture, TTextureStyles AStyles, Cardinal ATarget,
                                    Cardinal AInternalFormat);
  static void SetPixelState(Integer AWidth, Integer AHeight, Integer ADepth, Integer ABytesPerPixel, Integer APitch);
  static void UnsetPixelState();
  static bool IsContextAvailable();
  static std::string GetVendorName();
  static std::string GetRendererName();
  static std::string GetVersion();
  static std::string GetExtensionString();
  static bool HasAnyErrors();
  static bool HasAnyErrors(Integer& AError);
  static TContextShaderArch GetShaderArch();
  static Integer MaxTextureImageUnits();
  static Integer MaxVertexShaderUniformBlocks();
  static Integer MaxFragmentShaderUniformBlocks();
  static Integer MaxUniformBlockSize();
  static Integer MaxDrawBuffers();
  static Integer MaxLightCount();
  static TContextStyles Style();
  static TPixelFormat PixelFormat() { return TPixelFormat::BGRA; }
  static Integer TextureUnitCount() { return 8; }

  // ---- process-wide state ----

  // The extension list of the GPU context, made on first use through the
  // registered extension class while a GPU context is available (nullptr
  // before).
  static TExtensions* GetExtensions();
  // The number of draw buffers the blending operations serve (filled when
  // the shared context is made).
  static Integer DrawBufferLimit();
  static void SetDrawBufferLimit(Integer AValue);
  // The program made current last (nullptr for none).
  static TShaderProgram* GetCurrentProgram();
  // Frees every cached program and the cache.
  static void ClearPrograms();
  static Integer ProgramCount();
  // GL textures and frame buffers the framework's GL classes hold names of
  // (made and not yet released); the classes report each change.
  static Integer TextureCount();
  static Integer FrameBufferCount();
  static void TextureNamesChanged(Integer ADelta);
  static void FrameBufferNamesChanged(Integer ADelta);
  // Whether AProgram is one of the cached programs (still alive).
  static bool IsCachedProgram(const TShaderProgram* AProgram);
  // Removes (and frees) every cached program linked with the shader handle,
  // so that a handle the GPU gives out again never finds a stale program.
  static void RemoveProgramsOfShader(NativeUInt AShaderHandle);
  // Unregisters the block AName from the cached programs linked with the
  // shader handle where it still points at AData: a program shared by
  // materials of equal text outlives the one that registered its block last.
  static void ReleaseUniformBufferOfShader(NativeUInt AShaderHandle, const std::string& AName, const void* AData);
  // The module's end: ClearPrograms, then the extension list is freed.
  static void FinalizeModule();

  // ---- programs ----

  // The cached program of the two shaders' handles (the geometry shader is
  // no part of the key), made through the registered program class when
  // there is none. nullptr unless a GPU context is available and both
  // shaders have handles.
  TShaderProgram* GetOrCreateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS);
  // The same search without making one.
  TShaderProgram* GetProgram(TContextShader* AVS, TContextShader* APS) const;
  void RemoveProgram(TShaderProgram* AProgram);
  void RemoveProgram(TContextShader* AVS, TContextShader* APS);
  // Makes the program of the shaders current, or no program when it cannot
  // be had.
  void ActivateProgram(TContextShader* AVS, TContextShader* AGS, TContextShader* APS);
  using TContext3D::SetShaders;
  // Compiles shaders without a handle, then ActivateProgram.
  void SetShaders(TContextShader* AVS, TContextShader* AGS, TContextShader* APS);
  // "texture<n>" (any case) gives n, any other name 0.
  static Integer TextureUnitFromName(const std::string& AName);
  void LogShaderBinding(const std::string& AText, TShaderProgram* AProgram, TTexture* ATexture, Integer AIndex);

  // ---- shader variables ----

  using TContext3D::SetShaderVariable;
  // With AAsMat4 the matrix goes to DoSetShaderVariableMat4, else to the
  // platform's matrix upload (four vectors of the transposed matrix).
  void SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4);
  void SetShaderVariableInt(const std::string& AName, const std::vector<Integer>& AValues);
  // Uploads ACount records of type AType (a record with a field table),
  // the first at AData, as the uniform array AName: field F of element i is
  // the uniform "AName[i].F". Integers, Booleans and enumerations go as
  // integers, floats as (value, 0, 0, 0), TPointF, TPoint3D, TVector3D and
  // TAlphaColorF as one vector, TMatrix3D as a Mat4, static arrays as a
  // nested array of the element type; any other field type raises
  // 'structure field "%s" - type not supported in shader language!'.
  void SetShaderVariableArrayOfStruct(const std::string& AName, const TTypeInfo* AType, Integer ACount,
                                      const void* AData);

  // ---- materials ----

  // The material's Apply, then the matrices it names: model-view-projection,
  // model-view and the transposed inverse of the model-view.
  void ApplyMaterial(TMaterial* AMaterial);
  void ResetMaterial(TMaterial* AMaterial);

  // ---- states and clears ----

  // Records every state of the set (in enumeration order) without sending
  // single changes to the GPU, then applies the whole set at once.
  void SetContextStates(TFMXContextStates AStates);
  bool MultipleSetContextStateActive() const { return FMultipleSetContextState.load() > 0; }
  void ClearEx(TClearTargets ATarget, TAlphaColor AColor, Single ADepth, Cardinal AStencil);
  void ClearBufferFloat(Integer ABuffer, const Single* AValues);
  void SetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                            TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                            Cardinal AFrontMask, Cardinal ABackMask);
  void SetPolygonOffsetFill(TPolygonOffsetFill AMode, Single AFactor, Single AUnits);
  void SetSmoothMode(const TSmoothSetting& ASetting);
  void SetPointSprites(bool AEnabled);
  void SetPointSpriteTextureMode();
  const TSmoothTargets& SmoothTargets() const { return FSmoothTargets; }

  // ---- drawing ----

  void DirectDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                            const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize, Integer AVertexCount,
                            Integer AIndexSize, Integer AIndexCount);
  void DirectDrawPrimitives(TKorvanePrimitivesKind AKind, const void* AVertices, const void* AIndices,
                            const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize, Integer AVertexCount,
                            Integer AIndexSize, Integer AIndexCount);
  virtual void DrawPrimitivesDirect(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                    const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize,
                                    Integer AVertexCount, Integer AIndexSize, Integer AIndexCount);
  // One quad over the whole target in the colour (R, G, B, A).
  virtual void DrawScreenRectangle(const TAlphaColorF& AColor);
  void DrawScreenRectangle(TAlphaColor AColor);

  // ---- memory barriers, shading, orthographic projection ----

  // The OR of MemoryBarrierFlagToGL of every flag of the set.
  Cardinal MemoryBarrierFlagsToGL(TMemoryBarrierFlags AFlags) const;
  virtual Cardinal MemoryBarrierFlagToGL(TMemoryBarrierFlag AFlag) const;
  virtual void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags);
  virtual void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag);
  virtual void FetchMemoryBarrierBit();
  virtual void SetFlatShading();
  virtual void SetSmoothShading();
  virtual void BeginOrtho(Single ALeft, Single ATop, Single ARight, Single ABottom, Single ANear, Single AFar);
  void BeginOrtho(const TOrthographicData& AData);
  virtual void EndOrtho();

  // ---- blending ----

  // The premultiplied default (TBlendSetting::CreateForFMX), made once.
  static TBlendSetting GetDefaultBlending();
  // Whether GetDefaultBlending was called in this process.
  static bool DefaultBlendingMade();
  virtual TBlendSetting GetGlobalBlending();
  virtual void SetGlobalBlending(const TBlendSetting& ASetting);
  virtual TBlendSettings GetBlendings();
  virtual void SetBlendings(const TBlendSettings& AValues);
  virtual TBlendSetting GetBlendingByIndex(Integer AIndex);
  virtual void SetBlendingByIndex(Integer AIndex, const TBlendSetting& ASetting);
  virtual void EnableBlendingBuffers();
  virtual void DisableBlendingBuffers();

  // ---- viewport, matrices, geometry ----

  virtual void StorePreviousContextSize();
  virtual void SetContextSize(Integer AX, Integer AY, Integer AWidth, Integer AHeight);
  void SetContextSize(const TKorvaneContextSize& ASize);
  virtual TKorvaneContextSize GetContextSize();
  const TKorvaneContextSize& OldViewport() const { return FOldViewport; }
  // Stores the projection and stops the platform recomputing it.
  void SetProjectionMatrix(const TMatrix3D& AMatrix);
  const TBoundingBox& GetSceneBoundary() const { return FBoundary; }
  void SetSceneBoundary(const TBoundingBox& AValue) { FBoundary = AValue; }
  TKorvaneFrustum GetFrustum() const { return FFrustum; }
  void SetFrustum(const TKorvaneFrustum& AFrustum);
  const TBoundingBox& GetFrustumBoundary() const { return FFrustumBox; }
  using TContext3D::ScreenToWorld;
  // The point along the pick ray through AScreenPos at the distance of the
  // ray origin from the world origin.
  TPoint3D ScreenToWorld(const TPointF& AScreenPos, TProjection AProjection) const;

  // ---- clip planes (indexes clamped to 0..7) ----

  void ActivateClipPlane(Integer AIndex, const TPlaneF& APlane);
  void DeactivateClipPlane(Integer AIndex);
  TClipPlaneF* GetClippingPlane(Integer AIndex);
  bool IsClippingPlaneActive(Integer AIndex) const;

  // ---- lights (the platform's list and ShaderLights stay parallel) ----

  Integer AddLight(const TLightDescription& ALight);
  Integer AddLight(const TKorvaneShaderLight& ALight);
  void RemoveLight(Integer AIndex);
  void ClearLights();
  const TList<TKorvaneShaderLight>& ShaderLights() const { return FShaderLights; }

  // ---- instancing ----

  // Stores the count; for a count of 2 or more uploads ACount matrices of
  // 64 bytes from AData into the instance buffer (made when missing). One
  // instance keeps its matrix here (SingleInstance): the draw hands it to
  // the instance attributes as constant values and draws without
  // instancing, with the same result.
  void SetInstances(Integer ACount, const void* AData);
  void UnsetInstances() {
    FInstanceCount = 0;
    FSingleInstanceSet = false;
  }
  // The matrix of the one instance of the next draw, nullptr unless
  // SetInstances had one instance with data.
  const TMatrix3D* SingleInstance() const { return FInstanceCount == 1 && FSingleInstanceSet ? &FSingleInstance : nullptr; }
  Integer InstanceCount() const { return FInstanceCount; }
  void CreateInstanceBuffer();
  void FreeInstanceBuffer();
  TBufferObject* InstanceBuffer() const { return FInstanceVAO; }
  // Where the current instances start in the instance buffer, in bytes.
  NativeInt InstanceOffset() const { return FInstanceOffset; }

  // ---- the scene bracket ----

  // Takes the canvas lock and opens the scene (DoBeginScene) when it is not
  // open; nested calls only count. Every successful call is closed by one
  // EndSceneRendering, which releases the lock again; a failing or refused
  // begin releases it at once.
  bool BeginSceneRendering();
  // Closes what BeginSceneRendering opened (DoEndScene on the last); without
  // an open scene it does nothing.
  void EndSceneRendering();
  virtual bool CanBeginScene() { return true; }

  // ---- frame buffers ----

  // The frame buffers of a context drawing into a texture, with the GPU
  // storage of that texture and of the depth buffer, are made at first use
  // (any of these three, binding, attaching): a size set on a renderer
  // costs no memory until it draws.
  TFrameBufferObject* DefaultFrameBuf() const {
    EnsureBuffers();
    return FDefaultFrameBuf;
  }
  TFrameBufferObject* DefaultMSFrameBuf() const {
    EnsureBuffers();
    return FDefaultMSFrameBuf;
  }
  TFrameBufferObject* TranslucentBuf() const {
    EnsureBuffers();
    return FTranslucentBuf;
  }
  // Whether the frame buffers wait for their first use.
  bool BuffersPending() const { return FBuffersPending; }
  // Binds the multisampled default buffer when there is one, else the
  // default buffer, else nothing; unbinding pops the stack.
  virtual void BindDefaultBuffer();
  virtual void UnbindDefaultBuffer();
  // The top of the frame-buffer stack (nullptr when empty).
  virtual TFrameBufferObject* GetCurrentlyBoundBuffer() const;
  void PushFBO(TFrameBufferObject* ABuffer);
  // Pops and returns the new top (nullptr when empty).
  TFrameBufferObject* PopFBO();
  Integer FBOStackCount() const { return static_cast<Integer>(FFBOStack.size()); }
  // Colour 0 of the top of the stack, else the context's texture.
  virtual TTexture* GetCurrentTexture() const;
  TTexture* GetDefaultTexture() const;
  virtual void AttachTextureToDefaultBuffer(TTexture* ATexture, TRenderTarget ATarget);
  virtual void AttachTextureToTranslucentBuffer(TTexture* ATexture, TRenderTarget ATarget);
  virtual void LinkDepthBufferToTranslucentBuffer();
  // GL_TEXTURE0 + AIndex for 1..31, else GL_TEXTURE0.
  virtual Cardinal GetTextureByTextureIndex(Integer AIndex) const;

  // ---- render passes ----

  TRenderPasses* RenderPasses() const { return FRenderPasses; }
  TRenderPass* CurrentPass() const { return FCurrentPass; }
  TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
  void BeginRenderPass(TRenderPass* APass);
  void EndRenderPass();
  void ResetRenderPasses() { FCurrentPass = nullptr; }
  TObjectList<TRenderPass>* IntermediatePasses() const { return FIntermediatePasses; }
  void AddIntermediatePass(TRenderPass* APass);
  // Takes a pass that is going away out of the intermediate passes and the
  // pass stack; CurrentPass becomes the new top of the stack when it was
  // that pass. RenderPasses calls it for every pass it removes.
  void ForgetRenderPass(TRenderPass* APass);
  // Runs the pass's iterations between its BeginScene and EndScene (which
  // runs also when an iteration fails). Nothing for a nil pass or render
  // context or a pass without OnBeginRendering.
  void ExecuteRenderPass(TRenderPass* APass, PRenderContext ARenderContext);
  // Runs the enabled passes of type Pre (or Post; Intermediate runs none).
  // False without render context or passes.
  bool ExecuteProcessingPasses(TRenderPassType AType, PRenderContext ARenderContext);
  bool PreProcessing(PRenderContext ARenderContext) {
    return ExecuteProcessingPasses(TRenderPassType::Pre, ARenderContext);
  }
  bool PostProcessing(PRenderContext ARenderContext) {
    return ExecuteProcessingPasses(TRenderPassType::Post, ARenderContext);
  }

  // ---- diagnostics ----

  // Saves ABitmap to AFolder + a random 12-character name + ".bmp".
  void SaveDebugBitmap(TBitmap* ABitmap, const std::string& AFolder);

  // ---- plain fields ----

  bool TranslucentRendering = false;
  bool IsTranslucentRendering() const { return TranslucentRendering; }
  Single TranslucentDistance = 0;
  TMatrix3D OriginalCameraMatrix = TMatrix3D::Identity();
  TKorvaneFogSettings Fog;
  // The mesh buffer object of the next draw. It, the layered material and
  // the instance count are consumed by that draw on every road out of it
  // (drawn, refused by the current pass, or failed in the material's Apply,
  // the draw or the material's Reset).
  TMeshBufferObject* CurrentCache = nullptr;
  // The layered material of the next draw (a TCustomLayeredMaterial).
  TObject* CurrentLayeredMaterial = nullptr;
  void ClearDrawInputs() noexcept;

  void BeforeDestruction() override;

 protected:
  // The framework's own objects that are no context at all (the holder of
  // the shared GPU context) are made with this.
  struct TPlainObject {};
  explicit TKorvaneContext(TPlainObject);

  void Construct() override;
  void InitContext() override;
  // Leaves the frame buffers to MakeDeferredBuffers at their first use.
  void DeferBuffers() { FBuffersPending = true; }
  virtual void MakeDeferredBuffers() {}
  void EnsureBuffers() const {
    if (FBuffersPending) const_cast<TKorvaneContext*>(this)->MakePendingBuffers();
  }
  void DoFreeBuffer() override;
  void DoResize() override;
  bool DoBeginScene() override;
  void DoEndScene() override;
  void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) override;
  // Every mesh draw: the current pass's material and primitive-kind filter,
  // the platform's drawing (which ends in DoDrawPrimitivesBatch), the redraw
  // for each intermediate pass with its material, the default program
  // afterwards. Failures are swallowed while a form is designed.
  void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                        const TVertexDeclaration& AVertexDeclaration, Integer AVertexSize, Integer AVertexCount,
                        Integer AIndexSize, Integer AIndexCount) override;
  void DoDrawPrimitivesDone() noexcept override;

  virtual void DoSetContextStates(TFMXContextStates AStates);
  virtual void DoClearEx(TClearTargets ATarget, TAlphaColor AColor, Single ADepth, Cardinal AStencil);
  virtual void DoClearBufferFloat(Integer ABuffer, const Single* AValues);
  virtual void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                                      TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                      Cardinal AFrontMask, Cardinal ABackMask);
  virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, Single AFactor, Single AUnits);
  virtual void DoSetSmoothMode(TSmoothTargets ATargets);
  virtual void DoSetPointSprites(bool AEnabled);
  virtual void DoSetPointSpriteTextureMode();
  virtual void DoSetShaderVariableMat4(const std::string& AName, const TMatrix3D& AMatrix);
  virtual void DoSetShaderVariableInt(const std::string& AName, const std::vector<Integer>& AValues);
  virtual void DoSetShaderVariableArrayOfStruct(const std::string& AName, const TTypeInfo* AType, Integer ACount,
                                                const void* AData);

  void MakePendingBuffers();
  TFrameBufferObject* FDefaultFrameBuf = nullptr;
  TFrameBufferObject* FDefaultMSFrameBuf = nullptr;
  bool FBuffersPending = false;
  // Whether a multisampled default buffer may be made; the window classes
  // clear it before construction.
  bool FSupportMS = true;
  TFrameBufferObject* FTranslucentBuf = nullptr;
  TBlendSettings FBlendingBuffers{};
  TSmoothTargets FSmoothTargets;
  TKorvaneContextSize FOldViewport{};
  TBoundingBox FBoundary;
  TBoundingBox FFrustumBox;
  TKorvaneFrustum FFrustum;
  TList<TKorvaneShaderLight> FShaderLights;
  TRenderPasses* FRenderPasses = nullptr;
  TRenderPass* FCurrentPass = nullptr;
  TObjectList<TRenderPass>* FIntermediatePasses = nullptr;
  std::vector<TRenderPass*> FRenderPassStack;
  std::vector<TFrameBufferObject*> FFBOStack;
  bool FDefaultBufferFallbackBind = false;
  TBufferObject* FInstanceVAO = nullptr;
  NativeInt FInstanceOffset = 0;
  Integer FInstanceCount = 0;
  TMatrix3D FSingleInstance{};
  bool FSingleInstanceSet = false;
  std::array<TClipPlaneF, 8> FClippingPlanes{};
  Integer FPointOrigin = 0;
  Single FPointThreshold = 5.0f;
  Single FPointSizeMin = 1.0f;
  Single FPointSizeMax = 512.0f;
  std::atomic<Integer> FMultipleSetContextState{0};

 private:
  enum class TConstruction { Window, Texture, Plain };
  TConstruction FConstruction;
  // Per open BeginSceneRendering: whether it pushed the context states.
  std::vector<bool> FScenePushes;
};

}  // namespace Korvane
