#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lib/utils/Korvane.Utils.Geometry.h"

using namespace Korvane;

namespace {

TRaycastData Ray(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData r;
  r._Set(AStart, ADir.Normalize(), 1000);
  return r;
}

// A mesh from positions and indices.
struct TMesh {
  TObjectPtr<TVertexBuffer> Vertices;
  TObjectPtr<TIndexBuffer> Indices;
  TMesh(const std::vector<TPoint3D>& APositions, const std::vector<Integer>& AIndices)
      : Vertices(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal},
                                       static_cast<Integer>(APositions.size()))),
        Indices(TIndexBuffer::Create(static_cast<Integer>(AIndices.size()), TIndexFormat::UInt32)) {
    for (size_t i = 0; i < APositions.size(); ++i) Vertices->SetVertices(static_cast<Integer>(i), APositions[i]);
    for (size_t i = 0; i < AIndices.size(); ++i) Indices->SetIndices(static_cast<Integer>(i), AIndices[i]);
  }
  TBVHGeometry Geometry(const TMatrix3D& ALocal = TMatrix3D::Identity()) const {
    return TBVHGeometry::Create(Vertices.get(), Indices.get(), ALocal);
  }
};

// Facing +Z once reversed: the mesh's own winding is clockwise seen from +Z.
TMesh Quad(float AZ, float AOffset = 0) {
  return TMesh({{AOffset, 0, AZ}, {AOffset, 1, AZ}, {AOffset + 1, 0, AZ}, {AOffset + 1, 1, AZ}}, {0, 1, 2, 2, 1, 3});
}

TEST(OctreeTest, SoupTakesCornersInReverseIndexOrderAndSkipsBadIndices) {
  TMesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 7, 2, 1, 0, 1, 2});
  TBVHGeometry g = mesh.Geometry(TMatrix3D::CreateTranslation({0, 0, 5}));
  ASSERT_EQ(2, g.NumTriangles);  // 0 1 7 reaches past the vertices; 1 2 is surplus
  EXPECT_EQ((TPoint3D{0, 1, 5}), g.Triangles[0].A);
  EXPECT_EQ((TPoint3D{1, 0, 5}), g.Triangles[0].B);
  EXPECT_EQ((TPoint3D{0, 0, 5}), g.Triangles[0].C);
  EXPECT_EQ((TPoint3D{0, 0, 5}), g.Triangles[1].A);
  EXPECT_EQ(0, TBVHGeometry::Create(mesh.Vertices.get(), nullptr, TMatrix3D::Identity()).NumTriangles);
  EXPECT_EQ(0, TBVHGeometry::Create(nullptr, mesh.Indices.get(), TMatrix3D::Identity()).NumTriangles);
  TMesh two({{0, 0, 0}}, {0, 0});
  EXPECT_EQ(0, two.Geometry().NumTriangles);
  TBVHGeometry empty = two.Geometry();
  BuildBVHAccelerator(&empty);
  EXPECT_EQ(nullptr, empty.Accelerator);
  TMeshData* data = g.ToMeshData();
  EXPECT_EQ(6, data->VertexBuffer()->Length());
  EXPECT_EQ(g.Triangles[1].C, data->VertexBuffer()->Vertices(5));
  EXPECT_EQ(5, data->IndexBuffer()->Indices(5));
  data->Free();
}

TEST(OctreeTest, OneTriangleBuildsFourLevels) {
  TMesh mesh({{0, 0, 0}, {0.2f, 1, 1}, {1, 0.2f, 0}}, {0, 1, 2});
  TBVHGeometry g = mesh.Geometry();
  BuildBVHAccelerator(&g);
  ASSERT_NE(nullptr, g.Accelerator);
  PBVHNode root = g.Accelerator;
  EXPECT_EQ(0, root->NumTriangles);
  EXPECT_TRUE(root->Triangles.empty());
  ASSERT_EQ(8u, root->Children.size());
  int touched = 0, depth = 0;
  for (const TBVHNode& child : root->Children) {
    EXPECT_EQ(&g, child.Geometry);
    // A child below the root holds the triangle exactly when the triangle
    // touches its box (and passes it on to its own children).
    EXPECT_EQ(g.Triangles[0].IntersectsWith(child.Bounds), !child.Children.empty());
    if (child.Children.empty()) {
      EXPECT_EQ(0, child.NumTriangles);  // empty cells are not split
      continue;
    }
    ++touched;
    for (const TBVHNode& grandchild : child.Children)
      for (const TBVHNode& leaf : grandchild.Children) {
        EXPECT_TRUE(leaf.Children.empty());
        EXPECT_EQ(static_cast<Integer>(leaf.Triangles.size()), leaf.NumTriangles);
        if (leaf.NumTriangles > 0) {
          depth = 3;
          EXPECT_EQ(0, leaf.Triangles[0]);
        }
      }
  }
  EXPECT_GT(touched, 0);
  EXPECT_EQ(3, depth);
  // Child 0 spans the centre and (-, +, -).
  EXPECT_EQ((TPoint3D{0, 0.5f, 0}), root->Children[0].Bounds.Min);
  EXPECT_EQ((TPoint3D{0.5f, 1, 0.5f}), root->Children[0].Bounds.Max);
  EXPECT_EQ((TPoint3D{0.5f, 0, 0.5f}), root->Children[7].Bounds.Min);
  // A second build changes nothing.
  BuildBVHAccelerator(&g);
  EXPECT_EQ(root, g.Accelerator);
}

TEST(OctreeTest, TriangleOnASplittingPlaneIsListedOnBothSides) {
  // Two triangles spread the box; the third lies in the plane X = 1, the centre.
  TMesh mesh({{0, 0, 0}, {0, 2, 0}, {2, 0, 2}, {1, 0, 0}, {1, 2, 0}, {1, 0, 2}}, {0, 1, 2, 3, 4, 5});
  TBVHGeometry g = mesh.Geometry();
  BuildBVHAccelerator(&g);
  bool left = false, right = false;
  for (int k = 0; k < 8; ++k) {
    const TBVHNode& child = g.Accelerator->Children[static_cast<size_t>(k)];
    std::vector<const TBVHNode*> stack{&child};
    while (!stack.empty()) {
      const TBVHNode* n = stack.back();
      stack.pop_back();
      for (Integer t : n->Triangles)
        if (t == 1) (k % 2 == 0 ? left : right) = true;
      for (const TBVHNode& c : n->Children) stack.push_back(&c);
    }
  }
  EXPECT_TRUE(left);
  EXPECT_TRUE(right);
}

TEST(OctreeTest, RaycastFindsTheNearestFrontFace) {
  // Two quads: the far one (z = 0) comes first in the soup.
  TMesh mesh({{0, 0, 0}, {0, 4, 0}, {4, 0, 0}, {4, 4, 0}, {1, 1, 2}, {1, 3, 2}, {3, 1, 2}, {3, 3, 2}},
             {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7});
  TBVHGeometry g = mesh.Geometry();
  TRaycastResult res;
  res.Hit = true;
  res.T = 5;
  EXPECT_FALSE(g.Raycast(Ray({2, 2, 10}, {0, 0, -1}), res));  // no octree yet
  EXPECT_FALSE(res.Hit);
  EXPECT_EQ(0.0f, res.T);
  BuildBVHAccelerator(&g);
  ASSERT_TRUE(g.Raycast(Ray({2, 2, 10}, {0, 0, -1}), res));
  EXPECT_FLOAT_EQ(8, res.T);
  EXPECT_EQ((TPoint3D{2, 2, 2}), res.Point);
  EXPECT_EQ((TPoint3D{0, 0, 1}), res.Normal);
  ASSERT_TRUE(g.Raycast(Ray({0.5f, 0.5f, 10}, {0, 0, -1}), res));
  EXPECT_FLOAT_EQ(10, res.T);
  // From below every triangle shows its back.
  EXPECT_FALSE(g.Raycast(Ray({2, 2, -10}, {0, 0, 1}), res));
  EXPECT_FALSE(g.Raycast(Ray({20, 2, 10}, {0, 0, -1}), res));
}

TEST(OctreeTest, BoxQueries) {
  TMesh mesh = Quad(0);
  TBVHGeometry g = mesh.Geometry();
  PBVHNode node = reinterpret_cast<PBVHNode>(&g);
  // Without an octree every triangle is tested; no node is returned.
  EXPECT_TRUE(g.IntersectsWith(TAABB::FromMinMax({0.2f, 0.2f, -1}, {0.3f, 0.3f, 1}), node));
  EXPECT_EQ(nullptr, node);
  BuildBVHAccelerator(&g);
  EXPECT_TRUE(g.IntersectsWith(TAABB::FromMinMax({0.2f, 0.2f, -1}, {0.3f, 0.3f, 1}), node));
  ASSERT_NE(nullptr, node);
  EXPECT_TRUE(node->Children.empty());
  EXPECT_FALSE(g.IntersectsWith(TAABB::FromMinMax({0.2f, 0.2f, 0.1f}, {0.3f, 0.3f, 1}), node));
  EXPECT_EQ(nullptr, node);
  // Touching a corner point counts.
  EXPECT_TRUE(g.IntersectsWith(TAABB::FromMinMax({1, 1, 0}, {2, 2, 1})));
  EXPECT_FALSE(g.IntersectsWith(TAABB::FromMinMax({1.01f, 1.01f, 0}, {2, 2, 1})));
  // The node query returns the deepest overlapping node of the first path.
  PBVHNode deepest;
  EXPECT_TRUE(g.Accelerator->IntersectsWith(TAABB::FromMinMax({0.9f, 0.9f, -1}, {1.5f, 1.5f, 1}), deepest));
  ASSERT_NE(nullptr, deepest);
  EXPECT_TRUE(deepest->Children.empty());
  EXPECT_FALSE(g.Accelerator->IntersectsWith(TAABB::FromMinMax({5, 5, 5}, {6, 6, 6}), deepest));
  EXPECT_EQ(nullptr, deepest);
}

TEST(OctreeTest, FreeAndMove) {
  TMesh mesh = Quad(1);
  TBVHGeometry g = mesh.Geometry();
  BuildBVHAccelerator(&g);
  TBVHGeometry moved = std::move(g);
  EXPECT_EQ(nullptr, g.Accelerator);
  ASSERT_NE(nullptr, moved.Accelerator);
  EXPECT_EQ(&moved, moved.Accelerator->Children[0].Geometry);
  TRaycastResult res;
  EXPECT_TRUE(moved.Raycast(Ray({0.5f, 0.5f, 3}, {0, 0, -1}), res));
  FreeBVHAccelerator(moved.Accelerator);
  EXPECT_EQ(nullptr, moved.Accelerator);
  FreeBVHAccelerator(moved.Accelerator);  // nothing left to free
  EXPECT_FALSE(moved.Raycast(Ray({0.5f, 0.5f, 3}, {0, 0, -1}), res));
  BuildBVHAccelerator(&moved);  // built again after freeing
  EXPECT_TRUE(moved.Raycast(Ray({0.5f, 0.5f, 3}, {0, 0, -1}), res));
}

// A random soup of small triangles in a cube.
TMesh RandomSoup(std::mt19937& ARng, int ACount) {
  std::uniform_real_distribution<float> pos(-10, 10), off(-1.5f, 1.5f);
  std::vector<TPoint3D> points;
  std::vector<Integer> indices;
  for (int i = 0; i < ACount; ++i) {
    TPoint3D c{pos(ARng), pos(ARng), pos(ARng)};
    for (int k = 0; k < 3; ++k) {
      indices.push_back(static_cast<Integer>(points.size()));
      points.push_back(c + TPoint3D{off(ARng), off(ARng), off(ARng)});
    }
  }
  return TMesh(points, indices);
}

// The nearest hit of every triangle in soup order: what the octree must give.
bool BruteForceRaycast(const TBVHGeometry& AGeometry, const TRaycastData& ARay, TRaycastResult& ABest) {
  bool found = false;
  float nearest = std::numeric_limits<float>::infinity();
  for (const TTriangle& t : AGeometry.Triangles) {
    TRaycastResult r;
    if (t.Raycast(ARay, &r) && ARay.Start.Distance(r.Point) < nearest) {
      nearest = ARay.Start.Distance(r.Point);
      ABest = r;
      found = true;
    }
  }
  return found;
}

// Octree and brute force agree to the last bit. Hits at equal distances go
// to the first in soup order in the scan and to the first in octree order in
// the octree: any triangle's hit at the nearest distance is right.
::testing::AssertionResult SameAsBruteForce(const TBVHGeometry& AGeometry, const TRaycastData& ARay) {
  TRaycastResult best, res;
  bool expected = BruteForceRaycast(AGeometry, ARay, best);
  bool got = AGeometry.Raycast(ARay, res);
  if (expected && got && ARay.Start.Distance(res.Point) == ARay.Start.Distance(best.Point))
    for (const TTriangle& t : AGeometry.Triangles) {
      TRaycastResult r;
      if (t.Raycast(ARay, &r) && r.T == res.T && r.Point.X == res.Point.X && r.Point.Y == res.Point.Y &&
          r.Point.Z == res.Point.Z && r.Normal.X == res.Normal.X && r.Normal.Y == res.Normal.Y &&
          r.Normal.Z == res.Normal.Z)
        best = r;
    }
  auto ray = [&] {
    return ::testing::Message() << " for the ray from (" << ARay.Start.X << ", " << ARay.Start.Y << ", "
                                << ARay.Start.Z << ") along (" << ARay.Dir.X << ", " << ARay.Dir.Y << ", "
                                << ARay.Dir.Z << ")";
  };
  if (expected != got)
    return ::testing::AssertionFailure() << "octree " << (got ? "hits" : "misses") << ", brute force "
                                         << (expected ? "hits at T " : "misses") << (expected ? best.T : 0) << ray();
  if (got != res.Hit) return ::testing::AssertionFailure() << "Hit flag differs from the result" << ray();
  if (!expected) return ::testing::AssertionSuccess();
  const float a[7] = {best.T, best.Point.X, best.Point.Y, best.Point.Z, best.Normal.X, best.Normal.Y, best.Normal.Z};
  const float b[7] = {res.T, res.Point.X, res.Point.Y, res.Point.Z, res.Normal.X, res.Normal.Y, res.Normal.Z};
  for (int i = 0; i < 7; ++i)
    if (a[i] != b[i])
      return ::testing::AssertionFailure() << "value " << i << " differs: " << b[i] << " instead of " << a[i] << ray();
  return ::testing::AssertionSuccess();
}

TEST(OctreeTest, RaycastAgreesWithABruteForceScan) {
  std::mt19937 rng(41);
  TMesh mesh = RandomSoup(rng, 3000);
  TBVHGeometry g = mesh.Geometry();
  BuildBVHAccelerator(&g);
  std::uniform_real_distribution<float> pos(-15, 15), dir(-1, 1);
  int hits = 0;
  for (int i = 0; i < 1000; ++i) {
    TRaycastData ray = Ray({pos(rng), pos(rng), pos(rng)}, {dir(rng), dir(rng), dir(rng)});
    ASSERT_TRUE(SameAsBruteForce(g, ray)) << i;
    TRaycastResult res;
    hits += g.Raycast(ray, res);
  }
  EXPECT_GT(hits, 200);
}

// Two-sided axis-aligned rectangles: the six faces of the box Lo..Hi and
// walls across the whole box in the given planes (axis 0..2, value).
struct TWall {
  int Axis;
  float Value;
};
TMesh BoxMesh(const TPoint3D& ALo, const TPoint3D& AHi, const std::vector<TWall>& AWalls) {
  std::vector<TPoint3D> points;
  std::vector<Integer> indices;
  auto rect = [&](int AAxis, float AValue) {
    const float lo[3] = {ALo.X, ALo.Y, ALo.Z}, hi[3] = {AHi.X, AHi.Y, AHi.Z};
    int u = (AAxis + 1) % 3, v = (AAxis + 2) % 3;
    Integer first = static_cast<Integer>(points.size());
    for (int k = 0; k < 4; ++k) {
      float p[3];
      p[AAxis] = AValue;
      p[u] = k & 1 ? hi[u] : lo[u];
      p[v] = k & 2 ? hi[v] : lo[v];
      points.push_back({p[0], p[1], p[2]});
    }
    for (Integer i : {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1}) indices.push_back(first + i);
  };
  for (int axis = 0; axis < 3; ++axis) {
    rect(axis, axis == 0 ? ALo.X : axis == 1 ? ALo.Y : ALo.Z);
    rect(axis, axis == 0 ? AHi.X : axis == 1 ? AHi.Y : AHi.Z);
  }
  for (const TWall& w : AWalls) rect(w.Axis, w.Value);
  return TMesh(points, indices);
}

float Coord(const TPoint3D& P, int AAxis) { return AAxis == 0 ? P.X : AAxis == 1 ? P.Y : P.Z; }

// Walls in splitting planes of the first, second and third level.
std::vector<TWall> SplitWalls(const TPoint3D& ALo, const TPoint3D& AHi) {
  TPoint3D c1 = TAABB::FromMinMax(ALo, AHi).GetPosition();
  TPoint3D c2 = TAABB::FromMinMax(ALo, c1).GetPosition();
  TPoint3D c2up = TAABB::FromMinMax(c1, AHi).GetPosition();
  TPoint3D c3 = TAABB::FromMinMax(c2, c1).GetPosition();
  return {{0, c1.X}, {1, c1.Y}, {0, c2.X}, {2, c2up.Z}, {1, c3.Y}};
}

TEST(OctreeTest, BoxMeshWithBoundsThatDoNotRoundExactly) {
  // Centre + half size is 0.699999928 here, below the upper faces.
  TMesh mesh = BoxMesh({0.1f, 0.1f, 0.1f}, {0.7f, 0.7f, 0.7f}, {});
  TBVHGeometry g = mesh.Geometry();
  BuildBVHAccelerator(&g);
  TRaycastData ray = Ray({1.5f, 0.4f, 0.45f}, {-1, 0, 0});
  TRaycastResult res;
  ASSERT_TRUE(g.Raycast(ray, res));
  EXPECT_FLOAT_EQ(0.8f, res.T);
  EXPECT_TRUE(SameAsBruteForce(g, ray));
}

// Every leaf with a face in a plane of the mesh's rectangles lists one of
// that rectangle's triangles; children share their parent's outer bounds and
// one split value per axis exactly.
void ExpectTiledAndListed(const TBVHNode& ANode, const std::vector<TWall>& APlanes, int ADepth = 0) {
  if (ANode.Children.empty()) {
    for (size_t w = 0; w < APlanes.size(); ++w) {
      float lo = Coord(ANode.Bounds.Min, APlanes[w].Axis), hi = Coord(ANode.Bounds.Max, APlanes[w].Axis);
      if (lo != APlanes[w].Value && hi != APlanes[w].Value) continue;
      bool listed = false;
      for (Integer t : ANode.Triangles) listed = listed || t / 4 == static_cast<Integer>(w);
      EXPECT_TRUE(listed) << "plane " << w << " at " << APlanes[w].Value << ", depth " << ADepth;
    }
    return;
  }
  ASSERT_EQ(8u, ANode.Children.size());
  const TPoint3D split = ANode.Children[3].Bounds.Min;  // child 3 is (+, +, +)
  static constexpr int Signs[8][3] = {{-1, 1, -1}, {1, 1, -1}, {-1, 1, 1}, {1, 1, 1},
                                      {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};
  for (int k = 0; k < 8; ++k) {
    const TAABB& b = ANode.Children[static_cast<size_t>(k)].Bounds;
    for (int axis = 0; axis < 3; ++axis) {
      bool lower = Signs[k][axis] < 0;
      EXPECT_EQ(Coord(lower ? ANode.Bounds.Min : split, axis), Coord(b.Min, axis)) << k << " " << axis;
      EXPECT_EQ(Coord(lower ? split : ANode.Bounds.Max, axis), Coord(b.Max, axis)) << k << " " << axis;
    }
    ExpectTiledAndListed(ANode.Children[static_cast<size_t>(k)], APlanes, ADepth + 1);
  }
}

TEST(OctreeTest, RandomBoxMeshesWithWallsInSplittingPlanes) {
  std::mt19937 rng(47);
  std::uniform_real_distribution<float> unit(0, 1);
  // Boxes near the origin, and small boxes far from it, where the triangle
  // test's hit point rounds by more than the box is wide in places.
  struct Range {
    float Corner, Extent;
  };
  const Range ranges[] = {{3, 4}, {3000, 0.05f}};
  for (int m = 0; m < 400; ++m) {
    const Range& range = ranges[m % 4 == 3];
    auto corner = [&] { return (2 * unit(rng) - 1) * range.Corner; };
    auto extent = [&] { return (0.0025f + unit(rng)) * range.Extent; };
    TPoint3D lo{corner(), corner(), corner()};
    TPoint3D hi = lo + TPoint3D{extent(), extent(), extent()};
    if (m == 0) lo = {0.1f, 0.1f, 0.1f}, hi = {0.7f, 0.7f, 0.7f};
    std::vector<TWall> walls = SplitWalls(lo, hi);
    TMesh mesh = BoxMesh(lo, hi, walls);
    TBVHGeometry g = mesh.Geometry();
    BuildBVHAccelerator(&g);
    // The planes in the order BoxMesh adds its rectangles (4 triangles each).
    std::vector<TWall> planes{{0, lo.X}, {0, hi.X}, {1, lo.Y}, {1, hi.Y}, {2, lo.Z}, {2, hi.Z}};
    planes.insert(planes.end(), walls.begin(), walls.end());
    ExpectTiledAndListed(*g.Accelerator, planes);
    if (HasFailure()) FAIL() << "box " << m << ": (" << lo.X << ", " << lo.Y << ", " << lo.Z << ") .. (" << hi.X
                             << ", " << hi.Y << ", " << hi.Z << ")";
    // Rays at points of the rectangles from around and inside the box, some
    // running in the planes themselves (zero direction components).
    TPoint3D size = hi - lo;
    for (int i = 0; i < 40; ++i) {
      auto at = [&](int AAxis, float AFraction) { return Coord(lo, AAxis) + AFraction * Coord(size, AAxis); };
      const TWall& w = planes[static_cast<size_t>(rng() % planes.size())];
      float target[3] = {at(0, unit(rng)), at(1, unit(rng)), at(2, unit(rng))};
      target[w.Axis] = w.Value;
      float start[3] = {at(0, 3 * unit(rng) - 1), at(1, 3 * unit(rng) - 1), at(2, 3 * unit(rng) - 1)};
      // Every other ray starts in one of the planes and runs along it.
      if (i % 2) start[w.Axis] = w.Value;
      TPoint3D d{target[0] - start[0], target[1] - start[1], target[2] - start[2]};
      if (i % 4 == 3) {  // and some of those along a grid line of the planes too
        int other = (w.Axis + 1 + static_cast<int>(rng() % 2)) % 3;
        const TWall& v = planes[static_cast<size_t>(2 * other + rng() % 2)];
        start[other] = v.Value;
        target[other] = v.Value;
        d = {target[0] - start[0], target[1] - start[1], target[2] - start[2]};
      }
      if (d.Length() == 0) continue;
      TRaycastData ray = Ray({start[0], start[1], start[2]}, d);
      ASSERT_TRUE(SameAsBruteForce(g, ray)) << "box " << m << ", ray " << i;
    }
  }
}

TEST(OctreeTest, BoxQueryAgreesWithEveryTriangle) {
  std::mt19937 rng(43);
  TMesh mesh = RandomSoup(rng, 500);
  TBVHGeometry plain = mesh.Geometry(), tree = mesh.Geometry();
  BuildBVHAccelerator(&tree);
  std::uniform_real_distribution<float> pos(-12, 12), size(0.01f, 3);
  int hits = 0;
  for (int i = 0; i < 2000; ++i) {
    TPoint3D c{pos(rng), pos(rng), pos(rng)}, h{size(rng), size(rng), size(rng)};
    TAABB box = TAABB::FromMinMax(c - h, c + h);
    bool expected = plain.IntersectsWith(box);
    hits += expected;
    ASSERT_EQ(expected, tree.IntersectsWith(box)) << i;
  }
  EXPECT_GT(hits, 100);
}

}  // namespace
