// The framework's light: the platform light extended by ambient and specular
// colours, an intensity, three attenuation factors and four light-scattering
// parameters, handed to the shaders as one extended light record.
#pragma once

#include "lib/context/Korvane.Context.Types.h"
#include "lib/scene/Korvane.Control.h"

namespace Korvane {

class TLightDef;

class TKorvaneLight : public TLight, public IDuplicatable {
  KORVANE_CLASS(TKorvaneLight, TLight)
 public:
  // Start values, also the values a form omits.
  static constexpr Single StartIntensity = 1;
  static constexpr Single StartConstantAttenuation = 1;
  static constexpr Single StartLinearAttenuation = 0;
  static constexpr Single StartQuadraticAttenuation = 0;
  static constexpr TVector3D StartScattering{0.1f, 0.0034f, 1, 0.84f};

  explicit TKorvaneLight(TComponent* AOwner);
  // A light about to be loaded from ADef: it makes no definition of its
  // own, so building a model does not grow the model's light list.
  TKorvaneLight(TComponent* AOwner, TLightDef* ADef);
  ~TKorvaneLight() override;
  void AfterConstruction() override;

  virtual TAlphaColorF GetAmbient() const { return FAmbient; }
  virtual void SetAmbient(const TAlphaColorF& AValue) { FAmbient = AValue; }
  virtual TAlphaColorF GetSpecular() const { return FSpecular; }
  virtual void SetSpecular(const TAlphaColorF& AValue) { FSpecular = AValue; }
  TAlphaColorF Ambient() const { return GetAmbient(); }
  TAlphaColorF Specular() const { return GetSpecular(); }
  Single Intensity() const { return FIntensity; }
  // Clamped to [0, 10].
  void SetIntensity(Single AValue);
  Single ConstantAttenuation() const { return FConstantAttenuation; }
  virtual void SetConstantAttenuation(Single AValue) { FConstantAttenuation = AValue; }
  Single LinearAttenuation() const { return FLinearAttenuation; }
  virtual void SetLinearAttenuation(Single AValue) { FLinearAttenuation = AValue; }
  Single QuadraticAttenuation() const { return FQuadraticAttenuation; }
  virtual void SetQuadraticAttenuation(Single AValue) { FQuadraticAttenuation = AValue; }
  // Index 0 intensity [0, 10], 1 exposure [0, 1], 2 decay [0, 2], 3 density
  // [0, 10]; values are clamped, other indexes read 0 and change nothing.
  virtual Single GetScattering(Integer AIndex) const;
  virtual void SetScattering(Integer AIndex, Single AValue);
  const TVector3D& Scattering() const { return FScattering; }

  TLightDef* Def() const { return FDef; }
  // The platform description (absolute position and direction) with this
  // light's own colours, attenuation, intensity and scattering.
  virtual TKorvaneShaderLight GetLightDescriptionEx() const;
  TKorvaneShaderLight LightDescriptionEx() const { return GetLightDescriptionEx(); }

  virtual void LoadFromDefinition(TLightDef* ADef);
  // A copy shares its source's definition and drops the one it made.
  void DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) override;

 protected:
  void Render() override;

 private:
  TLightDef* FDef = nullptr;
  TLightDef* FSelfDef = nullptr;
  bool FDefIsStandalone = false;
  TAlphaColorF FAmbient{0, 0, 0, 1};
  TAlphaColorF FSpecular{1, 1, 1, 1};
  Single FIntensity = StartIntensity;
  Single FConstantAttenuation = StartConstantAttenuation;
  Single FLinearAttenuation = StartLinearAttenuation;
  Single FQuadraticAttenuation = StartQuadraticAttenuation;
  TVector3D FScattering = StartScattering;
};

}  // namespace Korvane
