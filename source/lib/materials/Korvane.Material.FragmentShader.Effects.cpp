// The fragment stage's clip-plane discard, shadow mapping (depth comparison
// and variance), bump and parallax occlusion mapping, reflection, refraction
// and environment textures, alpha cutoff, colour-key clipping, fog and the
// transparency step that writes the outputs.
#include "lib/materials/Korvane.Material.FragmentShader.h"
#include "lib/materials/Korvane.Material.FragmentShader.Text.h"

#include <optional>

namespace Korvane {

using FragmentDetail::ApplyVaryingForm;
using FragmentDetail::ColorOutput;
using FragmentDetail::Condition;
using FragmentDetail::CRLF;
using FragmentDetail::SampleTexCoord;
using FragmentDetail::VariantOf;
using TFog = TKorvaneShaderVariant::TFog;

// ---------------------------------------------------------------------------
// Functions

void TKorvaneGLSLBasicShadowFuncsNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("SHADOW")) return;
  // Marks where this node's text starts. AOut may already hold other text, and ApplyVaryingForm at
  // the end is given this offset.
  const size_t from = AOut.size();
  // The two forms share a function name but not a parameter list: only this one takes the light
  // direction. TKorvaneGLSLAddShadowNode tests the same defines in the same order, so call and
  // function must be changed together. With SHADOW alone neither node writes anything.
  if (b->Defined("SHADOWMAPPING")) {
    // A shadowed fragment, and one beyond the light's far plane, keeps half
    // its light.
    static const std::string text = CRLF(
        R"(float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix, vec4 p_LightDir){
  const float c_MinVal = 0.5;
  vec4 l_ShadowCoord = p_ShadowMapMatrix * (_ModelMatrix * vars.v_VertPos);
  vec3 l_ProjCoords = l_ShadowCoord.xyz / l_ShadowCoord.w;
  if(l_ProjCoords.z > 1.0){
    return c_MinVal;
  }
  float l_ClosestDepth = tex2D(p_ShadowMapTexture, l_ProjCoords.xy).r;
  float l_Bias = max(0.05 * (1.0 - dot(vars.v_TBN[2], p_LightDir.xyz)), 0.005);
  float l_Shadow = ((l_ProjCoords.z - l_Bias) > l_ClosestDepth) ? 0.0 : 1.0;
  return max(l_Shadow, c_MinVal);
}

)");
    // The bias keeps a surface from shadowing itself and grows as the light grazes it: 0.005 when
    // the normal faces the light, 0.05 at a right angle. With a stored depth of 0.5 and a bias of
    // 0.005, a fragment at 0.504 compares as 0.499 and is lit, while one at 0.52 compares as 0.515
    // and gets 0.5.
    AOut += text;
  } else if (b->Defined("VARIANCESHADOWMAPPING")) {
    // The Chebyshev upper bound of the stored depth moments. The plain form
    // takes the position from the object-space vertex and a larger minimum
    // variance.
    const bool plain = !b->Defined("VARYING_STRUCTS");
    AOut += "float ShadowCalculation(sampler2D p_ShadowMapTexture, mat4 p_ShadowMapMatrix){\r\n";
    AOut += plain ? "  vec4 l_ShadowCoord = p_ShadowMapMatrix * (_ModelMatrix * v_VertPos);\r\n"
                  : "  vec4 l_ShadowCoord = p_ShadowMapMatrix * vec4(vars.v_TransfVertPos, 1.0);\r\n";
    // The red channel holds the mean depth and the green one the mean squared depth. A fragment no
    // deeper than the mean is fully lit; the bound below holds only for deeper ones.
    AOut +=
        "  vec3 l_ProjCoords = l_ShadowCoord.xyz / l_ShadowCoord.w;\r\n"
        "  vec2 l_Moments = tex2D(p_ShadowMapTexture, l_ProjCoords.xy).rg;\r\n"
        "  if(l_ProjCoords.z <= l_Moments.x){\r\n"
        "    return 1.0;\r\n"
        "  }\r\n";
    // Without a minimum, a variance of 0 would turn every fragment just behind the mean fully
    // dark. For moments 0.5 and 0.25 and a fragment 0.01 behind, the plain form gives 0.0008 /
    // 0.0009, about 0.89, and the other form 0.00002 / 0.00012, about 0.17.
    AOut += plain ? "  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.0008);\r\n"
                  : "  float l_Variance = max(l_Moments.y - l_Moments.x * l_Moments.x, 0.00002);\r\n";
    AOut +=
        "  float l_D = l_ProjCoords.z - l_Moments.x;\r\n"
        "  return l_Variance / (l_Variance + l_D * l_D);\r\n"
        "}\r\n\r\n";
  }
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLBumpFuncsNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("BUMP")) return;
  const size_t from = AOut.size();
  // The sample is a tangent-space normal; v_TBN holds the columns tangent,
  // binormal, normal, so a flat sample (0, 0, 1) gives the surface normal.
  // A black sample (no normal image) falls back to the surface normal.
  AOut +=
      "vec3 CalcBumpedNormal(sampler2D p_NormalMap, vec2 p_TexCoord){\r\n"
      "  vec3 l_BumpNormal = tex2D(p_NormalMap, p_TexCoord).rgb;\r\n"
      "  if(length(l_BumpNormal) < 0.0001){\r\n"
      "    return normalize(vars.v_TBN[2]);\r\n"
      "  }\r\n"
      "  l_BumpNormal = normalize(l_BumpNormal * 2.0 - 1.0);\r\n";
  // Scaling z before normalizing means that a larger intensity flattens the bumps: with 2, the
  // normal (0.6, 0, 0.8) becomes about (0.35, 0, 0.94), nearer to the surface normal. Under POM
  // the same uniform scales the parallax offset instead, so it is not applied to the normal as
  // well.
  if (!b->Defined("POM"))
    AOut +=
        "  l_BumpNormal.z *= _PassData[0]._NormalIntensity;\r\n"
        "  l_BumpNormal = normalize(l_BumpNormal);\r\n";
  AOut +=
      "  return normalize(vars.v_TBN * l_BumpNormal);\r\n"
      "}\r\n\r\n"
      "vec4 BumpSum(sampler2D p_BaseTex, vec2 p_TexCoord, vec3 p_Normal){\r\n"
      "  return tex2D(p_BaseTex, p_TexCoord);\r\n"
      "}\r\n\r\n";
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLPOMFuncsNode::WriteTo(std::string& AOut) const {
  if (!Builder()->Defined("POM")) return;
  // Steep parallax mapping with occlusion interpolation: walk the depth map
  // in layers (more when looking along the surface, 4 when looking straight
  // at it) and interpolate between the last two.
  static const std::string text = CRLF(
      R"(vec2 ParallaxOcclusionMapping(sampler2D p_DepthMap, vec2 p_Uv, vec3 p_FragViewDir, float p_Pivot){
  float l_MaxLayers = float(_PassData[0]._ParallaxLevels);
  float l_NumLayers = mix(l_MaxLayers, 4.0, max(dot(vec3(0.0, 0.0, 1.0), p_FragViewDir), 0.0));
  float l_LayerDepth = 1.0 / l_NumLayers;
  vec2 l_DeltaUv = p_FragViewDir.xy / p_FragViewDir.z / l_NumLayers * _PassData[0]._NormalIntensity;
  vec2 l_CurUv = p_Uv + p_Pivot * l_DeltaUv;
  float l_CurDepth = tex2D(p_DepthMap, l_CurUv).r;
  float l_CurLayerDepth = 0.0;
  for(int l_I = 0; l_I < int(l_NumLayers); l_I++){
    if(l_CurLayerDepth > l_CurDepth){
      break;
    }
    l_CurUv -= l_DeltaUv;
    l_CurDepth = tex2D(p_DepthMap, l_CurUv).r;
    l_CurLayerDepth += l_LayerDepth;
  }
  vec2 l_PrevUv = l_CurUv + l_DeltaUv;
  float l_After = l_CurDepth - l_CurLayerDepth;
  float l_Before = tex2D(p_DepthMap, l_PrevUv).r - l_CurLayerDepth + l_LayerDepth;
  float l_Weight = l_After / (l_After - l_Before);
  return mix(l_CurUv, l_PrevUv, l_Weight);
}

)");
  // With 32 levels a straight view takes 4 layers and a view direction with z = 0.5 takes 18. The
  // result lies between the last two steps: if the previous layer 0.25 met depth 0.35 and the
  // current layer 0.5 meets 0.45, l_Before is 0.1, l_After is -0.05 and the weight is 1/3, so the
  // coordinate moves a third of the way back. The text names no vars member and is added without
  // ApplyVaryingForm.
  AOut += text;
}

namespace {

// The fog formula a variant decided; nullopt for the general text.
std::optional<TFog> DecidedFog(const TKorvaneNodeBuilder* ABuilder) {
  const TKorvaneShaderVariant* v = VariantOf(ABuilder);
  // An empty result means that the mode is still open and must be tested in the shader. That is
  // different from TFog::Off, which means a variant has settled on no fog.
  if (!v || !v->Decides(TKorvaneShaderVariant::aspFog)) return std::nullopt;
  return v->Fog;
}

}  // namespace

void TKorvaneGLSLFogFuncNode::WriteTo(std::string& AOut) const {
  // 1.0 means no fog, 0.0 the full fog colour.
  static const std::string text = CRLF(R"(#define GLI_FOG_ENABLED        1
#define GLI_FOG_MODE_LINEAR    2
#define GLI_FOG_MODE_EXP       4
#define GLI_FOG_MODE_EXP2      8
float computeFog(vec3 p_VertPos, vec3 p_EyePos){
  if((_FogMode & GLI_FOG_ENABLED) == 0){
    return 1.0;
  }
  float l_Dist = length(p_VertPos - p_EyePos);
  float l_Fog;
  if((_FogMode & GLI_FOG_MODE_LINEAR) != 0){
    l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);
  } else if((_FogMode & GLI_FOG_MODE_EXP) != 0){
    l_Fog = exp(-l_Dist * _FogDensity);
  } else {
    l_Fog = exp(-(l_Dist * _FogDensity) * (l_Dist * _FogDensity));
  }
  return clamp(l_Fog, 0.0, 1.0);
}

)");
  // The general text reads the mode from the bits of _FogMode: 3 is enabled plus linear, while 2
  // alone lacks the enable bit and gives no fog. Linear is tested before exponential, and enabled
  // fog with neither bit falls to the squared form.
  const std::optional<TFog> fog = DecidedFog(Builder());
  if (!fog) {
    AOut += text;
    return;
  }
  // A variant's function computes its one formula; without fog there is
  // none (the step applying it is left out).
  if (*fog == TFog::Off) return;
  // Name and parameters must match the general text, since TKorvaneGLSLFogApplyNode writes the
  // same call for both.
  AOut +=
      "float computeFog(vec3 p_VertPos, vec3 p_EyePos){\r\n"
      "  float l_Dist = length(p_VertPos - p_EyePos);\r\n"
      "  float l_Fog;\r\n";
  switch (*fog) {
    // With fog from 10 to 50, a distance of 20 gives 30 / 40 = 0.75. A distance of 60 gives -0.25
    // and one of 0 gives 1.25, which the clamp below brings to 0 and 1.
    case TFog::Linear: AOut += "  l_Fog = (_FogEnd - l_Dist) / (_FogEnd - _FogStart);\r\n"; break;
    case TFog::Exponential: AOut += "  l_Fog = exp(-l_Dist * _FogDensity);\r\n"; break;
    // Off has returned above, so this takes whatever is neither linear nor exponential.
    default: AOut += "  l_Fog = exp(-(l_Dist * _FogDensity) * (l_Dist * _FogDensity));\r\n"; break;
  }
  AOut +=
      "  return clamp(l_Fog, 0.0, 1.0);\r\n"
      "}\r\n"
      "\r\n";
}

// ---------------------------------------------------------------------------
// Steps

void TKorvaneGLSLClippingPlaneNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("FRAGMENTSHADER") || !b->Defined("CLIPPINGPLANE")) return;
  const size_t from = AOut.size();
  const TKorvaneShaderVariant* v = VariantOf(b);
  // A variant that has decided against the clip plane needs no test at all. An undecided one goes
  // on and keeps the test in the shader.
  if (v && v->Decides(TKorvaneShaderVariant::aspClipPlane) && !v->ClipPlane) return;
  // A variant that decides this aspect has the plane switched on by now, hence the fixed true
  // beside the run-time test. Fragments exactly on the plane, at distance 0, are kept.
  AOut.append("  const int c_ClipPlaneFlag = 0x01;\r\n  if((")
      .append(Condition(b, TKorvaneShaderVariant::aspClipPlane, true,
                        "(_Options & c_ClipPlaneFlag) == c_ClipPlaneFlag"))
      .append(") && (vars.v_ClipDistance < 0.0)){ discard; }\r\n");
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLPOMApplyNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("POM")) return;
  const size_t from = AOut.size();
  AOut += b->Defined("DEPRECATED") ? "  LOCALS.Normal = v_TBN[2];\r\n" : "  LOCALS.Normal = vars.v_TBN[2];\r\n";
  // Writing the vector on the left multiplies by the transposed matrix, which takes the dot
  // product with tangent, binormal and normal in turn. For perpendicular unit axes that is the
  // inverse, so eye and fragment land in tangent space, where ParallaxOcclusionMapping expects its
  // view direction, pointing from the fragment to the eye.
  AOut +=
      "  mat3 l_TBN2 = vars.v_TBN;\r\n"
      "  vec3 l_POMEyePos = _EyePos.xyz * l_TBN2;\r\n"
      "  vec3 l_POMFragPos = LOCALS.TransfVertPos.xyz * l_TBN2;\r\n"
      "  vec3 l_POMViewDir = normalize(l_POMEyePos - l_POMFragPos);\r\n";
  if (b->Defined("USE_TEXTURE")) {
    // Overwrites the local coordinate, so that later steps reading LOCALS.TexCoord0 sample at the
    // shifted place. The depth comes from _POMTexture, and the pivot of 0 starts the walk at the
    // unshifted coordinate.
    AOut += "  LOCALS.TexCoord0 = ParallaxOcclusionMapping(_POMTexture, LOCALS.TexCoord0, l_POMViewDir.xyz, 0.0);\r\n";
    // Cuts off fragments whose shifted coordinate leaves the range 0 to 1, which gives clean edges
    // on a single tile. A mesh that repeats its texture, with coordinates such as 1.5, would lose
    // those parts.
    if (b->Defined("POM_DISCARD"))
      AOut +=
          "  if((LOCALS.TexCoord0.x > 1.0) || (LOCALS.TexCoord0.y > 1.0) || (LOCALS.TexCoord0.x < 0.0) || "
          "(LOCALS.TexCoord0.y < 0.0)){ discard; }\r\n"
          "\r\n";
  }
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLGetBumpNormalNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  // CalcBumpedNormal is written only under BUMP, so calling it without that define would name an
  // undeclared function.
  if (!b->Defined("LIGHTING") || !b->Defined("NORMALMAP") || !b->Defined("BUMP")) return;
  const size_t from = AOut.size();
  AOut.append("  LOCALS.Normal = CalcBumpedNormal(_NormalMapTexture, ").append(SampleTexCoord(b)).append(");\r\n");
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLAddShadowNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  // ShadowCalculation exists only under SHADOW, and the arguments below have to match the form
  // that TKorvaneGLSLBasicShadowFuncsNode wrote. The value is added to LOCALS.ShadowSum, not
  // assigned.
  if (!b->Defined("LIGHTING") || !b->Defined("SHADOW")) return;
  if (b->Defined("SHADOWMAPPING"))
    AOut += "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0], "
            "LOCALS.LightDir);\r\n";
  else if (b->Defined("VARIANCESHADOWMAPPING"))
    AOut += "    LOCALS.ShadowSum += ShadowCalculation(_ShadowMapTexture0, _PassData[0]._ShadowMapMatrix[0]);\r\n";
}

void TKorvaneGLSLAlphaCutoffNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("USE_ALPHACUTOFF")) return;
  const TKorvaneShaderVariant* v = VariantOf(b);
  if (v && v->Decides(TKorvaneShaderVariant::aspAlphaCutoff) && !v->AlphaCutoff) return;
  // The x part of _AlphaCutoff is the switch and y the threshold. With x = 1 and y = 0.5 an alpha
  // of 0.49 is discarded and one of 0.5 is kept. The alpha tested is that of LOCALS.BaseColor, so
  // what earlier steps did to it counts.
  AOut.append("  if((")
      .append(Condition(b, TKorvaneShaderVariant::aspAlphaCutoff, true, "_Material[0]._AlphaCutoff.x > 0.01"))
      .append(") && (LOCALS.BaseColor.a < _Material[0]._AlphaCutoff.y)){ discard; }\r\n");
}

void TKorvaneGLSLAddEnvironmentNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("ENVIRONMENT")) return;
  const bool pbr = b->Defined("PBR");
  // The PBR text uses l_Roughness, l_AO, l_NdotV, l_F0 and l_SpecularWeight without declaring
  // them. The text that does must come earlier in the same scope.
  if (pbr && !b->Defined("LIGHTING")) return;
  const size_t from = AOut.size();
  AOut +=
      "  vec3 l_InvFragViewDir = normalize(LOCALS.FragViewDir.xyz);\r\n"
      "  vec3 l_EnvNormal = vars.v_TBN[2];\r\n";
  // PBR adds refraction to the diffuse sum and reflection to the specular sum, where the other
  // branch blends both into the base colour. A roughness of 0.5 gives a mip bias of 4, so rough
  // surfaces show a blurred environment.
  if (pbr) {
    // The mip bias follows the roughness; the line has no line end.
    AOut +=
        "  float l_MipMapLevel = l_Roughness * 8.0;"
        "  if(_PassData[0]._RefractionPower > 0.0){\r\n"
        "    float l_Ratio = 1.0 / 1.52;\r\n"
        "    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, l_Ratio);\r\n"
        "    vec4 l_EnvRefr = texture(_EnvironmentTexture, l_RefrViewDir, l_MipMapLevel);\r\n"
        "    LOCALS.Diffuse += l_EnvRefr.rgb * _PassData[0]._RefractionPower * l_AO;\r\n"
        "  }\r\n"
        "\r\n"
        "  if(_PassData[0]._ReflectionPower > 0.0){\r\n"
        "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + -reflect(l_InvFragViewDir, l_EnvNormal);\r\n"
        "    vec4 l_EnvRefl = texture(_EnvironmentTexture, l_ReflViewDir, l_MipMapLevel) * "
        "_PassData[0]._ReflectionPower;\r\n"
        "    LOCALS.Specular += getIBLRadianceGGX(l_EnvRefl.rgb, l_NdotV, l_Roughness, l_F0, l_SpecularWeight);\r\n"
        "  }\r\n"
        "\r\n";
  } else {
    // The order matters, because the second mix also covers the first. With both powers at 0.5,
    // the final colour is a quarter base, a quarter refraction and half reflection.
    AOut +=
        "  if(_PassData[0]._RefractionPower > 0.0){\r\n"
        "    float l_Ratio = 1.0 / 1.52;\r\n"
        "    vec3 l_RefrViewDir = vars.v_TransfVertPos.xyz + refract(l_InvFragViewDir, l_EnvNormal, l_Ratio);\r\n"
        "    vec4 l_EnvRefr = texCube(_EnvironmentTexture, l_RefrViewDir);\r\n"
        "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvRefr, _PassData[0]._RefractionPower);\r\n"
        "  }\r\n"
        "\r\n"
        "  if(_PassData[0]._ReflectionPower > 0.0){\r\n"
        "    vec3 l_ReflViewDir = vars.v_TransfVertPos.xyz + reflect(l_InvFragViewDir, l_EnvNormal);\r\n"
        "    vec4 l_EnvRefl = texCube(_EnvironmentTexture, l_ReflViewDir);\r\n"
        "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_EnvRefl, _PassData[0]._ReflectionPower);\r\n"
        "  }\r\n"
        "\r\n";
  }
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLAddReflectionNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("REFLECTION")) return;
  const size_t from = AOut.size();
  // The projective lookup divides by the last component, which places the reflection by its
  // projected position and not by the mesh's own coordinates. The mix covers all four components,
  // so the alpha of LOCALS.BaseColor changes too.
  AOut +=
      "  if(_PassData[0]._ReflectionPower > 0.0){\r\n"
      "    vec4 l_ReflTex = tex2DProj(_ReflectionTexture, vars.v_ReflProjTextureCoords);\r\n"
      "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_ReflTex, _PassData[0]._ReflectionPower);\r\n"
      "  }\r\n";
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLAddRefractionNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("REFRACTION")) return;
  const size_t from = AOut.size();
  // Samples with the interpolated coordinate and not LOCALS.TexCoord0, so a parallax shift does
  // not move the refraction.
  AOut +=
      "  if(_PassData[0]._RefractionPower > 0.0){\r\n"
      "    vec4 l_RefrTex = tex2D(_RefractionTexture, vars.v_TexCoord0);\r\n"
      "    LOCALS.BaseColor = mix(LOCALS.BaseColor, l_RefrTex, _PassData[0]._RefractionPower);\r\n"
      "  }\r\n";
  ApplyVaryingForm(b, AOut, from);
}

void TKorvaneGLSLColorClipNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (!b->Defined("USE_COLORCLIP")) return;
  const std::string c = ColorOutput(b);
  // All three channels must lie within the tolerance held in _Clipping.a. For a key of (0, 1, 0)
  // and a tolerance of 0.1, the colour (0.05, 0.95, 0) is discarded and (0.2, 0.95, 0) is kept.
  // The comparison is strict, so a tolerance of 0 discards nothing.
  AOut += "  if((abs(" + c + ".r - _Material[0]._Clipping.r) < _Material[0]._Clipping.a) && (abs(" + c +
          ".g - _Material[0]._Clipping.g) < _Material[0]._Clipping.a) && (abs(" + c +
          ".b - _Material[0]._Clipping.b) < _Material[0]._Clipping.a)){ discard; }\r\n";
}

void TKorvaneGLSLFogApplyNode::WriteTo(std::string& AOut) const {
  // An undecided mode compares unequal to Off, so the call is still written and the general
  // computeFog decides in the shader. Both fog nodes rely on DecidedFog, which keeps the call from
  // outliving the function.
  if (DecidedFog(Builder()) == TFog::Off) return;
  const std::string c = ColorOutput(Builder());
  // computeFog returns the share of the original colour, so it is inverted for the mix: 0.75
  // blends in a quarter of the fog colour.
  AOut += "  " + c + " = mix(" + c + ", _FogColor, 1.0 - computeFog(LOCALS.TransfVertPos.xyz, _EyePos.xyz));\r\n";
}

void TKorvaneGLSLWeightedBlendedOITNode::WriteTo(std::string& AOut) const {
  const TKorvaneNodeBuilder* b = Builder();
  if (b->Defined("DEPRECATED")) return;
  const size_t from = AOut.size();
  // A variant decides the pass; the compiler drops the side not taken.
  const TKorvaneShaderVariant* v = VariantOf(b);
  // This opening is used twice below, first for the geometry outputs and then for the blending, so
  // both blocks test the same condition.
  const std::string translucent = "  if(" +
                                  Condition(b, TKorvaneShaderVariant::aspTranslucent, v && v->Translucent,
                                            "(_Options & c_IsTranslucent) == c_IsTranslucent") +
                                  "){\r\n";
  AOut += "  const int c_IsTranslucent = 0x02;\r\n";
  if (b->Defined("DEFERRED")) {
    // With a texture atlas the local coordinate goes into o_Components in place of the
    // interpolated one.
    const char* tc =
        b->Defined("USE_TEXTURE_ATLAS") && b->Defined("USE_TEXTURE") ? "LOCALS.TexCoord0" : "vars.v_TexCoord0";
    // Nearly invisible translucent fragments, with an alpha below 0.003, are discarded before they
    // write a position or normal. The ambient, emissive, specular and component outputs stand
    // outside the condition, so opaque fragments write them too.
    AOut += translucent + std::string(
                "    if(LOCALS.Alpha >= 0.003){\r\n"
                "      o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\r\n"
                "      o_Normals = LOCALS.Normal.xyz;\r\n"
                "    } else {\r\n"
                "      discard;\r\n"
                "    }\r\n"
                "  }\r\n"
                "  o_Ambient = _Material[0]._Ambient.rgb;\r\n"
                "  o_Emissive = LOCALS.Emissive;\r\n"
                "  o_Specular = LOCALS.Specular.rgb;\r\n"
                "\r\n"
                "  o_Components = vec4(") +
            tc + ".x, " + tc + ".y, 1.0, 1.0);\r\n";
  } else {
    AOut += translucent;
    // Here the fourth position component is LOCALS.FragDepth, where the deferred text stores the
    // projected z.
    AOut +=
        "    if(LOCALS.Alpha >= 0.003){\r\n"
        "      o_Position = vec4(LOCALS.TransfVertPos.xyz, LOCALS.FragDepth);\r\n"
        "      o_Normals = LOCALS.Normal.xyz;\r\n"
        "      o_Emissive = LOCALS.Emissive;\r\n"
        "    } else {\r\n"
        "      discard;\r\n"
        "    }\r\n"
        "  }\r\n";
  }
  // Weighted blended order-independent transparency: colour and alpha
  // weighted by coverage and depth.
  AOut += translucent;
  // o_Albedo must hold the finished colour by now: it is read here and replaced by the
  // premultiplied, weighted one. The depth weight falls steeply with l_Dist: 0.1 gives about 273,
  // 1 gives about 0.03, and 2 would give 0.0019 but is held at 0.01; at 0 it reaches the limit of
  // 3000. For colours up to 1 the other factor is just the alpha, and brighter ones raise it to at
  // most 1. Opaque fragments keep their colour and write an alpha of 1.
  AOut +=
      "    vec4 l_Color = o_Albedo;\r\n"
      "    float l_Alpha = LOCALS.Alpha;\r\n"
      "    float l_Dist = abs(vars.v_WorldViewProjVertPos.z / _EyePos.z);\r\n"
      "    float l_DepthWeight = clamp(0.03 / (1e-5 + pow(l_Dist, 4.0)), 0.01, 3000.0);\r\n"
      "    float l_Weight = max(min(1.0, max(max(l_Color.r, l_Color.g), l_Color.b) * l_Alpha), l_Alpha) * "
      "l_DepthWeight;\r\n"
      "    o_Albedo = vec4(l_Color.rgb * l_Alpha, l_Alpha) * l_Weight;\r\n"
      "    o_Alpha = l_Alpha;\r\n"
      "    o_Emissive = LOCALS.Emissive;\r\n"
      "  } else {\r\n"
      "    o_Position = vec4(LOCALS.TransfVertPos.xyz, vars.v_WorldViewProjVertPos.z);\r\n"
      "    o_Normals = LOCALS.Normal.xyz;\r\n"
      "    o_Emissive = LOCALS.Emissive;\r\n"
      "    o_Alpha = 1.0;\r\n"
      "  }\r\n"
      "\r\n";
  ApplyVaryingForm(b, AOut, from);
}

}  // namespace Korvane
