// Renderers: an offscreen GPU context and the texture it renders into (the
// composite texture), with the brackets of a frame: the main render pass,
// the opaque phase and the translucent phase.
//
// The viewport owns one main renderer; a render-pass controller may own one
// more. TRenderer is the base (its phases are those of the renderers with a
// G-buffer); TLegacyRenderer draws everything straight into the composite
// texture with one colour target. Every operation does nothing (the begin
// operations answer false) while the context is missing or is not a
// framework context. Main thread only.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Buffers.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "platform/graphics/Context3D.h"
#include "platform/objects/Component.h"
#include "platform/rtl/Events.h"

namespace Korvane {

class TKorvaneContext;

enum class TRendererType { ForwardRenderer, LegacyRenderer };
KORVANE_ENUM(TRendererType, "ForwardRenderer", "LegacyRenderer")
enum class TRendererFlag { IgnoreRenderTargets, IgnoreCompositeCtrl, IgnoreEmissiveBlur, IgnoreGlobalIllum };
using TRendererFlags = TSet<TRendererFlag>;

// The textures a renderer publishes: its picture (the composite texture) and
// a composite renderer's G-buffer targets. Each is made anew with the
// renderer's context or targets (a resize) and goes with the renderer (a
// new renderer type); a holder that takes one as a TFollowedTexture goes on
// holding the texture of that part that the owner's renderer has then
// (nothing while it has none: a legacy renderer draws no G-buffer).
enum class TRendererTexture { Picture, Albedo, TranslucentAlbedo, Alpha, Position, Normals, Emissive };

// Lets the owner supply the composite texture (ATexture stays nullptr to let
// the renderer make its own).
using TOnRendererCreateCompositeTexture =
    TEvent<void(TObject* ASender, TPoint& ASize, Single AScale, TKorvaneTextureBitmap*& ATexture)>;

class TRenderer : public TObject {
  KORVANE_CLASS(TRenderer, TObject)
 public:
  // A renderer owned by a viewport or a render-pass controller takes its
  // size and scale from it and makes its context at once; any other owner
  // leaves it at 64 x 64, scale 1, without context until the first resize.
  TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
            TOnRendererCreateCompositeTexture ACompositeTextureEvent);
  ~TRenderer() override;
  // Tears the targets down (DestroyTargets(true), the class's own) and
  // frees the context and the composite texture.
  void BeforeDestruction() override;

  const std::string& Id() const { return FId; }
  TRendererFlags Flags() const { return FFlags; }
  TMultisample Multisample() const { return FMultisample; }
  TContext3D* SharedContext() const { return FSharedContext; }
  // The shared context as a framework context, nullptr otherwise.
  TKorvaneContext* KorvaneContext() const;
  TKorvaneTextureBitmap* CompositeTexture() const { return FCompositeTexture; }
  // The texture holding the finished picture of the last frame: the
  // composite texture's (a composite renderer's may be its FXAA output).
  virtual TTexture* GetFinalImage();
  TRenderTargets RenderTargets;
  TComponent* Owner = nullptr;
  const TPoint& Size() const { return FSize; }
  Single Scale() const { return FScale; }
  const TAlphaColorF& Color() const { return FColor; }
  virtual void SetSize(const TPoint& AValue);
  virtual void SetScale(Single AValue);
  virtual void SetColor(const TAlphaColorF& AValue);
  TFrameBufferObject* DefaultFrameBuf() const;
  TFrameBufferObject* TranslucentBuf() const;
  TOnRendererCreateCompositeTexture OnCreateCompositeTexture;

  // ResizeContext: nothing when the context already has that size and
  // scale, else a new context and new targets.
  void Resize(const TPoint& ASize, Single AScale);
  virtual void ResizeContext(const TPoint& ASize, Single AScale);
  virtual void CreateContext();
  // Frees the old composite texture and returns the new one's texture.
  virtual TTexture* CreateCompositeTexture();
  virtual void CreateTargets();
  virtual void DestroyTargets(bool AKeepControllers) {}
  virtual void AttachTargets() {}
  // Makes the targets and passes still missing (no GPU storage yet).
  virtual void EnsureTargets() {}
  // Makes what is missing (EnsureTargets), attaches the targets and lets
  // the translucent buffer share the depth; while the context's frame
  // buffers wait for their first use, the attaching is left to Prepare (so
  // a size set costs no GPU memory until a draw).
  virtual void Apply();
  // Runs an Apply left for the first use; every step that draws with the
  // renderer (the Begin steps, a pass binding it) calls it first.
  void Prepare();
  // Resets the default and the translucent frame buffer (nothing while
  // they are not made).
  virtual void Reset();
  // The colour targets the frame's opaque and translucent phases draw and
  // clear, each at its own draw buffer: RenderTargets, less the targets no
  // reader of this frame needs (a composite renderer's).
  virtual TRenderTargets FrameTargets() const { return RenderTargets; }

  virtual void BeginMainRenderPass(const TMatrix3D& ACamera, Single AAngleOfView);
  virtual void EndMainRenderPass();
  virtual bool BeginOpaqueRendering();
  virtual void EndOpaqueRendering();
  virtual bool BeginTranslucentRendering();
  virtual void EndTranslucentRendering();
  // For the next BeginOpaqueRendering only: the background is a sky of one
  // colour covering every pixel, so the albedo target starts at AColour and
  // the alpha target at 0 (what such a sky writes) instead of the
  // renderer's colour. Taken only while the frame draws no position and no
  // normal target (the sky's are not one value); BackgroundFilled tells
  // whether the last BeginOpaqueRendering took it.
  void SetBackgroundFill(bool AOn, const TAlphaColorF& AColour = {0, 0, 0, 0});
  bool BackgroundFilled() const { return FBackgroundFilled; }
  // Whether this frame's translucent phase marked the stencil (1) of every
  // pixel it drew into, with the opaque phase's clear starting it at 0
  // (MarksTranslucentPixels at BeginOpaqueRendering).
  bool TranslucentPixelsMarked() const { return FTranslucentMarked; }

 protected:
  void Construct() override;
  // Whether the frame's translucent phase is to mark its pixels in the
  // stencil, for a reader of the translucent targets that reads them only
  // there.
  virtual bool MarksTranslucentPixels() const { return false; }
  // Tell the holders of a texture of this renderer's (TFollowedTexture)
  // that it goes, or that it is the one of APart now: the key is the
  // renderer's owner, none while that is on its way out.
  void WithdrawTexture(TKorvaneTextureBitmap* ABitmap, TRendererTexture APart) const;
  void PublishTexture(TKorvaneTextureBitmap* ABitmap, TRendererTexture APart) const;
  std::string FId;
  TRendererFlags FFlags;
  TMultisample FMultisample = TMultisample::TwoSamples;
  TContext3D* FSharedContext = nullptr;                // owned
  TKorvaneTextureBitmap* FCompositeTexture = nullptr;  // owned
  TPoint FSize{64, 64};
  Single FScale = 1;
  TAlphaColorF FColor{0, 0, 0, 0};

 private:
  TAlphaColorF FBackgroundFill{0, 0, 0, 0};
  bool FBackgroundFillSet = false;
  bool FBackgroundFilled = false;
  bool FMarkTranslucent = false;    // the opaque phase cleared the stencil for the mark
  bool FTranslucentMarked = false;  // the translucent phase marked
  void FreeContextAndTexture();
  void ApplyTargets(TKorvaneContext* AContext);
  bool FApplyPending = false;
};

class TLegacyRenderer : public TRenderer {
  KORVANE_CLASS(TLegacyRenderer, TRenderer)
 public:
  using TRenderer::TRenderer;
  bool BeginOpaqueRendering() override;
  void EndOpaqueRendering() override;
  bool BeginTranslucentRendering() override;
  void EndTranslucentRendering() override;
};

class TKorvaneRenderPassController;
class TKorvaneRenderPassDeferredComposite;
class TKorvaneRenderPassEmissiveBlur;
class TKorvaneRenderPassGlobalIllumBlur;
class TKorvaneRenderPassFXAA;

// A renderer with a G-buffer (opaque colour, translucent colour and
// coverage, positions, normals, emissive colour) and the built-in passes
// that turn it into the picture: voxelization, global illumination and its
// blur, the emissive blur, the deferred composite and FXAA. The passes are
// owned by the renderer's owner (a viewport or a pass controller); every
// rebuild of the context removes them from the viewport and frees them,
// the renderer's own destruction leaves them to their owner. Settings
// written before the passes exist reach them when they are made.
class TCompositeRenderer : public TRenderer {
  KORVANE_CLASS(TCompositeRenderer, TRenderer)
 public:
  TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent);

  TKorvaneTextureBitmap* AlbedoTexture() const { return FAlbedoTexture; }
  TKorvaneTextureBitmap* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
  TKorvaneTextureBitmap* AlphaTexture() const { return FAlphaTexture; }
  TKorvaneTextureBitmap* PositionTexture() const { return FPositionTexture; }
  TKorvaneTextureBitmap* NormalsTexture() const { return FNormalsTexture; }
  TKorvaneTextureBitmap* EmissiveTexture() const { return FEmissiveTexture; }
  // The target among positions, normals and emissive colour (Color_2 ...
  // Color_4) whose texture ATexture is; none for another texture.
  TRenderTargets GBufferTargetsOf(const TTexture* ATexture) const;
  TKorvaneRenderPassEmissiveBlur* EmissiveBlurCtrl() const { return FEmissiveBlurCtrl; }
  TKorvaneRenderPassController* GlobalIllumCtrl() const { return FGlobalIllumCtrl; }
  TKorvaneRenderPassGlobalIllumBlur* GlobalIllumBlurCtrl() const { return FGlobalIllumBlurCtrl; }
  TKorvaneRenderPassController* VoxelizeCtrl() const { return FVoxelizeCtrl; }
  TKorvaneRenderPassDeferredComposite* DeferredCompositeCtrl() const { return FDeferredCompositeCtrl; }
  TKorvaneRenderPassFXAA* FXAACtrl() const { return FFXAACtrl; }
  // Whether the last frame's emissive blur drew only where its tile mask
  // found something emissive, and that area (texels of the image, row 0
  // first; empty: nowhere). The composite adds the emissive colour only
  // there.
  bool EmissiveAreaOnly() const { return FEmissiveAreaOnly; }
  const TRect& EmissiveArea() const { return FEmissiveArea; }
  // Whether the last frame's composite read the emissive colour only over
  // the blur's tiles, drawing the other pixels without that step.
  bool EmissiveTilesOnly() const { return FEmissiveTilesOnly; }
  // Whether the last frame's composite read the translucent colour only at
  // the pixels the translucent phase marked, drawing the others without
  // that step.
  bool TranslucentMarkedOnly() const { return FTranslucentMarkedOnly; }

  Single TranslucentDistance() const { return FTranslucentDistance; }
  // Clamped to 1 ... 10000; also the framework context's.
  void SetTranslucentDistance(Single AValue);
  const TPoint3D& Saturation() const { return FSaturation; }
  void SetSaturation(const TPoint3D& AValue);
  Integer EmissiveBlur() const { return FEmissiveBlur; }
  // Clamped to 0 ... 15.
  void SetEmissiveBlur(Integer AValue);
  Integer GlobalIllumDetail() const { return FGlobalIllumDetail; }
  // Clamped to 0 ... 7.
  void SetGlobalIllumDetail(Integer AValue);
  Single GlobalIllumSoftness() const { return FGlobalIllumSoftness; }
  // Clamped to 0 ... 5.
  void SetGlobalIllumSoftness(Single AValue);
  Single ShadowStrength() const { return FShadowStrength; }
  // Clamped to 0 ... 10.
  void SetShadowStrength(Single AValue);
  Single ReflectionStrength() const { return FReflectionStrength; }
  // Clamped to 0 ... 10.
  void SetReflectionStrength(Single AValue);
  Integer FXAA() const { return FXAASteps; }
  // Clamped to 0 ... 8.
  void SetFXAA(Integer AValue);

  void CreateContext() override;
  void CreateTargets() override;
  void DestroyTargets(bool AKeepControllers) override;
  bool BeginOpaqueRendering() override;
  // FXAA's output when FXAA ran in the last composite, else the
  // composite texture's.
  TTexture* GetFinalImage() override;

  virtual void CreateDeferredCompositePass();
  virtual void CreateEmissiveBlurPass();
  virtual void CreateGlobalIllumPasses();
  // Brings the voxelize pass's renderer (and with it the voxel texture) up
  // to date.
  void ApplyVoxelizeRenderer();
  virtual void CreateFXAAPass();
  virtual void DestroyDeferredCompositePass(bool AKeepControllers);
  virtual void DestroyEmissiveBlurPass(bool AKeepControllers);
  virtual void DestroyGlobalIllumPasses(bool AKeepControllers);
  virtual void DestroyFXAAPass(bool AKeepControllers);
  virtual TTexture* RenderEmissiveBlur(PRenderContext ARenderContext);
  virtual void RenderGlobalIllum(PRenderContext ARenderContext);
  virtual void RenderFXAA(PRenderContext ARenderContext);
  // Turns the G-buffer into the picture; after the translucent phase.
  virtual void Composite(PRenderContext ARenderContext);
  // One of the passes is being freed (its owner tells): the renderer
  // forgets it, and a frame that needs it raises the missing pass's message.
  void PassFreed(TComponent* AComponent);
  // With the work skipping, the main renderer of a viewport leaves out the
  // positions, normals and emissive colour (Color_2 ... Color_4) unless a
  // pass this frame runs reads them (GBufferReads of the built-in passes
  // the settings switch on and of the passes enabled on its context): a
  // target left out keeps what it held. A pass's own renderer draws every
  // target (the scene's materials read a refraction's positions).
  TRenderTargets FrameTargets() const override;

 protected:
  // With the work skipping, the main renderer of a viewport with a stencil
  // buffer and a composite pass.
  bool MarksTranslucentPixels() const override;
  // The viewport the passes belong to: the owner, or the owning pass's.
  TComponent* PassViewport() const;
  // The Id of a pass of this renderer ("<Id><APart><identity>").
  std::string PassId(const char* APart) const;
  // Owner, size and scale of a new pass; a pass without renderer gets one
  // at the renderer's size.
  void LinkPass(TKorvaneRenderPassController* APass);
  // Removes a pass from the viewport's list and frees it, unless kept.
  void ReleasePass(TKorvaneRenderPassController* APass, bool AKeepControllers);
  // Runs a pass's record (when there is one) on this renderer's context and
  // tells whether the composite may go on. The pass's handlers may free this
  // renderer (a new renderer type), make its context and passes anew (a
  // resize) or free the pass: false then, and the composite ends without
  // touching what went.
  bool ExecutePass(TRenderPass*& AInstance, PRenderContext ARenderContext);
  bool RunPass(TKorvaneRenderPassController* APass, TRenderPass*& AInstance, PRenderContext ARenderContext,
               const char* AMissing);
  void FreePassInstance(TRenderPass*& AInstance);
  // Makes APass's record when there is none, or none on the context the
  // pass draws with now; true when it made one.
  bool MakePassInstance(TKorvaneRenderPassController* APass, TRenderPass*& AInstance);
  TKorvaneTextureBitmap* MakeTarget(TPixelFormatEx AComponents, TPixelFormatEx AFormat, TKorvaneTextureDataType AType,
                                    Single AScale);
  // The G-buffer targets with the parts they are published as.
  std::array<std::pair<TKorvaneTextureBitmap*, TRendererTexture>, 6> PublishedTargets() const;

  TKorvaneTextureBitmap* FAlbedoTexture = nullptr;             // owned
  TKorvaneTextureBitmap* FTranslucentAlbedoTexture = nullptr;  // owned
  TKorvaneTextureBitmap* FAlphaTexture = nullptr;              // owned
  TKorvaneTextureBitmap* FPositionTexture = nullptr;           // owned
  TKorvaneTextureBitmap* FNormalsTexture = nullptr;            // owned
  TKorvaneTextureBitmap* FEmissiveTexture = nullptr;           // owned
  TKorvaneRenderPassController* FVoxelizeCtrl = nullptr;
  TRenderPass* FVoxelizePass = nullptr;  // owned
  TKorvaneRenderPassController* FGlobalIllumCtrl = nullptr;
  TRenderPass* FGlobalIllumPass = nullptr;  // owned
  TKorvaneRenderPassGlobalIllumBlur* FGlobalIllumBlurCtrl = nullptr;
  TRenderPass* FGlobalIllumBlurPass = nullptr;  // owned
  TKorvaneRenderPassEmissiveBlur* FEmissiveBlurCtrl = nullptr;
  TRenderPass* FEmissiveBlurPass = nullptr;  // owned
  TKorvaneRenderPassDeferredComposite* FDeferredCompositeCtrl = nullptr;
  TRenderPass* FDeferredCompositePass = nullptr;  // owned
  TKorvaneRenderPassFXAA* FFXAACtrl = nullptr;
  TRenderPass* FFXAAPass = nullptr;  // owned
  bool FFXAARan = false;
  // The frame's emissive blur drew only FEmissiveArea (empty: nothing);
  // the composite adds the emissive colour only there.
  bool FEmissiveAreaOnly = false;
  TRect FEmissiveArea;
  bool FEmissiveTilesOnly = false;
  bool FTranslucentMarkedOnly = false;
  Single FTranslucentDistance = 10;
  TPoint3D FSaturation{0, 0, 0};
  Integer FEmissiveBlur = 0;
  Integer FGlobalIllumDetail = 0;
  Single FGlobalIllumSoftness = 1;
  Single FShadowStrength = 0.4f;
  Single FReflectionStrength = 0;
  Integer FXAASteps = 1;
};

// The composite renderer whose G-buffer textures are the draw targets of
// the context's default and translucent frame buffers, so that the scene's
// material shaders write them directly.
class TForwardRenderer : public TCompositeRenderer {
  KORVANE_CLASS(TForwardRenderer, TCompositeRenderer)
 public:
  using TCompositeRenderer::TCompositeRenderer;
  void EnsureTargets() override;
  void AttachTargets() override;
};

}  // namespace Korvane
