#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Expect3D.h"
#include "lib/rendering/Korvane.Viewport.h"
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
  // An up/down impulse of 1.6 decays once to about 0.895, below its
  // threshold, and stays there however long the controller runs.
  Controller->Impulse = {};
  Controller->Impulse.Y = 1.6f;
  Tick(1000);
  EXPECT_NEAR(Controller->Impulse.Y, 0.895f, 1e-3);
  for (int i = 0; i < 5; ++i) Tick(1000);
  EXPECT_NEAR(Controller->Impulse.Y, 0.895f, 1e-3);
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

// A controller linked to a viewport on a form of 200 x 100: the form hands
// its mouse input to the viewport, whose 2D events the controller holds.
class ControllerOnViewportTest : public SmoothCameraControllerTest {
 protected:
  void SetUp() override {
    SmoothCameraControllerTest::SetUp();
    Form.reset(TCustomForm::CreateNew<TForm>(nullptr));
    Form->SetClientSize(200, 100);
    Viewport = TKorvaneViewport::Create(Form.get());
    // The viewport's own design rig lets go of its mouse events.
    Viewport->SetUsingDesignCamera(false);
    Viewport->OnMouseDown = TMouseEvent([this](TObject* ASender, TMouseButton, TShiftState, Single AX, Single AY) {
      Seen.push_back({"down", ASender, AX, AY});
    });
    Viewport->OnMouseUp = TMouseEvent([this](TObject* ASender, TMouseButton, TShiftState, Single AX, Single AY) {
      Seen.push_back({"up", ASender, AX, AY});
    });
    Viewport->OnMouseMove = TMouseMoveEvent([this](TObject* ASender, TShiftState, Single AX, Single AY) {
      Seen.push_back({"move", ASender, AX, AY});
    });
    Viewport->OnMouseWheel = TMouseWheelEvent([this](TObject* ASender, TShiftState, Integer, bool& AHandled) {
      Seen.push_back({AHandled ? "wheel handled" : "wheel", ASender, 0, 0});
    });
    Stored = {Viewport->OnMouseDown, Viewport->OnMouseUp, Viewport->OnMouseMove, Viewport->OnMouseWheel};
  }
  void TearDown() override {
    Form.reset();
    SmoothCameraControllerTest::TearDown();
  }
  void Drag(TShiftState AShift, TPointF AFrom, TPointF ATo) {
    Form->MouseDown(TMouseButton::mbLeft, AShift, AFrom.X, AFrom.Y);
    Form->MouseMove(AShift, ATo.X, ATo.Y);
    Form->MouseUp(TMouseButton::mbLeft, AShift, ATo.X, ATo.Y);
  }
  bool HoldsStoredHandlers() const {
    return Viewport->OnMouseDown == Stored.Down && Viewport->OnMouseUp == Stored.Up &&
           Viewport->OnMouseMove == Stored.Move && Viewport->OnMouseWheel == Stored.Wheel;
  }

  struct TSeen {
    std::string What;
    TObject* Sender;
    Single X, Y;
    bool operator==(const TSeen&) const = default;
  };
  struct THandlers {
    TMouseEvent Down, Up;
    TMouseMoveEvent Move;
    TMouseWheelEvent Wheel;
  } Stored;
  TObjectPtr<TCustomForm> Form;
  TKorvaneViewport* Viewport = nullptr;
  std::vector<TSeen> Seen;
};

TEST_F(ControllerOnViewportTest, DragsBecomeImpulsesAndTheViewportsOwnHandlersStillRun) {
  Controller->SetViewport(Viewport);
  ASSERT_EQ(Controller->Viewport(), Viewport);
  EXPECT_FALSE(HoldsStoredHandlers());
  // From (50, 50) to (60, 45): dx = 10, dy = -5.
  struct Case {
    TShiftState Shift;
    TPoint3D Impulse, ShiftImpulse;
  };
  const Case cases[] = {
      {{ssLeft}, {10, 5, 0}, {0, 0, 0}},           // rotate and move up/down
      {{ssLeft, ssRight}, {10, 5, 0}, {0, 0, 0}},  // the left button first
      {{ssRight}, {0, 0, 0}, {10, 0, 5}},          // shift sideways and along the view
      {{ssRight, ssShift}, {0, 0, 0}, {10, -5, 0}},  // shift sideways and up/down
      {{ssMiddle}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    Controller->Impulse = {};
    Controller->ShiftImpulse = {};
    Seen.clear();
    Drag(c.Shift, {50, 50}, {60, 45});
    ExpectPoint(Controller->Impulse, c.Impulse);
    ExpectPoint(Controller->ShiftImpulse, c.ShiftImpulse);
    EXPECT_EQ(Seen, (std::vector<TSeen>{{"down", Viewport, 50, 50}, {"move", Viewport, 60, 45},
                                        {"up", Viewport, 60, 45}}));
  }
  // Moves without a button down since the last press change nothing, and
  // every move updates the last position.
  Controller->Impulse = {};
  Form->MouseMove({ssLeft}, 80, 80);
  ExpectPoint(Controller->Impulse, {0, 0, 0});
  Form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 0, 0);
  Form->MouseMove({ssLeft}, 1, 2);
  Form->MouseMove({ssLeft}, 4, 6);
  ExpectPoint(Controller->Impulse, {4, -6, 0});
}

TEST_F(ControllerOnViewportTest, WheelZoomsAndIsHandledBeforeTheViewportsHandler) {
  Controller->SetViewport(Viewport);
  struct Case {
    TShiftState Shift;
    Integer Delta;
    Single Zoom;
  };
  const Case cases[] = {{{}, 120, 18}, {{ssShift}, 120, 240}, {{}, -120, -18}, {{ssShift, ssCtrl}, -240, -480}};
  for (const Case& c : cases) {
    Controller->Impulse = {};
    Seen.clear();
    Form->MouseWheel(c.Shift, c.Delta, 100, 50);
    EXPECT_FLOAT_EQ(Controller->Impulse.Z, c.Zoom) << c.Delta;
    EXPECT_EQ(Seen, (std::vector<TSeen>{{"wheel handled", Viewport, 0, 0}}));
  }
}

TEST_F(ControllerOnViewportTest, HandlersGoBackUnlessAThirdPartyTookThemMeanwhile) {
  // Linking twice takes the handlers once: the stored ones stay the
  // viewport's, so a press runs them once and does not recurse.
  Controller->SetViewport(Viewport);
  Controller->SetViewport(Viewport);
  Form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 5, 5);
  Form->MouseUp(TMouseButton::mbLeft, {ssLeft}, 5, 5);
  EXPECT_EQ(Seen.size(), 2u);
  Controller->SetViewport(nullptr);
  EXPECT_TRUE(HoldsStoredHandlers());
  EXPECT_EQ(Controller->Viewport(), nullptr);

  // A handler replaced after the link stays; the others go back.
  Controller->SetViewport(Viewport);
  const TMouseEvent other([](TObject*, TMouseButton, TShiftState, Single, Single) {});
  Viewport->OnMouseDown = other;
  Controller->SetViewport(nullptr);
  EXPECT_TRUE(Viewport->OnMouseDown == other);
  EXPECT_TRUE(Viewport->OnMouseUp == Stored.Up);
  EXPECT_TRUE(Viewport->OnMouseMove == Stored.Move);
  EXPECT_TRUE(Viewport->OnMouseWheel == Stored.Wheel);

  // Moving the controller to another viewport gives the first one back its
  // handlers.
  Viewport->OnMouseDown = Stored.Down;
  Controller->SetViewport(Viewport);
  auto* second = TKorvaneViewport::Create(Form.get());
  second->SetUsingDesignCamera(false);
  Controller->SetViewport(second);
  EXPECT_TRUE(HoldsStoredHandlers());
  EXPECT_FALSE(second->OnMouseDown == TMouseEvent{});

  // A controller that goes first gives them back too.
  Controller->SetViewport(Viewport);
  Controller.reset();
  EXPECT_TRUE(HoldsStoredHandlers());
  EXPECT_TRUE(second->OnMouseDown == TMouseEvent{});
}

TEST_F(ControllerOnViewportTest, FreedViewportIsForgottenAndTicksBracketItsUpdates) {
  Controller->SetViewport(Viewport);
  // A tick runs inside the viewport's update brackets, also when a handler
  // fails, and the next tick runs again.
  int updatesSeen = -1;
  bool fail = true;
  Controller->OnBeforeModify = TOnCameraControllerEvent([&](TObject*, TType, Single&) {
    updatesSeen = Viewport->IsUpdating() ? 1 : 0;
    if (fail) throw Exception("handler failed");
  });
  Controller->Impulse.Y = 5;
  EXPECT_THROW(Tick(33), Exception);
  EXPECT_GT(updatesSeen, 0);
  EXPECT_FALSE(Viewport->IsUpdating());
  EXPECT_FALSE(Controller->IsUpdating());
  fail = false;
  Tick(33);
  EXPECT_LT(Controller->Impulse.Y, 5);

  Controller->OnBeforeModify = {};
  Form.reset();
  EXPECT_EQ(Controller->Viewport(), nullptr);
  Controller->Impulse.Y = 5;
  EXPECT_NO_THROW(Tick(33));
  Controller->SetViewport(nullptr);
}

TEST_F(ControllerOnViewportTest, TheDesignRigFollowsDragsOnItsViewport) {
  // With the design camera the viewport's rig holds the mouse; without it
  // the viewport's handlers are its own again.
  Viewport->SetUsingDesignCamera(true);
  auto* rig = dynamic_cast<TKorvaneSmoothCameraController*>(Viewport->GetDesignCameraController());
  ASSERT_NE(rig, nullptr);
  EXPECT_EQ(rig->Viewport(), Viewport);
  EXPECT_TRUE(rig->Enabled());
  Drag({ssLeft}, {50, 50}, {90, 50});
  ExpectPoint(rig->Impulse, {40, 0, 0});
  EXPECT_EQ(Seen.size(), 3u);
  const Single before = rig->RotationAngle()->Y();
  Clock->Advance(100'000'000);
  rig->DoOnTimer(nullptr);
  EXPECT_GT(rig->RotationAngle()->Y(), before);

  Viewport->SetUsingDesignCamera(false);
  EXPECT_EQ(rig->Viewport(), nullptr);
  EXPECT_FALSE(rig->Enabled());
  EXPECT_TRUE(HoldsStoredHandlers());
}

}  // namespace CameraControllerTestTypes
