// The quad grid of the FBX and COLLADA loading figures, as modelling suites
// export a smooth surface: ASide x ASide quads over (ASide + 1)^2 control
// points on a gentle height field, a normal per corner (the smooth normal of
// its control point, repeated for every corner that shares it), a texture
// coordinate per control point named by an index per corner, and three
// materials in bands of columns.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace QuadGrid {

// 359 x 359 quads: 128,881 quads, 257,762 triangles.
inline constexpr int Side258k = 359;
inline constexpr int Materials = 3;

struct TGrid {
  int Side = 0;
  std::vector<double> Points;    // x y z per control point
  std::vector<double> Normals;   // x y z per control point (unit length)
  std::vector<double> UVs;       // u v per control point
  std::vector<int32_t> Corners;  // control point per corner, four per quad, row by row
  std::vector<int32_t> Quads;    // material per quad
};

inline TGrid Make(int ASide) {
  TGrid g;
  g.Side = ASide;
  const int n = ASide + 1;
  const double step = 1.0 / ASide;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const double fx = 7.0 * x * step, fy = 5.0 * y * step;
      const double h = 0.05 * std::sin(fx) * std::cos(fy);
      // The height field's gradient gives the normal (-dh/dx, -dh/dy, 1).
      const double dx = 0.05 * 7.0 * std::cos(fx) * std::cos(fy), dy = -0.05 * 5.0 * std::sin(fx) * std::sin(fy);
      const double len = std::sqrt(dx * dx + dy * dy + 1.0);
      g.Points.insert(g.Points.end(), {x * step, y * step, h});
      g.Normals.insert(g.Normals.end(), {-dx / len, -dy / len, 1.0 / len});
      g.UVs.insert(g.UVs.end(), {x * step, y * step});
    }
  for (int y = 0; y < ASide; ++y)
    for (int x = 0; x < ASide; ++x) {
      const int a = y * n + x;
      g.Corners.insert(g.Corners.end(), {a, a + 1, a + n + 1, a + n});
      g.Quads.push_back(x * Materials / ASide);
    }
  return g;
}

}  // namespace QuadGrid
