// The blur passes: TKorvaneRenderPassBlur draws one screen rectangle through
// a blur shader, once (radial blur with tone mapping) or as a horizontal and
// a vertical iteration (separable 19-tap or 35-tap Gaussian blur). In
// ping-pong mode the iterations alternate between the renderer's composite
// texture and a scratch texture, so that the last one writes the composite
// texture (the pass's output); each even iteration starts again from the
// base input, each odd one reads the iteration before.
//
// Three passes derive from it: the blur of a global-illumination pass and
// the emissive blur, both run by a composite renderer, and the variance
// shadow-map blur, a pre pass of 1024 x 1024 that blurs the output of its
// variance depth pass (VSMStoreDepth) for the materials' shadow maps. The
// depth moments must stay linear averages: that blur starts Gaussian,
// draws into float textures like its input and its radial form neither
// tone-maps nor brightens.
#pragma once

#include <string>
#include <vector>

#include "lib/rendering/Korvane.Controller.h"

namespace Korvane {

enum class TPassBlurType { RadialBlur, FastBlur, GaussianBlur };
KORVANE_ENUM(TPassBlurType, "RadialBlur", "FastBlur", "GaussianBlur")
enum class TPassBlurMode { Horizontal, Vertical };
KORVANE_ENUM(TPassBlurMode, "Horizontal", "Vertical")

class TKorvaneRenderPassBlur;

// The most iterations a blur pass draws a scene; a larger count (from code
// or form text) is clamped to it with a log line. In ping-pong mode every
// even iteration starts again from the base input, so two already give the
// full separable blur.
inline constexpr Integer MaxBlurIterations = 16;

// The fast blur's 19 weights (they add up to 1), drawn at the offsets
// -9 ... +9 texels: the kernel is symmetric about its middle tap.
inline constexpr Single FastBlurWeights[19] = {0.03887254f, 0.04317348f, 0.04736194f, 0.05131925f, 0.05492492f,
                                               0.05806265f, 0.06062653f, 0.06252690f, 0.06369559f, 0.03887254f,
                                               0.06369559f, 0.06252690f, 0.06062653f, 0.05806265f, 0.05492492f,
                                               0.05131925f, 0.04736194f, 0.04317348f, 0.03887254f};
// The Gaussian blur: taps -17 ... +17, sigma 7, normalised by their sum.
inline constexpr Integer GaussBlurRadius = 17;
inline constexpr Single GaussBlurSigma = 7;

// The radial blur as a convolution: for an input drawn at its own size
// every one of its 257 bilinear samples lies at the same fraction of a texel
// from each pixel's centre, so their bilinear weights add up to one kernel
// over whole texels. ARadius is the blur's radius in texels; the taps are
// texel offsets with the summed weights (they add up to 257).
struct TBlurKernelTap {
  Integer X, Y;
  Double Weight;
};
std::vector<TBlurKernelTap> RadialBlurKernel(Single ARadius);
// Larger kernels (amounts above about 2) draw through the sample loop.
inline constexpr Integer RadialKernelMaxTaps = 256;
// What the tone-mapped radial blur makes of opaque black: no colour (the
// tone curve maps 0 to 0) and the 257 samples' alpha divided by 241.
inline constexpr TAlphaColorF RadialKernelBlackBlur{0, 0, 0, 257.0f / 241.0f};

class TBlurMaterial : public TKorvaneRenderPassMaterial {
  KORVANE_CLASS(TBlurMaterial, TKorvaneRenderPassMaterial)
 public:
  explicit TBlurMaterial(TKorvaneRenderPassMaterialSource* ASource) : TKorvaneRenderPassMaterial(ASource) {}

  TPassBlurType BlurType() const { return FBlurType; }
  virtual void SetBlurType(TPassBlurType AValue) { FBlurType = AValue; }
  TPassBlurMode BlurMode() const { return FBlurMode; }
  void SetBlurMode(TPassBlurMode AValue) { FBlurMode = AValue; }
  Single BlurAmount() const { return FBlurAmount; }
  // Clamped to 0 ... 15.
  virtual void SetBlurAmount(Single AValue);
  TTexture* InputTexture() const { return FInputTexture.Get(); }
  // Signals a change also for the same texture. A texture a renderer
  // publishes (a G-buffer target of the viewport's main renderer, another
  // pass's picture) is followed across the renderer's rebuilds: the blur
  // reads the one the owner's renderer has now (TFollowedTexture).
  void SetInputTexture(TTexture* AValue);
  void SetInputTexture(const TFollowedTexture& AValue);
  const TFollowedTexture& FollowedInput() const { return FInputTexture; }
  // Whether the input set was withdrawn with its renderer's targets, and
  // the renderer drawing now has made none in its place yet.
  bool InputAwaited() const { return FInputTexture.Awaiting(); }
  // Without an input pass the context's render target is read, taken anew
  // at every draw.
  void UseContextInput();
  bool InputFromContext() const { return FInputFromContext; }
  Single Exposure() const { return FExposure; }
  void SetExposure(Single AValue) { FExposure = AValue; }
  // The texture blurred: the output of the source's input pass (read again
  // at every even iteration of a ping-pong pass, so an odd one keeps the
  // iteration before), else the stored input, else the context's render
  // target.
  virtual TTexture* GetInputTexture(TContext3D* AContext);
  // The pixel shader of the next draw's blur type and direction (a radial
  // blur may draw through its convolution form, see PrepareRadialKernel).
  TContextShader* CurrentPixelShader() const;

  // Readies the radial blur's convolution form for the next draw on
  // AContext: true when the input allows it (the drawn size, bilinear
  // filtering of level 0, clamped at the edges) and the kernel is small.
  // The owner pass then makes the tile mask before the blur, one texel per
  // 8 x 8 pixels: TileMaskStep::Rows draws, for each row of the input, which
  // runs of 8 texels hold one other than opaque black (TileRows, many small
  // groups of pixels for the rasterizer's threads rather than a few large
  // ones); ReadTileMask reads it back and marks every tile with such a run
  // within the kernel's reach (TileMaskBytes, uploaded to TileMask). The
  // blur's pixels in unmarked tiles are what black blurs to, without
  // summing the kernel; a marked tile sums it, so the mask may hold more
  // than it needs without changing the picture.
  enum class TTileMaskStep { None, Rows };
  bool PrepareRadialKernel(TContext3D* AContext);
  TTexture* TileMask() const;
  TTexture* TileRows() const;
  TTileMaskStep TileMaskStep() const { return FTileMaskStep; }
  void SetTileMaskStep(TTileMaskStep AValue) { FTileMaskStep = AValue; }
  // Reads TileRows back (ADrawn: drawn for this input) and makes the mask
  // from it; a mask that cannot be read marks every tile.
  void ReadTileMask(bool ADrawn = true);
  // One byte per tile (row 0 first, as the input's), 1 where marked.
  const std::vector<Byte>& TileMaskBytes() const { return FTileMaskBytes; }
  Integer TilesX() const { return FTilesX; }
  Integer TilesY() const { return FTilesY; }
  ~TBlurMaterial() override;

 protected:
  void DoInitialize() override;
  void DoApply(TContext3D* AContext) override;
  TKorvaneRenderPassBlur* OwnerBlur() const;
  // False for a radial blur that keeps the plain average of its samples.
  virtual bool ToneMapsRadialBlur() const { return true; }
  TPassBlurType FBlurType = TPassBlurType::RadialBlur;
  TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
  TContextShader* FFastBlurH = nullptr;
  TContextShader* FFastBlurV = nullptr;
  TContextShader* FGaussBlurH = nullptr;
  TContextShader* FGaussBlurV = nullptr;
  Single FBlurAmount = 3;
  TFollowedTexture FInputTexture;
  bool FInputFromContext = false;  // FInputTexture is the context's target of the last draw
  Single FExposure = 1;
  TContextShader* FKernelShader = nullptr;
  TContextShader* FTileMaskShader = nullptr;  // the drawn step, TileMaskStep::Rows
  Single FKernelRadius = -1;        // the radius FKernelTaps were made for
  std::vector<TVector3D> FKernelTaps;  // texel offset and weight; empty: too many
  Integer FKernelReach = 0;         // the largest offset of a tap on either axis
  TKorvaneTextureBitmap* FTileMask = nullptr;  // owned, uploaded
  TKorvaneTextureBitmap* FTileRows = nullptr;  // owned, drawn
  std::vector<Byte> FTileMaskBytes;
  TBytes FTileRowsRead;
  Integer FTilesX = 0, FTilesY = 0;
  bool FKernelReady = false;
  void UploadTileMask();
  TTileMaskStep FTileMaskStep = TTileMaskStep::None;
};

class TBlurMaterialSource : public TKorvaneRenderPassMaterialSource {
  KORVANE_CLASS(TBlurMaterialSource, TKorvaneRenderPassMaterialSource)
 public:
  explicit TBlurMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TKorvaneRenderPassMaterialSource(AOwnerPass) {}
  ~TBlurMaterialSource() override;

  TBlurMaterial* BlurMaterial() const { return dynamic_cast<TBlurMaterial*>(Material()); }
  TPassBlurType BlurType() const;
  void SetBlurType(TPassBlurType AValue);
  Single Exposure() const;
  void SetExposure(Single AValue);
  Integer Iteration() const { return FIteration; }
  void SetIteration(Integer AValue) { FIteration = AValue; }

 protected:
  void Construct() override;
  TMaterial* CreateMaterial() override;
  // The material's input := the input pass's output.
  void DoPassesChanged(TObject* ASender) override;
  Integer FContextResetOvrId = 0;
  Integer FIteration = 0;
};

class TKorvaneRenderPassBlur : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassBlur, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassBlur(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}

  TBlurMaterial* BlurMaterial() const;
  TBlurMaterialSource* BlurSource() const { return dynamic_cast<TBlurMaterialSource*>(FShader); }
  TPassBlurType BlurType() const;
  // Radial blurs run one iteration, the separable ones two.
  void SetBlurType(TPassBlurType AValue);
  TPassBlurMode BlurMode() const;
  void SetBlurMode(TPassBlurMode AValue);
  Single BlurAmount() const;
  void SetBlurAmount(Single AValue);
  Single Exposure() const;
  void SetExposure(Single AValue);
  bool PingPongMode() const { return FPingPongMode; }
  void SetPingPongMode(bool AValue) { FPingPongMode = AValue; }
  // A radial blur keeps one iteration; at most MaxBlurIterations.
  void SetIterations(Integer AValue) override;
  // A stored Iterations is applied again once the whole form is read, so
  // that a BlurType read after it does not replace it.
  void Loaded() override;

  // The finished image: the composite texture of the pass's renderer.
  virtual TTexture* GetFinalOutputTexture();
  // What the first iteration blurs, when that is a target of the viewport's
  // main renderer (its input set to one of the published textures).
  TRenderTargets GBufferReads() const override;

  // A radial blur drawn through its kernel then draws the kernel only over
  // the tiles its mask marks (DrawRects, DrawArea
  // their bounds, empty for none); the other pixels are cleared to what
  // black blurs to (RadialKernelBlackBlur), so that the output is the
  // whole blur's and a reader may take it only within DrawArea.
  bool DrawLitAreaOnly() const { return FDrawLitAreaOnly; }
  void SetDrawLitAreaOnly(bool AValue) { FDrawLitAreaOnly = AValue; }

  void AfterConstruction() override;
  void CreateRenderer() override;
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void DoOnRenderPassEnd(Integer ACount, TRenderPass* APass) override;
  // Also while the texture the first iteration reads was withdrawn with its
  // renderer's targets and none has taken its place (a legacy renderer
  // draws no G-buffer): the scene is skipped, and the log says so once.
  bool SkipRenderingRequested() const override;

 protected:
  // The tiles the material's tile mask marks, in texels of the blurred
  // image (row 0 first): each row's runs, a run of the same columns as the
  // row before's joined to its rectangle. Without a mask, the whole image.
  static std::vector<TRect> LitTileRects(TBlurMaterial* AMaterial, Integer AWidth, Integer AHeight);
  bool FDrawLitAreaOnly = false;
  virtual TBlurMaterialSource* CreateMaterialSource();
  // Iterations clamped, without counting as a value read from form text.
  void StoreIterations(Integer AValue);
  // Makes the material's tile mask on AContext and attaches the colour
  // target again.
  void MakeTileMask(TKorvaneContext* AContext, TBlurMaterial* AMaterial);
  // The first iteration's input is looked for again.
  void ForgetBaseTexture() {
    FBaseTexture.Set(nullptr);
    FBaseFromContext = false;
  }
  // Whether the first iteration's input was withdrawn and not replaced.
  bool BaseInputAwaited() const;
  bool FPingPongMode = true;
  TFollowedTexture FBaseTexture;  // the first iteration's input, kept between scenes
  mutable bool FAwaitingSaid = false;  // the log told of the withdrawn input
  // The Iterations read from form text, applied at Loaded; -1 for none.
  Integer FReadIterations = -1;
  bool FIterationsRead = false;
  bool FBaseFromContext = false;     // the first iteration reads the context's target
};

class TGlobalIllumBlurMaterial : public TBlurMaterial {
  KORVANE_CLASS(TGlobalIllumBlurMaterial, TBlurMaterial)
 public:
  explicit TGlobalIllumBlurMaterial(TKorvaneRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {
    FBlurAmount = 1;
  }
  TTexture* GetInputTexture(TContext3D*) override { return FInputTexture.Get(); }
};

class TGlobalIllumBlurMaterialSource : public TBlurMaterialSource {
  KORVANE_CLASS(TGlobalIllumBlurMaterialSource, TBlurMaterialSource)
 public:
  using TBlurMaterialSource::TBlurMaterialSource;

 protected:
  TMaterial* CreateMaterial() override;
};

// Blurs the output of a global-illumination pass.
class TKorvaneRenderPassGlobalIllumBlur : public TKorvaneRenderPassBlur {
  KORVANE_CLASS(TKorvaneRenderPassGlobalIllumBlur, TKorvaneRenderPassBlur)
 public:
  explicit TKorvaneRenderPassGlobalIllumBlur(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassBlur(AOwner, AId) {}
  static bool IsInternalRenderPass() { return true; }
  bool IsInternal() const override { return true; }

  TKorvaneRenderPassController* GlobalIllumPass() const { return FGlobalIllumPass; }
  // Links the pass (with a free notification) and takes its output as the
  // new base input.
  void SetGlobalIllumPass(TKorvaneRenderPassController* AValue);
  // Reads the linked pass's output again at the next iteration.
  void UpdateTexture() { FDoUpdateTexture = true; }
  void DoOnRenderPass(Integer ACount, TRenderPass* APass) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  TBlurMaterialSource* CreateMaterialSource() override;
  void UpdateInput();
  TKorvaneRenderPassController* FGlobalIllumPass = nullptr;
  bool FDoUpdateTexture = false;
};

class TEmissiveBlurMaterial : public TBlurMaterial {
  KORVANE_CLASS(TEmissiveBlurMaterial, TBlurMaterial)
 public:
  explicit TEmissiveBlurMaterial(TKorvaneRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {}
  TTexture* GetInputTexture(TContext3D*) override { return FInputTexture.Get(); }
};

class TEmissiveBlurMaterialSource : public TBlurMaterialSource {
  KORVANE_CLASS(TEmissiveBlurMaterialSource, TBlurMaterialSource)
 public:
  using TBlurMaterialSource::TBlurMaterialSource;

 protected:
  TMaterial* CreateMaterial() override;
};

// Blurs the emissive texture of a composite renderer's G-buffer.
class TKorvaneRenderPassEmissiveBlur : public TKorvaneRenderPassBlur {
  KORVANE_CLASS(TKorvaneRenderPassEmissiveBlur, TKorvaneRenderPassBlur)
 public:
  explicit TKorvaneRenderPassEmissiveBlur(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassBlur(AOwner, AId) {}
  static bool IsInternalRenderPass() { return true; }
  bool IsInternal() const override { return true; }
  TRenderTargets GBufferReads() const override { return {TRenderTarget::Color_4}; }

  TTexture* EmissiveTexture() const;
  // Clears the stored base input, also for the same texture.
  void SetEmissiveTexture(TTexture* AValue);

 protected:
  TBlurMaterialSource* CreateMaterialSource() override;
};

class TVSMBlurMaterial : public TBlurMaterial {
  KORVANE_CLASS(TVSMBlurMaterial, TBlurMaterial)
 public:
  explicit TVSMBlurMaterial(TKorvaneRenderPassMaterialSource* ASource) : TBlurMaterial(ASource) {
    FBlurType = TPassBlurType::GaussianBlur;
    FBlurAmount = 5;
  }

 protected:
  bool ToneMapsRadialBlur() const override { return false; }
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
  KORVANE_CLASS(TVSMBlurMaterialSource, TBlurMaterialSource)
 public:
  using TBlurMaterialSource::TBlurMaterialSource;

 protected:
  TMaterial* CreateMaterial() override;
};

// Blurs a variance shadow map of 1024 x 1024; its input pass is the
// variance depth pass.
class TKorvaneRenderPassVSMBlur : public TKorvaneRenderPassBlur {
  KORVANE_CLASS(TKorvaneRenderPassVSMBlur, TKorvaneRenderPassBlur)
 public:
  explicit TKorvaneRenderPassVSMBlur(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassBlur(AOwner, AId) {}

  TKorvaneRenderPassController* VSMStoreDepth() const { return FShader ? FShader->InputPass() : nullptr; }
  void SetVSMStoreDepth(TKorvaneRenderPassController* AValue) { SetInputPass(AValue); }
  void AfterConstruction() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;
  // RG32F like the variance depth pass's output.
  void DoCreateCompositeTexture(TObject* ASender, TPoint& ASize, Single AScale,
                                TKorvaneTextureBitmap*& ATexture) override;

 protected:
  TBlurMaterialSource* CreateMaterialSource() override;
};

}  // namespace Korvane
