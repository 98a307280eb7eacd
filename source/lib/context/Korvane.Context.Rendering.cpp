/*
 * Opens and closes the scene of a render pass around its controller's own rendering, and frees
 * passes once the context's dictionary lets go of them. A pass holds plain pointers to its context
 * and controller with a life watch beside each, and asks the watch before it uses the object.
 * EndScene has to follow a BeginScene that returned true, since it restores the viewport saved
 * there and pops the pass pushed there.
 */
#include "lib/context/Korvane.Context.Rendering.h"

#include "lib/context/Korvane.Context.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TCustomLayeredMaterialItem, "Korvane.Context.Rendering")
KORVANE_IMPLEMENT_CLASS(TCustomLayeredMaterial, "Korvane.Context.Rendering")
KORVANE_IMPLEMENT_CLASS(TRenderPass, "Korvane.Context.Rendering")

// ---------------------------------------------------------------------------
// TRenderPass

TRenderPass::TRenderPass(TContext3D* AContext, TObject* AController)
    : FContext(AContext),
      FContextLife(AContext ? AContext->Life() : TLifeWatch()),
      FController(AController),
      FControllerLife(AController ? AController->Life() : TLifeWatch()) {}

TCustomRenderPassController* TRenderPass::PassController() const {
  // The watch is asked first because dynamic_cast reads the object itself, which must not happen
  // once its destruction began.
  if (!FControllerLife.Alive()) return nullptr;
  return dynamic_cast<TCustomRenderPassController*>(FController);
}

bool TRenderPass::Enabled() const {
  TCustomRenderPassController* controller = PassController();
  return controller && controller->Enabled();
}

void TRenderPass::SetEnabled(bool AValue) {
  if (TCustomRenderPassController* controller = PassController()) controller->SetEnabled(AValue);
}

TObject* TRenderPass::GetControllerShader() const {
  TCustomRenderPassController* controller = PassController();
  return controller ? controller->GetShader() : nullptr;
}

bool TRenderPass::IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) const {
  TCustomRenderPassController* controller = PassController();
  return !controller || controller->IsPrimitivesKindSupported(AKind);
}

Integer TRenderPass::GetIterations() const {
  TCustomRenderPassController* controller = PassController();
  return controller ? controller->Iterations() : 0;
}

bool TRenderPass::BeginScene() {
  // Tests the stored pointer, not Context(): a pass made without a context raises, while one whose
  // context has died returns false below.
  if (!FContext) RaiseContextException(nullptr, "Cannot begin with rendering scene: %s", {ClassName()});
  // A context that went (its renderer was freed or made it anew) opens
  // nothing.
  auto* context = dynamic_cast<TKorvaneContext*>(Context());
  if (!context || !Enabled()) return false;
  TCustomRenderPassController* controller = PassController();
  // The frame is counted before the skip test, so a skipped scene counts too. The request is then
  // reset, which makes it hold for one scene only.
  controller->IncFrameCount();
  if (controller->SkipRenderingRequested()) {
    controller->ResetSkippedRendering();
    return false;
  }
  FOldViewport = context->GetContextSize();
  // Stays outside the try, so EndRenderPassRendering is called only for a begin that returned.
  controller->BeginRenderPassRendering(context, 0xFF0000FF, 1.0f, 0);
  try {
    const TSize size = controller->ComputeRenderingSize(context, context->Width(), context->Height());
    context->SetContextSize(0, 0, size.cx, size.cy);
    if (TKorvaneContext::HasAnyErrors())
      RaiseContextException(context, "Cannot begin with rendering scene: %s", {ClassName()});
  } catch (...) {
    // Nothing of the opened rendering stays behind (canvas lock, frame
    // buffers, viewport); the first failure is the one reported.
    try {
      controller->EndRenderPassRendering(context);
    } catch (...) {
    }
    context->SetContextSize(FOldViewport);
    throw;
  }
  // Pushed last, so the failure path above has no pass to pop.
  context->BeginRenderPass(this);
  FSceneOpen = true;
  return true;
}

void TRenderPass::EndScene() {
  auto* context = dynamic_cast<TKorvaneContext*>(Context());
  if (!context || !FSceneOpen) return;
  // Cleared before anything can raise, so a second EndScene does nothing and the pass is not
  // popped twice.
  FSceneOpen = false;
  // Sampled before the controller closes its rendering but raised only at the end, when the
  // viewport is back and the pass popped.
  const bool failed = TKorvaneContext::HasAnyErrors();
  try {
    if (TCustomRenderPassController* controller = PassController()) controller->EndRenderPassRendering(context);
  } catch (...) {
    context->SetContextSize(FOldViewport);
    context->EndRenderPass();
    throw;
  }
  context->SetContextSize(FOldViewport);
  context->EndRenderPass();
  if (failed) RaiseContextException(context, "Failed to end rendering scene: %s", {ClassName()});
}

// ---------------------------------------------------------------------------
// TRenderPasses

void TRenderPasses::ValueNotify(TRenderPass* const& AValue, TCollectionNotification AAction) {
  TRenderPass* const pass = AValue;
  if (AAction != cnRemoved || !pass) {
    TDictionary::ValueNotify(pass, AAction);
    return;
  }
  // A handler may free the context with these passes, or raise: the pass
  // let go of is freed all the same.
  const TLifeWatch life = Life();
  TContext3D* const context = FContext;
  // Captures the pass and context by value because the handlers may destroy this dictionary. The
  // watch is a local declared earlier, so it outlives this guard, and it is asked only when the
  // guard runs, after the handlers.
  const TFinally release([pass, context, &life] { Release(pass, context, life.Alive()); });
  TDictionary::ValueNotify(pass, AAction);
}

void TRenderPasses::Release(TRenderPass* APass, TContext3D* AContext, bool AContextLives) {
  if (!APass) return;
  // With AContextLives false the pointer may dangle, so it is not even cast.
  if (auto* const context = AContextLives ? dynamic_cast<TKorvaneContext*>(AContext) : nullptr)
    context->ForgetRenderPass(APass);
  // The context the pass renders into (its controller's) forgets it too.
  if (auto* own = dynamic_cast<TKorvaneContext*>(APass->Context()); own && own != AContext)
    own->ForgetRenderPass(APass);
  APass->Free();
}

std::vector<TRenderPass*> TRenderPasses::EnabledPasses(TRenderPassType AType) const {
  std::vector<TRenderPass*> passes;
  for (const auto& pair : *this)
    if (pair.Value && pair.Value->_Type == AType && pair.Value->Enabled()) passes.push_back(pair.Value);
  return passes;
}

TRenderContext TRenderContext::Create(TContext3D*, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                                      TRenderListProc AListRenderingProc) {
  return {AViewport, ADefaultRenderingProc, AListRenderingProc};
}

TKorvaneFogSettings TKorvaneFogSettings::Create(bool AEnabled, Byte AMode, Single ADensity, Single AStart,
                                                Single AEnd) {
  // Filled by position: the values must keep the order in which the struct declares its fields, or
  // start and end could swap without a compile error.
  return {AEnabled, AMode, ADensity, AStart, AEnd, TAlphaColorF::Create(0, 0, 0, 1)};
}

}  // namespace Korvane
