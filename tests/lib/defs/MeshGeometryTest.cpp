/*
 * Exercises the geometry calculations of a mesh: normals, tangents, texture coordinates, polygons,
 * ray casts, transforms, bounding boxes and copying between meshes. Small builders turn positions
 * and indices into a mesh, a test runs one calculation on it, and the result is read back through
 * the vertex and index buffers. Expected values are either worked out by hand or produced by slow,
 * direct versions of the smooth-normal methods, which read the face normals that the tested call
 * has just stored. Meshes come from Create and are released with Free; one that was added to a
 * parent is not freed separately.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Math.h"

using namespace Korvane;

namespace {

// Default format for MeshOf, with room for the normals, texture coordinates, tangents and
// binormals that the calculations write.
const TVertexFormats FullFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::TexCoord0,
                                TVertexFormat::BiNormal,  TVertexFormat::Tangent};

// The tolerance is absolute for each component. Near 100 neighbouring floats are already about
// 7.6e-6 apart, so tests with such coordinates pass a wider one.
void ExpectNear(const TPoint3D& AExpected, const TPoint3D& AActual, float ATol = 1e-5f) {
  EXPECT_NEAR(AExpected.X, AActual.X, ATol);
  EXPECT_NEAR(AExpected.Y, AActual.Y, ATol);
  EXPECT_NEAR(AExpected.Z, AActual.Z, ATol);
}

// The caller owns the returned mesh and has to call Free. Only positions and indices are filled
// in, and the indices are not checked against the vertex count, so a test can build a mesh with a
// leftover index or vertices that no triangle uses.
TMeshDef* MeshOf(const std::vector<TPoint3D>& APositions, const std::vector<UInt32>& AIndices,
                 TVertexFormats AFormat = FullFormat) {
  TMeshDef* m = TMeshDef::Create();
  m->CreateVertexSource(AFormat);
  m->VertexSource()->SetLength(static_cast<Integer>(APositions.size()));
  for (size_t i = 0; i < APositions.size(); ++i) m->VertexSource()->SetVertices(static_cast<Integer>(i), APositions[i]);
  m->CreateIndexSource(TIndexFormat::UInt32);
  m->AddIndices(AIndices, 0, static_cast<Integer>(AIndices.size()), 0);
  return m;
}

// A UV sphere of radius 1 around the origin with duplicated seam and pole
// vertices; triangles face outward.
TMeshDef* Sphere(int AStacks, int ASlices) {
  std::vector<TPoint3D> p;
  std::vector<UInt32> idx;
  // Both loops include their upper bound, giving (AStacks + 1) * (ASlices + 1) vertices. The last
  // column repeats the first at phi = 2 * Pi, where the sine is tiny but not exactly zero, so the
  // two seam positions agree only within a small epsilon.
  for (int i = 0; i <= AStacks; ++i)
    for (int j = 0; j <= ASlices; ++j) {
      double theta = Pi * i / AStacks, phi = 2 * Pi * j / ASlices;
      p.push_back({static_cast<Single>(std::sin(theta) * std::cos(phi)), static_cast<Single>(std::cos(theta)),
                   static_cast<Single>(std::sin(theta) * std::sin(phi))});
    }
  // The row stride is ASlices + 1 because of the extra seam column: with 48 slices, at(1, 0) is
  // 49.
  auto at = [&](int i, int j) { return static_cast<UInt32>(i * (ASlices + 1) + j); };
  for (int i = 0; i < AStacks; ++i)
    for (int j = 0; j < ASlices; ++j) {
      // Each grid cell gives two triangles. In the first and last row two of the four corners meet
      // at a pole, so one of the two triangles has practically no area.
      UInt32 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      idx.insert(idx.end(), {a, b, c, a, c, d});
    }
  return MeshOf(p, idx);
}

// A unit cube around the origin: with shared corners (8 vertices) or with
// four vertices of its own per face (24).
TMeshDef* Cube(bool AShared) {
  const TPoint3D corners[8] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
  // Each face's corners, ordered so that face normals point outward.
  const int faces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 5, 6, 2}};
  std::vector<TPoint3D> p;
  std::vector<UInt32> idx;
  if (AShared) p.assign(corners, corners + 8);
  for (const auto& f : faces) {
    UInt32 v[4];
    for (int k = 0; k < 4; ++k) {
      if (AShared) {
        v[k] = static_cast<UInt32>(f[k]);
      } else {
        // Read before the push, the size is the index of the vertex about to be added. A cube with
        // separate faces thus ends up with 6 * 4 = 24 vertices.
        v[k] = static_cast<UInt32>(p.size());
        p.push_back(corners[f[k]]);
      }
    }
    // Splits the quad along the diagonal from corner 0 to corner 2. Those two corners are used by
    // both triangles of the face and the other two by one each, which matters wherever normals are
    // summed per triangle.
    idx.insert(idx.end(), {v[0], v[1], v[2], v[0], v[2], v[3]});
  }
  return MeshOf(p, idx);
}

std::vector<TPoint3D> Normals(TMeshDef* AMesh) {
  std::vector<TPoint3D> n;
  for (Integer i = 0; i < AMesh->VertexSource()->Length(); ++i) n.push_back(AMesh->VertexSource()->Normals(i));
  return n;
}

// --- the smooth-normal methods as plainly stated, for comparison -----------

std::vector<TPoint3D> PlainDefault(TMeshDef* AMesh, Single AEpsilon) {
  // Welds by position: a vertex sums the normal of a face once for each corner within AEpsilon of
  // it, so a face with two corners in range counts twice. Sums run in face order, then corner
  // order, because float addition depends on order and the result is compared bit for bit. A
  // negative epsilon or a NaN distance makes the comparison false and adds nothing. Call it only
  // after the mesh has computed its face normals.
  TVertexBuffer* vb = AMesh->VertexSource();
  TIndexBuffer* ib = AMesh->IndexSource();
  const std::vector<TPoint3D>& fn = AMesh->FaceNormals();
  std::vector<TPoint3D> out;
  for (Integer v = 0; v < vb->Length(); ++v) {
    TPoint3D sum;
    for (size_t f = 0; f < fn.size(); ++f)
      for (int c = 0; c < 3; ++c)
        if (vb->Vertices(v).Distance(vb->Vertices(ib->Indices(static_cast<Integer>(3 * f) + c))) <= AEpsilon)
          sum = sum + fn[f];
    out.push_back(sum.Normalize());
  }
  return out;
}

// Welds by index alone: two vertices at the same position stay separate, and a face that names one
// vertex twice adds its normal twice.
std::vector<TPoint3D> PlainFastest(TMeshDef* AMesh) {
  TIndexBuffer* ib = AMesh->IndexSource();
  const std::vector<TPoint3D>& fn = AMesh->FaceNormals();
  std::vector<TPoint3D> out(static_cast<size_t>(AMesh->VertexSource()->Length()));
  for (size_t f = 0; f < fn.size(); ++f)
    for (int c = 0; c < 3; ++c) {
      // A reference into the result, so the addition accumulates in place. The entries start at
      // zero, which leaves a vertex without triangles with a zero sum.
      TPoint3D& n = out[static_cast<size_t>(ib->Indices(static_cast<Integer>(3 * f) + c))];
      n = n + fn[f];
    }
  for (TPoint3D& n : out) n = n.Normalize();
  return out;
}

// Counts faces of nearly the same orientation once per vertex. Normals are grouped by vertex and
// rounded direction, each group's sum is normalized, and the group directions are then added with
// equal weight. Two coplanar triangles at a corner therefore weigh no more than one.
std::vector<TPoint3D> PlainSlowest(TMeshDef* AMesh, Single AEpsilon) {
  TIndexBuffer* ib = AMesh->IndexSource();
  const std::vector<TPoint3D>& fn = AMesh->FaceNormals();
  // The epsilon sets the rounding grid: 0.01 gives a scale of about 100, so a component of 0.7071
  // becomes 71. Zero or a negative epsilon falls back to 10000.
  const Single s = AEpsilon > 0 ? 1 / AEpsilon : 10000;
  // An insertion-ordered dictionary keyed by the record.
  std::vector<std::pair<TMeshDefVertexSmoothNormalInfo, TPoint3D>> entries;
  // The product is stored in a Single first, so it is cut to single precision before Round sees
  // it. Rounding the unshortened product could choose another key.
  auto rounded = [&](Single AValue) {
    Single product = AValue * s;
    return static_cast<Integer>(static_cast<UInt32>(Round(product)));
  };
  for (size_t f = 0; f < fn.size(); ++f) {
    // The rounded direction is the same for all three corners of the face; only VertexId changes
    // inside the loop below.
    TMeshDefVertexSmoothNormalInfo key{0, rounded(fn[f].X), rounded(fn[f].Y), rounded(fn[f].Z)};
    for (int c = 0; c < 3; ++c) {
      key.VertexId = ib->Indices(static_cast<Integer>(3 * f) + c);
      bool found = false;
      // A linear search keeps the entries in order of first appearance. The final loop adds group
      // directions in that order, and a container with another order could change the last bits of
      // the sums.
      for (auto& e : entries)
        if (e.first == key) {
          e.second = e.second + fn[f];
          found = true;
          break;
        }
      if (!found) entries.push_back({key, fn[f]});
    }
  }
  std::vector<TPoint3D> out(static_cast<size_t>(AMesh->VertexSource()->Length()));
  for (const auto& e : entries) {
    TPoint3D& n = out[static_cast<size_t>(e.first.VertexId)];
    n = n + e.second.Normalize();
  }
  // The sum of several unit vectors is not a unit vector, so the result is normalized a second
  // time.
  for (TPoint3D& n : out) n = n.Normalize();
  return out;
}

// Comparing raw bytes tells -0 from 0, which an ordinary float comparison would not. The size
// check comes first because the loop indexes both lists with the same counter. A failed assertion
// leaves only this helper, so the calling test goes on with its next case.
void ExpectBitwiseEqual(const std::vector<TPoint3D>& AExpected, const std::vector<TPoint3D>& AActual,
                        const char* AWhat) {
  ASSERT_EQ(AExpected.size(), AActual.size());
  // Bitwise, except that any NaN equals any NaN: the sign of a NaN made by
  // 0/0 or inf-inf depends on how the compiler orders the operations.
  const auto same = [](float A, float B) {
    return (std::isnan(A) && std::isnan(B)) || std::memcmp(&A, &B, sizeof(float)) == 0;
  };
  for (size_t i = 0; i < AExpected.size(); ++i)
    ASSERT_TRUE(same(AExpected[i].X, AActual[i].X) && same(AExpected[i].Y, AActual[i].Y) &&
                same(AExpected[i].Z, AActual[i].Z))
        << AWhat << " vertex " << i << ": (" << AExpected[i].X << ", " << AExpected[i].Y << ", " << AExpected[i].Z
        << ") vs (" << AActual[i].X << ", " << AActual[i].Y << ", " << AActual[i].Z << ")";
}

// Random meshes with shared, duplicated, nearly equal and far positions,
// degenerate triangles and unreferenced vertices.
TMeshDef* RandomMesh(std::mt19937& ARng, int AVertices, int ATriangles) {
  // The jitter is chosen around the epsilons in use: some jittered copies lie within 0.001 of
  // their base and others do not, while even the largest offset, about 0.0035, is well inside
  // 0.05.
  std::uniform_real_distribution<float> coord(-1, 1), jitter(-0.002f, 0.002f);
  std::vector<TPoint3D> base;
  // About a third as many base positions as vertices, 101 for 300, so that many vertices fall on
  // or near the same spot. Braces evaluate their elements from left to right, which fixes the
  // order of the random draws.
  for (int i = 0; i < AVertices / 3 + 1; ++i) base.push_back({coord(ARng), coord(ARng), coord(ARng)});
  std::vector<TPoint3D> p;
  for (int i = 0; i < AVertices; ++i) {
    TPoint3D b = base[ARng() % base.size()];
    switch (ARng() % 4) {
      case 0:  // the same position
        break;
      case 1:  // close to it
        b = b + TPoint3D{jitter(ARng), jitter(ARng), jitter(ARng)};
        break;
      case 2:  // -0 against 0
        b.X = b.X == 0 ? -0.0f : b.X;
        break;
      default:
        // Spreads X up to 100 away while Y and Z stay within 1, so a mesh mixes dense clusters
        // with distant points.
        b = {coord(ARng) * 100, coord(ARng), coord(ARng)};
    }
    p.push_back(b);
  }
  std::vector<UInt32> idx;
  for (int t = 0; t < ATriangles; ++t) {
    // Indices are drawn independently, so two corners can coincide by chance as well. The first
    // mesh draws 1200 corners for 300 vertices, about four each, and a vertex can still be left
    // without a triangle.
    UInt32 a = ARng() % AVertices, b = ARng() % AVertices, c = ARng() % AVertices;
    if (t % 7 == 0) b = a;  // degenerate
    idx.insert(idx.end(), {a, b, c});
  }
  return MeshOf(p, idx);
}

// ===========================================================================

TEST(MeshGeometryTest, FaceNormalsAndThePointNormal) {
  // Three of the four indices form the triangle and the leftover one is ignored, so there is one
  // face normal. With this winding it points to -Z. The first argument of CalcFaceNormals decides
  // whether the normals are also written to the vertices.
  TMeshDef* m = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0});
  m->CalcFaceNormals(false, false);
  ASSERT_EQ(1u, m->FaceNormals().size());
  ExpectNear({0, 0, -1}, m->FaceNormals()[0]);
  EXPECT_EQ((TPoint3D{0, 0, 0}), m->VertexSource()->Normals(0));
  m->CalcFaceNormals(true, false);
  for (Integer i = 0; i < 3; ++i) ExpectNear({0, 0, -1}, m->VertexSource()->Normals(i));
  // The static helper has the opposite orientation: the same three points in the same order give
  // +Z here and -Z from CalcFaceNormals. Keep that in mind before replacing one with the other.
  ExpectNear({0, 0, 1}, TMeshDef::GetNormalVectorFromPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}));
  // Two equal points span no plane, and the result is a zero vector rather than NaN.
  EXPECT_EQ((TPoint3D{0, 0, 0}), TMeshDef::GetNormalVectorFromPoints({1, 1, 1}, {1, 1, 1}, {2, 2, 2}));
  // An index past the vertices raises the buffer's range error.
  m->IndexSource()->SetIndices(1, 7);
  EXPECT_THROW(m->CalcFaceNormals(false, false), EArgumentOutOfRangeException);
  EXPECT_THROW(m->CalcSmoothNormals(cnmFastest, 0, false), EArgumentOutOfRangeException);
  m->Free();
}

TEST(MeshGeometryTest, SmoothNormalsMatchThePlainMethodsBitForBit) {
  std::mt19937 rng(7);
  for (int round = 0; round < 4; ++round) {
    TMeshDef* m = RandomMesh(rng, 300 + 100 * round, 400 + 50 * round);
    // The epsilons cover the branches of the methods: for the default method 0 joins only
    // positions at distance zero, -1 joins nothing and INFINITY joins all finite positions. For
    // the slowest method 0 selects the fixed scale and 2 gives the very coarse scale 0.5.
    struct Method {
      TMeshDefCalculateNormalMethod Method;
      Single Epsilon;
    } methods[] = {{cnmDefault, 0.001f}, {cnmDefault, 0},      {cnmDefault, 0.05f}, {cnmDefault, -1},
                   {cnmDefault, INFINITY}, {cnmFastest, 0.001f}, {cnmSlowest, 0},     {cnmSlowest, 0.01f},
                   {cnmSlowest, 2}};
    for (const Method& method : methods) {
      // Has to run before the plain versions, since they take their face normals from the mesh and
      // this call computes them.
      m->CalcSmoothNormals(method.Method, method.Epsilon, false);
      std::vector<TPoint3D> expected = method.Method == cnmDefault   ? PlainDefault(m, method.Epsilon)
                                       : method.Method == cnmFastest ? PlainFastest(m)
                                                                     : PlainSlowest(m, method.Epsilon);
      std::string what = Format("method %d epsilon %g", {static_cast<int>(method.Method), method.Epsilon});
      ExpectBitwiseEqual(expected, Normals(m), what.c_str());
    }
    m->Free();
  }
}

TEST(MeshGeometryTest, SmoothNormalsAtTheEdgesOfFloatingPoint) {
  // Positions a distance apart that rounds to the epsilon, that underflows
  // to zero when squared, on cell borders, huge, infinite and NaN.
  const Single e = 0.001f;
  // In single precision 1e-30 squared is 1e-60, below the smallest float of about 1.4e-45, and
  // becomes zero. For 3e-23 the square 9e-46 still rounds up to that smallest float. At the other
  // end the square of 1e23 overflows to infinity.
  std::vector<TPoint3D> p = {{0, 0, 0},        {1e-30f, 0, 0},       {-0.0f, 0, 0},      {3e-23f, 0, 0},
                             {e, 0, 0},        {2 * e, 0, 0},        {2 * e, e, e},      {0.004f, 0.004f, 0.004f},
                             {0.003f, 0.003f, 0.003f}, {1e30f, 0, 0}, {1e30f, 1e23f, 0}, {-1e30f, 0, 1},
                             {INFINITY, 0, 0}, {INFINITY, 0, 0},     {NAN, 0, 0},        {0.0005f, 0.0005f, 0.0005f}};
  // Without the huge ones the grid's cells get small.
  std::vector<TPoint3D> small(p.begin(), p.begin() + 9);
  small.push_back(p.back());
  for (const std::vector<TPoint3D>& points : {p, small}) {
    const UInt32 n = static_cast<UInt32>(points.size());
    std::vector<UInt32> idx;
    // Two triangles start at each point, (a, a + 1, a + 3) and (a, a + 5, a + 3) modulo n. With 10
    // points, a = 9 gives (9, 0, 2) and (9, 4, 2). Each point is a corner of six triangles, so the
    // special positions take part in many sums.
    for (UInt32 a = 0; a < n; ++a)
      for (UInt32 b : {(a + 1) % n, (a + 5) % n}) idx.insert(idx.end(), {a, b, (a + 3) % n});
    TMeshDef* m = MeshOf(points, idx);
    for (Single eps : {0.0f, 1e-30f, 1e-23f, e, 0.0015f, 1e23f, 3e30f}) {
      m->CalcSmoothNormals(cnmDefault, eps, false);
      std::string what = Format("%d points, epsilon %g", {n, eps});
      ExpectBitwiseEqual(PlainDefault(m, eps), Normals(m), what.c_str());
    }
    m->Free();
  }
}

TEST(MeshGeometryTest, SlowestSmoothNormalsWithoutEpsilonRoundAtTenThousandths) {
  // Vertex 0 is shared by a face facing +Z, a second face tilted from it by
  // Delta in X, and a face at right angles. Without an epsilon the face
  // normals are rounded at a scale of 10000: a tilt of 0.00004 rounds to the
  // same key (both faces count once together), one of 0.0002 does not.
  for (Single delta : {0.00004f, 0.0002f}) {
    // The tilt gives the second face normal an X of about -delta. Scaled by 10000, -0.00004
    // becomes -0.4 and rounds to 0 like the first face, while -0.0002 becomes -2 and gets a key of
    // its own.
    TMeshDef* m = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, -delta}, {0, 0, 1}}, {0, 1, 2, 0, 3, 2, 0, 2, 4});
    m->CalcSmoothNormals(cnmSlowest, 0, false);
    const std::vector<TPoint3D>& fn = m->FaceNormals();
    ASSERT_EQ(3u, fn.size());
    // With one shared key the normal is about (-0.707, 0, -0.707). With two keys the pair
    // outweighs the third face and it is about (-0.447, 0, -0.894). The two results are about 0.32
    // apart.
    TPoint3D expected = delta < 0.00005f ? ((fn[0] + fn[1]).Normalize() + fn[2]).Normalize()
                                         : (fn[0] + fn[1] + fn[2]).Normalize();
    ExpectNear(expected, m->VertexSource()->Normals(0), 1e-5f);
    // The two cases are far apart, so the row tells them apart.
    TPoint3D other = delta < 0.00005f ? (fn[0] + fn[1] + fn[2]).Normalize()
                                      : ((fn[0] + fn[1]).Normalize() + fn[2]).Normalize();
    EXPECT_GT((other - expected).Length(), 0.1f) << delta;
    m->Free();
  }
}

TEST(MeshGeometryTest, SmoothNormalsOfASphereAreRadial) {
  for (TMeshDefCalculateNormalMethod method : {cnmDefault, cnmFastest, cnmSlowest}) {
    TMeshDef* s = Sphere(24, 48);
    s->CalcSmoothNormals(method, 0.001f, false);
    TVertexBuffer* vb = s->VertexSource();
    for (Integer v = 0; v < vb->Length(); ++v) {
      TPoint3D p = vb->Vertices(v);
      // Pole and seam vertices are welded only by the default method.
      if (method != cnmDefault && (std::fabs(p.Y) > 0.999f || v % 49 == 0 || v % 49 == 48)) continue;
      // A dot product above 0.999 means the normal is within about 2.6 degrees of the radius,
      // which leaves room for the flat facets.
      EXPECT_GT(vb->Normals(v).DotProduct(p.Normalize()), 0.999f) << method << " vertex " << v;
      EXPECT_NEAR(1.0f, vb->Normals(v).Length(), 1e-5f);
    }
    s->Free();
  }
}

TEST(MeshGeometryTest, SmoothNormalsOfCubes) {
  // Shared corners, faces of one orientation counted once: the diagonals.
  TMeshDef* shared = Cube(true);
  // Corner 0 belongs to both triangles of some faces and to one of others. Grouping by direction
  // evens this out, so the three face normals add up to the exact diagonal.
  shared->CalcSmoothNormals(cnmSlowest, 0.001f, false);
  for (Integer v = 0; v < 8; ++v)
    ExpectNear(shared->VertexSource()->Vertices(v).Normalize(), shared->VertexSource()->Normals(v));
  // Separate face vertices: the fastest method keeps the face normals.
  TMeshDef* faces = Cube(false);
  faces->CalcSmoothNormals(cnmFastest, 0, false);
  for (Integer v = 0; v < 24; v += 4) {
    TPoint3D n = faces->VertexSource()->Normals(v);
    // For a unit vector the absolute components add up to 1 only when it lies along an axis.
    EXPECT_NEAR(1.0f, std::fabs(n.X) + std::fabs(n.Y) + std::fabs(n.Z), 1e-6f);  // an axis
    EXPECT_GT(n.DotProduct(faces->VertexSource()->Vertices(v)), 0);
  }
  // Welded by position: every corner points into its own octant.
  faces->CalcSmoothNormals(cnmDefault, 0.001f, false);
  for (Integer v = 0; v < 24; ++v) {
    TPoint3D p = faces->VertexSource()->Vertices(v), n = faces->VertexSource()->Normals(v);
    EXPECT_GT(n.X * p.X, 0);
    EXPECT_GT(n.Y * p.Y, 0);
    EXPECT_GT(n.Z * p.Z, 0);
  }
  // Without welding only exactly shared positions are summed: a corner
  // moved by 1e-4 keeps its face's normal.
  faces->VertexSource()->SetVertices(0, faces->VertexSource()->Vertices(0) + TPoint3D{0, 0, -0.0001f});
  faces->CalcSmoothNormals(cnmDefault, 0, false);
  TPoint3D n0 = faces->VertexSource()->Normals(0);
  EXPECT_NEAR(1.0f, std::fabs(n0.Z), 1e-3f);
  shared->Free();
  faces->Free();
}

TEST(MeshGeometryTest, SubMeshesAreSmoothedFirst) {
  TMeshDef* parent = Cube(true);
  TMeshDef* child = Cube(false);
  child->SetOwner(parent);
  parent->AddMesh(child);
  // The last argument includes the sub-meshes: the child gets vertex normals too, not just its 12
  // face normals, two for each cube side.
  parent->CalcSmoothNormals(cnmFastest, 0, true);
  EXPECT_EQ(12u, child->FaceNormals().size());
  EXPECT_NE((TPoint3D{0, 0, 0}), child->VertexSource()->Normals(0));
  // Without sub-meshes the children's face normals are computed all the same.
  TMeshDef* other = Cube(true);
  TMeshDef* kid = Cube(false);
  kid->SetOwner(other);
  other->AddMesh(kid);
  other->CalcSmoothNormals(cnmFastest, 0, false);
  EXPECT_EQ(12u, kid->FaceNormals().size());
  EXPECT_EQ((TPoint3D{0, 0, 0}), kid->VertexSource()->Normals(0));
  parent->Free();
  other->Free();
}

TEST(MeshGeometryTest, TangentsAndBinormals) {
  // A quad in the XY plane with u = x and v = y, normals +Z.
  TMeshDef* q = MeshOf({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3});
  for (Integer i = 0; i < 4; ++i) {
    TPoint3D p = q->VertexSource()->Vertices(i);
    q->VertexSource()->SetTexCoord0(i, {p.X, p.Y});
    q->VertexSource()->SetNormals(i, {0, 0, 1});
  }
  q->CalcTangentBinormals(false);
  for (Integer i = 0; i < 4; ++i) {
    ExpectNear({0, -1, 0}, q->VertexSource()->Tangents(i));   // (1,0,0) x (0,0,1)
    ExpectNear({-1, 0, 0}, q->VertexSource()->BiNormals(i));  // tangent x normal
  }
  // Identical texture coordinates contribute nothing.
  for (Integer i = 0; i < 4; ++i) q->VertexSource()->SetTexCoord0(i, {0.5f, 0.5f});
  // The tangents from the first call are overwritten with zero, so old values do not survive a
  // calculation to which no triangle contributes.
  q->CalcTangentBinormals(false);
  EXPECT_EQ((TPoint3D{0, 0, 0}), q->VertexSource()->Tangents(0));
  // A format without tangents is left alone.
  TMeshDef* plain = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2},
                           {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                            TVertexFormat::BiNormal});
  std::vector<Byte> before(plain->VertexSource()->Buffer(), plain->VertexSource()->Buffer() + plain->VertexSource()->Size());
  plain->VertexSource()->SetTexCoord0(1, {1, 0});
  // The snapshot is taken again because setting the texture coordinate has just changed the
  // buffer.
  before.assign(plain->VertexSource()->Buffer(), plain->VertexSource()->Buffer() + plain->VertexSource()->Size());
  plain->CalcTangentBinormals(false);
  EXPECT_EQ(0, std::memcmp(before.data(), plain->VertexSource()->Buffer(), before.size()));
  // The same on platform mesh data.
  TMeshData* data = TMeshData::Create(FullFormat, TIndexFormat::UInt16);
  q->ApplyToMeshData(data);
  for (Integer i = 0; i < 4; ++i) q->VertexSource()->SetTexCoord0(i, {q->VertexSource()->Vertices(i).X, q->VertexSource()->Vertices(i).Y});
  // The mesh's own tangents are still zero from the last calculation, so the (0, -1, 0) read from
  // the data below was computed during this call.
  q->ApplyToMeshData(data);
  ExpectNear({0, -1, 0}, data->VertexBuffer()->Tangents(2));
  // The cast selects the overload for mesh data; null has to be accepted without an effect.
  q->CalcTangentBinormals(static_cast<TMeshData*>(nullptr));
  data->Free();
  q->Free();
  plain->Free();
}

TEST(MeshGeometryTest, SphereMappedTextureCoordinates) {
  // The box runs from 3 to 7 on each axis, so its centre is (5, 5, 5), the first vertex. That
  // vertex has no direction from the centre and gets the middle of the texture; the +X and -X
  // neighbours get u = 1 and u = 0.
  TMeshDef* m = MeshOf({{5, 5, 5}, {7, 5, 5}, {3, 5, 5}, {5, 7, 5}, {5, 3, 5}, {5, 5, 7}, {5, 5, 3}}, {0, 1, 2});
  m->CalcTextureCoordinates();
  TVertexBuffer* vb = m->VertexSource();
  EXPECT_EQ((TPointF{0.5f, 0.5f}), vb->TexCoord0(0));
  EXPECT_EQ((TPointF{1, 0.5f}), vb->TexCoord0(1));
  EXPECT_EQ((TPointF{0, 0.5f}), vb->TexCoord0(2));
  EXPECT_EQ((TPointF{0.5f, 1}), vb->TexCoord0(3));
  // A range only.
  vb->SetTexCoord0(1, {9, 9});
  // Both ends of the range are included. With seven vertices the last valid index is 6, which is
  // why the range 0 to 7 below raises.
  m->CalcTextureCoordinates(2, 3);
  EXPECT_EQ((TPointF{9, 9}), vb->TexCoord0(1));
  m->CalcTextureCoordinates(3, 2);  // nothing
  EXPECT_THROW(m->CalcTextureCoordinates(0, 7), EArgumentOutOfRangeException);
  m->CalcTextureCoordinates(nullptr, TBoundingBox(), 0, 1);
  m->Free();
}

TEST(MeshGeometryTest, SphereMappingUsesTheTransformedBoxAndStoredPositions) {
  // The box is computed through the mesh's transform (centre moved to
  // (15, 5, 5)) while the positions stay as stored, so every stored vertex
  // lies on the box centre's -X side.
  TMeshDef* m = MeshOf({{5, 5, 5}, {7, 5, 5}, {3, 5, 5}}, {0, 1, 2});
  m->SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
  // The offsets from the box centre are -10, -8 and -12 along X. All three have the direction (-1,
  // 0, 0), so the vertices share the coordinate (0, 0.5).
  m->CalcTextureCoordinates();
  for (Integer i = 0; i < 3; ++i) {
    EXPECT_NEAR(0.0f, m->VertexSource()->TexCoord0(i).X, 1e-6f) << i;
    EXPECT_NEAR(0.5f, m->VertexSource()->TexCoord0(i).Y, 1e-6f) << i;
  }
  m->Free();
}

TEST(MeshGeometryTest, Polygons) {
  TMeshDef* m = TMeshDef::Create();
  m->CreateVertexSource(FullFormat);
  EXPECT_EQ(TBoundingBox::Empty(), m->GetBoundingBox());  // computed before the polygon
  m->AddPolygon(TPolygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  TVertexBuffer* vb = m->VertexSource();
  // The polygon is cut into a fan from its first corner, and each triangle gets three vertices of
  // its own: four corners give (4 - 2) * 3 = 6 vertices and as many indices.
  ASSERT_EQ(6, vb->Length());
  ASSERT_EQ(6, m->IndexSource()->Length());
  const TPoint3D corners[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  for (Integer i = 0; i < 6; ++i) {
    EXPECT_EQ(corners[i], vb->Vertices(i)) << i;
    EXPECT_EQ(i, m->IndexSource()->Indices(i));
    ExpectNear({0, 0, 1}, vb->Normals(i));
  }
  // The corner (0, 0) lies in direction (-0.7071, -0.7071) from the centre, and asin(-0.7071) / Pi
  // + 0.5 = 0.25. A mapping linear in the direction would give about 0.146.
  EXPECT_EQ((TPointF{0.25f, 0.25f}), vb->TexCoord0(0));
  EXPECT_EQ((TPointF{0.75f, 0.75f}), vb->TexCoord0(2));
  // The cached box is stale after the polygon.
  EXPECT_EQ(TBoundingBox::Create(0, 0, 0, 1, 1, 0), m->GetBoundingBox());

  // Texture coordinates map around the untransformed positions.
  TMeshDef* moved = TMeshDef::Create();
  // The transform must not shift the texture coordinates here, unlike in CalcTextureCoordinates,
  // where the box is transformed. This mesh also has no vertex source beforehand; AddPolygon
  // creates it.
  moved->SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
  moved->AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  for (Integer i = 0; i < 6; ++i) EXPECT_EQ(vb->TexCoord0(i), moved->VertexSource()->TexCoord0(i)) << i;

  // Given texture coordinates and normals are used as they are.
  TMeshDef* given = TMeshDef::Create();
  given->AddPolygon(T3DPolygon{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, TPolygon{{1, 2}, {3, 4}, {5, 6}},
                    T3DPolygon{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  EXPECT_EQ((TPointF{3, 4}), given->VertexSource()->TexCoord0(1));
  EXPECT_EQ((TPoint3D{0, 0, 1}), given->VertexSource()->Normals(2));

  // Failures change nothing.
  struct Case {
    T3DPolygon Poly;
    TPolygon Tex;
    T3DPolygon Normals;
    const char* Message;
  } cases[] = {
      {{{0, 0, 0}, {1, 0, 0}}, {}, {}, "invalid polygon length - at least 3 vertices needed"},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {{0, 0}, {1, 1}},
       {},
       "invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices"},
      {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
       {},
       {{0, 0, 1}},
       "invalid polygon normals length - number of normals not equal to number of vertices"},
  };
  for (const Case& c : cases) {
    try {
      m->AddPolygon(c.Poly, c.Tex, c.Normals);
      ADD_FAILURE() << c.Message;
    } catch (const Exception& E) {
      EXPECT_EQ(c.Message, E.Message());
    }
    // The mesh still holds the six vertices and indices of the first polygon, so the lengths have
    // to be validated before anything is appended.
    EXPECT_EQ(6, m->VertexSource()->Length());
    EXPECT_EQ(6, m->IndexSource()->Length());
  }
  TMeshDef* untouched = TMeshDef::Create();
  EXPECT_THROW(untouched->AddPolygon(TPolygon{{0, 0}}), Exception);
  // A rejected polygon does not even leave an empty vertex source behind.
  EXPECT_EQ(nullptr, untouched->VertexSource());
  m->Free();
  moved->Free();
  given->Free();
  untouched->Free();
}

TEST(MeshGeometryTest, RayCastsHitTheNearestFrontFace) {
  // Two triangles facing +Z (toward the ray's start), at z = 0 and z = 5.
  TMeshDef* m = MeshOf({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}, {-1, -1, 5}, {1, -1, 5}, {0, 1, 5}}, {0, 2, 1, 3, 5, 4});
  m->CalcFaceNormals(false, false);
  ExpectNear({0, 0, 1}, m->FaceNormals()[0]);
  TPoint3D hit, normal;
  for (bool octree : {false, true}) {
    if (octree) m->AcquireBVH();
    // The ray from z = 10 crosses both triangles. The one at z = 5 is nearer but comes second in
    // the index list, so taking the first triangle found would fail.
    ASSERT_TRUE(m->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal)) << octree;
    ExpectNear({0, 0, 5}, hit);
    ExpectNear({0, 0, 1}, normal);
    // From behind: both triangles show their back side.
    EXPECT_FALSE(m->RayCastIntersect({0, 0, -10}, {0, 0, 1}, TMatrix3D::Identity(), hit, normal)) << octree;
    // Moved and turned by the caller's matrix: the normal stays a unit vector.
    TMatrix3D t = TMatrix3D::CreateRotation({0, 1, 0}, static_cast<Single>(Pi / 2)) *
                  TMatrix3D::CreateTranslation({100, 0, 0});
    TPoint3D start = TPoint3D{0, 0, 10} * t;
    // Subtracting the transformed origin cancels the translation, which must move points but not
    // directions.
    TPoint3D dir = TPoint3D{0, 0, -1} * t - TPoint3D{0, 0, 0} * t;
    ASSERT_TRUE(m->RayCastIntersect(start, dir, t, hit, normal)) << octree;
    ExpectNear(TPoint3D{0, 0, 5} * t, hit, 1e-4f);
    ExpectNear((TPoint3D{0, 0, 1} * t - TPoint3D{0, 0, 0} * t).Normalize(), normal);
    EXPECT_NEAR(1.0f, normal.Length(), 1e-6f);
  }
  m->ReleaseBVH();
  EXPECT_EQ(nullptr, m->BVH());
  TMeshDef* empty = TMeshDef::Create();
  EXPECT_FALSE(empty->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));
  // The variable still held the hit of the last successful cast, so a zero shows that a miss
  // resets it.
  EXPECT_EQ((TPoint3D{0, 0, 0}), hit);
  empty->Free();
  m->Free();
}

TEST(MeshGeometryTest, RayCastHitsAtEqualDistanceKeepTheFirstTriangle) {
  // Two triangles crossing along the line x = 0, z = 0: one flat (normal +Z),
  // one in the plane z = x. The ray down the Z axis meets both inside, at the
  // same distance; the one first in index order gives the normal.
  const std::vector<TPoint3D> p = {{-2, -2, 0}, {2, -2, 0}, {0, 2, 0}, {-2, -2, -2}, {2, -2, 2}, {0, 2, 0}};
  const TPoint3D flat{0, 0, 1};
  const TPoint3D tilted = TPoint3D{-1, 0, 1}.Normalize();
  struct Case {
    std::vector<UInt32> Indices;
    TPoint3D Normal;
  } cases[] = {{{0, 2, 1, 3, 5, 4}, flat}, {{3, 5, 4, 0, 2, 1}, tilted}};
  for (const Case& c : cases) {
    // Both cases use the same positions and only swap the order of the triangles, so the expected
    // normal can change for no reason other than that order.
    TMeshDef* m = MeshOf(p, c.Indices);
    TPoint3D hit, normal;
    ASSERT_TRUE(m->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));
    ExpectNear({0, 0, 0}, hit);
    ExpectNear(c.Normal, normal);
    m->Free();
  }
}

TEST(MeshGeometryTest, RayCastsWithAndWithoutTheOctreeAgree) {
  TMeshDef* plain = Sphere(16, 32);
  TMeshDef* fast = Sphere(16, 32);
  fast->AcquireBVH();
  ASSERT_NE(nullptr, fast->BVH());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1, 1);
  int hits = 0;
  for (int i = 0; i < 300; ++i) {
    TMatrix3D t = TMatrix3D::CreateTranslation({d(rng), d(rng), d(rng)});
    // Starts 4 units from the sphere's centre. The scaling comes before the matrix, so it does not
    // stretch the translation.
    TPoint3D start = TPoint3D{d(rng), d(rng), d(rng)}.Normalize() * 4 * t;
    // The target is at most 0.9 from the centre, while the facets of this sphere stay about 0.99
    // away or more, so the ray has to cross the surface. The direction, target minus start, is
    // deliberately left at its full length.
    TPoint3D target = TPoint3D{d(rng), d(rng), d(rng)}.Normalize() * (0.9f * std::fabs(d(rng))) * t;
    TPoint3D h1, n1, h2, n2;
    bool a = plain->RayCastIntersect(start, target - start, t, h1, n1);
    bool b = fast->RayCastIntersect(start, target - start, t, h2, n2);
    ASSERT_EQ(a, b) << i;
    if (!a) continue;
    ++hits;
    ExpectNear(h1, h2, 1e-4f);
    ExpectNear(n1, n2, 1e-4f);
  }
  // Without this count the comparison would also pass if both meshes missed all the time.
  EXPECT_EQ(300, hits);  // every ray aims inside
  plain->Free();
  fast->Free();
}

TEST(MeshGeometryTest, OctreeFollowsTheVerticesOnlyWhenUpdated) {
  TMeshDef* m = MeshOf({{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}, {0, 2, 1});
  m->AcquireBVH();
  TPoint3D hit, normal;
  ASSERT_TRUE(m->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));
  // Moves the triangle to X between 49 and 51 by writing to the buffer directly, which leaves the
  // octree built from the old positions in place.
  for (Integer i = 0; i < 3; ++i) m->VertexSource()->SetVertices(i, m->VertexSource()->Vertices(i) + TPoint3D{50, 0, 0});
  EXPECT_TRUE(m->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));  // stale octree
  m->UpdateBVH();
  EXPECT_FALSE(m->RayCastIntersect({0, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));
  EXPECT_TRUE(m->RayCastIntersect({50, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));
  ExpectNear({50, 0, 0}, hit);
  // A vertex group casts against its owner's vertices through its octree.
  TVertexGroupDef* g = TVertexGroupDef::Create(m);
  g->AddIndices(std::vector<UInt32>{0, 2, 1}, 0, 3, 0);
  m->AddMesh(g);
  // Repeated on the parent now that the group has been added: the call also gives the group an
  // octree.
  m->AcquireBVH();
  ASSERT_NE(nullptr, g->BVH());
  EXPECT_TRUE(g->RayCastIntersect({50, 0, 10}, {0, 0, -1}, TMatrix3D::Identity(), hit, normal));
  m->Free();
}

TEST(MeshGeometryTest, BakingTransformsAndPivots) {
  TMeshDef* m = MeshOf({{2, 0, 0}, {4, 1, 0}, {3, 0, 2}}, {0, 1, 2});
  for (Integer i = 0; i < 3; ++i) m->VertexSource()->SetNormals(i, TPoint3D{1, 1, 0}.Normalize());
  // The box from (2, 0, 0) to (4, 1, 2) has its centre at (3, 0.5, 1), which is subtracted from
  // the positions. The normals are directions and keep their values.
  m->MoveVerticesToPivot();
  EXPECT_EQ(TMatrix3D::Identity(), m->Transform());
  m->BoundingBoxChanged();
  EXPECT_EQ(TBoundingBox::Create(-1, -0.5f, -1, 1, 0.5f, 1), m->GetBoundingBox());
  ExpectNear(TPoint3D{1, 1, 0}.Normalize(), m->VertexSource()->Normals(0));

  // Only the transform, children untouched.
  TMeshDef* child = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  child->SetOwner(m);
  child->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
  m->AddMesh(child);
  // With false the matrix goes into the mesh's own transform and no vertices move; m43 is the Z
  // translation.
  m->ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({0, 0, 7}), false);
  EXPECT_EQ(7.0f, m->Transform().m43);
  EXPECT_EQ((TPoint3D{1, 0, 0}), child->VertexSource()->Vertices(1));
  // Baked: every level applies its own transform followed by those above.
  m->ApplyTransformationMatrixToVertices(TMatrix3D::Identity(), true);
  EXPECT_EQ(TMatrix3D::Identity(), child->Transform());
  EXPECT_EQ((TPoint3D{2, 0, 7}), child->VertexSource()->Vertices(1));
  // A zero transform counts as the identity.
  child->SetTransform(TMatrix3D());
  child->ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation({1, 0, 0}), true);
  EXPECT_EQ((TPoint3D{3, 0, 7}), child->VertexSource()->Vertices(1));
  m->Free();
}

TEST(MeshGeometryTest, CombinedBoundingBoxes) {
  TMeshDef* parent = MeshOf({{0, 0, 0}, {1, 1, 1}, {0, 1, 0}}, {0, 1, 2});
  TMeshDef* child = MeshOf({{-2, 0, 0}, {0, 3, 0.5f}, {0, 0, 0}}, {0, 1, 2});
  child->SetOwner(parent);
  parent->AddMesh(child);
  TMeshDef* flat = MeshOf({{100, 0, 0}, {101, 1, 0}, {100, 1, 0}}, {0, 1, 2});
  flat->SetOwner(parent);
  parent->AddMesh(flat);  // no depth: adds nothing
  // The union of the parent's box and the first child's: X and Y are extended by the child, while
  // the upper Z of 1 comes from the parent.
  EXPECT_EQ(TBoundingBox::Create(-2, 0, 0, 1, 3, 1), parent->GetCombinedBoundingBox());
  TMeshDef* holder = TMeshDef::Create();
  TMeshDef* inner = MeshOf({{1, 1, 1}, {2, 2, 2}, {1, 2, 1}}, {0, 1, 2});
  inner->SetOwner(holder);
  holder->AddMesh(inner);
  // The holder has no geometry. Its empty box must not be merged in, or the lower corner would be
  // pulled from (1, 1, 1) to the origin.
  EXPECT_EQ(TBoundingBox::Create(1, 1, 1, 2, 2, 2), holder->GetCombinedBoundingBox());
  parent->Free();
  holder->Free();
}

TEST(MeshGeometryTest, ExchangeWithMeshDataAndOtherMeshes) {
  TMeshDef* m = MeshOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  TMeshData* data = TMeshData::Create();
  m->ApplyToMeshData(data);
  ASSERT_EQ(3, data->VertexBuffer()->Length());
  EXPECT_EQ(m->VertexSource()->Format(), data->VertexBuffer()->Format());
  EXPECT_EQ(TIndexFormat::UInt32, data->IndexBuffer()->Format());
  ExpectNear({0, 0, -1}, data->VertexBuffer()->Normals(0));  // computed there: vertex 0 had none
  EXPECT_EQ((TPoint3D{0, 0, 0}), m->VertexSource()->Normals(0));

  TVertexGroupDef* g = TVertexGroupDef::Create(m);
  g->AddIndices(std::vector<UInt32>{2, 1, 0}, 0, 3, 0);
  m->AddMesh(g);
  TMeshData* groupData = TMeshData::Create();
  g->ApplyToMeshData(groupData);
  // A group has indices of its own but uses its owner's vertices, so only the indices are copied.
  EXPECT_EQ(0, groupData->VertexBuffer()->Length());
  EXPECT_EQ(2, groupData->IndexBuffer()->Indices(0));

  TMeshDef* from = TMeshDef::Create();
  // Makes the mesh compute its box while still empty, so the check below fails if loading the data
  // does not refresh it.
  from->GetBoundingBox();
  from->ApplyFromMeshData(data);
  EXPECT_EQ(3, from->VertexSource()->Length());
  EXPECT_EQ(1.0f, from->GetBoundingBox().Right);

  TMeshDef* target = TMeshDef::Create();
  // The index map entry, the narrow format and the octree are set up only to show that
  // ApplyToMeshDef clears or replaces them along with the geometry.
  target->VertexIndexMap()->AddIndex(1, 1);
  target->CreateVertexSource({TVertexFormat::Vertex});
  target->AcquireBVH();
  m->VertexSource()->SetVertices(1, {1, 2, 3});
  m->ApplyToMeshDef(target, {TCopyVertexOption::ExchangeYZ});
  EXPECT_EQ(nullptr, target->BVH());
  EXPECT_EQ(0, target->VertexIndexMap()->Count());
  EXPECT_EQ((TPoint3D{1, 3, 2}), target->VertexSource()->Vertices(1));
  EXPECT_EQ((TPoint3D{1, 2, 3}), m->VertexSource()->Vertices(1));
  EXPECT_EQ(m->VertexSource()->Format(), target->VertexFormat());
  m->ApplyToMeshDef(target, {TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeYX, TCopyVertexOption::ExchangeXZ});
  // (1,2,3) -> YZ (1,3,2) -> YX (3,1,2) -> XZ (2,1,3)
  EXPECT_EQ((TPoint3D{2, 1, 3}), target->VertexSource()->Vertices(1));
  // Source and target are the same mesh here, so the vertices must survive the target being
  // rebuilt and be swapped exactly once.
  m->ApplyToMeshDef(m, {TCopyVertexOption::ExchangeYZ});  // into itself
  EXPECT_EQ((TPoint3D{1, 3, 2}), m->VertexSource()->Vertices(1));
  data->Free();
  groupData->Free();
  from->Free();
  target->Free();
  m->Free();
}

TEST(MeshGeometryTest, FindMeshById) {
  TMeshDef* m = TMeshDef::Create();
  TTransformDef* node = TTransformDef::Create(m);
  node->SetId("node");
  m->AddChild(node);
  TMeshDef* sub = TMeshDef::Create(node);
  sub->SetId("sub");
  node->AddChild(sub);
  // The leading # and the letter case are ignored, and the search continues below a transform node
  // that is not a mesh itself.
  EXPECT_EQ(sub, m->FindMeshById("#SUB", true));
  EXPECT_EQ(nullptr, m->FindMeshById("node", false));
  EXPECT_EQ(nullptr, m->FindMeshById("none", false));
  try {
    // The last argument selects raising over returning null. An id that belongs to a node of
    // another kind gets its own message, separate from an id that does not exist.
    m->FindMeshById("node", true);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("transform with id \"node\" found, but not a mesh node", E.Message());
  }
  EXPECT_THROW(m->FindMeshById("none", true), Exception);
  m->Free();
}

}  // namespace
