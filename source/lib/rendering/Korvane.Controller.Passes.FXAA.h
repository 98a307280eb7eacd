// The FXAA pass: anti-aliasing of a composite renderer's image, one screen
// rectangle through the single-pass luminance-edge filter. With more than
// one iteration it filters its own output again; the iterations alternate
// between the renderer's composite texture and a scratch texture so that
// the last one writes the composite texture, the pass's final output.
//
// Where it reads its input as texels (PassWorkSkipping) and its context has
// a stencil buffer, each iteration draws in two steps: a mark writes the
// pixels without an edge direction as they are and leaves the others'
// stencil at 0; the filter then runs only there (stencil test), so a
// software rasterizer skips it, before shading, for every group of pixels
// without an edge.
#pragma once

#include <string>

#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

// The draw a material applies: the whole filter, or one of the two steps.
enum class TFXAAStep { Whole, Mark, Edges };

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
  // Whether a draw over AContext reads the input as texels (the fetch
  // shaders) and can go in two steps: AContext has a stencil buffer.
  bool Fetches(TContext3D* AContext);
  bool DrawsInSteps(TContext3D* AContext);
  TFXAAStep Step() const { return FStep; }
  // Mark and Edges set the stencil test for the draw (off after it): the
  // mark writes AMark where it draws, the edges step draws where the
  // stencil holds another value.
  void SetStep(TFXAAStep AStep, Byte AMark = 1) {
    FStep = AStep;
    FMark = AMark;
  }

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  void DoReset(TContext3D* AContext) override;
  TKept<TTexture> FInputTexture;
  // The same filter reading the centre and its diagonal neighbours as
  // texels, for an input sampled at its texel centres; the edge mark.
  TContextShader* FFetchShader = nullptr;
  TContextShader* FMarkShader = nullptr;
  TFXAAStep FStep = TFXAAStep::Whole;
  Byte FMark = 1;
  bool FStencilSet = false;  // by the last apply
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
  // Reads the composite's picture.
  TRenderTargets GBufferReads() const override { return {}; }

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
  TKept<TTexture> FBaseTexture;  // the first iteration's input, kept between scenes while it lives
  // The first step of an iteration drawn in two (DrawsInSteps): the stencil
  // cleared, the mark drawn; the pass's rectangle is then the second step.
  void DrawEdgeMark(TKorvaneContext* AContext, TFXAAMaterial* AMaterial);
};

}  // namespace Korvane
