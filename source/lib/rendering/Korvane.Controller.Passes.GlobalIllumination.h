// The global illumination pass: a screen rectangle that reads the composite
// renderer's G-buffer positions and normals, cone-traces a voxelize pass's
// texture towards every light (soft shadows, in alpha) and along the normal
// (a reflection term), and adds screen-space light scattering (in RGB).
#pragma once

#include <cstddef>
#include <string>

#include "lib/context/Korvane.Context.Types.h"
#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

// The uniform block "GlobalIllumShaderData" (std140).
struct TGlobalIllumShaderData {
  // The first matrix fills bytes 0 to 63 and the second 64 to 127, so CanvasSize starts at 128.
  // Field order and sizes have to match the shader's block, because the struct is laid out as raw
  // std140 memory.
  TMatrix3D ViewMatrix;
  TMatrix3D ProjMatrix;
  TVector3D CanvasSize;
  // Three floats take bytes 144 to 155, and GlobalIllum then sits in the fourth slot at 156.
  // std140 lets a scalar follow a three-component vector this way, so no padding field is needed;
  // moving GlobalIllum elsewhere would shift what follows.
  TPoint3D VoxelCenter;
  Integer GlobalIllum;
  Integer VoxelSize;
  Single ShadowStrength;
  Single Reflection;
  Integer NumberOfLights;
  // The array starts at 176, a multiple of 16 as std140 requires for an array of structures. Each
  // light takes (1328 - 176) / 8 = 144 bytes.
  TKorvaneShaderLight Lights[8];
};
// These checks stop the build when a field is added, removed or resized. Whoever changes the
// struct must change the shader block with it, not just the numbers here.
static_assert(offsetof(TGlobalIllumShaderData, ProjMatrix) == 64);
static_assert(offsetof(TGlobalIllumShaderData, CanvasSize) == 128);
static_assert(offsetof(TGlobalIllumShaderData, VoxelCenter) == 144);
static_assert(offsetof(TGlobalIllumShaderData, GlobalIllum) == 156);
static_assert(offsetof(TGlobalIllumShaderData, VoxelSize) == 160);
static_assert(offsetof(TGlobalIllumShaderData, ShadowStrength) == 164);
static_assert(offsetof(TGlobalIllumShaderData, Reflection) == 168);
static_assert(offsetof(TGlobalIllumShaderData, NumberOfLights) == 172);
static_assert(offsetof(TGlobalIllumShaderData, Lights) == 176);
static_assert(sizeof(TGlobalIllumShaderData) == 1328);

class TGlobalIllumMaterial : public TKorvaneRenderPassMaterial {
  KORVANE_CLASS(TGlobalIllumMaterial, TKorvaneRenderPassMaterial)
 public:
  explicit TGlobalIllumMaterial(TKorvaneRenderPassMaterialSource* ASource);
  ~TGlobalIllumMaterial() override;

  TTexture* PositionTexture() const { return FPositionTexture; }
  void SetPositionTexture(TTexture* AValue);
  TTexture* NormalsTexture() const { return FNormalsTexture; }
  void SetNormalsTexture(TTexture* AValue);
  // Hands out a mutable reference, so callers write the fields in place and this accessor itself
  // signals no change.
  TGlobalIllumShaderData& ShaderData() { return FShaderData; }

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  TKept<TTexture> FPositionTexture;
  TKept<TTexture> FNormalsTexture;
  TGlobalIllumShaderData FShaderData;
};

class TGlobalIllumMaterialSource : public TKorvaneRenderPassMaterialSource {
  KORVANE_CLASS(TGlobalIllumMaterialSource, TKorvaneRenderPassMaterialSource)
 public:
  explicit TGlobalIllumMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  // Gives nullptr when Material() is null or of another class, so callers have to test the result.
  TGlobalIllumMaterial* GlobalIllumMaterial() const { return dynamic_cast<TGlobalIllumMaterial*>(Material()); }

 protected:
  TMaterial* CreateMaterial() override;
  void DoPassesChanged(TObject*) override {}
};

class TKorvaneRenderPassGlobalIllum : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassGlobalIllum, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassGlobalIllum(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
  // The static form answers for the class without an instance, the virtual one for an object; keep
  // the two in agreement.
  static bool IsInternalRenderPass() { return true; }
  bool IsInternal() const override { return true; }
  // Positions and normals.
  TRenderTargets GBufferReads() const override { return {TRenderTarget::Color_2, TRenderTarget::Color_3}; }

  TGlobalIllumMaterial* GlobalIllumMaterial() const;
  TTexture* Position() const;
  void SetPosition(TTexture* AValue);
  TTexture* Normals() const;
  void SetNormals(TTexture* AValue);
  TKorvaneRenderPassController* VoxelGeometry() const { return FVoxelGeometryPass; }
  // Keeps only a voxelize pass; anything else stores nullptr.
  void SetVoxelGeometry(TKorvaneRenderPassController* AValue);
  Single ShadowStrength() const;
  void SetShadowStrength(Single AValue);
  Single ReflectionStrength() const;
  void SetReflectionStrength(Single AValue);

  void AfterConstruction() override;
  void CreateRenderer() override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  // A plain pointer to the base type: it neither keeps the pass alive nor clears itself when that
  // pass is freed.
  TKorvaneRenderPassController* FVoxelGeometryPass = nullptr;
};

// Adds no behaviour to its base; what differs is the class identity, by which code can tell the
// two apart.
class TKorvaneRenderPassEmbeddedGlobalIllum : public TKorvaneRenderPassGlobalIllum {
  KORVANE_CLASS(TKorvaneRenderPassEmbeddedGlobalIllum, TKorvaneRenderPassGlobalIllum)
 public:
  explicit TKorvaneRenderPassEmbeddedGlobalIllum(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassGlobalIllum(AOwner, AId) {}
};

}  // namespace Korvane
