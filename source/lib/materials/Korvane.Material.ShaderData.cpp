/*
 * Builds the starting shader data: the whole block is zeroed first, padding included, then
 * defaults are written, so matrices, lights and counts not set stay zero.
 */
#include "lib/materials/Korvane.Material.ShaderData.h"

#include <cstring>

namespace Korvane {

TKorvaneShaderData TKorvaneShaderData::Create() {
  TKorvaneShaderData d;
  std::memset(static_cast<void*>(&d), 0, sizeof d);
  d.ShadingModel = 2;
  d.ShadingIntensity = 1;
  d.Brightness = 1;
  d.ViewSize = {0, 0, 1, 1000};
  d.ClippingPlane = {0, 0, 0, 0};
  d.Material[0] = DefaultShaderMaterial();
  d.FogMode = ShaderFogEnabled | ShaderFogLinear;
  d.FogDensity = 0.001f;
  d.FogStart = 100;
  d.FogEnd = 500;
  d.FogColor = {0, 0, 0, 1};
  return d;
}


}  // namespace Korvane
