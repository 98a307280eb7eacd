// What the context knows of a render pass: the pass record, the dictionary
// of passes by Id that the context owns, the argument record of pass
// execution, and the fog settings.
//
// The pass controllers of the render pipeline create the records and add
// them to their context's RenderPasses; removing a record from the
// dictionary frees it and makes the context forget it (intermediate list,
// pass stack, current pass).
//
// What the context calls of the render pipeline and of the layered
// materials, which live in higher layers, is declared here as abstract
// classes that those layers implement: TCustomRenderPassController (what the
// render-pass controllers implement besides being components) and
// TCustomLayeredMaterial with its layers.
#pragma once

#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Types.h"
#include "platform/graphics/Colors.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Events.h"
#include "platform/graphics/Materials.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Component.h"
#include "platform/objects/Object.h"
#include "platform/graphics/Types3D.h"

namespace Korvane {

enum class TRenderPassType { Pre, Intermediate, Post };
// RenderListToFBO: the pass renders the scene list; RectToFBO: it draws one
// screen rectangle with its material.
enum class TRenderPassMethod { RenderListToFBO, RectToFBO };
enum class TRenderPassRenderingProc { DefaultRendering, ListRendering };
KORVANE_ENUM(TRenderPassType, "Pre", "Intermediate", "Post")
KORVANE_ENUM(TRenderPassMethod, "RenderListToFBO", "RectToFBO")
KORVANE_ENUM(TRenderPassRenderingProc, "DefaultRendering", "ListRendering")

class TRenderPass;
struct TRenderContext;
using PRenderContext = TRenderContext*;

// Begin and end of one iteration of a pass.
using TOnRenderingPass = TEvent<void(TContext3D* AContext, Integer ACount, TRenderPass* APass)>;
// Told before the pass's material is applied.
using TOnRenderPassApplyMaterial = TEvent<void(TMaterial* AOriginal, TMaterial* ANew)>;
using TRenderListProc = TEvent<void(PRenderContext ARenderContext)>;

// What a pass record and the context need of a render-pass controller. A
// controller is a component that also implements this; the record finds it
// from its controller object by a cast.
class TCustomRenderPassController {
 public:
  virtual ~TCustomRenderPassController() = default;

  virtual bool Enabled() const = 0;
  virtual void SetEnabled(bool AValue) = 0;
  // 0 means one iteration.
  virtual Integer Iterations() const = 0;
  virtual TRenderPassRenderingProc RenderProc() const = 0;
  virtual TRenderPassMethod Method() const = 0;
  // Whether the next scene of the pass is to be skipped (SkipRendering).
  virtual bool SkipRenderingRequested() const = 0;
  virtual void IncFrameCount() = 0;
  virtual void ResetSkippedRendering() = 0;
  // Opens and closes the pass's rendering into its own target.
  virtual void BeginRenderPassRendering(TContext3D* AContext, TAlphaColor AFill, Single ADepth,
                                        Cardinal AStencil) = 0;
  virtual void EndRenderPassRendering(TContext3D* AContext) = 0;
  // The width and height to render at.
  virtual TSize ComputeRenderingSize(TContext3D* AContext, Integer AWidth, Integer AHeight) = 0;
  // The pass's shader material source, nullptr for none.
  virtual TMaterialSource* GetShader() = 0;
  virtual bool IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) = 0;
  virtual TTexture* GetOutputTexture() = 0;
  // Draws one screen rectangle with the pass material into ATexture.
  virtual void RenderToContext(TContext3D* AContext, TTexture* ATexture, const TRectF& ARect,
                               const TPointF& AOffset) = 0;
};

// One layer of a layered material: the material source it draws with.
class TCustomLayeredMaterialItem : public TCollectionItem {
  KORVANE_CLASS(TCustomLayeredMaterialItem, TCollectionItem)
 public:
  explicit TCustomLayeredMaterialItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  // nullptr when the layer has no material source.
  virtual TMaterialSource* Material() const = 0;
};

// A material drawn as a base pass and one blended pass per layer.
class TCustomLayeredMaterial : public TCustomMaterial {
  KORVANE_CLASS(TCustomLayeredMaterial, TCustomMaterial)
 public:
  TCustomLayeredMaterial() = default;
  virtual Integer GetMaterialsCount() const = 0;
  // The layer at AIndex, nullptr outside 0..GetMaterialsCount() - 1.
  virtual TCustomLayeredMaterialItem* GetMaterialItem(TContext3D* AContext, Integer AIndex) = 0;
};

class TRenderPass : public TObject {
  KORVANE_CLASS(TRenderPass, TObject)
 public:
  TRenderPass(TContext3D* AContext, TObject* AController);

  std::string Id;
  TRenderPassType _Type = TRenderPassType::Pre;
  TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
  TOnRenderingPass OnBeginRendering;
  TOnRenderingPass OnEndRendering;
  TOnRenderPassApplyMaterial OnApplyMaterial;

  // The context the pass renders into; nullptr once its destruction began
  // (a handler resized or freed the renderer that made it).
  TContext3D* Context() const { return FContextLife.Alive() ? FContext : nullptr; }
  // The pass controller that made the pass.
  TObject* Controller() const { return FController; }
  // The controller as a render-pass controller (nullptr when it is none,
  // or once its destruction began).
  TCustomRenderPassController* PassController() const;
  // The controller's Enabled; false without controller.
  bool Enabled() const;
  void SetEnabled(bool AValue);

  // Opens the pass's scene on a framework context: counts the frame, skips
  // once on request, saves the viewport, lets the controller open its
  // rendering and sets the viewport to its rendering size, then pushes the
  // pass (BeginRenderPass). False when nothing was opened. A failure after
  // the controller opened its rendering ends that rendering and restores the
  // viewport before it propagates. Without a context it raises "Cannot
  // begin with rendering scene: %s".
  bool BeginScene();
  // Closes what BeginScene opened: the controller ends its rendering, the
  // viewport is restored and the pass popped; GL errors pending then raise
  // "Failed to end rendering scene: %s" afterwards.
  void EndScene();
  // The controller's shader material source (nullptr without one).
  TObject* GetControllerShader() const;
  // The controller's answer; true without controller.
  bool IsPrimitivesKindSupported(TKorvanePrimitivesKind AKind) const;
  // The controller's Iterations; 0 without controller.
  Integer GetIterations() const;
  const TKorvaneContextSize& OldViewport() const { return FOldViewport; }

 protected:
  TContext3D* FContext;
  TLifeWatch FContextLife;
  TObject* FController;
  TLifeWatch FControllerLife;
  TKorvaneContextSize FOldViewport{};
  // Whether BeginScene opened a scene that EndScene has not closed.
  bool FSceneOpen = false;
};

// The passes of a context by Id, in the order they were added.
class TRenderPasses : public TDictionary<std::string, TRenderPass*> {
 public:
  explicit TRenderPasses(TContext3D* AContext) : FContext(AContext) {}
  ~TRenderPasses() override { Clear(); }

  TContext3D* Context() const { return FContext; }
  // The enabled passes of type Pre (Post), in the dictionary's order.
  std::vector<TRenderPass*> GetPreProcessingPasses() const { return EnabledPasses(TRenderPassType::Pre); }
  std::vector<TRenderPass*> GetPostProcessingPasses() const { return EnabledPasses(TRenderPassType::Post); }
  std::vector<TRenderPass*> EnabledPasses(TRenderPassType AType) const;

 protected:
  // Frees a removed pass (whatever its Id) after the context forgot it,
  // also when a handler raised.
  void ValueNotify(TRenderPass* const& AValue, TCollectionNotification AAction) override;
  // The passes are freed as they are let go of (by ValueNotify), also those
  // no handler was told of.
  bool OwnsValues() const override { return true; }
  void FreeUnreported(TRenderPass* const& AValue) override { Release(AValue, FContext, true); }

 private:
  // The contexts forget APass (AContext, the dictionary's, only while
  // AContextLives), then it is freed.
  static void Release(TRenderPass* APass, TContext3D* AContext, bool AContextLives);

  TContext3D* FContext;
};

// The argument of pass execution, handed over by the viewport.
struct TRenderContext {
  TObject* Viewport = nullptr;
  TRenderListProc DefaultRenderingProc;
  TRenderListProc ListRenderingProc;

  // AContext is not stored.
  static TRenderContext Create(TContext3D* AContext, TObject* AViewport, TRenderListProc ADefaultRenderingProc,
                               TRenderListProc AListRenderingProc);
};

struct TKorvaneFogSettings {
  bool Enabled = false;
  Byte Mode = 0;  // the fog formula; its values belong to the shader generator
  Single Density = 0;
  Single FogStart = 0;
  Single FogEnd = 0;
  TAlphaColorF Color;

  // Color is always opaque black.
  static TKorvaneFogSettings Create(bool AEnabled, Byte AMode, Single ADensity, Single AStart, Single AEnd);
};

}  // namespace Korvane
