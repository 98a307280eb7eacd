// The mirror view of the reflection pass as plain math.
#include <gtest/gtest.h>

#include <cmath>

#include "Expect3D.h"
#include "lib/rendering/Korvane.Controller.Passes.Reflection.h"

using namespace Korvane;
using Korvane::Test::ExpectPoint;

namespace {
// The mirror at the origin, reflecting towards -y, where its normal points,
// 10 units wide.
const TPoint3D MirrorPosition{0, 0, 0};
const TPoint3D MirrorNormal{0, -1, 0};
constexpr Single MirrorSize = 10;
}  // namespace

TEST(MirrorViewTest, MirroredEyeAngleAndViewForEyesInFrontOfTheMirror) {
  const TMatrix3D projection = TMatrix3D::CreatePerspectiveFovRH(1, 1.5f, 1, 1000);
  struct Case {
    const char* Name;
    TPoint3D Eye, Direction, MirroredEye;
    Single Angle;
  } cases[] = {
      // 2 atan(5 / (10 sqrt 2)) in degrees.
      {"looking at the mirror's centre", {0, -10, -10}, {0, 1, 1}, {0, 10, -10}, 38.9424f},
      // The view ray meets the mirror nowhere ahead: the centre stands in.
      {"looking away", {0, -10, -10}, {0, -1, -1}, {0, 10, -10}, 38.9424f},
      // The mirrored eye looks straight down its ceiling.
      {"straight down at the mirror", {0, -10, 0}, {0, 1, 0}, {0, 10, 0}, 53.1301f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMirrorView view;
    ASSERT_TRUE(ComputeMirrorView(projection, c.Eye, c.Direction, MirrorPosition, MirrorNormal, MirrorSize, view));
    ExpectPoint(c.MirroredEye, view.MirroredEye, 1e-3f);
    EXPECT_NEAR(c.Angle, view.AngleOfView, 1e-3);
    EXPECT_EQ(projection, view.Projection);
    // The view stands at the mirrored eye and looks at the mirror's centre.
    ExpectPoint(c.MirroredEye, view.View.EyePosition(), 1e-3f);
    const TPoint3D centre = MirrorPosition * view.View;
    EXPECT_NEAR(0, centre.X, 1e-3);
    EXPECT_NEAR(0, centre.Y, 1e-3);
    EXPECT_LT(centre.Z, 0);
    for (Single e : {view.View.m11, view.View.m22, view.View.m33, view.View.m41, view.View.m43})
      EXPECT_TRUE(std::isfinite(e));
  }
}

TEST(MirrorViewTest, FailsWithoutAUsableMirrorAndLeavesTheResult) {
  const TMatrix3D projection = TMatrix3D::Identity();
  struct Case {
    const char* Name;
    TPoint3D Eye, Normal;
  } cases[] = {
      {"eye behind the mirror", {0, 10, -10}, MirrorNormal},
      {"eye on the mirror's centre", {0, 0, 0}, MirrorNormal},
      {"zero normal", {0, -10, -10}, {0, 0, 0}},
      {"non-finite normal", {0, -10, -10}, {0, NAN, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TMirrorView view;
    view.AngleOfView = 7;
    EXPECT_FALSE(ComputeMirrorView(projection, c.Eye, {0, 1, 1}, MirrorPosition, c.Normal, MirrorSize, view));
    EXPECT_EQ(7.0f, view.AngleOfView);
  }
}

TEST(MirrorViewTest, ClipPlaneThroughTheSurfaceRaisedByTheCutOff) {
  struct Case {
    const char* Name;
    TPoint3D Position, Normal;
    Single CutOff;
    bool Ok;
    TVector3D Plane;
  } cases[] = {
      {"surface with a cut-off", {0, 2, 0}, {0, 1, 0}, 0.5f, true, {0, 1, 0, -1.5f}},
      {"unnormalised normal", {0, 2, 0}, {0, 4, 0}, 0, true, {0, 1, 0, -2}},
      {"default mirror", {0, 0, 0}, {0, -1, 0}, 0, true, {0, -1, 0, 0}},
      {"zero normal switches clipping off", {0, 2, 0}, {0, 0, 0}, 0, false, {}},
      {"non-finite normal switches clipping off", {0, 2, 0}, {INFINITY, 0, 0}, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TVector3D plane{9, 9, 9, 9};
    EXPECT_EQ(c.Ok, ComputeClipPlane(c.Position, c.Normal, c.CutOff, plane));
    if (c.Ok) {
      EXPECT_EQ(c.Plane, plane);
    }
  }
}
