#include "lib/context/Korvane.Context.Types.h"

namespace Korvane {

TKorvaneShaderMaterial DefaultShaderMaterial() {
  TKorvaneShaderMaterial M{};  // every field and padding byte zero
  M.Emissive = TAlphaColorF::Create(0, 0, 0, 1);
  M.Ambient = TAlphaColorF::Create(0.5f, 0.5f, 0.5f, 1);
  M.Diffuse = TAlphaColorF::Create(1, 1, 1, 1);
  M.Specular = TAlphaColorF::Create(0.75f, 0.75f, 0.75f, 1);
  M.Clipping = TAlphaColorF::Create(0, 0, 0, 0);
  M.Features = TVector3D::Create(1, 0, 0, 0);
  M.Shininess = 32.0f;
  M.Displacement = TVector3D::Create(0.1f, 0.1f, 0.1f, 1);
  M.Textures = 1;
  for (auto& t : M.Texture) t.Tiling = TPointF::Create(1, 1);
  return M;
}

}  // namespace Korvane
