// The base of every render pass: TKorvaneController (a component with an
// Enabled switch) and TKorvaneRenderPassController, which the GPU context
// runs through its pass records (TCustomRenderPassController) and whose
// output texture, texture matrix and input pass the materials linked to it
// read. The pass classes that the default material tells apart by class
// (shadow-map depth, variance depth and its blur, reflection, refraction,
// custom depth, environment) derive from it.
//
// A pass linked to a viewport owns a renderer of its own (an offscreen
// context drawing into a composite texture), registers one TRenderPass under
// its Id in the pass dictionary of the viewport's main context, and draws
// per scene and iteration either the viewport's rendering list
// (RenderListToFBO) or one screen rectangle with its material (RectToFBO).
// A pass without viewport has no renderer: it renders nothing, has no
// output texture and renders at (0, 0).
//
// The dictionary entry always refers to the live context of the pass's
// renderer: whenever the renderer is made anew the entry is made anew. A
// pass restores the viewport's current renderer when its scene ends. Every
// stored reference to another component (the viewport, the managed
// controls) registers a free notification.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/context/Korvane.Context.Types.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "platform/objects/Collections.h"
#include "platform/scene3d/Controls3D.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/Shaders.h"
#include "platform/graphics/Texture.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Component.h"

namespace Korvane {

class TKorvaneRenderPassController;
class TKorvaneViewport;
class TShaderProgram;

// One control a pass renders exclusively or never.
class TKorvaneManagedControl : public TCollectionItem {
  KORVANE_CLASS(TKorvaneManagedControl, TCollectionItem)
 public:
  explicit TKorvaneManagedControl(TCollection* ACollection) : TCollectionItem(ACollection) {}
  void BeforeDestruction() override;
  const std::string& Name() const { return FName; }
  void SetDisplayName(const std::string& AValue) override { FName = AValue; }
  TControl3D* Control() const { return FControl; }
  // The owning pass hears of the new control's freeing; the old control's
  // notification goes unless the pass still manages that control.
  void SetControl(TControl3D* AValue);
  // Copies only Control into another managed control.
  void AssignTo(TPersistent* ADest) override;
  // The control's removal leaves the item with no control.
  void Notification(TComponent* AComponent, TOperation AOperation);

 protected:
  std::string GetDisplayName() const override { return FName; }

 private:
  TKorvaneRenderPassController* Pass() const;
  std::string FName;
  TControl3D* FControl = nullptr;
};

class TKorvaneManagedControls : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneManagedControls, TOwnedCollection)
 public:
  explicit TKorvaneManagedControls(TPersistent* AOwner)
      : TOwnedCollection(AOwner, TKorvaneManagedControl::ClassInfo()) {}
  TKorvaneManagedControl* Item(int AIndex) const { return static_cast<TKorvaneManagedControl*>(Items(AIndex)); }
  int IndexOf(TControl3D* ACtrl) const;
  // Constant time for a control (a look-up in the list's index).
  bool Contains(TControl3D* ACtrl) const;
  TKorvaneManagedControl* GetManagedControl(TControl3D* ACtrl) const;
  void Remove(TControl3D* ACtrl);
  void Notification(TComponent* AComponent, TOperation AOperation);
  // The pass that owns the list, nullptr when none.
  TKorvaneRenderPassController* Pass() const;

 protected:
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;

 private:
  friend class TKorvaneManagedControl;
  // An item's control changed from AOld to ANew (either may be nullptr);
  // AReleaseOld: the old control lives on and may lose the pass's free
  // notification.
  void ControlChanged(TControl3D* AOld, TControl3D* ANew, bool AReleaseOld);
  // How many items hold each control. Keyed as components: a control being
  // freed is told of as a component only.
  std::unordered_map<const TComponent*, int> FIndex;
};

using TRenderPassEvent = TEvent<void(TObject* ASender, TContext3D* AContext, Integer ACount, TRenderPass* APass)>;

// A component that can be switched off; Enabled is always stored.
class TKorvaneController : public TComponent {
  KORVANE_CLASS(TKorvaneController, TComponent)
 public:
  explicit TKorvaneController(TComponent* AOwner) : TComponent(AOwner) {}

  bool Enabled() const { return GetEnabled(); }
  virtual bool GetEnabled() const { return FEnabled; }
  virtual void SetEnabled(bool AValue) { FEnabled = AValue; }

 private:
  bool FEnabled = true;
};

// The material source from which every pass shader derives: it belongs to
// a pass (not owned by it as a component, so it is never designed) and may
// read the output of another pass, its input pass.
class TKorvaneRenderPassMaterialSource : public TMaterialSource {
  KORVANE_CLASS(TKorvaneRenderPassMaterialSource, TMaterialSource)
 public:
  explicit TKorvaneRenderPassMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TMaterialSource(nullptr), FOwnerPass(AOwnerPass) {}

  TKorvaneRenderPassController* OwnerPass() const { return FOwnerPass; }
  void SetOwnerPass(TKorvaneRenderPassController* AValue) { FOwnerPass = AValue; }
  TKorvaneRenderPassController* InputPass() const { return FInputPass; }
  // Stores a different pass and tells the source (DoPassesChanged). The
  // owner pass hears of the input pass being freed and clears it.
  virtual void SetInputPass(TKorvaneRenderPassController* AValue);
  // Stores the input pass without telling the source.
  void SetInputPassRaw(TKorvaneRenderPassController* AValue) { FInputPass = AValue; }
  bool HasMaterial() const { return FHasMaterial; }
  void PassesChanged(TObject* ASender) { DoPassesChanged(ASender); }

 protected:
  // Re-reads the input pass's output into the material (or does nothing).
  virtual void DoPassesChanged(TObject* ASender) = 0;
  TKorvaneRenderPassController* FOwnerPass;
  TKorvaneRenderPassController* FInputPass = nullptr;
  bool FHasMaterial = false;
};

// The material every pass shader derives from. Its shaders carry the
// material's own number in their names (unique per instance) and leave the
// shader registry, and with them their programs and uniform blocks, when the
// material is freed.
class TKorvaneRenderPassMaterial : public TCustomMaterial {
  KORVANE_CLASS(TKorvaneRenderPassMaterial, TCustomMaterial)
 public:
  explicit TKorvaneRenderPassMaterial(TKorvaneRenderPassMaterialSource* ASource);
  ~TKorvaneRenderPassMaterial() override;
  TKorvaneRenderPassMaterialSource* Source() const { return FSource; }
  // The composite texture of the renderer that drew before the owner pass
  // (its PreviousRenderer, else the viewport's main renderer); without a
  // viewport the context's current texture; nullptr without source or pass.
  virtual TTexture* GetPreviousRenderTexture(TContext3D* AContext);
  // The number the material's shader names carry.
  Integer InstanceId() const { return FInstanceId; }
  // The registered names of the material's shaders.
  const std::vector<std::string>& ShaderNames() const { return FShaderNames; }

 protected:
  // Registers a GLSL shader under AFormat with %d the instance number
  // ("Blur-%d.fps") and keeps its name for the release.
  TContextShader* RegisterPassShader(const std::string& AFormat, TContextShaderKind AKind, const std::string& ACode,
                                     const TContextShaderVariables& AVariables = {});
  // Registers AData as the uniform block AName with the current program
  // the first time (and again when the program changed), then uploads the
  // program's blocks. False without a current program.
  bool PushShaderBlock(const std::string& AName, const void* AData, Int64 ASize);
  // Takes the material's block out of the program it was registered with.
  void UnregisterShaderBlock();
  TKorvaneRenderPassMaterialSource* FSource;

 private:
  Integer FInstanceId;
  std::vector<std::string> FShaderNames;
  std::string FBlockName;
  TShaderProgram* FBlockProgram = nullptr;
  const void* FBlockData = nullptr;
};

// The shader text every pass pixel shader shares: the texture look-up
// wrappers tex2D, tex2DProj, tex3D and texCube.
const std::string& PassShaderLookups();
// Every memory barrier kind.
TMemoryBarrierFlags AllMemoryBarriers();
class TKorvaneContext;
// The states of a rectangle pass's drawing (no depth test or writing,
// colour writing, front faces) and the camera of the pass's viewport.
void SetRectanglePassStates(TKorvaneContext* AContext, TKorvaneRenderPassController* APass);

class TKorvaneRenderPassController : public TKorvaneController, public TCustomRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassController, TKorvaneController)
 public:
  // The form reader's constructor gives an empty Id.
  explicit TKorvaneRenderPassController(TComponent* AOwner, const std::string& AId = "");
  ~TKorvaneRenderPassController() override;

  // TKorvaneController's switch, also as the pass record sees it.
  bool Enabled() const override { return GetEnabled(); }
  void SetEnabled(bool AValue) override { TKorvaneController::SetEnabled(AValue); }

  const std::string& Id() const { return FId; }
  // Drops the entries under the old and the new Id, then re-registers.
  virtual void SetId(const std::string& AValue);
  TRenderPassType _Type() const { return FType; }
  virtual void SetType(TRenderPassType AValue);
  TRenderPassMethod Method() const override { return FMethod; }
  void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
  TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
  void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
  // 0 runs one iteration per scene, a negative count none.
  Integer Iterations() const override { return FIterations; }
  virtual void SetIterations(Integer AValue) { FIterations = AValue; }

  // Scenes begun, skipped ones included.
  UInt64 FrameCount() const { return FFrameCount; }
  void IncFrameCount() override { ++FFrameCount; }
  // Skips the next scene of the pass once.
  void SkipRendering() { FDoSkipRendering = true; }
  bool RenderingSkipped() const { return FDoSkipRendering; }
  bool SkipRenderingRequested() const override { return FDoSkipRendering; }
  void ResetSkippedRendering() override { FDoSkipRendering = false; }

  // Makes the viewport's current renderer this pass's renderer, hands it
  // the lights and opens its scene; nothing without viewport and renderer.
  void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, Single ADepth, Cardinal AStencil) override;
  // Closes the scene and gives the viewport back its previous renderer.
  void EndRenderPassRendering(TContext3D* AContext) override;
  // The pixel size the pass renders at: ViewportSize (with
  // OverwriteViewportSize) or the executing context's, scaled by
  // ViewportScale (with ScaleViewportSize) and the renderer context's
  // scale. (0, 0) without renderer context.
  TSize ComputeRenderingSize(TContext3D* AContext, Integer AWidth, Integer AHeight) override;
  bool IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) override;
  // Draws one rectangle with the pass material (RectToFBO only).
  void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRectF& ARect,
                       const TPointF& AOffset) override;

  void AfterConstruction() override;
  void BeforeDestruction() override;
  void SetName(const std::string& ANewName) override;

  // ---- viewport link and registration ----
  TKorvaneViewport* Viewport() const { return FViewport; }
  // Unlists the pass from the old viewport and drops its old entry, links
  // and lists it with the new one (which registers it).
  virtual void SetViewport(TKorvaneViewport* AValue);
  // Registers or refreshes the pass's entry in the viewport context's
  // dictionary (not for internal passes).
  virtual void UpdateRenderPass();
  // A new unregistered pass record on the renderer's context, owned by the
  // caller; nullptr without renderer context.
  virtual TRenderPass* CreateRenderPassInstance(TContext3D* AContext);
  static bool IsInternalRenderPass() { return false; }
  // Internal passes (those a renderer runs itself) are never registered
  // with the context; every internal class overrides this.
  virtual bool IsInternal() const { return IsInternalRenderPass(); }
  // A box the list walk keeps the controls meeting, in place of the
  // frustum test; false (the default) for none.
  virtual bool GetCullingBox(TBoundingBox& ABox) { return false; }
  // Links the pass without listing it and without touching the renderer.
  void SetViewportSizeAndScaleWithoutResize(TComponent* AViewport, const TPoint& ASize, Single AScale);
  // Forgets the viewport without calling it (it is going away).
  void DropViewport();
  virtual void RemoveContextPasses(TContext3D* AContext, const std::string& AOldId, const std::string& ANewId);
  virtual void RemovePasses(const std::string& AOldId, const std::string& ANewId);

  // ---- renderer ----
  TRendererType RendererType() const { return FRendererType; }
  virtual void SetRendererType(TRendererType AValue);
  TRenderer* Renderer() const { return FRenderer; }
  // A renderer set here is not owned.
  void SetRenderer(TRenderer* AValue);
  TRenderer* PreviousRenderer() const { return FPreviousRenderer; }
  void ForgetRenderer(TRenderer* ARenderer);
  TRendererFlags RendererFlags() const { return FRendererFlags; }
  void SetRendererFlags(TRendererFlags AValue) { FRendererFlags = AValue; }
  TFrameBufferObject* GetFBO() const { return FRenderer ? FRenderer->DefaultFrameBuf() : nullptr; }
  TKorvaneTextureBitmap* GetFBOTexture() const { return FRenderer ? FRenderer->CompositeTexture() : nullptr; }
  virtual void CreateRenderer();
  virtual void ApplyRenderer();
  virtual void ResizeRenderer(const TPoint& ASize, Single AScale);
  virtual void SetRendererColor(const TAlphaColorF& AColor);
  virtual void DoCreateCompositeTexture(TObject* ASender, TPoint& ASize, Single AScale,
                                        TKorvaneTextureBitmap*& ATexture) {}
  virtual void RecreateRenderer(TContext3D* AContext, Integer AWidth, Integer AHeight);
  virtual void ResetRendererSize();
  virtual void ApplyToRenderPass(TRenderPass* APass) {}
  virtual void ApplyBackgroundColor();
  bool OverwriteColor() const { return FOverwriteColor; }
  void SetOverwriteColor(bool AValue);
  TAlphaColor BackgroundColor() const { return FBackgroundColor; }
  void SetBackgroundColor(TAlphaColor AValue);
  TBlendSettings Blendings{};

  // ---- sizes ----
  const TPoint& ViewportSize() const { return FViewportSize; }
  virtual void SetViewportSize(const TPoint& AValue);
  // Reading has no side effects; writing resizes like SetViewportSize.
  Integer ViewportWidth() const { return FViewportSize.X; }
  void SetViewportWidth(Integer AValue) { SetViewportSize({AValue, FViewportSize.Y}); }
  Integer ViewportHeight() const { return FViewportSize.Y; }
  void SetViewportHeight(Integer AValue) { SetViewportSize({FViewportSize.X, AValue}); }
  bool OverwriteViewportSize() const { return FOverwriteViewportSize; }
  void SetOverwriteViewportSize(bool AValue) { FOverwriteViewportSize = AValue; }
  bool ScaleViewportSize() const { return FScaleViewportSize; }
  void SetScaleViewportSize(bool AValue) { FScaleViewportSize = AValue; }
  Single ViewportScale() const { return FViewportScale; }
  void SetViewportScale(Single AValue) { FViewportScale = AValue; }
  // The viewport's scale, and its size unless OverwriteViewportSize keeps
  // the pass's own, replace the pass's; then the renderer is made anew.
  virtual void UpdateOnResize();

  // ---- one scene ----
  virtual void DoOnRenderPass(Integer ACount, TRenderPass* APass);
  virtual void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass);
  virtual void HandleBeginRendering(TContext3D* AContext, Integer ACount, TRenderPass* APass);
  virtual void HandleEndRendering(TContext3D* AContext, Integer ACount, TRenderPass* APass);
  virtual void BindRenderer();
  virtual void UnbindRenderer();
  TRenderPassEvent OnBeginSetup, OnEndSetup, OnBeginRender, OnEndRender;

  // ---- matrices ----
  virtual TMatrix3D GetViewMatrix(TContext3D* AContext);
  TMatrix3D GetViewMatrix();
  virtual TMatrix3D GetProjectionMatrix(TContext3D* AContext);
  TMatrix3D GetProjectionMatrix();
  const TMatrix3D& ViewMatrix() const { return FViewMatrix; }
  const TMatrix3D& ProjMatrix() const { return FProjMatrix; }
  const TMatrix3D& PrevViewMatrix() const { return FPrevViewMatrix; }
  const TMatrix3D& PrevProjMatrix() const { return FPrevProjMatrix; }
  virtual TMatrix3D GetCurrentModelViewProjectionMatrix();
  virtual void SetInputPass(TKorvaneRenderPassController* APass);

  // ---- allowed and ignored controls ----
  TKorvaneManagedControls* AllowedControls() const;
  void SetAllowedControls(TKorvaneManagedControls* AValue);
  TKorvaneManagedControls* IgnoredControls() const;
  void SetIgnoredControls(TKorvaneManagedControls* AValue);
  // Adds the control, a mesh's sub-meshes and the 3D controls it owns
  // (depth first), each once.
  virtual void AllowControl(TControl3D* ACtrl);
  virtual void IgnoreControl(TControl3D* ACtrl);
  // True for nil; with allowed controls, true for one not allowed, else
  // whether it is ignored.
  virtual bool IsControlIgnored(TControl3D* ACtrl);

  // The pass's material source. A source the pass made itself
  // (AdoptShader) is freed with the pass, also after SetShader replaced it;
  // one set from outside never is.
  TKorvaneRenderPassMaterialSource* GetShader() override { return FShader; }
  virtual void SetShader(TKorvaneRenderPassMaterialSource* AValue) { FShader = AValue; }
  TKorvaneRenderPassMaterialSource* OwnShader() const { return FOwnShader; }
  TKorvaneRenderPassMaterialSource* Shader() { return GetShader(); }

  // The texture the pass renders into; nullptr without viewport.
  TTexture* GetOutputTexture() override;
  TTexture* OutputTexture() { return GetOutputTexture(); }
  // The matrix mapping world positions into the output texture, times the
  // bias matrix (scale and offset 0.5 on x, y and z) when AUseBias.
  virtual TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias);
  const TMatrix3D& TextureMatrix() const { return FTextureMatrix; }
  const TMatrix3D& BiasMatrix() const { return FBiasMatrix; }
  // The input pass of the pass's own material source, nullptr for none.
  virtual TKorvaneRenderPassController* GetInputPass();

  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  virtual void CreateAllowedControls() const;
  virtual void CreateIgnoredControls() const;
  // Makes the registered entry anew when it no longer refers to the
  // renderer's live context.
  void RebindRenderPass();
  TContext3D* RendererContext() const { return FRenderer ? FRenderer->SharedContext() : nullptr; }
  void FreeOwnedRenderer();
  void ManageControl(TKorvaneManagedControls* AList, TControl3D* ACtrl, int ADepth);
  friend class TKorvaneManagedControls;
  // ACtrl left a managed list: the free notification goes when neither
  // list holds it any more.
  void ReleaseManagedControl(TControl3D* ACtrl);

  TVertexBuffer* FRectVBuffer = nullptr;  // owned
  TPoint FRectLastSize;
  TKorvaneViewport* FViewport = nullptr;
  bool FOwnsRenderer = false;
  TRendererType FRendererType = TRendererType::ForwardRenderer;
  TRendererFlags FRendererFlags{TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  TRenderer* FRenderer = nullptr;
  TRenderer* FPreviousRenderer = nullptr;
  bool FOverwriteColor = false;
  TAlphaColor FBackgroundColor = 0;
  TMatrix3D FPrevViewMatrix = TMatrix3D::Identity();
  TMatrix3D FPrevProjMatrix = TMatrix3D::Identity();
  TMatrix3D FViewMatrix = TMatrix3D::Identity();
  bool FRecalcViewMatrix = true;
  TMatrix3D FProjMatrix = TMatrix3D::Identity();
  bool FRecalcProjMatrix = true;
  TPoint FViewportSize;
  bool FOverwriteViewportSize = false;
  bool FScaleViewportSize = false;
  Single FViewportScale = 0;
  mutable TKorvaneManagedControls* FAllowedControls = nullptr;  // owned, made on first use
  mutable TKorvaneManagedControls* FIgnoredControls = nullptr;  // owned, made on first use
  std::string FId;
  TRenderPassType FType = TRenderPassType::Pre;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  Integer FIterations = 1;
  UInt64 FFrameCount = 0;
  bool FDoSkipRendering = false;
  // Ping-pong drawing of a rectangle pass: iteration ACount of ATotal
  // draws into the renderer's composite texture or into a scratch texture
  // of the same size and format (made anew with the renderer), alternating
  // so that the last iteration draws into the composite texture. Attaches
  // the destination at Color_0 of the renderer's default buffer and returns
  // the texture the iteration before drew into (nullptr for the first).
  TTexture* AttachPingPongTarget(Integer ACount, Integer ATotal);
  // The iteration count a scene of the pass runs (0 counts as 1).
  Integer EffectiveIterations() const { return FIterations == 0 ? 1 : FIterations; }
  // Makes ASource the pass's shader and its own.
  void AdoptShader(TKorvaneRenderPassMaterialSource* ASource);
  void FreeOwnShader();
  TKorvaneRenderPassMaterialSource* FShader = nullptr;
  TKorvaneRenderPassMaterialSource* FOwnShader = nullptr;  // owned
  TKorvaneTextureBitmap* FScratchTexture = nullptr;        // owned
  TKorvaneTextureBitmap* FScratchFor = nullptr;            // the composite texture it matches
  TMatrix3D FTextureMatrix = TMatrix3D::Identity();
  TMatrix3D FBiasMatrix;
};

// Depth of the scene seen from a light, for shadow maps.
class TKorvaneRenderPassSMStoreDepth : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassSMStoreDepth, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassSMStoreDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

// Depth and squared depth seen from a light, for variance shadow maps.
class TKorvaneRenderPassVSMStoreDepth : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassVSMStoreDepth, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassVSMStoreDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

// Mirror reflection.
class TKorvaneRenderPassReflection : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassReflection, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassReflection(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

class TKorvaneRenderPassRefraction : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassRefraction, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassRefraction(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}

  // The refraction texture matrix, with or without bias asked.
  TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) override;
  const TMatrix3D& RefractionTextureMatrix() const { return FRefractionTextureMatrix; }

 protected:
  TMatrix3D FRefractionTextureMatrix = TMatrix3D::Identity();
};

// Depth of the scene from the camera.
class TKorvaneRenderPassCustomDepth : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassCustomDepth, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassCustomDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

// Cube-map environment.
class TKorvaneRenderPassEnvironment : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassEnvironment, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassEnvironment(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

}  // namespace Korvane
