// The environment pass: six captures of the scene around a point into the
// faces of a cube map.
#include <algorithm>
#include <utility>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Control.h"
#include "lib/scene/Korvane.Light.h"
#include "platform/rtl/Math.h"

namespace Korvane {

namespace {

// The next power of two at or above AValue (1 for values below 1).
Integer PowerOfTwoAtLeast(Integer AValue) {
  // Doubling starts at 1, so 100 gives 128, while 128 stays 128 and zero or a negative value gives
  // 1. The second condition stops at 2^30, because one more shift would overflow a 32-bit Integer.
  Integer side = 1;
  while (side < AValue && side < (1 << 30)) side <<= 1;
  return side;
}

// Per iteration: the camera's turn, the face drawn.
struct TFaceCapture {
  // Degrees. DoOnRenderPass applies only X and Y; Z is 0 in every row.
  TPoint3D Rotation;
  TKorvaneCubeMapFace Face;
};
// Indexed by the iteration number. The order must match GetCenterOffsetVector, which moves the
// camera along the axis of the same face: row 3 is PositiveX, and case 3 there moves along +X.
const TFaceCapture FaceCaptures[6] = {
    {{0, 180, 0}, TKorvaneCubeMapFace::NegativeZ}, {{0, 0, 0}, TKorvaneCubeMapFace::PositiveZ},
    {{0, -90, 0}, TKorvaneCubeMapFace::NegativeX}, {{0, 90, 0}, TKorvaneCubeMapFace::PositiveX},
    {{90, 0, 0}, TKorvaneCubeMapFace::NegativeY},  {{-90, 0, 0}, TKorvaneCubeMapFace::PositiveY},
};

}  // namespace

TKorvaneRenderPassEnvironment::TKorvaneRenderPassEnvironment(TComponent* AOwner, const std::string& AId)
    : TKorvaneRenderPassController(AOwner, AId) {
  FViewportSize = {128, 128};
}

void TKorvaneRenderPassEnvironment::AfterConstruction() {
  FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  // One iteration for each face of the cube.
  FIterations = 6;
  FCamera = TKorvaneCamera::Create(this);
  FCamera->SetStored(false);
  // Six square views of 90 degrees each meet at their edges, so together they cover every
  // direction without gap or overlap.
  FCamera->SetAngleOfView(90);
  // The camera owns the light and is its parent, so the light follows the capture point and goes
  // away with the camera. Notification relies on this when it clears both pointers.
  FLight = TKorvaneLight::Create(FCamera);
  FLight->SetStored(false);
  FLight->SetLightType(TLightType::Point);
  // Lit only between BeginRenderPassRendering and EndRenderPassRendering, so it stays out of the
  // scene's ordinary drawing.
  FLight->SetEnabled(false);
  FLight->SetParent(FCamera);
  // The light is handed out (EmbeddedLight): freed from outside, the pass
  // captures without it.
  FLight->FreeNotification(this);
  inherited::AfterConstruction();
  // The base took the viewport's size; the map keeps its own.
  SetMapSize(128);
  FRecalcViewMatrix = true;
  FRecalcProjMatrix = true;
}

void TKorvaneRenderPassEnvironment::BeforeDestruction() {
  // The owners free them.
  FLight = nullptr;
  FCamera = nullptr;
  FCubeMap = nullptr;
  inherited::BeforeDestruction();
}

TCamera* TKorvaneRenderPassEnvironment::Camera() const { return FCamera; }
TLight* TKorvaneRenderPassEnvironment::EmbeddedLight() const { return FLight; }

TPoint3D TKorvaneRenderPassEnvironment::Position() const {
  return FCamera ? FCamera->AbsolutePosition() : TPoint3D{0, 0, 0};
}

// Faces captured from the old point no longer fit, so the environment is invalidated as well.
// Reading a stored PositionPoint comes through here too.
void TKorvaneRenderPassEnvironment::SetPosition(const TPoint3D& AValue) {
  if (FCamera) FCamera->SetAbsolutePosition(AValue);
  InvalidateEnvironment();
}

void TKorvaneRenderPassEnvironment::SetTarget(TControl3D* AValue) {
  if (AValue == FTarget) return;
  // Cleared before the old one leaves the lists: the notification that
  // follows finds nothing to clear.
  TControl3D* old = std::exchange(FTarget, nullptr);
  if (old) {
    IgnoredControls()->Remove(old);
    ReleaseReference(old);
  }
  FTarget = AValue;
  if (AValue) {
    AValue->FreeNotification(this);
    IgnoreControl(AValue);
  }
}

// The null check matters: without a target, a null AComponent would otherwise compare equal to
// FTarget.
bool TKorvaneRenderPassEnvironment::RefersTo(TComponent* AComponent) const {
  return (AComponent && AComponent == FTarget) || inherited::RefersTo(AComponent);
}

void TKorvaneRenderPassEnvironment::SetCenterOffsets(Single AFront, Single ABack, Single ALeft, Single ARight,
                                                     Single ATop, Single ABottom) {
  // Stored in iteration order, so element i belongs to iteration i of GetCenterOffsetVector.
  FCenterOffset = {AFront, ABack, ALeft, ARight, ATop, ABottom};
}

void TKorvaneRenderPassEnvironment::SetCenterOffsets(Single AOffset) { FCenterOffset.fill(AOffset); }

// Gives the shift of the capture point for one face, outwards along that face's axis for a
// positive offset. With SetCenterOffsets(2), iteration 0 yields (0, 0, -2) and iteration 3 yields
// (2, 0, 0). Top is -Y, as the Y axis points down. An iteration outside 0 to 5 gets no shift.
TPoint3D TKorvaneRenderPassEnvironment::GetCenterOffsetVector(Integer AIteration) const {
  switch (AIteration) {
    case 0: return {0, 0, -FCenterOffset[0]};
    case 1: return {0, 0, FCenterOffset[1]};
    case 2: return {-FCenterOffset[2], 0, 0};
    case 3: return {FCenterOffset[3], 0, 0};
    case 4: return {0, -FCenterOffset[4], 0};
    case 5: return {0, FCenterOffset[5], 0};
    default: return {0, 0, 0};
  }
}

void TKorvaneRenderPassEnvironment::SetMapSize(Integer AValue) {
  SetViewportSize({AValue, AValue});
  FRecalcProjMatrix = true;
}

void TKorvaneRenderPassEnvironment::SetViewportSize(const TPoint& AValue) {
  // Cube faces must be square, so the larger side decides for both: 200 x 300 becomes 512 x 512.
  const Integer side = PowerOfTwoAtLeast(std::max(AValue.X, AValue.Y));
  inherited::SetViewportSize({side, side});
}

void TKorvaneRenderPassEnvironment::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove || !AComponent) return;
  if (AComponent == FTarget) FTarget = nullptr;
  // The light is owned by the camera, so its pointer must not outlive the camera's.
  if (AComponent == FCamera) {
    FCamera = nullptr;
    FLight = nullptr;
  }
  if (AComponent == FLight) FLight = nullptr;
}

void TKorvaneRenderPassEnvironment::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  // The position is written only when it differs from the origin. Reading starts from the current
  // position and ends in SetPosition, which also invalidates the environment.
  AFiler->DefineProperty(
      "PositionPoint",
      [this](TReader* AReader) {
        TPoint3D point = Position();
        ReadPoint3DField(point, AReader);
        SetPosition(point);
      },
      [this](TWriter* AWriter) { WritePoint3DField(Position(), AWriter); }, Position() != TPoint3D{0, 0, 0});
}

void TKorvaneRenderPassEnvironment::CreateRenderer() {
  // Set anew before the base creates the renderer, replacing whatever the flags held since
  // AfterConstruction.
  FRendererFlags = {TRendererFlag::IgnoreEmissiveBlur, TRendererFlag::IgnoreGlobalIllum};
  // The height is ignored and the side is at least 1, so the renderer never starts with an empty
  // or oblong size.
  const Integer side = std::max<Integer>(FViewportSize.X, 1);
  FViewportSize = {side, side};
  // Makes GetProjectionMatrix build its own square projection from the camera's angle instead of
  // taking the context's current one.
  FOverwriteViewportSize = true;
  inherited::CreateRenderer();
  // A cube face is no picture to smooth.
  if (auto* composite = dynamic_cast<TCompositeRenderer*>(FRenderer)) composite->SetFXAA(0);
  // A static pass switches itself off after its sixth face, so a new renderer needs a fresh
  // capture. A dynamic pass is not switched off there.
  if (!FIsDynamic) InvalidateEnvironment();
}

void TKorvaneRenderPassEnvironment::ResizeRenderer(const TPoint& ASize, Single AScale) {
  inherited::ResizeRenderer(ASize, AScale);
  if (!FIsDynamic) InvalidateEnvironment();
}

void TKorvaneRenderPassEnvironment::DoCreateCompositeTexture(TObject*, TPoint& ASize, Single AScale,
                                                             TKorvaneTextureBitmap*& ATexture) {
  // The bitmap is local until its setup succeeds: on an exception it is freed here, and FCubeMap
  // and ATexture keep their earlier values.
  TKorvaneTextureBitmap* bitmap = CreateKorvaneTextureBitmap();
  try {
    bitmap->BeginSetup();
    bitmap->Kind = TKorvaneTextureKind::CubeMap;
    bitmap->MipMapLevels = 9;
    bitmap->Style = {TTextureStyle::MipMaps, TTextureStyle::RenderTarget};
    bitmap->MinFilter = TTextureFilter::Linear;
    bitmap->SetSize(ASize.X, ASize.Y);
    bitmap->SetBitmapScale(AScale);
    bitmap->EndSetup();
    bitmap->KorvaneTexture()->SetTextureScale(AScale);
  } catch (...) {
    bitmap->Free();
    throw;
  }
  // The previous cube map is the renderer's to free.
  FCubeMap = bitmap;
  ATexture = bitmap;
}

TTexture* TKorvaneRenderPassEnvironment::GetOutputTexture() {
  return FCubeMap ? FCubeMap->KorvaneTexture() : nullptr;
}

void TKorvaneRenderPassEnvironment::RemoveEmbeddedLight(TKorvaneContext* AContext) {
  // The index is reset first, so even without a context the light no longer counts as added.
  const Integer index = std::exchange(FLightIndex, -1);
  if (!AContext) return;
  const auto& lights = AContext->ShaderLights();
  const Integer count = static_cast<Integer>(lights.size());
  // The remembered index is trusted only while it still holds this light. If the list was rebuilt
  // meanwhile, the loop below searches for it, so no light of the scene is removed by mistake.
  if (index >= 0 && index < count && lights[static_cast<size_t>(index)] == FAddedLight) {
    AContext->RemoveLight(index);
    return;
  }
  for (Integer i = 0; i < count; ++i)
    if (lights[static_cast<size_t>(i)] == FAddedLight) {
      AContext->RemoveLight(i);
      return;
    }
}

void TKorvaneRenderPassEnvironment::BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, Single ADepth,
                                                             Cardinal AStencil) {
  FStoredCameraPos = FCamera ? FCamera->Position()->Point() : TPoint3D{0, 0, 0};
  // With a target, the camera's own position acts as an offset from it: a camera at (0, 1, 0) and
  // a target at (5, 0, 0) capture from (5, 1, 0).
  FStoredTargetPos = FTarget ? FStoredCameraPos + FTarget->AbsolutePosition() : FStoredCameraPos;
  // The base step loads the scene's lights anew: the embedded light joins
  // them afterwards.
  inherited::BeginRenderPassRendering(AContext, AFill, ADepth, AStencil);
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (RendererContext() && !context) throw EInvalidCast("Invalid class typecast");
  if (context && FUseEmbeddedLight && FLight) {
    // Enabled before its description is taken and handed to the context.
    FLight->SetEnabled(true);
    FAddedLight = FLight->LightDescriptionEx();
    FLightIndex = context->AddLight(FAddedLight);
  }
}

void TKorvaneRenderPassEnvironment::KeepEmbeddedLight(TKorvaneContext* AContext) {
  // A negative index means this capture added no light, so none may be brought back.
  if (!AContext || FLightIndex < 0) return;
  const auto& lights = AContext->ShaderLights();
  const Integer count = static_cast<Integer>(lights.size());
  if (FLightIndex < count && lights[static_cast<size_t>(FLightIndex)] == FAddedLight) return;
  for (Integer i = 0; i < count; ++i)
    if (lights[static_cast<size_t>(i)] == FAddedLight) {
      FLightIndex = i;
      return;
    }
  // The reloaded list lacks the light altogether: it is added again and the new index kept for
  // RemoveEmbeddedLight.
  FLightIndex = AContext->AddLight(FAddedLight);
}

void TKorvaneRenderPassEnvironment::DoOnRenderPass(Integer ACount, TRenderPass* APass) {
  // OnBeginSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPass(ACount, APass); }, this)) return;
  if (FCamera) {
    FCamera->BeginUpdate();
    try {
      // Each face sets only the angles it needs, so the previous turn must go first. Otherwise the
      // Y angle of 90 from iteration 3 would remain in iteration 4, which sets only X.
      FCamera->ResetRotationAngle();
      if (ACount >= 0 && ACount < 6) {
        const TFaceCapture& capture = FaceCaptures[ACount];
        if (capture.Rotation.X != 0) FCamera->RotationAngle()->SetX(capture.Rotation.X);
        if (capture.Rotation.Y != 0) FCamera->RotationAngle()->SetY(capture.Rotation.Y);
        if (FCubeMap) FCubeMap->SetAttachedCubeMapFace(capture.Face);
      }
      // Computed from the stored point rather than the camera's current one, so offsets do not add
      // up from face to face.
      FCamera->Position()->SetPoint(FStoredTargetPos + GetCenterOffsetVector(ACount));
    } catch (...) {
      FCamera->EndUpdate();
      throw;
    }
    FCamera->EndUpdate();
  }
  if (RendererContext()) {
    // The composite step of the face before loaded the scene's lights anew.
    KeepEmbeddedLight(dynamic_cast<TKorvaneContext*>(RendererContext()));
    // Comes after the camera is turned and moved, since the view matrix is taken from it.
    SetupMatrices(RendererContext());
  }
}

TMatrix3D TKorvaneRenderPassEnvironment::GetViewMatrix(TContext3D*) {
  // Taken from the camera on every call, because it turns for each face.
  FViewMatrix = FCamera ? FCamera->CameraMatrix() : TMatrix3D::Identity();
  return FViewMatrix;
}

TMatrix3D TKorvaneRenderPassEnvironment::GetProjectionMatrix(TContext3D*) {
  // Cached until a size change sets the flag. With neither an own viewport size nor a context, the
  // flag stays set and the last matrix is returned, so the next call tries again.
  if (FRecalcProjMatrix) {
    if (FOverwriteViewportSize) {
      const Single angle = FCamera ? FCamera->AngleOfView() : 90.0f;
      FProjMatrix = TMatrix3D::CreatePerspectiveFovRH(DegToRad(angle), 1, 0.1f, 1000);
      FRecalcProjMatrix = false;
    } else if (TContext3D* own = RendererContext()) {
      FProjMatrix = own->CurrentProjectionMatrix();
      FRecalcProjMatrix = false;
    }
  }
  return FProjMatrix;
}

void TKorvaneRenderPassEnvironment::SetupMatrices(TContext3D* AContext) {
  auto* context = dynamic_cast<TKorvaneContext*>(AContext);
  // A null context ends here too, as the cast then yields null. DoOnRenderPass therefore checks
  // for a context before calling.
  if (!context) throw EInvalidCast("Invalid class typecast");
  const TMatrix3D view = GetViewMatrix(context);
  const TMatrix3D projection = GetProjectionMatrix(context);
  context->SetCameraMatrix(view);
  context->SetCameraAngleOfView(FCamera ? FCamera->AngleOfView() : 90.0f);
  context->SetProjectionMatrix(projection);
  FTextureMatrix = view * projection;
}

void TKorvaneRenderPassEnvironment::DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) {
  // OnEndSetup may free the pass.
  if (!Fire([&] { inherited::DoOnRenderPassEnd(ACount, APass); }, this)) return;
  // The static map is complete: the context stops running the pass.
  if (!FIsDynamic && ACount >= 5) SetEnabled(false);
}

void TKorvaneRenderPassEnvironment::EndRenderPassRendering(TContext3D* AContext) {
  inherited::EndRenderPassRendering(AContext);
  // Undoes the moves made for the faces, so the next capture starts from the same camera position.
  if (FCamera) FCamera->Position()->SetPoint(FStoredCameraPos);
  auto* context = dynamic_cast<TKorvaneContext*>(RendererContext());
  if (FLightIndex >= 0) RemoveEmbeddedLight(context);
  if (FLight) FLight->SetEnabled(false);
  if (context) {
    // The barrier precedes the mipmap generation so that it reads finished faces. Both run once,
    // after all the iterations, as the smaller levels derive from the drawn faces.
    context->SetMemoryBarrierBits(AllMemoryBarriers());
    if (FCubeMap && FCubeMap->KorvaneTexture()) FCubeMap->KorvaneTexture()->GenerateMipMap();
  }
}

}  // namespace Korvane
