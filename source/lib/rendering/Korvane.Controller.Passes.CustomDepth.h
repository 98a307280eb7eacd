// The depth pass: the rendering list drawn from the current camera into a
// one-channel half-float texture of depth values (window depth, clip-space
// z or view-space z). Materials read it as "DepthTexture"; the shadow-map
// passes draw the same way from a light.
#pragma once

#include <string>

#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

class TCustomDepthMaterial : public TKorvaneRenderPassMaterial {
  KORVANE_CLASS(TCustomDepthMaterial, TKorvaneRenderPassMaterial)
 public:
  explicit TCustomDepthMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource) {}
  TDepthMethod DepthMethod() const { return FDepthMethod; }
  void SetDepthMethod(TDepthMethod AValue) { FDepthMethod = AValue; }

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  TDepthMethod FDepthMethod = dmDefault;
  TContextShader* FVertexShaderMVZ = nullptr;
  TContextShader* FVertexShaderMVPZ = nullptr;
  TContextShader* FPixelShaderZ = nullptr;
};

class TCustomDepthMaterialSource : public TKorvaneRenderPassMaterialSource {
  KORVANE_CLASS(TCustomDepthMaterialSource, TKorvaneRenderPassMaterialSource)
 public:
  explicit TCustomDepthMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  TCustomDepthMaterial* DepthMaterial() const { return dynamic_cast<TCustomDepthMaterial*>(Material()); }
  TDepthMethod DepthMethod() const;
  void SetDepthMethod(TDepthMethod AValue);

 protected:
  TMaterial* CreateMaterial() override;
  void DoPassesChanged(TObject*) override {}
};

// A render-target texture for a map drawn from a light or a camera: linear
// filtering, clamped to a white border (outside the map reads as the far
// plane). The depth pass takes R16F half floats; the variance maps take
// RG32F floats, whose second moment keeps the precision Chebyshev's bound
// needs.
TKorvaneTextureBitmap* CreateMapTexture(const TPoint& ASize, Single AScale, TPixelFormatEx AComponents,
                                        TPixelFormatEx AFormat, TKorvaneTextureDataType ADataType);

}  // namespace Korvane
