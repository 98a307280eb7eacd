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

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/context/Korvane.Context.Shader.h"
#include "lib/context/Korvane.Context.Types.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "platform/objects/Collections.h"
#include "platform/scene3d/Controls3D.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/Shaders.h"
#include "platform/graphics/Texture.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Component.h"
#include "platform/rtl/Kept.h"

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
  // Whether an item holds AComponent as its control (compared by address).
  bool Holds(const TComponent* AComponent) const { return AComponent && FIndex.contains(AComponent); }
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
  // What drew before the owner pass: the frame's image so far (the
  // viewport's FrameOutput) when that was the viewport's main renderer, else
  // the composite texture of the pass's PreviousRenderer; without a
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
  // Makes AData the uniform block AName of the current program (the
  // program's entry for it then holds AData, whichever material sharing the
  // program set it before), then uploads the program's blocks
  // (TShaderBlockLink). False without a current program.
  bool PushShaderBlock(const std::string& AName, const void* AData, Int64 ASize);
  // Takes the material's block out of the program it was registered with.
  void UnregisterShaderBlock();
  TKorvaneRenderPassMaterialSource* FSource;

 private:
  Integer FInstanceId;
  std::vector<std::string> FShaderNames;
  TShaderBlockLink FBlock;
};

// The shader text every pass pixel shader shares: the texture look-up
// wrappers tex2D, tex2DProj, tex3D and texCube.
const std::string& PassShaderLookups();
// Every memory barrier kind.
TMemoryBarrierFlags AllMemoryBarriers();
// Whether a rectangle drawn over AContext samples ATexture exactly at its
// texel centres, so that a bilinear sample at a pixel's centre, or a whole
// number of texels beside it, is the texel itself (texelFetch, clamped to
// the edges): a plain 2D texture of the context's size, linear, clamped at
// its edges, level 0 only.
bool SamplesAtTexelCentres(TTexture* ATexture, TContext3D* AContext);
// Rectangles gathered band by band, top to bottom: a span [ALeft, ARight)
// of a band that a rectangle ending at the band before spans alike grows
// that rectangle down to the band's bottom, any other span starts one.
class TBandRects {
 public:
  void Add(Integer ALeft, Integer ARight, Integer ATop, Integer ABottom);
  // Ends the band: its rectangles are those the next band may grow.
  void NextBand();
  std::vector<TRect>& Rects() { return FRects; }

 private:
  std::vector<TRect> FRects;
  std::vector<size_t> FBefore, FNow;  // the rectangles ending at the band before, at this band
};
// The rest of AWidth x AHeight pixels outside ARects (not overlapping) as
// rectangles: per band between their edges the spans between them, a span
// of the band before joined to its rectangle.
std::vector<TRect> RectsOutside(const std::vector<TRect>& ARects, Integer AWidth, Integer AHeight);
// Whether the passes leave out work whose result cannot show (on by
// default): texel reads for samples at texel centres, the emissive blur
// where nothing emissive was drawn. Tests turn it off to compare the
// pictures with and without.
extern bool PassWorkSkipping;
class TKorvaneContext;
// The states of a rectangle pass's drawing (no depth test or writing,
// colour writing, front faces) and the camera of the pass's viewport.
void SetRectanglePassStates(TKorvaneContext* AContext, TKorvaneRenderPassController* APass);
// Makes the pass context's Color_0 its only draw buffer for the pass's
// rectangle. A rectangle drawn without blending writes every pixel, so the
// target is left as it is; one that blends starts from AColor (with depth 1
// where AWithDepth).
void PrepareRectangleTarget(TKorvaneContext* AContext, const TKorvaneRenderPassController* APass,
                            const TAlphaColorF& AColor, bool AWithDepth = false);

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
  // Limits the rectangle's pixels to AArea of the target (in its texels,
  // row 0 first; empty: none), until ClearDrawArea.
  void SetDrawArea(const TRect& AArea);
  // Limits them to the union of ARects instead (as AArea, not overlapping),
  // drawn as their own triangles in one draw; DrawArea is their bounds.
  // The texture coordinates are the whole rectangle's at the same pixels
  // up to rounding: for shaders that take whole texels from them.
  void SetDrawRects(std::vector<TRect> ARects);
  const std::vector<TRect>& DrawRects() const { return FDrawRects; }
  void ClearDrawArea() {
    FDrawAreaSet = false;
    FDrawRects.clear();
  }
  bool DrawAreaSet() const { return FDrawAreaSet; }
  const TRect& DrawArea() const { return FDrawArea; }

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
  virtual void SetViewportWidth(Integer AValue) { SetViewportSize({AValue, FViewportSize.Y}); }
  Integer ViewportHeight() const { return FViewportSize.Y; }
  virtual void SetViewportHeight(Integer AValue) { SetViewportSize({FViewportSize.X, AValue}); }
  bool OverwriteViewportSize() const { return FOverwriteViewportSize; }
  virtual void SetOverwriteViewportSize(bool AValue) { FOverwriteViewportSize = AValue; }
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
  // The targets of the main renderer's G-buffer a scene of the pass reads
  // (Color_0 opaque colour, Color_1 coverage, Color_2 positions, Color_3
  // normals, Color_4 emissive colour). The renderer leaves out of a frame's
  // drawing what no pass reads. A pass may reach every published texture of
  // the renderer (its events, a class of the user's), so all of positions,
  // normals and emissive colour unless the class says what it reads.
  virtual TRenderTargets GBufferReads() const {
    return {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4};
  }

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
  // ACtrl left a managed list: the free notification goes when the pass
  // no longer refers to it.
  void ReleaseManagedControl(TControl3D* ACtrl);
  // Whether the pass refers to AComponent: as its viewport, its input pass
  // or a managed control; passes add the references of their own.
  virtual bool RefersTo(TComponent* AComponent) const;
  // AComponent's free notification goes unless the pass still refers to it.
  void ReleaseReference(TComponent* AComponent);

  TVertexBuffer* FRectVBuffer = nullptr;  // owned
  TPoint FRectLastSize;
  TVertexBuffer* FDrawRectsVBuffer = nullptr;  // owned, refilled at each draw of FDrawRects
  std::vector<TRect> FDrawRects;
  TRect FDrawArea;
  bool FDrawAreaSet = false;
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
  TKept<TKorvaneTextureBitmap> FScratchFor;                // the composite texture it matches
  TMatrix3D FTextureMatrix = TMatrix3D::Identity();
  TMatrix3D FBiasMatrix;
};

// What a depth pass stores per pixel: window depth 0..1, clip-space z
// before the perspective division, or view-space z.
enum TDepthMethod : int { dmDefault = 0, dmMVPPosZ = 1, dmModelViewPosZ = 2 };
KORVANE_ENUM(TDepthMethod, "dmDefault", "dmMVPPosZ", "dmModelViewPosZ")

// Depth of the scene from the camera: a one-channel half-float texture
// cleared to DefaultColor's red (0) while the depth buffer clears to
// DefaultDepth (1).
class TKorvaneRenderPassCustomDepth : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassCustomDepth, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassCustomDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}

  void AfterConstruction() override;
  // Draws a scene of its own: reads nothing of the main renderer's targets.
  TRenderTargets GBufferReads() const override { return {}; }
  // dmDefault while there is no shader.
  TDepthMethod DepthMethod() const;
  void SetDepthMethod(TDepthMethod AValue);
  // The rendering size while OverwriteViewportSize is on; each side at least 1.
  TPoint MapSize() const { return FViewportSize; }
  void SetMapSize(const TPoint& AValue);
  // With OverwriteViewportSize off only stored: the renderer keeps the
  // viewport's size.
  void SetViewportSize(const TPoint& AValue) override;
  // Switched on, the stored map size governs from now on.
  void SetOverwriteViewportSize(bool AValue) override;
  Single DefaultDepth() const { return FDefaultDepth; }
  void SetDefaultDepth(Single AValue) { FDefaultDepth = AValue; }
  TAlphaColor DefaultColor() const { return FDefaultColor; }

  void CreateRenderer() override;
  void DoCreateCompositeTexture(TObject* ASender, TPoint& ASize, Single AScale,
                                TKorvaneTextureBitmap*& ATexture) override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  // View and projection from the (virtual) matrix getters; the texture
  // matrix is view x projection; the context draws with that view.
  virtual void SetupMatrices(TContext3D* AContext);

 protected:
  virtual TKorvaneRenderPassMaterialSource* CreateMaterialSource();
  TAlphaColor FDefaultColor = 0xFF000000;
  Single FDefaultDepth = 1;
};

// Depth of the scene seen from a light, for shadow maps: a 1024 x 1024
// depth map drawn from the light's view, the eye moved onto the camera's
// frustum when the light lies outside it.
class TKorvaneRenderPassSMStoreDepth : public TKorvaneRenderPassCustomDepth {
  KORVANE_CLASS(TKorvaneRenderPassSMStoreDepth, TKorvaneRenderPassCustomDepth)
 public:
  explicit TKorvaneRenderPassSMStoreDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassCustomDepth(AOwner, AId) {}
  void AfterConstruction() override;
  TLight* Light() const;
  void SetLight(TLight* AValue);
  // These passes take no input pass.
  void SetInputPass(TKorvaneRenderPassController*) override {}
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  TKorvaneRenderPassMaterialSource* CreateMaterialSource() override;
  bool RefersTo(TComponent* AComponent) const override;
};

// Depth and squared depth seen from a light, for variance shadow maps.
class TKorvaneRenderPassVSMStoreDepth : public TKorvaneRenderPassCustomDepth {
  KORVANE_CLASS(TKorvaneRenderPassVSMStoreDepth, TKorvaneRenderPassCustomDepth)
 public:
  explicit TKorvaneRenderPassVSMStoreDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassCustomDepth(AOwner, AId) {}
  void AfterConstruction() override;
  TLight* Light() const;
  void SetLight(TLight* AValue);
  void SetInputPass(TKorvaneRenderPassController*) override {}
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void DoCreateCompositeTexture(TObject* ASender, TPoint& ASize, Single AScale,
                                TKorvaneTextureBitmap*& ATexture) override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;

 protected:
  TKorvaneRenderPassMaterialSource* CreateMaterialSource() override;
  bool RefersTo(TComponent* AComponent) const override;
};

class TKorvaneCamera;

// The scene mirrored in a plane (MirrorPosition, MirrorNormal; the default
// faces up, -y): drawn from the camera mirrored about the point where its
// view meets the mirror, with an angle of view spanning MirrorSize, clipped
// at the mirror. The texture matrix maps world points to where the capture
// drew them. During a capture the viewport's Camera is the pass camera; the
// viewport gets its own value back when the scene ends, also after a
// failure. The normal is normalised and checked at use: a zero or
// non-finite one takes the frame camera's view flipped in y.
class TKorvaneRenderPassReflection : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassReflection, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassReflection(TComponent* AOwner, const std::string& AId = "");
  ~TKorvaneRenderPassReflection() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Draws a scene of its own: reads nothing of the main renderer's targets.
  TRenderTargets GBufferReads() const override { return {}; }

  // The camera mirrored; filled with the viewport's current camera at the
  // first capture when nil.
  TCamera* Camera() const { return FOrigCamera; }
  void SetCamera(TCamera* AValue);
  // When set, the mirror stands at its Position at every capture.
  TControl3D* Target() const { return FTarget; }
  void SetTarget(TControl3D* AValue);
  TPosition3D* MirrorPosition() const { return FMirrorPosition; }
  // Copies the point.
  void SetMirrorPosition(TPosition3D* AValue);
  TPosition3D* MirrorNormal() const { return FMirrorNormal; }
  // Stores the point normalised.
  void SetMirrorNormal(TPosition3D* AValue);
  Single MirrorSize() const { return FMirrorSize; }
  void SetMirrorSize(Single AValue) { FMirrorSize = AValue; }
  // The camera the mirrored view is computed from (owned, not stored; one
  // freed from outside is made anew at the next capture).
  TKorvaneCamera* PassCamera() const { return FPassCamera; }
  // The capture's angle of view in degrees.
  Single AngleOfView() const { return FAngleOfView; }

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void DefineProperties(TFiler* AFiler) override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;
  void EndRenderPassRendering(TContext3D* AContext) override;
  // The mirrored view, recomputed at every call.
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  // The projection the capture draws with.
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
  // View and projection into the context; texture matrix := view x projection.
  virtual void SetupMatrices(TContext3D* AContext);

 protected:
  virtual TKorvaneRenderPassMaterialSource* CreateMaterialSource() { return nullptr; }
  bool RefersTo(TComponent* AComponent) const override;
  // Makes the pass camera when there is none.
  void MakePassCamera();
  // The viewport draws with the pass camera; its own Camera is kept.
  void SwapViewportCamera();
  // Gives the viewport back the camera it had before the capture.
  void RestoreViewportCamera();
  // The view of the frame's camera, as the viewport stored it when the
  // frame began.
  TMatrix3D FrameCameraMatrix() const;

  TKorvaneCamera* FPassCamera = nullptr;  // owned
  TCamera* FOrigCamera = nullptr;
  TControl3D* FTarget = nullptr;
  Single FAngleOfView = 45;
  TPosition3D* FMirrorPosition = nullptr;  // owned
  TPosition3D* FMirrorNormal = nullptr;    // owned
  Single FMirrorSize = 10;
  // The viewport's Camera while the pass camera stands in for it.
  bool FCameraSwapped = false;
  TCamera* FSavedViewportCamera = nullptr;
  // The capture's eye and viewing direction, taken before the view moves
  // the pass camera onto the mirrored eye.
  TPoint3D FEye, FDirection;
  bool FHaveEye = false;
};

// The scene under a surface (SurfacePosition, SurfaceNormal): drawn from
// the current camera, clipped at the surface plane raised by
// SurfaceCutOff. The texture matrix is the capture's view x projection,
// with or without bias asked. The normal is normalised and checked at use:
// a zero or non-finite one switches clipping off.
class TKorvaneRenderPassRefraction : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassRefraction, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassRefraction(TComponent* AOwner, const std::string& AId = "");
  ~TKorvaneRenderPassRefraction() override;
  void AfterConstruction() override;
  // Draws a scene of its own: reads nothing of the main renderer's targets.
  TRenderTargets GBufferReads() const override { return {}; }

  bool ClippingEnabled() const { return FClippingEnabled; }
  void SetClippingEnabled(bool AValue) { FClippingEnabled = AValue; }
  TPosition3D* SurfacePosition() const { return FSurfacePosition; }
  // Copies the point.
  void SetSurfacePosition(TPosition3D* AValue);
  TPosition3D* SurfaceNormal() const { return FSurfaceNormal; }
  // Stores the point normalised.
  void SetSurfaceNormal(TPosition3D* AValue);
  Single SurfaceCutOff() const { return FSurfaceCutOff; }
  void SetSurfaceCutOff(Single AValue) { FSurfaceCutOff = AValue; }
  // The position texture of the pass's composite renderer; nullptr without
  // renderer. Another renderer class raises the invalid-cast error.
  TTexture* OutputDepthTexture() { return GetOutputDepthTexture(); }
  virtual TTexture* GetOutputDepthTexture();

  void DefineProperties(TFiler* AFiler) override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;
  // The stored refraction texture matrix, with or without bias asked.
  TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) override;
  const TMatrix3D& RefractionTextureMatrix() const { return FRefractionTextureMatrix; }
  // The current camera's view and the context's projection; the texture
  // matrix := view x projection.
  virtual void SetupMatrices(TContext3D* AContext);

 protected:
  virtual TKorvaneRenderPassMaterialSource* CreateMaterialSource() { return nullptr; }
  TMatrix3D FRefractionTextureMatrix = TMatrix3D::Identity();
  bool FClippingEnabled = true;
  TPosition3D* FSurfacePosition = nullptr;  // owned
  TPosition3D* FSurfaceNormal = nullptr;    // owned
  Single FSurfaceCutOff = 0;
};

class TKorvaneLight;

// A cube map of the scene around a point: six captures per frame with a
// 90-degree camera, one per face, the Target (when set) left out and its
// absolute position added to the capture point. A static environment
// (IsDynamic off) switches itself off once its six faces are drawn and is
// drawn again after InvalidateEnvironment (writing Position, a new or
// resized renderer). An embedded point light at the capture point lights
// the scene during the capture and leaves the context afterwards.
class TKorvaneRenderPassEnvironment : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassEnvironment, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassEnvironment(TComponent* AOwner, const std::string& AId = "");
  void AfterConstruction() override;
  void BeforeDestruction() override;
  // Draws a scene of its own: reads nothing of the main renderer's targets.
  TRenderTargets GBufferReads() const override { return {}; }

  // The capture camera's absolute position; writing invalidates the map.
  TPoint3D Position() const;
  void SetPosition(const TPoint3D& AValue);
  bool IsDynamic() const { return FIsDynamic; }
  void SetIsDynamic(bool AValue) { FIsDynamic = AValue; }
  TControl3D* Target() const { return FTarget; }
  // The old target leaves the ignored controls, the new one joins them.
  void SetTarget(TControl3D* AValue);
  bool UseEmbeddedLight() const { return FUseEmbeddedLight; }
  void SetUseEmbeddedLight(bool AValue) { FUseEmbeddedLight = AValue; }
  // The centre offsets: 0 front, 1 back, 2 left, 3 right, 4 top, 5 bottom.
  Single CenterOffset(Integer AIndex) const { return FCenterOffset[static_cast<size_t>(AIndex)]; }
  void SetCenterOffset(Integer AIndex, Single AValue) { FCenterOffset[static_cast<size_t>(AIndex)] = AValue; }
  Single CenterOffsetFront() const { return FCenterOffset[0]; }
  void SetCenterOffsetFront(Single AValue) { FCenterOffset[0] = AValue; }
  Single CenterOffsetBack() const { return FCenterOffset[1]; }
  void SetCenterOffsetBack(Single AValue) { FCenterOffset[1] = AValue; }
  Single CenterOffsetLeft() const { return FCenterOffset[2]; }
  void SetCenterOffsetLeft(Single AValue) { FCenterOffset[2] = AValue; }
  Single CenterOffsetRight() const { return FCenterOffset[3]; }
  void SetCenterOffsetRight(Single AValue) { FCenterOffset[3] = AValue; }
  Single CenterOffsetTop() const { return FCenterOffset[4]; }
  void SetCenterOffsetTop(Single AValue) { FCenterOffset[4] = AValue; }
  Single CenterOffsetBottom() const { return FCenterOffset[5]; }
  void SetCenterOffsetBottom(Single AValue) { FCenterOffset[5] = AValue; }
  void SetCenterOffsets(Single AFront, Single ABack, Single ALeft, Single ARight, Single ATop, Single ABottom);
  void SetCenterOffsets(Single AOffset);
  // The offset the capture of iteration AIteration adds to its centre.
  TPoint3D GetCenterOffsetVector(Integer AIteration) const;
  TCamera* Camera() const;
  TLight* EmbeddedLight() const;
  // The cube's side: a power of two, at least 1.
  Integer MapSize() const { return FViewportSize.X; }
  void SetMapSize(Integer AValue);
  TKorvaneTextureBitmap* CubeMap() const { return FCubeMap; }
  // The next frame captures again.
  void InvalidateEnvironment() { SetEnabled(true); }

  // Square sizes only: the larger side raised to a power of two.
  void SetViewportSize(const TPoint& AValue) override;
  void SetViewportWidth(Integer AValue) override { SetViewportSize({AValue, AValue}); }
  void SetViewportHeight(Integer AValue) override { SetViewportSize({AValue, AValue}); }

  void Notification(TComponent* AComponent, TOperation AOperation) override;
  void DefineProperties(TFiler* AFiler) override;
  void CreateRenderer() override;
  void ResizeRenderer(const TPoint& ASize, Single AScale) override;
  void DoCreateCompositeTexture(TObject* ASender, TPoint& ASize, Single AScale,
                                TKorvaneTextureBitmap*& ATexture) override;
  void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, Single ADepth, Cardinal AStencil) override;
  void EndRenderPassRendering(TContext3D* AContext) override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;
  TTexture* GetOutputTexture() override;
  TMatrix3D GetViewMatrix(TContext3D* AContext) override;
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
  virtual void SetupMatrices(TContext3D* AContext);

 protected:
  virtual TKorvaneRenderPassMaterialSource* CreateMaterialSource() { return nullptr; }
  bool RefersTo(TComponent* AComponent) const override;
  // Takes the embedded light's record out of the context: at its index
  // while that entry still is the record added, else the first equal
  // record, else nothing.
  void RemoveEmbeddedLight(TKorvaneContext* AContext);
  // Adds the embedded light's record again when the context's lights were
  // loaded anew since it was added.
  void KeepEmbeddedLight(TKorvaneContext* AContext);

  TKorvaneCamera* FCamera = nullptr;  // owned as a component
  TKorvaneLight* FLight = nullptr;    // owned by the camera; the pass hears of its freeing
  Integer FLightIndex = -1;
  TKorvaneShaderLight FAddedLight{};
  bool FUseEmbeddedLight = true;
  TKept<TKorvaneTextureBitmap> FCubeMap;  // the renderer's, which frees it
  bool FIsDynamic = false;
  TPoint3D FStoredCameraPos;
  TPoint3D FStoredTargetPos;
  std::array<Single, 6> FCenterOffset{};
  TControl3D* FTarget = nullptr;
};

}  // namespace Korvane
