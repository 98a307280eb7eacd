// The light view of the shadow-map passes: where the map's eye stands and
// where it looks, for lights inside and outside the camera's frustum.
#include <gtest/gtest.h>

#include <cmath>

#include "Expect3D.h"
#include "lib/rendering/Korvane.Controller.Passes.ShadowMap.h"
#include "platform/scene3d/Controls3D.h"

using namespace Korvane;
using Korvane::Test::ExpectPoint;

namespace {

// The camera at (0, 0, -5) looking at the origin, 45 degrees, near 1, far
// 1000: its far plane is z = 995.
TKorvaneFrustum CameraFrustum() {
  const TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
  return TKorvaneFrustum::Create(TMatrix3D::CreatePerspectiveFovRH(DegToRad(45.0f), 1, 1, 1000), view,
                                 TPoint3D{0, 0, -5});
}

// The light turned about x so that its direction is ADirection.
TObjectPtr<TLight> MakeLight(TLightType AType, const TPoint3D& APosition, Single ARotationX) {
  TObjectPtr<TLight> light(TLight::Create(nullptr));
  light->SetLightType(AType);
  light->Position()->SetPoint(APosition);
  light->RotationAngle()->SetX(ARotationX);
  return light;
}

}  // namespace

TEST(ShadowMapTest, LightViewStandsOnTheFrustumAndLooksAlongTheLight) {
  const TKorvaneFrustum frustum = CameraFrustum();
  const TMatrix3D cameraView = TMatrix3D::CreateLookAtRH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
  // Rotations of 0 and 180 about x give the directions +z and -z, 90 and
  // -90 the vertical ones (checked below against the light's description).
  struct Case {
    const char* Name;
    TLightType Type;
    TPoint3D Position;
    Single RotationX;
    TPoint3D Direction;  // of the light's description (directional and spot)
    TPoint3D Eye, Look;  // expected eye and viewing direction
  } cases[] = {
      {"point inside keeps its place", TLightType::Point, {0, 0, 5}, 0, {}, {0, 0, 5}, {0, 0, -1}},
      {"point beyond the far plane moves onto it", TLightType::Point, {0, 0, 2000}, 0, {}, {0, 0, 995}, {0, 0, -1}},
      {"point straight above the origin", TLightType::Point, {0, 1, 0}, 0, {}, {0, 1, 0}, {0, -1, 0}},
      {"directional beyond the far plane, ray towards it", TLightType::Directional, {0, 0, 2000}, 0, {0, 0, 1},
       {0, 0, 995}, {0, 0, 1}},
      {"directional beyond the far plane, ray away", TLightType::Directional, {0, 0, 2000}, 180, {0, 0, -1},
       {0, 0, 2000}, {0, 0, -1}},
      {"spot pointing straight down", TLightType::Spot, {0, 1, 0}, 90, {0, -1, 0}, {0, 1, 0}, {0, -1, 0}},
      {"directional pointing straight up", TLightType::Directional, {0, 1, 0}, -90, {0, 1, 0}, {0, 1, 0},
       {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TObjectPtr<TLight> light = MakeLight(c.Type, c.Position, c.RotationX);
    if (c.Type != TLightType::Point) {
      const TPoint3D dir = light->LightDescription().Direction;
      ASSERT_NEAR(c.Direction.X, dir.X, 1e-4);
      ASSERT_NEAR(c.Direction.Y, dir.Y, 1e-4);
      ASSERT_NEAR(c.Direction.Z, dir.Z, 1e-4);
    }
    const TMatrix3D view = ComputeLightView(light.get(), cameraView, &frustum);
    ExpectPoint(c.Eye, view.EyePosition(), 0.05f);
    // The view looks along -z of its rotation.
    ExpectPoint(c.Look, TPoint3D{-view.m13, -view.m23, -view.m33}, 1e-4f);
    const TPoint3D x{view.m11, view.m21, view.m31};
    EXPECT_NEAR(1, x.Length(), 1e-4);
  }
}

TEST(ShadowMapTest, WithoutALightOrForAPointLightAtTheOriginTheCameraViewStays) {
  const TKorvaneFrustum frustum = CameraFrustum();
  const TMatrix3D cameraView = TMatrix3D::CreateLookAtRH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
  EXPECT_EQ(cameraView, ComputeLightView(nullptr, cameraView, &frustum));
  TObjectPtr<TLight> atOrigin = MakeLight(TLightType::Point, {0, 0, 0}, 0);
  EXPECT_EQ(cameraView, ComputeLightView(atOrigin.get(), cameraView, &frustum));
  // Without a frustum the light keeps its own eye.
  TObjectPtr<TLight> far = MakeLight(TLightType::Point, {0, 0, 2000}, 0);
  ExpectPoint({0, 0, 2000}, ComputeLightView(far.get(), cameraView, nullptr).EyePosition(), 1e-1f);
}
