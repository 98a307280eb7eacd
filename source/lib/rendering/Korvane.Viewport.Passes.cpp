// The viewport's list of render-pass controllers and what a frame asks of
// them.
#include <algorithm>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Light.h"

namespace Korvane {

// Returns false for a light of another class, and ApplyLightSettings then adds that light's plain
// LightDescription, so a light enters the context once, by one of the two ways.
bool TKorvaneViewport::ApplyFrameworkLight(TKorvaneContext* AContext, TLight* ALight) {
  auto* light = dynamic_cast<TKorvaneLight*>(ALight);
  if (!light) return false;
  AContext->AddLight(light->LightDescriptionEx());
  return true;
}

TKorvaneRenderPassController* TKorvaneViewport::PassControllerOf(TComponent* AComponent) {
  return dynamic_cast<TKorvaneRenderPassController*>(AComponent);
}

// A pass whose controller is null or of another class ignores no control, since the cast then
// gives null.
bool TKorvaneViewport::IsIgnoredByPass(TRenderPass* APass, TControl3D* AControl) {
  auto* controller = dynamic_cast<TKorvaneRenderPassController*>(APass->Controller());
  return controller && controller->IsControlIgnored(AControl);
}

// On false, RenderList leaves ABox unused and tests controls against the camera frustum instead.
bool TKorvaneViewport::PassCullingBox(TRenderPass* APass, TBoundingBox& ABox) {
  auto* controller = dynamic_cast<TKorvaneRenderPassController*>(APass->Controller());
  return controller && controller->GetCullingBox(ABox);
}

// Stands in for Renderable when a pass has its own culling box. A hidden control gets through only
// while designing and unlocked. Always-rendered kinds return before the box test, so they never
// widen ASceneBounds.
bool TKorvaneRenderingHelper::RenderableInBox(TControl3D* ACtrl, const TBoundingBox& ABox,
                                              TComponentState AComponentState, TBoundingBox& ASceneBounds) {
  if (!ACtrl) return false;
  if (!ACtrl->Visible() && !(AComponentState.Contains(csDesigning) && !ACtrl->Locked())) return false;
  if (AlwaysRendered(ACtrl)) return true;
  // The comparisons below are strict: a plane with Near = Far = 5 still meets a box whose Far is
  // 5, because 5 > 5 is false.
  const TBoundingBox box = ControlBounds(ACtrl);
  // Flat controls (a plane, a single triangle) have a box without volume:
  // touching counts.
  if (box.Left > ABox.Right || ABox.Left > box.Right || box.Top > ABox.Bottom || ABox.Top > box.Bottom ||
      box.Near > ABox.Far || ABox.Near > box.Far)
    return false;
  ASceneBounds = ASceneBounds.IsEmpty() ? box : ASceneBounds.Union(box);
  return true;
}

// The list entry goes even when the pass is linked to another viewport; only the link back is
// conditional. This erases from FRenderPasses, so BeforeDestruction loops over a copy.
void TKorvaneViewport::UnlinkRenderPass(TKorvaneRenderPassController* APass) {
  if (APass && APass->Viewport() == this) APass->DropViewport();
  ForgetRenderPass(APass);
}

void TKorvaneViewport::ForgetRenderPass(TKorvaneRenderPassController* AController) {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  std::erase(FRenderPasses, AController);
}

void TKorvaneViewport::ForgetRenderer(TRenderer* ARenderer) {
  if (!ARenderer) return;
  if (FCurrentRenderer == ARenderer) FCurrentRenderer = nullptr;
  for (TKorvaneRenderPassController* pass : FRenderPasses) pass->ForgetRenderer(ARenderer);
}

// A pass already listed is not added twice, but the update still runs for the whole list.
void TKorvaneViewport::AddRenderPass(TKorvaneRenderPassController* AController) {
  {
    std::lock_guard<std::recursive_mutex> lock(*FLock);
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end()) {
      FRenderPasses.push_back(AController);
      // Brings the pass's removal to Notification, which takes it off the list.
      AController->FreeNotification(this);
    }
  }
  UpdateRenderPasses();
}

void TKorvaneViewport::RemoveRenderPass(TKorvaneRenderPassController* AController) {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  std::erase(FRenderPasses, AController);
}

void TKorvaneViewport::UpdateRenderPasses() {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  // The lock is recursive, so a pass may add or remove entries on this thread during its update;
  // the copy keeps the loop's iterators valid.
  const std::vector<TKorvaneRenderPassController*> passes = FRenderPasses;
  for (TKorvaneRenderPassController* pass : passes) pass->UpdateRenderPass();
}

void TKorvaneViewport::UpdateRenderPassesOnResize() {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  const std::vector<TKorvaneRenderPassController*> passes = FRenderPasses;
  for (TKorvaneRenderPassController* pass : passes) pass->UpdateOnResize();
  // The main context may be new: the passes register again.
  for (TKorvaneRenderPassController* pass : passes) pass->UpdateRenderPass();
}

void TKorvaneViewport::CleanupRenderPasses(TKorvaneRenderPassController* AController) {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  // RemoveRenderPass takes the same lock again, which works only because the mutex is recursive.
  if (!FRenderPasses.empty()) RemoveRenderPass(AController);
}

// Notification comes here when the cast to a pass controller fails, as it does once the derived
// part of an object is destroyed. The entry is found by address alone.
void TKorvaneViewport::ForgetFreedRenderPass(TComponent* AComponent) {
  std::lock_guard<std::recursive_mutex> lock(*FLock);
  std::erase_if(FRenderPasses, [AComponent](TKorvaneRenderPassController* APass) { return APass == AComponent; });
}

// A renderer on its way out is forgotten by the viewport it draws for.
void RendererFreed(TRenderer* ARenderer) {
  TComponent* owner = ARenderer->Owner;
  TKorvaneViewport* viewport = dynamic_cast<TKorvaneViewport*>(owner);
  // A listed pass is told twice, here and by the viewport's loop, so its ForgetRenderer must bear
  // a repeat.
  if (auto* pass = dynamic_cast<TKorvaneRenderPassController*>(owner)) {
    pass->ForgetRenderer(ARenderer);
    viewport = pass->Viewport();
  }
  // A viewport being destroyed is passed over: its destructor clears FCurrentRenderer itself
  // before it frees FRenderer.
  if (viewport && !viewport->ComponentState().Contains(csDestroying)) viewport->ForgetRenderer(ARenderer);
}

}  // namespace Korvane
