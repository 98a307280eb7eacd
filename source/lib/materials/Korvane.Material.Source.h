// The default material source: the component that forms, meshes and models
// hold to say how something is drawn. It makes a TKorvaneDefaultMaterial
// (or a preset's material), publishes its settings, keeps the material's
// named texture slots in a bitmap pool that is copied into the material's
// texture pool, links render passes whose outputs the material binds
// (Inputs, by texture name) and carries the user's shader functions.
//
// Slots: the default ones follow the material's defines (DefaultSlots); a
// refresh first plans the whole pool and raises the pool-limit error before
// changing anything when the plan holds more than MaxPoolTextures slots, so
// a switch that needs too many slots is put back whole by the material.
#pragma once

#include <string>
#include <vector>

#include "lib/materials/Korvane.Material.h"
#include "platform/graphics/Bitmap.h"
#include "platform/objects/PersistentStrings.h"

namespace Korvane {

// One slot the source wants (or does not want) in its bitmap pool.
struct TKorvaneBitmapSlot {
  std::string Name;
  bool Wanted = true;
  TPixelFormatEx InternalFormat = TPixelFormatEx::RGBA8;
  TPixelFormatEx Format = TPixelFormatEx::BGRA;
  TKorvaneTextureDataType DataType = dtUnsignedByte;
  bool IsDynamic = false;
  bool IgnoreInArray = false;
  bool ProtectFormatSettings = false;
  TContextShaderKind ShaderKind = TContextShaderKind::PixelShader;
  TKorvaneTextureKind TextureKind = TKorvaneTextureKind::Texture2D;
};

class TKorvaneDefaultMaterialSource : public TMaterialSource, public TKorvaneMaterialSourceLink {
  KORVANE_CLASS(TKorvaneDefaultMaterialSource, TMaterialSource)
 public:
  explicit TKorvaneDefaultMaterialSource(TComponent* AOwner);
  ~TKorvaneDefaultMaterialSource() override;

  // The material as the default material (every source makes one).
  TKorvaneDefaultMaterial* DefaultMaterial() const { return dynamic_cast<TKorvaneDefaultMaterial*>(FMaterial); }

  // ---- forwarded settings ----
  TKorvaneShadingModel ShadingModel() const;
  void SetShadingModel(TKorvaneShadingModel AValue);
  Single ShadingIntensity() const;
  void SetShadingIntensity(Single AValue);
  Single Brightness() const;
  void SetBrightness(Single AValue);
  bool MeasureTime() const;
  void SetMeasureTime(bool AValue);
  TAlphaColorF DiffuseF() const;
  void SetDiffuseF(const TAlphaColorF& AValue);
  TAlphaColorF EmissiveF() const;
  void SetEmissiveF(const TAlphaColorF& AValue);
  TAlphaColorF AmbientF() const;
  void SetAmbientF(const TAlphaColorF& AValue);
  TAlphaColorF SpecularF() const;
  void SetSpecularF(const TAlphaColorF& AValue);
  TAlphaColorF ClippingColorF() const;
  void SetClippingColorF(const TAlphaColorF& AValue);
  // Color and Diffuse are the material's diffuse colour.
  TAlphaColor Color() const { return DiffuseF().ToAlphaColor(); }
  void SetColor(TAlphaColor AValue) { SetDiffuseF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Emissive() const { return EmissiveF().ToAlphaColor(); }
  void SetEmissive(TAlphaColor AValue) { SetEmissiveF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Ambient() const { return AmbientF().ToAlphaColor(); }
  void SetAmbient(TAlphaColor AValue) { SetAmbientF(TAlphaColorF::Create(AValue)); }
  TAlphaColor Specular() const { return SpecularF().ToAlphaColor(); }
  void SetSpecular(TAlphaColor AValue) { SetSpecularF(TAlphaColorF::Create(AValue)); }
  TAlphaColor ClippingColor() const { return ClippingColorF().ToAlphaColor(); }
  void SetClippingColor(TAlphaColor AValue) { SetClippingColorF(TAlphaColorF::Create(AValue)); }
  Single Shininess() const;
  void SetShininess(Single AValue);
  Single NormalIntensity() const;
  void SetNormalIntensity(Single AValue);
  bool InverseNormalMapping() const;
  void SetInverseNormalMapping(bool AValue);
  Integer ParallaxLevels() const;
  void SetParallaxLevels(Integer AValue);
  Single MetallicBias() const;
  void SetMetallicBias(Single AValue);
  Single RoughnessBias() const;
  void SetRoughnessBias(Single AValue);
  Single AOBias() const;
  void SetAOBias(Single AValue);
  bool UseLighting() const;
  void SetUseLighting(bool AValue);
  bool UseSpecular() const;
  void SetUseSpecular(bool AValue);
  bool UseTexturing() const;
  void SetUseTexturing(bool AValue);
  bool UseTexture0() const;
  // Forwards, then refreshes the slots.
  void SetUseTexture0(bool AValue);
  bool UsePBRAlbedoTexture() const;
  void SetUsePBRAlbedoTexture(bool AValue);
  bool UsePBRMetallicTexture() const;
  void SetUsePBRMetallicTexture(bool AValue);
  bool UsePBRRoughnessTexture() const;
  void SetUsePBRRoughnessTexture(bool AValue);
  bool UsePBRAOTexture() const;
  void SetUsePBRAOTexture(bool AValue);
  bool UsePBREmissiveTexture() const;
  void SetUsePBREmissiveTexture(bool AValue);
  bool UsePBRSpecularTexture() const;
  void SetUsePBRSpecularTexture(bool AValue);
  bool UseVertexColor() const;
  void SetUseVertexColor(bool AValue);
  bool UseColorClipping() const;
  void SetUseColorClipping(bool AValue);
  Single AlphaCutoff() const;
  void SetAlphaCutoff(Single AValue);
  bool UseAlphaCutoff() const;
  void SetUseAlphaCutoff(bool AValue);
  Single NearLimit() const;
  void SetNearLimit(Single AValue);
  Single FarLimit() const;
  void SetFarLimit(Single AValue);
  bool Shadows() const;
  // Forward, then refresh the slots (a pool that cannot take the shadow
  // maps raises the pool-limit error and leaves everything as it was).
  void SetShadows(bool AValue);
  TKorvaneShadowMethod ShadowMethod() const;
  void SetShadowMethod(TKorvaneShadowMethod AValue);
  bool Reflections() const;
  void SetReflections(bool AValue);
  Single ReflectionPower() const;
  void SetReflectionPower(Single AValue);
  bool Refractions() const;
  void SetRefractions(bool AValue);
  Single RefractionPower() const;
  void SetRefractionPower(Single AValue);
  bool Environment() const;
  void SetEnvironment(bool AValue);
  // The block's Material.Displacement, plain read and write.
  TVector3D Displacement() const;
  void SetDisplacement(const TVector3D& AValue);

  // ---- render-pass links ----
  // Texture name to pass; the source hears of every linked pass being freed
  // and then clears every input that refers to it.
  const TKorvaneRenderPassInputs& Inputs() const { return FInputs; }
  const TKorvaneRenderPassInputs* GetInputs() const override { return &FInputs; }
  // The pass stored under AName, nullptr when none.
  TKorvaneRenderPassController* GetInput(const std::string& AName) const;
  // Stores APass (nullptr too) under AName, replacing an earlier one.
  void SetInput(const std::string& AName, TKorvaneRenderPassController* APass);
  TKorvaneRenderPassController* DepthPass() const { return GetInput("DepthTexture"); }
  // Also switches the material's depth mapping with the pass.
  virtual void SetDepthPass(TKorvaneRenderPassController* AValue);
  TKorvaneRenderPassController* ReflectionPass() const { return GetInput("ReflectionTexture"); }
  void SetReflectionPass(TKorvaneRenderPassController* AValue) { SetInput("ReflectionTexture", AValue); }
  TKorvaneRenderPassController* RefractionPass() const { return GetInput("RefractionTexture"); }
  void SetRefractionPass(TKorvaneRenderPassController* AValue) { SetInput("RefractionTexture", AValue); }
  TKorvaneRenderPassController* EnvironmentPass() const { return GetInput("EnvironmentTexture"); }
  void SetEnvironmentPass(TKorvaneRenderPassController* AValue) { SetInput("EnvironmentTexture", AValue); }
  // The input "ShadowMapTexture<index>"; any index is stored, the material
  // reads 0 to 7.
  TKorvaneRenderPassController* GetShadowMapPass(Integer AIndex) const;
  void SetShadowMapPass(Integer AIndex, TKorvaneRenderPassController* AValue);
  TKorvaneRenderPassController* MainShadowMapPass() const { return GetShadowMapPass(0); }
  void SetMainShadowMapPass(TKorvaneRenderPassController* AValue) { SetShadowMapPass(0, AValue); }

  // ---- user shader functions ----
  // The lines of the user's vertex and surface functions (nullptr without
  // a builder); setting assigns the lines and rebuilds the shaders.
  TStrings* VertexShader() const;
  void SetVertexShader(TStrings* AValue);
  TStrings* SurfaceShader() const;
  void SetSurfaceShader(TStrings* AValue);

  // ---- texture slots ----
  TKorvaneBitmapPool* Bitmaps() const { return FBitmaps; }
  // Assigns the given pool (at most MaxPoolTextures slots are kept).
  void SetBitmaps(TKorvaneBitmapPool* AValue);
  TKorvaneBitmapPoolEntry* FindBitmapEntryByName(const std::string& AName) const;
  TKorvaneTextureBitmap* FindBitmapByName(const std::string& AName) const;
  // The tiling of the slot at AIndex ((0, 0) without a pool; a bad index
  // raises the collection's index error).
  TPointF GetTextureTiling(Integer AIndex) const;
  void SetTextureTiling(Integer AIndex, const TPointF& AValue);
  // The image of the slot "Texture0": a missing slot reads nil while
  // designing and raises "Texture0 not activated in material" otherwise.
  // Setting while designing without the slot makes the slot first when the
  // material's defines ask for it.
  TBitmap* Texture() const;
  void SetTexture(TBitmap* AValue);
  TBitmap* NormalMap() const;
  void SetNormalMap(TBitmap* AValue);
  TBitmap* DisplacementMap() const;
  void SetDisplacementMap(TBitmap* AValue);

  // Adds or updates a slot. Raises "failed to add bitmap to pool - no entry
  // name supplied!" for an empty name, and the pool-limit error only when a
  // slot would be added to a full pool. An existing slot of another texture
  // kind is replaced.
  TKorvaneBitmapPoolEntry* AddBitmap(const TKorvaneBitmapSlot& ASlot);
  // Removes the slot; the texture pool entry holding its texture goes
  // first and the shaders are rebuilt (as for any removal from the pool).
  void RemoveBitmap(const std::string& AName);
  // Reads the material's defines and adds or removes the default slots.
  void UpdateDefaultBitmaps() override { RefreshDefaultBitmaps(); }
  virtual void RefreshDefaultBitmaps();
  // Copies the bitmap pool into the material's texture pool and rebuilds the
  // shaders. Only the sender slot's GPU texture is made again; the others
  // keep theirs (which follow their images).
  virtual void DoBitmapPoolUpdate(TObject* ASender);
  // The pool's OnRemoving handler: the texture pool lets go of the slot's
  // texture before the slot's bitmap is freed.
  void DoBitmapPoolRemoving(TObject* ASender);

  bool IsDesigning() const { return ComponentState().Contains(csDesigning); }

 protected:
  // The switches and slots set while constructing (by the presets too)
  // build the material's texts once, in AfterConstruction.
  void Construct() override;
  void AfterConstruction() override;
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  TMaterial* CreateMaterial() override;
  virtual void CreateBitmapPool();
  // The default slots for the material's current allow flags, in pool
  // order; presets add theirs before or after.
  virtual void DefaultSlots(std::vector<TKorvaneBitmapSlot>& ASlots) const;
  // Plans the slots of DefaultSlots, raises the pool-limit error when they
  // would not fit, then adds and removes them and copies the pool.
  virtual void CreateDefaultBitmaps();
  // Every texture is taken again from its bitmap after the GPU context was
  // lost.
  virtual void DoContextReset();
  // The slot's image for a map property: nil while designing and the
  // message otherwise when the slot is missing.
  TBitmap* SlotBitmap(const std::string& ASlot, const std::string& AMessage) const;
  void SetSlotBitmap(const std::string& ASlot, const std::string& AMessage, TBitmap* AValue);
  // Raises "no material" style failures as the material's own would.
  TKorvaneDefaultMaterial* Mat() const;

 private:
  void ReleaseTextures(const TKorvaneBitmapPoolEntry* AOnly);

  TKorvaneRenderPassInputs FInputs;
  TKorvaneBitmapPool* FBitmaps = nullptr;  // owned
  Integer FContextResetOvrId = 0;
  bool FReleaseAllTextures = false;
};

// The message of a pool that cannot take another slot.
std::string PoolLimitMessage();

}  // namespace Korvane
