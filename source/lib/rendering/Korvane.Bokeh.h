// Depth of field as one component: it makes a depth pass and a bokeh pass,
// links both to one viewport (the depth pass is the bokeh pass's input) and
// forwards the focus, vignette and blur settings to the bokeh pass.
//
// The passes' Ids are "CustomDepth" and "Bokeh" followed by the component's
// name, so that two components on one viewport register apart. The
// component's viewport is the bokeh pass's; freeing the viewport reaches the
// passes, which drop it.
#pragma once

#include "lib/rendering/Korvane.Controller.Passes.Bokeh.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomDepth.h"

namespace Korvane {

class TKorvaneBokeh : public TComponent {
  KORVANE_CLASS(TKorvaneBokeh, TComponent)
 public:
  // Linked to AOwner at once when it is a viewport.
  explicit TKorvaneBokeh(TComponent* AOwner);
  void AfterConstruction() override;

  TKorvaneViewport* Viewport() const { return FMainPass ? FMainPass->Viewport() : nullptr; }
  // Moves both passes to AValue's pass list and relinks the depth input.
  void SetViewport(TKorvaneViewport* AValue);
  TKorvaneRenderPassCustomDepth* DepthPass() const { return FDepthPass; }
  TKorvaneRenderPassBokeh* MainPass() const { return FMainPass; }

  Single FocalDepth() const { return FMainPass->FocalDepth(); }
  void SetFocalDepth(Single AValue) { FMainPass->SetFocalDepth(AValue); }
  Single FocalLength() const { return FMainPass->FocalLength(); }
  void SetFocalLength(Single AValue) { FMainPass->SetFocalLength(AValue); }
  Single Vignette() const { return FMainPass->Vignette(); }
  void SetVignette(Single AValue) { FMainPass->SetVignette(AValue); }
  Single VignetteFade() const { return FMainPass->VignetteFade(); }
  void SetVignetteFade(Single AValue) { FMainPass->SetVignetteFade(AValue); }
  TPointF FrustumNearFar() const { return FMainPass->FrustumNearFar(); }
  void SetFrustumNearFar(const TPointF& AValue) { FMainPass->SetFrustumNearFar(AValue); }
  Integer BlurSamples() const { return FMainPass->BlurSamples(); }
  void SetBlurSamples(Integer AValue) { FMainPass->SetBlurSamples(AValue); }
  Integer BlurRings() const { return FMainPass->BlurRings(); }
  void SetBlurRings(Integer AValue) { FMainPass->SetBlurRings(AValue); }
  bool ShowFocus() const { return FMainPass->ShowFocus(); }
  void SetShowFocus(bool AValue) { FMainPass->SetShowFocus(AValue); }
  bool AutoFocus() const { return FMainPass->AutoFocus(); }
  void SetAutoFocus(bool AValue) { FMainPass->SetAutoFocus(AValue); }

  // The passes' Ids follow the name.
  void SetName(const std::string& ANewName) override;

 protected:
  // "FrustumNearFarPoint", as the bokeh pass stores it.
  void DefineProperties(TFiler* AFiler) override;

 private:
  void UpdateIds();
  TKorvaneRenderPassCustomDepth* FDepthPass = nullptr;  // owned as a component
  TKorvaneRenderPassBokeh* FMainPass = nullptr;          // owned as a component
};

}  // namespace Korvane
