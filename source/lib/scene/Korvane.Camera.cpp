#include "lib/scene/Korvane.Camera.h"

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.SelfDefinition.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneCamera, "Korvane.Camera", [](TClassBuilder<TKorvaneCamera>& B) {
  B.Implements<IDuplicatable>();
  B.Property("FOV", &TKorvaneCamera::FOV, &TKorvaneCamera::SetFOV);
  B.Property("NearPlane", &TKorvaneCamera::NearPlane, &TKorvaneCamera::SetNearPlane);
  B.Property("FarPlane", &TKorvaneCamera::FarPlane, &TKorvaneCamera::SetFarPlane);
})

namespace {
struct TRegistration {
  TRegistration() { RegisterClasses({TKorvaneCamera::ClassInfo()}); }
  ~TRegistration() { UnRegisterClasses({TKorvaneCamera::ClassInfo()}); }
} Registration;

// The helper objects of a viewport carry this tag and show no shape.
constexpr NativeInt ViewportHelperTag = 0xFFFE;

}  // namespace

// ---------------------------------------------------------------------------
// TKorvaneCamera

TKorvaneCamera::TKorvaneCamera(TComponent* AOwner) : TCamera(AOwner) {}

TKorvaneCamera::TKorvaneCamera(TComponent* AOwner, TCameraDef* ADef) : TCamera(AOwner), FDef(ADef) {}

void TKorvaneCamera::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FDef) {
    FSelfDef = MakeSelfDefinition<TCameraDef>(Owner(), &TModelDef::Cameras, FDefIsStandalone);
    FDef = FSelfDef;
  }
  FNearPlane = 1;
  FFarPlane = 10000;
}

TKorvaneCamera::~TKorvaneCamera() {
  FDef = nullptr;
  if (FDefIsStandalone) FreeAndNil(FSelfDef);
  FSelfDef = nullptr;
}

void TKorvaneCamera::DropSelfDef() {
  if (FDef == FSelfDef) FDef = nullptr;
  FreeSelfDefinition(FSelfDef, FDefIsStandalone, &TModelDef::Cameras);
  FDefIsStandalone = false;
}

TMatrix3D TKorvaneCamera::PerspectiveMatrix() const { throw Exception(""); }

void TKorvaneCamera::MatrixChanged(TObject* ASender) {
  FUpdateNeeded = true;
  inherited::MatrixChanged(ASender);
}

void TKorvaneCamera::LoadFromDefinition(TCameraDef* ADef) {
  FDef = ADef;
  if (!ADef) return;
  if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
  TComponent* target = ADef->Target().empty() ? nullptr : FindGlobalComponent(ADef->Target());
  SetTarget(dynamic_cast<TControl3D*>(target));
  SetFOV(ADef->FOV());
  FNearPlane = ADef->NearPlane();
  FFarPlane = ADef->FarPlane();
  TControl3DHelper::ApplyLocalMatrix(this, ADef->Transform(), true, true, true, true);
}

void TKorvaneCamera::AssignFrom(TPersistent* ASrc) {
  if (auto* camera = dynamic_cast<TCamera*>(ASrc)) {
    SetAbsolutePosition(camera->AbsolutePosition());
    ResetRotationAngle();
    RotationAngle()->SetPoint(camera->RotationAngle()->Point());
    SetTarget(camera->Target());
    SetAngleOfView(camera->AngleOfView());
  }
  if (auto* camera = dynamic_cast<TKorvaneCamera*>(ASrc)) {
    FNearPlane = camera->FNearPlane;
    FFarPlane = camera->FFarPlane;
    FUpdateNeeded = true;
  }
}

void TKorvaneCamera::DoDuplicate(TComponent* ASource, TKorvaneDuplicator*) {
  auto* source = dynamic_cast<TKorvaneCamera*>(ASource);
  if (!source) return;
  DropSelfDef();
  FDef = source->FDef;
  FNearPlane = source->FNearPlane;
  FFarPlane = source->FFarPlane;
}

void TKorvaneCamera::Render() {
  if (Tag() == ViewportHelperTag) return;
  TContext3D* context = Context();
  if (!context || !context->ContextClass()->Valid() || !ComponentState().Contains(csDesigning)) return;
  constexpr TAlphaColor BodyColor = 0xFF60A799;
  constexpr TAlphaColor LensColor = 0xFF9C60A7;
  if (Target()) {
    const TMatrix3D saved = context->CurrentMatrix();
    try {
      const TPoint3D p = AbsolutePosition();
      const TPoint3D d = (Target()->AbsolutePosition() - p).Normalize();
      const TMatrix3D r = TMatrix3D::CreateLookAtDirRH({0, 0, 0}, d, {0, -1, 0}).Inverse();
      context->SetMatrix(r * saved);
      context->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, BodyColor);
      context->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, LensColor);
      context->SetMatrix(TMatrix3D::Identity());
      context->DrawLine(p, p + d * 1000, 1, LensColor);
    } catch (...) {
      context->SetMatrix(saved);
      throw;
    }
    context->SetMatrix(saved);
    return;
  }
  context->FillCube({0, 0, 0}, {0.8f, 0.8f, 0.8f}, 1, BodyColor);
  context->FillCube({0, 0, 0.5f}, {0.3f, 0.3f, 1.4f}, 1, LensColor);
  context->DrawLine({0, 0, 0}, {0, 0, 1000}, 1, LensColor);
}

}  // namespace Korvane
