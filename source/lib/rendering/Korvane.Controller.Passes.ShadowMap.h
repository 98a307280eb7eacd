// The shadow-map passes: depth passes that draw from a light. The plain
// pass stores window depth; the variance pass stores depth and its second
// moment for variance shadow mapping (usually blurred before use).
#pragma once

#include "lib/rendering/Korvane.Controller.Passes.CustomDepth.h"
#include "lib/utils/Korvane.Context.Frustum.h"

namespace Korvane {

class TSMStoreDepthMaterial : public TCustomDepthMaterial {
  KORVANE_CLASS(TSMStoreDepthMaterial, TCustomDepthMaterial)
 public:
  explicit TSMStoreDepthMaterial(TKorvaneRenderPassMaterialSource* ASource) : TCustomDepthMaterial(ASource) {}
};

class TSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
  KORVANE_CLASS(TSMStoreDepthMaterialSource, TCustomDepthMaterialSource)
 public:
  explicit TSMStoreDepthMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TCustomDepthMaterialSource(AOwnerPass) {}
  TLight* Light() const { return FLight; }
  void SetLight(TLight* AValue) { FLight = AValue; }

 protected:
  TMaterial* CreateMaterial() override;
  TLight* FLight = nullptr;  // not owned
};

class TVSMStoreDepthMaterial : public TCustomDepthMaterial {
  KORVANE_CLASS(TVSMStoreDepthMaterial, TCustomDepthMaterial)
 public:
  explicit TVSMStoreDepthMaterial(TKorvaneRenderPassMaterialSource* ASource) : TCustomDepthMaterial(ASource) {}

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  TContextShader* FVSMVertexShader = nullptr;
  TContextShader* FVSMPixelShader = nullptr;
};

class TVSMStoreDepthMaterialSource : public TCustomDepthMaterialSource {
  KORVANE_CLASS(TVSMStoreDepthMaterialSource, TCustomDepthMaterialSource)
 public:
  explicit TVSMStoreDepthMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TCustomDepthMaterialSource(AOwnerPass) {}
  TLight* Light() const { return FLight; }
  void SetLight(TLight* AValue) { FLight = AValue; }

 protected:
  TMaterial* CreateMaterial() override;
  TLight* FLight = nullptr;  // not owned
};

// The view a shadow map is drawn with: from the light (directional and spot
// lights along their direction, point lights towards the world origin),
// the eye moved along that ray onto the first plane of ACameraFrustum that
// rejects it when it lies outside. Without a light, or for a point light
// at the origin, ACameraView. A nil frustum keeps the light's own eye.
TMatrix3D ComputeLightView(TLight* ALight, const TMatrix3D& ACameraView, const TKorvaneFrustum* ACameraFrustum);

}  // namespace Korvane
