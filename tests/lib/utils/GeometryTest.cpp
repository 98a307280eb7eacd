/*
 * Checks axis-aligned and oriented boxes, lines and planes: how they are built, what they contain,
 * and where rays and segments meet them. The Ray helper does not normalise its direction, and the
 * T a box returns counts in multiples of that direction, with -1 for no hit. Touching a box, or a
 * sphere with a line, counts as meeting it. Some Create overloads take full sizes and others half
 * sizes, and planes are read under two sign conventions, so the expected numbers depend on which
 * one a call uses.
 */
#include <gtest/gtest.h>

#include "Expect3D.h"
#include "lib/utils/GeometryTestHelpers.h"

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lib/utils/Korvane.Utils.Geometry.h"

using namespace Korvane;

namespace {

using namespace Korvane::Test;

TEST(GeometryTest, CompareFloat) {
  EXPECT_TRUE(CompareFloat(0, 1e-8f));
  EXPECT_FALSE(CompareFloat(0, 2e-8f));
  EXPECT_TRUE(CompareFloat(1e9f, 1e9f + 5));  // relative above 1
  EXPECT_FALSE(CompareFloat(1, 1.0001f));
}

TEST(GeometryTest, AABBConstructionAndMeasures) {
  TAABB b = TAABB::Create(2, 4, 6);
  EXPECT_EQ((TPoint3D{-1, -2, -3}), b.Min);
  EXPECT_EQ((TPoint3D{1, 2, 3}), b.Max);
  // Create takes full edge lengths and centres the box on the origin, so the area is 2 * (2 * 4 +
  // 4 * 6 + 2 * 6) = 88, while GetExtent gives half lengths.
  EXPECT_EQ(88.0f, b.SurfaceArea());
  EXPECT_EQ((TPoint3D{1, 2, 3}), b.GetExtent());
  EXPECT_EQ((TPoint3D{0, 0, 0}), b.GetPosition());
  TAABB o = TAABB::CreateFromOrigin({1, 1, 1}, {2, 2, 2}, {0, 0, 1});
  EXPECT_EQ((TPoint3D{1, 1, 2}), o.Min);
  EXPECT_EQ((TPoint3D{3, 3, 4}), o.Max);
  TAABB f = TAABB::FromBoundingBox(TBoundingBox::Create(1, 2, 3, 4, 5, 6));
  EXPECT_EQ((TPoint3D{4, 5, 6}), f.Max);
  TAABB c = b.Combine(o);
  EXPECT_EQ((TPoint3D{-1, -2, -3}), c.Min);
  EXPECT_EQ((TPoint3D{3, 3, 4}), c.Max);
  EXPECT_EQ((TPoint3D{-1.5f, -2.5f, -3.5f}), b.Inflate(0.5f).Min);
  TCornerArray corners;
  b.GetCorners(corners);
  // These samples fit an order where bit 0 of the index picks the X bound, bit 1 Y and bit 2 Z: 6
  // is binary 110, so low X, high Y and high Z.
  EXPECT_EQ((TPoint3D{1, -2, -3}), corners[1]);
  EXPECT_EQ((TPoint3D{-1, 2, 3}), corners[6]);
  // GetVertexP takes the corner farthest along the direction, GetVertexN the one farthest against
  // it. A zero component favours neither bound; here P settles on Max.Z = 3 and N on Min.Z = -3.
  EXPECT_EQ((TPoint3D{1, -2, 3}), b.GetVertexP({1, -1, 0}));
  EXPECT_EQ((TPoint3D{-1, 2, -3}), b.GetVertexN({1, -1, 0}));
}

TEST(GeometryTest, AABBContainsIncludesTheBounds) {
  TAABB b = TAABB::Create(2, 2, 2);
  EXPECT_TRUE(b.Contains(TPoint3D{1, 0, 0}));
  EXPECT_TRUE(b.Contains(TPoint3D{1, 1, 1}));
  EXPECT_FALSE(b.Contains(TPoint3D{1.001f, 0, 0}));
  EXPECT_TRUE(b.Contains(b));
  EXPECT_FALSE(b.Contains(b.Inflate(0.1f)));
}

TEST(GeometryTest, AABBRaycastSlabs) {
  TAABB b = TAABB::Create(2, 2, 2);
  struct Case {
    TPoint3D Start, Dir;
    float T;
  } cases[] = {
      {{0, 0, -10}, {0, 0, 1}, 9},     // entry
      {{0, 0, 0}, {0, 0, 1}, 1},       // inside: exit
      {{0, 0, -10}, {0, 0, -1}, -1},   // pointing away
      {{5, 0, -10}, {0, 0, 1}, -1},    // parallel to a slab, outside it
      {{0.5f, 0.5f, -3}, {0, 0, 1}, 2},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(c.T, b.Raycast(Ray(c.Start, c.Dir))) << c.Start.X;
  TRaycastData ray = Ray({0, 0, -10}, {0, 0, 1});
  ray.Normal = {7, 8, 9};
  TRaycastResult res;
  ASSERT_TRUE(b.Raycast(ray, res));
  EXPECT_EQ((TPoint3D{0, 0, -1}), res.Point);
  EXPECT_EQ((TPoint3D{7, 8, 9}), res.Normal);  // the normal carried by the ray
  // res still holds the hit from above, so this also shows that a miss clears Hit and sets T to
  // -1.
  EXPECT_FALSE(b.Raycast(Ray({5, 5, 5}, {1, 0, 0}), res));
  EXPECT_FALSE(res.Hit);
  EXPECT_EQ(-1.0f, res.T);
}

// Rays in the box's face planes and along its edges: touching counts, as for
// triangle edges; just outside misses; nothing is NaN. The oriented box with
// the same extent follows the same rule.
TEST(GeometryTest, BoxRaysInFacePlanesAndAlongEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // One step beyond the faces, steps the oriented box (centred at 0.5) sees
  // as well.
  const float above1 = std::nextafter(1.0f, 2.0f), below0 = -0x1p-24f;
  TAABB box = TAABB::FromMinMax({0, 0, 0}, {1, 1, 1});
  // Half size 0.5 around 0.5. Floats between 0.5 and 1 are 2^-24 apart, so below0 minus the centre
  // still lands one step outside; a much tinier negative start would round onto the face.
  TOBB obb = TOBB::Create({0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, Identity);
  struct Case {
    const char* What;
    TPoint3D Start, Dir;
    // Expected parameter along Dir, not a distance: the diagonal ray moves by (0, 1, 1) per unit
    // and enters at T = 4, after travelling about 5.66.
    float T;
  } cases[] = {
      {"face z = 1", {-5, 0.5f, 1}, {1, 0, 0}, 5},
      {"face z = 0", {-5, 0.5f, 0}, {1, 0, 0}, 5},
      {"face x = 0", {0, 0.5f, -5}, {0, 0, 1}, 5},
      {"face x = 1", {1, -5, 0.5f}, {0, 1, 0}, 5},
      {"face y = 0", {0.5f, 0, -5}, {0, 0, 1}, 5},
      {"face y = 1, backwards", {0.5f, 1, 5}, {0, 0, -1}, 4},
      {"face z = 1, negative zero", {-5, 0.5f, 1}, {1, -0.0f, -0.0f}, 5},
      {"face x = 0, diagonal in the plane", {0, -4, -4}, {0, 1, 1}, 4},
      {"edge y = 0, z = 0", {-5, 0, 0}, {1, 0, 0}, 5},
      {"edge y = 1, z = 1", {-5, 1, 1}, {1, 0, 0}, 5},
      {"edge x = 1, y = 1", {1, 1, -5}, {0, 0, 1}, 5},
      {"edge x = 0, z = 1, backwards", {0, 5, 1}, {0, -1, 0}, 4},
      {"start in a face, inside it", {0.5f, 0.5f, 1}, {1, 0, 0}, 0.5f},
      {"start on an edge, leaving", {1, 0.5f, 1}, {1, 0, 0}, 0},
      {"start at a corner, entering", {0, 0, 0}, {1, 0, 0}, 0},
      {"face plane, beyond the face", {-5, 0.5f, above1}, {1, 0, 0}, -1},
      {"face plane z = 0, below", {-5, 0.5f, below0}, {1, 0, 0}, -1},
      {"face plane x = 0, outside", {below0, 0.5f, -5}, {0, 0, 1}, -1},
      {"beyond an edge", {-5, above1, above1}, {1, 0, 0}, -1},
      {"face plane, pointing away", {-5, 0.5f, 1}, {-1, 0, 0}, -1},
      {"face plane, past the box", {5, 0.5f, 1}, {1, 0, 0}, -1},
      {"NaN start", {nan, 0.5f, 0.5f}, {1, 0, 0}, -1},
      {"NaN start on a parallel axis", {-5, nan, 0.5f}, {1, 0, 0}, -1},
      {"NaN direction", {-5, 0.5f, 0.5f}, {nan, 0, 0}, -1},
      {"no direction, inside", {0.5f, 0.5f, 0.5f}, {0, 0, 0}, -1},
      {"no direction, outside", {5, 0.5f, 0.5f}, {0, 0, 0}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TRaycastData ray = Ray(c.Start, c.Dir);
    ray.Normal = {0, 0, 1};
    EXPECT_EQ(c.T, box.Raycast(ray));
    TRaycastResult res;
    res.Hit = c.T < 0;  // the opposite of what is expected
    EXPECT_EQ(c.T >= 0, box.Raycast(ray, res));
    EXPECT_EQ(c.T >= 0, res.Hit);
    EXPECT_EQ(c.T, res.T);
    EXPECT_FALSE(std::isnan(res.Point.X) || std::isnan(res.Point.Y) || std::isnan(res.Point.Z));
    if (c.T >= 0) {
      EXPECT_EQ(c.Start + c.Dir * c.T, res.Point);
    }

    EXPECT_EQ(c.T, obb.Raycast(ray, &res));
    EXPECT_EQ(c.T >= 0, res.Hit);
    EXPECT_FALSE(std::isnan(res.T));
    // No expected T is above 5, so ten times Dir reaches all the hits. A zero direction makes a
    // segment of no length, which has to miss even inside the box.
    EXPECT_EQ(c.T >= 0, TLine::Create(c.Start, c.Start + c.Dir * 10).AABBLinetest(box));
  }
}

TEST(GeometryTest, AABBClosestAndFarthestPoints) {
  TAABB b = TAABB::Create(2, 2, 2);
  TPoint3D p;
  Single d;
  b.GetFarestPointAndDistance({0, 0, 0}, p, d);
  EXPECT_EQ((TPoint3D{-1, -1, -1}), p);  // corner 0 of eight equally far
  EXPECT_FLOAT_EQ(std::sqrt(3.0f), d);
  b.GetClosestPointAndDistance({3, 3, 3}, p, d);
  EXPECT_EQ((TPoint3D{1, 1, 1}), p);
  // The query point lies inside the box, so clamping it to the bounds would return (0, 0, 0.1)
  // itself. The answer is the centre instead, so callers must not expect an inside point back
  // unchanged.
  b.GetClosestPointAndDistance({0, 0, 0.1f}, p, d);
  EXPECT_EQ((TPoint3D{0, 0, 0}), p);
}

TEST(GeometryTest, AABBPlanesLieOnTheFacesInTheSignedDistanceReading) {
  TAABB b = TAABB::FromMinMax({-1, -2, -3}, {4, 5, 6});
  std::vector<TVector3D> planes;
  b.GetPlanes(planes);
  ASSERT_EQ(6u, planes.size());
  // The corner triples wind differently per face: the Z = Min.Z, Y = Max.Y
  // and X = Min.X normals point out of the box, the other three into it.
  const TPoint3D normals[6] = {{0, 0, -1}, {0, 0, -1}, {0, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, 0, 0}};
  const TPoint3D onFace[6] = {{0, 0, -3}, {0, 0, 6}, {0, -2, 0}, {0, 5, 0}, {4, 0, 0}, {-1, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    TPlane plane = TPlane::Create(planes[static_cast<size_t>(i)]);
    ExpectPoint(normals[i], plane.Normal);
    EXPECT_NEAR(0, plane.SignedDistance(onFace[i]), 1e-5) << i;
    EXPECT_NEAR(-0.5f, plane.SignedDistance(onFace[i] - plane.Normal * 0.5f), 1e-5) << i;
  }
}

TEST(GeometryTest, OBBContainsClosestPointAndCorners) {
  TOBB box = TOBB::Create({1, 1, 1}, {0, 0, 0}, Identity);
  EXPECT_TRUE(box.Contains({1, 0, 0}));
  EXPECT_FALSE(box.Contains({1.001f, 0, 0}));
  TMat3 turned;
  turned._Set({0, 0, 1}, static_cast<float>(Pi / 4));
  TOBB diamond = TOBB::Create({1, 1, 1}, {10, 0, 0}, turned);
  // Turned by 45 degrees the box reaches sqrt(2), about 1.414, along X, so 11.4 is inside. The
  // offset (1, 1, 0) has that same length but runs along one of the box's own axes, beyond the
  // half size 1.
  EXPECT_TRUE(diamond.Contains({11.4f, 0, 0}));
  EXPECT_FALSE(diamond.Contains({11, 1, 0}));
  ExpectPoint({1, 0.5f, -1}, box.ClosestPoint({5, 0.5f, -7}));
  std::vector<TPoint3D> c;
  box.GetCorners(c);
  ASSERT_EQ(8u, c.size());
  EXPECT_EQ((TPoint3D{1, 1, 1}), c[0]);
  EXPECT_EQ((TPoint3D{-1, -1, -1}), c[4]);
  EXPECT_EQ((TPoint3D{-1, -1, 1}), c[7]);
  std::vector<TEdge> edges = box.GetEdges();
  ASSERT_EQ(12u, edges.size());
  for (const TEdge& e : edges) EXPECT_FLOAT_EQ(2, (e.Stop - e.Start).Length());
  TAABB bounds = diamond.GetAABB();
  EXPECT_NEAR(10 + std::sqrt(2.0f), bounds.Max.X, 1e-5);
  EXPECT_NEAR(-1, bounds.Min.Z, 1e-6);
  TObjectPtr<TMeshData> mesh(box.ToMeshData());
  EXPECT_EQ(8, mesh->VertexBuffer()->Length());
  EXPECT_EQ(c[5], mesh->VertexBuffer()->Vertices(5));
  EXPECT_EQ(7, mesh->IndexBuffer()->Indices(7));
  // Unlike the overload above, which takes half sizes, this one takes full edge lengths and halves
  // them into Size.
  TOBB sized = TOBB::Create(2, 4, 6);
  EXPECT_EQ((TPoint3D{1, 2, 3}), sized.Size);
  EXPECT_TRUE(sized.Contains({0.9f, 1.9f, 2.9f}));
}

TEST(GeometryTest, OBBRaycast) {
  TOBB box = TOBB::Create({1, 1, 1}, {0, 0, 0}, Identity);
  TRaycastResult res;
  EXPECT_FLOAT_EQ(9, box.Raycast(Ray({0, 0, -10}, {0, 0, 1}), &res));
  EXPECT_TRUE(res.Hit);
  ExpectPoint({0, 0, -1}, res.Point);
  ExpectPoint({0, 0, 1}, res.Normal);  // toward the centre
  // Parallel to a slab and outside it: no division at all.
  EXPECT_EQ(-1.0f, box.Raycast(Ray({0, 2, -10}, {0, 0, 1}), &res));
  EXPECT_FALSE(res.Hit);
  EXPECT_FLOAT_EQ(1, box.Raycast(Ray({0, 0, 0}, {1, 0, 0})));
  EXPECT_EQ(-1.0f, box.Raycast(Ray({0, 0, -10}, {0, 0, -1})));
  TMat3 turned;
  turned._Set({0, 1, 0}, static_cast<float>(Pi / 4));
  TOBB diamond = TOBB::Create({1, 1, 1}, {0, 0, 0}, turned);
  EXPECT_NEAR(10 - std::sqrt(2.0f), diamond.Raycast(Ray({0, 0, -10}, {0, 0, 1})), 1e-4);
}

TEST(GeometryTest, LineClosestPointAndTests) {
  TLine line = TLine::Create({0, 0, 0}, {10, 0, 0});
  EXPECT_EQ((TPoint3D{10, 0, 0}), line.ClosestPoint({15, 3, 0}));
  EXPECT_EQ((TPoint3D{0, 0, 0}), line.ClosestPoint({-5, 3, 0}));
  EXPECT_EQ((TPoint3D{4, 0, 0}), line.ClosestPoint({4, 3, 0}));
  // Start equals Stop, so a projection divided by the squared length would divide by zero; the
  // closest point has to be Start.
  TLine point = TLine::Create({1, 2, 3}, {1, 2, 3});
  EXPECT_EQ((TPoint3D{1, 2, 3}), point.ClosestPoint({7, 7, 7}));
  EXPECT_TRUE(point.Contains({1, 2, 3}));
  EXPECT_TRUE(line.Contains({3, 0, 0}));
  EXPECT_FALSE(line.Contains({3, 0.01f, 0}));
  EXPECT_TRUE(line.SphereLinetest({5, 2, 0}, 2));
  EXPECT_FALSE(line.SphereLinetest({5, 2.1f, 0}, 2));
  EXPECT_FLOAT_EQ(10, line.Length());
  EXPECT_FLOAT_EQ(100, line.LengthSq());
  EXPECT_EQ((TPoint3D{-1, 0, 0}), line.GetDirection(true));
  EXPECT_EQ(TPoint3D{}, TLine::Create(0).Stop);
  TLine edge = TLine::Create(TEdge{{1, 1, 1}, {2, 2, 2}});
  EXPECT_EQ((TPoint3D{2, 2, 2}), edge.Stop);

  TAABB box = TAABB::FromMinMax({5, -1, -1}, {6, 1, 1});
  EXPECT_TRUE(line.AABBLinetest(box));
  EXPECT_FALSE(TLine::Create({0, 0, 0}, {4, 0, 0}).AABBLinetest(box));  // too short
  TOBB obb = TOBB::Create({0.5f, 1, 1}, {5.5f, 0, 0}, Identity);
  TRaycastResult res;
  EXPECT_TRUE(line.OBBLinetest(obb, &res));
  ExpectPoint({5, 0, 0}, res.Point);
  EXPECT_FALSE(TLine::Create({0, 0, 0}, {4, 0, 0}).OBBLinetest(obb));
  // The winding gives (0, 5, -10) x (0, -5, -10) = (-100, 0, 0), a normal along -X. The wall thus
  // faces the start of the line, and the reversed line below meets its back.
  TTriangle wall = TTriangle::Create({3, 0, 5}, {3, 5, -5}, {3, -5, -5});
  EXPECT_TRUE(line.TriangleLinetest(&wall));
  EXPECT_FALSE(TLine::Create({10, 0, 0}, {0, 0, 0}).TriangleLinetest(&wall));  // its back side
  EXPECT_FALSE(line.TriangleLinetest(nullptr));
}

TEST(GeometryTest, PlaneReadings) {
  // Constructors from points use N . x + Distance = 0 ...
  TPlane fromPoint = TPlane::Create(TPoint3D{0, 0, 2}, TPoint3D{0, 0, 5});
  EXPECT_EQ((TPoint3D{0, 0, 1}), fromPoint.Normal);
  // Distance is -(N . point) = -5 here. Raycast and Contains would take this same plane to be z =
  // -5, so a plane built from points cannot be handed to them as it is.
  EXPECT_EQ(-5.0f, fromPoint.Distance);
  EXPECT_EQ(2.0f, fromPoint.SignedDistance({0, 0, 7}));
  TPlane fromThree = TPlane::Create(TPoint3D{0, 0, 5}, TPoint3D{1, 0, 5}, TPoint3D{0, 1, 5});
  EXPECT_EQ(-5.0f, fromThree.Distance);
  EXPECT_EQ((TVector3D{0, 0, 1, -5}), fromThree.ToVector3D());
  // ... the ray casts and the tests N . x = Distance.
  TPlane z5 = TPlane::Create(TPoint3D{0, 0, 1}, 5.0f);
  EXPECT_FLOAT_EQ(5, z5.Raycast(Ray({0, 0, 10}, {0, 0, -1})));
  // The plane lies ahead of the ray, at z = 5, yet the ray runs with the normal and so meets the
  // back, which does not count.
  EXPECT_EQ(-1.0f, z5.Raycast(Ray({0, 0, 0}, {0, 0, 1})));  // runs along the normal
  EXPECT_EQ(-1.0f, z5.Raycast(Ray({0, 0, 0}, {0, 0, -1})));  // behind
  TRaycastResult res;
  EXPECT_TRUE(z5.Raycast(Ray({1, 1, 10}, {0, 0, -1}), &res));
  EXPECT_EQ((TPoint3D{1, 1, 5}), res.Point);
  EXPECT_TRUE(z5.Raycast(Ray({1, 1, 10}, {0, 0, -1}), nullptr));
  EXPECT_TRUE(z5.Contains({3, 4, 5}));
  EXPECT_FALSE(z5.Contains({3, 4, 5.001f}));
  EXPECT_EQ((TPoint3D{3, 4, 5}), z5.ClosestPoint({3, 4, -2}));
  // Touching is enough: this box ends exactly at z = 5. For the oriented boxes below, centre 4
  // plus half size 1 reaches 5, but 3.9 + 1 does not.
  EXPECT_TRUE(z5.IntersectsWith(TAABB::FromMinMax({0, 0, 4}, {1, 1, 5})));
  EXPECT_FALSE(z5.IntersectsWith(TAABB::FromMinMax({0, 0, 3}, {1, 1, 4.9f})));
  EXPECT_TRUE(z5.IntersectsWith(TOBB::Create({1, 1, 1}, {0, 0, 4}, Identity)));
  EXPECT_FALSE(z5.IntersectsWith(TOBB::Create({1, 1, 1}, {0, 0, 3.9f}, Identity)));
  // This one reads -z = 1, the plane z = -1. It is parallel to z = 5 although the normals are
  // opposite, so the two do not meet.
  EXPECT_FALSE(z5.IntersectsWith(TPlane::Create(TPoint3D{0, 0, -1}, 1.0f)));
  EXPECT_TRUE(z5.IntersectsWith(TPlane::Create(TPoint3D{0, 1, 0}, 1.0f)));
  EXPECT_EQ(TPlane{}.Distance, TPlane::CreateEmpty(0).Distance);
}

TEST(GeometryTest, TransformBoundingBox) {
  TBoundingBox box = TBoundingBox::Create(0, 0, 0, 2, 1, 1);
  // A quarter turn sends (x, y) to (-y, x), so x 0..2 becomes y 0..2 and y 0..1 becomes x -1..0.
  TBoundingBox turned = TransformBoundingBox(box, TMatrix3D::CreateRotation({0, 0, 1}, static_cast<float>(Pi / 2)));
  EXPECT_EQ(TBoundingBox::Create(-1, 0, 0, 0, 2, 1), turned);
  TBoundingBox moved = TransformBoundingBox(box, TMatrix3D::CreateTranslation({1, 2, 3}));
  EXPECT_EQ(TBoundingBox::Create(1, 2, 3, 3, 3, 4), moved);
  // Mirroring swaps the ends of X: 0..2 turns into 0..-2 and has to be sorted again, or Left would
  // exceed Right.
  TBoundingBox mirrored = TransformBoundingBox(box, TMatrix3D::CreateScaling({-1, 1, 1}));
  EXPECT_EQ(TBoundingBox::Create(-2, 0, 0, 0, 1, 1), mirrored);
}

}  // namespace
