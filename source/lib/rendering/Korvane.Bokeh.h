// Depth of field as one component: it makes a depth pass and a bokeh pass,
// links both to one viewport (the depth pass is the bokeh pass's input) and
// forwards the focus, vignette and blur settings to the bokeh pass.
//
// The passes' Ids are "CustomDepth" and "Bokeh" followed by the component's
// name, so that two components on one viewport register apart. The
// component's viewport is the bokeh pass's; freeing the viewport reaches the
// passes, which drop it. A pass freed from outside is forgotten: nothing is
// forwarded to it any more.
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

  // The settings are the bokeh pass's; without it (freed from outside) they
  // read as zero and writing them does nothing.
  Single FocalDepth() const { return FMainPass ? FMainPass->FocalDepth() : 0; }
  void SetFocalDepth(Single AValue) {
    if (FMainPass) FMainPass->SetFocalDepth(AValue);
  }
  Single FocalLength() const { return FMainPass ? FMainPass->FocalLength() : 0; }
  void SetFocalLength(Single AValue) {
    if (FMainPass) FMainPass->SetFocalLength(AValue);
  }
  Single Vignette() const { return FMainPass ? FMainPass->Vignette() : 0; }
  void SetVignette(Single AValue) {
    if (FMainPass) FMainPass->SetVignette(AValue);
  }
  Single VignetteFade() const { return FMainPass ? FMainPass->VignetteFade() : 0; }
  void SetVignetteFade(Single AValue) {
    if (FMainPass) FMainPass->SetVignetteFade(AValue);
  }
  TPointF FrustumNearFar() const { return FMainPass ? FMainPass->FrustumNearFar() : TPointF{0, 0}; }
  void SetFrustumNearFar(const TPointF& AValue) {
    if (FMainPass) FMainPass->SetFrustumNearFar(AValue);
  }
  Integer BlurSamples() const { return FMainPass ? FMainPass->BlurSamples() : 0; }
  void SetBlurSamples(Integer AValue) {
    if (FMainPass) FMainPass->SetBlurSamples(AValue);
  }
  Integer BlurRings() const { return FMainPass ? FMainPass->BlurRings() : 0; }
  void SetBlurRings(Integer AValue) {
    if (FMainPass) FMainPass->SetBlurRings(AValue);
  }
  bool ShowFocus() const { return FMainPass && FMainPass->ShowFocus(); }
  void SetShowFocus(bool AValue) {
    if (FMainPass) FMainPass->SetShowFocus(AValue);
  }
  bool AutoFocus() const { return FMainPass && FMainPass->AutoFocus(); }
  void SetAutoFocus(bool AValue) {
    if (FMainPass) FMainPass->SetAutoFocus(AValue);
  }

  // The passes' Ids follow the name.
  void SetName(const std::string& ANewName) override;
  // A pass freed from outside is forgotten.
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  // "FrustumNearFarPoint", as the bokeh pass stores it.
  void DefineProperties(TFiler* AFiler) override;

 private:
  void UpdateIds();
  TKorvaneRenderPassCustomDepth* FDepthPass = nullptr;  // owned as a component
  TKorvaneRenderPassBokeh* FMainPass = nullptr;          // owned as a component
};

}  // namespace Korvane
