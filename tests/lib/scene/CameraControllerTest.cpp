#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Expect3D.h"
#include "lib/scene/Korvane.Camera.h"
#include "platform/objects/Application.h"
#include "platform/objects/Filer.h"

namespace CameraControllerTestTypes {

using namespace Korvane;
using Korvane::Test::ExpectPoint;
using TType = TKorvaneSmoothCameraControlType;

// A controller with its camera on a manual clock; ticks run by hand.
class SmoothCameraControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    SetClock(Clock);
    Controller.reset(TKorvaneSmoothCameraController::Create(nullptr));
    Camera = TKorvaneCamera::Create(Controller.get());
    Controller->SetCamera(Camera);
  }
  void TearDown() override {
    Controller.reset();
    SetClock(nullptr);
  }
  // One tick AMilliseconds after the previous one.
  void Tick(int AMilliseconds) {
    Clock->Advance(Int64{AMilliseconds} * 1'000'000);
    Controller->DoOnTimer(nullptr);
  }

  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>(1'000'000'000);
  TObjectPtr<TKorvaneSmoothCameraController> Controller;
  TKorvaneCamera* Camera = nullptr;
};

TEST_F(SmoothCameraControllerTest, ImpulsesBelowTheirThresholdStayAndOthersDecayOnce) {
  // Defaults: rotation threshold 2 x 1.5 + 0.01, up/down 1.5 + 0.01, zoom
  // 1 + 0.01; a rotation impulse above its limit of 75 is capped first.
  struct Case {
    TType Type;
    Single Start, AfterOne, AfterTwo;
  };
  const Case cases[] = {
      {TType::scctRotateY, 2.9f, 2.9f, 2.9f},
      {TType::scctMoveY, 1.6f, 1.6f - std::log(1.6f) * 1.5f, 1.6f - std::log(1.6f) * 1.5f},
      {TType::scctRotateY, 100, 75 - std::log(75.0f) * 1.5f, 68.5238f - std::log(68.5238f) * 1.5f},
      {TType::scctZoom, 18, 18 - std::log(18.0f), 15.1096f - std::log(15.1096f)},
  };
  for (const Case& c : cases) {
    Single* impulse = c.Type == TType::scctRotateY ? &Controller->Impulse.X
                      : c.Type == TType::scctMoveY ? &Controller->Impulse.Y
                                                   : &Controller->Impulse.Z;
    Controller->Impulse = {};
    *impulse = c.Start;
    Tick(1000);
    EXPECT_NEAR(*impulse, c.AfterOne, 1e-4) << c.Start;
    Tick(1000);
    EXPECT_NEAR(*impulse, c.AfterTwo, 1e-3) << c.Start;
  }
  EXPECT_NEAR(0.895f, 1.6f - std::log(1.6f) * 1.5f, 1e-3);
}

TEST_F(SmoothCameraControllerTest, StepsScaleWithTheSquareRootOfTheDecayAndTheTime) {
  // Up/down 1.6 over one second: the camera moves by sqrt(ln 1.6 x 1.5).
  Controller->Impulse.Y = 1.6f;
  Tick(1000);
  EXPECT_NEAR(Camera->Position()->Y(), -10 + std::sqrt(std::log(1.6f) * 1.5f), 1e-4);
  // A zoom of -18 over a quarter second moves the camera towards the
  // rig, inside its range of -100 to -1.
  Controller->Impulse.Z = -18;
  Tick(250);
  EXPECT_NEAR(Camera->Position()->Z(), -25 - 0.25f * std::sqrt(std::log(18.0f)), 1e-4);
  // Limits clamp: a huge up/down impulse cannot leave [-10, 10].
  Controller->SetIntensityUpAndDown(1000);
  Controller->Impulse.Y = 50;
  Tick(1000);
  EXPECT_EQ(Camera->Position()->Y(), 10);
}

TEST_F(SmoothCameraControllerTest, RotationWrapsIntoAFullTurnBeforeTheClamp) {
  struct Case {
    Single Value, Expected;
  };
  const Case cases[] = {{361, 1}, {-1, 359}, {725, 5}, {360, 0}};
  Controller->SetIntensityRotate(0);  // the step adds nothing
  for (const Case& c : cases) {
    Single seen = -1000;
    Controller->OnBeforeModify = TOnCameraControllerEvent(
        [&](TObject*, TType AType, Single& AValue) {
          if (AType == TType::scctRotateY) AValue = c.Value;
        });
    Controller->OnAfterModify = TOnCameraControllerEvent([&](TObject*, TType, Single& AValue) { seen = AValue; });
    Controller->Impulse.X = 10;
    Tick(33);
    EXPECT_EQ(seen, c.Expected) << c.Value;
    EXPECT_NEAR(Controller->RotationAngle()->Y(), c.Expected, 1e-4) << c.Value;
  }
}

TEST_F(SmoothCameraControllerTest, ShiftMovesTheRigAlongTheCamerasAxesForEnabledTypesOnly) {
  Controller->ShiftImpulse = {10, 0, 0};
  Tick(1000);
  const Single step = 0.5f * std::sqrt(std::log(10.0f) * 1.5f);
  const TVector3D left = Camera->AbsoluteLeft();
  ExpectPoint(Controller->Position()->Point(), {left.X * step, left.Y * step, left.Z * step}, 1e-4f);
  EXPECT_NEAR(Controller->ShiftImpulse.X, 10 - std::log(10.0f) * 1.5f, 1e-4);

  Controller->SetTypes({TType::scctRotateY, TType::scctMoveY, TType::scctZoom});
  const TPoint3D before = Controller->Position()->Point();
  Controller->ShiftImpulse = {10, 10, 10};
  Tick(1000);
  ExpectPoint(Controller->Position()->Point(), before);
  EXPECT_EQ(Controller->ShiftImpulse.Y, 10);
}

TEST_F(SmoothCameraControllerTest, DisabledControllerDoesNotTickAndReenablingSkipsTheDisabledTime) {
  EXPECT_TRUE(Controller->Enabled());
  EXPECT_EQ(Controller->Interval(), 33);
  Controller->SetEnabled(false);
  Controller->Impulse.Y = 1.6f;
  Application->Pump(500, 10);
  EXPECT_EQ(Controller->Impulse.Y, 1.6f);
  Controller->SetEnabled(true);
  Application->Pump(33, 33);
  EXPECT_NEAR(Controller->Impulse.Y, 1.6f - std::log(1.6f) * 1.5f, 1e-4);
  EXPECT_NEAR(Camera->Position()->Y(), -10 + 0.033f * std::sqrt(std::log(1.6f) * 1.5f), 1e-4);
}

TEST_F(SmoothCameraControllerTest, CameraTakesTheRigAsParentAndTarget) {
  EXPECT_EQ(Camera->Parent(), Controller.get());
  EXPECT_EQ(Camera->Target(), Controller.get());
  ExpectPoint(Camera->Position()->Point(), {0, -10, -25});
  auto* placed = TKorvaneCamera::Create(Controller.get());
  placed->Position()->SetPoint({1, 2, 3});
  Controller->SetCamera(placed);
  ExpectPoint(placed->Position()->Point(), {1, 2, 3});
}

TEST_F(SmoothCameraControllerTest, FreedCameraIsForgottenAndForeignViewportsAreIgnored) {
  Camera->Free();
  EXPECT_EQ(Controller->Camera(), nullptr);
  Controller->Impulse.Y = 5;
  Tick(33);  // no camera: nothing happens
  EXPECT_EQ(Controller->Impulse.Y, 5);

  TObjectPtr<TControl> control(TControl::Create(nullptr));
  Controller->SetViewport(control.get());
  EXPECT_EQ(Controller->Viewport(), nullptr);
}

TEST_F(SmoothCameraControllerTest, EverySettingIsWrittenToAForm) {
  Controller->SetName("Rig");
  const std::string text = WriteComponentToText(Controller.get());
  for (const char* line : {"ImpulseLimitRotate = 75", "DampingZoom = 1", "LimitZoomMin = -100", "ShiftIntensity = 0.5",
                           "Interval = 33", "Enabled = True", "Types = "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace CameraControllerTestTypes
