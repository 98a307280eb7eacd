// The render-pass controller's link to a viewport, its renderer, one scene
// of the pass, its matrices, its rectangle drawing and its managed controls.
#include <algorithm>
#include <cmath>
#include <utility>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/graphics/OpenGL.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

// Looks the owner up as a render pass and reports its stored size and scale side by side, not
// multiplied together. For a null owner or one of another class it returns false and leaves both
// outputs as they were.
bool RenderPassOwnerArea(TComponent* AOwner, TPoint& ASize, Single& AScale) {
  auto* pass = dynamic_cast<TKorvaneRenderPassController*>(AOwner);
  if (!pass) return false;
  ASize = pass->ViewportSize();
  AScale = pass->ViewportScale();
  return true;
}

namespace {
// The viewport's width and height as whole numbers, without its scale: 640 by 480 at scale 2 still
// gives 640 x 480. The scale is kept apart in FViewportScale.
TPoint RoundedSize(TKorvaneViewport* AViewport) {
  return {static_cast<Integer>(Round(AViewport->Width())), static_cast<Integer>(Round(AViewport->Height()))};
}
}  // namespace

// ---------------------------------------------------------------------------
// managed controls

TKorvaneRenderPassController* TKorvaneManagedControl::Pass() const {
  // A null collection, or one of another class, fails the cast, so an item outside a managed list
  // has no pass.
  auto* list = dynamic_cast<TKorvaneManagedControls*>(Collection());
  return list ? list->Pass() : nullptr;
}

// Setting the same control again returns at once, which keeps the list's use count right. The
// field is exchanged before the list is told, so whatever the list sets off already sees the item
// with its new control.
void TKorvaneManagedControl::SetControl(TControl3D* AValue) {
  if (AValue == FControl) return;
  TControl3D* old = std::exchange(FControl, AValue);
  if (auto* list = dynamic_cast<TKorvaneManagedControls*>(Collection())) list->ControlChanged(old, AValue, true);
}

// Clearing the control while the item can still reach its list lowers the use count and releases
// the pass's free notification. A cnExtracting that comes later finds no control and does not
// count it down twice.
void TKorvaneManagedControl::BeforeDestruction() {
  SetControl(nullptr);
  inherited::BeforeDestruction();
}

void TKorvaneManagedControl::AssignTo(TPersistent* ADest) {
  if (auto* item = dynamic_cast<TKorvaneManagedControl*>(ADest)) {
    // The control goes through the target's setter, so the target's own list counts it and its
    // pass asks for the free notification.
    item->SetControl(FControl);
    return;
  }
  inherited::AssignTo(ADest);
}

void TKorvaneManagedControl::Notification(TComponent* AComponent, TOperation AOperation) {
  if (AOperation != opRemove || !FControl || AComponent != static_cast<TComponent*>(FControl)) return;
  TControl3D* old = std::exchange(FControl, nullptr);
  // The control is being freed: its notifications are not touched.
  if (auto* list = dynamic_cast<TKorvaneManagedControls*>(Collection())) list->ControlChanged(old, nullptr, false);
}

TKorvaneRenderPassController* TKorvaneManagedControls::Pass() const {
  return dynamic_cast<TKorvaneRenderPassController*>(Owner());
}

// FIndex holds real controls only. Asking about null therefore means "is there an item without a
// control", which takes the scan in IndexOf.
bool TKorvaneManagedControls::Contains(TControl3D* ACtrl) const {
  if (!ACtrl) return IndexOf(nullptr) >= 0;
  return FIndex.contains(ACtrl);
}

// Keeps FIndex as a use count per control, because several items may hold the same one. With two
// items on a control the count is 2; when one lets go it drops to 1 and Contains stays true; at 0
// the entry is erased. AReleaseOld is false where the old control must not be called, or where
// there is none.
void TKorvaneManagedControls::ControlChanged(TControl3D* AOld, TControl3D* ANew, bool AReleaseOld) {
  TKorvaneRenderPassController* pass = Pass();
  if (ANew) {
    ++FIndex[ANew];
    if (pass) ANew->FreeNotification(pass);
  }
  if (AOld) {
    auto it = FIndex.find(AOld);
    if (it != FIndex.end() && --it->second <= 0) FIndex.erase(it);
    // Done after the count has been lowered: the pass gives up its free notification only if
    // RefersTo no longer finds the control in its lists.
    if (AReleaseOld && pass) pass->ReleaseManagedControl(AOld);
  }
}

void TKorvaneManagedControls::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
  inherited::Notify(AItem, AAction);
  auto* item = dynamic_cast<TKorvaneManagedControl*>(AItem);
  // An item fresh from Add has no control yet. It is skipped here and counted once SetControl
  // gives it one.
  if (!item || !item->Control()) return;
  // An item that joins or leaves with its control.
  if (AAction == cnAdded) ControlChanged(nullptr, item->Control(), false);
  if (AAction == cnExtracting) ControlChanged(item->Control(), nullptr, true);
}

int TKorvaneManagedControls::IndexOf(TControl3D* ACtrl) const {
  // The index answers for absent controls without a scan. A null control is not indexed and goes
  // straight to the loop, which returns the first item without a control.
  if (ACtrl && !FIndex.contains(ACtrl)) return -1;
  for (int i = 0; i < Count(); ++i)
    if (Item(i)->Control() == ACtrl) return i;
  return -1;
}

TKorvaneManagedControl* TKorvaneManagedControls::GetManagedControl(TControl3D* ACtrl) const {
  const int i = IndexOf(ACtrl);
  return i >= 0 ? Item(i) : nullptr;
}

void TKorvaneManagedControls::Remove(TControl3D* ACtrl) {
  const int i = IndexOf(ACtrl);
  if (i >= 0) Delete(i);
}

void TKorvaneManagedControls::Notification(TComponent* AComponent, TOperation AOperation) {
  // A component being freed is compared by address only: its control part
  // may be gone already.
  if (AOperation != opRemove || !AComponent || !FIndex.contains(AComponent)) return;
  // The whole list is walked because more than one item may hold the control. The items stay in
  // the list with a null control, so Count does not change.
  for (int i = 0; i < Count(); ++i) Item(i)->Notification(AComponent, AOperation);
}

// ---------------------------------------------------------------------------
// the pass material

TTexture* TKorvaneRenderPassMaterial::GetPreviousRenderTexture(TContext3D* AContext) {
  // A context of a foreign class throws. A null one is accepted, since the context is used only
  // when the pass has no viewport.
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (AContext && !context) throw EInvalidCast("Invalid class typecast");
  if (!FSource || !FSource->OwnerPass()) return nullptr;
  TKorvaneRenderPassController* pass = FSource->OwnerPass();
  if (TKorvaneViewport* viewport = pass->Viewport()) {
    // The previous renderer is the one that was current when the pass opened its scene; without
    // one the main pass's renderer stands in.
    TRenderer* renderer = pass->PreviousRenderer() ? pass->PreviousRenderer() : viewport->MainPassRenderer();
    // After the main pass the frame's image so far, not the composite
    // texture FXAA and earlier post passes read from.
    if (renderer && renderer == viewport->MainPassRenderer()) return viewport->FrameOutput();
    if (renderer && renderer->CompositeTexture()) return renderer->CompositeTexture()->KorvaneTexture();
    return nullptr;
  }
  return context ? context->GetCurrentTexture() : nullptr;
}

// ---------------------------------------------------------------------------
// construction and destruction

void TKorvaneRenderPassController::AfterConstruction() {
  inherited::AfterConstruction();
  // Type Pre, method RenderListToFBO, blending off, the forward renderer
  // type, its flags, one iteration and the identity texture matrix are the
  // fields' start values; a pass class may have set its own already.
  TKorvaneViewport* candidate = dynamic_cast<TKorvaneViewport*>(Owner());
  // The owner may also be a 3D control; then the viewport showing that control is taken, and one
  // of another class throws. If no viewport is found the pass is still constructed, but
  // CreateRenderer returns without making a renderer until a viewport is linked.
  if (!candidate)
    if (auto* control = dynamic_cast<TControl3D*>(Owner()); control && control->Viewport()) {
      candidate = dynamic_cast<TKorvaneViewport*>(control->Viewport()->GetObject());
      if (!candidate) throw EInvalidCast("Invalid class typecast");
    }
  if (candidate) {
    // Linked through the fields and not through SetViewport, which would also call AddRenderPass.
    // Size and scale have to be set before CreateRenderer below.
    FViewport = candidate;
    FViewport->FreeNotification(this);
    FViewportSize = RoundedSize(candidate);
    FViewportScale = candidate->ViewportScale();
  }
  CreateRenderer();
  ResetRendererSize();
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  CreateAllowedControls();
  CreateIgnoredControls();
}

void TKorvaneRenderPassController::BeforeDestruction() {
  // The pass is disabled first, while its viewport and renderer are still in place.
  SetEnabled(false);
  // Freed while its scene is open (by one of its handlers): the viewport
  // draws with what it drew before, not with the renderer going with it.
  if (FViewport && FRenderer && !FViewport->ComponentState().Contains(csDestroying) &&
      FViewport->CurrentRenderer() == FRenderer)
    FViewport->SetCurrentRenderer(FPreviousRenderer);
  if (FViewport && FViewport->ComponentState().Contains(csDestroying))
    DropViewport();
  else
    SetViewport(nullptr);
  FreeOwnShader();
  inherited::BeforeDestruction();
}

// Takes ownership of ASource: the pass frees it at the next AdoptShader or in BeforeDestruction.
// The former own shader is freed before ASource is stored, so the two must be different objects.
void TKorvaneRenderPassController::AdoptShader(TKorvaneRenderPassMaterialSource* ASource) {
  FreeOwnShader();
  FOwnShader = ASource;
  SetShader(ASource);
}

void TKorvaneRenderPassController::FreeOwnShader() {
  // The field is emptied before Free, so a call that comes back here during the free finds nothing
  // left to release. FShader is cleared only if it points at the same object; a shader the pass
  // does not own stays set.
  TKorvaneRenderPassMaterialSource* own = std::exchange(FOwnShader, nullptr);
  if (!own) return;
  if (FShader == own) FShader = nullptr;
  own->Free();
}

TKorvaneRenderPassController::~TKorvaneRenderPassController() {
  // Freeing the lists lets their items drop their controls, which can lead back to
  // ReleaseReference; that returns at once while the pass carries csDestroying.
  FreeAndNil(FIgnoredControls);
  FreeAndNil(FAllowedControls);
  FreeOwnedRenderer();
  FreeAndNil(FRectVBuffer);
  FreeAndNil(FDrawRectsVBuffer);
  FreeAndNil(FScratchTexture);
}

// FRenderer is null before Free runs, so code reached from there cannot use the renderer through
// this pass. A renderer that is not owned is let go without being freed.
void TKorvaneRenderPassController::FreeOwnedRenderer() {
  TRenderer* renderer = FRenderer;
  FRenderer = nullptr;
  if (renderer && FOwnsRenderer) renderer->Free();
  FOwnsRenderer = false;
}

void TKorvaneRenderPassController::SetName(const std::string& ANewName) {
  inherited::SetName(ANewName);
  // The Id follows the name in the designer only. At run time a rename leaves the Id, and with it
  // the registration in the context, unchanged.
  if (ComponentState().Contains(csDesigning)) SetId(ANewName);
}

void TKorvaneRenderPassController::Notification(TComponent* AComponent, TOperation AOperation) {
  TKorvaneController::Notification(AComponent, AOperation);
  if (AOperation != opRemove || !AComponent) return;
  if (AComponent == FViewport) {
    // While either side is being destroyed the link is simply dropped. Otherwise
    // SetViewport(nullptr) does the full unlinking, including the removal of the pass's entries
    // from the context.
    if (ComponentState().Contains(csDestroying) || FViewport->ComponentState().Contains(csDestroying))
      DropViewport();
    else
      SetViewport(nullptr);
  }
  if (FShader && AComponent == FShader->InputPass()) FShader->SetInputPass(nullptr);
  // The passes of the pass's own renderer are the pass's components.
  if (auto* renderer = dynamic_cast<TCompositeRenderer*>(FRenderer)) renderer->PassFreed(AComponent);
  if (FIgnoredControls) FIgnoredControls->Notification(AComponent, AOperation);
  if (FAllowedControls) FAllowedControls->Notification(AComponent, AOperation);
}

// ---------------------------------------------------------------------------
// viewport link and registration

void TKorvaneRenderPassController::DropViewport() {
  // A viewport being destroyed has dropped its list already (and may be no
  // viewport any more).
  if (FViewport && !FViewport->ComponentState().Contains(csDestroying)) FViewport->ForgetRenderPass(this);
  FViewport = nullptr;
  FPreviousRenderer = nullptr;
}

void TKorvaneRenderPassController::SetViewport(TKorvaneViewport* AValue) {
  // The old viewport is still in FViewport for these steps on purpose: RemovePasses reaches the
  // context through it, so the entry would stay behind if the field were replaced first. Passing
  // the same viewport again skips RemoveRenderPass but still removes the entry and goes through
  // the steps below.
  if (FViewport && AValue != FViewport) FViewport->RemoveRenderPass(this);
  RemovePasses(FId, FId);
  if (FViewport && FViewport != AValue) FViewport->RemoveFreeNotification(this);
  FViewport = AValue;
  if (!AValue) {
    FPreviousRenderer = nullptr;
    return;
  }
  AValue->FreeNotification(this);
  // A size of its own (a shadow map's 1024 x 1024) stays; only what is
  // unset comes from the viewport.
  if (FViewportSize.X == 0 || FViewportSize.Y == 0) FViewportSize = RoundedSize(AValue);
  if (FViewportScale == 0) FViewportScale = AValue->ViewportScale();
  if (!FRenderer)
    CreateRenderer();
  else
    ResizeRenderer(FViewportSize, FViewportScale);
  ResetRendererSize();
  // The pass joins the list last, once it has a size, a scale and a renderer. UpdateRenderPass
  // registers nothing while RendererContext() is null.
  AValue->AddRenderPass(this);
}

// Registers the pass in the shared context of the main pass's renderer, under its Id. A missing
// entry is created, the pass's own entry is refreshed in place, and another pass's entry is left
// alone, so the method can be called again after a change of Id, type or method.
void TKorvaneRenderPassController::UpdateRenderPass() {
  if (!FViewport) {
    if (auto* viewport = dynamic_cast<TKorvaneViewport*>(Owner()))
      SetViewport(viewport);
    else
      return;
  }
  auto* context = dynamic_cast<TKorvaneContext*>(
      FViewport->MainPassRenderer() ? FViewport->MainPassRenderer()->SharedContext() : nullptr);
  // Without a main renderer context or a context of its own the pass quietly stays unregistered,
  // and so does an internal pass.
  if (!context || !RendererContext() || IsInternal()) return;
  if (!context->RenderPasses()) return;
  if (FId.empty()) {
    // The dictionary is keyed by Id: a pass without one is not run.
    Log::w("<WARNING> render pass %s (%s) has an empty Id - not registered with the viewport",
           {Name(), ClassName()});
    return;
  }
  TRenderPass* entry = nullptr;
  if (!context->RenderPasses()->TryGetValue(FId, entry) || !entry) {
    // The record is made with this pass's own context, not with the shared one whose dictionary
    // holds it. RebindRenderPass compares against that context later.
    entry = TRenderPass::Create(RendererContext(), this);
    context->RenderPasses()->AddOrSetValue(FId, entry);
    if (FType == TRenderPassType::Intermediate) context->AddIntermediatePass(entry);
  } else if (entry->Controller() != static_cast<TObject*>(this)) {
    // Another pass holds the Id: its entry stays its own and this pass
    // stays unregistered.
    Log::w("<WARNING> render pass id \"%s\" is used by another pass - %s not registered", {FId, Name()});
    return;
  }
  entry->Id = FId;
  entry->_Type = FType;
  entry->Method = FMethod;
  // These two handlers are how the context's run of the record comes back to this pass.
  // ApplyToRenderPass comes last, so it can change what was set here.
  entry->OnBeginRendering = TOnRenderingPass(this, &TKorvaneRenderPassController::HandleBeginRendering);
  entry->OnEndRendering = TOnRenderingPass(this, &TKorvaneRenderPassController::HandleEndRendering);
  ApplyToRenderPass(entry);
}

// Replaces the dictionary entry after the renderer has changed, since the entry was made for the
// old renderer's context. It does nothing if the pass is not registered, if the Id belongs to
// another pass, or if the context is still the same one, which makes it cheap to call after each
// renderer change.
void TKorvaneRenderPassController::RebindRenderPass() {
  if (!FViewport || !FViewport->MainPassRenderer()) return;
  auto* context = dynamic_cast<TKorvaneContext*>(FViewport->MainPassRenderer()->SharedContext());
  if (!context || !context->RenderPasses()) return;
  TRenderPass* entry = nullptr;
  if (!context->RenderPasses()->TryGetValue(FId, entry) || !entry) return;
  if (entry->Controller() != static_cast<TObject*>(this) || entry->Context() == RendererContext()) return;
  context->RenderPasses()->Remove(FId);
  UpdateRenderPass();
}

// Makes a record wired like the one in UpdateRenderPass but puts it in no dictionary, checks for
// no Id conflict and does not call ApplyToRenderPass. The context argument is not used; without a
// renderer context of its own the pass returns null.
TRenderPass* TKorvaneRenderPassController::CreateRenderPassInstance(TContext3D*) {
  if (!RendererContext()) return nullptr;
  TRenderPass* pass = TRenderPass::Create(RendererContext(), this);
  pass->Id = FId;
  pass->_Type = FType;
  pass->Method = FMethod;
  pass->OnBeginRendering = TOnRenderingPass(this, &TKorvaneRenderPassController::HandleBeginRendering);
  pass->OnEndRendering = TOnRenderingPass(this, &TKorvaneRenderPassController::HandleEndRendering);
  return pass;
}

void TKorvaneRenderPassController::SetId(const std::string& AValue) {
  // The old Id is copied because the entry is stored under it while FId already holds the new one.
  // With an empty new Id the old entry is removed and the viewport is not asked to register again.
  const std::string old = FId;
  FId = AValue;
  if (old != AValue) RemovePasses(old, AValue);
  if (!FId.empty() && FViewport) FViewport->UpdateRenderPasses();
}

void TKorvaneRenderPassController::SetType(TRenderPassType AValue) {
  FType = AValue;
  if (!FId.empty() && FViewport) FViewport->UpdateRenderPasses();
}

void TKorvaneRenderPassController::SetViewportSizeAndScaleWithoutResize(TComponent* AViewport, const TPoint& ASize,
                                                                         Single AScale) {
  // Only the fields and the two recalculation flags change: the renderer keeps its present size
  // and the pass is not added to the viewport's list. A null AViewport leaves the current link as
  // it is.
  FViewportSize = ASize;
  FViewportScale = AScale;
  if (AViewport) {
    auto* viewport = dynamic_cast<TKorvaneViewport*>(AViewport);
    if (!viewport) throw EInvalidCast("Invalid class typecast");
    if (FViewport != viewport) {
      if (FViewport) FViewport->RemoveFreeNotification(this);
      FViewport = viewport;
      FViewport->FreeNotification(this);
    }
  }
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

void TKorvaneRenderPassController::RemoveContextPasses(TContext3D* AContext, const std::string& AOldId,
                                                       const std::string& ANewId) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context || !context->RenderPasses()) return;
  // Only the pass's own entries: another pass's entry under the same Id stays.
  for (const std::string& id : {AOldId, ANewId}) {
    // The controller test keeps entries of other passes in place. The two Ids may be equal, as
    // when SetViewport passes FId twice; the second lookup then has nothing left to remove.
    TRenderPass* entry = nullptr;
    if (context->RenderPasses()->TryGetValue(id, entry) && entry &&
        entry->Controller() == static_cast<TObject*>(this))
      context->RenderPasses()->Remove(id);
  }
}

void TKorvaneRenderPassController::RemovePasses(const std::string& AOldId, const std::string& ANewId) {
  if (!FViewport || !FViewport->MainPassRenderer()) return;
  RemoveContextPasses(FViewport->MainPassRenderer()->SharedContext(), AOldId, ANewId);
}

// ---------------------------------------------------------------------------
// renderer

void TKorvaneRenderPassController::SetRenderer(TRenderer* AValue) {
  // Setting the current renderer again must not reach FreeOwnedRenderer, which would free the
  // object about to be kept. A renderer given from outside stays the caller's to free, hence
  // FOwnsRenderer is false below.
  if (AValue == FRenderer) return;
  FreeOwnedRenderer();
  FRenderer = AValue;
  FOwnsRenderer = false;
  RebindRenderPass();
}

// Clears pointers to a renderer that is going away and frees nothing. With the ownership flag off
// as well, FreeOwnedRenderer will not touch it again.
void TKorvaneRenderPassController::ForgetRenderer(TRenderer* ARenderer) {
  if (FPreviousRenderer == ARenderer) FPreviousRenderer = nullptr;
  // Its own renderer freed by someone else.
  if (FRenderer == ARenderer) {
    FRenderer = nullptr;
    FOwnsRenderer = false;
  }
}

void TKorvaneRenderPassController::CreateRenderer() {
  // A renderer is made only with a viewport linked. The old one is freed before the new one is
  // created, so pointers to it or to its context must not be kept across this call.
  if (!FViewport) return;
  FreeOwnedRenderer();
  FOwnsRenderer = true;
  const TOnRendererCreateCompositeTexture event(this, &TKorvaneRenderPassController::DoCreateCompositeTexture);
  switch (FRendererType) {
    case TRendererType::ForwardRenderer:
      FRenderer = TForwardRenderer::Create(FId, this, FRendererFlags, event);
      break;
    case TRendererType::LegacyRenderer:
      FRenderer = TLegacyRenderer::Create(FId, this, FRendererFlags, event);
      break;
    // By now the former renderer is gone, so an unsupported type leaves the pass without one.
    default: throw Exception("renderer type not supported in render-pass " + FId);
  }
  RebindRenderPass();
}

void TKorvaneRenderPassController::ApplyRenderer() {
  if (FRenderer) FRenderer->Apply();
}

void TKorvaneRenderPassController::ResizeRenderer(const TPoint& ASize, Single AScale) {
  if (!FRenderer) return;
  // The renderer's OnCreateCompositeTexture may free the pass.
  if (!Fire([&] { FRenderer->Resize(ASize, AScale); }, this)) return;
  // Has an effect only if the resize left the renderer with a context other than the one the
  // registered entry was made for.
  RebindRenderPass();
}

void TKorvaneRenderPassController::SetRendererColor(const TAlphaColorF& AColor) {
  if (FRenderer) FRenderer->SetColor(AColor);
}

void TKorvaneRenderPassController::RecreateRenderer(TContext3D*, Integer, Integer) {
  // An owned renderer is made anew; one set from outside is kept and only applied again.
  if (!FRenderer || FOwnsRenderer) CreateRenderer();
  if (FRenderer) ApplyRenderer();
}

void TKorvaneRenderPassController::ResetRendererSize() {
  if (!FViewport || !FRenderer) return;
  // Reset comes before the renderer is replaced or, if it belongs to someone else, applied again.
  FRenderer->Reset();
  const Single s = FViewport->ViewportScale();
  RecreateRenderer(RendererContext(), static_cast<Integer>(Round(FViewport->Width() * s)),
                   static_cast<Integer>(Round(FViewport->Height() * s)));
}

void TKorvaneRenderPassController::SetRendererType(TRendererType AValue) {
  FRendererType = AValue;
  // Made at the pass's size; applying gives it its targets (and a composite
  // renderer its passes) for the next frame.
  CreateRenderer();
  ApplyRenderer();
}

void TKorvaneRenderPassController::ApplyBackgroundColor() {
  // The colour is the pass's own with FOverwriteColor, otherwise the viewport's, and opaque black
  // without a viewport. DoOnRenderPass calls this at the start of a scene, so a changed viewport
  // colour is picked up by then.
  if (!FRenderer) return;
  if (FOverwriteColor)
    FRenderer->SetColor(TAlphaColorF::Create(FBackgroundColor));
  else
    FRenderer->SetColor(FViewport ? TAlphaColorF::Create(FViewport->Color()) : TAlphaColorF{0, 0, 0, 1});
}

void TKorvaneRenderPassController::SetOverwriteColor(bool AValue) {
  FOverwriteColor = AValue;
  ApplyBackgroundColor();
}

void TKorvaneRenderPassController::SetBackgroundColor(TAlphaColor AValue) {
  FBackgroundColor = AValue;
  ApplyBackgroundColor();
}

// ---------------------------------------------------------------------------
// sizes

void TKorvaneRenderPassController::SetViewportSize(const TPoint& AValue) {
  // Unlike UpdateOnResize this resizes the present renderer and does not make a new one. The size
  // lasts through a viewport resize only if FOverwriteViewportSize is set; otherwise
  // UpdateOnResize replaces it with the viewport's.
  FViewportSize = AValue;
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  ResizeRenderer(FViewportSize, FViewportScale);
}

void TKorvaneRenderPassController::UpdateOnResize() {
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
  if (FViewport) {
    // A size set explicitly for the pass (OverwriteViewportSize) stays; the
    // scale always follows the viewport.
    if (!FOverwriteViewportSize) FViewportSize = RoundedSize(FViewport);
    FViewportScale = FViewport->ViewportScale();
  }
  ResetRendererSize();
}

// Picks a base size, then scales it. The base is the pass's own size if that overrides, else the
// arguments if both are positive, else the context's size. With arguments 800 x 600,
// FScaleViewportSize on, a viewport scale of 1.5 and a context scale of 2, it goes to 1200 x 900
// and then to 2400 x 1800.
TSize TKorvaneRenderPassController::ComputeRenderingSize(TContext3D* AContext, Integer AWidth, Integer AHeight) {
  TContext3D* own = RendererContext();
  if (!own) return TSize{0, 0};
  // A context that is not a TKorvaneContext gets the arguments back unscaled.
  if (!dynamic_cast<TKorvaneContext*>(own)) return TSize{AWidth, AHeight};
  TPoint size;
  if (FOverwriteViewportSize)
    size = FViewportSize;
  else if (AWidth > 0 && AHeight > 0)
    size = {AWidth, AHeight};
  else
    size = {own->Width(), own->Height()};
  if (FScaleViewportSize) {
    size.X = static_cast<Integer>(Round(size.X * static_cast<Double>(FViewportScale)));
    size.Y = static_cast<Integer>(Round(size.Y * static_cast<Double>(FViewportScale)));
  }
  size.X = static_cast<Integer>(Round(size.X * static_cast<Double>(own->Scale())));
  size.Y = static_cast<Integer>(Round(size.Y * static_cast<Double>(own->Scale())));
  return TSize{size.X, size.Y};
}

// ---------------------------------------------------------------------------
// one scene

void TKorvaneRenderPassController::BeginRenderPassRendering(TContext3D*, TAlphaColor, Single, Cardinal) {
  if (!FViewport || !FRenderer || !RendererContext()) return;
  // Remembered before the switch, so that EndRenderPassRendering can put it back;
  // GetPreviousRenderTexture also reads it to find the image this pass starts from.
  FPreviousRenderer = FViewport->CurrentRenderer();
  FViewport->SetCurrentRenderer(FRenderer);
  FViewport->ApplyLightSettings(RendererContext());
  BindRenderer();
}

// The counterpart of BeginRenderPassRendering: the scene is closed first, then the viewport gets
// its former renderer back.
void TKorvaneRenderPassController::EndRenderPassRendering(TContext3D*) {
  if (RendererContext()) UnbindRenderer();
  // The viewport draws with what it drew before the pass.
  if (FViewport) FViewport->SetCurrentRenderer(FPreviousRenderer);
}

void TKorvaneRenderPassController::BindRenderer() {
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  // The buffer is bound before the scene begins, and UnbindRenderer undoes the two in reverse
  // order.
  context->BindDefaultBuffer();
  context->BeginSceneRendering();
}

void TKorvaneRenderPassController::UnbindRenderer() {
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  context->EndSceneRendering();
  context->UnbindDefaultBuffer();
}

// A handler may also free the pass's record (a new renderer type or a resize
// makes the context holding it anew): the next handler is not told of it,
// and the context ends the pass.
void TKorvaneRenderPassController::HandleBeginRendering(TContext3D*, Integer ACount, TRenderPass* APass) {
  const TLifeWatch record = APass ? APass->Life() : TLifeWatch();
  if (FRenderer && !Fire(OnBeginRender, this, this, RendererContext(), ACount, APass)) return;
  if (APass && !record.Alive()) return;
  DoOnRenderPass(ACount, APass);
}

void TKorvaneRenderPassController::HandleEndRendering(TContext3D*, Integer ACount, TRenderPass* APass) {
  const TLifeWatch record = APass ? APass->Life() : TLifeWatch();
  // The reverse of HandleBeginRendering: there OnBeginRender comes before the setup, here the
  // setup is taken down before OnEndRender. Fire gives false when the pass did not outlive the
  // call, and then no member may be read.
  if (!Fire([&] { DoOnRenderPassEnd(ACount, APass); }, this)) return;
  if (APass && !record.Alive()) return;
  if (FRenderer) Fire(OnEndRender, this, this, RendererContext(), ACount, APass);
}

void TKorvaneRenderPassController::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // The view matrix cached for the last scene is dropped, so the next GetViewMatrix asks the
  // camera again.
  FRecalcViewMatrix = true;
  if (TContext3D* context = RendererContext()) {
    FPrevViewMatrix = context->CurrentCameraMatrix();
    FPrevProjMatrix = context->CurrentProjectionMatrix();
    ApplyBackgroundColor();
    Fire(OnBeginSetup, this, this, context, ACount, APass);  // nothing follows; overrides check
  }
}

void TKorvaneRenderPassController::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  if (FRenderer && !Fire(OnEndSetup, this, this, RendererContext(), ACount, APass)) return;
  FRecalcViewMatrix = true;
  // Puts back the camera matrix saved in DoOnRenderPass, so what the pass set for its scene does
  // not stay in the context.
  if (TContext3D* context = RendererContext()) context->SetCameraMatrix(FPrevViewMatrix);
}

// ---------------------------------------------------------------------------
// matrices

TMatrix3D TKorvaneRenderPassController::GetViewMatrix(TContext3D* AContext) {
  // The matrix is cached until the flag is raised again. The viewport's camera comes first, then
  // the pass's own context, then the one passed in, and identity if there is none of these.
  if (FRecalcViewMatrix) {
    TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
    if (camera)
      FViewMatrix = camera->CameraMatrix();
    else if (TContext3D* own = RendererContext())
      FViewMatrix = own->CurrentCameraMatrix();
    else if (AContext)
      FViewMatrix = AContext->CurrentCameraMatrix();
    else
      FViewMatrix = TMatrix3D::Identity();
    FRecalcViewMatrix = false;
  }
  return FViewMatrix;
}

TMatrix3D TKorvaneRenderPassController::GetViewMatrix() {
  return FRenderer ? GetViewMatrix(RendererContext()) : TMatrix3D::Identity();
}

TMatrix3D TKorvaneRenderPassController::GetProjectionMatrix(TContext3D*) {
  if (FRecalcProjMatrix) {
    // A pass with its own size cannot use a projection made for another shape, so it builds one
    // from its aspect: 1024 x 1024 gives 1, 1600 x 800 gives 2. A height of 0 counts as aspect 1
    // to avoid the division, and without a camera the angle is 45 degrees.
    if (FOverwriteViewportSize) {
      TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr;
      const Single angle = camera ? camera->AngleOfView() : 45.0f;
      const Single aspect = FViewportSize.Y == 0 ? 1.0f
                                                 : static_cast<Single>(FViewportSize.X) / FViewportSize.Y;
      FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(DegToRad(angle), aspect, 1, 1000);
      FRecalcProjMatrix = false;
    } else if (TContext3D* own = RendererContext()) {
      FProjMatrix = own->CurrentProjectionMatrix();
      // The flag is lowered only once a matrix was obtained. Without a context it stays up, the
      // old matrix is returned and the next call tries again.
      FRecalcProjMatrix = false;
    }
  }
  return FProjMatrix;
}

TMatrix3D TKorvaneRenderPassController::GetProjectionMatrix() {
  return FRenderer ? GetProjectionMatrix(RendererContext()) : TMatrix3D::Identity();
}

TMatrix3D TKorvaneRenderPassController::GetCurrentModelViewProjectionMatrix() {
  TContext3D* own = RendererContext();
  return own ? own->CurrentModelViewProjectionMatrix() : TMatrix3D::Identity();
}

void TKorvaneRenderPassController::SetInputPass(TKorvaneRenderPassController* APass) {
  // Without a shader the input is not remembered anywhere, so the shader has to be set before the
  // input pass. A null APass clears the input.
  if (!FShader) return;
  // The pass hears of the input pass being freed (Notification clears it).
  if (APass && APass != this) APass->FreeNotification(this);
  FShader->SetInputPassRaw(APass);
}

TTexture* TKorvaneRenderPassController::GetOutputTexture() {
  if (!FViewport) return nullptr;
  if (TKorvaneTextureBitmap* texture = GetFBOTexture()) return texture->KorvaneTexture();
  Log::d("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked", {ClassName()});
  return nullptr;
}

// ---------------------------------------------------------------------------
// the rectangle

void TKorvaneRenderPassController::RenderToContext(TContext3D*, TTexture* ATexture, const TRectF& ARect,
                                                   const TPointF&) {
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) return;
  const bool designing = ComponentState().Contains(csDesigning);
  TTexture* destination = nullptr;
  // The texture is only checked here, not attached; the caller must have bound the target already.
  // A method other than RectToFBO throws at run time, while in the designer drawing goes on even
  // without a destination.
  if (FMethod == TRenderPassMethod::RectToFBO)
    destination = ATexture;
  else if (!designing)
    throw Exception(FMethod == TRenderPassMethod::RenderListToFBO
                        ? "TRenderPassMethod.RenderListToFBO failed - unsupported for rendering branch"
                        : "TRenderPassMethod.<unknown> failed - unsupported for rendering branch");
  if (!destination && !designing) throw Exception("RenderToContext failed - invalid destination texture");
  // No scene was opened in this case, so there is none to end.
  if (!context->BeginSceneRendering()) return;
  // The draw tells the pass record's OnApplyMaterial, whose handler may free
  // this pass, the viewport or its form, or make the context anew (a resize,
  // a renderer type set): what the draw set is given back to the context
  // while it lives, and nothing of this pass is touched afterwards.
  const TLifeWatch contextLife = context->Life();
  try {
    const Integer w = static_cast<Integer>(Round(ARect.Width()));
    const Integer h = static_cast<Integer>(Round(ARect.Height()));
    if (!FRectVBuffer || FRectLastSize.X != w || FRectLastSize.Y != h) {
      FreeAndNil(FRectVBuffer);
      FRectLastSize = {w, h};
      FRectVBuffer = TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
      const TPoint3D corners[4] = {{ARect.Left, ARect.Top, 0}, {ARect.Right, ARect.Top, 0},
                                   {ARect.Left, ARect.Bottom, 0}, {ARect.Right, ARect.Bottom, 0}};
      // The second coordinate runs upwards: the top corners get 1 and the bottom corners 0. The
      // vertices are in strip order, top left, top right, bottom left, bottom right.
      const TPointF uv[4] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
      for (Integer i = 0; i < 4; ++i) {
        FRectVBuffer->SetVertices(i, corners[i]);
        FRectVBuffer->SetTexCoord0(i, uv[i]);
      }
    }
    auto* material =
        dynamic_cast<TKorvaneRenderPassMaterial*>(TMaterialSource::ValidMaterial(FShader));
    if (!material) {
      if (!designing) throw Exception("pass-controller: failed to render to context - missing material shader");
    } else {
      context->SetMatrix(TMatrix3D::Identity());
      context->SetContextStates({TContextState::cs2DScene, TContextState::csZTestOff, TContextState::csZWriteOff,
                                 TContextState::csScissorOff, TContextState::csFrontFace});
      const TBlendSettings saved = context->GetBlendings();
      // Kept in a local because the restore step below can run after this pass was freed. It works
      // with locals alone and reads no member.
      const bool scissor = FDrawAreaSet;
      const TFinally restore([&] {
        if (!contextLife.Alive()) return;
        if (scissor) context->SetContextState(TContextState::csScissorOff);
        context->SetBlendings(saved);
        // The context draws the scene again afterwards (the composite runs
        // on the frame's own context).
        context->SetContextState(TContextState::cs3DScene);
      });
      context->SetBlendings(Blendings);
      if (!FDrawRects.empty()) {
        // Each rectangle as the part of the whole one it covers: the same
        // positions and texture coordinates at its corners (its texels,
        // row 0 first, are the 2D mapping's pixels from the bottom).
        const auto count = static_cast<Integer>(FDrawRects.size() * 6);
        if (!FDrawRectsVBuffer)
          FDrawRectsVBuffer =
              TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, count);
        else
          FDrawRectsVBuffer->SetLength(count);
        // At least 1, so that an empty target rectangle does not lead to a division by zero.
        const Single width = std::max(1.0f, ARect.Width()), height = std::max(1.0f, ARect.Height());
        Integer i = 0;
        for (const TRect& r : FDrawRects) {
          // The rectangles count y from the bottom, so r.Bottom is the upper edge on screen. In a
          // 100 x 50 target at the origin, the rectangle from (10, 20) to (30, 40) has its upper
          // left corner at position (10, 10) with texture coordinate (0.1, 0.8), just where the
          // whole rectangle's mapping puts it.
          const Single x[2] = {Single(r.Left), Single(r.Right)}, y[2] = {Single(r.Bottom), Single(r.Top)};
          // The strip's two triangles: top left, top right, bottom left;
          // bottom left, top right, bottom right.
          for (const auto& [cx, cy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}}) {
            FDrawRectsVBuffer->SetVertices(i, TPoint3D{ARect.Left + x[cx], ARect.Bottom - y[cy], 0});
            FDrawRectsVBuffer->SetTexCoord0(i, TPointF{x[cx] / width, y[cy] / height});
            ++i;
          }
        }
        context->DirectDrawPrimitives(TKorvanePrimitivesKind::Triangles, FDrawRectsVBuffer->Buffer(), nullptr,
                                      FDrawRectsVBuffer->VertexDeclarations(), FDrawRectsVBuffer->VertexSize(),
                                      count, 2, 0);
      } else {
        if (scissor) {
          context->SetContextState(TContextState::csScissorOn);
          // OpenGL counts the scissor box from the lower left and takes a width and height, so Top
          // is passed as the lower edge. A negative size would be a GL error, hence the limit of
          // 0; an empty area draws nothing.
          glScissor(FDrawArea.Left, FDrawArea.Top, std::max(0, FDrawArea.Width()),
                    std::max(0, FDrawArea.Height()));
        }
        // Four vertices in strip order, drawn without indices (2-byte
        // indices with a count of 0 draw the vertices as they are).
        context->DirectDrawPrimitives(TKorvanePrimitivesKind::TriangleStrip, FRectVBuffer->Buffer(), nullptr,
                                      FRectVBuffer->VertexDeclarations(), FRectVBuffer->VertexSize(), 4, 2, 0);
      }
    }
  } catch (...) {
    // The restore step has run by now, since its scope was left on the way here. The scene is
    // ended on this path too, so a failed draw does not leave it open.
    if (contextLife.Alive()) context->EndSceneRendering();
    throw;
  }
  if (contextLife.Alive()) context->EndSceneRendering();
}

// A single area replaces the rectangle list: with FDrawRects empty, RenderToContext draws the
// whole rectangle under a scissor box.
void TKorvaneRenderPassController::SetDrawArea(const TRect& AArea) {
  FDrawArea = AArea;
  FDrawAreaSet = true;
  FDrawRects.clear();
}

void TKorvaneRenderPassController::SetDrawRects(std::vector<TRect> ARects) {
  std::erase_if(ARects, [](const TRect& ARect) { return ARect.IsEmpty(); });
  TRect bounds = TRect::Create(0, 0, 0, 0);
  // The bounds start from the first rectangle and not from the zero one, which would pull the
  // origin in: (10, 10, 20, 20) and (30, 5, 40, 15) give (10, 5, 40, 20). If no rectangle is left
  // the bounds stay empty, and the scissor then cuts off the whole draw.
  for (size_t i = 0; i < ARects.size(); ++i) {
    const TRect& r = ARects[i];
    bounds = i == 0 ? r
                    : TRect::Create(std::min(bounds.Left, r.Left), std::min(bounds.Top, r.Top),
                                    std::max(bounds.Right, r.Right), std::max(bounds.Bottom, r.Bottom));
  }
  // The area has to be set before the list is stored, because SetDrawArea clears FDrawRects.
  SetDrawArea(bounds);
  FDrawRects = std::move(ARects);
}

// Attaches the target for iteration ACount, counted from 0, and returns the texture the iteration
// before drew into, or null for the first. Composite and scratch texture take turns so that no
// iteration reads what it writes. With three iterations the targets are composite, scratch,
// composite; with two they are scratch, composite.
TTexture* TKorvaneRenderPassController::AttachPingPongTarget(Integer ACount, Integer ATotal) {
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  TKorvaneTextureBitmap* composite = GetFBOTexture();
  if (!context || !composite) return nullptr;
  if (ATotal < 1) ATotal = 1;
  const auto scratchOf = [&]() -> TKorvaneTextureBitmap* {
    // The scratch texture is kept between calls and made anew if the composite texture is another
    // object or has changed its size or scale.
    if (FScratchTexture && FScratchFor == composite && FScratchTexture->Width() == composite->Width() &&
        FScratchTexture->Height() == composite->Height() &&
        FScratchTexture->BitmapScale() == composite->BitmapScale())
      return FScratchTexture;
    FreeAndNil(FScratchTexture);
    TKorvaneTextureBitmap* bitmap = CreateKorvaneTextureBitmap();
    FScratchTexture = bitmap;
    FScratchFor = composite;
    bitmap->BeginSetup();
    // It samples like the composite texture: a blur's second iteration
    // reads it across the map's border.
    bitmap->Style = composite->Style;
    bitmap->MinFilter = composite->MinFilter;
    bitmap->MagFilter = composite->MagFilter;
    bitmap->WrapS = composite->WrapS;
    bitmap->WrapT = composite->WrapT;
    bitmap->BorderColor = composite->BorderColor;
    bitmap->SetComponents(composite->Components());
    bitmap->SetFormat(composite->Format());
    bitmap->SetDataType(composite->DataType());
    bitmap->SetSize(composite->Width(), composite->Height());
    bitmap->SetBitmapScale(composite->BitmapScale());
    bitmap->EndSetup();
    bitmap->KorvaneTexture()->SetTextureScale(composite->KorvaneTexture()->TextureScale());
    return bitmap;
  };
  // Counted from the last iteration, which draws into the composite texture.
  const auto targetOf = [&](Integer AIteration) -> TKorvaneTextureBitmap* {
    // The distance to the last iteration decides: an even one means composite. For a total of 2,
    // iteration 0 is one away and gets the scratch texture, iteration 1 is zero away and gets the
    // composite. A single iteration therefore never creates a scratch texture.
    return (ATotal - 1 - AIteration) % 2 == 0 ? composite : scratchOf();
  };
  TKorvaneTextureBitmap* destination = targetOf(ACount);
  context->AttachTextureToDefaultBuffer(destination->KorvaneTexture(), TRenderTarget::Color_0);
  return ACount > 0 ? targetOf(ACount - 1)->KorvaneTexture() : nullptr;
}

// ---------------------------------------------------------------------------
// allowed and ignored controls

void TKorvaneRenderPassController::CreateAllowedControls() const {
  // Made on demand, so the const getter can be used at any time. The list needs the pass as its
  // non-const owner, because Pass() finds it through Owner().
  if (!FAllowedControls) FAllowedControls = TKorvaneManagedControls::Create(const_cast<TKorvaneRenderPassController*>(this));
}

void TKorvaneRenderPassController::CreateIgnoredControls() const {
  if (!FIgnoredControls) FIgnoredControls = TKorvaneManagedControls::Create(const_cast<TKorvaneRenderPassController*>(this));
}

TKorvaneManagedControls* TKorvaneRenderPassController::AllowedControls() const {
  CreateAllowedControls();
  return FAllowedControls;
}

void TKorvaneRenderPassController::SetAllowedControls(TKorvaneManagedControls* AValue) {
  CreateAllowedControls();
  // The list object stays the pass's own and takes over the content of AValue, item by item
  // through AssignTo.
  FAllowedControls->Assign(AValue);
}

TKorvaneManagedControls* TKorvaneRenderPassController::IgnoredControls() const {
  CreateIgnoredControls();
  return FIgnoredControls;
}

void TKorvaneRenderPassController::SetIgnoredControls(TKorvaneManagedControls* AValue) {
  CreateIgnoredControls();
  FIgnoredControls->Assign(AValue);
}

void TKorvaneRenderPassController::ManageControl(TKorvaneManagedControls* AList, TControl3D* ACtrl, int ADepth) {
  // Owned trees of hostile forms may nest deeply; they are followed only so
  // far.
  if (!ACtrl || AList->Contains(ACtrl) || ADepth > 128) return;
  auto* item = static_cast<TKorvaneManagedControl*>(AList->Add());
  // The control is entered before its children are followed. The Contains test above then stops a
  // cycle as well as a control reached twice, once as a sub-mesh and once as an owned component; a
  // control already listed does not have its children visited again.
  item->SetControl(ACtrl);
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(ACtrl))
    for (TKorvaneMesh* sub : mesh->Meshes()) ManageControl(AList, sub, ADepth + 1);
  for (int i = 0; i < ACtrl->ComponentCount(); ++i)
    if (auto* owned = dynamic_cast<TControl3D*>(ACtrl->Components(i))) ManageControl(AList, owned, ADepth + 1);
}

void TKorvaneRenderPassController::AllowControl(TControl3D* ACtrl) { ManageControl(AllowedControls(), ACtrl, 0); }

void TKorvaneRenderPassController::IgnoreControl(TControl3D* ACtrl) { ManageControl(IgnoredControls(), ACtrl, 0); }

void TKorvaneRenderPassController::ReleaseManagedControl(TControl3D* ACtrl) { ReleaseReference(ACtrl); }

// Tells whether the pass still has some reason to hear of the component being freed: as its
// viewport, as its input pass or through one of the two lists.
bool TKorvaneRenderPassController::RefersTo(TComponent* AComponent) const {
  if (!AComponent) return false;
  if (AComponent == FViewport || (FShader && AComponent == FShader->InputPass())) return true;
  return (FAllowedControls && FAllowedControls->Holds(AComponent)) ||
         (FIgnoredControls && FIgnoredControls->Holds(AComponent));
}

void TKorvaneRenderPassController::ReleaseReference(TComponent* AComponent) {
  // One component can be referred to in several ways at once, while a single
  // RemoveFreeNotification ends the notice for them all. It is therefore called only when the last
  // reference is gone; otherwise a pointer could outlive the component.
  if (!AComponent || ComponentState().Contains(csDestroying) || RefersTo(AComponent)) return;
  AComponent->RemoveFreeNotification(this);
}

bool TKorvaneRenderPassController::IsControlIgnored(TControl3D* ACtrl) {
  if (!ACtrl) return true;
  // A filled allowed list works as a filter: a control missing from it is ignored. Being allowed
  // does not override the ignored list, so a control in both is still ignored. With the allowed
  // list empty only the ignored list counts, and a null control is ignored in either case.
  if (FAllowedControls && FAllowedControls->Count() > 0) {
    if (!FAllowedControls->Contains(ACtrl)) return true;
    return FIgnoredControls && FIgnoredControls->Contains(ACtrl);
  }
  return FIgnoredControls && FIgnoredControls->Contains(ACtrl);
}

}  // namespace Korvane
