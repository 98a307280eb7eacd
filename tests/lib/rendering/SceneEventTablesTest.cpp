// Handlers that free what fired them, for the scene's senders: the
// particle emitter, the path data, the smooth camera controller, the render
// pass controller with the context's pass records, the renderer, and a
// frame's handlers freeing the viewport or its form. Each
// handler (a member function and a lambda) frees the sender, clears its
// container or frees its owner, on the road a user takes; nothing of what
// went may be touched afterwards, and what stays goes on working.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "lib/animation/Korvane.Particle.Emitter.h"
#include "lib/animation/Korvane.Utils.Path.h"
#include "lib/context/Korvane.Context.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/rendering/Korvane.Bokeh.h"
#include "lib/rendering/Korvane.Controller.Passes.Bokeh.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Korvane.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Korvane.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Korvane.Controller.Passes.FXAA.h"
#include "lib/rendering/Korvane.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Korvane.Controller.Passes.Voxelize.h"
#include "lib/rendering/Korvane.Renderer.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/objects/Application.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Json.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

const TTabledEvents kTabled{
    "TKorvaneParticleEmitter.OnDispose",
    "TKorvaneParticleEmitter.OnEmitted",
    "TKorvaneParticleEmitter.OnProcess",
    "TKorvaneParticleEmitter.OnStart",
    "TKorvaneParticleEmitter.OnStop",
    "TKorvanePath3DData.OnChanged",
    "TKorvaneRenderPassController.OnBeginRender",
    "TKorvaneRenderPassController.OnBeginSetup",
    "TKorvaneRenderPassController.OnEndRender",
    "TKorvaneRenderPassController.OnEndSetup",
    "TKorvaneSmoothCameraController.OnAfterModify",
    "TKorvaneSmoothCameraController.OnBeforeModify",
    "TRenderPass.OnApplyMaterial",
    "TRenderPass.OnBeginRendering",
    "TRenderPass.OnEndRendering",
    "TRenderer.OnCreateCompositeTexture",
};

// One case: the event (with the road taken to it), the handler kind and
// what the handler frees.
struct TFreeCase {
  std::string Event;
  THandlerKind Kind;
  std::string Frees;
};

void PrintTo(const TFreeCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Event << ", " << HandlerKindName(ACase.Kind) << " handler frees the " << ACase.Frees;
}

std::string CaseName(const testing::TestParamInfo<TFreeCase>& AInfo) {
  return GTestName(AInfo.param.Event, HandlerKindName(AInfo.param.Kind), AInfo.param.Frees);
}

std::vector<TFreeCase> Cases(const std::vector<std::string>& AEvents, const std::vector<std::string>& AFrees) {
  std::vector<TFreeCase> cases;
  for (const std::string& e : AEvents)
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda})
      for (const std::string& f : AFrees) cases.push_back({e, kind, f});
  return cases;
}

// ---------------------------------------------------------------------------
// The particle emitter on its timer, owned by a component and parented to a
// dummy (a parent frees its children).

class ParticleEmitterFreedTest : public testing::TestWithParam<TFreeCase> {
 protected:
  void SetUp() override {
    SetClock(Clock);
    Owner = TComponent::Create(nullptr);
    Parent = TDummy::Create(nullptr);
    Emitter = TKorvaneParticleEmitter::Create(Owner);
    Emitter->SetParent(Parent);
    Emitter->SetParticleLifeTime(TParticlePreset::Create(10, 10, 1000, false));
  }
  void TearDown() override {
    if (OwnerLife.Alive()) Owner->Free();
    if (ParentLife.Alive()) Parent->Free();
    SetClock(nullptr);
  }
  void Free(const std::string& AWhat) {
    if (AWhat == "emitter")
      Emitter->Free();
    else if (AWhat == "owner")
      Owner->Free();
    else
      Parent->Free();
  }

  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>(0);
  TComponent* Owner = nullptr;
  TDummy* Parent = nullptr;
  TKorvaneParticleEmitter* Emitter = nullptr;
  TLifeWatch OwnerLife, ParentLife;
};

TEST_P(ParticleEmitterFreedTest, EveryEventSurvivesAHandlerFreeingTheEmitter) {
  const TFreeCase& c = GetParam();
  OwnerLife = Owner->Life();
  ParentLife = Parent->Life();
  const TLifeWatch emitter = Emitter->Life();
  THandlerHost<TNotifyEvent> notify;
  THandlerHost<TOnAutoEmitProcess> process;
  THandlerHost<TOnParticleNotifyEvent> particle;
  const auto action = [this, what = c.Frees] { Free(what); };
  int calls = 0;
  if (c.Event == "OnStart") {
    Emitter->OnStart = notify.Event(c.Kind);
    notify.Arm(action);
    Emitter->Start();
  } else if (c.Event == "OnStop (auto stop)") {
    // The emission time is over before a particle was made: the step stops.
    Emitter->SetMaxAutoEmitTime(1);
    Emitter->OnStop = notify.Event(c.Kind);
    Emitter->Start();
    notify.Arm(action);
  } else if (c.Event == "OnStop (mode change)") {
    Emitter->OnStop = notify.Event(c.Kind);
    Emitter->Start();
    notify.Arm(action);
    Emitter->SetAsync(true);
  } else if (c.Event == "OnProcess") {
    Emitter->OnProcess = process.Event(c.Kind);
    process.Arm(action);
    Emitter->Start();
  } else if (c.Event == "OnEmitted") {
    Emitter->OnEmitted = particle.Event(c.Kind);
    // The third of a step's batch.
    particle.Arm(action, [&calls](TObject*, PKorvaneParticle) { return ++calls == 3; });
    Emitter->Start();
  } else if (c.Event == "OnDispose (step)") {
    // Without reuse the step disposes of a dead particle when it would make
    // a new one from it.
    Emitter->SetReuse(false);
    Emitter->OnDispose = particle.Event(c.Kind);
    particle.Arm(action);
    Emitter->Start();
  } else {  // OnDispose (Clear)
    Emitter->SetAutoEmit(false);
    for (int i = 0; i < 4; ++i) Emitter->EmitParticle({0, 0, 0});
    Emitter->OnDispose = particle.Event(c.Kind);
    particle.Arm(action, [&calls](TObject*, PKorvaneParticle) { return ++calls == 2; });
    Emitter->Clear();
  }
  Application->Pump(100, 16);
  EXPECT_TRUE(notify.Ran() && process.Ran() && particle.Ran());
  EXPECT_FALSE(emitter.Alive());
  EXPECT_EQ(c.Frees != "owner", OwnerLife.Alive());
  EXPECT_EQ(c.Frees != "parent", ParentLife.Alive());
}

INSTANTIATE_TEST_SUITE_P(Events, ParticleEmitterFreedTest,
                         testing::ValuesIn(Cases({"OnStart", "OnStop (auto stop)", "OnStop (mode change)", "OnProcess",
                                                  "OnEmitted", "OnDispose (step)", "OnDispose (Clear)"},
                                                 {"emitter", "owner", "parent"})),
                         CaseName);

// ---------------------------------------------------------------------------
// Path data: the shapes built of several steps, each telling OnChanged. A
// path on its own is freed itself; the path of a path animation goes with
// the animation.

class PathFreedTest : public testing::TestWithParam<TFreeCase> {};

TEST_P(PathFreedTest, EveryBuilderSurvivesAHandlerFreeingThePath) {
  const TFreeCase& c = GetParam();
  TKorvanePath3DAnimation* animation = nullptr;
  TKorvanePath3DData* path = nullptr;
  if (c.Frees == "owner") {
    animation = TKorvanePath3DAnimation::Create(nullptr);
    path = animation->Path();
  } else {
    path = TKorvanePath3DData::Create();
  }
  if (c.Event == "OnChanged (FitToBox)") path->AddEllipse(TRectF::Create(0, 0, 4, 2));
  const TLifeWatch life = path->Life();
  THandlerHost<TNotifyEvent> host;
  path->OnChanged = host.Event(c.Kind);
  // The second step of the shape.
  int calls = 0;
  host.Arm([&] { animation ? animation->Free() : path->Free(); }, [&calls](TObject*) { return ++calls == 2; });
  if (c.Event == "OnChanged (AddEllipse)") {
    path->AddEllipse(TRectF::Create(0, 0, 4, 2));
  } else if (c.Event == "OnChanged (AddRectangle)") {
    path->AddRectangle(TRectF::Create(0, 0, 4, 2), 0.5f, 0.5f, AllCorners);
  } else if (c.Event == "OnChanged (SetData)") {
    path->SetData("M 0,0,0 L 1,1,0 2,2,0 3,3,0 Z");
  } else {
    path->FitToBox(TBoundingBox::Create(TPoint3D{0, 0, 0}, TPoint3D{1, 1, 1}));
  }
  EXPECT_TRUE(host.Ran());
  EXPECT_FALSE(life.Alive());
}

INSTANTIATE_TEST_SUITE_P(Events, PathFreedTest,
                         testing::ValuesIn(Cases({"OnChanged (AddEllipse)", "OnChanged (AddRectangle)",
                                                  "OnChanged (SetData)", "OnChanged (FitToBox)"},
                                                 {"path", "owner"})),
                         CaseName);

// ---------------------------------------------------------------------------
// The smooth camera controller's tick, with impulses of every kind: the
// handler frees the controller, its camera or the viewport it sits in, at
// the first change of each kind, told by the modify events or by the
// position the change sets (the rig's place or turn, the camera's place).

struct TCameraCase {
  std::string Event;
  TKorvaneSmoothCameraControlType Type;
  THandlerKind Kind;
  std::string Frees;
};

class CameraControllerFreedTest : public testing::TestWithParam<TCameraCase> {
 protected:
  void SetUp() override {
    SetClock(Clock);
    Form = TCustomForm::CreateNew<TForm>(nullptr);
    Form->SetClientSize(64, 64);
    Viewport = TKorvaneViewport::Create(Form);
    Viewport->SetUsingDesignCamera(false);
    Controller = TKorvaneSmoothCameraController::Create(Form);
    Controller->SetParent(Viewport);
    Controller->SetViewport(Viewport);
    Camera = TKorvaneCamera::Create(Form);
    Controller->SetCamera(Camera);
  }
  void TearDown() override {
    Form->Free();
    SetClock(nullptr);
  }

  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>(0);
  TCustomForm* Form = nullptr;
  TKorvaneViewport* Viewport = nullptr;
  TKorvaneSmoothCameraController* Controller = nullptr;
  TKorvaneCamera* Camera = nullptr;

  TNotifyEvent& PositionEvent(TKorvaneSmoothCameraControlType AType) {
    using T = TKorvaneSmoothCameraControlType;
    switch (AType) {
      case T::scctRotateY:
        return Controller->RotationAngle()->OnChangeY;
      case T::scctMoveY:
        return Camera->Position()->OnChangeY;
      case T::scctZoom:
        return Camera->Position()->OnChangeZ;
      default:  // the shifts move the rig
        return Controller->Position()->OnChange;
    }
  }
};

TEST_P(CameraControllerFreedTest, EveryChangeSurvivesAHandlerFreeingTheController) {
  const TCameraCase& c = GetParam();
  const TLifeWatch controller = Controller->Life();
  const TLifeWatch camera = Camera->Life();
  const TLifeWatch viewport = Viewport->Life();
  THandlerHost<TOnCameraControllerEvent> host;
  THandlerHost<TNotifyEvent> moved;
  const auto action = [&] {
    if (c.Frees == "controller")
      Controller->Free();
    else if (c.Frees == "camera")
      Camera->Free();
    else
      Viewport->Free();
  };
  if (c.Event == "PositionOnChange") {
    PositionEvent(c.Type) = moved.Event(c.Kind);
    moved.Arm(action);
  } else {
    (c.Event == "OnBeforeModify" ? Controller->OnBeforeModify : Controller->OnAfterModify) = host.Event(c.Kind);
    host.Arm(action,
             [type = c.Type](TObject*, TKorvaneSmoothCameraControlType AType, Single&) { return AType == type; });
  }
  Controller->Impulse = {50, 50, 50};
  Controller->ShiftImpulse = {50, 50, 50};
  Application->Pump(100, 33);
  EXPECT_TRUE(host.Ran() && moved.Ran());
  // The camera is the controller's child, the controller the viewport's.
  EXPECT_EQ(c.Frees == "camera", controller.Alive());
  EXPECT_FALSE(camera.Alive());
  EXPECT_EQ(c.Frees != "viewport", viewport.Alive());
  if (controller.Alive()) {
    // The controller goes on ticking without its camera.
    Controller->Impulse = {50, 50, 50};
    Application->Pump(100, 33);
    EXPECT_EQ(Controller->Camera(), nullptr);
  }
}

std::vector<TCameraCase> CameraCases() {
  using T = TKorvaneSmoothCameraControlType;
  std::vector<TCameraCase> cases;
  for (const char* e : {"OnBeforeModify", "OnAfterModify"})
    for (T type : {T::scctShiftX, T::scctShiftY, T::scctShiftZ, T::scctRotateY, T::scctMoveY, T::scctZoom})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda})
        for (const char* f : {"controller", "camera", "viewport"}) cases.push_back({e, type, kind, f});
  for (T type : {T::scctShiftX, T::scctRotateY, T::scctMoveY, T::scctZoom})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda})
      for (const char* f : {"controller", "camera", "viewport"}) cases.push_back({"PositionOnChange", type, kind, f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, CameraControllerFreedTest, testing::ValuesIn(CameraCases()),
                         [](const testing::TestParamInfo<TCameraCase>& AInfo) {
                           return AInfo.param.Event + "_" + std::to_string(static_cast<int>(AInfo.param.Type)) +
                                  "_" + HandlerKindName(AInfo.param.Kind) + "_" + AInfo.param.Frees;
                         });

// ---------------------------------------------------------------------------
// A depth pass in a lit scene's frame: its controller's events, the
// context's pass record's events and the pass's renderer's event. The
// handler frees the pass (its controller), clears the context's passes
// (the record's container) or removes the record, or frees the renderer.

class RenderPassFreedTest : public testing::TestWithParam<TFreeCase> {
 protected:
  void SetUp() override {
    Pass = TKorvaneRenderPassCustomDepth::Create(Scene.Form, "Depth");
    Pass->SetViewport(Scene.Viewport);
    Scene.Viewport->RenderManual();
  }
  TKorvaneContext* MainContext() const {
    return dynamic_cast<TKorvaneContext*>(Scene.Viewport->MainPassRenderer()->SharedContext());
  }
  TRenderPass* Record() const {
    TRenderPass* record = nullptr;
    MainContext()->RenderPasses()->TryGetValue("Depth", record);
    return record;
  }
  void Free(const std::string& AWhat) {
    if (AWhat == "pass")
      Pass->Free();
    else if (AWhat == "passes")
      MainContext()->RenderPasses()->Clear();
    else if (AWhat == "record")
      MainContext()->RenderPasses()->Remove("Depth");
    else
      Pass->Renderer()->Free();
  }

  TLitScene Scene{16, 16};
  TKorvaneRenderPassCustomDepth* Pass = nullptr;
};

TEST_P(RenderPassFreedTest, EveryEventSurvivesAHandlerFreeingThePass) {
  const TFreeCase& c = GetParam();
  ASSERT_NE(nullptr, Record());
  const TLifeWatch pass = Pass->Life();
  const TLifeWatch record = Record()->Life();
  THandlerHost<TRenderPassEvent> controllerHost;
  THandlerHost<TOnRenderingPass> recordHost;
  THandlerHost<TOnRenderPassApplyMaterial> materialHost;
  THandlerHost<TOnRendererCreateCompositeTexture> rendererHost;
  const auto action = [this, what = c.Frees] { Free(what); };
  if (c.Event == "OnBeginSetup") {
    Pass->OnBeginSetup = controllerHost.Event(c.Kind);
  } else if (c.Event == "OnEndSetup") {
    Pass->OnEndSetup = controllerHost.Event(c.Kind);
  } else if (c.Event == "OnBeginRender") {
    Pass->OnBeginRender = controllerHost.Event(c.Kind);
  } else if (c.Event == "OnEndRender") {
    Pass->OnEndRender = controllerHost.Event(c.Kind);
  } else if (c.Event == "OnBeginRendering") {
    Record()->OnBeginRendering = recordHost.Event(c.Kind);
  } else if (c.Event == "OnEndRendering") {
    Record()->OnEndRendering = recordHost.Event(c.Kind);
  } else if (c.Event == "OnApplyMaterial") {
    Record()->OnApplyMaterial = materialHost.Event(c.Kind);
  }
  if (c.Event == "OnBeginRendering" || c.Event == "OnEndRendering")
    recordHost.Arm(action);
  else if (c.Event == "OnApplyMaterial")
    materialHost.Arm(action);
  else if (c.Event != "OnCreateCompositeTexture")
    controllerHost.Arm(action);
  if (c.Event == "OnCreateCompositeTexture") {
    // The pass resized to a size of its own makes its renderer's target anew.
    Pass->Renderer()->OnCreateCompositeTexture = rendererHost.Event(c.Kind);
    rendererHost.Arm(action);
    Pass->SetOverwriteViewportSize(true);
    Pass->SetViewportSize({8, 8});
  }
  Scene.Viewport->RenderManual();
  EXPECT_TRUE(controllerHost.Ran() && recordHost.Ran() && materialHost.Ran() && rendererHost.Ran());
  EXPECT_EQ(c.Frees == "pass", !pass.Alive());
  EXPECT_FALSE(record.Alive() && c.Frees != "renderer");
  // The frames after it draw the scene.
  Scene.Viewport->RenderManual();
  TObjectPtr<TBitmap> shot(Scene.Viewport->MakeScreenshot());
  EXPECT_GT(Red(PixelOf(shot.get(), 8, 8)), 100);
}

std::vector<TFreeCase> RenderPassCases() {
  // OnApplyMaterial is told in the middle of a draw into the pass's own
  // context, which goes with the pass.
  std::vector<TFreeCase> cases = Cases({"OnBeginSetup", "OnEndSetup", "OnBeginRender", "OnEndRender",
                                        "OnBeginRendering", "OnEndRendering", "OnApplyMaterial"},
                                       {"pass", "passes", "record"});
  for (const TFreeCase& c : Cases({"OnCreateCompositeTexture"}, {"renderer", "pass"})) cases.push_back(c);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, RenderPassFreedTest, testing::ValuesIn(RenderPassCases()), CaseName);

// ---------------------------------------------------------------------------
// The controller's four events on every class of pass, each made as its
// user makes it (a user's pass on the viewport, an internal pass by the
// viewport's renderer, an embedded one by its owner), in a lit scene's
// frame: the handler frees the pass, the viewport or its form, or raises.
// Freed, the frame ends where the handler returns and the next frame (of a
// new scene when the viewport went) draws; raised through, the error
// reaches the caller of the frame, and the next frame draws.

const TTabledClasses kPassClasses{
    "TKorvaneRenderPassController",
    {"TKorvaneRenderPassBlur", "TKorvaneRenderPassBokeh", "TKorvaneRenderPassCustomDepth",
     "TKorvaneRenderPassDeferredComposite", "TKorvaneRenderPassEmbeddedGlobalIllum",
     "TKorvaneRenderPassEmbeddedVoxelize", "TKorvaneRenderPassEmissiveBlur", "TKorvaneRenderPassEnvironment",
     "TKorvaneRenderPassFXAA", "TKorvaneRenderPassGlobalIllumBlur",
     "TKorvaneRenderPassReflection", "TKorvaneRenderPassRefraction", "TKorvaneRenderPassSMStoreDepth",
     "TKorvaneRenderPassVSMBlur", "TKorvaneRenderPassVSMStoreDepth", "TKorvaneRenderPassVoxelize"}};

// A pass of a class in AScene, drawn by its frames.
struct TPassKind {
  std::string ClassName;
  std::function<TKorvaneRenderPassController*(TLitScene& AScene)> Make;
  // The viewport's renderer runs it: freed, the next frame names it
  // missing, and a resize makes it anew.
  bool Internal = false;
};

TCompositeRenderer* MainComposite(TLitScene& AScene) {
  return dynamic_cast<TCompositeRenderer*>(AScene.Viewport->MainPassRenderer());
}

// An internal pass of the viewport's renderer, with global illumination,
// the emissive blur and FXAA on.
TPassKind Internal(const std::string& AClass,
                   const std::function<TKorvaneRenderPassController*(TCompositeRenderer*)>& APass) {
  return {AClass, [APass](TLitScene& S) {
            S.Viewport->SetGlobalIllumDetail(1);
            S.Viewport->SetEmissiveBlur(1);
            S.Viewport->SetFXAA(1);
            S.Viewport->RenderManual();
            return APass(MainComposite(S));
          },
          true};
}

// A user's pass of class P on the viewport.
template <class P>
TPassKind Placed(const std::string& AClass, const std::function<void(P*, TLitScene&)>& ASetUp = nullptr) {
  return {AClass, [ASetUp](TLitScene& S) -> TKorvaneRenderPassController* {
            P* pass = P::Create(S.Form, "Tabled");
            if (ASetUp) ASetUp(pass, S);
            pass->SetViewport(S.Viewport);
            return pass;
          }};
}

const std::vector<TPassKind>& PassKinds() {
  static const std::vector<TPassKind> kinds = {
      Placed<TKorvaneRenderPassBlur>("TKorvaneRenderPassBlur"),
      {"TKorvaneRenderPassBokeh",
       [](TLitScene& S) -> TKorvaneRenderPassController* {
         auto* bokeh = TKorvaneBokeh::Create(S.Form);
         bokeh->SetViewport(S.Viewport);
         return bokeh->MainPass();
       }},
      Placed<TKorvaneRenderPassCustomDepth>("TKorvaneRenderPassCustomDepth"),
      Internal("TKorvaneRenderPassDeferredComposite", [](TCompositeRenderer* R) { return R->DeferredCompositeCtrl(); }),
      Internal("TKorvaneRenderPassEmbeddedGlobalIllum", [](TCompositeRenderer* R) { return R->GlobalIllumCtrl(); }),
      Internal("TKorvaneRenderPassEmbeddedVoxelize", [](TCompositeRenderer* R) { return R->VoxelizeCtrl(); }),
      Internal("TKorvaneRenderPassEmissiveBlur", [](TCompositeRenderer* R) { return R->EmissiveBlurCtrl(); }),
      // Captured on every frame.
      Placed<TKorvaneRenderPassEnvironment>(
          "TKorvaneRenderPassEnvironment", [](TKorvaneRenderPassEnvironment* P, TLitScene&) { P->SetIsDynamic(true); }),
      Internal("TKorvaneRenderPassFXAA", [](TCompositeRenderer* R) { return R->FXAACtrl(); }),
      Internal("TKorvaneRenderPassGlobalIllumBlur", [](TCompositeRenderer* R) { return R->GlobalIllumBlurCtrl(); }),
      Placed<TKorvaneRenderPassReflection>("TKorvaneRenderPassReflection"),
      Placed<TKorvaneRenderPassRefraction>("TKorvaneRenderPassRefraction"),
      Placed<TKorvaneRenderPassSMStoreDepth>(
          "TKorvaneRenderPassSMStoreDepth", [](TKorvaneRenderPassSMStoreDepth* P, TLitScene& S) { P->SetLight(S.Light); }),
      Placed<TKorvaneRenderPassVSMBlur>("TKorvaneRenderPassVSMBlur",
                                        [](TKorvaneRenderPassVSMBlur* P, TLitScene& S) {
                                          auto* depth = TKorvaneRenderPassVSMStoreDepth::Create(S.Form, "VSM");
                                          depth->SetLight(S.Light);
                                          depth->SetViewport(S.Viewport);
                                          P->SetVSMStoreDepth(depth);
                                        }),
      Placed<TKorvaneRenderPassVSMStoreDepth>(
          "TKorvaneRenderPassVSMStoreDepth", [](TKorvaneRenderPassVSMStoreDepth* P, TLitScene& S) { P->SetLight(S.Light); }),
      Placed<TKorvaneRenderPassVoxelize>("TKorvaneRenderPassVoxelize"),
  };
  return kinds;
}

struct TPassCase {
  std::string Class;
  std::string Event;
  THandlerKind Kind;
  std::string Does;  // frees the pass, the viewport or the form, or raises
};

void PrintTo(const TPassCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Class << ", " << ACase.Event << ", " << HandlerKindName(ACase.Kind) << " handler "
        << ACase.Does;
}

class PassControllerFreedTest : public testing::TestWithParam<TPassCase> {};

TEST_P(PassControllerFreedTest, EveryEventOfEveryPassSurvivesItsHandler) {
  const TPassCase& c = GetParam();
  auto scene = std::make_unique<TLitScene>(16, 16);
  TKorvaneRenderPassController* pass = nullptr;
  bool internal = false;
  for (const TPassKind& kind : PassKinds())
    if (kind.ClassName == c.Class) {
      pass = kind.Make(*scene);
      internal = kind.Internal;
    }
  ASSERT_NE(nullptr, pass);
  ASSERT_EQ(c.Class, pass->ClassName());
  scene->Viewport->RenderManual();
  const TLifeWatch passLife = pass->Life();
  const TLifeWatch viewport = scene->Viewport->Life();
  THandlerHost<TRenderPassEvent> host;
  TRenderPassEvent& event = c.Event == "OnBeginSetup"  ? pass->OnBeginSetup
                            : c.Event == "OnEndSetup"  ? pass->OnEndSetup
                            : c.Event == "OnBeginRender" ? pass->OnBeginRender
                                                         : pass->OnEndRender;
  event = host.Event(c.Kind);
  if (c.Does == "raises")
    host.Arm(RaiseHandler());
  else
    host.Arm([&] {
      if (c.Does == "frees the pass")
        pass->Free();
      else if (c.Does == "frees the viewport")
        scene->Viewport->Free();
      else
        std::exchange(scene->Form, nullptr)->Free();
    });
  if (c.Does == "raises")
    EXPECT_THROW(scene->Viewport->RenderManual(), EHandlerRaised);
  else
    scene->Viewport->RenderManual();
  ASSERT_TRUE(host.Ran());
  EXPECT_EQ(c.Does != "raises", !passLife.Alive() || c.Does == "frees the viewport");
  EXPECT_EQ(c.Does == "frees the viewport" || c.Does == "frees the form", !viewport.Alive());
  if (!viewport.Alive()) {
    if (!scene->Form) scene->Form = TCustomForm::CreateNew<TForm>(nullptr);
    scene = std::make_unique<TLitScene>(16, 16);
  }
  if (internal && c.Does == "frees the pass") {
    // The renderer heard of it.
    try {
      scene->Viewport->RenderManual();
      ADD_FAILURE() << "the frame without its pass drew";
    } catch (const Exception& E) {
      EXPECT_NE(std::string::npos, E.Message().find("renderer do not contain")) << E.Message();
    }
    scene->Form->SetClientSize(18, 18);
  }
  // The next frames draw.
  scene->Viewport->RenderManual();
  scene->Viewport->RenderManual();
  TObjectPtr<TBitmap> shot(scene->Viewport->MakeScreenshot());
  EXPECT_GT(Red(PixelOf(shot.get(), 8, 8)), 100);
}

std::vector<TPassCase> PassCases() {
  std::vector<TPassCase> cases;
  for (const TPassKind& kind : PassKinds())
    for (const char* event : {"OnBeginSetup", "OnEndSetup", "OnBeginRender", "OnEndRender"})
      for (THandlerKind handler : {THandlerKind::Member, THandlerKind::Lambda})
        for (const char* does : {"frees the pass", "frees the viewport", "frees the form", "raises"})
          cases.push_back({kind.ClassName, event, handler, does});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, PassControllerFreedTest, testing::ValuesIn(PassCases()),
                         [](const testing::TestParamInfo<TPassCase>& AInfo) {
                           return GTestName(AInfo.param.Class, AInfo.param.Event,
                                            HandlerKindName(AInfo.param.Kind), AInfo.param.Does);
                         });

// The renderer's own event on every class of renderer. A renderer made by
// hand (its owner neither a viewport nor a pass) makes its context at its
// first resize, and the forward renderer also when its targets are attached
// before; a viewport's renderer (each type its renderer switch makes) makes
// it anew when the form is resized. The handler frees the renderer (by
// hand, or by the viewport's renderer switch), frees the viewport or its
// form, or raises: the call ends without touching what went, and what
// stays draws again.

const TTabledClasses kRendererClasses{"TRenderer", {"TLegacyRenderer", "TCompositeRenderer", "TForwardRenderer"}};

struct TRendererCase {
  std::string Class;
  std::string Road;
  std::string Does;
  THandlerKind Kind;
};

void PrintTo(const TRendererCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Class << ", " << ACase.Road << ", " << HandlerKindName(ACase.Kind) << " handler " << ACase.Does;
}

TRenderer* MakeRenderer(const std::string& AClass, TComponent* AOwner) {
  if (AClass == "TLegacyRenderer")
    return TLegacyRenderer::Create("Hand", AOwner, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
  if (AClass == "TCompositeRenderer")
    return TCompositeRenderer::Create("Hand", AOwner, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
  return TForwardRenderer::Create("Hand", AOwner, TRendererFlags{}, TOnRendererCreateCompositeTexture{});
}

// The renderer owns the texture its OnCreateCompositeTexture handler
// gives it: a handler that gives one and frees the renderer leaves the
// texture to go with the renderer, not to leak.
TEST(RendererTextureTest, ATextureGivenByAHandlerThatFreedTheRendererGoesWithIt) {
  for (const char* cls : {"TLegacyRenderer", "TCompositeRenderer", "TForwardRenderer"}) {
    SCOPED_TRACE(cls);
    TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
    TRenderer* renderer = MakeRenderer(cls, owner.get());
    TLifeWatch texture;
    renderer->OnCreateCompositeTexture =
        TOnRendererCreateCompositeTexture([&](TObject*, TPoint&, Single, TKorvaneTextureBitmap*& ATexture) {
          ATexture = CreateKorvaneTextureBitmap();
          texture = ATexture->Life();
          renderer->Free();
        });
    renderer->Resize({16, 16}, 1);
    EXPECT_FALSE(texture.Alive());
  }
}

class RendererEventsTest : public testing::TestWithParam<TRendererCase> {};

TEST_P(RendererEventsTest, AHandlerThatFreesTheRendererOrItsOwnerOrRaisesEndsTheCallSoundly) {
  const TRendererCase& c = GetParam();
  THandlerHost<TOnRendererCreateCompositeTexture> host;
  bool raised = false;
  // The renderer's construction wraps what the handler raised in its own
  // message.
  const auto call = [&](const std::function<void()>& ARoad) {
    try {
      ARoad();
    } catch (const Exception& E) {
      raised = true;
      EXPECT_NE(std::string::npos, E.Message().find("the handler raised")) << E.Message();
    }
  };
  if (c.Road == "resize" || c.Road == "attach targets") {
    TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
    TRenderer* renderer = MakeRenderer(c.Class, owner.get());
    ASSERT_EQ(c.Class, renderer->ClassName());
    const TLifeWatch life = renderer->Life();
    renderer->OnCreateCompositeTexture = host.Event(c.Kind);
    if (c.Does == "frees the renderer")
      host.Arm([&] { renderer->Free(); });
    else
      host.Arm(RaiseHandler());
    call([&] {
      if (c.Road == "resize")
        renderer->Resize({16, 16}, 1);
      else
        static_cast<TForwardRenderer*>(renderer)->AttachTargets();
    });
    EXPECT_TRUE(host.Ran());
    EXPECT_EQ(c.Does == "raises", raised);
    EXPECT_EQ(c.Does == "raises", life.Alive());
    if (life.Alive()) {
      // The renderer goes on: its next resize makes the context.
      const int calls = host.Calls();
      renderer->Resize({16, 16}, 1);
      EXPECT_EQ(calls + 1, host.Calls());
      EXPECT_NE(nullptr, renderer->SharedContext());
      renderer->Free();
    }
    return;
  }
  const TRendererType type =
      c.Class == "TLegacyRenderer" ? TRendererType::LegacyRenderer : TRendererType::ForwardRenderer;
  TLitScene scene(16, 16, false, type);
  scene.Viewport->RenderManual();
  ASSERT_EQ(c.Class, scene.Viewport->MainPassRenderer()->ClassName());
  const TLifeWatch viewport = scene.Viewport->Life();
  const TLifeWatch renderer = scene.Viewport->MainPassRenderer()->Life();
  scene.Viewport->MainPassRenderer()->OnCreateCompositeTexture = host.Event(c.Kind);
  if (c.Does == "frees the viewport")
    host.Arm([&] { scene.Viewport->Free(); });
  else if (c.Does == "frees the form")
    host.Arm([&] { std::exchange(scene.Form, nullptr)->Free(); });
  else if (c.Does == "switches the renderer")
    host.Arm([&] {
      scene.Viewport->SetRendererType(type == TRendererType::ForwardRenderer ? TRendererType::LegacyRenderer
                                                                              : TRendererType::ForwardRenderer);
    });
  else
    host.Arm(RaiseHandler());
  call([&] { scene.Form->SetClientSize(24, 20); });
  EXPECT_TRUE(host.Ran());
  EXPECT_EQ(c.Does == "raises", raised);
  EXPECT_EQ(c.Does == "frees the viewport" || c.Does == "frees the form", !viewport.Alive());
  EXPECT_EQ(c.Does != "raises", !renderer.Alive());
  if (!viewport.Alive()) {
    if (!scene.Form) scene.Form = TCustomForm::CreateNew<TForm>(nullptr);
    TLitScene again(16, 16, false, type);
    again.Viewport->RenderManual();
    TObjectPtr<TBitmap> shot(again.Viewport->MakeScreenshot());
    EXPECT_GT(Red(PixelOf(shot.get(), 8, 8)), 100);
    return;
  }
  // The viewport draws on, at the form's new size (once more after a raise).
  if (raised) scene.Form->SetClientSize(16, 16);
  scene.Viewport->RenderManual();
  TObjectPtr<TBitmap> shot(scene.Viewport->MakeScreenshot());
  EXPECT_GT(Red(PixelOf(shot.get(), shot->Width() / 2, shot->Height() / 2)), 100);
}

std::vector<TRendererCase> RendererCases() {
  std::vector<TRendererCase> cases;
  const auto add = [&](const std::string& AClass, const std::string& ARoad, const std::vector<std::string>& ADoes) {
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda})
      for (const std::string& does : ADoes) cases.push_back({AClass, ARoad, does, kind});
  };
  for (const char* cls : {"TLegacyRenderer", "TCompositeRenderer", "TForwardRenderer"})
    add(cls, "resize", {"frees the renderer", "raises"});
  add("TForwardRenderer", "attach targets", {"frees the renderer", "raises"});
  for (const char* cls : {"TLegacyRenderer", "TForwardRenderer"})
    add(cls, "viewport resize",
        {"frees the viewport", "frees the form", "switches the renderer", "raises"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, RendererEventsTest, testing::ValuesIn(RendererCases()),
                         [](const testing::TestParamInfo<TRendererCase>& AInfo) {
                           return GTestName(AInfo.param.Class, AInfo.param.Road,
                                            HandlerKindName(AInfo.param.Kind), AInfo.param.Does);
                         });

// ---------------------------------------------------------------------------
// A pass's material told of its new input in the middle of the pass's
// draw: the FXAA and the emissive blur of the viewport's composite, in
// iterations (each after the first reads the one before). The handler frees the viewport or its form, or
// raises: the frame ends where it returns, and what stays draws again.

struct TPassMaterialCase {
  std::string Pass;
  std::string Does;
  THandlerKind Kind;
};

void PrintTo(const TPassMaterialCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Pass << ", " << HandlerKindName(ACase.Kind) << " handler " << ACase.Does;
}

class PassMaterialInFrameTest : public testing::TestWithParam<TPassMaterialCase> {};

TEST_P(PassMaterialInFrameTest, TheFrameEndsWhereTheHandlerReturns) {
  const TPassMaterialCase& c = GetParam();
  TLitScene scene(16, 16);
  if (c.Pass == "FXAA") {
    scene.Viewport->SetFXAA(2);
  } else {
    scene.Viewport->SetEmissiveBlur(4);
  }
  scene.Viewport->RenderManual();
  auto* renderer = dynamic_cast<TCompositeRenderer*>(scene.Viewport->MainPassRenderer());
  ASSERT_NE(nullptr, renderer);
  TMaterial* material = nullptr;
  if (c.Pass == "FXAA") {
    ASSERT_NE(nullptr, renderer->FXAACtrl());
    material = renderer->FXAACtrl()->FXAAMaterial();
  } else {
    ASSERT_NE(nullptr, renderer->EmissiveBlurCtrl());
    material = renderer->EmissiveBlurCtrl()->BlurMaterial();
  }
  ASSERT_NE(nullptr, material);
  const TLifeWatch viewport = scene.Viewport->Life();
  THandlerHost<TEvent<void(TObject*)>> host;
  material->OnChange = host.Event(c.Kind);
  if (c.Does == "frees the viewport")
    host.Arm([&] { scene.Viewport->Free(); });
  else if (c.Does == "frees the form")
    host.Arm([&] { std::exchange(scene.Form, nullptr)->Free(); });
  else if (c.Does == "resizes the pass's renderer")
    // The renderer makes its context anew: the pass's scene is drawn into
    // one that went.
    host.Arm([&] {
      TKorvaneRenderPassController* pass = c.Pass == "FXAA" ? static_cast<TKorvaneRenderPassController*>(renderer->FXAACtrl())
                                                           : renderer->EmissiveBlurCtrl();
      pass->Renderer()->SetSize(TPoint{24, 24});
    });
  else
    host.Arm(RaiseHandler());
  bool raised = false;
  try {
    scene.Viewport->RenderManual();
  } catch (const EHandlerRaised&) {
    raised = true;
  }
  EXPECT_TRUE(host.Ran());
  EXPECT_EQ(c.Does == "frees the viewport" || c.Does == "frees the form", !viewport.Alive());
  if (!viewport.Alive()) {
    if (!scene.Form) scene.Form = TCustomForm::CreateNew<TForm>(nullptr);
    TLitScene again(16, 16);
    again.Viewport->RenderManual();
    TObjectPtr<TBitmap> shot(again.Viewport->MakeScreenshot());
    EXPECT_GT(Red(PixelOf(shot.get(), 8, 8)), 100);
    return;
  }
  // A raise reaches the frame's caller or its report; the next frame draws.
  (void)raised;
  scene.Viewport->RenderManual();
  TObjectPtr<TBitmap> shot(scene.Viewport->MakeScreenshot());
  EXPECT_GT(Red(PixelOf(shot.get(), 8, 8)), 100);
}

std::vector<TPassMaterialCase> PassMaterialCases() {
  std::vector<TPassMaterialCase> cases;
  for (const char* pass : {"FXAA", "emissive blur"})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda})
      for (const char* does : {"frees the viewport", "frees the form", "resizes the pass's renderer", "raises"})
        cases.push_back({pass, does, kind});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, PassMaterialInFrameTest, testing::ValuesIn(PassMaterialCases()),
                         [](const testing::TestParamInfo<TPassMaterialCase>& AInfo) {
                           return GTestName(AInfo.param.Pass, HandlerKindName(AInfo.param.Kind), AInfo.param.Does);
                         });

// ---------------------------------------------------------------------------
// The same frame, with a handler that frees the viewport drawing it or the
// form holding both: a control's OnRender (in the depth pass, then in the
// main pass) and every pass event. The frame is given up where the handler
// returns; a new viewport on a new form draws again.

class ViewportFreedInFrameTest : public testing::TestWithParam<TFreeCase> {
 protected:
  void SetUp() override {
    Pass = TKorvaneRenderPassCustomDepth::Create(Scene.Form, "Depth");
    Pass->SetViewport(Scene.Viewport);
    Scene.Viewport->RenderManual();
  }
  void Free(const std::string& AWhat) {
    if (AWhat == "form")
      std::exchange(Scene.Form, nullptr)->Free();
    else
      Scene.Viewport->Free();
  }
  TRenderPass* Record() const {
    auto* context = dynamic_cast<TKorvaneContext*>(Scene.Viewport->MainPassRenderer()->SharedContext());
    TRenderPass* record = nullptr;
    context->RenderPasses()->TryGetValue("Depth", record);
    return record;
  }

  TLitScene Scene{16, 16};
  TKorvaneRenderPassCustomDepth* Pass = nullptr;
};

TEST_P(ViewportFreedInFrameTest, TheFrameEndsWhereTheHandlerReturns) {
  const TFreeCase& c = GetParam();
  ASSERT_NE(nullptr, Record());
  const TLifeWatch viewport = Scene.Viewport->Life();
  THandlerHost<TRenderEvent> controlHost;
  THandlerHost<TRenderPassEvent> controllerHost;
  THandlerHost<TOnRenderingPass> recordHost;
  THandlerHost<TOnRenderPassApplyMaterial> materialHost;
  const auto action = [this, what = c.Frees] { Free(what); };
  if (c.Event == "OnRender (depth pass)" || c.Event == "OnRender (main pass)") {
    // The depth pass draws the cube first, the main pass next.
    Scene.Cube->OnRender = controlHost.Event(c.Kind);
    int calls = 0;
    const int at = c.Event == "OnRender (depth pass)" ? 1 : 2;
    controlHost.Arm(action, [calls, at](TObject*, TContext3D*) mutable { return ++calls == at; });
  } else if (c.Event == "OnBeginSetup" || c.Event == "OnEndSetup" || c.Event == "OnBeginRender" ||
             c.Event == "OnEndRender") {
    TRenderPassEvent& event = c.Event == "OnBeginSetup" ? Pass->OnBeginSetup
                              : c.Event == "OnEndSetup" ? Pass->OnEndSetup
                              : c.Event == "OnBeginRender" ? Pass->OnBeginRender
                                                            : Pass->OnEndRender;
    event = controllerHost.Event(c.Kind);
    controllerHost.Arm(action);
  } else if (c.Event == "OnApplyMaterial") {
    Record()->OnApplyMaterial = materialHost.Event(c.Kind);
    materialHost.Arm(action);
  } else {
    (c.Event == "OnBeginRendering" ? Record()->OnBeginRendering : Record()->OnEndRendering) =
        recordHost.Event(c.Kind);
    recordHost.Arm(action);
  }
  Scene.Viewport->RenderManual();
  EXPECT_TRUE(controlHost.Ran() && controllerHost.Ran() && recordHost.Ran() && materialHost.Ran());
  EXPECT_FALSE(viewport.Alive());
  // A new scene draws.
  if (!Scene.Form) Scene.Form = TCustomForm::CreateNew<TForm>(nullptr);
  TLitScene again(16, 16);
  again.Viewport->RenderManual();
  TObjectPtr<TBitmap> shot(again.Viewport->MakeScreenshot());
  EXPECT_GT(Red(PixelOf(shot.get(), 8, 8)), 100);
}

std::vector<TFreeCase> ViewportCases() {
  return Cases({"OnRender (depth pass)", "OnRender (main pass)", "OnBeginSetup", "OnEndSetup", "OnBeginRender",
                "OnEndRender", "OnBeginRendering", "OnEndRendering", "OnApplyMaterial"},
               {"viewport", "form"});
}

INSTANTIATE_TEST_SUITE_P(Events, ViewportFreedInFrameTest, testing::ValuesIn(ViewportCases()), CaseName);

// ---------------------------------------------------------------------------
// A frame whose handler takes away the pass or the context it draws in. The
// scene draws a model, whose mesh's material is the mesh's own and so goes
// with the viewport. A control's OnRender, in each pass that walks the scene
// and in the main pass, frees the pass, switches the viewport's renderer or
// resizes the form (the last two make the frame's context and its passes
// anew); a pass's OnApplyMaterial, told in the middle of a draw into the
// pass's own context, does the same or frees the viewport or its form. On a
// manual frame and on the frame timer the frame ends where the handler
// returns, and the next frame draws.

// A red unlit quad of edge 2 at the origin, facing the camera.
const char* const RedPanelText = R"KVN({"Type":"Korvane.DefTypes.TModelDef","Id":"panel",
"Materials":[{"Type":"Korvane.DefTypes.TMaterialDef","Id":"paint","Kind":9,"UseTexturing":false,"UseTexture0":false,"UseLighting":false,"Diffuse":"1 0 0 1","Ambient":"0 0 0 1","Emissive":"0 0 0 1","DoubleSided":true}],
"Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"quad","VertexFormat":"Vertex,Normal","VertexCount":4,"VerticesDataType":"Values","Vertices":{"Positions":[-1,-1,0,1,-1,0,1,1,0,-1,1,0],"Normals":[0,0,-1,0,0,-1,0,0,-1,0,0,-1]},"IndexFormat":1,"IndexCount":6,"IndicesDataType":"Values","Indices":[0,1,2,0,2,3],"Material":"paint"}]})KVN";

struct TKeptCase {
  std::string Event;  // OnRender (of the model) or OnApplyMaterial (of the pass's record)
  std::string Pass;   // the pass whose scene the handler is told in
  THandlerKind Kind;
  std::string Does;
  bool Timer;
};

void PrintTo(const TKeptCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Event << " in the " << ACase.Pass << " pass, " << HandlerKindName(ACase.Kind) << " handler "
        << ACase.Does << (ACase.Timer ? ", on the frame timer" : ", in a manual frame");
}

class KeptInFrameTest : public testing::TestWithParam<TKeptCase> {
 protected:
  void SetUp() override {
    Scene.Cube->SetVisible(false);
    // Whatever a pass's camera sees, the model is drawn.
    Scene.Viewport->SetFrustumCulling(false);
    Model = TKorvaneModel::Create(Scene.Form);
    Model->SetParent(Scene.Viewport);
    std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(std::string_view(RedPanelText));
    auto* def = new TModelDef();
    def->FromJSON(static_cast<TJSONObject*>(value.get()));
    Model->LoadFromDefinition(def);
    const std::string& pass = GetParam().Pass;
    if (pass == "depth") {
      Pass = TKorvaneRenderPassCustomDepth::Create(Scene.Form, "Kept");
    } else if (pass == "shadow map") {
      auto* map = TKorvaneRenderPassSMStoreDepth::Create(Scene.Form, "Kept");
      map->SetViewportSize({32, 32});
      map->SetLight(Scene.Light);
      Pass = map;
    } else if (pass == "reflection") {
      Pass = TKorvaneRenderPassReflection::Create(Scene.Form, "Kept");
    }
    if (Pass) Pass->SetViewport(Scene.Viewport);
    Scene.Viewport->RenderManual();
  }
  TRenderPass* Record() const {
    auto* context = dynamic_cast<TKorvaneContext*>(Scene.Viewport->MainPassRenderer()->SharedContext());
    TRenderPass* record = nullptr;
    context->RenderPasses()->TryGetValue("Kept", record);
    return record;
  }
  // The context the handler's pass draws in.
  TContext3D* PassContext() const {
    return (Pass ? Pass->Renderer() : Scene.Viewport->MainPassRenderer())->SharedContext();
  }
  void Do(const std::string& AWhat) {
    if (AWhat == "frees the pass") {
      Pass->Free();
    } else if (AWhat == "switches the renderer") {
      Scene.Viewport->SetRendererType(Scene.Viewport->RendererType() == TRendererType::ForwardRenderer
                                          ? TRendererType::LegacyRenderer
                                          : TRendererType::ForwardRenderer);
    } else if (AWhat == "resizes the form") {
      Scene.Form->SetClientSize(24, 20);
    } else if (AWhat == "frees the form") {
      std::exchange(Scene.Form, nullptr)->Free();
    } else {
      Scene.Viewport->Free();
    }
  }
  // The middle of the last frame.
  TAlphaColor Middle(TKorvaneViewport* AViewport) const {
    TObjectPtr<TBitmap> shot(AViewport->MakeScreenshot());
    return PixelOf(shot.get(), shot->Width() / 2, shot->Height() / 2);
  }

  TLitScene Scene{16, 16};
  TKorvaneModel* Model = nullptr;
  TKorvaneRenderPassController* Pass = nullptr;
};

TEST_P(KeptInFrameTest, TheFrameEndsWhereTheHandlerReturnsAndTheNextOneDraws) {
  const TKeptCase& c = GetParam();
  ASSERT_EQ(1u, Model->Meshes().size());
  ASSERT_EQ(Model->Meshes()[0], Model->Meshes()[0]->MaterialSource()->Owner());
  EXPECT_GT(Red(Middle(Scene.Viewport)), 100) << "the model is not drawn";
  if (Pass) {
    ASSERT_NE(nullptr, Record());
  }
  const TLifeWatch viewport = Scene.Viewport->Life();
  const TLifeWatch pass = Pass ? Pass->Life() : TLifeWatch();
  THandlerHost<TRenderEvent> render;
  THandlerHost<TOnRenderPassApplyMaterial> material;
  const auto action = [this, what = c.Does] { Do(what); };
  if (c.Event == "OnRender") {
    // The model is drawn before its mesh, which the walk reaches next.
    Model->OnRender = render.Event(c.Kind);
    render.Arm(action, [this](TObject*, TContext3D* AContext) { return AContext == PassContext(); });
  } else {
    Record()->OnApplyMaterial = material.Event(c.Kind);
    material.Arm(action);
    // Counts the model's draws.
    Model->OnRender = render.Event(c.Kind);
  }
  const auto ran = [&] { return render.Ran() && material.Ran(); };
  if (c.Timer) {
    Scene.Viewport->SetUseFixedFrameRate(true);
    for (int i = 0; i < 500 && !ran(); ++i) CheckSynchronize(10);
  } else {
    Scene.Viewport->RenderManual();
  }
  ASSERT_TRUE(ran());
  EXPECT_EQ(Pass && (c.Does == "frees the pass" || c.Does == "frees the form"), Pass && !pass.Alive());
  EXPECT_EQ(c.Does == "frees the viewport" || c.Does == "frees the form", !viewport.Alive());
  if (!viewport.Alive()) {
    // A new scene draws.
    if (c.Timer) CheckSynchronize(10);
    if (!Scene.Form) Scene.Form = TCustomForm::CreateNew<TForm>(nullptr);
    TLitScene again(16, 16);
    again.Viewport->RenderManual();
    EXPECT_GT(Red(Middle(again.Viewport)), 100);
    return;
  }
  // The next frames draw the model, on the timer too.
  if (c.Timer) {
    // The model is drawn once in each pass of a frame.
    const int calls = render.Calls();
    for (int i = 0; i < 500 && render.Calls() < calls + 4; ++i) CheckSynchronize(10);
    EXPECT_GE(render.Calls(), calls + 4);
  } else {
    Scene.Viewport->RenderManual();
  }
  EXPECT_GT(Red(Middle(Scene.Viewport)), 100);
  Scene.Viewport->SetUseFixedFrameRate(false);
}

std::vector<TKeptCase> KeptCases() {
  std::vector<TKeptCase> cases;
  const auto add = [&](const std::string& AEvent, const std::string& APass, const std::vector<std::string>& ADoes) {
    for (bool timer : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda})
        for (const std::string& does : ADoes) cases.push_back({AEvent, APass, kind, does, timer});
  };
  add("OnRender", "main", {"switches the renderer", "resizes the form"});
  for (const char* pass : {"depth", "shadow map", "reflection"})
    add("OnRender", pass, {"frees the pass", "switches the renderer", "resizes the form"});
  for (const char* pass : {"depth", "shadow map"})
    add("OnApplyMaterial", pass,
        {"frees the pass", "switches the renderer", "resizes the form", "frees the viewport", "frees the form"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, KeptInFrameTest, testing::ValuesIn(KeptCases()),
                         [](const testing::TestParamInfo<TKeptCase>& AInfo) {
                           return GTestName(AInfo.param.Event, AInfo.param.Pass, HandlerKindName(AInfo.param.Kind),
                                            AInfo.param.Does, AInfo.param.Timer ? "timer" : "manual");
                         });

// ---------------------------------------------------------------------------
// The rectangle passes: a user's blur, and the FXAA, emissive blur,
// deferred composite, global illumination and its blur that the viewport's
// renderer runs. Their record's OnApplyMaterial is told inside each
// rectangle they draw (a blur's tile mask, FXAA's edge mark, the rectangle
// itself); at any one of them a handler frees the pass, the viewport or the
// form, resizes the form, switches the viewport's renderer or sets the
// renderer type it has (which makes the renderer anew). On a manual frame
// and on the frame timer the frame ends where the handler returns, and the
// next frame draws.

struct TRectanglePassCase {
  std::string Class;
  std::string Does;
  THandlerKind Kind;
  bool Timer;
};

void PrintTo(const TRectanglePassCase& ACase, std::ostream* AOut) {
  *AOut << ACase.Class << ", " << HandlerKindName(ACase.Kind) << " handler " << ACase.Does
        << (ACase.Timer ? ", on the frame timer" : ", in a manual frame");
}

class RectanglePassInFrameTest : public testing::TestWithParam<TRectanglePassCase> {
 protected:
  // A scene with the pass, after a frame; with AOnApply, the pass's record
  // tells it at every draw from the next frame on.
  std::unique_ptr<TLitScene> Scene(TKorvaneRenderPassController*& APass, bool& AInternal,
                                   TOnRenderPassApplyMaterial AOnApply) {
    auto scene = std::make_unique<TLitScene>(16, 16);
    APass = nullptr;
    for (const TPassKind& kind : PassKinds())
      if (kind.ClassName == GetParam().Class) {
        APass = kind.Make(*scene);
        AInternal = kind.Internal;
      }
    if (!APass) return scene;
    scene->Viewport->RenderManual();
    APass->OnBeginRender = TRenderPassEvent([AOnApply](TObject*, TContext3D*, Integer, TRenderPass* ARecord) {
      if (ARecord) ARecord->OnApplyMaterial = AOnApply;
    });
    return scene;
  }
  static TAlphaColor Middle(TKorvaneViewport* AViewport) {
    TObjectPtr<TBitmap> shot(AViewport->MakeScreenshot());
    return PixelOf(shot.get(), shot->Width() / 2, shot->Height() / 2);
  }
};

TEST_P(RectanglePassInFrameTest, AHandlerAtAnyRectangleEndsTheFrameWhereItReturnsAndTheNextOneDraws) {
  const TRectanglePassCase& c = GetParam();
  // The rectangles the pass draws in a frame.
  int draws = 0;
  {
    TKorvaneRenderPassController* pass = nullptr;
    bool internal = false;
    auto scene = Scene(pass, internal, TOnRenderPassApplyMaterial([&draws](TMaterial*, TMaterial*) { ++draws; }));
    ASSERT_NE(nullptr, pass);
    ASSERT_EQ(c.Class, pass->ClassName());
    scene->Viewport->RenderManual();
  }
  ASSERT_GT(draws, 0);
  for (int n = 1; n <= draws; ++n) {
    SCOPED_TRACE("rectangle " + std::to_string(n) + " of " + std::to_string(draws));
    THandlerHost<TOnRenderPassApplyMaterial> host;
    TKorvaneRenderPassController* pass = nullptr;
    bool internal = false;
    auto scene = Scene(pass, internal, host.Event(c.Kind));
    const TLifeWatch passLife = pass->Life();
    const TLifeWatch viewport = scene->Viewport->Life();
    host.Arm(
        [&] {
          TLitScene& s = *scene;
          if (c.Does == "frees the pass")
            pass->Free();
          else if (c.Does == "frees the viewport")
            s.Viewport->Free();
          else if (c.Does == "frees the form")
            std::exchange(s.Form, nullptr)->Free();
          else if (c.Does == "resizes the form")
            s.Form->SetClientSize(24, 20);
          else if (c.Does == "sets the renderer type it has")
            s.Viewport->SetRendererType(s.Viewport->RendererType());
          else
            s.Viewport->SetRendererType(TRendererType::LegacyRenderer);
        },
        [&host, n](TMaterial*, TMaterial*) { return host.Calls() == n; });
    if (c.Timer) {
      scene->Viewport->SetUseFixedFrameRate(true);
      for (int i = 0; i < 500 && !host.Ran(); ++i) CheckSynchronize(10);
      if (viewport.Alive()) scene->Viewport->SetUseFixedFrameRate(false);
    } else {
      scene->Viewport->RenderManual();
    }
    ASSERT_TRUE(host.Ran());
    EXPECT_EQ(c.Does == "frees the viewport" || c.Does == "frees the form", !viewport.Alive());
    if (c.Does == "frees the pass") {
      EXPECT_FALSE(passLife.Alive());
    }
    if (!viewport.Alive()) {
      // A new scene draws.
      if (c.Timer) CheckSynchronize(10);
      if (!scene->Form) scene->Form = TCustomForm::CreateNew<TForm>(nullptr);
      TLitScene again(16, 16);
      again.Viewport->RenderManual();
      EXPECT_GT(Red(Middle(again.Viewport)), 100);
      continue;
    }
    if (internal && c.Does == "frees the pass") {
      // The renderer heard of it; a resize makes its passes anew.
      EXPECT_THROW(scene->Viewport->RenderManual(), Exception);
      scene->Form->SetClientSize(18, 18);
    }
    // The next frames draw.
    scene->Viewport->RenderManual();
    scene->Viewport->RenderManual();
    EXPECT_GT(Red(Middle(scene->Viewport)), 100);
  }
}

std::vector<TRectanglePassCase> RectanglePassCases() {
  std::vector<TRectanglePassCase> cases;
  for (const char* cls : {"TKorvaneRenderPassBlur", "TKorvaneRenderPassFXAA", "TKorvaneRenderPassEmissiveBlur",
                          "TKorvaneRenderPassDeferredComposite", "TKorvaneRenderPassEmbeddedGlobalIllum",
                          "TKorvaneRenderPassGlobalIllumBlur"})
    for (const char* does : {"frees the pass", "frees the viewport", "frees the form", "resizes the form",
                             "switches the renderer", "sets the renderer type it has"})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda})
        for (bool timer : {false, true}) cases.push_back({cls, does, kind, timer});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Events, RectanglePassInFrameTest, testing::ValuesIn(RectanglePassCases()),
                         [](const testing::TestParamInfo<TRectanglePassCase>& AInfo) {
                           return GTestName(AInfo.param.Class, HandlerKindName(AInfo.param.Kind), AInfo.param.Does,
                                            AInfo.param.Timer ? "timer" : "manual");
                         });

}  // namespace
