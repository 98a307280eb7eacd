// The viewport without a GPU context: settings, cameras, edit mode, the
// rendering list and its culling, lights, the parent search, and the
// managed controls of render passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

// A sky box of a class derived from the framework's is a sky box too.
class TCustomSkyBox : public TKorvaneSkyBox {
  KORVANE_CLASS(TCustomSkyBox, TKorvaneSkyBox)
 public:
  explicit TCustomSkyBox(TComponent* AOwner) : TKorvaneSkyBox(AOwner) {}
};
KORVANE_IMPLEMENT_CLASS(TCustomSkyBox, "ViewportTest")

struct TFormWithViewport {
  TObjectPtr<TCustomForm> Form{TCustomForm::CreateNew<TForm>(nullptr)};
  TKorvaneViewport* Viewport = TKorvaneViewport::Create(Form.get());

  template <class T>
  T* Add(TFmxObject* AParent, const std::string& AName = "") {
    T* control = T::Create(Form.get());
    if (!AName.empty()) control->SetName(AName);
    control->SetParent(AParent);
    return control;
  }
  std::vector<std::string> ListNames() {
    std::vector<std::string> names;
    for (TControl3D* c : Viewport->RenderingList()) names.push_back(c->Name());
    return names;
  }
};

// A frustum looking along +z from (0, 0, -10).
TKorvaneFrustum FrontFrustum() {
  const TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 0, -10}, {0, 0, 0}, {0, -1, 0});
  const TMatrix3D proj = TMatrix3D::CreatePerspectiveFovRH(DegToRad(45.0f), 1, 1, 1000);
  return TKorvaneFrustum::Create(proj, view, view.EyePosition());
}

TEST(ViewportTest, ConstructionNeedsAnOwnerAndMakesNoRenderer) {
  try {
    TKorvaneViewport::Create(nullptr);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("owner component not set", E.Message());
  }
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  EXPECT_EQ(nullptr, vp->MainPassRenderer());
  EXPECT_EQ(nullptr, vp->Context());
  EXPECT_EQ(0.0, vp->FPS());
  EXPECT_EQ(TAlignLayout::Client, vp->Align());
  EXPECT_EQ(t.Form.get(), vp->Parent());
  EXPECT_EQ(TRendererType::ForwardRenderer, vp->RendererType());
  EXPECT_EQ(16, vp->FrameRateStep());
  EXPECT_EQ(16, vp->FrameTimer()->Interval());
  EXPECT_FALSE(vp->FrameTimer()->Active());
  EXPECT_EQ(0xFF000000u, vp->Color());
  EXPECT_TRUE(vp->UsingDesignCamera());
  EXPECT_EQ(vp->GetDesignCamera(), vp->CurrentCamera());
  EXPECT_EQ("DesignCamera", vp->GetDesignCamera()->Name());
  EXPECT_EQ(0xFFFE, vp->GetDesignCameraController()->Tag());
  EXPECT_FALSE(vp->GetFog());
  EXPECT_EQ(2, vp->GetFogMode());
  EXPECT_FLOAT_EQ(0.001f, vp->GetFogDensity());
  EXPECT_EQ((TPoint3D{0, 1.5f, 0}), vp->GetSaturation());
  // Without a context the frame is skipped with its log line, and the
  // user is told once.
  TLogCapture log;
  vp->RenderFrame();
  vp->RenderFrame();
  EXPECT_EQ((std::vector<std::string>{"rendering aborted - context not assigned",
                                      "viewport TKorvaneViewport draws no frame: it has no renderer",
                                      "rendering aborted - context not assigned"}),
            log.Lines());
  // Headless without a form among the owners, too.
  TObjectPtr<TComponent> plain(TComponent::Create(nullptr));
  EXPECT_NO_THROW(TKorvaneViewport::Create(plain.get()));
}

TEST(ViewportTest, FixedFrameRateSetsTheTimerInterval) {
  TFormWithViewport t;
  const struct {
    Integer Rate, Step;
  } cases[] = {{60, 16}, {30, 33}, {1000, 1}, {2000, 0}, {1, 1000}};
  for (const auto& c : cases) {
    t.Viewport->SetFixedFrameRate(c.Rate);
    EXPECT_EQ(c.Step, t.Viewport->FrameRateStep()) << c.Rate;
    EXPECT_EQ(c.Step, t.Viewport->FrameTimer()->Interval()) << c.Rate;
  }
  // No division by zero: rates below 1 are refused and change nothing.
  for (Integer bad : {0, -5}) {
    EXPECT_THROW(t.Viewport->SetFixedFrameRate(bad), EArgumentOutOfRangeException);
    EXPECT_EQ(1, t.Viewport->FixedFrameRate());
  }
}

TEST(ViewportTest, CompositeSettingsAreClamped) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  vp->SetEmissiveBlur(-3);
  EXPECT_EQ(0, vp->GetEmissiveBlur());
  vp->SetEmissiveBlur(20);
  EXPECT_EQ(15, vp->GetEmissiveBlur());
  vp->SetFXAA(9);
  EXPECT_EQ(8, vp->GetFXAA());
  vp->SetGlobalIllumSoftness(7);
  EXPECT_EQ(5.0f, vp->GetGlobalIllumSoftness());
  vp->SetShadowStrength(-1);
  EXPECT_EQ(0.0f, vp->GetShadowStrength());
  vp->SetReflectionStrength(11);
  EXPECT_EQ(10.0f, vp->GetReflectionStrength());
  vp->SetGlobalIllumDetail(12);
  EXPECT_EQ(12, vp->GetGlobalIllumDetail());
  vp->SetSaturationComponent(2, 0.5f);
  EXPECT_EQ((TPoint3D{0, 1.5f, 0.5f}), vp->GetSaturation());
  vp->SetFogColor(0xFF336699);
  EXPECT_EQ(0xFF336699u, vp->GetFogColor());
}

TEST(ViewportTest, CamerasAreReferencedWithFreeNotification) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  vp->SetCamera(vp->GetDesignCamera());
  EXPECT_EQ(nullptr, vp->Camera());
  // A camera owned elsewhere: freeing it clears the reference.
  TObjectPtr<TComponent> other(TComponent::Create(nullptr));
  TCamera* camera = TCamera::Create(other.get());
  vp->SetCamera(camera);
  EXPECT_EQ(camera, vp->Camera());
  EXPECT_EQ(vp->GetDesignCamera(), vp->CurrentCamera());
  vp->SetUsingDesignCamera(false);
  EXPECT_EQ(camera, vp->CurrentCamera());
  camera->Free();
  EXPECT_EQ(nullptr, vp->Camera());
  EXPECT_EQ(vp->GetDesignCamera(), vp->CurrentCamera());
}

TEST(ViewportTest, EditModeSavesAndRestoresTheDesignSettings) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  vp->SetUsingDesignCamera(false);
  vp->SetFrustumCulling(true);
  vp->SetEditMode(true);
  EXPECT_TRUE(vp->UsingDesignCamera());
  EXPECT_FALSE(vp->FrustumCulling());
  EXPECT_FALSE(vp->GetDesignCamera()->Locked());
  EXPECT_FALSE(vp->CheckHitTest(true));
  vp->ToggleEditMode();
  EXPECT_FALSE(vp->EditMode());
  EXPECT_FALSE(vp->UsingDesignCamera());
  EXPECT_TRUE(vp->FrustumCulling());
  EXPECT_TRUE(vp->GetDesignCamera()->Locked());
  EXPECT_TRUE(vp->CheckHitTest(true));
}

TEST(ViewportTest, RenderingListPutsSkyBoxesFirstAndSkipsHiddenSubtrees) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  t.Add<TKorvaneSkyBox>(vp, "Sky1");
  auto* model = t.Add<TKorvaneGroup>(vp, "Model");
  t.Add<TKorvaneMesh>(model, "ChildMesh");
  auto* group = t.Add<TKorvaneGroup>(vp, "Hidden");
  t.Add<TKorvaneMesh>(group, "Unseen");
  group->SetVisible(false);
  t.Add<TCustomSkyBox>(vp, "Sky2");
  vp->BuildRenderingList();
  // The design rig and its camera are children of the viewport too.
  EXPECT_EQ((std::vector<std::string>{"Sky2", "Sky1", "DesignCameraTarget", "DesignCamera", "Model", "ChildMesh",
                                      "Hidden"}),
            t.ListNames());
  // Children are drawn from the flat list, not again by their parents.
  EXPECT_TRUE(model->RenderingList() == nullptr || model->RenderingList()->empty());
  // Inside BeginUpdate a frame finds an empty list.
  vp->BeginUpdate();
  vp->BuildRenderingList();
  EXPECT_TRUE(vp->RenderingList().empty());
  vp->EndUpdate();
  // The quick rebuild lists the direct children only.
  vp->RebuildRenderingList();
  EXPECT_EQ((std::vector<std::string>{"Sky2", "Sky1", "DesignCameraTarget", "Model", "Hidden"}), t.ListNames());
}

// What a rebuild from the direct children gives: sky boxes in front (the
// last met first), the others in child order.
std::vector<std::string> ExpectedFromChildren(TKorvaneViewport* AViewport) {
  std::vector<std::string> skies, others;
  for (TFmxObject* child : AViewport->Children()) {
    if (dynamic_cast<TKorvaneSkyBox*>(child))
      skies.insert(skies.begin(), child->Name());
    else if (dynamic_cast<TControl3D*>(child))
      others.push_back(child->Name());
  }
  skies.insert(skies.end(), others.begin(), others.end());
  return skies;
}

TEST(ViewportTest, ChildrenLeavingInAnyOrderLeaveTheListAsARebuildWould) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  std::vector<TControl3D*> controls;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "C" + std::to_string(i);
    if (i % 10 == 3)
      controls.push_back(t.Add<TKorvaneSkyBox>(vp, name));
    else
      controls.push_back(t.Add<TKorvaneGroup>(vp, name));
  }
  t.Add<TKorvaneMesh>(controls[5], "Grandchild");
  // A fixed shuffle: some leave their parent, some are freed (the free
  // notification), the last one added goes too, and new ones arrive between.
  std::vector<size_t> order(controls.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = (i * 17 + 5) % order.size();
  int step = 0;
  for (size_t index : order) {
    TControl3D* control = controls[index];
    if (step % 3 == 0)
      control->Free();
    else
      control->SetParent(nullptr);
    if (step % 7 == 0) t.Add<TKorvaneGroup>(vp, "N" + std::to_string(step));
    ASSERT_EQ(ExpectedFromChildren(vp), t.ListNames()) << "after step " << step;
    ++step;
  }
  // The full build still flattens the tree after all that.
  t.Add<TKorvaneMesh>(t.Add<TKorvaneGroup>(vp, "Last"), "LastChild");
  vp->BuildRenderingList();
  std::vector<std::string> expected = ExpectedFromChildren(vp);
  expected.insert(std::find(expected.begin(), expected.end(), "DesignCameraTarget") + 1, "DesignCamera");
  expected.push_back("LastChild");
  EXPECT_EQ(expected, t.ListNames());
}

TEST(ViewportTest, RenderableCullsByKindAndSwitches) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  const TKorvaneFrustum frustum = FrontFrustum();
  auto* light = t.Add<TLight>(vp);
  auto* camera = t.Add<TCamera>(vp);
  auto* dummy = t.Add<TDummy>(vp);
  auto* inside = t.Add<TKorvaneGroup>(vp);
  auto* outside = t.Add<TKorvaneGroup>(vp);
  outside->Position()->SetPoint({0, 0, -500});
  auto* platformOutside = t.Add<TControl3D>(vp);
  platformOutside->Position()->SetPoint({0, 0, -500});
  auto* skyOutside = t.Add<TKorvaneSkyBox>(vp);
  skyOutside->Position()->SetPoint({0, 0, -500});
  const TComponentState running{};
  const TComponentState designing{csDesigning};
  const struct {
    TControl3D* Control;
    TComponentState State;
    bool Culling;
    bool Expected;
    bool Widens;
  } cases[] = {
      {light, running, true, true, false},          {camera, running, true, true, false},
      {dummy, running, true, true, false},          {inside, running, true, true, true},
      {outside, running, true, false, false},       {outside, running, false, true, true},
      {outside, designing, true, true, true},       {platformOutside, running, false, false, false},
      {platformOutside, designing, true, false, false}, {skyOutside, running, true, true, false},
  };
  for (const auto& c : cases) {
    TBoundingBox bounds = TBoundingBox::Empty();
    EXPECT_EQ(c.Expected, TKorvaneRenderingHelper::Renderable(c.Control, frustum, c.State, bounds, c.Culling, true))
        << c.Control->ClassName() << " at " << c.Control->Position()->Z();
    EXPECT_EQ(c.Widens, !bounds.IsEmpty()) << c.Control->ClassName();
  }
  // A framework object whose own check is off is never culled.
  outside->SetFrustumCullingCheck(false);
  TBoundingBox bounds = TBoundingBox::Empty();
  EXPECT_TRUE(TKorvaneRenderingHelper::Renderable(outside, frustum, running, bounds, true, true));
  // Invisible: drawn only at design time and when not locked.
  inside->SetVisible(false);
  EXPECT_FALSE(TKorvaneRenderingHelper::Renderable(inside, frustum, running, bounds, true, true));
  EXPECT_TRUE(TKorvaneRenderingHelper::Renderable(inside, frustum, designing, bounds, true, true));
  inside->SetLocked(true);
  EXPECT_FALSE(TKorvaneRenderingHelper::Renderable(inside, frustum, designing, bounds, true, true));
  EXPECT_FALSE(TKorvaneRenderingHelper::Renderable(nullptr, frustum, running, bounds, true, true));
}

TEST(ViewportTest, LightsRegisterWithTheirHost) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  auto* group = t.Add<TKorvaneGroup>(vp);
  auto* light = t.Add<TLight>(group);
  EXPECT_EQ(std::vector<TLight*>{light}, vp->Lights());
  light->SetParent(nullptr);
  EXPECT_TRUE(vp->Lights().empty());
  light->SetParent(vp);
  EXPECT_EQ(1, vp->GetLightCount());
  EXPECT_EQ(light, vp->GetLight(0));
  EXPECT_EQ(nullptr, vp->GetLight(1));
  light->Free();
  EXPECT_TRUE(vp->Lights().empty());
}

TEST(ViewportTest, ParentViewportSearch) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  auto* outer = t.Add<TKorvaneGroup>(vp);
  auto* inner = t.Add<TKorvaneGroup>(outer);
  auto* mesh = t.Add<TKorvaneMesh>(inner);
  auto* loose = TKorvaneGroup::Create(t.Form.get());
  EXPECT_EQ(vp, GetParentViewport(mesh));
  EXPECT_EQ(nullptr, GetParentViewport(loose));
  EXPECT_EQ(nullptr, GetParentViewport(vp));
  EXPECT_EQ(outer, SearchUpwardsForComponent(inner, TKorvaneGroup::ClassInfo()));
  EXPECT_EQ(inner, SearchUpwardsForComponent(mesh, TKorvaneGroup::ClassInfo()));
  EXPECT_EQ(nullptr, GetParentViewport(nullptr));
  // A viewport in a viewport finds the outer one.
  auto* nested = TKorvaneViewport::Create(t.Form.get());
  nested->SetParent(vp);
  EXPECT_EQ(vp, GetParentViewport(nested));
}

TEST(ViewportTest, StoredFormKeepsTheSettings) {
  TFormWithViewport t;
  TKorvaneViewport* vp = t.Viewport;
  vp->SetName("Viewport1");
  vp->SetColor(0xFFFFFFFF);
  vp->SetFixedFrameRate(30);
  vp->SetFXAA(3);
  const std::string text = WriteComponentToText(vp);
  EXPECT_NE(std::string::npos, text.find("Color = ")) << text;
  EXPECT_NE(std::string::npos, text.find("RendererType = ForwardRenderer")) << text;
  EXPECT_EQ(std::string::npos, text.find("DesignCamera ")) << text;
}

// ---- managed controls of render passes ----

TEST(ManagedControlsTest, IsControlIgnoredTruthTable) {
  TFormWithViewport t;
  auto* a = t.Add<TKorvaneGroup>(t.Viewport);
  auto* b = t.Add<TKorvaneGroup>(t.Viewport);
  const struct {
    bool AllowA, IgnoreA, AllowB;
    bool ExpectA, ExpectB;
  } cases[] = {
      {false, false, false, false, false},  // both lists empty: nothing ignored
      {false, true, false, true, false},    // ignored only
      {true, false, false, false, true},    // allowed list: others ignored
      {true, true, false, true, true},      // allowed and ignored
      {false, false, true, true, false},
  };
  for (const auto& c : cases) {
    TObjectPtr<TKorvaneRenderPassReflection> pass(TKorvaneRenderPassReflection::Create(t.Form.get(), "P"));
    if (c.AllowA) pass->AllowControl(a);
    if (c.IgnoreA) pass->IgnoreControl(a);
    if (c.AllowB) pass->AllowControl(b);
    EXPECT_EQ(c.ExpectA, pass->IsControlIgnored(a));
    EXPECT_EQ(c.ExpectB, pass->IsControlIgnored(b));
    EXPECT_TRUE(pass->IsControlIgnored(nullptr));
  }
}

TEST(ManagedControlsTest, AllowingAMeshTakesItsTreeOnce) {
  TFormWithViewport t;
  auto* mesh = t.Add<TKorvaneMesh>(t.Viewport);
  auto* sub = TKorvaneMesh::Create(mesh);
  sub->SetParent(mesh);
  auto* owned = TKorvaneGroup::Create(mesh);
  TObjectPtr<TKorvaneRenderPassReflection> pass(TKorvaneRenderPassReflection::Create(t.Form.get(), "P"));
  pass->AllowControl(mesh);
  pass->AllowControl(mesh);
  EXPECT_EQ(3, pass->AllowedControls()->Count());
  EXPECT_TRUE(pass->AllowedControls()->Contains(sub));
  EXPECT_TRUE(pass->AllowedControls()->Contains(owned));
  EXPECT_EQ("", pass->AllowedControls()->Item(0)->Name());
  // A freed control leaves its item without control.
  owned->Free();
  EXPECT_EQ(3, pass->AllowedControls()->Count());
  EXPECT_EQ(-1, pass->AllowedControls()->IndexOf(owned));
  EXPECT_EQ(2, pass->AllowedControls()->IndexOf(nullptr));
  pass->AllowedControls()->Remove(sub);
  EXPECT_EQ(2, pass->AllowedControls()->Count());
}

// A pass that writes down every component whose freeing it hears of.
class TListeningPass : public TKorvaneRenderPassReflection {
 public:
  using TKorvaneRenderPassReflection::TKorvaneRenderPassReflection;
  std::vector<TComponent*> Heard;
  void Notification(TComponent* AComponent, TOperation AOperation) override {
    if (AOperation == opRemove) Heard.push_back(AComponent);
    TKorvaneRenderPassReflection::Notification(AComponent, AOperation);
  }
};

TEST(ManagedControlsTest, ItemsFollowTheirControlsAndTheFreeNotificationMoves) {
  TFormWithViewport t;
  auto* a = t.Add<TKorvaneGroup>(t.Viewport);
  auto* b = t.Add<TKorvaneGroup>(t.Viewport);
  auto* c = t.Add<TKorvaneGroup>(t.Viewport);
  // Owned elsewhere than the controls, so only the free notification tells.
  TObjectPtr<TListeningPass> pass(FinishConstruction(new TListeningPass(nullptr, "P")));
  TKorvaneManagedControls* allowed = pass->AllowedControls();
  pass->AllowControl(a);
  pass->IgnoreControl(c);
  auto* item = allowed->Item(0);
  // Moved to b: a is no longer managed and its freeing is not heard.
  item->SetControl(b);
  EXPECT_FALSE(allowed->Contains(a));
  EXPECT_TRUE(allowed->Contains(b));
  EXPECT_TRUE(pass->IsControlIgnored(a));
  EXPECT_FALSE(pass->IsControlIgnored(b));
  a->Free();
  EXPECT_EQ(std::vector<TComponent*>{}, pass->Heard);
  // A control in both lists stays heard of while one list still holds it.
  pass->AllowControl(c);
  allowed->Remove(c);
  EXPECT_TRUE(pass->IgnoredControls()->Contains(c));
  // Two items of one control: deleting one keeps the control managed.
  allowed->Add()->Assign(item);
  allowed->Delete(0);
  EXPECT_TRUE(allowed->Contains(b));
  // Freeing the control empties the item and the look-up.
  b->Free();
  EXPECT_EQ(std::vector<TComponent*>{b}, pass->Heard);
  EXPECT_FALSE(allowed->Contains(b));
  EXPECT_EQ(0, allowed->IndexOf(nullptr));
  c->Free();
  EXPECT_EQ((std::vector<TComponent*>{b, c}), pass->Heard);
  EXPECT_FALSE(pass->IgnoredControls()->Contains(c));
  // Assigning a list takes its controls into the look-up.
  auto* d = t.Add<TKorvaneGroup>(t.Viewport);
  TObjectPtr<TListeningPass> other(FinishConstruction(new TListeningPass(nullptr, "Q")));
  other->AllowControl(d);
  pass->SetAllowedControls(other->AllowedControls());
  EXPECT_TRUE(pass->AllowedControls()->Contains(d));
  EXPECT_FALSE(pass->IsControlIgnored(d));
  other.reset();
  d->Free();
  EXPECT_EQ((std::vector<TComponent*>{b, c, d}), pass->Heard);
}

TEST(ManagedControlsTest, OutputTextureWithoutViewportLogsNothing) {
  TFormWithViewport t;
  TObjectPtr<TKorvaneRenderPassReflection> pass(TKorvaneRenderPassReflection::Create(nullptr, "P"));
  TLogCapture log;
  EXPECT_EQ(nullptr, pass->GetOutputTexture());
  EXPECT_TRUE(log.Lines().empty());
  // Linked without a renderer: the warning names the class.
  pass->SetViewportSizeAndScaleWithoutResize(t.Viewport, {10, 10}, 1);
  EXPECT_EQ(nullptr, pass->GetOutputTexture());
  EXPECT_EQ(std::vector<std::string>{"<WARNING> TKorvaneRenderPassReflection - Output-Texture not assigned, maybe "
                                     "because Viewport not linked"},
            log.Lines());
}

}  // namespace
