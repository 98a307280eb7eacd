// The base of every render pass: TKorvaneController (a component with an
// Enabled switch) and TKorvaneRenderPassController, which the GPU context
// runs through its pass records (TCustomRenderPassController) and whose
// output texture, texture matrix and input pass the materials linked to it
// read. The pass classes that the default material tells apart by class
// (shadow-map depth, variance depth and its blur, reflection, refraction,
// custom depth, environment) derive from it.
//
// A pass without viewport has no renderer: it renders nothing, has no
// output texture and renders at (0, 0); the viewport side links passes to
// a viewport and gives them their renderers.
#pragma once

#include <string>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Rendering.h"
#include "platform/graphics/Materials.h"
#include "platform/graphics/Texture.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Component.h"

namespace Korvane {

class TKorvaneRenderPassController;

// A component that can be switched off; Enabled is always stored.
class TKorvaneController : public TComponent {
  KORVANE_CLASS(TKorvaneController, TComponent)
 public:
  explicit TKorvaneController(TComponent* AOwner) : TComponent(AOwner) {}

  bool Enabled() const { return GetEnabled(); }
  virtual bool GetEnabled() const { return FEnabled; }
  virtual void SetEnabled(bool AValue) { FEnabled = AValue; }

 private:
  bool FEnabled = true;
};

// The material source from which every pass shader derives: it belongs to
// a pass (not owned by it as a component, so it is never designed) and may
// read the output of another pass, its input pass.
class TKorvaneRenderPassMaterialSource : public TMaterialSource {
  KORVANE_CLASS(TKorvaneRenderPassMaterialSource, TMaterialSource)
 public:
  explicit TKorvaneRenderPassMaterialSource(TKorvaneRenderPassController* AOwnerPass)
      : TMaterialSource(nullptr), FOwnerPass(AOwnerPass) {}

  TKorvaneRenderPassController* OwnerPass() const { return FOwnerPass; }
  void SetOwnerPass(TKorvaneRenderPassController* AValue) { FOwnerPass = AValue; }
  TKorvaneRenderPassController* InputPass() const { return FInputPass; }
  // Stores a different pass and tells the source (DoPassesChanged). The
  // owner pass hears of the input pass being freed and clears it.
  virtual void SetInputPass(TKorvaneRenderPassController* AValue);
  bool HasMaterial() const { return FHasMaterial; }
  void PassesChanged(TObject* ASender) { DoPassesChanged(ASender); }

 protected:
  // Re-reads the input pass's output into the material (or does nothing).
  virtual void DoPassesChanged(TObject* ASender) = 0;
  TKorvaneRenderPassController* FOwnerPass;
  TKorvaneRenderPassController* FInputPass = nullptr;
  bool FHasMaterial = false;
};

class TKorvaneRenderPassController : public TKorvaneController, public TCustomRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassController, TKorvaneController)
 public:
  // The form reader's constructor gives an empty Id.
  explicit TKorvaneRenderPassController(TComponent* AOwner, const std::string& AId = "");
  ~TKorvaneRenderPassController() override;

  // TKorvaneController's switch, also as the pass record sees it.
  bool Enabled() const override { return GetEnabled(); }
  void SetEnabled(bool AValue) override { TKorvaneController::SetEnabled(AValue); }

  const std::string& Id() const { return FId; }
  virtual void SetId(const std::string& AValue) { FId = AValue; }
  TRenderPassType _Type() const { return FType; }
  virtual void SetType(TRenderPassType AValue) { FType = AValue; }
  TRenderPassMethod Method() const override { return FMethod; }
  void SetMethod(TRenderPassMethod AValue) { FMethod = AValue; }
  TRenderPassRenderingProc RenderProc() const override { return FRenderProc; }
  void SetRenderProc(TRenderPassRenderingProc AValue) { FRenderProc = AValue; }
  // 0 runs one iteration per scene, a negative count none.
  Integer Iterations() const override { return FIterations; }
  virtual void SetIterations(Integer AValue) { FIterations = AValue; }

  // Scenes begun, skipped ones included.
  UInt64 FrameCount() const { return FFrameCount; }
  void IncFrameCount() override { ++FFrameCount; }
  // Skips the next scene of the pass once.
  void SkipRendering() { FDoSkipRendering = true; }
  bool RenderingSkipped() const { return FDoSkipRendering; }
  bool SkipRenderingRequested() const override { return FDoSkipRendering; }
  void ResetSkippedRendering() override { FDoSkipRendering = false; }

  // Nothing without viewport and renderer.
  void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, Single ADepth, Cardinal AStencil) override;
  void EndRenderPassRendering(TContext3D* AContext) override;
  // (0, 0) without renderer.
  TSize ComputeRenderingSize(TContext3D* AContext, Integer AWidth, Integer AHeight) override;
  bool IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) override;
  // Nothing without renderer.
  void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRectF& ARect,
                       const TPointF& AOffset) override;

  // The pass's material source; the concrete pass creates and frees it.
  TKorvaneRenderPassMaterialSource* GetShader() override { return FShader; }
  virtual void SetShader(TKorvaneRenderPassMaterialSource* AValue) { FShader = AValue; }
  TKorvaneRenderPassMaterialSource* Shader() { return GetShader(); }

  // The texture the pass renders into; nullptr without viewport.
  TTexture* GetOutputTexture() override;
  TTexture* OutputTexture() { return GetOutputTexture(); }
  // The matrix mapping world positions into the output texture, times the
  // bias matrix (scale and offset 0.5 on x, y and z) when AUseBias.
  virtual TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias);
  const TMatrix3D& TextureMatrix() const { return FTextureMatrix; }
  const TMatrix3D& BiasMatrix() const { return FBiasMatrix; }
  // The input pass of the pass's own material source, nullptr for none.
  virtual TKorvaneRenderPassController* GetInputPass();

  void Notification(TComponent* AComponent, TOperation AOperation) override;

 protected:
  std::string FId;
  TRenderPassType FType = TRenderPassType::Pre;
  TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
  TRenderPassRenderingProc FRenderProc = TRenderPassRenderingProc::DefaultRendering;
  Integer FIterations = 1;
  UInt64 FFrameCount = 0;
  bool FDoSkipRendering = false;
  TKorvaneRenderPassMaterialSource* FShader = nullptr;
  TMatrix3D FTextureMatrix = TMatrix3D::Identity();
  TMatrix3D FBiasMatrix;
};

// Depth of the scene seen from a light, for shadow maps.
class TKorvaneRenderPassSMStoreDepth : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassSMStoreDepth, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassSMStoreDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

// Depth and squared depth seen from a light, for variance shadow maps.
class TKorvaneRenderPassVSMStoreDepth : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassVSMStoreDepth, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassVSMStoreDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

// Blurs a variance shadow map; its input pass is the variance depth pass.
class TKorvaneRenderPassVSMBlur : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassVSMBlur, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassVSMBlur(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

// Mirror reflection.
class TKorvaneRenderPassReflection : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassReflection, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassReflection(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

class TKorvaneRenderPassRefraction : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassRefraction, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassRefraction(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}

  // The refraction texture matrix, with or without bias asked.
  TMatrix3D GetTextureMatrix(TContext3D* AContext, bool AUseBias) override;
  const TMatrix3D& RefractionTextureMatrix() const { return FRefractionTextureMatrix; }

 protected:
  TMatrix3D FRefractionTextureMatrix = TMatrix3D::Identity();
};

// Depth of the scene from the camera.
class TKorvaneRenderPassCustomDepth : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassCustomDepth, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassCustomDepth(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

// Cube-map environment.
class TKorvaneRenderPassEnvironment : public TKorvaneRenderPassController {
  KORVANE_CLASS(TKorvaneRenderPassEnvironment, TKorvaneRenderPassController)
 public:
  explicit TKorvaneRenderPassEnvironment(TComponent* AOwner, const std::string& AId = "")
      : TKorvaneRenderPassController(AOwner, AId) {}
};

}  // namespace Korvane
