/*
 * Captures the scene as seen from the viewer's eye mirrored in a plane, and keeps the matrix that
 * maps a point to its place in that picture. DoOnRenderPass copies the original camera into a
 * private pass camera, puts that one into the viewport, notes the eye and its direction, sets the
 * clip plane and calls SetupMatrices. SetupMatrices takes the mirrored view from GetViewMatrix,
 * which relies on ComputeMirrorView, and builds the texture matrix from it. The camera swap has to
 * be undone after the capture, so DoOnRenderPassEnd, EndRenderPassRendering and BeforeDestruction
 * call RestoreViewportCamera, and FCameraSwapped makes the repeats harmless.
 */
#include "lib/rendering/Korvane.Controller.Passes.Reflection.h"

#include <cmath>
#include <utility>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Control.h"
#include "platform/rtl/Math.h"
#include "platform/scene3d/Controls3D.h"

namespace Korvane {

namespace {
// One NaN or infinite coordinate is enough to reject the point.
bool Finite(const TPoint3D& A) { return std::isfinite(A.X) && std::isfinite(A.Y) && std::isfinite(A.Z); }
}  // namespace

bool ComputeMirrorView(const TMatrix3D& AProjection, const TPoint3D& AEye, const TPoint3D& ADirection,
                       const TPoint3D& APosition, const TPoint3D& ANormal, Single ASize, TMirrorView& AResult) {
  // ADirection is not tested here; if it leads to a hit that is not finite, the distance test
  // below rejects it.
  if (!Finite(AEye) || !Finite(APosition) || !Finite(ANormal) || !std::isfinite(ASize)) return false;
  const TPoint3D normal = ANormal.Normalize();
  // A usable normal has length 1 after Normalize. The comparison is negated so that NaN fails it
  // too; a plain "less than" would let NaN through.
  if (!(normal.Length() > 0.5f)) return false;
  TPoint3D hit;
  if (!Platform::RayCastPlaneIntersectStrict(AEye, ADirection.Normalize(), APosition, normal, hit)) hit = APosition;
  const TPoint3D v = hit - AEye;
  const Single dist = v.Length();
  // Keeps the division below away from zero and also refuses a NaN or infinite distance.
  if (!(dist > 1e-6f) || !std::isfinite(dist)) return false;
  const TPoint3D u = v / dist;
  const TPoint3D m = normal * -1.0f;
  // m points into the mirror, against its normal, so a positive product means the eye looks from
  // the reflecting side.
  if (!(m.DotProduct(u) > 0)) return false;
  // Reflects the unit view ray in the plane, then steps back from the hit by the same distance.
  // With normal (0, 1, 0), the mirror at the origin and the eye at (0, 3, 4) looking at it, dist
  // is 5, u is (0, -0.6, -0.8) and r is (0, 0.6, -0.8), which puts the mirrored eye at (0, -3, 4).
  const TPoint3D r = u - m * (2 * u.DotProduct(m));
  const TPoint3D mirrored = hit - r * dist;
  // Half the mirror's side over the distance is the tangent of half the angle: a side of 10 seen
  // from 5 away gives 2 * atan(1), or 90 degrees.
  AResult.AngleOfView = Platform::RadToDeg(2 * std::atan((ASize / 2) / dist));
  AResult.Projection = AProjection;
  // Looks from the mirrored eye at H; another ceiling when that runs along y.
  AResult.View = TMatrix3D::CreateLookAtDirSafeRH(mirrored, mirrored - hit, TPoint3D{0, 1, 0});
  AResult.MirroredEye = mirrored;
  return true;
}

// APlane is written on success alone, so callers test the result and turn clipping off on false.
bool ComputeClipPlane(const TPoint3D& APosition, const TPoint3D& ANormal, Single ACutOff, TVector3D& APlane) {
  if (!Finite(APosition) || !Finite(ANormal) || !std::isfinite(ACutOff)) return false;
  const TPoint3D n = ANormal.Normalize();
  if (!(n.Length() > 0.5f)) return false;
  const Double dot = static_cast<Double>(APosition.X) * n.X + static_cast<Double>(APosition.Y) * n.Y +
                     static_cast<Double>(APosition.Z) * n.Z;
  // For position (0, 2, 0), normal (0, 1, 0) and a cut-off of 0.5, dot is 2 and the distance term
  // -1.5, so the plane lies at y = 1.5 instead of 2. A positive cut-off thus moves the plane
  // against its normal.
  APlane = TVector3D{n.X, n.Y, n.Z, static_cast<Single>(-dot + ACutOff)};
  return true;
}

// ---------------------------------------------------------------------------
// TKorvaneRenderPassReflection

TKorvaneRenderPassReflection::TKorvaneRenderPassReflection(TComponent* AOwner, const std::string& AId)
    : TKorvaneRenderPassController(AOwner, AId),
      FMirrorPosition(TPosition3D::Create(TPoint3D{0, 0, 0})),
      FMirrorNormal(TPosition3D::Create(TPoint3D{0, -1, 0})) {}

TKorvaneRenderPassReflection::~TKorvaneRenderPassReflection() {
  FreeAndNil(FPassCamera);
  FreeAndNil(FMirrorNormal);
  FreeAndNil(FMirrorPosition);
}

void TKorvaneRenderPassReflection::AfterConstruction() {
  inherited::AfterConstruction();
  MakePassCamera();
}

// Does nothing while a pass camera exists, so it can be called at each capture. The camera is
// created without an owner, which leaves freeing it to this pass's destructor.
void TKorvaneRenderPassReflection::MakePassCamera() {
  if (FPassCamera) return;
  FPassCamera = TKorvaneCamera::Create(nullptr);
  // It is handed out: freed from outside, the pass forgets it and makes
  // another at its next capture.
  FPassCamera->FreeNotification(this);
}

// Gives the viewport its own camera back before the destructor frees the pass camera the viewport
// may still be using.
void TKorvaneRenderPassReflection::BeforeDestruction() {
  RestoreViewportCamera();
  inherited::BeforeDestruction();
}

void TKorvaneRenderPassReflection::SetCamera(TCamera* AValue) {
  if (AValue == FOrigCamera) return;
  // The field changes before the old camera is released, so RefersTo no longer counts it here. The
  // old camera may still be in use as the saved viewport camera.
  TCamera* old = std::exchange(FOrigCamera, AValue);
  if (AValue) AValue->FreeNotification(this);
  ReleaseReference(old);
}

void TKorvaneRenderPassReflection::SetTarget(TControl3D* AValue) {
  if (AValue == FTarget) return;
  TControl3D* old = std::exchange(FTarget, AValue);
  if (AValue) AValue->FreeNotification(this);
  ReleaseReference(old);
}

void TKorvaneRenderPassReflection::SetMirrorPosition(TPosition3D* AValue) {
  // Copies the coordinates; the caller keeps its object, and nullptr leaves the position as it
  // was.
  if (AValue) FMirrorPosition->SetPoint(AValue->Point());
}

void TKorvaneRenderPassReflection::SetMirrorNormal(TPosition3D* AValue) {
  if (AValue) FMirrorNormal->SetPoint(AValue->Point().Normalize());
}

bool TKorvaneRenderPassReflection::RefersTo(TComponent* AComponent) const {
  if (!AComponent) return false;
  // One component can fill several of these roles, for example the original camera and the saved
  // viewport camera, so giving up one role must not hide the others.
  if (AComponent == FOrigCamera || AComponent == FTarget || AComponent == FSavedViewportCamera) return true;
  return inherited::RefersTo(AComponent);
}

void TKorvaneRenderPassReflection::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove || !AComponent) return;
  // Separate tests rather than an else chain, because the same component may stand in more than
  // one field and each pointer to it has to go.
  if (AComponent == FPassCamera) FPassCamera = nullptr;
  if (AComponent == FOrigCamera) FOrigCamera = nullptr;
  if (AComponent == FTarget) FTarget = nullptr;
  if (AComponent == FSavedViewportCamera) FSavedViewportCamera = nullptr;
}

void TKorvaneRenderPassReflection::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // Older forms store the mirror as two points; they are read, never written.
  AFiler->DefineProperty(
      "MirrorPositionPoint",
      [this](TReader* AReader) {
        TPoint3D point = FMirrorPosition->Point();
        ReadPoint3DField(point, AReader);
        FMirrorPosition->SetPoint(point);
      },
      nullptr, false);
  AFiler->DefineProperty(
      "MirrorNormalVector",
      [this](TReader* AReader) {
        TPoint3D point = FMirrorNormal->Point();
        ReadPoint3DField(point, AReader);
        // Stored as read, without the normalising that SetMirrorNormal does; ComputeMirrorView and
        // ComputeClipPlane normalise it when they use it.
        FMirrorNormal->SetPoint(point);
      },
      nullptr, false);
}

void TKorvaneRenderPassReflection::SwapViewportCamera() {
  if (!FViewport || !FPassCamera) return;
  // The viewport's camera is saved on the first swap alone. A second call before the restore would
  // otherwise save the pass camera as the one to go back to.
  if (!FCameraSwapped) {
    FSavedViewportCamera = FViewport->Camera();
    if (FSavedViewportCamera) FSavedViewportCamera->FreeNotification(this);
    FCameraSwapped = true;
  }
  FViewport->SetCamera(FPassCamera);
}

void TKorvaneRenderPassReflection::RestoreViewportCamera() {
  // The flag, not the saved pointer, tells whether a swap took place: the viewport may have had no
  // camera, and then nullptr is the right value to restore.
  if (!FCameraSwapped) return;
  FCameraSwapped = false;
  TCamera* saved = std::exchange(FSavedViewportCamera, nullptr);
  // A viewport that is being destroyed is left alone.
  if (FViewport && !FViewport->ComponentState().Contains(csDestroying)) FViewport->SetCamera(saved);
  ReleaseReference(saved);
}

void TKorvaneRenderPassReflection::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  if (!FRenderer || !RendererContext()) return;
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (!context) throw EInvalidCast("Invalid class typecast");
  // With a target, its position replaces the mirror position at each capture, so a position set by
  // hand lasts just while there is no target.
  if (FTarget) FMirrorPosition->SetPoint(FTarget->Position()->Point());
  MakePassCamera();
  if (FViewport && FPassCamera) {
    // Without a camera of its own the pass adopts the viewport's current one and keeps it for
    // later captures, until it is replaced or freed.
    if (!FOrigCamera) SetCamera(FViewport->CurrentCamera());
    if (FOrigCamera && FOrigCamera != FPassCamera) {
      // Copied afresh for each capture, since GetViewMatrix may have left the pass camera at the
      // mirrored eye the time before.
      FPassCamera->AssignFrom(FOrigCamera);
      SwapViewportCamera();
    }
  }
  FHaveEye = false;
  if (FPassCamera) {
    // The eye and where it looks, taken once: the view below moves the pass
    // camera onto the mirrored eye.
    FEye = FPassCamera->AbsolutePosition();
    // A camera with a target looks at that target, whatever its own direction says.
    if (TControl3D* target = FPassCamera->Target()) {
      FDirection = target->AbsolutePosition() - FEye;
    } else {
      const TVector3D direction = FPassCamera->AbsoluteDirection();
      FDirection = TPoint3D{direction.X, direction.Y, direction.Z};
    }
    FHaveEye = true;
    context->SetCameraMatrix(FPassCamera->CameraMatrix());
    context->SetCameraAngleOfView(FPassCamera->AngleOfView());
  }
  context->SetContextStates({TContextState::csZTestOff, TContextState::csZWriteOff, TContextState::csBackFace});
  TVector3D plane;
  // The cut-off is 0, so the plane runs exactly through the mirror. When no plane can be made,
  // clipping is switched off so that an earlier plane does not stay in force.
  if (ComputeClipPlane(FMirrorPosition->Point(), FMirrorNormal->Point(), 0, plane))
    context->ActivateClipPlane(0, TPlaneF::Create(TPoint3D{plane.X, plane.Y, plane.Z}, plane.W));
  else
    context->DeactivateClipPlane(0);
  SetupMatrices(context);
}

// Prefers the matrix kept by the main pass's context, because the viewport's camera may be swapped
// for the pass camera during a capture. Next comes the original camera, and with neither the
// result is the identity.
TMatrix3D TKorvaneRenderPassReflection::FrameCameraMatrix() const {
  if (FViewport && FViewport->MainPassRenderer())
    if (auto* main = dynamic_cast<TKorvaneContext*>(FViewport->MainPassRenderer()->SharedContext()))
      return main->OriginalCameraMatrix;
  if (FOrigCamera) return FOrigCamera->CameraMatrix();
  return TMatrix3D::Identity();
}

TMatrix3D TKorvaneRenderPassReflection::GetViewMatrix(TContext3D* AContext) {
  TPoint3D eye = FEye;
  TPoint3D direction = FDirection;
  // Reads the pass camera just when no eye was noted. Once the camera has been moved below,
  // reading it again would start from the mirrored eye: one at height 3 over a mirror at y = 0
  // already stands at -3.
  if (!FHaveEye && FPassCamera) {
    eye = FPassCamera->AbsolutePosition();
    const TVector3D d = FPassCamera->AbsoluteDirection();
    direction = TPoint3D{d.X, d.Y, d.Z};
  }
  TMirrorView mirror;
  const TMatrix3D projection = AContext ? AContext->CurrentProjectionMatrix() : FProjMatrix;
  if ((FHaveEye || FPassCamera) && ComputeMirrorView(projection, eye, direction, FMirrorPosition->Point(),
                                                     FMirrorNormal->Point(), FMirrorSize, mirror)) {
    FViewMatrix = mirror.View;
    FAngleOfView = mirror.AngleOfView;
    if (FPassCamera) FPassCamera->SetAbsolutePosition(mirror.MirroredEye);
  } else {
    // The eye faces no mirror: the frame's own view, upside down.
    FViewMatrix = FrameCameraMatrix() * TMatrix3D::CreateScaling(TPoint3D{1, -1, 1});
    // The angle comes from the original camera, else from the viewport's current one, else it is
    // 45 degrees.
    TCamera* camera = FOrigCamera ? FOrigCamera : (FViewport ? FViewport->CurrentCamera() : nullptr);
    FAngleOfView = camera ? camera->AngleOfView() : 45.0f;
  }
  FRecalcViewMatrix = true;
  return FViewMatrix;
}

TMatrix3D TKorvaneRenderPassReflection::GetProjectionMatrix(TContext3D*) { return FProjMatrix; }

void TKorvaneRenderPassReflection::SetupMatrices(TContext3D* AContext) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  if (!context) throw EInvalidCast("Invalid class typecast");
  // The order matters: the view and its angle go into the context first, and the projection is
  // read back afterwards, so that it reflects the mirror's angle of view.
  const TMatrix3D view = GetViewMatrix(context);
  context->SetCameraMatrix(view);
  context->SetCameraAngleOfView(FAngleOfView);
  // The projection the capture draws with, so that the texture matrix maps
  // a point to where the capture drew it.
  FProjMatrix = context->CurrentProjectionMatrix();
  FRecalcProjMatrix = false;
  // The view stands on the left, so a point goes through the view first and the projection second.
  FTextureMatrix = view * FProjMatrix;
}

void TKorvaneRenderPassReflection::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  // The pass's own clean-up comes before the inherited call, and no member is touched after that
  // call.
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext())) {
    context->DeactivateClipPlane(0);
    context->SetContextState(TContextState::csFrontFace);
  }
  RestoreViewportCamera();
  inherited::DoOnRenderPassEnd(ACount, APass);
}

void TKorvaneRenderPassReflection::EndRenderPassRendering(TContext3D* AContext) {
  // Also after an iteration that failed.
  RestoreViewportCamera();
  if (auto* context = dynamic_cast<TKorvaneContext*>(RendererContext())) context->DeactivateClipPlane(0);
  inherited::EndRenderPassRendering(AContext);
}

}  // namespace Korvane
