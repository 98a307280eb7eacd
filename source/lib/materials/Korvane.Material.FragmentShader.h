// The generated fragment stage: the fragment builder with its fixed tree,
// the fragment TLocals record, the function blocks (light directions, spot
// falloff, attenuation, shading models, texture atlas, shadows, bump and
// parallax mapping, physically based shading, fog) and the steps of main
// (lighting, base colour, surface effects, colour sum, fog, transparency and
// the output locations). Each node writes a fixed text chosen by defines;
// a variant's text (TKorvaneShaderVariant) also decides what the general
// text leaves to the draw's data.
#pragma once

#include <array>

#include "lib/materials/Korvane.Material.VertexShader.h"

namespace Korvane {

struct TKorvaneShaderData;

// What a draw's shader data says of the choices the general text makes at
// run time: the lights (their count and each one's type), the fog formula,
// the translucent pass, the clipping plane, the specular term (shininess
// above 1) and the alpha cut-off. A text written for a variant decides these
// when it is written and keeps every other expression as the general text
// has it, so it computes the same values for draws whose data match it.
// llvmpipe runs both sides of a branch for a group of pixels, so a variant
// saves the work of every side the data never takes.
struct TKorvaneShaderVariant {
  // More lights, or a light type other than 0, 1 and 2, leave the lights
  // undecided: the general loop over "_LightsCount".
  static constexpr Integer MaxLights = 8;
  enum class TFog : uint8_t { Off, Linear, Exponential, SquaredExponential };
  // The aspects a variant decides (bits of Decided).
  enum TAspect : uint8_t {
    aspLights = 1,
    aspFog = 2,
    aspTranslucent = 4,
    aspClipPlane = 8,
    aspSpecular = 16,
    aspAlphaCutoff = 32
  };

  uint8_t Decided = 0;
  Integer LightsCount = 0;
  std::array<uint8_t, MaxLights> LightTypes{};
  TFog Fog = TFog::Off;
  bool Translucent = false;
  bool ClipPlane = false;
  bool Specular = false;
  bool AlphaCutoff = false;

  bool Decides(TAspect AAspect) const { return (Decided & AAspect) != 0; }
  // The variant of AData deciding the aspects AAspects (TAspect bits) asks
  // for: a text's VariantAspects, so that draws differing only in what the
  // text does not branch on share a variant.
  static TKorvaneShaderVariant Of(const TKorvaneShaderData& AData, uint8_t AAspects);
  // Equal variants have equal keys, different ones different keys.
  UInt64 Key() const;
};

namespace FragmentDetail {
// Removes the prefix "vars." from the text written since AFrom when the
// builder uses the plain form of the values passed between the stages.
void ApplyVaryingForm(const TKorvaneNodeBuilder* ABuilder, std::string& AOut, size_t AFrom);
// The coordinates the texture steps sample at: the tiled "LOCALS.TexCoord0"
// with "USE_TEXTURE", else the interpolated "vars.v_TexCoord0".
const char* SampleTexCoord(const TKorvaneNodeBuilder* ABuilder);
// The variant whose text ABuilder writes; nullptr for the general text.
const TKorvaneShaderVariant* VariantOf(const TKorvaneNodeBuilder* ABuilder);
// AAspect's condition: "true" or "false" when the variant of ABuilder
// decides it (ADecided is the decided value), else AGeneral.
std::string Condition(const TKorvaneNodeBuilder* ABuilder, TKorvaneShaderVariant::TAspect AAspect,
                      bool ADecided, const char* AGeneral);
}  // namespace FragmentDetail

class TKorvaneGLSLFragmentShaderLocalsStructNode : public TKorvaneGLSLLocalsStructNode {
 public:
  explicit TKorvaneGLSLFragmentShaderLocalsStructNode(TKorvaneNodeBuilder* ABuilder);
};

// Function blocks: declaration nodes without children, each writing its
// functions when its defines are set.
#define KORVANE_GLSL_FUNCS(Name)                       \
  class Name : public TKorvaneDeclarationNode {        \
   public:                                             \
    using TKorvaneDeclarationNode::TKorvaneDeclarationNode; \
    void WriteTo(std::string& AOut) const override;    \
  }

KORVANE_GLSL_FUNCS(TKorvaneGLSLPackingFuncsNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetDirLightDirectionFuncNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetPointLightDirectionFuncNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetSpotLightDirectionFuncNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetLightDirectionFuncNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetSpotFalloffFuncNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetLightAttenuationFuncNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetShadingFuncsNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLGetTextureAtlasFuncNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLBasicShadowFuncsNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLBumpFuncsNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLPOMFuncsNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLPBRFuncsNode);
KORVANE_GLSL_FUNCS(TKorvaneGLSLFogFuncNode);

// Steps of main.
KORVANE_GLSL_STEP(TKorvaneGLSLClippingPlaneNode);
KORVANE_GLSL_STEP(TKorvaneGLSLSpecularColorNode);
KORVANE_GLSL_STEP(TKorvaneGLSLEmissiveColorNode);
KORVANE_GLSL_STEP(TKorvaneGLSLGetTransfVertPosNode);
KORVANE_GLSL_STEP(TKorvaneGLSLGetNormalNode);
KORVANE_GLSL_STEP(TKorvaneGLSLGetFragViewDirNode);
KORVANE_GLSL_STEP(TKorvaneGLSLTextureCoordsNode);
KORVANE_GLSL_STEP(TKorvaneGLSLPOMApplyNode);
KORVANE_GLSL_STEP(TKorvaneGLSLGetBumpNormalNode);
KORVANE_GLSL_STEP(TKorvaneGLSLPBRPrepareNode);
KORVANE_GLSL_STEP(TKorvaneGLSLGetLightShadingNode);
KORVANE_GLSL_STEP(TKorvaneGLSLLightingSumNode);
KORVANE_GLSL_STEP(TKorvaneGLSLAddShadowNode);
KORVANE_GLSL_STEP(TKorvaneGLSLGetBaseColorNode);
KORVANE_GLSL_STEP(TKorvaneGLSLAlphaCutoffNode);
KORVANE_GLSL_STEP(TKorvaneGLSLSpecularMapNode);
KORVANE_GLSL_STEP(TKorvaneGLSLAddEnvironmentNode);
KORVANE_GLSL_STEP(TKorvaneGLSLAddReflectionNode);
KORVANE_GLSL_STEP(TKorvaneGLSLAddRefractionNode);
KORVANE_GLSL_STEP(TKorvaneGLSLMergedColorOutputNode);
KORVANE_GLSL_STEP(TKorvaneGLSLBrightnessColorNode);
KORVANE_GLSL_STEP(TKorvaneGLSLFragColorOutputNode);
KORVANE_GLSL_STEP(TKorvaneGLSLColorClipNode);
KORVANE_GLSL_STEP(TKorvaneGLSLFogApplyNode);
KORVANE_GLSL_STEP(TKorvaneGLSLWeightedBlendedOITNode);

// The loop over the lights: for(int i = 0; i < _LightsCount; i++), written
// only with "LIGHTING" and without "DEFERRED". Its constructor refers to the
// block member "_LightsCount", so the block must exist in the builder's
// globals when the loop is made.
class TKorvaneGLSLLightsLoopNode : public TKorvaneGLSLForLoopNode {
 public:
  explicit TKorvaneGLSLLightsLoopNode(TKorvaneNodeBuilder* ABuilder);
  // A variant deciding the lights gets a block per light instead, "i" a
  // constant and the steps written for that light's type.
  void WriteTo(std::string& AOut) const override;
};

class TKorvaneGLSLFragmentShader : public TKorvaneGLSLNodeBuilder {
 public:
  explicit TKorvaneGLSLFragmentShader(TCustomMaterial* AMaterial) : TKorvaneGLSLNodeBuilder(AMaterial) {}
  // The user's surface function.
  TKorvaneSurfaceShaderFuncNode* SurfaceFunction() const { return FSurfaceFunction; }

  // The aspects of TKorvaneShaderVariant the text of the current defines
  // branches on at run time.
  uint8_t VariantAspects() const;
  // The text written for AVariant (ToString writes the general text).
  std::string ToString(const TKorvaneShaderVariant& AVariant);
  using TKorvaneGLSLNodeBuilder::ToString;
  // While a variant's text is written: the variant, and the type of the
  // light whose steps are written (-1 outside them); else nullptr and -1.
  const TKorvaneShaderVariant* Variant() const { return FVariant; }
  Integer SlotLightType() const { return FSlotLightType; }
  void SetSlotLightType(Integer AType) const { FSlotLightType = AType; }

 protected:
  void DoInitDefines() override;
  void DoBuildNodes() override;

 private:
  TKorvaneSurfaceShaderFuncNode* FSurfaceFunction = nullptr;
  const TKorvaneShaderVariant* FVariant = nullptr;
  mutable Integer FSlotLightType = -1;
};

}  // namespace Korvane
