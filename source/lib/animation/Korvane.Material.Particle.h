// The particle material: the default material drawing an emitter's points as
// point sprites ("USE_POINTSPRITE"), optionally showing one frame of a
// texture atlas chosen by the particle's age ("USE_TEXTURE_ATLAS", with the
// frame's share of the atlas in the uniform "_TextureSize").
#pragma once

#include "lib/animation/Korvane.Particle.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/materials/Korvane.Material.h"

namespace Korvane {

class TKorvaneParticleMaterial : public TKorvaneDefaultMaterial {
  KORVANE_CLASS(TKorvaneParticleMaterial, TKorvaneDefaultMaterial)
 public:
  explicit TKorvaneParticleMaterial(TMaterialSource* ASource) : TKorvaneDefaultMaterial(ASource) {}

  TComponent* Emitter() const { return FEmitter; }
  void SetEmitter(TComponent* AValue) { FEmitter = AValue; }
  bool UseTexture() const { return UseTexture0(); }
  // Textured particles take no vertex colour; every assignment updates the
  // particle defines.
  void SetUseTexture(bool AValue);
  bool IsTextureAtlas() const { return FIsTextureAtlas; }
  void SetIsTextureAtlas(bool AValue);
  Word AtlasRowCount() const { return FAtlasRowCount; }
  void SetAtlasRowCount(Word AValue) { FAtlasRowCount = AValue; }
  Word AtlasColCount() const { return FAtlasColCount; }
  void SetAtlasColCount(Word AValue) { FAtlasColCount = AValue; }
  Word FrameWidth() const { return FFrameWidth; }
  void SetFrameWidth(Word AValue) { FFrameWidth = AValue; }
  Word FrameHeight() const { return FFrameHeight; }
  void SetFrameHeight(Word AValue) { FFrameHeight = AValue; }

  // One frame's share of the atlas; counts and sizes of 0 count as 1.
  TPointF TextureAtlasFrameSize() const;
  // The start of the frame for ALifeFraction (counted row by row; a
  // fraction of 1 or more, or NaN, stays on the last frame).
  TPointF TextureAtlasOffset(Single ALifeFraction) const;
  // The value of "_TextureSize".
  TPointF TextureSize() const;

  void CreateFragmentShaderNode() override;
  void BuildFragmentShader() override;

 protected:
  void Construct() override;
  void DoApply(TContext3D* AContext) override;

 private:
  void UpdateParticleDefines();

  bool FIsTextureAtlas = false;
  Word FAtlasRowCount = 0;
  Word FAtlasColCount = 0;
  Word FFrameWidth = 0;
  Word FFrameHeight = 0;
  TComponent* FEmitter = nullptr;
};

class TKorvaneParticleMaterialSource : public TKorvaneDefaultMaterialSource, public IKorvaneParticleAtlas {
  KORVANE_CLASS(TKorvaneParticleMaterialSource, TKorvaneDefaultMaterialSource)
 public:
  explicit TKorvaneParticleMaterialSource(TComponent* AOwner) : TKorvaneDefaultMaterialSource(AOwner) {}
  ~TKorvaneParticleMaterialSource() override;

  TKorvaneParticleMaterial* ParticleMaterial() const { return dynamic_cast<TKorvaneParticleMaterial*>(Material()); }
  TComponent* Emitter() const;
  // Also hears when the emitter goes.
  void SetEmitter(TComponent* AValue);
  bool UseTexture() const;
  void SetUseTexture(bool AValue);
  bool IsTextureAtlas() const;
  void SetIsTextureAtlas(bool AValue);
  Word AtlasRowCount() const;
  void SetAtlasRowCount(Word AValue);
  Word AtlasColCount() const;
  void SetAtlasColCount(Word AValue);
  Word FrameWidth() const;
  void SetFrameWidth(Word AValue);
  Word FrameHeight() const;
  void SetFrameHeight(Word AValue);

  TPointF GetTextureAtlasFrameSize() const override;
  TPointF GetTextureAtlasOffset(Single ALifeFraction) const override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  void Construct() override;
  TMaterial* CreateMaterial() override;
};

}  // namespace Korvane
