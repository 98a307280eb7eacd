// The deferred composite pass: merges a composite renderer's G-buffer into
// the renderer's composite texture (opaque colour, translucent colour by
// its accumulated weight and coverage, emissive colour, the global
// illumination term) with three saturation controls. It owns no renderer:
// the composite renderer sets itself as the pass's renderer, so the pass
// draws with that renderer's context into its composite texture, which is
// also the pass's output texture.
#pragma once

#include <cstddef>
#include <string>

#include "lib/context/Korvane.Context.Types.h"
#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

inline constexpr Integer PassMaxLights = 8;

// The uniform block "CompositeShaderData" (std140).
struct TCompositeShaderData {
  TPoint3D VoxelCenter{0, 0, 0};
  Integer GlobalIllum = 0;
  TPoint3D Saturation{0, 0, 0};
  Integer EmissiveBlur = 0;
  Integer VoxelSize = 0;
  Single ShadowLimit = 0.1f;
  Single Reflection = 1.0f;
  Integer NumberOfLights = 0;
  TKorvaneShaderLight Lights[PassMaxLights]{};
};
static_assert(sizeof(TKorvaneShaderLight) == 144);
static_assert(offsetof(TCompositeShaderData, GlobalIllum) == 12);
static_assert(offsetof(TCompositeShaderData, Saturation) == 16);
static_assert(offsetof(TCompositeShaderData, EmissiveBlur) == 28);
static_assert(offsetof(TCompositeShaderData, VoxelSize) == 32);
static_assert(offsetof(TCompositeShaderData, ShadowLimit) == 36);
static_assert(offsetof(TCompositeShaderData, Reflection) == 40);
static_assert(offsetof(TCompositeShaderData, NumberOfLights) == 44);
static_assert(offsetof(TCompositeShaderData, Lights) == 48);
static_assert(sizeof(TCompositeShaderData) == 1200);

// The GLSL of the light record every pass block holds (mirrors
// TKorvaneShaderLight).
const std::string& PassLightStructCode();
// The vertex stage of the passes that draw one textured rectangle and hand
// its texture coordinates on as TEX0.
extern const char* const PassRectVertexCode;
// Copies the first APassMaxLights enabled lights of the context's shader
// light list, in list order, into ALights; returns their count.
Integer CopyEnabledShaderLights(TContext3D* AContext, TKorvaneShaderLight* ALights);

// The start of a full-screen lighting pass: the renderer's default frame
// buffer left drawing into Color_0 (cleared to opaque black with depth 1
// first only where the pass blends: without blending its rectangle writes
// every pixel), the camera matrix reset and the angle of view taken from the
// viewport's current camera.
void BeginFullScreenLightingPass(TKorvaneContext* AContext, TKorvaneViewport* AViewport,
                                 const TKorvaneRenderPassController* APass);

class TDeferredCompositeMaterial : public TKorvaneRenderPassMaterial {
  KORVANE_CLASS(TDeferredCompositeMaterial, TKorvaneRenderPassMaterial)
 public:
  explicit TDeferredCompositeMaterial(TKorvaneRenderPassMaterialSource* ASource)
      : TKorvaneRenderPassMaterial(ASource) {}
  ~TDeferredCompositeMaterial() override;

  TTexture* AlbedoTexture() const { return FAlbedoTexture; }
  virtual void SetAlbedoTexture(TTexture* AValue);
  TTexture* TranslucentAlbedoTexture() const { return FTranslucentAlbedoTexture; }
  virtual void SetTranslucentAlbedoTexture(TTexture* AValue);
  TTexture* AlphaTexture() const { return FAlphaTexture; }
  virtual void SetAlphaTexture(TTexture* AValue);
  TTexture* PositionTexture() const { return FPositionTexture; }
  virtual void SetPositionTexture(TTexture* AValue);
  TTexture* NormalsTexture() const { return FNormalsTexture; }
  virtual void SetNormalsTexture(TTexture* AValue);
  TTexture* EmissiveTexture() const { return FEmissiveTexture; }
  virtual void SetEmissiveTexture(TTexture* AValue);
  TPoint3D Saturation() const { return FShaderData.Saturation; }
  void SetSaturation(const TPoint3D& AValue) { FShaderData.Saturation = AValue; }
  Integer EmissiveBlur() const { return FShaderData.EmissiveBlur; }
  void SetEmissiveBlur(Integer AValue) { FShaderData.EmissiveBlur = AValue; }
  const TCompositeShaderData& ShaderData() const { return FShaderData; }
  // With the work skipping, the emissive colour is added only within AArea
  // (pixels of the target, row 0 first; empty: nowhere) until
  // ClearEmissiveArea; everywhere otherwise.
  void SetEmissiveArea(const TRect& AArea);
  void ClearEmissiveArea() { FEmissiveAreaSet = false; }
  bool EmissiveAreaSet() const { return FEmissiveAreaSet; }
  // With the work skipping, false leaves the translucent colour out (for
  // pixels no translucent draw wrote).
  void SetTranslucentStep(bool AValue) { FTranslucentStep = AValue; }
  bool TranslucentStep() const { return FTranslucentStep; }
  // The pixel shader a draw on AContext uses now (every form shares the
  // block's layout): with the work skipping, one that leaves out the steps
  // a group of pixels does not need, and fetches the G-buffer's texels
  // when every input it reads is sampled at its texel centres.
  TContextShader* DrawnPixelShader(TContext3D* AContext) const;
  bool ReadsTexelCentres(TContext3D* AContext) const;

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  // The textures given by the renderer or the program, none once freed.
  TKept<TTexture> FAlbedoTexture;
  TKept<TTexture> FTranslucentAlbedoTexture;
  TKept<TTexture> FAlphaTexture;
  TKept<TTexture> FPositionTexture;
  TKept<TTexture> FNormalsTexture;
  TKept<TTexture> FEmissiveTexture;
  TCompositeShaderData FShaderData;
  // The composite leaving out the optional steps a group of pixels does not
  // need (PassWorkSkipping), by 8 (without translucent colour), 4 (fetching
  // texels), 2 (with global illumination) and 1 (with emissive colour).
  TContextShader* FSkippingShaders[16]{};
  // The global illumination pass's output, nullptr without one.
  TTexture* GlobalIllumTexture() const;
  TRect FEmissiveArea;
  bool FEmissiveAreaSet = false;
  bool FTranslucentStep = true;
};

class TDeferredCompositeMaterialSource : public TKorvaneRenderPassMaterialSource {
  KORVANE_CLASS(TDeferredCompositeMaterialSource, TKorvaneRenderPassMaterialSource)
 public:
  explicit TDeferredCompositeMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  TDeferredCompositeMaterial* CompositeMaterial() const {
    return dynamic_cast<TDeferredCompositeMaterial*>(Material());
  }

 protected:
  TMaterial* CreateMaterial() override;
  void DoPassesChanged(TObject*) override {}
};

class TKorvaneRenderPassDeferredComposite : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassDeferredComposite, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassDeferredComposite(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
  static bool IsInternalRenderPass() { return true; }
  bool IsInternal() const override { return true; }
  // Opaque colour and coverage, the emissive colour with an emissive blur
  // (the texture of positions and normals is bound, never read).
  TRenderTargets GBufferReads() const override;

  TDeferredCompositeMaterial* CompositeMaterial() const;
  TTexture* Albedo() const;
  void SetAlbedo(TTexture* AValue);
  TTexture* TranslucentAlbedo() const;
  void SetTranslucentAlbedo(TTexture* AValue);
  TTexture* Alpha() const;
  void SetAlpha(TTexture* AValue);
  TTexture* Position() const;
  void SetPosition(TTexture* AValue);
  TTexture* Normals() const;
  void SetNormals(TTexture* AValue);
  TTexture* Emissive() const;
  void SetEmissive(TTexture* AValue);
  TPoint3D Saturation() const;
  void SetSaturation(const TPoint3D& AValue);
  Integer EmissiveBlur() const;
  // Clamped to 0 ... 15.
  void SetEmissiveBlur(Integer AValue);
  TKorvaneRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
  void SetGlobalIllumPass(TKorvaneRenderPassController* AValue);

  // Until ClearEmissiveRects the composite draws in two iterations: the
  // pixels of ARects (of the AWidth x AHeight target, row 0 first) with the
  // emissive colour, the rest without that step, so that no pixel outside
  // them reads the emissive texture. For a material fetching the G-buffer's
  // texels (ReadsTexelCentres) without global illumination, whose texture
  // coordinates only pick texels; ARects must hold every pixel the emissive
  // texture gives colour.
  void SetEmissiveRects(std::vector<TRect> ARects, Integer AWidth, Integer AHeight);
  void ClearEmissiveRects();
  const std::vector<TRect>& EmissiveRects() const { return FEmissiveRects; }
  // While on, every draw is made twice, through the stencil of the
  // renderer's frame buffer: where it is 1 (the pixels the translucent
  // phase drew into, TRenderer::TranslucentPixelsMarked) with the
  // translucent colour, where it is 0 without that step.
  void SetTranslucentSplit(bool AValue);
  bool TranslucentSplit() const { return FTranslucentSplit; }

  void AfterConstruction() override;
  // The pass draws with the renderer set from outside.
  void CreateRenderer() override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  // Sets the splits and the iterations they draw; without a split the
  // iterations from before the first.
  void SetSplits(bool AEmissive, bool ATranslucent);
  TKorvaneRenderPassController* FGlobalIllumPass = nullptr;
  bool FSplitDraw = false;
  bool FTranslucentSplit = false;
  bool FStencilSet = false;
  Integer FIterationsBefore = 1;  // Iterations before a split
  std::vector<TRect> FEmissiveRects, FRestRects;
};

}  // namespace Korvane
