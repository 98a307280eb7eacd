// The viewport's list of render-pass controllers and what a frame asks of
// them.
#include <algorithm>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Light.h"

namespace Korvane {

bool TKorvaneViewport::ApplyFrameworkLight(TKorvaneContext* AContext, TLight* ALight) {
  auto* light = dynamic_cast<TKorvaneLight*>(ALight);
  if (!light) return false;
  AContext->AddLight(light->LightDescriptionEx());
  return true;
}

TKorvaneRenderPassController* TKorvaneViewport::PassControllerOf(TComponent* AComponent) {
  return dynamic_cast<TKorvaneRenderPassController*>(AComponent);
}

bool TKorvaneViewport::IsIgnoredByPass(TRenderPass* APass, TControl3D* AControl) {
  auto* controller = dynamic_cast<TKorvaneRenderPassController*>(APass->Controller());
  return controller && controller->IsControlIgnored(AControl);
}

void TKorvaneViewport::UnlinkRenderPass(TKorvaneRenderPassController* APass) {
  if (APass && APass->Viewport() == this) APass->DropViewport();
  ForgetRenderPass(APass);
}

void TKorvaneViewport::ForgetRenderPass(TKorvaneRenderPassController* AController) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::erase(FRenderPasses, AController);
}

void TKorvaneViewport::ForgetRenderer(TRenderer* ARenderer) {
  if (!ARenderer) return;
  if (FCurrentRenderer == ARenderer) FCurrentRenderer = nullptr;
  for (TKorvaneRenderPassController* pass : FRenderPasses) pass->ForgetRenderer(ARenderer);
}

void TKorvaneViewport::AddRenderPass(TKorvaneRenderPassController* AController) {
  {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    if (std::find(FRenderPasses.begin(), FRenderPasses.end(), AController) == FRenderPasses.end()) {
      FRenderPasses.push_back(AController);
      AController->FreeNotification(this);
    }
  }
  UpdateRenderPasses();
}

void TKorvaneViewport::RemoveRenderPass(TKorvaneRenderPassController* AController) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::erase(FRenderPasses, AController);
}

void TKorvaneViewport::UpdateRenderPasses() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  const std::vector<TKorvaneRenderPassController*> passes = FRenderPasses;
  for (TKorvaneRenderPassController* pass : passes) pass->UpdateRenderPass();
}

void TKorvaneViewport::UpdateRenderPassesOnResize() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  const std::vector<TKorvaneRenderPassController*> passes = FRenderPasses;
  for (TKorvaneRenderPassController* pass : passes) pass->UpdateOnResize();
  // The main context may be new: the passes register again.
  for (TKorvaneRenderPassController* pass : passes) pass->UpdateRenderPass();
}

void TKorvaneViewport::CleanupRenderPasses(TKorvaneRenderPassController* AController) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  if (!FRenderPasses.empty()) RemoveRenderPass(AController);
}

// A renderer on its way out is forgotten by the viewport it draws for.
void RendererFreed(TRenderer* ARenderer) {
  TComponent* owner = ARenderer->Owner;
  TKorvaneViewport* viewport = dynamic_cast<TKorvaneViewport*>(owner);
  if (auto* pass = dynamic_cast<TKorvaneRenderPassController*>(owner)) {
    pass->ForgetRenderer(ARenderer);
    viewport = pass->Viewport();
  }
  if (viewport && !viewport->ComponentState().Contains(csDestroying)) viewport->ForgetRenderer(ARenderer);
}

}  // namespace Korvane
