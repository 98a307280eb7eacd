/*
 * Holds the extended settings of a light and packs them into the record the shaders read. A light
 * either receives a definition in its constructor or makes one in AfterConstruction;
 * LoadFromDefinition copies a definition's values through the setters, so their limits apply. FDef
 * is the definition in use and FSelfDef the one the light made itself, and this split decides what
 * the destructor and DoDuplicate may free.
 */
#include "lib/scene/Korvane.Light.h"

#include <algorithm>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.SelfDefinition.h"
#include "lib/utils/Korvane.Utils.Math.h"

namespace Korvane {

namespace {
// The ranges of the four scattering values, by index.
constexpr Single ScatteringMax[4] = {10, 1, 2, 10};

Single Clamped(Single AValue, Single AMin, Single AMax) { return std::min(std::max(AValue, AMin), AMax); }
}  // namespace

KORVANE_IMPLEMENT_CLASS(TKorvaneLight, "Korvane.Light", [](TClassBuilder<TKorvaneLight>& B) {
  B.Implements<IDuplicatable>();
  // Records: listed for look-ups by name, never written to a form.
  B.Property("Ambient", &TKorvaneLight::Ambient, &TKorvaneLight::SetAmbient);
  B.Property("Specular", &TKorvaneLight::Specular, &TKorvaneLight::SetSpecular);
  // Numbers are written when they differ from the start values, so a value
  // set to 0 survives a save and a reload.
  B.Property("Intensity", &TKorvaneLight::Intensity, &TKorvaneLight::SetIntensity)
      .Default(TKorvaneLight::StartIntensity);
  B.Property("ConstantAttenuation", &TKorvaneLight::ConstantAttenuation, &TKorvaneLight::SetConstantAttenuation)
      .Default(TKorvaneLight::StartConstantAttenuation);
  B.Property("LinearAttenuation", &TKorvaneLight::LinearAttenuation, &TKorvaneLight::SetLinearAttenuation)
      .Default(TKorvaneLight::StartLinearAttenuation);
  B.Property("QuadraticAttenuation", &TKorvaneLight::QuadraticAttenuation, &TKorvaneLight::SetQuadraticAttenuation)
      .Default(TKorvaneLight::StartQuadraticAttenuation);
  const char* names[4] = {"ScatteringIntensity", "ScatteringExposure", "ScatteringDecay", "ScatteringDensity"};
  // Names, start values and the X, Y, Z, W parts share the index order of GetScattering and
  // SetScattering; reordering one means reordering the others.
  const Single starts[4] = {TKorvaneLight::StartScattering.X, TKorvaneLight::StartScattering.Y,
                            TKorvaneLight::StartScattering.Z, TKorvaneLight::StartScattering.W};
  for (Integer i = 0; i < 4; ++i) {
    // The index is captured by value, because the accessors are used after the loop variable is
    // gone.
    B.Property(
         names[i], [i](const TKorvaneLight* L) { return L->GetScattering(i); },
         [i](TKorvaneLight* L, Single V) { L->SetScattering(i, V); })
        .Default(starts[i]);
  }
})

namespace {
struct TLightRegistration {
  TLightRegistration() { RegisterClasses({TKorvaneLight::ClassInfo()}); }
  ~TLightRegistration() { UnRegisterClasses({TKorvaneLight::ClassInfo()}); }
} LightRegistration;
}  // namespace

TKorvaneLight::TKorvaneLight(TComponent* AOwner) : TLight(AOwner) {}

// Setting FDef here makes AfterConstruction skip the self-made definition.
TKorvaneLight::TKorvaneLight(TComponent* AOwner, TLightDef* ADef) : TLight(AOwner), FDef(ADef) {}

void TKorvaneLight::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FDef) {
    FSelfDef = MakeSelfDefinition<TLightDef>(Owner(), &TModelDef::Lights, FDefIsStandalone);
    FDef = FSelfDef;
  }
  // These assignments run after the constructors, so LoadFromDefinition has to come later or its
  // values are overwritten.
  FAmbient = {0, 0, 0, 1};
  FSpecular = {1, 1, 1, 1};
  FConstantAttenuation = StartConstantAttenuation;
  FLinearAttenuation = StartLinearAttenuation;
  FQuadraticAttenuation = StartQuadraticAttenuation;
  FIntensity = StartIntensity;
  FScattering = StartScattering;
}

TKorvaneLight::~TKorvaneLight() {
  // FDef may point to a shared definition, so it is dropped without freeing; what gets freed is a
  // standalone definition the light made.
  FDef = nullptr;
  if (FDefIsStandalone) FreeAndNil(FSelfDef);
  FSelfDef = nullptr;
}

void TKorvaneLight::SetIntensity(Single AValue) { FIntensity = Clamped(AValue, 0, 10); }

Single TKorvaneLight::GetScattering(Integer AIndex) const {
  switch (AIndex) {
    case 0: return FScattering.X;
    case 1: return FScattering.Y;
    case 2: return FScattering.Z;
    case 3: return FScattering.W;
    default: return 0;
  }
}

void TKorvaneLight::SetScattering(Integer AIndex, Single AValue) {
  if (AIndex < 0 || AIndex > 3) return;
  // The return above keeps the index inside ScatteringMax. A value of 5 becomes 1 at index 1 and 2
  // at index 2, but stays 5 at index 3.
  const Single v = Clamped(AValue, 0, ScatteringMax[AIndex]);
  switch (AIndex) {
    case 0: FScattering.X = v; break;
    case 1: FScattering.Y = v; break;
    case 2: FScattering.Z = v; break;
    default: FScattering.W = v; break;
  }
}

TKorvaneShaderLight TKorvaneLight::GetLightDescriptionEx() const {
  // The platform's description supplies the base, and the fields below replace its extended part.
  // The record is a snapshot: later setter calls do not reach it.
  TKorvaneShaderLight light = TKorvaneShaderLight::Create(LightDescription());
  light.Ambient = FAmbient;
  light.Specular = FSpecular;
  light.ConstantAttenuation = FConstantAttenuation;
  light.LinearAttenuation = FLinearAttenuation;
  light.QuadraticAttenuation = FQuadraticAttenuation;
  light.Intensity = FIntensity;
  light.Scattering = FScattering;
  return light;
}

void TKorvaneLight::LoadFromDefinition(TLightDef* ADef) {
  // Taken over even when null, in which case the other values stay as they are. A self-made
  // definition remains in FSelfDef for the destructor.
  FDef = ADef;
  if (!ADef) return;
  // A name given beforehand wins over the definition's.
  if (Name().empty()) SetName(ADef->GetQualifiedComponentName());
  SetLightType(ADef->LightType());
  SetColor(ADef->Diffuse().ToAlphaColor());
  SetAmbient(ADef->Ambient());
  SetSpecular(ADef->Specular());
  // An intensity of 25 in the definition is held as 10 by the setter.
  SetIntensity(ADef->Intensity());
  SetConstantAttenuation(ADef->ConstantAttenuation());
  SetLinearAttenuation(ADef->LinearAttenuation());
  SetQuadraticAttenuation(ADef->QuadraticAttenuation());
  SetScattering(0, ADef->ScatteringIntensity());
  SetScattering(1, ADef->ScatteringExposure());
  SetScattering(2, ADef->ScatteringDecay());
  SetScattering(3, ADef->ScatteringDensity());
  // The position comes from the translation part of the transform; its rotation and scale are not
  // read here.
  Position()->SetPoint(GetMatrixTranslation(ADef->Transform()));
  RotationAngle()->SetX(ADef->Direction().X);
  RotationAngle()->SetY(ADef->Direction().Y);
  RotationAngle()->SetZ(ADef->Direction().Z);
}

void TKorvaneLight::DoDuplicate(TComponent* ASource, TKorvaneDuplicator*) {
  auto* source = dynamic_cast<TKorvaneLight*>(ASource);
  if (!source) return;
  // Cleared before the self-made definition goes, so FDef does not keep pointing to it.
  if (FDef == FSelfDef) FDef = nullptr;
  FreeSelfDefinition(FSelfDef, FDefIsStandalone, &TModelDef::Lights);
  // The destructor frees by this flag; with it off, the copy leaves the definition it shares
  // alone.
  FDefIsStandalone = false;
  FDef = source->FDef;
  // The two colours are copied by hand, since as records they are not written to a form.
  // Intensity, attenuation and scattering are not copied in this method.
  FAmbient = source->FAmbient;
  FSpecular = source->FSpecular;
}

void TKorvaneLight::Render() {
  TContext3D* context = Context();
  if (!context || !context->ContextClass()->Valid()) return;
  inherited::Render();
}

}  // namespace Korvane
