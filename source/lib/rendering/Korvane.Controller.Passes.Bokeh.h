// The bokeh pass: depth of field as a screen rectangle. It reads the depth
// texture of its input pass (a depth pass) and the frame's image so far, and
// blurs each pixel by its distance from the focal plane with ring-sampled
// taps under a pentagon mask. As a Post pass it becomes the frame's output.
#pragma once

#include <string>

#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

enum TKorvaneBokehType : int { btDefault = 0, btGlow = 1 };
KORVANE_ENUM(TKorvaneBokehType, "btDefault", "btGlow")

class TBokehMaterial : public TKorvaneRenderPassMaterial {
  KORVANE_CLASS(TBokehMaterial, TKorvaneRenderPassMaterial)
 public:
  explicit TBokehMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource) {}

  Single FocalDepth() const { return FFocalDepth; }
  void SetFocalDepth(Single AValue) { FFocalDepth = AValue; }
  Single FocalLength() const { return FFocalLength; }
  void SetFocalLength(Single AValue) { FFocalLength = AValue; }
  Single Vignette() const { return FVignette; }
  void SetVignette(Single AValue) { FVignette = AValue; }
  Single VignetteFade() const { return FVignetteFade; }
  void SetVignetteFade(Single AValue) { FVignetteFade = AValue; }
  // Near and far distance with which depth values are made linear.
  const TPointF& FrustumNearFar() const { return FFrustumNearFar; }
  void SetFrustumNearFar(const TPointF& AValue) { FFrustumNearFar = AValue; }
  // Both kept within 1 .. 16.
  Integer BlurSamples() const { return FBlurSamples; }
  void SetBlurSamples(Integer AValue);
  Integer BlurRings() const { return FBlurRings; }
  void SetBlurRings(Integer AValue);
  bool ShowFocus() const { return FShowFocus; }
  void SetShowFocus(bool AValue) { FShowFocus = AValue; }
  bool AutoFocus() const { return FAutoFocus; }
  void SetAutoFocus(bool AValue) { FAutoFocus = AValue; }

 protected:
  void DoInitialize() override;
  // Raises "bokeh material shader - input pass not assigned" when the
  // source has no input pass (the depth texture).
  void DoApply(TContext3D* AContext) override;
  std::string DoGetMaterialProperty(TMaterialProperty AProperty) const override;

 private:
  Single FFocalDepth = 0.5f;
  Single FFocalLength = 75;
  Single FVignette = 16;
  Single FVignetteFade = 24;
  TPointF FFrustumNearFar{1, 100};
  Integer FBlurSamples = 4;
  Integer FBlurRings = 4;
  bool FShowFocus = false;
  bool FAutoFocus = true;
};

class TBokehMaterialSource : public TKorvaneRenderPassMaterialSource {
  KORVANE_CLASS(TBokehMaterialSource, TKorvaneRenderPassMaterialSource)
 public:
  explicit TBokehMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  TBokehMaterial* BokehMaterial() const { return dynamic_cast<TBokehMaterial*>(Material()); }

 protected:
  TMaterial* CreateMaterial() override;
  void DoPassesChanged(TObject*) override {}
};

class TKorvaneRenderPassBokeh : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassBokeh, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassBokeh(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}

  void AfterConstruction() override;
  TBokehMaterial* BokehMaterial() const;
  // Reads the depth pass's output and the picture drawn before it.
  TRenderTargets GBufferReads() const override { return {}; }

  TKorvaneBokehType BokehType() const { return FBokehType; }
  void SetBokehType(TKorvaneBokehType AValue) { FBokehType = AValue; }
  // The material's settings (start values while there is no material).
  Single FocalDepth() const;
  void SetFocalDepth(Single AValue);
  Single FocalLength() const;
  void SetFocalLength(Single AValue);
  Single Vignette() const;
  void SetVignette(Single AValue);
  Single VignetteFade() const;
  void SetVignetteFade(Single AValue);
  TPointF FrustumNearFar() const;
  void SetFrustumNearFar(const TPointF& AValue);
  Integer BlurSamples() const;
  void SetBlurSamples(Integer AValue);
  Integer BlurRings() const;
  void SetBlurRings(Integer AValue);
  bool ShowFocus() const;
  void SetShowFocus(bool AValue);
  bool AutoFocus() const;
  void SetAutoFocus(bool AValue);

  // Saves the context's blend settings, draws with those of BokehType into
  // its target cleared to opaque black.
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  // Gives the context its blend settings back; after the last iteration the
  // pass's image is the frame's output.
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;

 protected:
  // "FrustumNearFarPoint": FrustumNearFar as field text, always written.
  void DefineProperties(TFiler* AFiler) override;
  virtual TKorvaneRenderPassMaterialSource* CreateMaterialSource();
  TBlendSettings FPrevBlends{};
  TKorvaneBokehType FBokehType = btDefault;
};

}  // namespace Korvane
