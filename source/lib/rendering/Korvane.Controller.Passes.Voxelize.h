// The voxelize pass: draws every triangle of the rendering list into one 3D
// texture of eight nested levels of V x V x V voxels centred in front of
// the camera. Level i covers the cube of half edge VoxelScaling(i) around
// the centre and occupies the depth slices i*V ... (i+1)*V - 1; a written
// voxel holds the directly lit colour of a white surface and opacity 1.
// The global illumination pass cone-traces the texture.
#pragma once

#include <cstddef>
#include <string>

#include "lib/context/Korvane.Context.Types.h"
#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

inline constexpr Integer VoxelLevelCount = 8;
// Half edge of each level's cube in world units.
inline constexpr Single VoxelScalings[VoxelLevelCount] = {2, 4, 8, 16, 32, 48, 64, 128};

struct TVoxelMaterial {
  TVector3D DiffuseColor{1, 1, 1, 1};
  TVector3D SpecularColor{0.5f, 0.5f, 0.5f, 1};
  Single DiffuseReflectivity = 0.75f;
  Single SpecularReflectivity = 0.5f;
  Single Emissivity = 0.1f;
  Single Transparency = 0;
};

// The uniform block "VoxelizeShaderData" (std140).
struct TVoxelizeShaderData {
  TVoxelMaterial Material;
  TPoint3D TextureOffset{0, 0, 0};
  Integer NumberOfLights = 0;
  TKorvaneShaderLight Lights[8]{};
};
static_assert(sizeof(TVoxelMaterial) == 48);
static_assert(offsetof(TVoxelMaterial, SpecularColor) == 16);
static_assert(offsetof(TVoxelMaterial, DiffuseReflectivity) == 32);
static_assert(offsetof(TVoxelMaterial, Transparency) == 44);
static_assert(offsetof(TVoxelizeShaderData, TextureOffset) == 48);
static_assert(offsetof(TVoxelizeShaderData, NumberOfLights) == 60);
static_assert(offsetof(TVoxelizeShaderData, Lights) == 64);
static_assert(sizeof(TVoxelizeShaderData) == 1216);

class TVoxelizeMaterial : public TKorvaneRenderPassMaterial {
  KORVANE_CLASS(TVoxelizeMaterial, TKorvaneRenderPassMaterial)
 public:
  explicit TVoxelizeMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource) {}

  Single SceneScale() const { return FSceneScale; }
  void SetSceneScale(Single AValue) { FSceneScale = AValue; }
  TPoint3D TextureOffset() const { return FVoxelizeParams.TextureOffset; }
  void SetTextureOffset(const TPoint3D& AValue) { FVoxelizeParams.TextureOffset = AValue; }
  const TPoint3D& VoxelCenter() const { return FVoxelCenter; }
  void SetVoxelCenter(const TPoint3D& AValue) { FVoxelCenter = AValue; }
  Single FocalLength() const { return FFocalLength; }
  void SetFocalLength(Single AValue) { FFocalLength = AValue; }
  const TVoxelizeShaderData& ShaderData() const { return FVoxelizeParams; }
  TContextShader* GeometryShader() const { return FGeometryShader; }

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  TContextShader* FGeometryShader = nullptr;
  Single FSceneScale = 64;
  TPoint3D FVoxelCenter{0, 0, 0};
  Single FFocalLength = 10;
  TVoxelizeShaderData FVoxelizeParams;
};

class TVoxelizeMaterialSource : public TKorvaneRenderPassMaterialSource {
  KORVANE_CLASS(TVoxelizeMaterialSource, TKorvaneRenderPassMaterialSource)
 public:
  explicit TVoxelizeMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  TVoxelizeMaterial* VoxelizeMaterial() const { return dynamic_cast<TVoxelizeMaterial*>(Material()); }

 protected:
  TMaterial* CreateMaterial() override;
  void DoPassesChanged(TObject*) override {}
};

class TKorvaneRenderPassVoxelize : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassVoxelize, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassVoxelize(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
  ~TKorvaneRenderPassVoxelize() override;
  // Draws a scene of its own: reads nothing of the main renderer's targets.
  TRenderTargets GBufferReads() const override { return {}; }

  // The largest edge whose eight levels fit the context's 3D-texture limit
  // (AMax3DSize, 0 for unknown): a multiple of 32, at least 32.
  static Integer MaxVoxelSize(Integer AMax3DSize);
  // Detail 1 ... 7 to an edge length (32, 64, 128, 192, 256, 384, 512;
  // others 64). With a context the detail is lowered until eight levels
  // fit its 3D-texture limit.
  static Integer GetVoxelSizeFromDetail(TContext3D* AContext, Integer& ADetail);

  Integer VoxelSize() const { return FVoxelSize; }
  // Rounded down to a multiple of 32, kept at 32 or more and within the
  // 3D-texture limit; a new size makes the renderer anew.
  void SetVoxelSize(Integer AValue);
  // Sizes the renderer to VoxelSize x VoxelSize at scale 1 and applies it.
  void ApplyRenderer() override;
  Single FocalLength() const;
  // Clamped to 1 ... 50.
  void SetFocalLength(Single AValue);
  TPoint3D VoxelCenter() const;
  TVoxelizeMaterial* VoxelizeMaterial() const;
  // The voxel texture; its GPU storage (eight levels of VoxelSize^3 texels)
  // is made here on first use, so a renderer whose detail stays 0 never
  // holds it.
  TTexture* GetTexture3D() const;
  // Whether the voxel texture's GPU storage exists (without making it).
  bool HasTexture3D() const { return FVoxels && FVoxels->HasTexture(); }

  void AfterConstruction() override;
  void CreateRenderer() override;
  void DoCreateCompositeTexture(TObject* ASender, TPoint& ASize, Single AScale,
                                TKorvaneTextureBitmap*& ATexture) override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void EndRenderPassRendering(TContext3D* AContext) override;
  TTexture* GetOutputTexture() override;
  TMatrix3D GetProjectionMatrix(TContext3D* AContext) override;
  // Matrices on the renderer's context and the levels' centre.
  virtual void SetupMatrices(TContext3D* AContext);
  bool IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) override;
  // The outermost level's cube: what lies outside is never voxelized.
  bool GetCullingBox(TBoundingBox& ABox) override;

 protected:
  TKorvaneTextureBitmap* FVoxels = nullptr;  // owned
  Single FVoxelScale = 1;                     // the texture scale of the renderer
  Integer FVoxelSize = 128;
};

class TKorvaneRenderPassEmbeddedVoxelize : public TKorvaneRenderPassVoxelize {
  KORVANE_CLASS(TKorvaneRenderPassEmbeddedVoxelize, TKorvaneRenderPassVoxelize)
 public:
  explicit TKorvaneRenderPassEmbeddedVoxelize(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassVoxelize(AOwner, AId) {}
  static bool IsInternalRenderPass() { return true; }
  bool IsInternal() const override { return true; }
};

}  // namespace Korvane
