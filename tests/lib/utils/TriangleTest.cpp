/*
 * Checks triangle ray casts, closest points, overlap tests and edge crossings, first on small
 * hand-worked cases and then on random ones. The hand cases mostly use the shared triangle Unit,
 * with corners (0, 0, 0), (1, 0, 0) and (0, 1, 0). For the random overlap tests a double-precision
 * reference clips the triangle by the half-spaces of a box or prism, once shrunk and once grown by
 * a margin, and cases too close to call are skipped. Minimum counts of decided cases and hits keep
 * those tests from passing on almost no evidence.
 */
#include <gtest/gtest.h>

#include "Expect3D.h"
#include "lib/utils/GeometryTestHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "lib/utils/Korvane.Utils.Geometry.h"
#include "lib/utils/Korvane.Utils.Vectors.h"

using namespace Korvane;

namespace {

using namespace Korvane::Test;

TEST(TriangleTest, RaycastIsOneSided) {
  TRaycastResult res;
  EXPECT_FLOAT_EQ(1, Unit.Raycast(Ray({0.25f, 0.25f, 1}, {0, 0, -1})));
  ASSERT_TRUE(Unit.Raycast(Ray({0.25f, 0.25f, 1}, {0, 0, -1}), &res));
  EXPECT_FLOAT_EQ(1, res.T);
  EXPECT_EQ((TPoint3D{0.25f, 0.25f, 0}), res.Point);
  EXPECT_EQ((TPoint3D{0, 0, 1}), res.Normal);
  // The ray comes from behind, along the normal, so the distance form returns -1 and the other
  // form returns false.
  EXPECT_EQ(-1.0f, Unit.Raycast(Ray({0.25f, 0.25f, -1}, {0, 0, 1})));
  EXPECT_FALSE(Unit.Raycast(Ray({0.25f, 0.25f, -1}, {0, 0, 1}), &res));
  // res still held the hit from the earlier cast, so a miss has to clear the flag and not just
  // return false.
  EXPECT_FALSE(res.Hit);
  EXPECT_EQ(-1.0f, Unit.Raycast(Ray({0.75f, 0.75f, 1}, {0, 0, -1})));  // in the plane, outside the triangle
  // Through an edge and through a corner (a coordinate exactly 0) counts.
  EXPECT_TRUE(Unit.Raycast(Ray({0.5f, 0, 1}, {0, 0, -1}), nullptr));
  // The result pointer may be null when only the yes or no matters.
  EXPECT_TRUE(Unit.Raycast(Ray({0, 0, 1}, {0, 0, -1}), nullptr));
}

TEST(TriangleTest, MeasuresAndParts) {
  ExpectPoint({1.0f / 3, 1.0f / 3, 0}, Unit.Center());
  ExpectPoint({1, 0, 0}, Unit.Barycentric(Unit.A));
  ExpectPoint({0, 1, 0}, Unit.Barycentric(Unit.B));
  ExpectPoint({0, 0, 1}, Unit.Barycentric(Unit.C));
  // The weights belong to A, B and C in that order: 0.5 * A + 0.25 * B + 0.25 * C = (0.25, 0.25,
  // 0).
  ExpectPoint({0.5f, 0.25f, 0.25f}, Unit.Barycentric({0.25f, 0.25f, 0}));
  // Edge 1 runs from B to C, and the flag swaps its ends. Edge 2 closes the loop at A, and index
  // 3, past the last edge, gives an all-zero line.
  TLine cb = Unit.GetLine(1, true);
  EXPECT_EQ(Unit.C, cb.Start);
  EXPECT_EQ(Unit.B, cb.Stop);
  EXPECT_EQ(Unit.A, Unit.GetLine(2).Stop);
  EXPECT_EQ(TPoint3D{}, Unit.GetLine(3).Start);
  EXPECT_EQ(TPoint3D{}, Unit.GetLine(3).Stop);
  TPlane plane = TTriangle::Create({0, 0, 2}, {1, 0, 2}, {0, 1, 2}).ToPlane();
  EXPECT_EQ((TPoint3D{0, 0, 1}), plane.Normal);
  EXPECT_EQ(2.0f, plane.Distance);  // N . x = Distance
  TAABB box = TTriangle::Create({3, -1, 0}, {1, 5, 2}, {0, 0, -4}).ToAABB();
  EXPECT_EQ((TPoint3D{0, -1, -4}), box.Min);
  EXPECT_EQ((TPoint3D{3, 5, 2}), box.Max);
  // Values runs through the corners' coordinates in a row, so index 3 is the X of B.
  EXPECT_EQ(1.0f, Unit.Values(3));
  EXPECT_EQ(Unit.B, Unit.Points(1));
  EXPECT_TRUE(Unit.Contains({0.2f, 0.2f, 0}));
  // On the hypotenuse, where x + y = 1: the border belongs to the triangle.
  EXPECT_TRUE(Unit.Contains({0.5f, 0.5f, 0}));
  EXPECT_FALSE(Unit.Contains({0.6f, 0.6f, 0}));
  EXPECT_FALSE(Unit.Contains({-0.1f, 0.5f, 0}));
  // On the lines through the edges but beyond the corners.
  EXPECT_FALSE(Unit.Contains({-2, 3, 0}));
  EXPECT_FALSE(Unit.Contains({3, -2, 0}));
  EXPECT_FALSE(Unit.Contains({0, -1, 0}));
  EXPECT_FALSE(Unit.Contains({2, 0, 0}));
  EXPECT_TRUE(Unit.Contains({0.5f, 0, 0}));
}

TEST(TriangleTest, ClosestPointsAgree) {
  // The cases reach each region around the triangle: its face, the three edges and the three
  // corners. For example, (2, 2, 0) drops onto the line x + y = 1 at (0.5, 0.5), while (3, -1, 0)
  // lies beyond the end of that edge and is held at B.
  struct Case {
    TPoint3D P, Closest;
  } cases[] = {{{2, 2, 0}, {0.5f, 0.5f, 0}},     {{-1, -1, 5}, {0, 0, 0}},     {{0.2f, 0.3f, 4}, {0.2f, 0.3f, 0}},
               {{3, -1, 0}, {1, 0, 0}},          {{-2, 3, 1}, {0, 1, 0}},      {{0.5f, -2, 0}, {0.5f, 0, 0}},
               {{-3, 0.5f, -2}, {0, 0.5f, 0}}};
  for (const Case& c : cases) {
    ExpectPoint(c.Closest, Unit.ClosestPoint(c.P));
    ExpectPoint(c.Closest, Unit.ClosestPoint2(c.P));
  }
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> d(-3, 3);
  for (int i = 0; i < 300; ++i) {
    TTriangle t = TTriangle::Create({d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)}, {d(rng), d(rng), d(rng)});
    TPoint3D p{d(rng), d(rng), d(rng)};
    // Random triangles can be long and thin, which magnifies float rounding, so the two methods
    // are compared with a wider tolerance.
    ExpectPoint(t.ClosestPoint(p), t.ClosestPoint2(p), 2e-3f);
  }
}

TEST(TriangleTest, TransformTurnsThenMoves) {
  TTriangle t = Unit;
  TMat3 quarter;
  // The order of the two steps shows in B: turned first, (1, 0, 0) becomes (0, 1, 0) and then
  // moves to (10, 1, 0). Moved first, it would end at (0, 11, 0).
  quarter._Set({0, 0, 1}, static_cast<float>(Pi / 2));
  t.Transform({10, 0, 0}, quarter);
  ExpectPoint({10, 0, 0}, t.A);
  ExpectPoint({10, 1, 0}, t.B);
  ExpectPoint({9, 0, 0}, t.C);
  t.Transform(TMatrix3D::CreateTranslation({0, 0, 1}));
  ExpectPoint({9, 0, 1}, t.C);
}

TEST(TriangleTest, BoxIntersection) {
  struct Case {
    TPoint3D Min, Max;
    bool Hit;
  } cases[] = {
      {{0.1f, 0.1f, -0.1f}, {0.2f, 0.2f, 0.1f}, true},
      {{0.1f, 0.1f, 0.1f}, {0.2f, 0.2f, 0.2f}, false},  // separated on the normal
      {{0.1f, 0.1f, 0}, {0.2f, 0.2f, 0.2f}, true},      // touching the plane
      {{0.6f, 0.6f, -1}, {2, 2, 1}, false},             // beyond the hypotenuse
      {{0.5f, 0.5f, -1}, {2, 2, 1}, true},              // touching it at a point
      {{1, -1, -1}, {2, 0, 1}, true},                   // touching corner B
      {{-5, -5, -5}, {5, 5, 5}, true},                  // enclosing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Hit, Unit.IntersectsWith(TAABB::FromMinMax(c.Min, c.Max))) << c.Min.X << " " << c.Min.Z;
    // The same box as centre, half sizes and unrotated axes must give the same answer, including
    // the cases that only touch.
    EXPECT_EQ(c.Hit, Unit.IntersectsWith(TOBB::Create((c.Max - c.Min) / 2, (c.Max + c.Min) / 2, Identity)))
        << c.Min.X << " " << c.Min.Z;
  }
  // Min and Max given the wrong way round describe the same corners.
  EXPECT_TRUE(Unit.IntersectsWith(TAABB::FromMinMax({0.2f, 0.2f, 0.1f}, {0.1f, 0.1f, -0.1f})));
}

TEST(TriangleTest, TriangleIntersection) {
  TTriangle farAway = TTriangle::Create({10, 10, 0}, {11, 10, 0}, {10, 11, 0});
  TTriangle overlapping = TTriangle::Create({0.2f, 0.2f, 0}, {2, 0.2f, 0}, {0.2f, 2, 0});
  // farAway with two corners exchanged, so its normal points the other way. The answer must not
  // depend on winding.
  TTriangle reversed = TTriangle::Create({10, 10, 0}, {10, 11, 0}, {11, 10, 0});
  // Two of its edges pass through z = 0 at (0.2, 0.2) and (0.3, 0.25), both inside Unit.
  TTriangle crossing = TTriangle::Create({0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, {0.4f, 0.3f, 1});
  TTriangle above = TTriangle::Create({0, 0, 1}, {1, 0, 1}, {0, 1, 1});
  // Its bounding box overlaps that of Unit, but its nearest corner has x + y = 1.2, beyond the
  // hypotenuse. Comparing planes or boxes alone would not separate the two.
  TTriangle besideInPlane = TTriangle::Create({0.6f, 0.6f, 0}, {2, 0.6f, 0}, {0.6f, 2, 0});
  struct Case {
    const TTriangle* Other;
    bool Hit;
  } cases[] = {{&farAway, false}, {&reversed, false}, {&besideInPlane, false}, {&overlapping, true},
               {&crossing, true},  {&above, false},    {&Unit, true}};
  for (const Case& c : cases) {
    // Each pair is asked both ways round and through both implementations, since overlap is
    // symmetric.
    EXPECT_EQ(c.Hit, Unit.IntersectsWith(*c.Other)) << c.Other->A.X << " " << c.Other->A.Z;
    EXPECT_EQ(c.Hit, c.Other->IntersectsWith(Unit)) << c.Other->A.X << " " << c.Other->A.Z;
    EXPECT_EQ(c.Hit, Unit.IntersectsWithRobust(*c.Other)) << c.Other->A.X << " " << c.Other->A.Z;
    EXPECT_EQ(c.Hit, c.Other->IntersectsWithRobust(Unit)) << c.Other->A.X << " " << c.Other->A.Z;
  }
}

TEST(TriangleTest, SatCrossEdgeFallsBackForParallelEdges) {
  EXPECT_EQ((TPoint3D{0, 0, 1}), TTriangle::SatCrossEdge({0, 0, 0}, {-1, 0, 0}, {0, 0, 0}, {0, -1, 0}));
  // Parallel edges: perpendicular to A-B within the plane of A, B, C.
  EXPECT_EQ((TPoint3D{0, -1, 0}), TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}));
  // All four points lie on one line, so there is no plane to take a perpendicular in and the
  // result is the zero vector.
  EXPECT_EQ(TPoint3D{}, TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}));
}

TEST(TriangleTest, EdgeCrossings) {
  TTriangle floor = TTriangle::Create({0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  TTriangle fin = TTriangle::Create({1, 1, -1}, {1, 1, 1}, {2, 1, 1});
  std::vector<TRaycastResult> hits;
  ASSERT_TRUE(floor.Raycast(fin, hits));
  // Two edges of fin change sides: A to B at (1, 1, 0), and C to A halfway, at (1.5, 1, 0). The
  // third stays at z = 1. The hits are expected in that edge order.
  ASSERT_EQ(2u, hits.size());
  ExpectPoint({1, 1, 0}, hits[0].Point);
  ExpectPoint({1.5f, 1, 0}, hits[1].Point);
  EXPECT_FALSE(floor.Raycast(TTriangle::Create({1, 1, 1}, {2, 1, 1}, {1, 2, 1}), hits));
  // The list still held two hits from the previous call, so a miss has to empty it.
  EXPECT_TRUE(hits.empty());

  TOBB box = TOBB::Create({1, 1, 1}, {0, 0, 0}, Identity);
  TTriangle cut = TTriangle::Create({-3, -3, 0}, {3, -3, 0}, {-3, 3, 0});
  ASSERT_TRUE(cut.Raycast(box, hits));
  // The hypotenuse runs through the box; four vertical box edges cross the plane.
  EXPECT_EQ(5u, hits.size());
  // Each crossing lies on the cut triangle, whose plane is z = 0.
  for (const TRaycastResult& r : hits) EXPECT_NEAR(0, r.Point.Z, 1e-5);
  EXPECT_FALSE(TTriangle::Create({5, 5, 5}, {6, 5, 5}, {5, 6, 5}).Raycast(box, hits));
}

// ---------------------------------------------------------------------------
// Differential tests against independent answers.

struct D3 {
  // Double precision keeps rounding in the reference answers far below that of the float code they
  // judge.
  double X, Y, Z;
};
D3 Sub(D3 A, D3 B) { return {A.X - B.X, A.Y - B.Y, A.Z - B.Z}; }
D3 Add(D3 A, D3 B) { return {A.X + B.X, A.Y + B.Y, A.Z + B.Z}; }
D3 Mul(D3 A, double F) { return {A.X * F, A.Y * F, A.Z * F}; }
double Dot(D3 A, D3 B) { return A.X * B.X + A.Y * B.Y + A.Z * B.Z; }
D3 Cross(D3 A, D3 B) { return {A.Y * B.Z - A.Z * B.Y, A.Z * B.X - A.X * B.Z, A.X * B.Y - A.Y * B.X}; }
D3 ToD(const TPoint3D& P) { return {P.X, P.Y, P.Z}; }

// Half-space N . x <= D.
struct HalfSpace {
  // N need not have unit length, and D is on the same scale. Moving the border by a distance means
  // adding that distance times the length of N to D.
  D3 N;
  double D;
};

// The triangle clipped by half-spaces (Sutherland-Hodgman).
std::vector<D3> Clip(std::vector<D3> APolygon, const std::vector<HalfSpace>& AHalfSpaces) {
  for (const HalfSpace& h : AHalfSpaces) {
    std::vector<D3> out;
    for (size_t i = 0; i < APolygon.size(); ++i) {
      D3 p = APolygon[i], q = APolygon[(i + 1) % APolygon.size()];
      // Positive values are outside. They are scaled by the length of N, which cancels in the
      // ratio used for the crossing point.
      double dp = Dot(h.N, p) - h.D, dq = Dot(h.N, q) - h.D;
      // Points exactly on the border are kept, so a triangle that only touches the half-space
      // still leaves a non-empty result.
      if (dp <= 0) out.push_back(p);
      // Both comparisons are strict so that a corner on the border, already added above, is not
      // added again as a crossing. With dp = 1 and dq = -3 the new point lies 1 / (1 + 3) = 0.25
      // of the way from p to q.
      if ((dp < 0 && dq > 0) || (dp > 0 && dq < 0)) out.push_back(Add(p, Mul(Sub(q, p), dp / (dp - dq))));
    }
    APolygon = std::move(out);
    if (APolygon.empty()) break;
  }
  return APolygon;
}

std::vector<D3> Corners(const TTriangle& T) { return {ToD(T.A), ToD(T.B), ToD(T.C)}; }

// 1: certainly intersecting, 0: certainly apart, -1: too close to tell.
int ClipAnswer(const std::vector<D3>& ATriangle, const std::vector<HalfSpace>& ABox, double AMargin) {
  // Moves each face outward by AOffset, or inward when it is negative, leaving the original
  // half-spaces untouched.
  auto moved = [&](double AOffset) {
    std::vector<HalfSpace> h = ABox;
    for (HalfSpace& s : h) s.D += AOffset * std::sqrt(Dot(s.N, s.N));
    return h;
  };
  bool inner = !Clip(ATriangle, moved(-AMargin)).empty();
  bool outer = !Clip(ATriangle, moved(AMargin)).empty();
  // Reaching the shrunken body proves an intersection, and missing even the grown one proves a
  // gap. With a margin of 1e-4, a triangle 0.00005 outside a face misses the first but meets the
  // second, so it is undecided.
  if (inner) return 1;
  if (!outer) return 0;
  return -1;
}

std::vector<HalfSpace> BoxHalfSpaces(D3 ACentre, const D3 AAxes[3], D3 AHalf) {
  const double half[3] = {AHalf.X, AHalf.Y, AHalf.Z};
  std::vector<HalfSpace> h;
  for (int i = 0; i < 3; ++i) {
    // Each axis gives a pair of opposite faces. With centre 2 and half size 0.5 along X they are x
    // <= 2.5 and -x <= -1.5. The half size is added as it stands, so the axes must have unit
    // length.
    h.push_back({AAxes[i], Dot(AAxes[i], ACentre) + half[i]});
    h.push_back({Mul(AAxes[i], -1), -Dot(AAxes[i], ACentre) + half[i]});
  }
  return h;
}

// The thirteen-axis test written out with all eight corners, as a check of
// the two-corner shortcut of the octree's box test.
bool EightCornerBoxTest(const TTriangle& T, const TAABB& B) {
  TCornerArray c;
  B.GetCorners(c);
  // Projects both shapes onto the axis and compares the two ranges. Ranges that just meet count as
  // overlapping. A zero axis, as the cross product of parallel edges gives, projects everything to
  // 0 and so never separates.
  auto separates = [&](const TPoint3D& axis) {
    float t0 = T.A.DotProduct(axis), t1 = T.B.DotProduct(axis), t2 = T.C.DotProduct(axis);
    float tlo = std::min({t0, t1, t2}), thi = std::max({t0, t1, t2});
    float blo = c[0].DotProduct(axis), bhi = blo;
    for (const TPoint3D& p : c) blo = std::min(blo, p.DotProduct(axis)), bhi = std::max(bhi, p.DotProduct(axis));
    return !(thi >= blo && bhi >= tlo);
  };
  const TPoint3D f[3] = {T.B - T.A, T.C - T.B, T.A - T.C};
  const TPoint3D u[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Three box axes, the triangle's normal and nine products of a box axis with a triangle edge
  // make the thirteen. One separating axis is enough to answer false.
  for (const TPoint3D& a : u)
    if (separates(a)) return false;
  if (separates(f[0].CrossProduct(f[1]))) return false;
  for (const TPoint3D& a : u)
    for (const TPoint3D& e : f)
      if (separates(a.CrossProduct(e))) return false;
  return true;
}

TEST(TriangleTest, BoxTestEqualsTheEightCornerFormBitForBit) {
  // Coordinates on a coarse grid make touching and boundary cases common.
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> g(-4, 4);
  std::uniform_real_distribution<float> r(-2, 2);
  int hits = 0;
  for (int i = 0; i < 20000; ++i) {
    // Even rounds use multiples of 0.5 from -2 to 2, which float holds exactly, so shapes really
    // do touch. Odd rounds use arbitrary coordinates.
    bool grid = i % 2 == 0;
    auto v = [&] { return grid ? g(rng) * 0.5f : r(rng); };
    TTriangle t = TTriangle::Create({v(), v(), v()}, {v(), v(), v()}, {v(), v(), v()});
    TPoint3D a{v(), v(), v()}, b{v(), v(), v()};
    // The two random points are in no particular order, so the box is built from their smaller and
    // larger coordinates.
    TAABB box = TAABB::FromMinMax(Point3DMin(a, b), Point3DMax(a, b));
    bool expected = EightCornerBoxTest(t, box);
    hits += expected;
    // Both sides compute in float and must agree on borderline cases too, so there is no undecided
    // answer to skip here.
    ASSERT_EQ(expected, t.IntersectsWith(box)) << i;
  }
  EXPECT_GT(hits, 2000);
}

TEST(TriangleTest, BoxTestsAgreeWithClipping) {
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> r(-2, 2), s(0.05f, 1.5f), angle(-3, 3);
  int decided = 0, hits = 0;
  for (int i = 0; i < 5000; ++i) {
    TTriangle t = TTriangle::Create({r(rng), r(rng), r(rng)}, {r(rng), r(rng), r(rng)}, {r(rng), r(rng), r(rng)});
    TPoint3D centre{r(rng), r(rng), r(rng)}, half{s(rng), s(rng), s(rng)};
    const D3 units[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    int answer = ClipAnswer(Corners(t), BoxHalfSpaces(ToD(centre), units, ToD(half)), 1e-4);
    if (answer >= 0) {
      ++decided, hits += answer;
      ASSERT_EQ(answer == 1, t.IntersectsWith(TAABB::FromMinMax(centre - half, centre + half))) << i;
    }
    TMat3 rot;
    rot._Set(TPoint3D{r(rng), r(rng), r(rng)}.Normalize(), angle(rng));
    // The columns of the rotation serve as the box's own axes, and the half sizes are measured
    // along them.
    const D3 axes[3] = {ToD(rot.ex), ToD(rot.ey), ToD(rot.ez)};
    answer = ClipAnswer(Corners(t), BoxHalfSpaces(ToD(centre), axes, ToD(half)), 1e-4);
    // The turned box reuses the same triangle, centre and half sizes. It is not counted: decided
    // and hits cover the axis-aligned box only.
    if (answer >= 0) {
      ASSERT_EQ(answer == 1, t.IntersectsWith(TOBB::Create(half, centre, rot))) << i;
    }
  }
  EXPECT_GT(decided, 4900);
  EXPECT_GT(hits, 500);
}

// 1, 0 or -1 (undecided) for two triangles: the first clipped to the prism
// over the second must reach both sides of the second's plane.
int TriangleClipAnswer(const TTriangle& T1, const TTriangle& T2, double AMargin) {
  D3 a = ToD(T2.A), b = ToD(T2.B), c = ToD(T2.C);
  D3 n = Cross(Sub(b, a), Sub(c, a));
  std::vector<HalfSpace> prism;
  // Each row holds an edge's start, its end and the corner opposite.
  const D3 edge[3][3] = {{a, b, c}, {b, c, a}, {c, a, b}};
  for (const auto& e : edge) {
    // The product lies in the triangle's plane at right angles to the edge, but its side depends
    // on the order of the factors. The opposite corner settles it: if that corner is on the
    // positive side, m is turned round so that the half-space keeps the triangle.
    D3 m = Cross(n, Sub(e[1], e[0]));
    if (Dot(m, Sub(e[2], e[0])) > 0) m = Mul(m, -1);  // outward
    prism.push_back({m, Dot(m, e[0])});
  }
  double len = std::sqrt(Dot(n, n));
  // Clips T1 to the moved prism and reports the range of signed distances from T2's plane. When
  // nothing is left it returns false without setting ALo and AHi, so callers must test the result
  // before reading them.
  auto span = [&](double AOffset, double& ALo, double& AHi) {
    std::vector<HalfSpace> h = prism;
    for (HalfSpace& s : h) s.D += AOffset * std::sqrt(Dot(s.N, s.N));
    std::vector<D3> poly = Clip(Corners(T1), h);
    if (poly.empty()) return false;
    // n is not of unit length; dividing by len turns the products into real distances that can be
    // compared with the margin.
    ALo = AHi = (Dot(n, poly[0]) - Dot(n, a)) / len;
    for (const D3& p : poly) {
      double d = (Dot(n, p) - Dot(n, a)) / len;
      ALo = std::min(ALo, d), AHi = std::max(AHi, d);
    }
    return true;
  };
  double lo, hi;
  // The clipped piece is convex, so if it reaches clearly past both sides of the plane it must
  // cross it inside T2.
  if (span(-AMargin, lo, hi) && lo < -AMargin && hi > AMargin) return 1;
  if (!span(AMargin, lo, hi) || lo > AMargin || hi < -AMargin) return 0;
  // Triangles in one plane end up here, with lo and hi both near 0, which is why they have a test
  // of their own.
  return -1;
}

TEST(TriangleTest, TriangleTestsAgreeWithClipping) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<float> r(-1, 1);
  int decided = 0, hits = 0;
  for (int i = 0; i < 5000; ++i) {
    TTriangle t1 = TTriangle::Create({r(rng), r(rng), r(rng)}, {r(rng), r(rng), r(rng)}, {r(rng), r(rng), r(rng)});
    TTriangle t2 = TTriangle::Create({r(rng), r(rng), r(rng)}, {r(rng), r(rng), r(rng)}, {r(rng), r(rng), r(rng)});
    int answer = TriangleClipAnswer(t1, t2, 1e-4);
    if (answer < 0) continue;
    ++decided, hits += answer;
    ASSERT_EQ(answer == 1, t1.IntersectsWith(t2)) << i;
    ASSERT_EQ(answer == 1, t1.IntersectsWithRobust(t2)) << i;
  }
  EXPECT_GT(decided, 4800);
  EXPECT_GT(hits, 500);
}

TEST(TriangleTest, CoplanarTrianglesAgreeWithClipping) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> r(-2, 2);
  int decided = 0, hits = 0;
  for (int i = 0; i < 5000; ++i) {
    TTriangle t1 = TTriangle::Create({r(rng), r(rng), 1}, {r(rng), r(rng), 1}, {r(rng), r(rng), 1});
    TTriangle t2 = TTriangle::Create({r(rng), r(rng), 1}, {r(rng), r(rng), 1}, {r(rng), r(rng), 1});
    // In the plane: the first clipped to the second (edges moved out and in).
    D3 a = ToD(t2.A), b = ToD(t2.B), c = ToD(t2.C);
    D3 n = Cross(Sub(b, a), Sub(c, a));
    // n is twice the area in length, so this skips triangles smaller than about 0.0005. Their
    // sides are too ill-defined to build a prism from.
    if (Dot(n, n) < 1e-6) continue;
    std::vector<HalfSpace> prism;
    const D3 edge[3][3] = {{a, b, c}, {b, c, a}, {c, a, b}};
    for (const auto& e : edge) {
      D3 m = Cross(n, Sub(e[1], e[0]));
      if (Dot(m, Sub(e[2], e[0])) > 0) m = Mul(m, -1);
      prism.push_back({m, Dot(m, e[0])});
    }
    // Both triangles lie in z = 1, so overlap with the prism alone decides and no distance to the
    // plane is needed.
    int answer = ClipAnswer(Corners(t1), prism, 1e-4);
    if (answer < 0) continue;
    ++decided, hits += answer;
    ASSERT_EQ(answer == 1, t1.IntersectsWith(t2)) << i;
    ASSERT_EQ(answer == 1, t1.IntersectsWithRobust(t2)) << i;
  }
  // Skipped slivers and undecided pairs together must stay below 200 of the 5000 rounds.
  EXPECT_GT(decided, 4800);
  EXPECT_GT(hits, 500);
}

}  // namespace
