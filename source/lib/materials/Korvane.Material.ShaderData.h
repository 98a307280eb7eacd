// The CPU copy of the std140 uniform block "ShaderData" (binding 0) that
// every generated material shader reads its per-draw values from. Its bytes
// are uploaded unchanged, so its layout is the block's std140 layout.
#pragma once

#include <cstddef>

#include "lib/context/Korvane.Context.Types.h"

namespace Korvane {

// Values fed by render passes (GLSL struct "PassData").
struct TKorvaneShaderPassData {
  TMatrix3D ShadowMapMatrix[8];
  TMatrix3D ReflectTextureMatrix;
  TMatrix3D RefractTextureMatrix;
  Single ReflectionPower;
  Single RefractionPower;
  Single TranslucentDistance;
  Single NormalIntensity;  // negative with inverse normal mapping
  Integer ParallaxLevels;
  Single PBRMetallic;
  Single PBRRoughness;
  Single PBRAO;
};
static_assert(sizeof(TKorvaneShaderPassData) == 672);
static_assert(offsetof(TKorvaneShaderPassData, ReflectTextureMatrix) == 512);
static_assert(offsetof(TKorvaneShaderPassData, RefractTextureMatrix) == 576);
static_assert(offsetof(TKorvaneShaderPassData, ReflectionPower) == 640);
static_assert(offsetof(TKorvaneShaderPassData, RefractionPower) == 644);
static_assert(offsetof(TKorvaneShaderPassData, TranslucentDistance) == 648);
static_assert(offsetof(TKorvaneShaderPassData, NormalIntensity) == 652);
static_assert(offsetof(TKorvaneShaderPassData, ParallaxLevels) == 656);
static_assert(offsetof(TKorvaneShaderPassData, PBRMetallic) == 660);
static_assert(offsetof(TKorvaneShaderPassData, PBRRoughness) == 664);
static_assert(offsetof(TKorvaneShaderPassData, PBRAO) == 668);

// Fog bits of FogMode.
inline constexpr Integer ShaderFogEnabled = 1;
inline constexpr Integer ShaderFogLinear = 2;
inline constexpr Integer ShaderFogExponential = 4;
inline constexpr Integer ShaderFogSquaredExponential = 8;
// Bits of Options.
inline constexpr Integer ShaderOptionClipPlane = 0x01;
inline constexpr Integer ShaderOptionTranslucentPass = 0x02;

inline constexpr size_t ShaderDataSize = 6480;

struct TKorvaneShaderData {
  TMatrix3D ModelMatrix;
  TMatrix3D ModelViewProjectionMatrix;
  TMatrix3D ModelNormalMatrix;  // transpose of the inverse of ModelMatrix
  TMatrix3D ViewMatrix;
  TMatrix3D ProjectionMatrix;
  TVector3D TimeInfo;  // start, render, last render, elapsed seconds
  TVector3D EyePos;    // w = 1
  TPoint3D ViewDir;
  Integer ShadingModel;  // 0 Lambert, 1 Phong, 2 Blinn-Phong, 3 PBR
  TKorvaneShaderMaterial Material[1];
  TKorvaneShaderLight Lights[32];
  Integer LightsCount;
  Integer Options;
  Single ShadingIntensity;
  Single Brightness;
  Integer FogMode;
  Single FogDensity;
  Single FogStart;
  Single FogEnd;
  TAlphaColorF FogColor;
  TVector3D FrustumMin;
  TVector3D FrustumMax;
  TVector3D SceneMin;
  TVector3D SceneMax;
  TVector3D BoundaryMin;
  TVector3D BoundaryMax;
  TVector3D ViewSize;  // width, height, near limit, far limit
  TVector3D ClippingPlane;
  TKorvaneShaderPassData PassData[1];

  // All zero, then Blinn-Phong, intensity and brightness 1, view size
  // (0, 0, 1, 1000), the default material element and linear fog from 100
  // to 500 with density 0.001 in opaque black.
  static TKorvaneShaderData Create();
};
static_assert(sizeof(TKorvaneShaderData) == ShaderDataSize);
static_assert(offsetof(TKorvaneShaderData, ModelViewProjectionMatrix) == 64);
static_assert(offsetof(TKorvaneShaderData, ModelNormalMatrix) == 128);
static_assert(offsetof(TKorvaneShaderData, ViewMatrix) == 192);
static_assert(offsetof(TKorvaneShaderData, ProjectionMatrix) == 256);
static_assert(offsetof(TKorvaneShaderData, TimeInfo) == 320);
static_assert(offsetof(TKorvaneShaderData, EyePos) == 336);
static_assert(offsetof(TKorvaneShaderData, ViewDir) == 352);
static_assert(offsetof(TKorvaneShaderData, ShadingModel) == 364);
static_assert(offsetof(TKorvaneShaderData, Material) == 368);
static_assert(offsetof(TKorvaneShaderData, Lights) == 1024);
static_assert(offsetof(TKorvaneShaderData, LightsCount) == 5632);
static_assert(offsetof(TKorvaneShaderData, Options) == 5636);
static_assert(offsetof(TKorvaneShaderData, ShadingIntensity) == 5640);
static_assert(offsetof(TKorvaneShaderData, Brightness) == 5644);
static_assert(offsetof(TKorvaneShaderData, FogMode) == 5648);
static_assert(offsetof(TKorvaneShaderData, FogDensity) == 5652);
static_assert(offsetof(TKorvaneShaderData, FogStart) == 5656);
static_assert(offsetof(TKorvaneShaderData, FogEnd) == 5660);
static_assert(offsetof(TKorvaneShaderData, FogColor) == 5664);
static_assert(offsetof(TKorvaneShaderData, FrustumMin) == 5680);
static_assert(offsetof(TKorvaneShaderData, FrustumMax) == 5696);
static_assert(offsetof(TKorvaneShaderData, SceneMin) == 5712);
static_assert(offsetof(TKorvaneShaderData, SceneMax) == 5728);
static_assert(offsetof(TKorvaneShaderData, BoundaryMin) == 5744);
static_assert(offsetof(TKorvaneShaderData, BoundaryMax) == 5760);
static_assert(offsetof(TKorvaneShaderData, ViewSize) == 5776);
static_assert(offsetof(TKorvaneShaderData, ClippingPlane) == 5792);
static_assert(offsetof(TKorvaneShaderData, PassData) == 5808);

}  // namespace Korvane
