// The 3D control table (Control3DTable.h) on the framework's classes of 3D
// control, drawn by a real viewport's frame (the framework's controls draw
// through its context and are walked by its rendering list, not by their
// parents), each with what its own Render needs: meshes with a definition
// and a material, a model loaded from its definition, an emitter with
// particles, the camera at design time (it draws its body then), the
// camera rig showing itself, a joint shown in its armature.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "lib/animation/Korvane.Armature.h"
#include "lib/animation/Korvane.Joint.h"
#include "lib/animation/Korvane.Particle.Emitter.h"
#include "lib/context/Korvane.Context.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Cube.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Light.h"
#include "lib/scene/Korvane.Model.h"
#include "lib/scene/Korvane.Segment.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "lib/scene/Korvane.Sphere.h"
#include "platform/rtl/Json.h"
#include "platform/scene3d/Control3DTable.h"

using namespace Korvane;
using namespace Korvane::ViewportFixtures;

namespace {

const TTabledClasses kControl3DClasses{
    "TControl3D",
    {"TKorvaneArmature", "TKorvaneCamera", "TKorvaneCube", "TKorvaneGroup", "TKorvaneJoint", "TKorvaneLight",
     "TKorvaneMesh", "TKorvaneModel", "TKorvaneParticleEmitter", "TKorvaneSegment", "TKorvaneSkyBox",
     "TKorvaneSmoothCameraController", "TKorvaneSphere", "TKorvaneVertexGroup"}};

const char* const PanelText = R"KVN({"Type":"Korvane.DefTypes.TModelDef","Id":"panel",
"Materials":[{"Type":"Korvane.DefTypes.TMaterialDef","Id":"paint","Kind":9,"UseTexturing":false,"UseTexture0":false,"UseLighting":false,"Diffuse":"1 0 0 1","Ambient":"0 0 0 1","Emissive":"0 0 0 1","DoubleSided":true}],
"Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"quad","VertexFormat":"Vertex,Normal","VertexCount":4,"VerticesDataType":"Values","Vertices":{"Positions":[-1,-1,0,1,-1,0,1,1,0,-1,1,0],"Normals":[0,0,-1,0,0,-1,0,0,-1,0,0,-1]},"IndexFormat":1,"IndexCount":6,"IndicesDataType":"Values","Indices":[0,1,2,0,2,3],"Material":"paint"}]})KVN";

using Control3DTable::Made;

// The last of three joints in a chain (each 0.5 above the one before, the
// last at the origin), of an armature a model built from its definition,
// every joint shown: each draws its cube, and the two below the root their
// line to the joint above.
TControl3D* ShownJoint(TComponent* AOwner, TControl3D* AParent) {
  auto* def = new TModelDef();
  def->SetId("rigged");
  auto* armature = TArmatureDef::Create(def);
  armature->SetId("rig");
  def->AddArmature(armature);
  TJointDef* parent = nullptr;
  for (const char* id : {"root", "middle", "tip"}) {
    auto* joint = TJointDef::Create(armature);
    joint->SetId(id);
    joint->SetTransform(TMatrix3D::CreateTranslation({0, parent ? 0.5f : -1.0f, 0}));
    if (parent) {
      joint->SetParent(parent);
      parent->AddJoint(joint);
    } else {
      armature->SetRoot(joint);
    }
    parent = joint;
  }
  auto* model = Made<TKorvaneModel>(AOwner, AParent);
  model->LoadFromDefinition(def);
  model->SetShowJoints(true);
  auto* rig = dynamic_cast<TKorvaneArmature*>(model->GetFirstArmature());
  return rig ? rig->FindJoint(parent) : nullptr;
}

// A mesh of class C drawing a cube with the lit material.
template <class C>
TControl3D* Meshed(TComponent* AOwner, TControl3D* AParent) {
  C* mesh = Made<C>(AOwner, AParent);
  if (!mesh->MeshDef()) mesh->LoadFromDefinition(CubeDef(1));
  mesh->SetMaterialSource(FinishConstruction(new TLitSource(AOwner)));
  return mesh;
}

const std::vector<Control3DTable::TSubject>& Subjects() {
  static const std::vector<Control3DTable::TSubject> subjects = {
      {"TKorvaneArmature", Made<TKorvaneArmature>},
      {"TKorvaneCamera",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         auto* camera = Made<TKorvaneCamera>(AOwner, AParent);
         camera->SetDesigning(true);
         return camera;
       }},
      {"TKorvaneCube", Meshed<TKorvaneCube>},
      {"TKorvaneGroup", Made<TKorvaneGroup>},
      {"TKorvaneJoint", ShownJoint},
      {"TKorvaneLight", Made<TKorvaneLight>},
      {"TKorvaneMesh", Meshed<TKorvaneMesh>},
      {"TKorvaneModel",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         auto* model = Made<TKorvaneModel>(AOwner, AParent);
         std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(std::string_view(PanelText));
         auto* def = new TModelDef();
         def->FromJSON(static_cast<TJSONObject*>(value.get()));
         model->LoadFromDefinition(def);
         return model;
       }},
      {"TKorvaneParticleEmitter",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         auto* emitter = Made<TKorvaneParticleEmitter>(AOwner, AParent);
         emitter->SetAutoEmit(false);
         for (const TPoint3D& at : {TPoint3D{-0.4f, 0, 0}, TPoint3D{0.4f, 0, 0}}) {
           PKorvaneParticle p = emitter->EmitParticle(at);
           p->Size = 8;
           p->Life = 10;
         }
         emitter->RebuildParticleBuffer();
         emitter->Start();
         return emitter;
       }},
      {"TKorvaneSegment", Made<TKorvaneSegment>},
      {"TKorvaneSkyBox", Made<TKorvaneSkyBox>},
      {"TKorvaneSmoothCameraController",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         auto* rig = Made<TKorvaneSmoothCameraController>(AOwner, AParent);
         rig->SetShowController(true);
         return rig;
       }},
      {"TKorvaneSphere", Meshed<TKorvaneSphere>},
      {"TKorvaneVertexGroup",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         // The mesh made it from its definition's vertex group; it draws
         // the part of the mesh's buffer the group's indices name.
         TMeshDef* def = CubeDef(1);
         auto* groupDef = TVertexGroupDef::Create(def);
         groupDef->SetId("side");
         groupDef->AddIndices(std::vector<UInt32>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
         def->AddChild(groupDef);
         auto* mesh = Made<TKorvaneMesh>(AOwner, AParent);
         mesh->LoadFromDefinition(def);
         mesh->SetMaterialSource(FinishConstruction(new TLitSource(AOwner)));
         return mesh->Meshes().empty() ? nullptr : mesh->Meshes()[0];
       }},
  };
  return subjects;
}

// A form owning everything, its viewport (the host) drawing on demand
// through the forward renderer with a camera at (0, 0, -5) looking at the
// origin and a light, and a group in the viewport holding the control. A
// frame is the viewport's manual frame.
const Control3DTable::TWorld kViewportWorld{
    [](Control3DTable::TScene& S, const Control3DTable::TSubject& ASubject) {
      TCustomForm* form = TCustomForm::CreateNew<TForm>(nullptr);
      form->SetClientSize(32, 32);
      auto* viewport = TKorvaneViewport::Create(form);
      viewport->SetAlign(TAlignLayout::Client);
      viewport->SetUseFixedFrameRate(false);
      viewport->SetRendererType(TRendererType::ForwardRenderer);
      viewport->SetFrustumCulling(false);
      auto* target = TDummy::Create(form);
      target->SetHitTest(false);
      target->SetParent(viewport);
      auto* camera = TCamera::Create(form);
      camera->SetParent(viewport);
      camera->Position()->SetPoint({0, 0, -5});
      camera->SetTarget(target);
      viewport->SetCamera(camera);
      viewport->SetUsingDesignCamera(false);
      TLight::Create(form)->SetParent(viewport);
      S.Owner = form;
      S.Host = viewport;
      S.Group = Made<TKorvaneGroup>(form, viewport);
      S.Control = ASubject.Make(form, S.Group);
    },
    [](Control3DTable::TScene& S) { static_cast<TKorvaneViewport*>(S.Host)->RenderManual(); }};

class FrameworkControl3DFreedTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(FrameworkControl3DFreedTest, AHandlerThatFreesTheControlItsGroupItsViewportOrItsFormOrRaisesEndsTheCallSoundly) {
  Control3DTable::Run(Subjects()[GetParam().first], Control3DTable::Cases()[GetParam().second], kViewportWorld);
}

using TCases = const std::vector<Control3DTable::TCase>& (*)();

// Every pair of a subject and a case of ACases, but for the subjects
// ASkipped names.
std::vector<std::pair<size_t, size_t>> Pairs(TCases ACases, const std::map<std::string, std::string>& ASkipped = {}) {
  std::vector<std::pair<size_t, size_t>> all;
  for (size_t s = 0; s < Subjects().size(); ++s)
    if (!ASkipped.contains(Subjects()[s].ClassName))
      for (size_t c = 0; c < ACases().size(); ++c) all.emplace_back(s, c);
  return all;
}

// gtest's name of a pair of ACases.
auto PairName(TCases ACases) {
  return [ACases](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
    return SubjectRoadName(Subjects()[AInfo.param.first].ClassName, ACases()[AInfo.param.second].Name);
  };
}

INSTANTIATE_TEST_SUITE_P(EveryClass, FrameworkControl3DFreedTest, ::testing::ValuesIn(Pairs(Control3DTable::Cases)),
                         PairName(Control3DTable::Cases));

// The viewport's own roads to a 3D control's input events: a press, a
// release, a move and a wheel on the form over the control, which the
// viewport picks, and the viewport's ray cast. The control sits where the
// camera looks, at the middle of the viewport.
TPointF MiddleOf(Control3DTable::TScene& S) {
  auto* viewport = static_cast<TKorvaneViewport*>(S.Host);
  return viewport->LocalToAbsolute({viewport->Width() / 2, viewport->Height() / 2});
}

TCustomForm* FormOf(Control3DTable::TScene& S) { return static_cast<TCustomForm*>(S.Owner); }

// The framework's controls take no hits until told to; a mesh is hit by
// the triangles of its own and of its meshes that take hits. The form's
// roads give the press to the deepest control hit: of a model, the mesh
// under the point, whose handler then frees the model or what holds it.
template <class E>
Control3DTable::THandler Picked(Control3DTable::TScene& S, E TControl3D::*AEvent, THandlerKind AKind,
                                bool AByForm = true) {
  S.Control->SetHitTest(true);
  TControl3D* target = S.Control;
  if (auto* mesh = dynamic_cast<TKorvaneMesh*>(S.Control)) {
    for (TKorvaneMesh* part : mesh->Meshes()) part->SetHitTest(true);
    if (AByForm && dynamic_cast<TKorvaneModel*>(mesh) && !mesh->Meshes().empty()) target = mesh->Meshes()[0];
  }
  return Control3DTable::Hooked(target->*AEvent, AKind);
}

// The classes the pick never chooses, and why.
const std::map<std::string, std::string> kNotPicked = {
    {"TKorvaneParticleEmitter", "its particles are points the shader grows; the mesh has no triangles to hit"},
    {"TKorvaneSkyBox", "the camera sits inside it, and a ray from inside enters no side"},
    {"TKorvaneVertexGroup", "it draws a part of its mesh's buffer and has no triangles of its own to hit"},
};

// A frame first: the viewport picks what it drew.
void Press(Control3DTable::TScene& S, const Control3DTable::TWorld& W) {
  W.Render(S);
  const TPointF p = MiddleOf(S);
  FormOf(S)->MouseDown(TMouseButton::mbLeft, {}, p.X, p.Y);
}

const std::vector<Control3DTable::TCase>& PickCases() {
  using Control3DTable::TScene;
  using Control3DTable::TWorld;
  static const std::vector<Control3DTable::TCase> cases = {
      {"mouse down picked", [](TScene& S, THandlerKind K) { return Picked(S, &TControl3D::OnMouseDown, K); }, Press},
      {"mouse up picked", [](TScene& S, THandlerKind K) { return Picked(S, &TControl3D::OnMouseUp, K); },
       [](TScene& S, const TWorld& W) {
         Press(S, W);
         const TPointF p = MiddleOf(S);
         FormOf(S)->MouseUp(TMouseButton::mbLeft, {}, p.X, p.Y);
       }},
      {"mouse move picked", [](TScene& S, THandlerKind K) { return Picked(S, &TControl3D::OnMouseMove, K); },
       [](TScene& S, const TWorld& W) {
         W.Render(S);
         const TPointF p = MiddleOf(S);
         FormOf(S)->MouseMove({}, p.X, p.Y);
       }},
      {"wheel on the pressed control",
       [](TScene& S, THandlerKind K) { return Picked(S, &TControl3D::OnMouseWheel, K); },
       [](TScene& S, const TWorld& W) {
         Press(S, W);
         const TPointF p = MiddleOf(S);
         FormOf(S)->MouseWheel({}, 120, p.X, p.Y);
       }},
      {"ray cast", [](TScene& S, THandlerKind K) { return Picked(S, &TControl3D::OnMouseMove, K, false); },
       [](TScene& S, const TWorld& W) {
         W.Render(S);
         static_cast<TKorvaneViewport*>(S.Host)->RayCastIntersect(MiddleOf(S));
       }},
  };
  return cases;
}

class FrameworkControl3DPickedTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(FrameworkControl3DPickedTest, AHandlerThatFreesThePickedControlOrWhatHoldsItOrRaisesEndsThePickSoundly) {
  Control3DTable::Run(Subjects()[GetParam().first], PickCases()[GetParam().second], kViewportWorld);
}

INSTANTIATE_TEST_SUITE_P(EveryClass, FrameworkControl3DPickedTest, ::testing::ValuesIn(Pairs(PickCases, kNotPicked)),
                         PairName(PickCases));

// A pass drawing the scene tells its OnApplyMaterial at each draw of the
// controls, the helpers drawn at design time (bounds, the camera's body,
// the rig) and the joints' cubes and lines included, and at each draw of a
// proxy drawing the control as its source: a handler that frees the
// control, its group, the viewport or the form at any one of them ends the
// control's drawing there; one that raises ends the frame with its error.
// What stays draws its next frame.

// The smooth camera controller swallows what its drawing of itself raises
// (the rig is a help only). A mesh raises a failure of its drawing again
// with the mesh named in front of the message.
const std::set<std::string> kSwallowDrawingRaises = {"TKorvaneSmoothCameraController"};

// The world's scene with a depth pass on the viewport and a proxy in it
// drawing the control, after a frame that made the pass's record in the
// viewport's context; the control at design time when ADesign.
TRenderPass* WithDepthPass(Control3DTable::TScene& S, const Control3DTable::TSubject& ASubject, bool ADesign) {
  kViewportWorld.Make(S, ASubject);
  if (ADesign) S.Control->SetDesigning(true);
  auto* viewport = static_cast<TKorvaneViewport*>(S.Host);
  S.Proxy = Made<TProxyObject>(S.Owner, viewport);
  S.Proxy->Position()->SetX(Control3DTable::ProxyX);
  S.Proxy->SetSourceObject(S.Control);
  TKorvaneRenderPassCustomDepth::Create(S.Owner, "Depth")->SetViewport(viewport);
  viewport->RenderManual();
  auto* context = dynamic_cast<TKorvaneContext*>(viewport->MainPassRenderer()->SharedContext());
  TRenderPass* record = nullptr;
  if (context) context->RenderPasses()->TryGetValue("Depth", record);
  return record;
}

class FrameworkControl3DDrawnTest : public ::testing::TestWithParam<std::pair<size_t, bool>> {};

TEST_P(FrameworkControl3DDrawnTest, APassHandlerThatFreesWhatIsDrawnAtAnyDrawOrRaisesEndsTheDrawingSoundly) {
  const Control3DTable::TSubject& subject = Subjects()[GetParam().first];
  const bool design = GetParam().second;
  int draws = 0;
  {
    Control3DTable::TScene s;
    TRenderPass* record = WithDepthPass(s, subject, design);
    ASSERT_NE(nullptr, record);
    record->OnApplyMaterial = TOnRenderPassApplyMaterial([&draws](TMaterial*, TMaterial*) { ++draws; });
    static_cast<TKorvaneViewport*>(s.Host)->RenderManual();
    s.Owner->Free();
  }
  enum class TAnswer { FreeControl, FreeGroup, FreeViewport, FreeForm, Raise };
  static const char* const answers[] = {"frees the control", "frees its group", "frees the viewport",
                                        "frees the form", "raises"};
  for (int n = 1; n <= draws; ++n)
    for (TAnswer answer :
         {TAnswer::FreeControl, TAnswer::FreeGroup, TAnswer::FreeViewport, TAnswer::FreeForm, TAnswer::Raise}) {
      SCOPED_TRACE("draw " + std::to_string(n) + " of " + std::to_string(draws) + ", " +
                   answers[static_cast<int>(answer)]);
      Control3DTable::TScene s;
      TRenderPass* record = WithDepthPass(s, subject, design);
      ASSERT_NE(nullptr, record);
      auto* viewport = static_cast<TKorvaneViewport*>(s.Host);
      const TLifeWatch form = s.Owner->Life(), host = viewport->Life(), control = s.Control->Life();
      THandlerHost<TOnRenderPassApplyMaterial> handler;
      record->OnApplyMaterial = handler.Event(THandlerKind::Lambda);
      const std::function<void()> actions[] = {[&] { s.Control->Free(); }, [&] { s.Group->Free(); },
                                               [&] { viewport->Free(); }, [&] { s.Owner->Free(); }, RaiseHandler()};
      handler.Arm(actions[static_cast<int>(answer)],
                  [&handler, n](TMaterial*, TMaterial*) { return handler.Calls() == n; });
      bool raised = false;
      try {
        viewport->RenderManual();
      } catch (const Exception& E) {
        raised = E.Message().ends_with("the handler raised");
        if (!raised) ADD_FAILURE() << E.Message();
      }
      EXPECT_TRUE(handler.Ran());
      EXPECT_EQ(answer == TAnswer::Raise && !kSwallowDrawingRaises.contains(subject.ClassName), raised);
      EXPECT_EQ(answer == TAnswer::Raise, control.Alive());
      if (!form.Alive()) continue;
      if (host.Alive()) {
        EXPECT_NO_THROW(viewport->RenderManual());
      }
      s.Owner->Free();
    }
}

std::vector<std::pair<size_t, bool>> AllDrawCases() {
  std::vector<std::pair<size_t, bool>> all;
  for (size_t s = 0; s < Subjects().size(); ++s)
    for (const bool design : {false, true}) all.emplace_back(s, design);
  return all;
}

INSTANTIATE_TEST_SUITE_P(EveryClass, FrameworkControl3DDrawnTest, ::testing::ValuesIn(AllDrawCases()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, bool>>& AInfo) {
                           return SubjectRoadName(Subjects()[AInfo.param.first].ClassName,
                                                            AInfo.param.second ? "at design time" : "running");
                         });

}  // namespace
