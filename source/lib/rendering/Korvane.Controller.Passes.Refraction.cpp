// The refraction pass: the scene under a surface, drawn from the current
// camera and clipped at the surface plane.
#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.Passes.Reflection.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Control.h"
#include "platform/rtl/Log.h"

namespace Korvane {

// The default surface is the plane y = 0 with its normal pointing up. Both points belong to the
// pass, and its destructor frees them.
TKorvaneRenderPassRefraction::TKorvaneRenderPassRefraction(TComponent* AOwner, const std::string& AId)
    : TKorvaneRenderPassController(AOwner, AId),
      FSurfacePosition(TPosition3D::Create(TPoint3D{0, 0, 0})),
      FSurfaceNormal(TPosition3D::Create(TPoint3D{0, 1, 0})) {}

TKorvaneRenderPassRefraction::~TKorvaneRenderPassRefraction() {
  FreeAndNil(FSurfaceNormal);
  FreeAndNil(FSurfacePosition);
}

void TKorvaneRenderPassRefraction::AfterConstruction() { inherited::AfterConstruction(); }

void TKorvaneRenderPassRefraction::SetSurfacePosition(TPosition3D* AValue) {
  if (AValue) FSurfacePosition->SetPoint(AValue->Point());
}

// Copies and normalises the value; the caller keeps its object, and nullptr changes nothing.
void TKorvaneRenderPassRefraction::SetSurfaceNormal(TPosition3D* AValue) {
  if (AValue) FSurfaceNormal->SetPoint(AValue->Point().Normalize());
}

// Despite the name, the texture returned is the composite renderer's position texture. The result
// is nullptr without a renderer or without that texture, while a renderer of another class raises
// EInvalidCast.
TTexture* TKorvaneRenderPassRefraction::GetOutputDepthTexture() {
  if (!FRenderer) return nullptr;
  auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer);
  if (!composite) throw EInvalidCast("Invalid class typecast");
  TKorvaneTextureBitmap* position = composite->PositionTexture();
  return position ? position->KorvaneTexture() : nullptr;
}

void TKorvaneRenderPassRefraction::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // Older forms store the surface as two points; they are read, never written.
  AFiler->DefineProperty(
      "SurfacePositionPoint",
      [this](TReader* AReader) {
        TPoint3D point = FSurfacePosition->Point();
        ReadPoint3DField(point, AReader);
        FSurfacePosition->SetPoint(point);
      },
      nullptr, false);
  AFiler->DefineProperty(
      "SurfaceNormalVector",
      [this](TReader* AReader) {
        TPoint3D point = FSurfaceNormal->Point();
        ReadPoint3DField(point, AReader);
        // Kept as read, not normalised; ComputeClipPlane normalises it when the plane is built.
        FSurfaceNormal->SetPoint(point);
      },
      nullptr, false);
}

void TKorvaneRenderPassRefraction::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  if (!FRenderer || !RendererContext()) return;
  // An Exception raised in here is shown and goes no further, but states already set on the
  // context stay set.
  try {
    auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
    if (!context) throw EInvalidCast("Invalid class typecast");
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOn, TContextState::csColorWriteOn,
                               TContextState::csScissorOff, TContextState::csFrontFace});
    TVector3D plane;
    // Clipping that is disabled and a plane that cannot be made both end in the branch that
    // switches the plane off. With the surface at y = 0, its normal up and a cut-off of 0.1, the
    // plane's distance term is 0.1 and the plane lies at y = -0.1, slightly below the surface.
    if (FClippingEnabled &&
        ComputeClipPlane(FSurfacePosition->Point(), FSurfaceNormal->Point(), FSurfaceCutOff, plane))
      context->ActivateClipPlane(0, TPlaneF::Create(TPoint3D{plane.X, plane.Y, plane.Z}, plane.W));
    else
      context->DeactivateClipPlane(0);
    SetupMatrices(context);
  } catch (const Exception& E) {
    // The frame goes on without the refraction's set-up.
    ShowMessage("TKorvaneRenderPassRefraction.DoOnRenderPass: " + E.Message());
  }
}

void TKorvaneRenderPassRefraction::SetupMatrices(TContext3D* AContext) {
  // Without a context the matrices of the last capture stay in place.
  if (!AContext) return;
  const TMatrix3D view = GetViewMatrix(AContext);
  AContext->SetCameraMatrix(view);
  // Without a viewport or a current camera the context keeps the angle of view it already has.
  if (TCamera* camera = FViewport ? FViewport->CurrentCamera() : nullptr)
    AContext->SetCameraAngleOfView(camera->AngleOfView());
  // The projection the capture draws with (after the angle of view).
  FProjMatrix = AContext->CurrentProjectionMatrix();
  FRecalcProjMatrix = false;
  // View first, then projection: this maps a point to where the capture drew it, and
  // GetTextureMatrix hands it out.
  FRefractionTextureMatrix = view * FProjMatrix;
}

void TKorvaneRenderPassRefraction::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  // OnEndSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPassEnd(ACount, APass); }, this)) return;
  // Reached just when the pass outlived the event, because these lines use its members. They undo
  // the clip plane set up in DoOnRenderPass.
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext())) {
    context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
  }
}

// Both arguments are ignored; the result is the matrix stored by the last SetupMatrices.
TMatrix3D TKorvaneRenderPassRefraction::GetTextureMatrix(TContext3D*, bool) { return FRefractionTextureMatrix; }

}  // namespace Korvane
