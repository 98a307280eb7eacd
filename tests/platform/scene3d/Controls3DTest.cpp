#include <limits>
#include "platform/scene3d/Controls3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EventHandlers.h"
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
  std::vector<CS> Applied;
  std::vector<Integer> DrawnIndexCounts;

 protected:
  void DoSetContextState(CS AState) override { Applied.push_back(AState); }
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
  explicit TTestViewport(TComponent* AOwner)
      : TFmxObject(AOwner), FContext(TRecordingContext::Create(nullptr, 100, 100, TMultisample::None, true)) {}
  ~TTestViewport() override { FreeAndNil(FContext); }
  TObject* GetObject() override { return this; }
  TContext3D* GetContext() override { return FContext; }
  TCamera* GetCurrentCamera() override { return Camera; }
  void NeedRender() override { ++RenderRequests; }
  TPointF ScreenToLocal(const TPointF& AP) override { return {AP.X - Origin.X, AP.Y - Origin.Y}; }

  TRecordingContext* Context() { return FContext; }
  int RenderRequests = 0;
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
  std::vector<std::string>* Journal = nullptr;
  int Resized = 0;

 protected:
  void Render() override {
    if (Journal) Journal->push_back("Render " + Name());
  }
  void Resize3D() override { ++Resized; }
};
KORVANE_IMPLEMENT_CLASS(TRecordingControl, "Tests.Controls3D")

TEST(Position3DTest, EventsFollowTheCoordinateThatChanged) {
  TObjectPtr<TPosition3D> p(TPosition3D::Create(TPoint3D{1, 2, 3}));
  std::string log;
  p->OnChange = [&](TObject*) { log += "all "; };
  p->SetX(5);    // no OnChangeX: OnChange
  p->SetX(5);    // unchanged: nothing
  p->OnChangeY = [&](TObject*) { log += "y "; };
  p->SetY(7);
  p->SetPoint({5, 7, 3});  // unchanged
  p->SetPoint({0, 0, 0});
  p->SetPointNoChange({9, 9, 9});
  EXPECT_EQ(log, "all y all ");
  ExpectPoint({9, 9, 9}, p->Point());
  ExpectPoint({1, 2, 3}, p->DefaultValue());
  EXPECT_FALSE(p->IsDefault());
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
  ExpectMatrix(expected, c->LocalMatrix());

  c->RotationCenter()->SetPoint({1, 0, 0});
  const TMatrix3D centred = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({-1, 0, 0}) *
                            TQuaternion3D::Create({0, 0, 1}, DegToRad(Single{90})).ToMatrix3D() *
                            TMatrix3D::CreateTranslation({1, 0, 0}) * TMatrix3D::CreateTranslation({10, 0, 0});
  ExpectMatrix(centred, c->LocalMatrix());
}

TEST(Control3DTest, RotationsAccumulateAndAnglesWrap) {
  TObjectPtr<TControl3D> c(TControl3D::Create(nullptr));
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
  root->Position()->SetY(5);
  mid->Scale()->SetX(3);
  ExpectPoint({3, 5, 0}, leaf->AbsolutePosition());
  ExpectMatrix(leaf->AbsoluteMatrix().Inverse(), leaf->InvAbsoluteMatrix());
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
  EXPECT_FLOAT_EQ(c->AbsoluteOpacity(), 0.25f);
  c->SetOpacity(3);
  EXPECT_FLOAT_EQ(c->Opacity(), 1);
  c->SetWidth(2);
  c->SetWidth(2);
  c->SetHeight(3);
  c->SetDepth(4);
  EXPECT_EQ(c->Resized, 3);
}

TEST(Control3DTest, ControlsReachTheirHostThroughTheParentChain) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  TControl3D* group = TControl3D::Create(viewport.get());
  TControl3D* leaf = TControl3D::Create(viewport.get());
  leaf->SetParent(group);  // the group has no host yet
  EXPECT_EQ(leaf->Context(), nullptr);
  group->SetParent(viewport.get());
  EXPECT_EQ(leaf->Viewport(), viewport.get());
  EXPECT_EQ(leaf->Context(), viewport->Context());
  const int before = viewport->RenderRequests;
  leaf->Position()->SetX(1);
  EXPECT_GT(viewport->RenderRequests, before);
  group->SetParent(nullptr);
  EXPECT_EQ(leaf->Viewport(), nullptr);
  EXPECT_EQ(leaf->Context(), nullptr);
  group->SetParent(viewport.get());
}

TEST(Control3DTest, RenderSetsStatesThenRendersOpaqueChildrenFirst) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  std::vector<std::string> journal;
  auto make = [&](const std::string& AName, TFmxObject* AParent, bool AOpaque) {
    TRecordingControl* c = TRecordingControl::Create(viewport.get());
    c->SetName(AName);
    c->Journal = &journal;
    c->SetOpaque(AOpaque);
    c->SetParent(AParent);
    return c;
  };
  TRecordingControl* root = make("root", viewport.get(), true);
  make("glass", root, false);
  make("stone", root, true);
  TRecordingControl* hidden = make("hidden", root, true);
  hidden->SetVisible(false);
  root->SetTwoSide(true);
  root->SetZWrite(false);
  root->OnRender = [&](TObject*, TContext3D*) { journal.push_back("OnRender root"); };
  TRecordingContext* context = viewport->Context();
  context->Applied.clear();
  root->Position()->SetX(2);
  root->RenderInternal();
  EXPECT_EQ(journal, (std::vector<std::string>{"Render root", "OnRender root", "Render stone", "Render glass"}));
  EXPECT_EQ(std::vector<CS>(context->Applied.begin(), context->Applied.begin() + 4),
            (std::vector<CS>{CS::csZWriteOff, CS::csZTestOn, CS::csAllFace, CS::csAlphaBlendOff}));
  // The last control drawn was the translucent one.
  EXPECT_EQ(context->Applied.back(), CS::csAlphaBlendOn);
  ExpectPoint({2, 0, 0}, TPoint3D{0, 0, 0} * context->CurrentMatrix());

  // A designed invisible control is still drawn unless it is locked.
  journal.clear();
  hidden->SetDesigning(true);
  hidden->RenderInternal();
  hidden->SetLocked(true);
  hidden->RenderInternal();
  EXPECT_EQ(journal, (std::vector<std::string>{"Render hidden"}));
}

TEST(Control3DTest, ObjectAtPointPicksTheNearestHitInWorldSpace) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  viewport->Origin = {10, 10};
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
    GlobalProjection = TProjection::Screen;
    GlobalDistance = 1e9f;
    TControl3D* best = nullptr;
    for (TControl3D* c : {far, near})
      if (TControl3D* hit = c->ObjectAtPoint(t.Point)) best = hit;
    EXPECT_EQ(best, t.Expected);
  }
  // A projection other than the pick's is not asked.
  GlobalProjection = TProjection::Camera;
  GlobalDistance = 1e9f;
  EXPECT_EQ(near->ObjectAtPoint({70, 70}), nullptr);
}

TEST(Control3DTest, CameraLooksAlongItsAxisWithYDown) {
  TObjectPtr<TCamera> camera(TCamera::Create(nullptr));
  camera->Position()->SetPoint({0, 0, -10});
  // The default camera looks towards +z: a point in front lands at negative
  // view z; world +y is down on the screen (view -y).
  const TMatrix3D view = camera->CameraMatrix();
  ExpectPoint({0, 0, -10}, TPoint3D{0, 0, 0} * view, 1e-5f);
  ExpectPoint({0, -1, -10}, TPoint3D{0, 1, 0} * view, 1e-5f);
  ExpectPoint({1, 0, -10}, TPoint3D{1, 0, 0} * view, 1e-5f);

  TControl3D* target = TControl3D::Create(camera.get());
  target->Position()->SetPoint({0, 0, 10});
  camera->SetTarget(target);
  ExpectMatrix(view, camera->CameraMatrix(), 1e-5f);
  target->Free();  // the camera hears of it
  EXPECT_EQ(camera->Target(), nullptr);
}

TEST(Control3DTest, LightDescribesItselfInWorldSpace) {
  TObjectPtr<TControl3D> parent(TControl3D::Create(nullptr));
  parent->Position()->SetX(3);
  TLight* light = TLight::Create(parent.get());
  light->SetParent(parent.get());
  light->RotationAngle()->SetY(90);
  light->SetLightType(TLightType::Spot);
  light->SetSpotCutOff(30);
  const TLightDescription d = light->LightDescription();
  EXPECT_EQ(d.LightType, TLightType::Spot);
  EXPECT_EQ(d.SpotCutOff, 30);
  ExpectPoint({3, 0, 0}, d.Position);
  ExpectPoint(TPoint3D{0, 0, 1} * TQuaternion3D::Create({0, 1, 0}, DegToRad(Single{90})).ToMatrix3D(), d.Direction,
              1e-5f);
}

TEST(RayCastTest, ShapesReportTheirIntersections) {
  TPoint3D a, b;
  EXPECT_EQ(RayCastSphereIntersect({0, 0, -5}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 2);
  ExpectPoint({0, 0, -1}, a);
  ExpectPoint({0, 0, 1}, b);
  EXPECT_EQ(RayCastSphereIntersect({0, 0, 0}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 1);  // from inside
  ExpectPoint({0, 0, 1}, a);
  EXPECT_EQ(RayCastSphereIntersect({0, 0, 5}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 0);  // behind
  EXPECT_EQ(RayCastSphereIntersect({0, 2, -5}, {0, 0, 1}, {0, 0, 0}, 1, a, b), 0);

  EXPECT_EQ(RayCastCuboidIntersect({0, 0, -5}, {0, 0, 2}, {0, 0, 0}, 2, 2, 2, a, b), 2);
  ExpectPoint({0, 0, -1}, a);
  ExpectPoint({0, 0, 1}, b);
  EXPECT_EQ(RayCastCuboidIntersect({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 2, 2, 2, a, b), 1);
  ExpectPoint({1, 0, 0}, a);
  EXPECT_EQ(RayCastCuboidIntersect({0, 3, -5}, {0, 0, 1}, {0, 0, 0}, 2, 2, 2, a, b), 0);
  EXPECT_EQ(RayCastCuboidIntersect({0, 0, -5}, {0, 0, 0}, {0, 0, 0}, 2, 2, 2, a, b), 0);  // no direction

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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TPoint3D hit{-7, -7, -7};
    EXPECT_EQ(c.Hit, RayCastPlaneIntersectStrict(c.Pos, c.Dir, {0, 1, 0}, {0, 1, 0}, hit));
    if (c.Hit) ExpectPoint(c.At, hit);
  }
  // The lenient form still accepts a ray starting on the plane.
  TPoint3D a;
  EXPECT_TRUE(RayCastPlaneIntersect({0, 1, 0}, {0, -1, 0}, {0, 1, 0}, {0, 1, 0}, a));
}

// One quad of two triangles in the z = 0 plane, from (-1, -1) to (1, 1).
void MakeQuad(TMeshData* AData) {
  AData->VertexBuffer()->SetLength(4);
  const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  for (int i = 0; i < 4; ++i) AData->VertexBuffer()->SetVertices(i, corners[i]);
  AData->IndexBuffer()->SetLength(6);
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
  EXPECT_FALSE(data->RayCastIntersect({2, 0, -3}, {0, 0, 1}, hit));
  EXPECT_FALSE(data->RayCastIntersect({0, 0, 3}, {0, 0, 1}, hit));  // pointing away
  data->IndexBuffer()->SetIndices(4, 99);  // second triangle out of range
  EXPECT_FALSE(data->RayCastIntersect({-0.5f, 0.5f, -3}, {0, 0, 1}, hit));
}

TEST(MeshDataSceneTest, SmoothNormalsAverageFacesAndWeldNearbyVertices) {
  // Two triangles folded along x = 0, split into separate vertices there.
  TObjectPtr<TMeshData> data(TMeshData::Create());
  TVertexBuffer* vb = data->VertexBuffer();
  vb->SetLength(6);
  const TPoint3D p[6] = {{-1, 0, 1}, {0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
  for (int i = 0; i < 6; ++i) vb->SetVertices(i, p[i]);
  data->IndexBuffer()->SetLength(6);
  for (int i = 0; i < 6; ++i) data->IndexBuffer()->SetIndices(i, i);
  data->CalcFaceNormals();
  const TPoint3D left = vb->Normals(0), right = vb->Normals(4);
  data->CalcSmoothNormals(TCalculateNormalMethod::Fastest);
  ExpectPoint(left, vb->Normals(1));  // not welded: its own face only
  data->CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
  ExpectPoint((left + right).Normalize(), vb->Normals(1), 1e-5f);
  ExpectPoint((left + right).Normalize(), vb->Normals(3), 1e-5f);
  ExpectPoint(left, vb->Normals(0), 1e-5f);
}

TEST(MeshDataSceneTest, BoxEmptinessTakesATolerance) {
  struct TCase {
    TBoundingBox Box;
    bool Empty;
  };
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
  mesh->SetWidth(4);
  TPoint3D hit;
  // Scaled by 4 along x: the quad now reaches x = 4.
  EXPECT_TRUE(mesh->RayCastIntersect({3, 0.5f, -2}, {0, 0, 1}, hit));
  ExpectPoint({3, 0.5f, 0}, hit);

  TObjectPtr<TComponent> elsewhere(TComponent::Create(nullptr));
  TColorMaterialSource* source = TColorMaterialSource::Create(elsewhere.get());
  mesh->SetMaterialSource(source);
  mesh->RenderInternal();
  EXPECT_EQ(viewport->Context()->DrawnIndexCounts, (std::vector<Integer>{6}));
  ExpectPoint({4, 0, 0}, TPoint3D{1, 0, 0} * viewport->Context()->CurrentMatrix());
  source->Free();
  EXPECT_EQ(mesh->MaterialSource(), nullptr);
}

TEST(ProxyObjectTest, DrawsItsSourceInItsOwnPlace) {
  TObjectPtr<TTestViewport> viewport(TTestViewport::Create(nullptr));
  std::vector<std::string> journal;
  TRecordingControl* source = TRecordingControl::Create(viewport.get());
  source->SetName("source");
  source->Journal = &journal;
  TProxyObject* proxy = TProxyObject::Create(viewport.get());
  proxy->SetParent(viewport.get());
  proxy->Position()->SetX(5);
  proxy->SetSourceObject(source);
  proxy->RenderInternal();
  EXPECT_EQ(journal, (std::vector<std::string>{"Render source"}));
  ExpectPoint({5, 0, 0}, TPoint3D{0, 0, 0} * viewport->Context()->CurrentMatrix());
  ExpectPoint({0, 0, 0}, source->AbsolutePosition());  // its own place again
  source->Free();
  EXPECT_EQ(proxy->SourceObject(), nullptr);
}


// ---------------------------------------------------------------------------
// Handlers that free the control whose event fires, the group it is drawn
// in, or the host owning them all: the drawing and the input stop at once
// and nothing touches what went (the sanitizer watches).

const TTabledEvents kControl3DEvents{"TControl3D.OnRender",     "TControl3D.OnMouseDown", "TControl3D.OnMouseMove",
                                     "TControl3D.OnMouseUp",    "TControl3D.OnMouseWheel", "TControl3D.OnClick",
                                     "TControl3D.OnDblClick",   "TControl3D.OnKeyDown",   "TControl3D.OnKeyUp",
                                     "TPosition3D.OnChange",    "TPosition3D.OnChangeX",  "TPosition3D.OnChangeY",
                                     "TPosition3D.OnChangeZ",   "TMaterial.OnChange"};

// A host owning a group and, in the group, the control whose event fires
// with a sibling drawn after it.
struct TScene3D {
  TTestViewport* Host = TTestViewport::Create(nullptr);
  TControl3D* Group = TControl3D::Create(Host);
  TRecordingControl* Control = TRecordingControl::Create(Host);
  TRecordingControl* Sibling = TRecordingControl::Create(Host);
  TScene3D() {
    Group->SetParent(Host);
    Control->SetParent(Group);
    Sibling->SetParent(Group);
  }
};

template <class E>
struct TCase3D {
  const char* Name;
  std::function<void(TScene3D&, const E&)> Hook;
  std::function<void(TScene3D&)> Run;
};

template <class E>
void RunCases3D(const std::vector<TCase3D<E>>& ACases) {
  for (const auto& c : ACases)
    for (int whom = 0; whom < 3; ++whom)
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        static const char* const names[] = {", frees the control, ", ", frees its group, ", ", frees the host, "};
        SCOPED_TRACE(std::string(c.Name) + names[whom] + HandlerKindName(kind));
        TScene3D s;
        THandlerHost<E> host;
        c.Hook(s, host.Event(kind));
        bool hostGone = false;
        host.Arm([&] {
          if (whom == 0) s.Control->Free();
          else if (whom == 1) s.Group->Free();
          else {
            s.Host->Free();
            hostGone = true;
          }
        });
        c.Run(s);
        EXPECT_TRUE(host.Ran());
        if (!hostGone) s.Host->Free();
      }
}

TEST(Control3DEventsTest, AHandlerThatFreesTheControlItsGroupOrItsHostEndsTheCall) {
  const TVector3D ray{0, 0, 1, 0};
  RunCases3D<TRenderEvent>(
      {{"render", [](TScene3D& S, const TRenderEvent& E) { S.Control->OnRender = E; },
        [](TScene3D& S) { S.Group->RenderInternal(); }},
       {"render through a proxy", [](TScene3D& S, const TRenderEvent& E) { S.Control->OnRender = E; },
        [](TScene3D& S) {
          TProxyObject* proxy = TProxyObject::Create(S.Host);
          proxy->SetParent(S.Host);
          proxy->SetSourceObject(S.Control);
          proxy->RenderInternal();
        }}});
  RunCases3D<TMouseEvent3D>(
      {{"mouse down", [](TScene3D& S, const TMouseEvent3D& E) { S.Control->OnMouseDown = E; },
        [&](TScene3D& S) { S.Control->MouseDown3D(TMouseButton::mbLeft, {}, 1, 2, ray, ray); }},
       {"mouse up", [](TScene3D& S, const TMouseEvent3D& E) { S.Control->OnMouseUp = E; },
        [&](TScene3D& S) { S.Control->MouseUp3D(TMouseButton::mbLeft, {}, 1, 2, ray, ray); }}});
  RunCases3D<TMouseMoveEvent3D>(
      {{"mouse move", [](TScene3D& S, const TMouseMoveEvent3D& E) { S.Control->OnMouseMove = E; },
        [&](TScene3D& S) { S.Control->MouseMove3D({}, 1, 2, ray, ray); }}});
  RunCases3D<TMouseWheelEvent>({{"wheel", [](TScene3D& S, const TMouseWheelEvent& E) { S.Control->OnMouseWheel = E; },
                                 [](TScene3D& S) {
                                   bool handled = false;
                                   S.Control->MouseWheel3D({}, 120, handled);
                                 }}});
  RunCases3D<TNotifyEvent>({{"click", [](TScene3D& S, const TNotifyEvent& E) { S.Control->OnClick = E; },
                             [](TScene3D& S) { S.Control->Click(); }},
                            {"double click", [](TScene3D& S, const TNotifyEvent& E) { S.Control->OnDblClick = E; },
                             [](TScene3D& S) { S.Control->DblClick(); }}});
  RunCases3D<TKeyEvent>({{"key down", [](TScene3D& S, const TKeyEvent& E) { S.Control->OnKeyDown = E; },
                          [](TScene3D& S) {
                            Word key = 'A';
                            char16_t keyChar = u'a';
                            S.Control->KeyDown(key, keyChar, {});
                          }},
                         {"key up", [](TScene3D& S, const TKeyEvent& E) { S.Control->OnKeyUp = E; },
                          [](TScene3D& S) {
                            Word key = 'A';
                            char16_t keyChar = u'a';
                            S.Control->KeyUp(key, keyChar, {});
                          }}});
  // The control's position: the control owns it.
  using TPositionEvent = TEvent<void(TObject*)>;
  RunCases3D<TPositionEvent>(
      {{"position", [](TScene3D& S, const TPositionEvent& E) { S.Control->Position()->OnChange = E; },
        [](TScene3D& S) { S.Control->Position()->SetPoint({1, 2, 3}); }},
       {"position x", [](TScene3D& S, const TPositionEvent& E) { S.Control->Position()->OnChangeX = E; },
        [](TScene3D& S) { S.Control->Position()->SetX(4); }},
       {"position y", [](TScene3D& S, const TPositionEvent& E) { S.Control->Position()->OnChangeY = E; },
        [](TScene3D& S) { S.Control->Position()->SetY(4); }},
       {"position z", [](TScene3D& S, const TPositionEvent& E) { S.Control->Position()->OnChangeZ = E; },
        [](TScene3D& S) { S.Control->Position()->SetZ(4); }},
       {"material", [](TScene3D& S, const TPositionEvent& E) {
          // A material source the control owns, whose material's change frees.
          auto* source = TColorMaterialSource::Create(S.Control);
          source->Material()->OnChange = E;
        },
        [](TScene3D& S) {
          static_cast<TColorMaterialSource*>(S.Control->Components(0))->SetColor(claRed);
        }}});
}

TEST(Control3DEventsTest, AStandalonePositionFreedByItsHandlerStops) {
  using TChangeEvent = TEvent<void(TObject*)>;
  for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
    SCOPED_TRACE(HandlerKindName(kind));
    for (int axis = 0; axis < 4; ++axis) {
      TPosition3D* position = TPosition3D::Create(TPoint3D{});
      THandlerHost<TChangeEvent> host;
      TChangeEvent* events[] = {&position->OnChange, &position->OnChangeX, &position->OnChangeY, &position->OnChangeZ};
      *events[axis] = host.Event(kind);
      host.Arm([&] { position->Free(); });
      if (axis == 0) position->SetPoint({1, 1, 1});
      else if (axis == 1) position->SetX(1);
      else if (axis == 2) position->SetY(1);
      else position->SetZ(1);
      EXPECT_TRUE(host.Ran());
    }
  }
}

}  // namespace Controls3DTestTypes
