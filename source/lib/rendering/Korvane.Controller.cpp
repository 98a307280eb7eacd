#include "lib/rendering/Korvane.Controller.h"

#include <cmath>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneManagedControl, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneManagedControl>& B) {
                          B.Property("DisplayName", &TKorvaneManagedControl::Name,
                                     &TKorvaneManagedControl::SetDisplayName)
                              .Default("");
                          B.Property("Control", &TKorvaneManagedControl::Control, &TKorvaneManagedControl::SetControl);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneManagedControls, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterial, "Korvane.Controller")

KORVANE_IMPLEMENT_CLASS(TKorvaneController, "Korvane.Controller", [](TClassBuilder<TKorvaneController>& B) {
  B.Property("Enabled", &TKorvaneController::GetEnabled, &TKorvaneController::SetEnabled).Stored(true);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassMaterialSource, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassController, "Korvane.Controller",
                        [](TClassBuilder<TKorvaneRenderPassController>& B) {
                          using C = TKorvaneRenderPassController;
                          B.Property("Id", &C::Id, &C::SetId).Default("");
                          B.Property("_Type", &C::_Type, &C::SetType).Default(TRenderPassType::Pre);
                          B.Property("Method", &C::Method, &C::SetMethod).Default(TRenderPassMethod::RenderListToFBO);
                          B.Property("RenderProc", &C::RenderProc, &C::SetRenderProc)
                              .Default(TRenderPassRenderingProc::DefaultRendering);
                          B.Property("Iterations", &C::Iterations, &C::SetIterations).Default(1);
                          B.Property("Viewport", &C::Viewport, &C::SetViewport);
                          B.Property("ViewportWidth", &C::ViewportWidth, &C::SetViewportWidth);
                          B.Property("ViewportHeight", &C::ViewportHeight, &C::SetViewportHeight);
                          B.Property("OverwriteViewportSize", &C::OverwriteViewportSize,
                                     &C::SetOverwriteViewportSize)
                              .Default(false);
                          B.Property("ScaleViewportSize", &C::ScaleViewportSize, &C::SetScaleViewportSize)
                              .Default(false);
                          B.Property("ViewportScale", &C::ViewportScale, &C::SetViewportScale);
                          B.Property("OverwriteColor", &C::OverwriteColor, &C::SetOverwriteColor).Default(false);
                          B.Property("BackgroundColor", &C::BackgroundColor, &C::SetBackgroundColor)
                              .Default(TAlphaColor{0});
                          B.Property("AllowedControls", &C::AllowedControls, &C::SetAllowedControls);
                          B.Property("IgnoredControls", &C::IgnoredControls, &C::SetIgnoredControls);
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassSMStoreDepth, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassVSMStoreDepth, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassVSMBlur, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassReflection, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassRefraction, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassCustomDepth, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassEnvironment, "Korvane.Controller")

namespace {
struct TControllerRegistration {
  TControllerRegistration() {
    RegisterClasses({TKorvaneController::ClassInfo(), TKorvaneRenderPassController::ClassInfo(),
                     TKorvaneRenderPassSMStoreDepth::ClassInfo(), TKorvaneRenderPassVSMStoreDepth::ClassInfo(),
                     TKorvaneRenderPassVSMBlur::ClassInfo(), TKorvaneRenderPassReflection::ClassInfo(),
                     TKorvaneRenderPassRefraction::ClassInfo(), TKorvaneRenderPassCustomDepth::ClassInfo(),
                     TKorvaneRenderPassEnvironment::ClassInfo()});
  }
  ~TControllerRegistration() {
    UnRegisterClasses({TKorvaneController::ClassInfo(), TKorvaneRenderPassController::ClassInfo(),
                       TKorvaneRenderPassSMStoreDepth::ClassInfo(), TKorvaneRenderPassVSMStoreDepth::ClassInfo(),
                       TKorvaneRenderPassVSMBlur::ClassInfo(), TKorvaneRenderPassReflection::ClassInfo(),
                       TKorvaneRenderPassRefraction::ClassInfo(), TKorvaneRenderPassCustomDepth::ClassInfo(),
                       TKorvaneRenderPassEnvironment::ClassInfo()});
  }
} ControllerRegistration;
}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneRenderPassMaterialSource

void TKorvaneRenderPassMaterialSource::SetInputPass(TKorvaneRenderPassController* AValue) {
  if (AValue == FInputPass) return;
  if (FInputPass && FOwnerPass) FOwnerPass->RemoveFreeNotification(FInputPass);
  FInputPass = AValue;
  if (FInputPass && FOwnerPass) FOwnerPass->FreeNotification(FInputPass);
  DoPassesChanged(this);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassController

TKorvaneRenderPassController::TKorvaneRenderPassController(TComponent* AOwner, const std::string& AId)
    : TKorvaneController(AOwner),
      FId(AId),
      FBiasMatrix(TMatrix3D::Create(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1)) {}


bool TKorvaneRenderPassController::IsPrimitivesKindSupported(TKorvanePrimitivesKind) { return true; }

TMatrix3D TKorvaneRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) {
  return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

TKorvaneRenderPassController* TKorvaneRenderPassController::GetInputPass() {
  return FShader ? FShader->InputPass() : nullptr;
}



// ---------------------------------------------------------------------------
// TKorvaneRenderPassRefraction

TMatrix3D TKorvaneRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) { return FRefractionTextureMatrix; }

}  // namespace Korvane
