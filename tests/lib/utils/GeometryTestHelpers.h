// Rays and shapes shared by the geometry and triangle tests.
#pragma once

#include "lib/utils/Korvane.Utils.Geometry.h"

namespace Korvane::Test {

// A ray from AStart along ADir (not normalised), 1000 long.
inline TRaycastData Ray(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData r;
  r._Set(AStart, ADir, 1000);
  return r;
}

inline const TMat3 Identity = TMat3::Create(1, 0, 0, 0, 1, 0, 0, 0, 1);
inline const TTriangle Unit = TTriangle::Create({0, 0, 0}, {1, 0, 0}, {0, 1, 0});

}  // namespace Korvane::Test
