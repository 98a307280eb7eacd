// The quad meshes of the FBX and COLLADA loading figures, as modelling suites
// export a smooth surface, a normal per corner (the smooth normal of its
// control point, repeated for every corner that shares it), texture
// coordinates named by an index per corner and three materials:
// - Make: an open grid of ASide x ASide quads over (ASide + 1)^2 control
//   points on a gentle height field, a texture coordinate per control point,
//   the materials in bands of columns;
// - MakeSphere: a subdivided closed surface, a box of A x B x C quads a side
//   pulled onto the unit sphere (quads + 2 control points), each face of the
//   box a cell of its own in the texture atlas (seams at the box's edges),
//   the materials in patches of 4 x 4 quads spread over the whole surface;
//   smooth, or flat shaded (each corner the normal of its quad);
// - MakeUVSphere: a sphere of meridians and parallels, its poles closed by
//   fans of quads, flat shaded, the materials in turn per quad, the texture
//   coordinates stored shuffled.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace QuadGrid {

// 359 x 359 quads: 128,881 quads, 257,762 triangles.
inline constexpr int Side258k = 359;
inline constexpr int Materials = 3;
// 128 x 128 x 188: 129,024 quads, 258,048 triangles, 129,026 control points.
inline constexpr int SphereA = 128, SphereB = 128, SphereC = 188;

struct TGrid {
  int Side = 0;
  std::vector<double> Points;   // x y z per control point
  std::vector<double> Normals;  // x y z per control point (unit length)
  // x y z per corner, when the corners of a control point differ (flat
  // shading); empty: each corner carries its control point's normal.
  std::vector<double> CornerNormals;
  std::vector<double> UVs;       // u v per texture coordinate
  std::vector<int32_t> Corners;  // control point per corner, four per quad
  std::vector<int32_t> UVIndex;  // texture coordinate per corner
  std::vector<int32_t> Quads;    // material per quad
  std::vector<int32_t> Edges;    // each edge once, named by the corner it starts at

  // The normal of corner AC, component AK.
  double Normal(size_t AC, size_t AK) const {
    return CornerNormals.empty() ? Normals[3 * static_cast<size_t>(Corners[AC]) + AK] : CornerNormals[3 * AC + AK];
  }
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
  g.UVIndex = g.Corners;
  // Every quad's bottom and left edge, the top edges of the last row, the
  // right edges of the last column.
  for (int q = 0; q < ASide * ASide; ++q) {
    const int x = q % ASide, y = q / ASide, c = 4 * q;
    g.Edges.push_back(c);
    g.Edges.push_back(c + 3);
    if (x == ASide - 1) g.Edges.push_back(c + 1);
    if (y == ASide - 1) g.Edges.push_back(c + 2);
  }
  return g;
}

// The normal of the last quad of AGrid (the cross product of its
// diagonals) for each of its four corners.
inline void AddFlatNormals(TGrid& g) {
  const size_t q = g.Corners.size() - 4;
  auto at = [&](size_t k, int d) { return g.Points[3 * static_cast<size_t>(g.Corners[q + k]) + d]; };
  double d1[3], d2[3], n[3];
  for (int d = 0; d < 3; ++d) d1[d] = at(2, d) - at(0, d), d2[d] = at(3, d) - at(1, d);
  n[0] = d1[1] * d2[2] - d1[2] * d2[1];
  n[1] = d1[2] * d2[0] - d1[0] * d2[2];
  n[2] = d1[0] * d2[1] - d1[1] * d2[0];
  const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int k = 0; k < 4; ++k) g.CornerNormals.insert(g.CornerNormals.end(), {n[0] / len, n[1] / len, n[2] / len});
}

// The edges of a closed mesh: each at the first corner that starts it, in
// corner order.
inline void AddEdges(TGrid& g) {
  std::vector<std::vector<int32_t>> from(g.Points.size() / 3);
  for (size_t c = 0; c < g.Corners.size(); ++c) {
    const int32_t a = g.Corners[c], b = g.Corners[c % 4 == 3 ? c - 3 : c + 1];
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    auto& list = from[static_cast<size_t>(lo)];
    if (std::find(list.begin(), list.end(), hi) != list.end()) continue;
    list.push_back(hi);
    g.Edges.push_back(static_cast<int32_t>(c));
  }
}

// AFlat: flat shaded, every corner carries its quad's normal (so no two
// corners of a control point share one).
inline TGrid MakeSphere(int A, int B, int C, bool AFlat = false) {
  TGrid g;
  const int dims[3] = {A, B, C};
  // Lattice point (i, j, k) of the box's surface to its control point,
  // numbered in order of first use.
  std::vector<int32_t> point(static_cast<size_t>((A + 1) * (B + 1) * (C + 1)), -1);
  // Faces as (axis, side, the two axes along it with u x v outward).
  struct TFace {
    int Axis, Side, U, V;
  };
  const TFace faces[6] = {{0, 1, 1, 2}, {0, 0, 2, 1}, {1, 1, 2, 0}, {1, 0, 0, 2}, {2, 1, 0, 1}, {2, 0, 1, 0}};
  for (int f = 0; f < 6; ++f) {
    const TFace& face = faces[f];
    const int nu = dims[face.U], nv = dims[face.V];
    const auto uvBase = static_cast<int32_t>(g.UVs.size() / 2);
    // The atlas: three cells a row, two rows.
    const double cellU = (f % 3) / 3.0, cellV = (f / 3) / 2.0;
    for (int v = 0; v <= nv; ++v)
      for (int u = 0; u <= nu; ++u) g.UVs.insert(g.UVs.end(), {cellU + u / (3.0 * nu), cellV + v / (2.0 * nv)});
    auto pointAt = [&](int u, int v) {
      int at[3];
      at[face.Axis] = face.Side ? dims[face.Axis] : 0;
      at[face.U] = u;
      at[face.V] = v;
      int32_t& id = point[static_cast<size_t>((at[2] * (B + 1) + at[1]) * (A + 1) + at[0])];
      if (id < 0) {
        id = static_cast<int32_t>(g.Points.size() / 3);
        // The box centred on the origin, its longest side 2, onto the sphere.
        const double scale = 2.0 / std::max(A, std::max(B, C));
        double p[3], len = 0;
        for (int k = 0; k < 3; ++k) {
          p[k] = (at[k] - dims[k] * 0.5) * scale;
          len += p[k] * p[k];
        }
        len = std::sqrt(len);
        for (int k = 0; k < 3; ++k) {
          g.Points.push_back(p[k] / len);
          g.Normals.push_back(p[k] / len);
        }
      }
      return id;
    };
    for (int v = 0; v < nv; ++v)
      for (int u = 0; u < nu; ++u) {
        g.Corners.insert(g.Corners.end(), {pointAt(u, v), pointAt(u + 1, v), pointAt(u + 1, v + 1), pointAt(u, v + 1)});
        const int32_t t = uvBase + v * (nu + 1) + u;
        g.UVIndex.insert(g.UVIndex.end(), {t, t + 1, t + nu + 2, t + nu + 1});
        g.Quads.push_back((u / 4 + v / 4 + f) % Materials);
        if (AFlat) AddFlatNormals(g);
      }
  }
  AddEdges(g);
  return g;
}

// ASegments x ARings: 128 x 1008 makes 129,024 quads over 129,026 control
// points, as the subdivided surface.
inline constexpr int UVSphereSegments = 128, UVSphereRings = 1008;

// A sphere of meridians and parallels as a modelling suite's stock exporter
// writes one, flat shaded: ARings parallels of ASegments control points
// (numbered parallel by parallel) closed at each pole by a fan of
// ASegments / 2 quads, each over three control points of the parallel, so
// that a pole is the control point of ASegments / 2 corners; the quads
// listed meridian by meridian (each fan quad before the strip it starts or
// after the one it ends), so that corner order jumps a parallel at every
// quad; the materials in turn with every quad; texture coordinates one per
// parallel and meridian (the seam twice) and one per fan quad at the poles,
// stored in a shuffled order. ASegments is even, at least 4; ARings at
// least 1.
inline TGrid MakeUVSphere(int ASegments, int ARings) {
  TGrid g;
  const int s = ASegments, r = ARings;
  const double pi = 3.14159265358979323846;
  auto addPoint = [&](double AX, double AY, double AZ) {
    g.Points.insert(g.Points.end(), {AX, AY, AZ});
    g.Normals.insert(g.Normals.end(), {AX, AY, AZ});
  };
  // North pole, the parallels from north to south, south pole.
  addPoint(0, 1, 0);
  for (int i = 0; i < r; ++i) {
    const double theta = pi * (i + 1) / (r + 1);
    for (int j = 0; j < s; ++j) {
      const double phi = 2 * pi * j / s;
      addPoint(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    }
  }
  const int south = 1 + r * s;
  addPoint(0, -1, 0);
  auto pointAt = [&](int i, int j) { return 1 + i * s + j % s; };
  // Texture coordinates in order: the lattice, then the poles' (one per
  // fan quad each).
  for (int i = 0; i < r; ++i)
    for (int j = 0; j <= s; ++j) g.UVs.insert(g.UVs.end(), {double(j) / s, 1.0 - double(i + 1) / (r + 1)});
  const int poleUVs = r * (s + 1);
  for (int k = 0; k < s; ++k) g.UVs.insert(g.UVs.end(), {(2.0 * (k % (s / 2)) + 1) / s, k < s / 2 ? 1.0 : 0.0});
  auto uvAt = [&](int i, int j) { return i * (s + 1) + j; };
  // A quad of corners (point, texture coordinate), turned outward.
  auto addQuad = [&](std::initializer_list<std::pair<int, int>> ACorners) {
    std::vector<std::pair<int, int>> q(ACorners);
    double centre[3] = {}, n[3];
    auto at = [&](size_t k, int d) { return g.Points[3 * static_cast<size_t>(q[k].first) + d]; };
    for (size_t k = 0; k < 4; ++k)
      for (int d = 0; d < 3; ++d) centre[d] += at(k, d);
    double d1[3], d2[3];
    for (int d = 0; d < 3; ++d) d1[d] = at(2, d) - at(0, d), d2[d] = at(3, d) - at(1, d);
    n[0] = d1[1] * d2[2] - d1[2] * d2[1];
    n[1] = d1[2] * d2[0] - d1[0] * d2[2];
    n[2] = d1[0] * d2[1] - d1[1] * d2[0];
    if (n[0] * centre[0] + n[1] * centre[1] + n[2] * centre[2] < 0) std::swap(q[1], q[3]);
    for (const auto& c : q) {
      g.Corners.push_back(c.first);
      g.UVIndex.push_back(c.second);
    }
    g.Quads.push_back(static_cast<int32_t>(g.Quads.size() % Materials));
    AddFlatNormals(g);
  };
  for (int j = 0; j < s; ++j) {
    if (j % 2 == 0)
      addQuad({{0, poleUVs + j / 2}, {pointAt(0, j), uvAt(0, j)}, {pointAt(0, j + 1), uvAt(0, j + 1)},
               {pointAt(0, j + 2), uvAt(0, j + 2)}});
    for (int i = 0; i + 1 < r; ++i)
      addQuad({{pointAt(i, j), uvAt(i, j)}, {pointAt(i, j + 1), uvAt(i, j + 1)},
               {pointAt(i + 1, j + 1), uvAt(i + 1, j + 1)}, {pointAt(i + 1, j), uvAt(i + 1, j)}});
    if (j % 2 == 1)
      addQuad({{south, poleUVs + s / 2 + j / 2}, {pointAt(r - 1, j + 1), uvAt(r - 1, j + 1)},
               {pointAt(r - 1, j), uvAt(r - 1, j)}, {pointAt(r - 1, j - 1), uvAt(r - 1, j - 1)}});
  }
  // The texture coordinates shuffled (a fixed sequence, the same file on
  // every run), the indices following them.
  const size_t uvCount = g.UVs.size() / 2;
  std::vector<int32_t> slot(uvCount);
  for (size_t k = 0; k < uvCount; ++k) slot[k] = static_cast<int32_t>(k);
  uint64_t state = 0x9E3779B97F4A7C15ull;
  for (size_t k = uvCount; k > 1; --k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    std::swap(slot[k - 1], slot[static_cast<size_t>((state >> 33) % k)]);
  }
  std::vector<double> shuffled(g.UVs.size());
  for (size_t k = 0; k < uvCount; ++k) {
    shuffled[2 * static_cast<size_t>(slot[k])] = g.UVs[2 * k];
    shuffled[2 * static_cast<size_t>(slot[k]) + 1] = g.UVs[2 * k + 1];
  }
  g.UVs = std::move(shuffled);
  for (int32_t& t : g.UVIndex) t = slot[static_cast<size_t>(t)];
  AddEdges(g);
  return g;
}

}  // namespace QuadGrid
