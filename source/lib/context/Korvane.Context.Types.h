// Records shared by the GPU context and the shaders, and the context's one
// way of reporting failures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/KorvaneBase.h"
#include "platform/Colors.h"
#include "platform/Types3D.h"

namespace Korvane {

// One light as the shaders read it (std140 element of the light array).
struct TKorvaneShaderLight {
  Integer LightType;  // 0 directional, 1 point, 2 spot
  uint8_t Reserved1[12];
  TVector3D Position;   // w = 1
  TVector3D Direction;  // w = 1
  TAlphaColorF Ambient;
  TAlphaColorF Diffuse;
  TAlphaColorF Specular;
  TVector3D Scattering;  // x intensity, y exposure, z decay, w density
  Single SpotCutoff;     // degrees
  Single SpotCosCutoff;
  Single SpotExponent;
  Single ConstantAttenuation;
  Single LinearAttenuation;
  Single QuadraticAttenuation;
  Single Intensity;
  Integer Enabled;  // 1 on, 0 off

  bool IsEnabled() const { return Enabled > 0; }
};
static_assert(sizeof(TKorvaneShaderLight) == 144);
static_assert(offsetof(TKorvaneShaderLight, Position) == 16);
static_assert(offsetof(TKorvaneShaderLight, Direction) == 32);
static_assert(offsetof(TKorvaneShaderLight, Ambient) == 48);
static_assert(offsetof(TKorvaneShaderLight, Diffuse) == 64);
static_assert(offsetof(TKorvaneShaderLight, Specular) == 80);
static_assert(offsetof(TKorvaneShaderLight, Scattering) == 96);
static_assert(offsetof(TKorvaneShaderLight, SpotCutoff) == 112);
static_assert(offsetof(TKorvaneShaderLight, QuadraticAttenuation) == 132);
static_assert(offsetof(TKorvaneShaderLight, Intensity) == 136);
static_assert(offsetof(TKorvaneShaderLight, Enabled) == 140);

// Feature and tiling of one texture-pool slot (GLSL struct "Texture").
struct TKorvaneShaderTexture {
  TVector3D Feature;
  TPointF Tiling;
  uint8_t Padding[8];
};
static_assert(sizeof(TKorvaneShaderTexture) == 32);
static_assert(offsetof(TKorvaneShaderTexture, Tiling) == 16);

// The material element of the shader data block (GLSL struct "Material").
struct TKorvaneShaderMaterial {
  TAlphaColorF Emissive;
  TAlphaColorF Ambient;
  TAlphaColorF Diffuse;
  TAlphaColorF Specular;
  TAlphaColorF Clipping;
  TPointF AlphaCutoff;
  uint8_t Padding[8];
  TVector3D Displacement;
  TVector3D Features;
  Single Shininess;
  Integer Textures;
  Integer PoolTexturesOffset;
  Integer PoolTextures;
  TKorvaneShaderTexture Texture[16];
};
static_assert(sizeof(TKorvaneShaderMaterial) == 656);
static_assert(offsetof(TKorvaneShaderMaterial, AlphaCutoff) == 80);
static_assert(offsetof(TKorvaneShaderMaterial, Displacement) == 96);
static_assert(offsetof(TKorvaneShaderMaterial, Features) == 112);
static_assert(offsetof(TKorvaneShaderMaterial, Shininess) == 128);
static_assert(offsetof(TKorvaneShaderMaterial, PoolTextures) == 140);
static_assert(offsetof(TKorvaneShaderMaterial, Texture) == 144);

// The starting values of a material element.
TKorvaneShaderMaterial DefaultShaderMaterial();

}  // namespace Korvane
