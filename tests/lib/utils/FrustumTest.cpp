/*
 * Checks how a view frustum is built from camera values or matrices, and how it accepts or rejects
 * points, spheres, cubes and boxes. Building it fills eight corners and six planes whose normals
 * point inward. A shape is outside once one plane gives it no value above zero, so merely touching
 * a plane counts as outside. The box and cube tests are held against EightCorners, a slow but
 * plain form of the same rule.
 */
#include <gtest/gtest.h>

#include "Expect3D.h"

#include <cmath>
#include <limits>
#include <random>

#include "lib/utils/Korvane.Context.Frustum.h"
#include "lib/utils/Korvane.Utils.Math.h"

using namespace Korvane;

namespace {

using namespace Korvane::Test;

// Camera at the origin looking along +Z, up (0, -1, 0), FOV 90, ratio 1,
// near 1, far 10.
TKorvaneFrustum Standard() { return TKorvaneFrustum::Create(90, 1, 1, 10, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}); }

TEST(FrustumTest, CornersAndPlanes) {
  TKorvaneFrustum f = Standard();
  ExpectPoint({-1, -1, 1}, f.FCorners[4]);
  ExpectPoint({10, 10, 10}, f.FCorners[3]);
  ExpectPoint({-10, -10, 10}, f.FCorners[0]);
  // At FOV 90 half the height equals the distance, as tan 45 is 1: 2 * 1 * 1 = 2 at the near plane
  // and, with ratio 1, 2 * 1 * 10 = 20 for the far width.
  EXPECT_FLOAT_EQ(2, f.FNearH);
  EXPECT_FLOAT_EQ(20, f.FFarW);
  // Planes hold a normal and W, positive on the inner side. Near reads z - 1 and far 10 - z, so a
  // point at z = 5 gets 4 and 5.
  ExpectVector({0, 0, 1, -1}, f.FPlanes[4]);
  ExpectVector({0, 0, -1, 10}, f.FPlanes[5]);
  float s = std::sqrt(0.5f);
  ExpectVector({0, s, s, 0}, f.FPlanes[0]);   // top: up is -Y
  ExpectVector({0, -s, s, 0}, f.FPlanes[1]);  // bottom
  ExpectVector({s, 0, s, 0}, f.FPlanes[2]);   // left
  ExpectVector({-s, 0, s, 0}, f.FPlanes[3]);  // right
  EXPECT_EQ(TBoundingBox::Create(-10, -10, 1, 10, 10, 10), f.ToBoundingBox());
}

TEST(FrustumTest, PointTestsReturnTheRejectingPlane) {
  TKorvaneFrustum f = Standard();
  // Filled with 9s so that the zero vector expected for a visible point proves the call wrote to
  // it.
  TVector3D plane{9, 9, 9, 9};
  EXPECT_TRUE(f.IsPointInFrustum({0, 0, 5}, plane));
  EXPECT_EQ((TVector3D{0, 0, 0, 0}), plane);
  EXPECT_FALSE(f.IsPointInFrustum({0, 0, 0.5f}, plane));
  ExpectVector(f.FPlanes[4], plane);
  EXPECT_FALSE(f.IsPointInFrustum({0, 0, 10}, plane));  // on the far plane: outside
  ExpectVector(f.FPlanes[5], plane);
  EXPECT_FALSE(f.IsPointInFrustum({0, -6, 5}));
  EXPECT_TRUE(f.IsPointInFrustum({4.9f, 4.9f, 5}));
}

TEST(FrustumTest, SphereCubeAndBoxTests) {
  TKorvaneFrustum f = Standard();
  EXPECT_TRUE(f.IsSphereInFrustum({0, 0, 0.5f}, 0.6f));
  EXPECT_FALSE(f.IsSphereInFrustum({0, 0, 0.5f}, 0.4f));
  EXPECT_FALSE(f.IsSphereInFrustum({0, 0, 0.5f}, 0.5f));  // just touching is outside
  EXPECT_TRUE(f.IsCubeInFrustum({0, 0, 0.5f}, 0.6f));
  EXPECT_FALSE(f.IsCubeInFrustum({0, 0, 0.5f}, 0.4f));
  // The second argument is half the edge. Against the left plane, x + z must exceed 0 at the best
  // corner: 16 gives -4 + 21 = 17, while 7 gives -13 + 12 = -1.
  EXPECT_TRUE(f.IsCubeInFrustum({-20, 0, 5}, 16));
  EXPECT_FALSE(f.IsCubeInFrustum({-20, 0, 5}, 7));
  // Wholly left of the frustum but straddling the top plane: every plane is
  // tested, so the left plane rejects it.
  EXPECT_FALSE(f.IsAABBInFrustum(TBoundingBox::Create(-100, -10, 4, -90, 10, 6)));
  EXPECT_FALSE(f.IsAABBInFrustum(TBoundingBox::Create(-100, -100, 20, -90, -90, 30)));
  EXPECT_TRUE(f.IsAABBInFrustum(TBoundingBox::Create(-1, -1, 4, 1, 1, 6)));       // inside
  EXPECT_TRUE(f.IsAABBInFrustum(TBoundingBox::Create(-100, -100, 4, 100, 100, 6)));  // around
  EXPECT_TRUE(f.IsAABBInFrustum(TBoundingBox::Create(1, 1, 6, -1, -1, 4)));       // bounds reversed
  EXPECT_FALSE(f.IsAABBInFrustum(TBoundingBox::Create(-1, -1, 10, 1, 1, 12)));    // touching the far plane
}

// The box test written out with all eight corners.
bool EightCorners(const TKorvaneFrustum& F, const TBoundingBox& B) {
  for (const TVector3D& p : F.FPlanes) {
    // One corner on the inner side is enough for this plane. The comparison below is strict, as in
    // the frustum's own tests, or boxes touching a plane would be judged differently.
    bool anyInside = false;
    for (float x : {B.Left, B.Right})
      for (float y : {B.Top, B.Bottom})
        for (float z : {B.Near, B.Far})
          if (p.X * x + p.Y * y + p.Z * z + p.W > 0) anyInside = true;
    if (!anyInside) return false;
  }
  return true;
}

TEST(FrustumTest, BoxAndCubeTestsEqualTheEightCornerForm) {
  TKorvaneFrustum f = TKorvaneFrustum::Create(60, 1.5f, 0.5f, 50, {1, 2, 3}, TPoint3D{1, -0.2f, 1}.Normalize(),
                                              {0, -1, 0}, {0, 0, 0});
  // Create was given a zero right vector, so the real pair is derived from the view direction.
  // Mind the order: right comes before up here, but Calculate takes up before right.
  TPoint3D right, up;
  GetRightAndUpVectors(f.FDir, {0, -1, 0}, right, up);
  f.Calculate(60, 1.5f, 0.5f, 50, {1, 2, 3}, f.FDir, up, right);
  std::mt19937 rng(47);
  std::uniform_real_distribution<float> pos(-60, 60), size(0, 8);
  int visible = 0;
  for (int i = 0; i < 20000; ++i) {
    TPoint3D c{pos(rng), pos(rng), pos(rng)};
    float s = size(rng);
    // The compiler may evaluate these size(rng) arguments in a different order, so the boxes can
    // differ between builds. Both sides of the comparison get the same box, so that does no harm.
    TBoundingBox box = TBoundingBox::Create(c.X - s, c.Y - size(rng), c.Z - size(rng), c.X + size(rng), c.Y + s, c.Z + s);
    bool expected = EightCorners(f, box);
    visible += expected;
    ASSERT_EQ(expected, f.IsAABBInFrustum(box)) << i;
    ASSERT_EQ(EightCorners(f, TBoundingBox::Create(c.X - s, c.Y - s, c.Z - s, c.X + s, c.Y + s, c.Z + s)),
              f.IsCubeInFrustum(c, s))
        << i;
  }
  EXPECT_GT(visible, 500);
}

TEST(FrustumTest, NonFinitePlanesRejectInEveryTest) {
  // A projection with m33 = 1 gives infinite distances.
  TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(1, 1, 1, 100);
  p.m33 = 1;
  TKorvaneFrustum f = TKorvaneFrustum::Create(p, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0});
  EXPECT_FALSE(f.IsPointInFrustum({0, 0, 5}));
  EXPECT_FALSE(f.IsAABBInFrustum(TBoundingBox::Create(-1, -1, 4, 1, 1, 6)));
  EXPECT_FALSE(f.IsSphereInFrustum({0, 0, 5}, 1));
  EXPECT_FALSE(f.IsCubeInFrustum({0, 0, 5}, 1));
  TKorvaneFrustum n = Standard();
  // Comparisons with NaN are false, and NaN * 0 is NaN even for a point at x = 0. A test must
  // therefore accept on values above zero; rejecting on values at or below zero would let this
  // plane pass.
  n.FPlanes[2].X = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(n.IsPointInFrustum({0, 0, 5}));
  EXPECT_FALSE(n.IsAABBInFrustum(TBoundingBox::Create(-1, -1, 4, 1, 1, 6)));
  EXPECT_FALSE(n.IsSphereInFrustum({0, 0, 5}, 1));
  EXPECT_FALSE(n.IsCubeInFrustum({0, 0, 5}, 1));
}

TEST(FrustumTest, CameraValuesFromMatrices) {
  TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(45.0f), 16.0f / 9, 1, 10000);
  TKorvaneFrustum f;
  f.Calculate(proj, TMatrix3D::Identity());
  EXPECT_NEAR(45, f.FFOV, 1e-4);
  EXPECT_NEAR(16.0f / 9, f.FRatio, 1e-5);
  EXPECT_NEAR(1, f.FNearD, 1e-4);
  EXPECT_NEAR(10000, f.FFarD, 10000 * 1e-3);
  // A camera at (0, 0, 10) looking at the origin sees it; what lies behind
  // the camera it does not.
  TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, -1, 0});
  TKorvaneFrustum g = TKorvaneFrustum::Create(TMatrix3D::CreatePerspectiveFovRH(DegToRad(60.0f), 1, 1, 100), view,
                                              {0, 0, 10});
  ExpectPoint({0, 0, -1}, g.FDir);
  EXPECT_TRUE(g.IsPointInFrustum({0, 0, 0}));
  EXPECT_FALSE(g.IsPointInFrustum({0, 0, 20}));
  EXPECT_TRUE(g.IsAABBInFrustum(TBoundingBox::Create(-1, -1, -1, 1, 1, 1)));
  TKorvaneFrustum h;
  // Unlike g, h is given no position and has to recover (0, 0, 10) from the view matrix, hence the
  // tolerances below.
  h.Calculate(TMatrix3D::CreatePerspectiveFovRH(DegToRad(60.0f), 1, 1, 100), view);
  ExpectPoint({0, 0, 10}, h.FPos, 1e-4f);
  ExpectPoint(g.FCorners[3], h.FCorners[3], 1e-3f);
}

TEST(FrustumTest, NormalizePlane) {
  TKorvaneFrustumType planes{};
  // The normal (0, 3, 4) has length 5. W is divided by it too, 10 / 5 = 2, or the plane would
  // move.
  planes[1] = {0, 3, 4, 10};
  TKorvaneFrustum::NormalizePlane(planes, 1);
  ExpectVector({0, 0.6f, 0.8f, 2}, planes[1]);
}

TEST(FrustumTest, OutlineGeometry) {
  TKorvaneFrustum f = Standard();
  // Null pointers make ToGeometry create the buffers. The caller then owns them, which is why both
  // go into a TObjectPtr.
  TVertexBuffer* vertices = nullptr;
  TIndexBuffer* indices = nullptr;
  f.ToGeometry(vertices, indices);
  TObjectPtr<TVertexBuffer> ownVertices(vertices);
  TObjectPtr<TIndexBuffer> ownIndices(indices);
  ASSERT_EQ(8, vertices->Length());
  ASSERT_EQ(48, indices->Length());
  EXPECT_EQ(TIndexFormat::UInt16, indices->Format());
  // Corners 0 and 3 lie opposite each other, so the far loop runs 0, 1, 3, 2. In plain order the
  // line from 3 back to 0 would be a diagonal.
  const int corners[8] = {4, 5, 7, 6, 0, 1, 3, 2};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.FCorners[static_cast<size_t>(corners[i])], vertices->Vertices(i));
  const int lines[48] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 1, 2, 2, 6, 6, 5, 5, 1,
                         0, 3, 3, 7, 7, 4, 4, 0, 0, 1, 1, 5, 5, 4, 4, 0, 2, 3, 3, 7, 7, 6, 6, 2};
  for (int i = 0; i < 48; ++i) EXPECT_EQ(lines[i], indices->Indices(i));
  // Given buffers are used; too small ones are grown.
  TObjectPtr<TVertexBuffer> small(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 2));
  TObjectPtr<TIndexBuffer> smallIndices(TIndexBuffer::Create(3));
  TVertexBuffer* v = small.get();
  TIndexBuffer* ix = smallIndices.get();
  f.ToGeometry(v, ix);
  EXPECT_EQ(small.get(), v);
  EXPECT_EQ(8, small->Length());
  EXPECT_EQ(48, smallIndices->Length());
  EXPECT_EQ(f.FCorners[2], small->Vertices(7));
}

}  // namespace
