// The generated fragment stage: the fragment builder with its fixed tree,
// the fragment TLocals record, the function blocks (light directions, spot
// falloff, attenuation, shading models, texture atlas, shadows, bump and
// parallax mapping, physically based shading, fog) and the steps of main
// (lighting, base colour, surface effects, colour sum, fog, transparency and
// the output locations). Each node writes a fixed text chosen by defines.
#pragma once

#include "lib/materials/Korvane.Material.VertexShader.h"

namespace Korvane {

namespace FragmentDetail {
// Removes the prefix "vars." from the text written since AFrom when the
// builder uses the plain form of the values passed between the stages.
void ApplyVaryingForm(const TKorvaneNodeBuilder* ABuilder, std::string& AOut, size_t AFrom);
// The coordinates the texture steps sample at: the tiled "LOCALS.TexCoord0"
// with "USE_TEXTURE", else the interpolated "vars.v_TexCoord0".
const char* SampleTexCoord(const TKorvaneNodeBuilder* ABuilder);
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
};

class TKorvaneGLSLFragmentShader : public TKorvaneGLSLNodeBuilder {
 public:
  explicit TKorvaneGLSLFragmentShader(TCustomMaterial* AMaterial) : TKorvaneGLSLNodeBuilder(AMaterial) {}
  // The user's surface function.
  TKorvaneSurfaceShaderFuncNode* SurfaceFunction() const { return FSurfaceFunction; }

 protected:
  void DoInitDefines() override;
  void DoBuildNodes() override;

 private:
  TKorvaneSurfaceShaderFuncNode* FSurfaceFunction = nullptr;
};

}  // namespace Korvane
