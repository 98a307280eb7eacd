// The FXAA pass: anti-aliasing of a composite renderer's image, one screen
// rectangle through the single-pass luminance-edge filter. With more than
// one iteration it filters its own output again; the iterations alternate
// between the renderer's composite texture and a scratch texture so that
// the last one writes the composite texture, the pass's final output.
#pragma once

#include <string>

#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

class TFXAAMaterial : public TKorvaneRenderPassMaterial {
  KORVANE_CLASS(TFXAAMaterial, TKorvaneRenderPassMaterial)
 public:
  explicit TFXAAMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource) {}
  TTexture* InputTexture() const { return FInputTexture; }
  // Signals a change also for the same texture.
  void SetInputTexture(TTexture* AValue);
  // The stored input; without it the input pass's output, else the
  // context's render target (both stored).
  virtual TTexture* GetInputTexture(TContext3D* AContext);

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  TTexture* FInputTexture = nullptr;
  // The same filter reading the centre and its diagonal neighbours as
  // texels, for an input sampled at its texel centres.
  TContextShader* FFetchShader = nullptr;
};

class TFXAAMaterialSource : public TKorvaneRenderPassMaterialSource {
  KORVANE_CLASS(TFXAAMaterialSource, TKorvaneRenderPassMaterialSource)
 public:
  explicit TFXAAMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  ~TFXAAMaterialSource() override;
  TFXAAMaterial* FXAAMaterial() const { return dynamic_cast<TFXAAMaterial*>(Material()); }

 protected:
  void Construct() override;
  TMaterial* CreateMaterial() override;
  void DoPassesChanged(TObject* ASender) override;
  Integer FContextResetOvrId = 0;
};

class TKorvaneRenderPassFXAA : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassFXAA, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassFXAA(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
  static bool IsInternalRenderPass() { return true; }
  bool IsInternal() const override { return true; }

  TFXAAMaterial* FXAAMaterial() const;
  // The input of the first iteration from now on.
  void SetCompositeInputTexture(TTexture* ATexture);
  // The finished image: the composite texture of the pass's renderer.
  virtual TTexture* GetFinalOutputTexture();

  void AfterConstruction() override;
  void CreateRenderer() override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;

 protected:
  TTexture* FBaseTexture = nullptr;  // the first iteration's input, kept between scenes
};

}  // namespace Korvane
