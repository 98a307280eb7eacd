/*
 * Runs an offscreen context and the texture it draws into, and brackets the phases of a frame on
 * them. A change of size or scale rebuilds both: targets go first, then the context, then the
 * composite texture, and the new context is made from the new texture. Attaching targets may be
 * postponed, so the steps that begin a phase first catch up on it. The opaque phase comes before
 * the translucent one, as it settles whether the stencil marks translucent pixels and leaves the
 * depth they are tested against. Event handlers may free the renderer midway, so the rebuild
 * checks for that before it touches a member again.
 */
#include "lib/rendering/Korvane.Renderer.h"

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/rtl/Format.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TRenderer, "Korvane.Renderer")
KORVANE_IMPLEMENT_CLASS(TLegacyRenderer, "Korvane.Renderer")

// The rendering area of a render-pass controller (Korvane.Controller).
bool RenderPassOwnerArea(TComponent* AOwner, TPoint& ASize, Single& AScale);
// Makes the viewport and the passes forget a renderer (Korvane.Viewport).
void RendererFreed(TRenderer* ARenderer);

namespace {

// The size and scale of the owner's rendering area, false for an owner that
// has none (only viewports and render-pass controllers have one).
bool OwnerArea(TComponent* AOwner, TPoint& ASize, Single& AScale) {
  // Viewport sizes may be fractional and are rounded to whole pixels, so a width of 640.4 gives a
  // renderer 640 wide.
  if (auto* viewport = dynamic_cast<TKorvaneViewport*>(AOwner)) {
    ASize = {static_cast<Integer>(Round(viewport->Width())), static_cast<Integer>(Round(viewport->Height()))};
    AScale = viewport->ViewportScale();
    return true;
  }
  return RenderPassOwnerArea(AOwner, ASize, AScale);
}

}  // namespace

// Only stores its arguments, with Color_0 as the one render target. The context is left to
// Construct: a virtual CreateContext called from a constructor would run this class's version, not
// a derived one's.
TRenderer::TRenderer(const std::string& AId, TComponent* AOwner, TRendererFlags AFlags,
                     TOnRendererCreateCompositeTexture ACompositeTextureEvent)
    : RenderTargets{TRenderTarget::Color_0},
      Owner(AOwner),
      OnCreateCompositeTexture(ACompositeTextureEvent),
      FId(AId),
      FFlags(AFlags) {}

void TRenderer::Construct() {
  inherited::Construct();
  TPoint size;
  Single scale = 1;
  if (OwnerArea(Owner, size, scale)) {
    // Size and scale are stored first because CreateCompositeTexture reads them from the fields
    // while CreateContext runs.
    FSize = size;
    FScale = scale;
    CreateContext();
  }
}

// DestroyTargets is called here rather than in the destructor because a derived class's override
// can still be reached. An exception from it is swallowed so that the context and the texture are
// freed all the same.
void TRenderer::BeforeDestruction() {
  RendererFreed(this);
  try {
    DestroyTargets(true);
  } catch (...) {
  }
  FreeContextAndTexture();
  inherited::BeforeDestruction();
}

// After BeforeDestruction both pointers are null and this does nothing.
TRenderer::~TRenderer() { FreeContextAndTexture(); }

TTexture* TRenderer::GetFinalImage() { return FCompositeTexture ? FCompositeTexture->KorvaneTexture() : nullptr; }

void TRenderer::FreeContextAndTexture() {
  // The context renders into the texture: it goes first.
  FreeAndNil(FSharedContext);
  // Holders are told before the bitmap is freed, since the texture they hold is looked up through
  // the bitmap.
  WithdrawTexture(FCompositeTexture, TRendererTexture::Picture);
  FreeAndNil(FCompositeTexture);
}

void TRenderer::WithdrawTexture(TKorvaneTextureBitmap* ABitmap, TRendererTexture APart) const {
  // A bitmap without texture object was never handed out.
  if (!ABitmap || !ABitmap->HasTexture()) return;
  const bool ownerStays = Owner && !Owner->ComponentState().Contains(csDestroying);
  TFollowedTexture::Withdraw(ABitmap->KorvaneTexture(), ownerStays ? Owner : nullptr, static_cast<Integer>(APart));
}

void TRenderer::PublishTexture(TKorvaneTextureBitmap* ABitmap, TRendererTexture APart) const {
  // The owner is the key that holders look a texture up by, so a renderer without one publishes
  // nothing.
  if (!ABitmap || !Owner) return;
  TFollowedTexture::Publish(Owner, static_cast<Integer>(APart), ABitmap->KorvaneTexture());
}

// The cast gives nullptr for a null context as well as for one of another class, so callers need
// just one test.
TKorvaneContext* TRenderer::KorvaneContext() const { return dynamic_cast<TKorvaneContext*>(FSharedContext); }

void TRenderer::SetSize(const TPoint& AValue) {
  if (AValue.X != FSize.X || AValue.Y != FSize.Y) ResizeContext(AValue, FScale);
}

void TRenderer::SetScale(Single AValue) {
  if (AValue != FScale)
    ResizeContext(FSize, AValue);
  else
    FScale = AValue;
}

void TRenderer::SetColor(const TAlphaColorF& AValue) { FColor = AValue; }

TFrameBufferObject* TRenderer::DefaultFrameBuf() const {
  TKorvaneContext* context = KorvaneContext();
  return context ? context->DefaultFrameBuf() : nullptr;
}

TFrameBufferObject* TRenderer::TranslucentBuf() const {
  TKorvaneContext* context = KorvaneContext();
  return context ? context->TranslucentBuf() : nullptr;
}

void TRenderer::Resize(const TPoint& ASize, Single AScale) { ResizeContext(ASize, AScale); }

// Compares with the live context, not with FSize. A renderer still at 64 x 64 without a context
// therefore gets one from Resize to 64 x 64, while SetSize with that value stops at its own
// comparison. After a failed CreateContext the same size can be asked for again for the same
// reason.
void TRenderer::ResizeContext(const TPoint& ASize, Single AScale) {
  if (FSharedContext && FSharedContext->Width() == ASize.X && FSharedContext->Height() == ASize.Y &&
      FSharedContext->Scale() == AScale)
    return;
  FSize = ASize;
  FScale = AScale;
  // A false answer means the renderer was freed while its context was being made, so no member may
  // be touched after it.
  if (!Fire([&] { CreateContext(); }, this)) return;
  CreateTargets();
}

void TRenderer::CreateContext() {
  FApplyPending = false;  // a new context is applied anew
  try {
    // The targets go while the old context still exists. Passing false gives up the pass
    // controllers too, so a class that has them makes them anew.
    DestroyTargets(false);
    FreeContextAndTexture();
  } catch (const Exception& E) {
    throw Exception("Failed to destroy renderer context, before creating a new one - " + E.Message());
  }
  TTexture* texture = nullptr;
  // OnCreateCompositeTexture may free the renderer.
  const TLifeWatch life = Life();
  try {
    texture = CreateCompositeTexture();
  } catch (const Exception& E) {
    throw Exception("Failed to create renderer composite texture - " + E.Message());
  }
  // With the renderer gone, FMultisample and FSharedContext are gone too, so this has to return
  // before the next step reads them.
  if (!life.Alive()) return;
  try {
    FSharedContext = TContextManager::CreateFromTexture(texture, FMultisample, true);
  } catch (const Exception& E) {
    throw Exception("Failed to create renderer context - " + E.Message());
  }
}

TTexture* TRenderer::CreateCompositeTexture() {
  // CreateContext has already released the old texture, so these two lines matter when the method
  // is called by itself.
  WithdrawTexture(FCompositeTexture, TRendererTexture::Picture);
  FreeAndNil(FCompositeTexture);
  if (OnCreateCompositeTexture) {
    // The handler gets a copy: a size it writes back does not change FSize.
    TPoint size = FSize;
    TKorvaneTextureBitmap* texture = nullptr;
    // The renderer owns the texture given: one given by a handler that
    // freed the renderer goes with it.
    if (!Fire(OnCreateCompositeTexture, this, this, size, FScale, texture)) {
      if (texture) texture->Free();
      return nullptr;
    }
    FCompositeTexture = texture;
  }
  // A handler that left the texture null falls through to the renderer's own bitmap below.
  if (FCompositeTexture) {
    PublishTexture(FCompositeTexture, TRendererTexture::Picture);
    return FCompositeTexture->KorvaneTexture();
  }
  TKorvaneTextureBitmap* bitmap = CreateKorvaneTextureBitmap();
  // Stored in the owning field before the setup, so that a bitmap whose setup throws is still
  // freed with the renderer. The catch below only has to balance BeginSetup.
  FCompositeTexture = bitmap;
  bitmap->BeginSetup();
  try {
    bitmap->Style = {TTextureStyle::RenderTarget};
    bitmap->SetComponents(TPixelFormatEx::RGBA8);
    bitmap->SetFormat(TPixelFormatEx::BGRA);
    bitmap->SetDataType(dtUnsignedByte);
    bitmap->SetSize(FSize.X, FSize.Y);
    bitmap->SetBitmapScale(FScale);
  } catch (...) {
    bitmap->EndSetup();
    throw;
  }
  bitmap->EndSetup();
  TKorvaneTexture* texture = bitmap->KorvaneTexture();
  texture->SetTextureScale(FScale);
  // Published last, so that holders receive a texture whose format, size and scale are already
  // set.
  PublishTexture(bitmap, TRendererTexture::Picture);
  return texture;
}

// The base has no targets to make; it only clears away old ones through the virtual
// DestroyTargets.
void TRenderer::CreateTargets() { DestroyTargets(false); }

void TRenderer::Apply() {
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  // Runs before the pending test, so the target objects exist even when attaching them is
  // postponed.
  EnsureTargets();
  if (context->BuffersPending()) {
    FApplyPending = true;
    return;
  }
  ApplyTargets(context);
}

// With nothing pending this costs one test, so each step can call it freely. Without a framework
// context the flag is dropped; CreateContext clears it as well, so a new context needs its own
// Apply.
void TRenderer::Prepare() {
  if (!FApplyPending) return;
  // Pending until it succeeded: buffers failing at their first use here are
  // made again at the next use, and attached to then.
  if (TKorvaneContext* context = KorvaneContext()) ApplyTargets(context);
  FApplyPending = false;
}

void TRenderer::ApplyTargets(TKorvaneContext* AContext) {
  AttachTargets();
  // Sharing the depth lets the translucent phase, which clears no depth of its own, hide what lies
  // behind opaque surfaces.
  AContext->LinkDepthBufferToTranslucentBuffer();
}

void TRenderer::Reset() {
  TKorvaneContext* context = KorvaneContext();
  if (!context || context->BuffersPending()) return;
  if (context->DefaultFrameBuf()) context->DefaultFrameBuf()->Reset();
  if (context->TranslucentBuf()) context->TranslucentBuf()->Reset();
}

void TRenderer::BeginMainRenderPass(const TMatrix3D& ACamera, Single AAngleOfView) {
  Prepare();
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  context->BeginSceneRendering();
  // A clip rectangle left on by earlier drawing would cut off parts of the scene.
  context->SetContextState(TContextState::csScissorOff);
  context->SetCameraMatrix(ACamera);
  context->SetCameraAngleOfView(AAngleOfView);
}

void TRenderer::EndMainRenderPass() {
  if (TKorvaneContext* context = KorvaneContext()) context->EndSceneRendering();
}

bool TRenderer::BeginOpaqueRendering() {
  Prepare();
  TKorvaneContext* context = KorvaneContext();
  if (!context) return false;
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  context->BindDefaultBuffer();
  const bool result = context->BeginSceneRendering();
  // Opaque values must replace what the targets hold; blending left from a translucent phase would
  // mix positions and normals into meaningless values.
  context->DisableBlendingBuffers();
  // Reading the request also uses it up, even when the fill is then turned down below, so it
  // cannot leak into a later frame.
  const bool fill = std::exchange(FBackgroundFillSet, false);
  FBackgroundFilled = false;
  // Reset here so that a frame without a translucent phase does not report the previous frame's
  // mark.
  FTranslucentMarked = false;
  // Decided once for the frame: the translucent phase relies on the stencil having been cleared
  // below and must not ask again.
  FMarkTranslucent = MarksTranslucentPixels();
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) {
    // The draw buffers first: each target is then cleared at its own draw
    // buffer, without switching them per target (every switch makes the
    // rasteriser finish what it has queued). The position, normal and
    // emissive targets start at zero, the others at the renderer's colour;
    // under a background fill the albedo at the fill's and the alpha at 0.
    const TRenderTargets drawn = FrameTargets();
    TRenderTargets zeroed =
        drawn * TRenderTargets{TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4};
    // An emissive target (Color_4) does not rule the fill out, because it starts at zero either
    // way.
    FBackgroundFilled =
        fill && !drawn.Contains(TRenderTarget::Color_2) && !drawn.Contains(TRenderTarget::Color_3);
    if (FBackgroundFilled) zeroed = zeroed + (drawn * TRenderTargets{TRenderTarget::Color_1});
    buffer->Prepare(drawn, true);
    // With Color_0 to Color_4 drawn and no fill, Color_2 to Color_4 are zeroed, and Color_0,
    // Color_1 and the depth go into the first clear. With a fill and only Color_0 and Color_1
    // drawn, Color_0 gets the fill colour and Color_1 zero.
    TRenderTargets targets = drawn - zeroed;
    targets.Include(TRenderTarget::Depth);
    if (FMarkTranslucent) targets.Include(TRenderTarget::Stencil);
    buffer->Clear(targets, FBackgroundFilled ? FBackgroundFill : FColor, 1.0f, 0, false);
    if (!zeroed.IsEmpty()) buffer->Clear(zeroed, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0, false);
  }
  return result;
}

// The last call before BeginOpaqueRendering counts; passing false takes back an earlier request.
void TRenderer::SetBackgroundFill(bool AOn, const TAlphaColorF& AColour) {
  FBackgroundFill = AColour;
  FBackgroundFillSet = AOn;
}

void TRenderer::EndOpaqueRendering() {
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  context->UnbindDefaultBuffer();
  context->EndSceneRendering();
}

bool TRenderer::BeginTranslucentRendering() {
  Prepare();
  TKorvaneContext* context = KorvaneContext();
  if (!context) return false;
  // Stays set until EndTranslucentRendering, even when the result is false, so the end call is
  // needed then too.
  context->TranslucentRendering = true;
  context->SetContextState(TContextState::csZTestOn);
  TFrameBufferObject* buffer = context->TranslucentBuf();
  if (buffer) buffer->Bind(context);
  // The barrier and the draw buffers before the clear: a software
  // rasteriser finishes what it has queued at a barrier and at a switch of
  // draw buffers, which would make it draw the clear on its own rather than
  // with the first draws over each part of the targets.
  context->SetMemoryBarrierBit(TMemoryBarrierFlag::FrameBufferBarrierBit);
  if (buffer) {
    buffer->Prepare(FrameTargets(), true);
    // Zero is the neutral start for the blending set below. The other targets and the depth are
    // not cleared and keep what they hold.
    buffer->Clear(TRenderTargets{TRenderTarget::Color_0, TRenderTarget::Color_1}, TAlphaColorF{0, 0, 0, 0}, 1.0f, 0,
                  false);
  }
  const bool result = context->BeginSceneRendering();
  // Every pixel a translucent draw writes gets stencil 1.
  FTranslucentMarked = FMarkTranslucent && buffer;
  if (FTranslucentMarked) {
    context->SetContextState(TContextState::csStencilOn);
    // The test passes whatever the stencil holds, and only the last operation, for a passed depth
    // test, writes the 1. A translucent pixel hidden behind an opaque surface thus stays at 0.
    context->SetStencilFunc(TStencilFunc::Always, 1, 0xFF);
    context->SetStencilOp(TStencilOp::Keep, TStencilOp::Keep, TStencilOp::Replace);
  }
  context->EnableBlendingBuffers();
  // Colours simply add up at index 0, so the order of draws does not matter: 0.2 and 0.3 give 0.5.
  context->SetBlendingByIndex(0, TBlendSetting::Create(true, befAdd, bfOne, bfOne, bfOne, bfOne));
  // Coverage builds up towards 1 without passing it: two draws of 0.5 give 0.5, then 0.5 + 0.5 *
  // (1 - 0.5) = 0.75.
  context->SetBlendingByIndex(
      1, TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
  for (Integer i = 2; i <= 4; ++i)
    context->SetBlendingByIndex(i, TBlendSetting::Create(true, befAdd, bfOne, bfOne, bfOne, bfOne));
  return result;
}

void TRenderer::EndTranslucentRendering() {
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  context->EndSceneRendering();
  // The operations go back to Keep, so that a later user of the stencil does not write marks by
  // accident. The flag itself stays set, as the composite asks for it after this phase.
  if (FTranslucentMarked) {
    context->SetStencilOp(TStencilOp::Keep, TStencilOp::Keep, TStencilOp::Keep);
    context->SetContextState(TContextState::csStencilOff);
  }
  if (TFrameBufferObject* buffer = context->TranslucentBuf()) buffer->Unbind(context);
  context->TranslucentRendering = false;
  context->FetchMemoryBarrierBit();
  context->SetContextState(TContextState::csAlphaBlendOff);
}

// ---------------------------------------------------------------------------
// TCompositeRenderer: the targets a frame draws

TRenderTargets TCompositeRenderer::FrameTargets() const {
  // Gathers what the frame's passes read, then drops the unread ones of Color_2 to Color_4 from
  // RenderTargets.
  if (!PassWorkSkipping || !dynamic_cast<TKorvaneViewport*>(Owner)) return RenderTargets;
  TRenderTargets reads;
  const auto add = [&](const TKorvaneRenderPassController* APass, bool ARuns) {
    if (APass && ARuns) reads += APass->GBufferReads();
  };
  // The built-in passes as Composite runs them.
  const bool composite = !FFlags.Contains(TRendererFlag::IgnoreCompositeCtrl);
  // These conditions must agree with what Composite runs: a pass that runs but is not counted here
  // could read a target still holding an older frame's content.
  const bool gi = !FFlags.Contains(TRendererFlag::IgnoreGlobalIllum) && FGlobalIllumDetail > 0;
  add(FVoxelizeCtrl, gi);
  add(FGlobalIllumCtrl, gi);
  add(FGlobalIllumBlurCtrl, gi && FGlobalIllumSoftness > 0);
  add(FEmissiveBlurCtrl, !FFlags.Contains(TRendererFlag::IgnoreEmissiveBlur) && FEmissiveBlur > 0);
  add(FDeferredCompositeCtrl, composite);
  add(FFXAACtrl, composite && FXAASteps > 0);
  // The passes the frame runs before and after the scene.
  if (TKorvaneContext* context = KorvaneContext())
    if (TRenderPasses* passes = context->RenderPasses())
      for (const auto& pair : *passes)
        if (pair.Value && pair.Value->Enabled())
          add(dynamic_cast<const TKorvaneRenderPassController*>(pair.Value->PassController()), true);
  TRenderTargets targets = RenderTargets;
  // Color_0 and Color_1 stay whatever the passes read. If Color_2 is the only one of the three
  // read, a full set shrinks to Color_0, Color_1 and Color_2.
  for (TRenderTarget target : {TRenderTarget::Color_2, TRenderTarget::Color_3, TRenderTarget::Color_4})
    if (!reads.Contains(target)) targets.Exclude(target);
  return targets;
}

// ---------------------------------------------------------------------------
// TLegacyRenderer

bool TLegacyRenderer::BeginOpaqueRendering() {
  // Takes no background fill and marks no stencil, so BackgroundFilled and TranslucentPixelsMarked
  // stay false for this class.
  Prepare();
  TKorvaneContext* context = KorvaneContext();
  if (!context) return false;
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  context->BindDefaultBuffer();
  const bool result = context->BeginSceneRendering();
  context->DisableBlendingBuffers();
  TRenderTargets targets = RenderTargets;
  targets.Include(TRenderTarget::Depth);
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) buffer->Clear(targets, FColor, 1.0f, 0, false);
  if (FCompositeTexture) context->AttachTextureToDefaultBuffer(FCompositeTexture->KorvaneTexture(), TRenderTarget::Color_0);
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) buffer->Prepare(RenderTargets);
  return result;
}

void TLegacyRenderer::EndOpaqueRendering() {
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  context->UnbindDefaultBuffer();
  context->EndSceneRendering();
}

bool TLegacyRenderer::BeginTranslucentRendering() {
  Prepare();
  TKorvaneContext* context = KorvaneContext();
  if (!context) return false;
  context->TranslucentRendering = true;
  // Depth writing stays on, so draw order matters: a near translucent surface drawn first hides a
  // farther one drawn later.
  context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csFrontFace});
  // This is the buffer the opaque phase drew into, so it is not cleared: the translucent colours
  // blend over that picture.
  context->BindDefaultBuffer();
  const bool result = context->BeginSceneRendering();
  context->EnableBlendingBuffers();
  // The source colour is added as it is and dims what lies beneath: 0.25 over 0.8 gives 0.25 + 0.8
  // * (1 - 0.25) = 0.85.
  context->SetBlendingByIndex(
      0, TBlendSetting::Create(true, befAdd, bfOne, bfOneMinusSrcColor, bfOne, bfOneMinusSrcAlpha));
  if (TFrameBufferObject* buffer = context->DefaultFrameBuf()) buffer->Prepare(RenderTargets);
  return result;
}

// Leaves the blending as set; the next BeginOpaqueRendering turns it off.
void TLegacyRenderer::EndTranslucentRendering() {
  TKorvaneContext* context = KorvaneContext();
  if (!context) return;
  context->UnbindDefaultBuffer();
  context->EndSceneRendering();
  context->TranslucentRendering = false;
}

}  // namespace Korvane
