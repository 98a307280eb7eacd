// What the context knows of a render pass: the pass record, the dictionary
// of passes by Id that the context owns, the argument record of pass
// execution, and the fog settings.
//
// The pass controllers of the render pipeline create the records and add
// them to their context's RenderPasses; removing a record with a non-empty
// Id from the dictionary frees it.
#pragma once

#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/context/Korvane.Context.Types.h"
#include "platform/graphics/Colors.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Events.h"
#include "platform/graphics/Materials.h"
#include "platform/objects/Object.h"

namespace Korvane {

enum class TRenderPassType { Pre, Intermediate, Post };
// RenderListToFBO: the pass renders the scene list; RectToFBO: it draws one
// screen rectangle with its material.
enum class TRenderPassMethod { RenderListToFBO, RectToFBO };
enum class TRenderPassRenderingProc { DefaultRendering, ListRendering };

class TRenderPass;
struct TRenderContext;
using PRenderContext = TRenderContext*;

// Begin and end of one iteration of a pass.
using TOnRenderingPass = TEvent<void(TContext3D* AContext, Integer ACount, TRenderPass* APass)>;
// Told before the pass's material is applied.
using TOnRenderPassApplyMaterial = TEvent<void(TMaterial* AOriginal, TMaterial* ANew)>;
using TRenderListProc = TEvent<void(PRenderContext ARenderContext)>;

class TRenderPass : public TObject {
  KORVANE_CLASS(TRenderPass, TObject)
 public:
  TRenderPass(TContext3D* AContext, TObject* AController) : FContext(AContext), FController(AController) {}

  std::string Id;
  TRenderPassType _Type = TRenderPassType::Pre;
  TRenderPassMethod Method = TRenderPassMethod::RenderListToFBO;
  TOnRenderingPass OnBeginRendering;
  TOnRenderingPass OnEndRendering;
  TOnRenderPassApplyMaterial OnApplyMaterial;

  TContext3D* Context() const { return FContext; }
  // The pass controller that made the pass.
  TObject* Controller() const { return FController; }

 protected:
  TContext3D* FContext;
  TObject* FController;
  TKorvaneContextSize FOldViewport{};
};

// The passes of a context by Id, in the order they were added.
class TRenderPasses : public TDictionary<std::string, TRenderPass*> {
 public:
  explicit TRenderPasses(TContext3D* AContext) : FContext(AContext) {}
  ~TRenderPasses() override { Clear(); }

  TContext3D* Context() const { return FContext; }

 protected:
  // Frees a removed pass unless its Id is empty.
  void ValueNotify(TRenderPass* const& AValue, TCollectionNotification AAction) override;

 private:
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
