// Octree build and ray casts on a 100k-triangle mesh against the brute-force
// scan of the same soup, and frustum culling of 10k boxes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lib/utils/Korvane.Context.Frustum.h"
#include "lib/utils/Korvane.Utils.Geometry.h"

using namespace Korvane;

namespace {

// Times building an octree over a height-field mesh, casting rays through it, testing rays against
// the bare triangle list, and culling boxes against a view frustum. The three mesh benchmarks
// share the buffers that Terrain() makes on first use, and each wraps them in a geometry of its
// own. Random input comes from fixed seeds, so repeated runs measure the same work. Ray and box
// rates are per item, which lets the octree's 1000 rays be compared with the scan's 16.
constexpr int GridSize = 224;  // 224 x 224 quads = 100352 triangles

// A rolling height field: its triangles face +Z once the soup reverses them.
struct TTerrain {
  TObjectPtr<TVertexBuffer> Vertices;
  TObjectPtr<TIndexBuffer> Indices;
  TTerrain() {
    const int n = GridSize + 1;
    Vertices.reset(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, n * n));
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        Vertices->SetVertices(y * n + x, {static_cast<float>(x), static_cast<float>(y),
                                          3 * std::sin(x * 0.11f) * std::cos(y * 0.07f)});
    Indices.reset(TIndexBuffer::Create(GridSize * GridSize * 6, TIndexFormat::UInt32));
    Integer k = 0;
    for (int y = 0; y < GridSize; ++y)
      for (int x = 0; x < GridSize; ++x) {
        // For the first quad p00 = 0, p10 = 1, p01 = 225 and p11 = 226, giving triangles (0, 225,
        // 1) and (1, 225, 226). Both wind towards -Z as listed, so reversed they face the rays
        // coming down from above.
        Integer p00 = y * n + x, p10 = p00 + 1, p01 = p00 + n, p11 = p01 + 1;
        for (Integer i : {p00, p01, p10, p10, p01, p11}) Indices->SetIndices(k++, i);
      }
  }
};

const TTerrain& Terrain() {
  static const TTerrain terrain;
  return terrain;
}

// The generator restarts from the same seed on every call, so Rays(16) returns the first 16 rays
// of Rays(1000).
std::vector<TRaycastData> Rays(int ACount) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> pos(0, GridSize), tilt(-0.5f, 0.5f);
  std::vector<TRaycastData> rays(static_cast<size_t>(ACount));
  // Heights stay within -3 to 3, so z = 20 starts above the surface. A ray can drift up to 11.5
  // units per axis on its way down to -3, so one near the border may miss.
  for (TRaycastData& r : rays) r._Set({pos(rng), pos(rng), 20}, TPoint3D{tilt(rng), tilt(rng), -1}.Normalize(), 1000);
  return rays;
}

void BM_OctreeBuild(benchmark::State& AState) {
  const TTerrain& t = Terrain();
  for (auto _ : AState) {
    // Made anew in each pass, so the time includes Create and the destruction of the geometry
    // along with the build.
    TBVHGeometry g = TBVHGeometry::Create(t.Vertices.get(), t.Indices.get(), TMatrix3D::Identity());
    BuildBVHAccelerator(&g);
    benchmark::DoNotOptimize(g.Accelerator);
  }
  AState.counters["triangles"] = GridSize * GridSize * 2;
}
BENCHMARK(BM_OctreeBuild)->Unit(benchmark::kMillisecond);

void BM_OctreeRaycast(benchmark::State& AState) {
  const TTerrain& t = Terrain();
  TBVHGeometry g = TBVHGeometry::Create(t.Vertices.get(), t.Indices.get(), TMatrix3D::Identity());
  BuildBVHAccelerator(&g);
  std::vector<TRaycastData> rays = Rays(1000);
  int64_t hits = 0;
  for (auto _ : AState)
    for (const TRaycastData& ray : rays) {
      TRaycastResult res;
      hits += g.Raycast(ray, res);
    }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(rays.size()));
  AState.counters["hit%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(AState.iterations() * rays.size());
}
BENCHMARK(BM_OctreeRaycast)->Unit(benchmark::kMicrosecond);

// Every triangle of the soup, nearest hit kept: the answer the octree must give.
void BM_BruteForceRaycast(benchmark::State& AState) {
  const TTerrain& t = Terrain();
  // No accelerator is built, as the loop walks Triangles itself: 16 rays against 100352 triangles
  // make 1605632 tests a pass.
  TBVHGeometry g = TBVHGeometry::Create(t.Vertices.get(), t.Indices.get(), TMatrix3D::Identity());
  std::vector<TRaycastData> rays = Rays(16);
  for (auto _ : AState)
    for (const TRaycastData& ray : rays) {
      float nearest = std::numeric_limits<float>::infinity();
      for (const TTriangle& tri : g.Triangles) {
        TRaycastResult r;
        if (tri.Raycast(ray, &r) && ray.Start.Distance(r.Point) < nearest) nearest = ray.Start.Distance(r.Point);
      }
      benchmark::DoNotOptimize(nearest);
    }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(rays.size()));
}
BENCHMARK(BM_BruteForceRaycast)->Unit(benchmark::kMicrosecond);

void BM_FrustumCullBoxes(benchmark::State& AState) {
  TKorvaneFrustum f = TKorvaneFrustum::Create(60, 16.0f / 9, 0.5f, 500, {0, 0, 0}, TPoint3D{0.3f, -0.1f, 1}.Normalize(),
                                              {0, -1, 0}, {1, 0, 0});
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> pos(-400, 400), size(0.5f, 20);
  std::vector<TBoundingBox> boxes(10000);
  for (TBoundingBox& b : boxes) {
    TPoint3D c{pos(rng), pos(rng), pos(rng)};
    // Each size(rng) is a separate draw, so c lies inside the box but seldom at its centre, and a
    // side measures 1 to 40 units.
    b = TBoundingBox::Create(c.X - size(rng), c.Y - size(rng), c.Z - size(rng), c.X + size(rng), c.Y + size(rng),
                             c.Z + size(rng));
  }
  int64_t visible = 0;
  for (auto _ : AState)
    for (const TBoundingBox& b : boxes) visible += f.IsAABBInFrustum(b);
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(boxes.size()));
  AState.counters["visible%"] =
      100.0 * static_cast<double>(visible) / static_cast<double>(AState.iterations() * boxes.size());
}
BENCHMARK(BM_FrustumCullBoxes)->Unit(benchmark::kMicrosecond);

}  // namespace
