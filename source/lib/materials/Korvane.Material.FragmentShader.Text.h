// Internal to the fragment builder's sources: the line-end conversion of the
// fixed texts and the physically based function block.
#pragma once

#include <string>
#include <string_view>

#include "lib/materials/Korvane.Material.Nodes.h"

namespace Korvane::FragmentDetail {

using Korvane::TKorvaneNodeBuilder;

// The colour output: "gl_FragColor" with "DEPRECATED", else "o_Albedo".
inline const char* ColorOutput(const TKorvaneNodeBuilder* ABuilder) {
  // The name returned has to match what the program declares.
  // TKorvaneGLSLFragmentShader::DoBuildNodes gives o_Albedo the not-define DEPRECATED, so under
  // that define the built-in gl_FragColor of older GLSL takes its place. The atlas branch of the
  // base colour step and the final output step both splice this name into an assignment, so
  // renaming the output means changing it here and in the output table together. Both results are
  // string literals, so a caller may keep the pointer. ABuilder is dereferenced without a test and
  // must not be null.
  return ABuilder->Defined("DEPRECATED") ? "gl_FragColor" : "o_Albedo";
}

// AText with every "\n" written as "\r\n".
std::string CRLF(std::string_view AText);

// Physically based shading: constants, image-based lighting helpers, the
// Schlick Fresnel family, the GGX visibility and distribution, the sheen
// terms, the BRDFs, colour-space conversions and ACES tone mapping. Emitted
// together; the generated steps call only some of them.
inline constexpr const char* PBRFunctions = R"(const float PBR_PI = 3.141592653589793;
const float PBR_Epsilon = 0.002;
const float PBR_EmissiveFac = 0.3;
const vec3 Fdielectric = vec3(0.04);

vec2 getIBLSamplePointGGXLUT(float p_NdotV, float p_Roughness){
  return clamp(vec2(p_NdotV, p_Roughness), vec2(0.0, 0.0), vec2(1.0, 1.0));
}

vec3 getIBLRadianceLambertian(vec3 p_Irradiance, vec2 p_FAB, float p_NdotV, float p_Roughness, vec3 p_DiffuseColor, vec3 p_F0, float p_SpecularWeight){
  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;
  vec3 l_kS = p_F0 + l_Fr * pow(1.0 - p_NdotV, 5.0);
  vec3 l_FssEss = p_SpecularWeight * l_kS * p_FAB.x + p_FAB.y;
  float l_Ems = 1.0 - (p_FAB.x + p_FAB.y);
  vec3 l_FAvg = p_SpecularWeight * (p_F0 + (1.0 - p_F0) / 21.0);
  vec3 l_FmsEms = l_Ems * l_FssEss * l_FAvg / (1.0 - l_FAvg * l_Ems);
  vec3 l_kD = p_DiffuseColor * (1.0 - l_FssEss + l_FmsEms);
  return (l_FmsEms + l_kD) * p_Irradiance;
}

vec3 getIBLRadianceGGX(vec3 p_SpecularLight, float p_NdotV, float p_Roughness, vec3 p_F0, float p_SpecularWeight){
  vec3 l_Fr = max(vec3(1.0 - p_Roughness), p_F0) - p_F0;
  vec3 l_kS = p_F0 + l_Fr * pow(1.0 - p_NdotV, 5.0);
  return p_SpecularWeight * p_SpecularLight * l_kS;
}

float applyIorToRoughness(float p_Roughness, float p_Ior){
  return p_Roughness * clamp(p_Ior * 2.0 - 2.0, 0.0, 1.0);
}

vec3 F_Schlick(vec3 p_F0, vec3 p_F90, float p_VdotH){
  return p_F0 + (p_F90 - p_F0) * pow(clamp(1.0 - p_VdotH, 0.0, 1.0), 5.0);
}

float F_Schlick(float p_F0, float p_F90, float p_VdotH){
  float l_X = clamp(1.0 - p_VdotH, 0.0, 1.0);
  float l_X2 = l_X * l_X;
  return p_F0 + (p_F90 - p_F0) * (l_X * l_X2 * l_X2);
}

vec3 F_Schlick(vec3 p_F0, float p_F90, float p_VdotH){
  return F_Schlick(p_F0, vec3(p_F90), p_VdotH);
}

vec3 F_Schlick(vec3 p_F0, float p_VdotH){
  return F_Schlick(p_F0, vec3(1.0), p_VdotH);
}

float F_Schlick(float p_F0, float p_VdotH){
  return F_Schlick(p_F0, 1.0, p_VdotH);
}

vec3 Schlick_to_F0(vec3 p_F, vec3 p_F90, float p_VdotH){
  float l_X = clamp(1.0 - p_VdotH, 0.0, 1.0);
  float l_X5 = clamp(l_X * l_X * l_X * l_X * l_X, 0.0, 0.9999);
  return (p_F - p_F90 * l_X5) / (1.0 - l_X5);
}

float Schlick_to_F0(float p_F, float p_F90, float p_VdotH){
  float l_X = clamp(1.0 - p_VdotH, 0.0, 1.0);
  float l_X5 = clamp(l_X * l_X * l_X * l_X * l_X, 0.0, 0.9999);
  return (p_F - p_F90 * l_X5) / (1.0 - l_X5);
}

vec3 Schlick_to_F0(vec3 p_F, float p_VdotH){
  return Schlick_to_F0(p_F, vec3(1.0), p_VdotH);
}

float Schlick_to_F0(float p_F, float p_VdotH){
  return Schlick_to_F0(p_F, 1.0, p_VdotH);
}

float V_GGX(float p_NdotL, float p_NdotV, float p_AlphaRoughness){
  float l_A2 = p_AlphaRoughness * p_AlphaRoughness;
  float l_GGXV = p_NdotL * sqrt(p_NdotV * p_NdotV * (1.0 - l_A2) + l_A2);
  float l_GGXL = p_NdotV * sqrt(p_NdotL * p_NdotL * (1.0 - l_A2) + l_A2);
  float l_GGX = l_GGXV + l_GGXL;
  if(l_GGX > 0.0){
    return 0.5 / l_GGX;
  }
  return 0.0;
}

float D_GGX(float p_NdotH, float p_AlphaRoughness){
  float l_A2 = p_AlphaRoughness * p_AlphaRoughness;
  float l_F = (p_NdotH * p_NdotH) * (l_A2 - 1.0) + 1.0;
  return l_A2 / (PBR_PI * l_F * l_F);
}

float lambdaSheenNumericHelper(float p_X, float p_AlphaG){
  float l_OneMinusAlphaSq = (1.0 - p_AlphaG) * (1.0 - p_AlphaG);
  float l_A = mix(21.5473, 25.3245, l_OneMinusAlphaSq);
  float l_B = mix(3.82987, 3.32435, l_OneMinusAlphaSq);
  float l_C = mix(0.19823, 0.16801, l_OneMinusAlphaSq);
  float l_D = mix(-1.97760, -1.27393, l_OneMinusAlphaSq);
  float l_E = mix(-4.32054, -4.85967, l_OneMinusAlphaSq);
  return l_A / (1.0 + l_B * pow(p_X, l_C)) + l_D * p_X + l_E;
}

float lambdaSheen(float p_CosTheta, float p_AlphaG){
  if(abs(p_CosTheta) < 0.5){
    return exp(lambdaSheenNumericHelper(p_CosTheta, p_AlphaG));
  }
  return exp(2.0 * lambdaSheenNumericHelper(0.5, p_AlphaG) - lambdaSheenNumericHelper(1.0 - p_CosTheta, p_AlphaG));
}

float V_Sheen(float p_NdotL, float p_NdotV, float p_SheenRoughness){
  float l_SheenRoughness = max(p_SheenRoughness, 0.000001);
  float l_AlphaG = l_SheenRoughness * l_SheenRoughness;
  return clamp(1.0 / ((1.0 + lambdaSheen(p_NdotV, l_AlphaG) + lambdaSheen(p_NdotL, l_AlphaG)) * (4.0 * p_NdotV * p_NdotL)), 0.0, 1.0);
}

float D_Charlie(float p_SheenRoughness, float p_NdotH){
  float l_SheenRoughness = max(p_SheenRoughness, 0.000001);
  float l_AlphaG = l_SheenRoughness * l_SheenRoughness;
  float l_InvR = 1.0 / l_AlphaG;
  float l_Cos2h = p_NdotH * p_NdotH;
  float l_Sin2h = 1.0 - l_Cos2h;
  return (2.0 + l_InvR) * pow(l_Sin2h, l_InvR * 0.5) / (2.0 * PBR_PI);
}

vec3 BRDF_lambertian(vec3 p_F0, vec3 p_F90, vec3 p_DiffuseColor, float p_SpecularWeight, float p_VdotH){
  return (1.0 - p_SpecularWeight * F_Schlick(p_F0, p_F90, p_VdotH)) * (p_DiffuseColor / PBR_PI);
}

vec3 BRDF_specularGGX(vec3 p_F0, vec3 p_F90, float p_AlphaRoughness, float p_SpecularWeight, float p_VdotH, float p_NdotL, float p_NdotV, float p_NdotH){
  vec3 l_F = F_Schlick(p_F0, p_F90, p_VdotH);
  float l_Vis = V_GGX(p_NdotL, p_NdotV, p_AlphaRoughness);
  float l_D = D_GGX(p_NdotH, p_AlphaRoughness);
  return p_SpecularWeight * l_F * l_Vis * l_D;
}

vec3 BRDF_specularSheen(vec3 p_SheenColor, float p_SheenRoughness, float p_NdotL, float p_NdotV, float p_NdotH){
  float l_SheenDistribution = D_Charlie(p_SheenRoughness, p_NdotH);
  float l_SheenVisibility = V_Sheen(p_NdotL, p_NdotV, p_SheenRoughness);
  return p_SheenColor * l_SheenDistribution * l_SheenVisibility;
}

const float GAMMA = 2.2;
const float INV_GAMMA = 1.0 / GAMMA;

const mat3 ACESInputMat = mat3(0.59719, 0.07600, 0.02840, 0.35458, 0.90834, 0.13383, 0.04823, 0.01566, 0.83777);
const mat3 ACESOutputMat = mat3(1.60475, -0.10208, -0.00327, -0.53108, 1.10813, -0.07276, -0.07367, -0.00605, 1.07602);

vec3 linearTosRGB(vec3 p_Color){
  return pow(p_Color, vec3(INV_GAMMA));
}

vec3 sRGBToLinear(vec3 p_SRGB){
  return pow(p_SRGB, vec3(GAMMA));
}

vec4 sRGBToLinear(vec4 p_SRGB){
  return vec4(sRGBToLinear(p_SRGB.xyz), p_SRGB.w);
}

float sFloatToLinear(float p_Value){
  return pow(p_Value, GAMMA);
}

vec3 toneMapACES_Narkowicz(vec3 p_Color){
  const float c_A = 2.51;
  const float c_B = 0.03;
  const float c_C = 2.43;
  const float c_D = 0.59;
  const float c_E = 0.14;
  return clamp((p_Color * (c_A * p_Color + c_B)) / (p_Color * (c_C * p_Color + c_D) + c_E), 0.0, 1.0);
}

vec3 RRTAndODTFit(vec3 p_Color){
  vec3 l_A = p_Color * (p_Color + 0.0245786) - 0.000090537;
  vec3 l_B = p_Color * (0.983729 * p_Color + 0.4329510) + 0.238081;
  return l_A / l_B;
}

vec3 toneMapACES_Hill(vec3 p_Color){
  vec3 l_Color = ACESInputMat * p_Color;
  l_Color = RRTAndODTFit(l_Color);
  l_Color = ACESOutputMat * l_Color;
  return clamp(l_Color, 0.0, 1.0);
}

vec3 toneMap(vec3 p_Color, float p_Exposure){
  return linearTosRGB(toneMapACES_Narkowicz(p_Color * p_Exposure));
}

)";

}  // namespace Korvane::FragmentDetail
