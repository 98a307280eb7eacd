/*
 * Puts a depth-of-field component on top of two render passes that it creates and owns.
 * AfterConstruction makes the passes, gives them Ids and links them when the owner is a viewport;
 * from then on a property write goes through the component's setter to the bokeh pass. Both pass
 * pointers can become null during the component's life, through Notification, so the code here
 * tests them before use.
 */
#include "lib/rendering/Korvane.Bokeh.h"

#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Control.h"
#include "platform/objects/Filer.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneBokeh, "Korvane.Bokeh", [](TClassBuilder<TKorvaneBokeh>& B) {
  using C = TKorvaneBokeh;
  B.Property("Viewport", &C::Viewport, &C::SetViewport);
  B.Property("FocalDepth", &C::FocalDepth, &C::SetFocalDepth);
  B.Property("FocalLength", &C::FocalLength, &C::SetFocalLength);
  B.Property("Vignette", &C::Vignette, &C::SetVignette);
  B.Property("VignetteFade", &C::VignetteFade, &C::SetVignetteFade);
  B.Property("BlurSamples", &C::BlurSamples, &C::SetBlurSamples);
  B.Property("BlurRings", &C::BlurRings, &C::SetBlurRings);
  B.Property("ShowFocus", &C::ShowFocus, &C::SetShowFocus);
  B.Property("AutoFocus", &C::AutoFocus, &C::SetAutoFocus);
})

namespace {
// Forms that hold depth of field (the component or a bokeh pass of their
// own) find the classes by name.
struct TBokehRegistration {
  TBokehRegistration() { RegisterClasses({TKorvaneBokeh::ClassInfo(), TKorvaneRenderPassBokeh::ClassInfo()}); }
  ~TBokehRegistration() { UnRegisterClasses({TKorvaneBokeh::ClassInfo(), TKorvaneRenderPassBokeh::ClassInfo()}); }
} BokehRegistration;
}  // namespace

TKorvaneBokeh::TKorvaneBokeh(TComponent* AOwner) : TComponent(AOwner) {}

void TKorvaneBokeh::AfterConstruction() {
  inherited::AfterConstruction();
  // Both passes have to exist before UpdateIds and SetViewport run, because those two skip a null
  // pass without a word.
  FDepthPass = TKorvaneRenderPassCustomDepth::Create(this, "CustomDepth");
  FMainPass = TKorvaneRenderPassBokeh::Create(this, "Bokeh");
  UpdateIds();
  if (auto* viewport = dynamic_cast<TKorvaneViewport*>(Owner())) SetViewport(viewport);
}

void TKorvaneBokeh::UpdateIds() {
  if (FDepthPass) FDepthPass->SetId("CustomDepth" + Name());
  if (FMainPass) FMainPass->SetId("Bokeh" + Name());
}

// The inherited call comes first because UpdateIds builds the Ids from Name(). A component named
// "Bokeh1" gets the Ids "CustomDepthBokeh1" and "BokehBokeh1". A name set before AfterConstruction
// finds no passes yet and is picked up there.
void TKorvaneBokeh::SetName(const std::string& ANewName) {
  inherited::SetName(ANewName);
  UpdateIds();
}

void TKorvaneBokeh::SetViewport(TKorvaneViewport* AValue) {
  if (FDepthPass) FDepthPass->SetViewport(AValue);
  if (FMainPass) {
    FMainPass->SetViewport(AValue);
    FMainPass->SetInputPass(FDepthPass);
  }
}

void TKorvaneBokeh::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation != opRemove || !AComponent) return;
  if (AComponent == FDepthPass) FDepthPass = nullptr;
  if (AComponent == FMainPass) FMainPass = nullptr;
}

void TKorvaneBokeh::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  AFiler->DefineProperty(
      "FrustumNearFarPoint",
      [this](TReader* R) {
        // Reading starts from the current value, and the result goes through the setter, so the
        // bokeh pass hears of it.
        TPointF value = FrustumNearFar();
        ReadPointFField(value, R);
        SetFrustumNearFar(value);
      },
      [this](TWriter* W) { WritePointFField(FrustumNearFar(), W); }, true);
}

}  // namespace Korvane
