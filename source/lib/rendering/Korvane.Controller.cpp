#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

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
                        })
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassSMStoreDepth, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassVSMStoreDepth, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassVSMBlur, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassReflection, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassRefraction, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassCustomDepth, "Korvane.Controller")
KORVANE_IMPLEMENT_CLASS(TKorvaneRenderPassEnvironment, "Korvane.Controller")

namespace {
struct TRegistration {
  TRegistration() {
    RegisterClasses({TKorvaneController::ClassInfo(), TKorvaneRenderPassController::ClassInfo(),
                     TKorvaneRenderPassSMStoreDepth::ClassInfo(), TKorvaneRenderPassVSMStoreDepth::ClassInfo(),
                     TKorvaneRenderPassVSMBlur::ClassInfo(), TKorvaneRenderPassReflection::ClassInfo(),
                     TKorvaneRenderPassRefraction::ClassInfo(), TKorvaneRenderPassCustomDepth::ClassInfo(),
                     TKorvaneRenderPassEnvironment::ClassInfo()});
  }
  ~TRegistration() {
    UnRegisterClasses({TKorvaneController::ClassInfo(), TKorvaneRenderPassController::ClassInfo(),
                       TKorvaneRenderPassSMStoreDepth::ClassInfo(), TKorvaneRenderPassVSMStoreDepth::ClassInfo(),
                       TKorvaneRenderPassVSMBlur::ClassInfo(), TKorvaneRenderPassReflection::ClassInfo(),
                       TKorvaneRenderPassRefraction::ClassInfo(), TKorvaneRenderPassCustomDepth::ClassInfo(),
                       TKorvaneRenderPassEnvironment::ClassInfo()});
  }
} Registration;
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

TKorvaneRenderPassController::~TKorvaneRenderPassController() = default;

void TKorvaneRenderPassController::BeginRenderPassRendering(TContext3D*, TAlphaColor, Single, Cardinal) {}

void TKorvaneRenderPassController::EndRenderPassRendering(TContext3D*) {}

TSize TKorvaneRenderPassController::ComputeRenderingSize(TContext3D*, Integer, Integer) { return TSize{0, 0}; }

bool TKorvaneRenderPassController::IsPrimitivesKindSupported(TKorvanePrimitivesKind) { return true; }

void TKorvaneRenderPassController::RenderToContext(TContext3D*, TTexture*, const TRectF&, const TPointF&) {}

TTexture* TKorvaneRenderPassController::GetOutputTexture() { return nullptr; }

TMatrix3D TKorvaneRenderPassController::GetTextureMatrix(TContext3D*, bool AUseBias) {
  return AUseBias ? FTextureMatrix * FBiasMatrix : FTextureMatrix;
}

TKorvaneRenderPassController* TKorvaneRenderPassController::GetInputPass() {
  return FShader ? FShader->InputPass() : nullptr;
}

void TKorvaneRenderPassController::Notification(TComponent* AComponent, TOperation AOperation) {
  TKorvaneController::Notification(AComponent, AOperation);
  if (AOperation == opRemove && FShader && AComponent && AComponent == FShader->InputPass())
    FShader->SetInputPass(nullptr);
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassRefraction

TMatrix3D TKorvaneRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) { return FRefractionTextureMatrix; }

}  // namespace Korvane
