// The composite and forward renderers: the G-buffer, the built-in passes
// and the composite step.
#include <algorithm>
#include <array>
#include <utility>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Korvane.Controller.Passes.Voxelize.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/rtl/Format.h"

namespace Korvane {

// Draws the scene into G-buffer textures and turns them into one image by running passes in a
// fixed order: voxelize, global illumination and its blur, emissive blur, the composite and last
// FXAA. A pass is a controller, made along with the targets, plus a pass instance made on demand
// and remade when it no longer matches the context of the controller's renderer. Settings live in
// clamped fields and are also handed to the controllers that exist, so recreated passes pick them
// up again. Running a pass may free this renderer, so the frame code checks that it is still alive
// before touching its fields again. The forward renderer binds the textures to the default and
// translucent buffers.
KORVANE_IMPLEMENT_CLASS(TCompositeRenderer, "Korvane.Renderer")
KORVANE_IMPLEMENT_CLASS(TForwardRenderer, "Korvane.Renderer")

TCompositeRenderer::TCompositeRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                                       TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : TRenderer(AId, AOwner, AFlags, ACompositeTextureEvent) {
  // These five slots are the ones TForwardRenderer::AttachTargets fills: albedo, alpha, position,
  // normals and emissive, in that order. BeginOpaqueRendering prepares this same set, so a change
  // here has to be matched there.
  RenderTargets = {TRenderTarget::Color_0, TRenderTarget::Color_1, TRenderTarget::Color_2, TRenderTarget::Color_3,
                   TRenderTarget::Color_4};
}

// ---------------------------------------------------------------------------
// settings

void TCompositeRenderer::SetTranslucentDistance(Single AValue) {
  FTranslucentDistance = std::clamp(AValue, 1.0f, 10000.0f);
  // With no context yet the value just waits in the field, and CreateContext copies it over later.
  if (TKorvaneContext* context = KorvaneContext()) context->TranslucentDistance = FTranslucentDistance;
}

void TCompositeRenderer::SetSaturation(const TPoint3D& AValue) {
  FSaturation = AValue;
  if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetSaturation(AValue);
}

// Zero switches the blur off: RenderEmissiveBlur then hands the composite the unblurred emissive
// texture. Larger values are capped, so 20 is stored as 15.
void TCompositeRenderer::SetEmissiveBlur(Integer AValue) {
  FEmissiveBlur = std::clamp(AValue, 0, 15);
  if (FDeferredCompositeCtrl) FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
  if (FEmissiveBlurCtrl) FEmissiveBlurCtrl->SetBlurAmount(static_cast<Single>(FEmissiveBlur));
}

// Zero disables all three global illumination passes but keeps their controllers, so a later
// non-zero detail only has to enable them again. The voxel size is left alone while the detail is
// zero.
void TCompositeRenderer::SetGlobalIllumDetail(Integer AValue) {
  FGlobalIllumDetail = std::clamp(AValue, 0, 7);
  const bool on = FGlobalIllumDetail > 0;
  if (auto* voxelize = dynamic_cast<TKorvaneRenderPassVoxelize*>(FVoxelizeCtrl)) {
    if (on) {
      // A context that cannot hold the detail's eight levels lowers it.
      voxelize->SetVoxelSize(TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(KorvaneContext(), FGlobalIllumDetail));
      ApplyVoxelizeRenderer();
    }
    voxelize->SetEnabled(on);
  }
  if (FGlobalIllumCtrl) FGlobalIllumCtrl->SetEnabled(on);
  if (FGlobalIllumBlurCtrl) FGlobalIllumBlurCtrl->SetEnabled(on);
}

// A softness of zero means no blur at all: RenderGlobalIllum skips the blur pass and Composite
// reads the unblurred global illumination pass instead.
void TCompositeRenderer::SetGlobalIllumSoftness(Single AValue) {
  FGlobalIllumSoftness = std::clamp(AValue, 0.0f, 5.0f);
  if (FGlobalIllumBlurCtrl) FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
}

void TCompositeRenderer::SetShadowStrength(Single AValue) {
  FShadowStrength = std::clamp(AValue, 0.0f, 10.0f);
  if (auto* gi = dynamic_cast<TKorvaneRenderPassGlobalIllum*>(FGlobalIllumCtrl)) gi->SetShadowStrength(FShadowStrength);
}

void TCompositeRenderer::SetReflectionStrength(Single AValue) {
  FReflectionStrength = std::clamp(AValue, 0.0f, 10.0f);
  if (auto* gi = dynamic_cast<TKorvaneRenderPassGlobalIllum*>(FGlobalIllumCtrl))
    gi->SetReflectionStrength(FReflectionStrength);
}

// With zero steps RenderFXAA returns before running its pass, so FFXAARan stays false and
// GetFinalImage falls back to the inherited image.
void TCompositeRenderer::SetFXAA(Integer AValue) {
  FXAASteps = std::clamp(AValue, 0, 8);
  if (FFXAACtrl) FFXAACtrl->SetIterations(FXAASteps);
}

// ---------------------------------------------------------------------------
// context and targets

void TCompositeRenderer::CreateContext() {
  // A false result means the renderer did not outlive the inherited call, so no field may be read
  // after it.
  if (!Fire([&] { inherited::CreateContext(); }, this)) return;
  if (TKorvaneContext* context = KorvaneContext()) context->TranslucentDistance = FTranslucentDistance;
}

// The caller owns the returned bitmap. The size passed on is the unscaled FSize and the scale is
// set separately: an FSize of 1920 by 1080 with a scale of 0.25 describes 480 by 270 texels.
TKorvaneTextureBitmap* TCompositeRenderer::MakeTarget(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                                      TKorvaneTextureDataType AType, Single AScale) {
  TKorvaneTextureBitmap* bitmap = CreateKorvaneTextureBitmap();
  try {
    bitmap->BeginSetup();
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->SetComponents(AComponents);
    bitmap->SetFormat(AFormat);
    bitmap->SetDataType(AType);
    bitmap->SetSize(FSize.X, FSize.Y);
    bitmap->SetBitmapScale(AScale);
    bitmap->EndSetup();
    bitmap->KorvaneTexture()->SetTextureScale(AScale);
  } catch (...) {
    // The caller has not received the pointer yet, so a failed setup has to free the bitmap here
    // or it would leak.
    bitmap->Free();
    throw;
  }
  return bitmap;
}

// The composite pass has to come before the FXAA pass, which takes it as its input. The passes are
// made before the textures exist, so the texture inputs are handed over later, while the frame is
// rendered.
void TCompositeRenderer::CreateTargets() {
  inherited::CreateTargets();
  CreateDeferredCompositePass();
  CreateEmissiveBlurPass();
  CreateGlobalIllumPasses();
  CreateFXAAPass();
  // With this flag the passes exist but the G-buffer fields stay null, which is why the code that
  // reads these bitmaps tests them first.
  if (FFlags.Contains(TRendererFlag::IgnoreRenderTargets)) return;
  FAlbedoTexture = MakeTarget(TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, dtUnsignedByte, FScale);
  FTranslucentAlbedoTexture = MakeTarget(TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, dtHalfFloat, FScale);
  FAlphaTexture = MakeTarget(TPixelFormatEx::R16F, TPixelFormatEx::Alpha, dtHalfFloat, FScale);
  FPositionTexture = MakeTarget(TPixelFormatEx::RGBA16F, TPixelFormatEx::BGRA, dtHalfFloat, FScale);
  // Clamping makes a lookup beyond the edge return the border texel; a repeating texture would
  // bring in positions from the opposite side of the screen.
  FPositionTexture->WrapS = TKorvaneTextureWrap::ClampToEdge;
  FPositionTexture->WrapT = TKorvaneTextureWrap::ClampToEdge;
  FNormalsTexture = MakeTarget(TPixelFormatEx::RGB16F, TPixelFormatEx::BGR, dtHalfFloat, FScale);
  // The emissive colour is only ever blurred: a quarter of the resolution.
  FEmissiveTexture = MakeTarget(TPixelFormatEx::RGB8, TPixelFormatEx::BGR, dtUnsignedByte, 0.25f);
  for (const auto& [bitmap, part] : PublishedTargets()) PublishTexture(bitmap, part);
}

// The passes go first because they were given these textures as inputs. Textures are withdrawn
// while the fields still point to them, then freed and set to null, which is what EnsureTargets
// tests to decide whether to create them again.
void TCompositeRenderer::DestroyTargets(bool AKeepControllers) {
  DestroyDeferredCompositePass(AKeepControllers);
  DestroyEmissiveBlurPass(AKeepControllers);
  DestroyGlobalIllumPasses(AKeepControllers);
  DestroyFXAAPass(AKeepControllers);
  for (const auto& [bitmap, part] : PublishedTargets()) WithdrawTexture(bitmap, part);
  FreeAndNil(FEmissiveTexture);
  FreeAndNil(FNormalsTexture);
  FreeAndNil(FPositionTexture);
  FreeAndNil(FAlphaTexture);
  FreeAndNil(FAlbedoTexture);
  FreeAndNil(FTranslucentAlbedoTexture);
}

// The pairs are read from the fields at each call, so the list is only useful after the textures
// are made and before they are freed. CreateTargets and DestroyTargets share it, so whatever is
// published is also withdrawn. Entries may hold a null bitmap.
std::array<std::pair<TKorvaneTextureBitmap*, TRendererTexture>, 6> TCompositeRenderer::PublishedTargets() const {
  return {{{FAlbedoTexture, TRendererTexture::Albedo},
           {FTranslucentAlbedoTexture, TRendererTexture::TranslucentAlbedo},
           {FAlphaTexture, TRendererTexture::Alpha},
           {FPositionTexture, TRendererTexture::Position},
           {FNormalsTexture, TRendererTexture::Normals},
           {FEmissiveTexture, TRendererTexture::Emissive}}};
}

// ---------------------------------------------------------------------------
// the passes

TComponent* TCompositeRenderer::PassViewport() const {
  // The owner is either the viewport itself or, for a renderer that belongs to a pass, that pass's
  // controller, whose viewport is used instead. Any other owner gives null.
  if (auto* viewport = dynamic_cast<TKorvaneViewport*>(Owner)) return viewport;
  if (auto* pass = dynamic_cast<TKorvaneRenderPassController*>(Owner)) return pass->Viewport();
  return nullptr;
}

// The object's address keeps ids apart when several renderers share an owner and an id. With FId
// "View", part "_FXAA_" and address 4096 the result is "View_FXAA_4096".
std::string TCompositeRenderer::PassId(const char* APart) const {
  return FId + APart + Format("%d", {static_cast<Int64>(reinterpret_cast<intptr_t>(this))});
}

void TCompositeRenderer::LinkPass(TKorvaneRenderPassController* APass) {
  // Internal passes draw at this renderer's pixel size, whatever the
  // viewport's scale.
  APass->SetViewportSizeAndScaleWithoutResize(PassViewport(), FSize, FScale);
  // The composite pass draws with this renderer, set by CreateDeferredCompositePass, so it must
  // not get one of its own or have this one resized from here.
  if (dynamic_cast<TKorvaneRenderPassDeferredComposite*>(APass)) return;
  if (!APass->Renderer())
    APass->CreateRenderer();
  else
    APass->ResizeRenderer(FSize, FScale);
  // Asked for again because the branch above may just have created it. Both branches end with the
  // renderer at this size and scale, and applied.
  if (TRenderer* renderer = APass->Renderer()) {
    renderer->Resize(FSize, FScale);
    renderer->Apply();
  }
}

void TCompositeRenderer::FreePassInstance(TRenderPass*& AInstance) { FreeAndNil(AInstance); }

// Returns true only when a new instance was made, which tells the caller to hand the pass its
// inputs again. False covers both an instance that was kept and one that could not be made, so
// callers that need one still test AInstance.
bool TCompositeRenderer::MakePassInstance(TKorvaneRenderPassController* APass, TRenderPass*& AInstance) {
  // A record made on a context the pass draws with no more (its renderer
  // was made anew) goes; it is only compared, never used.
  TContext3D* live = APass->Renderer() ? APass->Renderer()->SharedContext() : nullptr;
  if (AInstance && AInstance->Context() != live) FreePassInstance(AInstance);
  if (AInstance) return false;
  AInstance = APass->CreateRenderPassInstance(KorvaneContext());
  return AInstance != nullptr;
}

// Drops the references to a controller that is being freed elsewhere: its pass instance is freed
// and the field cleared, but the controller itself is not freed here.
void TCompositeRenderer::PassFreed(TComponent* AComponent) {
  if (!AComponent) return;
  // A generic lambda, since the controller fields have different types. Both parameters are
  // references so that the members themselves are cleared.
  const auto forget = [&](auto*& AController, TRenderPass*& AInstance) {
    if (!AController || AComponent != AController) return;
    FreePassInstance(AInstance);
    AController = nullptr;
  };
  forget(FVoxelizeCtrl, FVoxelizePass);
  forget(FGlobalIllumCtrl, FGlobalIllumPass);
  forget(FGlobalIllumBlurCtrl, FGlobalIllumBlurPass);
  forget(FEmissiveBlurCtrl, FEmissiveBlurPass);
  forget(FDeferredCompositeCtrl, FDeferredCompositePass);
  // This has to come before the forget call below, which clears FFXAACtrl and would make the
  // comparison fail.
  if (FFXAACtrl && AComponent == FFXAACtrl) FFXAARan = false;
  forget(FFXAACtrl, FFXAAPass);
}

// The Destroy methods empty the controller field before calling this, so a PassFreed call arriving
// during the release finds nothing left to forget. The pass lets go of this renderer first, and
// the composite pass also loses the pointer set by SetRenderer.
void TCompositeRenderer::ReleasePass(TKorvaneRenderPassController* APass, bool AKeepControllers) {
  if (!APass) return;
  APass->ForgetRenderer(this);
  if (auto* composite = dynamic_cast<TKorvaneRenderPassDeferredComposite*>(APass)) composite->SetRenderer(nullptr);
  // Only an owner on its way out frees the passes itself; a renderer
  // replaced under a living owner (a new renderer type, a pass's renderer
  // made anew on a resize) takes its passes with it. A kept pass lets go of
  // the viewport now, while it still is one.
  if (AKeepControllers && Owner && Owner->ComponentState().Contains(csDestroying)) {
    APass->DropViewport();
    return;
  }
  if (TKorvaneViewport* viewport = APass->Viewport()) {
    const bool ownerIsPass = dynamic_cast<TKorvaneRenderPassController*>(Owner) != nullptr;
    // The pass is taken off the viewport's list before it is freed. The one case that skips this
    // is a renderer owned by a pass whose viewport is already being destroyed.
    if (!ownerIsPass || !viewport->ComponentState().Contains(csDestroying)) viewport->RemoveRenderPass(APass);
  }
  APass->Free();
}

void TCompositeRenderer::CreateDeferredCompositePass() {
  if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) return;
  // Any earlier pass is released first, so calling CreateTargets twice replaces it instead of
  // leaking it. Passing false means the old controller is freed whatever state the owner is in.
  DestroyDeferredCompositePass(false);
  FDeferredCompositeCtrl = TKorvaneRenderPassDeferredComposite::Create(Owner, PassId("_DeferredComposite_"));
  FDeferredCompositeCtrl->SetSubComponent(true);
  // The renderer is set before LinkPass, which returns early for this pass type and creates no
  // renderer for it.
  FDeferredCompositeCtrl->SetRenderer(this);
  FDeferredCompositeCtrl->SetSaturation(FSaturation);
  FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
  LinkPass(FDeferredCompositeCtrl);
}

void TCompositeRenderer::CreateEmissiveBlurPass() {
  if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur)) return;
  DestroyEmissiveBlurPass(false);
  // The emissive texture does not exist yet at this point; RenderEmissiveBlur hands it over when
  // it makes the pass instance.
  FEmissiveBlurCtrl = TKorvaneRenderPassEmissiveBlur::Create(Owner, PassId("_EmissiveBlur_"));
  FEmissiveBlurCtrl->SetBlurAmount(static_cast<Single>(FEmissiveBlur));
  // Only the composite reads it, and only where it drew.
  FEmissiveBlurCtrl->SetDrawLitAreaOnly(true);
  LinkPass(FEmissiveBlurCtrl);
}

void TCompositeRenderer::ApplyVoxelizeRenderer() {
  if (FVoxelizeCtrl) FVoxelizeCtrl->ApplyRenderer();
}

// All three passes are created even when the detail is zero, only disabled, so that
// SetGlobalIllumDetail can switch them on later. They are built in the order they depend on each
// other: voxels, illumination, blur.
void TCompositeRenderer::CreateGlobalIllumPasses() {
  if (FFlags.Contains(TRendererFlag::IgnoreGlobalIllum)) return;
  DestroyGlobalIllumPasses(false);
  const bool on = FGlobalIllumDetail > 0;
  auto* voxelize = TKorvaneRenderPassEmbeddedVoxelize::Create(Owner, PassId("_Voxelize_"));
  FVoxelizeCtrl = voxelize;
  voxelize->SetEnabled(on);
  // The size lookup may lower the detail it is given, so it works on a copy. With a detail of 0
  // the copy is 1, a voxel size for detail 1 is set, and the field stays 0; with the passes on,
  // the possibly lowered value is written back.
  Integer detail = on ? FGlobalIllumDetail : 1;
  const Integer size = TKorvaneRenderPassVoxelize::GetVoxelSizeFromDetail(KorvaneContext(), detail);
  if (on) FGlobalIllumDetail = detail;
  // The voxelize pass does not go through LinkPass: it gets the viewport and its own voxel size
  // rather than this renderer's pixel size and scale.
  if (auto* viewport = dynamic_cast<TKorvaneViewport*>(PassViewport())) voxelize->SetViewport(viewport);
  voxelize->SetVoxelSize(size);
  ApplyVoxelizeRenderer();

  auto* gi = TKorvaneRenderPassEmbeddedGlobalIllum::Create(Owner, PassId("_GlobalIllum_"));
  FGlobalIllumCtrl = gi;
  gi->SetEnabled(on);
  LinkPass(gi);
  gi->SetVoxelGeometry(voxelize);
  gi->SetShadowStrength(FShadowStrength);
  gi->SetReflectionStrength(FReflectionStrength);

  FGlobalIllumBlurCtrl = TKorvaneRenderPassGlobalIllumBlur::Create(Owner, PassId("_GlobalIllumBlur_"));
  FGlobalIllumBlurCtrl->SetEnabled(on);
  FGlobalIllumBlurCtrl->SetBlurAmount(FGlobalIllumSoftness);
  LinkPass(FGlobalIllumBlurCtrl);
  // The blur takes its input from the illumination pass. RenderGlobalIllum repeats this link
  // whenever either of the two instances is made anew.
  FGlobalIllumBlurCtrl->SetGlobalIllumPass(gi);
}

void TCompositeRenderer::CreateFXAAPass() {
  // A renderer without composite has nothing to smooth (and the passes'
  // own renderers are such renderers).
  if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) return;
  DestroyFXAAPass(false);
  FFXAACtrl = TKorvaneRenderPassFXAA::Create(Owner, PassId("_FXAA_"));
  FFXAACtrl->SetIterations(FXAASteps);
  // Relies on CreateDeferredCompositePass having run already, as CreateTargets arranges.
  FFXAACtrl->SetInputPass(FDeferredCompositeCtrl);
  LinkPass(FFXAACtrl);
}

void TCompositeRenderer::DestroyDeferredCompositePass(bool AKeepControllers) {
  // The instance is freed before the controller that created it. The exchange empties the field
  // before the release starts, so nothing reached from there sees a controller that is half gone.
  FreePassInstance(FDeferredCompositePass);
  ReleasePass(std::exchange(FDeferredCompositeCtrl, nullptr), AKeepControllers);
}

void TCompositeRenderer::DestroyEmissiveBlurPass(bool AKeepControllers) {
  FreePassInstance(FEmissiveBlurPass);
  ReleasePass(std::exchange(FEmissiveBlurCtrl, nullptr), AKeepControllers);
}

void TCompositeRenderer::DestroyGlobalIllumPasses(bool AKeepControllers) {
  FreePassInstance(FVoxelizePass);
  ReleasePass(std::exchange(FVoxelizeCtrl, nullptr), AKeepControllers);
  FreePassInstance(FGlobalIllumPass);
  ReleasePass(std::exchange(FGlobalIllumCtrl, nullptr), AKeepControllers);
  FreePassInstance(FGlobalIllumBlurPass);
  ReleasePass(std::exchange(FGlobalIllumBlurCtrl, nullptr), AKeepControllers);
}

void TCompositeRenderer::DestroyFXAAPass(bool AKeepControllers) {
  FreePassInstance(FFXAAPass);
  // A new controller has no image until its pass has run; a flag left set would make GetFinalImage
  // pick that output too early.
  FFXAARan = false;
  ReleasePass(std::exchange(FFXAACtrl, nullptr), AKeepControllers);
}

// Returns whether the caller may go on. False means the renderer or context did not survive the
// pass, or the instance was replaced while it ran. Having nothing to run counts as true, so a pass
// without an instance does not stop the frame.
bool TCompositeRenderer::ExecutePass(TRenderPass*& AInstance, PRenderContext ARenderContext) {
  TKorvaneContext* context = KorvaneContext();
  // The local copy is what the field is compared with after the pass has run.
  TRenderPass* const instance = AInstance;
  if (!context || !instance) return true;
  const TLives running(this, context, instance);
  context->ExecuteRenderPass(instance, ARenderContext);
  // The order matters: AInstance refers to a field of this renderer, so it may be read only once
  // Alive has confirmed that the renderer still exists.
  return running.Alive() && AInstance == instance;
}

// Makes the instance if needed and runs it. Whether it is new is ignored here, so this suits only
// a pass that needs no inputs handed over again; the others call MakePassInstance themselves.
bool TCompositeRenderer::RunPass(TKorvaneRenderPassController* APass, TRenderPass*& AInstance,
                                 PRenderContext ARenderContext, const char* AMissing) {
  if (!APass) throw Exception(AMissing);
  MakePassInstance(APass, AInstance);
  return ExecutePass(AInstance, ARenderContext);
}

// ---------------------------------------------------------------------------
// the frame

bool TCompositeRenderer::BeginOpaqueRendering() {
  Prepare();
  TKorvaneContext* context = KorvaneContext();
  if (!context) return false;
  // The composite step attached the composite texture in the albedo's place
  // and left one draw buffer: the G-buffer's targets are drawn (and so
  // cleared) again.
  if (FAlbedoTexture) context->AttachTextureToDefaultBuffer(FAlbedoTexture->KorvaneTexture(), TRenderTarget::Color_0);
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) {
    buffer->Bind(context);
    try {
      // Prepare needs the buffer bound, and a throw must not leave it bound, hence the unbind on
      // both paths.
      buffer->Prepare(RenderTargets);
    } catch (...) {
      buffer->Unbind(context);
      throw;
    }
    buffer->Unbind(context);
  }
  return inherited::BeginOpaqueRendering();
}

// Returns nothing even when a pass has ended the renderer, so Composite makes its own check
// afterwards.
void TCompositeRenderer::RenderGlobalIllum(PRenderContext ARenderContext) {
  if (!KorvaneContext() || FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) || FGlobalIllumDetail <= 0) return;
  if (!RunPass(FVoxelizeCtrl, FVoxelizePass, ARenderContext,
               "renderer do not contain global illumination voxelize render-pass"))
    return;
  if (!FGlobalIllumCtrl) throw Exception("renderer do not contain global illumination render-pass");
  // A record made anew means a renderer made anew: the blur reads the new
  // output.
  const bool remade = MakePassInstance(FGlobalIllumCtrl, FGlobalIllumPass);
  if (remade) {
    if (auto* gi = dynamic_cast<TKorvaneRenderPassGlobalIllum*>(FGlobalIllumCtrl)) {
      // The position and normals textures are handed over only with a new instance. They are null
      // when the renderer was told to make no targets.
      gi->SetPosition(FPositionTexture ? FPositionTexture->KorvaneTexture() : nullptr);
      gi->SetNormals(FNormalsTexture ? FNormalsTexture->KorvaneTexture() : nullptr);
      gi->SetVoxelGeometry(FVoxelizeCtrl);
    }
  }
  if (!ExecutePass(FGlobalIllumPass, ARenderContext)) return;
  if (!FGlobalIllumBlurCtrl) throw Exception("renderer do not contain global illumination blurring render-pass");
  // MakePassInstance stands first on purpose: with the operands swapped, a true remade would skip
  // the call and the blur could be left without an instance.
  if (MakePassInstance(FGlobalIllumBlurCtrl, FGlobalIllumBlurPass) || remade) {
    FGlobalIllumBlurCtrl->SetGlobalIllumPass(FGlobalIllumCtrl);
  }
  if (FGlobalIllumSoftness > 0) ExecutePass(FGlobalIllumBlurPass, ARenderContext);
}

// Gives the composite its emissive input: the plain texture when the blur is off, the blur's
// output when it is on, and null when there is no context or the pass reports that it cannot go
// on.
TTexture* TCompositeRenderer::RenderEmissiveBlur(PRenderContext ARenderContext) {
  if (!KorvaneContext()) return nullptr;
  TTexture* emissive = FEmissiveTexture ? FEmissiveTexture->KorvaneTexture() : nullptr;
  if (FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) || FEmissiveBlur <= 0) return emissive;
  if (!FEmissiveBlurCtrl) throw Exception("renderer do not contain emissive blur render-pass");
  if (MakePassInstance(FEmissiveBlurCtrl, FEmissiveBlurPass)) {
    FEmissiveBlurCtrl->SetBlurAmount(static_cast<Single>(FEmissiveBlur));
    FEmissiveBlurCtrl->SetEmissiveTexture(emissive);
  }
  if (FEmissiveBlurPass) {
    if (!ExecutePass(FEmissiveBlurPass, ARenderContext)) return nullptr;
    // The area counts only if the blur was limited to lit pixels and really set an area in this
    // run. Composite clears the flag at the start of each frame, so an old rectangle is not
    // reused.
    FEmissiveAreaOnly = FEmissiveBlurCtrl->DrawLitAreaOnly() && FEmissiveBlurCtrl->DrawAreaSet();
    if (FEmissiveAreaOnly) FEmissiveArea = FEmissiveBlurCtrl->DrawArea();
  }
  return FEmissiveBlurCtrl->GetFinalOutputTexture();
}

void TCompositeRenderer::RenderFXAA(PRenderContext ARenderContext) {
  TKorvaneContext* context = KorvaneContext();
  if (!context || FXAASteps <= 0 || FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) return;
  if (!FFXAACtrl) throw Exception("renderer do not contain fxaa render-pass");
  if (MakePassInstance(FFXAACtrl, FFXAAPass)) {
    FFXAACtrl->SetIterations(FXAASteps);
    FFXAACtrl->SetCompositeInputTexture(FCompositeTexture ? FCompositeTexture->KorvaneTexture() : nullptr);
  }
  // When ExecutePass returns false the renderer may be gone, so the flag below must not be
  // written.
  if (!FFXAAPass || !ExecutePass(FFXAAPass, ARenderContext)) return;
  FFXAARan = true;
}

// Builds the final image from the G-buffer, with all passes run from here. The per-frame flags are
// cleared before any pass runs, so an early return leaves GetFinalImage on the inherited image
// rather than last frame's FXAA output.
void TCompositeRenderer::Composite(PRenderContext ARenderContext) {
  Prepare();
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  FFXAARan = false;
  FEmissiveAreaOnly = false;
  FEmissiveTilesOnly = false;
  FTranslucentMarkedOnly = false;
  context->SetMemoryBarrierBits(AllMemoryBarriers());
  // The passes' handlers may free this renderer or make its context anew.
  const TLives composing(this, context);
  RenderGlobalIllum(ARenderContext);
  if (!composing.Alive()) return;
  TTexture* emissive = RenderEmissiveBlur(ARenderContext);
  if (!composing.Alive()) return;
  // A renderer without composite pass renders straight into its composite
  // texture.
  if (FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) return;
  if (!FDeferredCompositeCtrl) throw Exception("renderer do not contain composite render-pass");
  MakePassInstance(FDeferredCompositeCtrl, FDeferredCompositePass);
  // The composite draws into this texture while it reads the albedo, so the albedo must no longer
  // be attached as the target. BeginOpaqueRendering puts it back for the next frame.
  if (FCompositeTexture) context->AttachTextureToDefaultBuffer(FCompositeTexture->KorvaneTexture(), TRenderTarget::Color_0);
  const auto texture = [](TKorvaneTextureBitmap* ABitmap) { return ABitmap ? ABitmap->KorvaneTexture() : nullptr; };
  FDeferredCompositeCtrl->SetAlbedo(texture(FAlbedoTexture));
  FDeferredCompositeCtrl->SetTranslucentAlbedo(texture(FTranslucentAlbedoTexture));
  FDeferredCompositeCtrl->SetAlpha(texture(FAlphaTexture));
  FDeferredCompositeCtrl->SetPosition(texture(FPositionTexture));
  FDeferredCompositeCtrl->SetNormals(texture(FNormalsTexture));
  FDeferredCompositeCtrl->SetEmissive(emissive);
  FDeferredCompositeCtrl->SetEmissiveBlur(FEmissiveBlur);
  // Picks the pass the composite reads. Detail 3 with softness 1.5 gives the blur pass, detail 3
  // with softness 0 the unblurred pass, and detail 0 null, whatever the softness.
  TKorvaneRenderPassController* gi = nullptr;
  if (FGlobalIllumDetail > 0) {
    if (FGlobalIllumSoftness > 0)
      gi = FGlobalIllumBlurCtrl;
    else
      gi = FGlobalIllumCtrl;
  }
  FDeferredCompositeCtrl->SetGlobalIllumPass(gi);
  if (FDeferredCompositePass) {
    // The blur gave the pixels outside its area no colour: the composite
    // adds the emissive colour only within it.
    TDeferredCompositeMaterial* material = FDeferredCompositeCtrl->CompositeMaterial();
    if (material && FEmissiveAreaOnly) {
      material->SetEmissiveArea(FEmissiveArea);
      // Where the blur drew its tiles: only those pixels read it.
      const std::vector<TRect>& rects = FEmissiveBlurCtrl->DrawRects();
      // Drawing only the tiles needs all three: no global illumination input, at least one
      // rectangle, and a material that reads at texel centres. Otherwise the emissive area alone
      // limits the work.
      FEmissiveTilesOnly = !gi && !rects.empty() && material->ReadsTexelCentres(context);
      if (FEmissiveTilesOnly) FDeferredCompositeCtrl->SetEmissiveRects(rects, context->Width(), context->Height());
    }
    // The pixels no translucent draw wrote hold no translucent colour: they
    // are drawn without that step.
    FTranslucentMarkedOnly = material && TranslucentPixelsMarked();
    FDeferredCompositeCtrl->SetTranslucentSplit(FTranslucentMarkedOnly);
    // Undoes the limits that hold for this frame only, so a later draw of the composite pass does
    // not inherit them. It uses fields of this renderer, so it may run only while the renderer and
    // the controller exist.
    const auto done = [&] {
      FDeferredCompositeCtrl->SetTranslucentSplit(false);
      FDeferredCompositeCtrl->ClearEmissiveRects();
      if (material) material->ClearEmissiveArea();
    };
    bool going = false;
    try {
      going = ExecutePass(FDeferredCompositePass, ARenderContext);
    } catch (...) {
      if (composing.Alive() && FDeferredCompositeCtrl) done();
      throw;
    }
    // False may also mean that just the instance was replaced while the renderer lives on. The
    // limits are then still cleared, but FXAA is skipped for this frame.
    if (!going) {
      if (composing.Alive() && FDeferredCompositeCtrl) done();
      return;
    }
    done();
  }
  RenderFXAA(ARenderContext);
}

// Only a renderer owned directly by a viewport can mark pixels, which rules out the renderers
// owned by passes. It also needs a depth-stencil and both the default and the translucent buffer.
bool TCompositeRenderer::MarksTranslucentPixels() const {
  if (!PassWorkSkipping || !dynamic_cast<TKorvaneViewport*>(Owner) || !FDeferredCompositeCtrl ||
      FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl))
    return false;
  TKorvaneContext* context = KorvaneContext();
  return context && context->DepthStencil() && context->DefaultFrameBuf() && context->TranslucentBuf();
}

// Finds the draw buffer a texture is attached to, using the same slots as AttachTargets: the
// normals texture gives Color_3. Albedo and alpha are not in the table, so they give an empty set,
// as do null and unrelated textures.
TRenderTargets TCompositeRenderer::GBufferTargetsOf(const TTexture* ATexture) const {
  TRenderTargets targets;
  if (!ATexture) return targets;
  const std::pair<TKorvaneTextureBitmap*, TRenderTarget> textures[] = {
      {FPositionTexture, TRenderTarget::Color_2}, {FNormalsTexture, TRenderTarget::Color_3},
      {FEmissiveTexture, TRenderTarget::Color_4}};
  for (const auto& [bitmap, target] : textures)
    if (bitmap && bitmap->KorvaneTexture() == ATexture) targets.Include(target);
  return targets;
}

// The FXAA output is used only if that pass completed in the latest Composite call and its
// controller still exists.
TTexture* TCompositeRenderer::GetFinalImage() {
  if (FFXAARan && FFXAACtrl) return FFXAACtrl->GetFinalOutputTexture();
  return inherited::GetFinalImage();
}

// ---------------------------------------------------------------------------
// TForwardRenderer

void TForwardRenderer::EnsureTargets() {
  // A missing alpha, albedo or translucent albedo texture is enough to run CreateTargets again,
  // which makes the whole set and its passes.
  if (!FFlags.Contains(TRendererFlag::IgnoreRenderTargets) &&
      (!FAlphaTexture || !FAlbedoTexture || !FTranslucentAlbedoTexture))
    CreateTargets();
}

void TForwardRenderer::AttachTargets() {
  // OnCreateCompositeTexture may free the renderer.
  if (!FSharedContext && !Fire([&] { CreateContext(); }, this)) return;
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  const bool ignoreTargets = FFlags.Contains(TRendererFlag::IgnoreRenderTargets);
  EnsureTargets();
  const auto texture = [](TKorvaneTextureBitmap* ABitmap) -> TTexture* {
    return ABitmap ? ABitmap->KorvaneTexture() : nullptr;
  };
  // With both flags set there is no G-buffer and no composite step, so opaque and translucent
  // drawing go straight into the composite texture.
  if (ignoreTargets && FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl)) {
    context->AttachTextureToDefaultBuffer(texture(FCompositeTexture), TRenderTarget::Color_0);
    context->AttachTextureToTranslucentBuffer(texture(FCompositeTexture), TRenderTarget::Color_0);
    return;
  }
  context->AttachTextureToDefaultBuffer(texture(FAlbedoTexture), TRenderTarget::Color_0);
  context->AttachTextureToDefaultBuffer(texture(FAlphaTexture), TRenderTarget::Color_1);
  context->AttachTextureToDefaultBuffer(texture(FPositionTexture), TRenderTarget::Color_2);
  context->AttachTextureToDefaultBuffer(texture(FNormalsTexture), TRenderTarget::Color_3);
  context->AttachTextureToDefaultBuffer(texture(FEmissiveTexture), TRenderTarget::Color_4);
  // The translucent buffer has its own colour texture but shares the other four with the default
  // buffer. Translucent colour thus stays apart for the composite to blend, while alpha, position,
  // normals and emissive land in the same textures as the opaque draws.
  context->AttachTextureToTranslucentBuffer(texture(FTranslucentAlbedoTexture), TRenderTarget::Color_0);
  context->AttachTextureToTranslucentBuffer(texture(FAlphaTexture), TRenderTarget::Color_1);
  context->AttachTextureToTranslucentBuffer(texture(FPositionTexture), TRenderTarget::Color_2);
  context->AttachTextureToTranslucentBuffer(texture(FNormalsTexture), TRenderTarget::Color_3);
  context->AttachTextureToTranslucentBuffer(texture(FEmissiveTexture), TRenderTarget::Color_4);
}

}  // namespace Korvane
