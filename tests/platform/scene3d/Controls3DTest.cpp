/*
 * Tests the 3D controls, their positions, ray casts, mesh data and proxies without a real graphics
 * device. TTestViewport stands in as the host and owns a TRecordingContext, so a draw started with
 * RenderInternal leaves a list of states, index counts and a current matrix that a test can read
 * back. TRecordingControl adds a journal that shows the order of drawing. The later part feeds the
 * same viewport and six control classes to the cases of Control3DTable, where handlers free parts
 * of the scene or raise during an event. Scenes are built owner first, since the owner frees the
 * rest.
 */
#include <limits>
#include "platform/scene3d/Controls3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/scene3d/Control3DTable.h"
#include "Expect3D.h"
#include "platform/graphics/Materials.h"
#include "platform/rtl/Math.h"

namespace Controls3DTestTypes {

using namespace Korvane::Platform;
using Korvane::Test::ExpectMatrix;
using Korvane::Test::ExpectPoint;
using CS = TContextState;

// Records the states and draws that reach it.
class TRecordingContext : public TContext3D {
  KORVANE_CLASS(TRecordingContext, TContext3D)
 public:
  using TContext3D::TContext3D;
  // Grows with each state set, in order of arrival, and is not emptied here. A test that compares
  // exact states clears it after its set-up.
  std::vector<CS> Applied;
  // One entry per batch drawn, so its length is the number of draws and its values their sizes.
  std::vector<Integer> DrawnIndexCounts;

 protected:
  // The state is noted and not passed on to the base class.
  void DoSetContextState(CS AState) override { Applied.push_back(AState); }
  // Vertices, indices and material are ignored. The index count is enough to tell that a mesh
  // drew, and how much.
  void DoDrawPrimitivesBatch(TPrimitivesKind, const void*, const void*, const TVertexDeclaration&, Integer,
                             Integer, Integer, Integer AIndexCount) override {
    DrawnIndexCounts.push_back(AIndexCount);
  }
};
KORVANE_IMPLEMENT_CLASS(TRecordingContext, "Tests.Controls3D")

// A host of 3D controls: counts repaint requests and hands out its context.
class TTestViewport : public TFmxObject, public IViewport3D {
  KORVANE_CLASS(TTestViewport, TFmxObject)
 public:
  // The context is created with a null owner, so no component frees it and the destructor has to.
  explicit TTestViewport(TComponent* AOwner)
      : TFmxObject(AOwner), FContext(TRecordingContext::Create(nullptr, 100, 100, TMultisample::None, true)) {}
  // As a real host, it drops its controls while it is whole (a light
  // leaves its host's lights).
  ~TTestViewport() override {
    // Children go before the context, because a control that is being destroyed can still ask its
    // host for it. Left to the base destructor, they would go when the overrides of this class are
    // no longer in force.
    DeleteChildren();
    FreeAndNil(FContext);
  }
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return Camera; }
  // Counts the request and draws nothing, so a test has to call RenderInternal itself to get a
  // frame.
  void NeedRender() override { ++RenderRequests; }
  // With Origin at (10, 10), the screen point (70, 70) becomes the local point (60, 60).
  TPointF ScreenToLocal(const TPointF& AP) override { return {AP.X - Origin.X, AP.Y - Origin.Y}; }

  TRecordingContext* Context() { return FContext; }
  int RenderRequests = 0;
  // Borrowed, and null until a test sets it.
  TCamera* Camera = nullptr;
  TPointF Origin{0, 0};

 private:
  TRecordingContext* FContext = nullptr;
};
KORVANE_IMPLEMENT_CLASS(TTestViewport, "Tests.Controls3D")

class TRecordingControl : public TControl3D {
  KORVANE_CLASS(TRecordingControl, TControl3D)
 public:
  explicit TRecordingControl(TComponent* AOwner) : TControl3D(AOwner) {}
  // Borrowed from the test. While it is null the control draws silently, as it does in the event
  // table.
  std::vector<std::string>* Journal = nullptr;
  // Counts calls of the resize hook, so a test can tell a real change of size from a repeated
  // value.
  int Resized = 0;

 protected:
  // Replaces the drawing with a journal entry, written as "Render " and the control's name.
  void Render() override {
    if (Journal) Journal->push_back("Render " + Name());
  }
  void Resize3D() override { ++Resized; }
};
KORVANE_IMPLEMENT_CLASS(TRecordingControl, "Tests.Controls3D")

TEST(Position3DTest, EventsFollowTheCoordinateThatChanged) {
  // The log gets one word per event: "all " for OnChange and "y " for OnChangeY. An axis setter
  // prefers the event of its own axis and falls back to OnChange when that one has no handler.
  TObjectPtr<TPosition3D> p(TPosition3D::Create(TPoint3D{1, 2, 3}));
  std::string log;
  p->OnChange = [&](TObject*) { log += "all "; };
  p->SetX(5);    // no OnChangeX: OnChange
  p->SetX(5);    // unchanged: nothing
  p->OnChangeY = [&](TObject*) { log += "y "; };
  p->SetY(7);
  p->SetPoint({5, 7, 3});  // unchanged
  // Y changes here too, yet OnChangeY stays quiet: setting the whole point reports a single
  // OnChange. That is the last "all " of the expected log.
  p->SetPoint({0, 0, 0});
  // Stores the point without an event, so the log ends before it.
  p->SetPointNoChange({9, 9, 9});
  EXPECT_EQ(log, "all y all ");
  ExpectPoint({9, 9, 9}, p->Point());
  // The default is the point given to Create, and none of the setters moves it.
  ExpectPoint({1, 2, 3}, p->DefaultValue());
  EXPECT_FALSE(p->IsDefault());
  // Back at the default point, so IsDefault holds again. The W of 0 passed in is not kept: Vector
  // answers with W = 1, that of a point.
  p->SetVector({1, 2, 3, 0});
  EXPECT_TRUE(p->IsDefault());
  EXPECT_EQ(p->Vector().W, 1);
}

TEST(Control3DTest, LocalMatrixIsScaleThenRotationAboutTheCentreThenTranslation) {
  TObjectPtr<TControl3D> c(TControl3D::Create(nullptr));
  c->Scale()->SetPoint({2, 2, 2});
  c->RotationAngle()->SetZ(90);
  c->Position()->SetPoint({10, 0, 0});
  // (1, 0, 0) scaled to (2, 0, 0), turned a quarter about z, moved by 10.
  const TMatrix3D expected = TMatrix3D::CreateScaling({2, 2, 2}) *
                             TQuaternion3D::Create({0, 0, 1}, DegToRad(Single{90})).ToMatrix3D() *
                             TMatrix3D::CreateTranslation({10, 0, 0});
  // Matrices apply from left to right to a row vector, so the order of the factors is the order of
  // the steps. Swapping scale and translation would also scale the offset of 10.
  ExpectMatrix(expected, c->LocalMatrix());

  // The centre is taken after scaling. The point (0.5, 0, 0) scales to (1, 0, 0), which is the
  // centre itself, so the turn leaves it there and the translation puts it at (11, 0, 0).
  c->RotationCenter()->SetPoint({1, 0, 0});
  const TMatrix3D centred = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({-1, 0, 0}) *
                            TQuaternion3D::Create({0, 0, 1}, DegToRad(Single{90})).ToMatrix3D() *
                            TMatrix3D::CreateTranslation({1, 0, 0}) * TMatrix3D::CreateTranslation({10, 0, 0});
  ExpectMatrix(centred, c->LocalMatrix());
}

TEST(Control3DTest, RotationsAccumulateAndAnglesWrap) {
  TObjectPtr<TControl3D> c(TControl3D::Create(nullptr));
  // 450 is one full turn and 90 degrees, so the stored angle reads 90 and the matrix is that of a
  // quarter turn.
  c->RotationAngle()->SetY(450);
  EXPECT_FLOAT_EQ(c->RotationAngle()->Y(), 90);
  ExpectMatrix(TQuaternion3D::Create({0, 1, 0}, DegToRad(Single{90})).ToMatrix3D(), c->LocalMatrix(), 1e-5f);
  // From 90 to 100 turns by 10 more, not by 100 - 450.
  c->RotationAngle()->SetY(100);
  ExpectMatrix(TQuaternion3D::Create({0, 1, 0}, DegToRad(Single{100})).ToMatrix3D(), c->LocalMatrix(), 1e-5f);
  // The whole point at once: each axis by its difference.
  c->RotationAngle()->SetPoint({-90, 100, 0});
  EXPECT_FLOAT_EQ(c->RotationAngle()->X(), 270);
  const TPoint3D p = TPoint3D{0, 0, 1} * c->LocalMatrix();
  const TPoint3D q = TPoint3D{0, 0, 1} * (TQuaternion3D::Create({0, 1, 0}, DegToRad(Single{100})) *
                                          TQuaternion3D::Create({1, 0, 0}, DegToRad(Single{-90})))
                                             .ToMatrix3D();
  ExpectPoint(q, p, 1e-5f);
  // Clears the accumulated rotation together with the stored angles. If one stayed behind, the
  // next difference would start from an angle that the matrix does not have.
  c->ResetRotationAngle();
  ExpectMatrix(TMatrix3D::Identity(), c->LocalMatrix());
  ExpectPoint({0, 0, 0}, c->RotationAngle()->Point());
}

TEST(Control3DTest, AbsoluteMatricesFollowEveryAncestorChange) {
  TObjectPtr<TControl3D> root(TControl3D::Create(nullptr));
  TControl3D* mid = TControl3D::Create(root.get());
  mid->SetParent(root.get());
  TControl3D* leaf = TControl3D::Create(root.get());
  leaf->SetParent(mid);
  leaf->Position()->SetX(1);
  ExpectPoint({1, 0, 0}, leaf->AbsolutePosition());  // computed and cached
  // The leaf's matrix was read just before, so a change further up has to invalidate a value that
  // is already cached, through two levels for the root.
  root->Position()->SetY(5);
  mid->Scale()->SetX(3);
  // The local (1, 0, 0) is stretched by the middle control's scale of 3 to (3, 0, 0), then moved
  // by the root to (3, 5, 0).
  ExpectPoint({3, 5, 0}, leaf->AbsolutePosition());
  ExpectMatrix(leaf->AbsoluteMatrix().Inverse(), leaf->InvAbsoluteMatrix());
  // The root turns what is inside it before it moves it: the offset (3, 0, 0) is rotated, while
  // the shift of 5 along y is not.
  root->RotationAngle()->SetZ(90);
  ExpectPoint(TPoint3D{3, 0, 0} * TQuaternion3D::Create({0, 0, 1}, DegToRad(Single{90})).ToMatrix3D() +
                  TPoint3D{0, 5, 0},
              leaf->AbsolutePosition(), 1e-5f);
  ExpectMatrix(leaf->AbsoluteMatrix().Inverse(), leaf->InvAbsoluteMatrix());

  // Writing the absolute position goes through the parent's inverse.
  leaf->SetAbsolutePosition({7, -2, 4});
  ExpectPoint({7, -2, 4}, leaf->AbsolutePosition(), 1e-5f);
  // Leaving the parent makes the local matrix absolute.
  leaf->SetParent(nullptr);
  ExpectPoint(leaf->Position()->Point(), leaf->AbsolutePosition());
  leaf->SetParent(root.get());
}

TEST(Control3DTest, OpacityMultipliesDownAndSizeSettersRunTheHook) {
  TObjectPtr<TControl3D> root(TControl3D::Create(nullptr));
  TRecordingControl* c = TRecordingControl::Create(root.get());
  c->SetParent(root.get());
  root->SetOpacity(0.5f);
  c->SetOpacity(0.5f);
  // 0.5 of the root times 0.5 of the control.
  EXPECT_FLOAT_EQ(c->AbsoluteOpacity(), 0.25f);
  // An opacity above 1 is clamped to 1.
  c->SetOpacity(3);
  EXPECT_FLOAT_EQ(c->Opacity(), 1);
  c->SetWidth(2);
  c->SetWidth(2);
  c->SetHeight(3);
  c->SetDepth(4);
  // Four calls but three changes: the second SetWidth(2) brings no new value and does not run the
  // hook.
  EXPECT_EQ(c->Resized, 3);
}

TEST(Control3DTest, ControlsReachTheirHostThroughTheParentChain) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  TControl3D* group = TControl3D::Create(viewport.get());
  TControl3D* leaf = TControl3D::Create(viewport.get());
  leaf->SetParent(group);  // the group has no host yet
  EXPECT_EQ(leaf->Context(), nullptr);
  // The leaf was attached while its group had no host, so joining the viewport has to pass the
  // host down to controls already in the group.
  group->SetParent(viewport.get());
  EXPECT_EQ(leaf->Viewport(), viewport.get());
  EXPECT_EQ(leaf->Context(), viewport->Context());
  // Attaching may ask for repaints of its own, so the test compares with the count at this point.
  // How many requests one move makes is left open.
  const int before = viewport->RenderRequests;
  leaf->Position()->SetX(1);
  EXPECT_GT(viewport->RenderRequests, before);
  // Leaving the host reaches the whole subtree: the leaf loses viewport and context although its
  // own parent did not change.
  group->SetParent(nullptr);
  EXPECT_EQ(leaf->Viewport(), nullptr);
  EXPECT_EQ(leaf->Context(), nullptr);
  group->SetParent(viewport.get());
}

TEST(Control3DTest, RenderSetsStatesThenRendersOpaqueChildrenFirst) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  std::vector<std::string> journal;
  // The viewport owns every control made here, while AParent decides under which control it is
  // drawn.
  auto make = [&](const std::string& AName, TFmxObject* AParent, bool AOpaque) {
    TRecordingControl* c = TRecordingControl::Create(viewport.get());
    c->SetName(AName);
    c->Journal = &journal;
    c->SetOpaque(AOpaque);
    c->SetParent(AParent);
    return c;
  };
  TRecordingControl* root = make("root", viewport.get(), true);
  // The translucent child is added before the opaque one, so drawing in plain child order would
  // give "glass" before "stone" and fail the test.
  make("glass", root, false);
  make("stone", root, true);
  TRecordingControl* hidden = make("hidden", root, true);
  hidden->SetVisible(false);
  root->SetTwoSide(true);
  root->SetZWrite(false);
  root->OnRender = [&](TObject*, TContext3D*) { journal.push_back("OnRender root"); };
  TRecordingContext* context = viewport->Context();
  // Drops the states set during the set-up, so that the first four entries belong to the root.
  context->Applied.clear();
  root->Position()->SetX(2);
  root->RenderInternal();
  // A control draws itself, then runs its OnRender, then draws its children. The invisible child
  // leaves no entry.
  EXPECT_EQ(journal, (std::vector<std::string>{"Render root", "OnRender root", "Render stone", "Render glass"}));
  // The first three follow from ZWrite off, the depth test left on and TwoSide, the last from the
  // root being opaque. Only this prefix is compared, as the children append their own states.
  EXPECT_EQ(std::vector<CS>(context->Applied.begin(), context->Applied.begin() + 4),
            (std::vector<CS>{CS::csZWriteOff, CS::csZTestOn, CS::csAllFace, CS::csAlphaBlendOff}));
  // The last control drawn was the translucent one.
  EXPECT_EQ(context->Applied.back(), CS::csAlphaBlendOn);
  // The matrix left in the context is that of the last control drawn. It sits at the root's
  // origin, so zero maps to the root's position (2, 0, 0).
  ExpectPoint({2, 0, 0}, TPoint3D{0, 0, 0} * context->CurrentMatrix());

  // A designed invisible control is still drawn unless it is locked.
  journal.clear();
  hidden->SetDesigning(true);
  hidden->RenderInternal();
  hidden->SetLocked(true);
  hidden->RenderInternal();
  // One entry from two calls: the first draws the control, the second finds it locked and draws
  // nothing.
  EXPECT_EQ(journal, (std::vector<std::string>{"Render hidden"}));
}

TEST(Control3DTest, ObjectAtPointPicksTheNearestHitInWorldSpace) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  viewport->Origin = {10, 10};
  // Both controls get the same place and size on the screen, so that depth alone tells them apart.
  auto make = [&](Single AZ, TProjection AProjection) {
    TControl3D* c = TControl3D::Create(viewport.get());
    c->SetProjection(AProjection);
    c->SetParent(viewport.get());
    c->Scale()->SetPoint({40, 40, 1});
    c->Position()->SetPoint({50, 50, AZ});
    return c;
  };
  TControl3D* far = make(20, TProjection::Screen);
  TControl3D* near = make(5, TProjection::Screen);
  struct TCase {
    TPointF Point;
    TControl3D* Expected;
  };
  // Screen projection: the ray starts at z = 0 and runs along +z; the local
  // point (60, 60) is inside both boxes, (10, 10) inside none.
  for (const TCase& t : {TCase{{70, 70}, near}, TCase{{20, 20}, nullptr}}) {
    // The pick keeps its projection and distance in globals that outlast a call. Each round sets
    // them again, or it would inherit the state of the one before. The large distance leaves room
    // for both controls.
    GlobalProjection = TProjection::Screen;
    GlobalDistance = 1e9f;
    TControl3D* best = nullptr;
    // The last control that answers wins. The far one is asked first, so the near one has to
    // answer even after a hit has been found.
    for (TControl3D* c : {far, near})
      if (TControl3D* hit = c->ObjectAtPoint(t.Point)) best = hit;
    EXPECT_EQ(best, t.Expected);
  }
  // A projection other than the pick's is not asked.
  GlobalProjection = TProjection::Camera;
  GlobalDistance = 1e9f;
  // The same point hit this control in the loop above, so the null comes from the projection
  // alone.
  EXPECT_EQ(near->ObjectAtPoint({70, 70}), nullptr);
}

TEST(Control3DTest, CameraLooksAlongItsAxisWithYDown) {
  TObjectPtr<TCamera> camera(TCamera::Create(nullptr));
  camera->Position()->SetPoint({0, 0, -10});
  // The default camera looks towards +z: a point in front lands at negative
  // view z; world +y is down on the screen (view -y).
  const TMatrix3D view = camera->CameraMatrix();
  // The camera stands 10 behind the origin, so the origin lies 10 ahead of it and gets view z =
  // -10.
  ExpectPoint({0, 0, -10}, TPoint3D{0, 0, 0} * view, 1e-5f);
  ExpectPoint({0, -1, -10}, TPoint3D{0, 1, 0} * view, 1e-5f);
  ExpectPoint({1, 0, -10}, TPoint3D{1, 0, 0} * view, 1e-5f);

  TControl3D* target = TControl3D::Create(camera.get());
  target->Position()->SetPoint({0, 0, 10});
  // The target lies straight ahead on the axis the camera already looks along, so looking at it
  // must give the same view as having no target.
  camera->SetTarget(target);
  ExpectMatrix(view, camera->CameraMatrix(), 1e-5f);
  target->Free();  // the camera hears of it
  EXPECT_EQ(camera->Target(), nullptr);
}

// A camera and its target made by one owner, then either moved to another
// owner: the camera never looks at a freed target, whichever goes first,
// also when the target is a mesh (which hears only what it asked for).
TEST(Control3DTest, ACameraAndItsTargetMovedApartNeverLookAtAFreedTarget) {
  // Eight runs: two kinds of target, two choices of which one moves, and two orders of freeing.
  for (bool meshTarget : {false, true})
    for (bool cameraMoves : {true, false})
      for (bool targetGoesFirst : {true, false}) {
        SCOPED_TRACE(std::string(meshTarget ? "mesh" : "dummy") + (cameraMoves ? ", camera" : ", target") +
                     " moves, " + (targetGoesFirst ? "target" : "camera") + " goes first");
        // Two owners, so that camera and target can end up with different ones. Whatever a run
        // does not free itself goes with the owner holding it at the end.
        TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
        TObjectPtr<TComponent> elsewhere(TComponent::Create(nullptr));
        TCamera* camera = TCamera::Create(owner.get());
        // The cast gives both branches a common type, as a mesh pointer and a dummy pointer do not
        // convert to each other.
        TControl3D* target = meshTarget ? static_cast<TControl3D*>(TCustomMesh::Create(owner.get()))
                                        : TDummy::Create(owner.get());
        target->Position()->SetPoint({0, 0, 10});
        camera->SetTarget(target);
        // From here the two share no owner, so the camera cannot count on a common owner to tell
        // it that the target is going.
        elsewhere->InsertComponent(cameraMoves ? static_cast<TControl3D*>(camera) : target);
        if (targetGoesFirst) {
          target->Free();
          EXPECT_EQ(nullptr, camera->Target());
          // The result is not needed. The call makes the camera compute its view, which would read
          // the target if it still held one.
          camera->CameraMatrix();
        } else {
          // The opposite order: the target outlives the camera, and freeing it must not reach back
          // to the camera.
          camera->Free();
          target->Free();
        }
      }
}

TEST(Control3DTest, LightDescribesItselfInWorldSpace) {
  TObjectPtr<TControl3D> parent(TControl3D::Create(nullptr));
  parent->Position()->SetX(3);
  TLight* light = TLight::Create(parent.get());
  light->SetParent(parent.get());
  // A light shines along its own +z axis, so the turn about y changes the direction it reports and
  // leaves its position alone.
  light->RotationAngle()->SetY(90);
  light->SetLightType(TLightType::Spot);
  light->SetSpotCutOff(30);
  const TLightDescription d = light->LightDescription();
  EXPECT_EQ(d.LightType, TLightType::Spot);
  EXPECT_EQ(d.SpotCutOff, 30);
  // The light sits at its parent's origin, so this is the parent's x of 3: the description holds
  // world coordinates.
  ExpectPoint({3, 0, 0}, d.Position);
  ExpectPoint(TPoint3D{0, 0, 1} * TQuaternion3D::Create({0, 1, 0}, DegToRad(Single{90})).ToMatrix3D(), d.Direction,
              1e-5f);
}

TEST(RayCastTest, ShapesReportTheirIntersections) {
  TPoint3D a, b;
  // The result is the number of hits ahead of the start, with the nearest in a. From z = -5 the
  // ray enters the unit sphere at z = -1 and leaves it at z = 1.
  EXPECT_EQ(RayCastSphereIntersect({0, 0, -5}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 2);
  ExpectPoint({0, 0, -1}, a);
  ExpectPoint({0, 0, 1}, b);
  // The entry point lies behind the start, so the exit is the one hit and is returned in a, not in
  // b.
  EXPECT_EQ(RayCastSphereIntersect({0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 1);  // from inside
  ExpectPoint({0, 0, 1}, a);
  EXPECT_EQ(RayCastSphereIntersect({0, 0, 5}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 0);  // behind
  // The ray passes at a height of 2, outside the radius of 1.
  EXPECT_EQ(RayCastSphereIntersect({0, 2, -5}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 0);

  // The direction has length 2, yet the hits are the same as for a unit one: it need not be
  // normalized.
  EXPECT_EQ(RayCastCuboidIntersect({0, 0, -5}, {0, 0, 2}, {0, 0, 0}, 2, 2, 2, a, b), 2);
  ExpectPoint({0, 0, -1}, a);
  ExpectPoint({0, 0, 1}, b);
  EXPECT_EQ(RayCastCuboidIntersect({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 2, 2, 2, a, b), 1);
  ExpectPoint({1, 0, 0}, a);
  EXPECT_EQ(RayCastCuboidIntersect({0, 3, -5}, {0, 0, 1}, {0, 0, 0}, 2, 2, 2, a, b), 0);
  EXPECT_EQ(RayCastCuboidIntersect({0, 0, -5}, {0, 0, 0}, {0, 0, 0}, 2, 2, 2, a, b), 0);  // no direction

  // The plane is y = 1 with its normal along y. A ray from y = 5 straight down meets it at (0, 1,
  // 0).
  EXPECT_TRUE(RayCastPlaneIntersect({0, 5, 0}, {0, -1, 0}, {0, 1, 0}, {0, 1, 0}, a));
  ExpectPoint({0, 1, 0}, a);
  EXPECT_FALSE(RayCastPlaneIntersect({0, 5, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, a));  // parallel
  EXPECT_FALSE(RayCastPlaneIntersect({0, 5, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, a));  // behind
}

TEST(Controls3DTest, StrictRayPlaneIntersectionNeedsAHitAheadAndANonGrazingRay) {
  struct Case {
    const char* Name;
    TPoint3D Pos, Dir;
    bool Hit;
    TPoint3D At;
  } cases[] = {
      {"straight down", {0, 5, 0}, {0, -1, 0}, true, {0, 1, 0}},
      {"slanted", {0, 3, 0}, {1, -1, 0}, true, {2, 1, 0}},
      {"origin on the plane", {0, 1, 0}, {0, -1, 0}, false, {}},
      {"behind", {0, 5, 0}, {0, 1, 0}, false, {}},
      {"parallel", {0, 5, 0}, {1, 0, 0}, false, {}},
      {"nearly parallel", {0, 5, 0}, {1, -1e-8f, 0}, false, {}},
      {"no direction", {0, 5, 0}, {0, 0, 0}, false, {}},
      {"non-finite direction", {0, 5, 0}, {0, -std::numeric_limits<Single>::infinity(), 0}, false, {}},
  };
  // In the slanted case the ray drops 2 from y = 3 to the plane at y = 1 and moves 2 along x on
  // the way, hence (2, 1, 0). The nearly parallel one would need 4 / 1e-8 = 4e8 steps to get there
  // and counts as a miss.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPoint3D hit{-7, -7, -7};
    EXPECT_EQ(c.Hit, RayCastPlaneIntersectStrict(c.Pos, c.Dir, {0, 1, 0}, {0, 1, 0}, hit));
    // The point is compared after a hit alone. What it holds after a miss is left open.
    if (c.Hit) ExpectPoint(c.At, hit);
  }
  // The lenient form still accepts a ray starting on the plane.
  TPoint3D a;
  EXPECT_TRUE(RayCastPlaneIntersect({0, 1, 0}, {0, -1, 0}, {0, 1, 0}, {0, 1, 0}, a));
}

// One quad of two triangles in the z = 0 plane, from (-1, -1) to (1, 1).
void MakeQuad(TMeshData* AData) {
  // The length comes first, as the loops below write into existing slots.
  AData->VertexBuffer()->SetLength(4);
  const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (int i = 0; i < 4; ++i) AData->VertexBuffer()->SetVertices(i, corners[i]);
  AData->IndexBuffer()->SetLength(6);
  // The triangles share the diagonal from (-1, -1) to (1, 1). A point with y above x lies in the
  // second one, which the ray cast test relies on.
  const int indices[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i) AData->IndexBuffer()->SetIndices(i, indices[i]);
}

TEST(MeshDataSceneTest, RayCastFindsTheNearestTriangleAndSkipsBadIndices) {
  TObjectPtr<TMeshData> data(TMeshData::Create());
  MakeQuad(data.get());
  TPoint3D hit;
  EXPECT_TRUE(data->RayCastIntersect({0.5f, 0.5f, -3}, {0, 0, 1}, hit));
  ExpectPoint({0.5f, 0.5f, 0}, hit);
  EXPECT_TRUE(data->RayCastIntersect({0.5f, 0.5f, 3}, {0, 0, -1}, hit));  // back side counts
  // The ray meets the plane of the quad at x = 2, past its edge at x = 1.
  EXPECT_FALSE(data->RayCastIntersect({2, 0, -3}, {0, 0, 1}, hit));
  EXPECT_FALSE(data->RayCastIntersect({0, 0, 3}, {0, 0, 1}, hit));  // pointing away
  // Slot 4 is the middle corner of the second triangle, and 99 is far beyond the four vertices.
  // The ray at (-0.5, 0.5) crosses that triangle alone, so a miss shows that it was skipped and
  // not read.
  data->IndexBuffer()->SetIndices(4, 99);  // second triangle out of range
  EXPECT_FALSE(data->RayCastIntersect({-0.5f, 0.5f, -3}, {0, 0, 1}, hit));
}

TEST(MeshDataSceneTest, SmoothNormalsAverageFacesAndWeldNearbyVertices) {
  // Two triangles folded along x = 0, split into separate vertices there.
  TObjectPtr<TMeshData> data(TMeshData::Create());
  TVertexBuffer* vb = data->VertexBuffer();
  vb->SetLength(6);
  // Vertices 1 and 3 are both at (0, 0, 0), and 2 and 5 both at (0, 1, 0): the same place under
  // different indices.
  const TPoint3D p[6] = {{-1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
  for (int i = 0; i < 6; ++i) vb->SetVertices(i, p[i]);
  data->IndexBuffer()->SetLength(6);
  for (int i = 0; i < 6; ++i) data->IndexBuffer()->SetIndices(i, i);
  data->CalcFaceNormals();
  // Vertices 0 and 4 belong to one face each, so they give the two face normals. They are copied
  // before the smoothing overwrites the buffer.
  const TPoint3D left = vb->Normals(0), right = vb->Normals(4);
  data->CalcSmoothNormals(TCalculateNormalMethod::Fastest);
  ExpectPoint(left, vb->Normals(1));  // not welded: its own face only
  // This method compares positions within 0.001, so vertices 1 and 3 count as one and get the
  // average of both faces. The sideways parts of the two normals cancel, leaving a normal along z.
  data->CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
  ExpectPoint((left + right).Normalize(), vb->Normals(1), 1e-5f);
  ExpectPoint((left + right).Normalize(), vb->Normals(3), 1e-5f);
  // Away from the fold there is nothing to average, so vertex 0 keeps the normal of its face.
  ExpectPoint(left, vb->Normals(0), 1e-5f);
}

TEST(MeshDataSceneTest, BoxEmptinessTakesATolerance) {
  struct TCase {
    TBoundingBox Box;
    bool Empty;
  };
  // Against a tolerance of 0.0001 a depth of 0.00005 is empty and one of 0.001 is not. The fourth
  // box runs from x = 1 back to x = 0, a negative width. With NaN every ordering comparison is
  // false, so a bare "size below tolerance" check would take the last box for a full one.
  for (const TCase& t : {TCase{TBoundingBox::Create(0, 0, 0, 1, 1, 1), false},
                         TCase{TBoundingBox::Create(0, 0, 0, 1, 1, 0.00005f), true},
                         TCase{TBoundingBox::Create(0, 0, 0, 1, 1, 0.001f), false},
                         TCase{TBoundingBox::Create(1, 0, 0, 0, 1, 1), true},
                         TCase{TBoundingBox::Create(0, 0, 0, NAN, 1, 1), true}})
    EXPECT_EQ(t.Box.IsEmpty(0.0001f), t.Empty);
}

TEST(CustomMeshTest, DrawsScaledBySizeAndForgetsAFreedMaterialSource) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  TCustomMesh* mesh = TCustomMesh::Create(viewport.get());
  mesh->SetParent(viewport.get());
  MakeQuad(mesh->Data());
  // The mesh data stays from -1 to 1, and the width stretches it when the mesh is drawn or hit.
  mesh->SetWidth(4);
  TPoint3D hit;
  // Scaled by 4 along x: the quad now reaches x = 4.
  EXPECT_TRUE(mesh->RayCastIntersect({3, 0.5f, -2}, {0, 0, 1}, hit));
  ExpectPoint({3, 0.5f, 0}, hit);

  // The material source gets an owner outside the viewport, so the mesh has to learn of its end by
  // itself and not through a shared owner.
  TObjectPtr<TComponent> elsewhere(TComponent::Create(nullptr));
  TColorMaterialSource* source = TColorMaterialSource::Create(elsewhere.get());
  mesh->SetMaterialSource(source);
  mesh->RenderInternal();
  // One batch of six indices, the two triangles of the quad.
  EXPECT_EQ(viewport->Context()->DrawnIndexCounts, (std::vector<Integer>{6}));
  // The size is part of the matrix the mesh draws with: its corner at x = 1 lands at x = 4.
  ExpectPoint({4, 0, 0}, TPoint3D{1, 0, 0} * viewport->Context()->CurrentMatrix());
  source->Free();
  EXPECT_EQ(mesh->MaterialSource(), nullptr);
}

TEST(ProxyObjectTest, DrawsItsSourceInItsOwnPlace) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  std::vector<std::string> journal;
  // The source has an owner but no parent, so it is drawn through the proxy and in no other way.
  TRecordingControl* source = TRecordingControl::Create(viewport.get());
  source->SetName("source");
  source->Journal = &journal;
  TProxyObject* proxy = TProxyObject::Create(viewport.get());
  proxy->SetParent(viewport.get());
  proxy->Position()->SetX(5);
  proxy->SetSourceObject(source);
  proxy->RenderInternal();
  EXPECT_EQ(journal, (std::vector<std::string>{"Render source"}));
  // The source drew with the proxy's matrix, while its own position is still zero.
  ExpectPoint({5, 0, 0}, TPoint3D{0, 0, 0} * viewport->Context()->CurrentMatrix());
  ExpectPoint({0, 0, 0}, source->AbsolutePosition());  // its own place again
  // The proxy borrows its source and has to drop the pointer when the source goes.
  source->Free();
  EXPECT_EQ(proxy->SourceObject(), nullptr);
}


// ---------------------------------------------------------------------------
// The 3D control table (Control3DTable.h) on the platform's classes of 3D
// control, hosted by the test viewport, each drawn with what its own Render
// needs: a dummy at design time (it draws its box then), a mesh with data
// and a material, a proxy with a source.

const TTabledEvents kControl3DEvents{"TControl3D.OnRender",     "TControl3D.OnMouseDown", "TControl3D.OnMouseMove",
                                     "TControl3D.OnMouseUp",    "TControl3D.OnMouseWheel", "TControl3D.OnClick",
                                     "TControl3D.OnDblClick",   "TControl3D.OnKeyDown",   "TControl3D.OnKeyUp",
                                     "TPosition3D.OnChange",    "TPosition3D.OnChangeX",  "TPosition3D.OnChangeY",
                                     "TPosition3D.OnChangeZ",   "TMaterial.OnChange"};
// The same six classes as in Control3DSubjects, given by name. Keep the two lists in step when a
// class is added.
const TTabledClasses kControl3DClasses{"TControl3D",
                                       {"TRecordingControl", "TCamera", "TCustomMesh", "TDummy", "TLight", "TProxyObject"}};

using Control3DTable::Made;

// Built on the first call and then kept. Test parameters refer to the entries by index, and each
// Make is called again for every scene.
const std::vector<Control3DTable::TSubject>& Control3DSubjects() {
  static const std::vector<Control3DTable::TSubject> subjects = {
      {"TRecordingControl", Made<TRecordingControl>},
      {"TCamera", Made<TCamera>},
      {"TCustomMesh",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         auto* mesh = Made<TCustomMesh>(AOwner, AParent);
         MakeQuad(mesh->Data());
         // Owned by AOwner and not by the mesh, so the source stays when a handler frees the mesh
         // alone.
         mesh->SetMaterialSource(TColorMaterialSource::Create(AOwner));
         return mesh;
       }},
      {"TDummy",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         auto* dummy = Made<TDummy>(AOwner, AParent);
         dummy->SetDesigning(true);
         return dummy;
       }},
      {"TLight", Made<TLight>},
      {"TProxyObject",
       [](TComponent* AOwner, TControl3D* AParent) -> TControl3D* {
         auto* proxy = Made<TProxyObject>(AOwner, AParent);
         // The source has no parent and so does not show up in the frame by itself. The event
         // under test is that of the proxy.
         proxy->SetSourceObject(TRecordingControl::Create(AOwner));
         return proxy;
       }},
  };
  return subjects;
}

// The test viewport owns everything; the group holds the control and a
// sibling drawn after it. A frame draws the viewport's 3D children.
const Control3DTable::TWorld kTestViewportWorld{
    [](Control3DTable::TScene& S, const Control3DTable::TSubject& ASubject) {
      // The host is its own owner here, so Run skips the answer that frees the owner as a case of
      // its own.
      auto* host = TTestViewport::Create(nullptr);
      S.Owner = host;
      S.Host = host;
      S.Group = Made<TControl3D>(host, host);
      S.Control = ASubject.Make(host, S.Group);
      // Gives the frame something to go on with after a handler has freed the control beside it.
      // The host owns it, so the pointer is not kept.
      Made<TRecordingControl>(host, S.Group);
    },
    [](Control3DTable::TScene& S) {
      // Taken before the drawing starts, as a handler may free the host and S.Host could then no
      // longer be asked.
      const TLifeWatch host = S.Host->Life();
      // A copy of the children, each with its own watch. A handler can change the host's child
      // list during the frame, which would break a loop running over the list itself.
      std::vector<std::pair<TControl3D*, TLifeWatch>> list;
      for (TFmxObject* child : S.Host->Children())
        if (auto* c = dynamic_cast<TControl3D*>(child)) list.emplace_back(c, c->Life());
      for (const auto& [c, life] : list) {
        // A handler run by an earlier control may have freed this one.
        if (!life.Alive()) continue;
        c->RenderInternal();
        // Once the host is gone its controls are gone too, so the frame ends here.
        if (!host.Alive()) return;
      }
    }};

// The parameter holds two indices: first into Control3DSubjects, second into Cases.
class Control3DFreedTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(Control3DFreedTest, AHandlerThatFreesTheControlItsGroupOrItsHostOrRaisesEndsTheCallSoundly) {
  Control3DTable::Run(Control3DSubjects()[GetParam().first], Control3DTable::Cases()[GetParam().second],
                      kTestViewportWorld);
}

// Every class with every case: 6 classes and 15 cases give 90 tests. Each one runs 8 scenes in
// this world, four answers with two kinds of handler.
std::vector<std::pair<size_t, size_t>> AllControl3DCases() {
  std::vector<std::pair<size_t, size_t>> all;
  for (size_t s = 0; s < Control3DSubjects().size(); ++s)
    for (size_t c = 0; c < Control3DTable::Cases().size(); ++c) all.emplace_back(s, c);
  return all;
}

// Names each test after its class and case, so that a failure can be read without looking up the
// two indices.
INSTANTIATE_TEST_SUITE_P(EveryClass, Control3DFreedTest, ::testing::ValuesIn(AllControl3DCases()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
                           return SubjectRoadName(Control3DSubjects()[AInfo.param.first].ClassName,
                                                            Control3DTable::Cases()[AInfo.param.second].Name);
                         });

TEST(Control3DEventsTest, AStandalonePositionFreedByItsHandlerStops) {
  using TChangeEvent = TEvent<void(TObject*)>;
  for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    SCOPED_TRACE(HandlerKindName(kind));
    for (int axis = 0; axis < 4; ++axis) {
      // Held by a plain pointer, because the handler frees it. An owning pointer would free it a
      // second time.
      TPosition3D* position = TPosition3D::Create(TPoint3D{});
      THandlerHost<TChangeEvent> host;
      // The order matches the setters below: 0 is the whole point, 1 to 3 are x, y and z.
      TChangeEvent* events[] = {&position->OnChange, &position->OnChangeX, &position->OnChangeY, &position->OnChangeZ};
      *events[axis] = host.Event(kind);
      host.Arm([&] { position->Free(); });
      // The position starts at zero, so each setter brings a new value. An unchanged one would
      // fire nothing.
      if (axis == 0) position->SetPoint({1, 1, 1});
      else if (axis == 1) position->SetX(1);
      else if (axis == 2) position->SetY(1);
      else position->SetZ(1);
      // The handler's host is separate from the position and can still be asked after the position
      // has gone.
      EXPECT_TRUE(host.Ran());
    }
  }
}

}  // namespace Controls3DTestTypes
