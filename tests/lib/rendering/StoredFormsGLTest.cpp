// Scenes stored as form text and read back into a form: the events bound to
// the form's methods and the values a new object does not start with.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/context/Korvane.Context.h"
#include "lib/rendering/Korvane.Controller.h"
#include "lib/rendering/ViewportGLFixtures.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Group.h"
#include "platform/forms/Forms.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

// A form whose published methods the stored events name.
class TEventsForm : public TForm {
  // Pairs with KORVANE_IMPLEMENT_CLASS below, which registers the methods. The stored text holds
  // only method names, so a handler missing from that registration has no name to be stored or
  // found by.
  KORVANE_CLASS(TEventsForm, TForm)
 public:
  explicit TEventsForm(TComponent* AOwner) : TForm(AOwner) {}
  // One line per handler call, in call order. Each form has its own list, which is how the test
  // tells a call on the copy from a call on the form it was written from.
  std::vector<std::string> Calls;
  void GroupClick(TObject* ASender) { Calls.push_back("click " + NameOf(ASender)); }
  void GroupRender(TObject* ASender, TContext3D*) { Calls.push_back("render " + NameOf(ASender)); }
  void ViewportMouseDown(TObject* ASender, TMouseButton, TShiftState, Single AX, Single AY) {
    // The coordinates are cut to integers because std::to_string of a Single prints six decimals:
    // 3 and 4 give "3,4", not "3.000000,4.000000".
    Calls.push_back("down " + NameOf(ASender) + " " + std::to_string(static_cast<int>(AX)) + "," +
                    std::to_string(static_cast<int>(AY)));
  }
  void PassBeginRender(TObject* ASender, TContext3D*, Integer ACount, TRenderPass*) {
    Calls.push_back("pass " + NameOf(ASender) + " " + std::to_string(ACount));
  }

 private:
  // Only components have a name. A null object or one of another class fails the cast and gives
  // "?", so a wrong sender shows up in Calls instead of crashing the test.
  static std::string NameOf(TObject* AObject) {
    auto* component = dynamic_cast<TComponent*>(AObject);
    return component ? component->Name() : "?";
  }
};

}  // namespace

// The strings are what the form text holds after "OnClick =" and the like. They must match the
// lines the test searches for; the member pointers let a reader turn a name back into a call.
KORVANE_IMPLEMENT_CLASS(TEventsForm, "StoredFormsTest", [](TClassBuilder<TEventsForm>& B) {
  B.Method("GroupClick", &TEventsForm::GroupClick);
  B.Method("GroupRender", &TEventsForm::GroupRender);
  B.Method("ViewportMouseDown", &TEventsForm::ViewportMouseDown);
  B.Method("PassBeginRender", &TEventsForm::PassBeginRender);
})

TEST(StoredFormsTest, EventsThroughAForm) {
  TObjectPtr<TEventsForm> form(TCustomForm::CreateNew<TEventsForm>(nullptr));
  form->SetName("EventsForm");
  auto* viewport = TKorvaneViewport::Create(form.get());
  viewport->SetName("Viewport1");
  viewport->SetParent(form.get());
  viewport->SetUseFixedFrameRate(false);
  auto* group = TKorvaneGroup::Create(form.get());
  group->SetName("Group1");
  group->SetParent(viewport);
  auto* pass = TKorvaneRenderPassCustomDepth::Create(form.get(), "Depth");
  pass->SetName("Depth1");
  pass->SetViewport(viewport);
  // Each event is bound to an object and one of its methods. The text keeps only the method's
  // name, so the object has to come from the form being read.
  group->OnClick = TNotifyEvent(form.get(), &TEventsForm::GroupClick);
  group->OnRender = TRenderEvent(form.get(), &TEventsForm::GroupRender);
  viewport->OnMouseDown = TMouseEvent(form.get(), &TEventsForm::ViewportMouseDown);
  pass->OnBeginRender = TRenderPassEvent(form.get(), &TEventsForm::PassBeginRender);

  const std::string text = WriteComponentToText(form.get());
  for (const char* line : {"OnClick = GroupClick", "OnRender = GroupRender", "OnMouseDown = ViewportMouseDown",
                           "OnBeginRender = PassBeginRender"})
    EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;

  // The copy has the same class, so the stored method names can be found on it. It starts without
  // components; those found below come from the text.
  TObjectPtr<TEventsForm> copy(TCustomForm::CreateNew<TEventsForm>(nullptr));
  TReader(text).ReadRootComponent(copy.get());
  auto* group2 = dynamic_cast<TKorvaneGroup*>(copy->FindComponent("Group1"));
  auto* viewport2 = dynamic_cast<TKorvaneViewport*>(copy->FindComponent("Viewport1"));
  auto* pass2 = dynamic_cast<TKorvaneRenderPassController*>(copy->FindComponent("Depth1"));
  // Stops the test here if a component is missing or of the wrong class, before the pointers are
  // used.
  ASSERT_TRUE(group2 && viewport2 && pass2);
  ASSERT_TRUE(group2->OnClick.Assigned() && group2->OnRender.Assigned() && viewport2->OnMouseDown.Assigned() &&
              pass2->OnBeginRender.Assigned());
  // The events are called directly, without drawing a frame. The null contexts and the null render
  // pass are fine because the handlers leave those parameters unnamed and unused.
  group2->OnClick(group2);
  group2->OnRender(group2, nullptr);
  viewport2->OnMouseDown(viewport2, TMouseButton::mbLeft, {}, 3, 4);
  pass2->OnBeginRender(pass2, nullptr, 2, nullptr);
  EXPECT_EQ((std::vector<std::string>{"click Group1", "render Group1", "down Viewport1 3,4", "pass Depth1 2"}),
            copy->Calls);
  EXPECT_TRUE(form->Calls.empty()) << "the copy's events call the copy";
  // Writing the copy again must give the same text, which also covers the properties and names not
  // checked one by one above.
  EXPECT_EQ(text, WriteComponentToText(copy.get()));
}

// A viewport setting stored as its declared default (0) while a new
// viewport starts elsewhere is written and reads back as stored.
TEST(StoredFormsTest, ViewportSettingsAtZeroReadBack) {
  struct TCase {
    const char* Name;
    Single Value;
  };
  // The zeros are the cases described above; the other values check that ordinary settings survive
  // too. 0.4f has no exact binary form, so the text must carry enough digits to give back the same
  // Single.
  const TCase cases[] = {{"GlobalIllumSoftness", 0}, {"ShadowStrength", 0}, {"GlobalIllumSoftness", 1},
                         {"ShadowStrength", 0.4f}, {"ShadowStrength", 0.75f}};
  for (const TCase& c : cases) {
    TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
    auto* viewport = TKorvaneViewport::Create(form.get());
    viewport->SetName("Viewport1");
    viewport->SetUseFixedFrameRate(false);
    // The property is looked up by name once and then used on both viewports: it describes the
    // class, and the instance is passed to SetValue and GetValue.
    const TPropInfo* prop = viewport->ClassType()->FindProperty(c.Name);
    ASSERT_NE(nullptr, prop);
    prop->SetValue(viewport, TValue::From(c.Value));
    const std::string text = WriteComponentToText(form.get());
    TObjectPtr<TCustomForm> copy(TCustomForm::CreateNew<TForm>(nullptr));
    TReader(text).ReadRootComponent(copy.get());
    auto* viewport2 = dynamic_cast<TKorvaneViewport*>(copy->FindComponent("Viewport1"));
    ASSERT_NE(nullptr, viewport2);
    // An exact comparison, with no tolerance: a value rounded on its way through the text fails.
    EXPECT_EQ(c.Value, prop->GetValue(viewport2).AsType<Single>()) << c.Name << "\n" << text;
  }
}

namespace {

// Whether APass's renderer holds the CPU storage of its map yet.
bool HasMapStorage(TKorvaneRenderPassController* APass) {
  // A pass may have no renderer, a renderer no map, or a map no pixels yet. All three count as no
  // storage.
  TRenderer* renderer = APass->Renderer();
  if (!renderer) return false;
  TKorvaneTextureBitmap* map = renderer->CompositeTexture();
  return map && map->HasPixels();
}

}  // namespace

// A 16384 x 16384 shadow map is several gigabytes: reading (or setting) the
// size makes none of it (ShadowMapGLTest draws such maps). A size
// beyond what a texture may have is refused where it is set or read.
TEST(StoredFormsTest, PassStorageIsMadeAtFirstUse) {
  TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetClientSize(32, 32);
  auto* viewport = TKorvaneViewport::Create(form.get());
  viewport->SetName("Viewport1");
  viewport->SetParent(form.get());
  viewport->SetUseFixedFrameRate(false);
  viewport->SetAlign(TAlignLayout::Client);
  auto* light = TLight::Create(form.get());
  light->SetName("Light1");
  light->SetParent(viewport);
  auto* pass = TKorvaneRenderPassSMStoreDepth::Create(form.get(), "Shadow");
  pass->SetName("Shadow1");
  pass->SetViewport(viewport);
  pass->SetLight(light);
  pass->SetMapSize({MaxBitmapSize, MaxBitmapSize});
  EXPECT_FALSE(HasMapStorage(pass));
  const std::string text = WriteComponentToText(form.get());
  // Also guards the replacement further down, which needs this line to be in the text.
  ASSERT_NE(std::string::npos, text.find("ViewportWidth = 16384")) << text;

  TObjectPtr<TCustomForm> copy(TCustomForm::CreateNew<TForm>(nullptr));
  TReader(text).ReadRootComponent(copy.get());
  auto* read = dynamic_cast<TKorvaneRenderPassSMStoreDepth*>(copy->FindComponent("Shadow1"));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ((TPoint{MaxBitmapSize, MaxBitmapSize}), read->MapSize());
  // No frame has been drawn on either form, so neither the setter nor the reader may have
  // allocated the pixels.
  EXPECT_FALSE(HasMapStorage(read));

  // Too big: the error names the size, from code and from form text.
  try {
    // One side over the limit is enough: 16385 is refused although the height is only 64.
    pass->SetMapSize({MaxBitmapSize + 1, 64});
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_NE(std::string::npos, E.Message().find("too big")) << E.Message();
  }
  std::string tooBig = text;
  // 21 is the length of "ViewportWidth = 16384": 13 for the name, 3 for " = " and 5 for the
  // digits. Only the last digit changes, so the rest of the text stays valid.
  tooBig.replace(tooBig.find("ViewportWidth = 16384"), 21, "ViewportWidth = 16385");
  TObjectPtr<TCustomForm> refused(TCustomForm::CreateNew<TForm>(nullptr));
  try {
    TReader(tooBig).ReadRootComponent(refused.get());
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_NE(std::string::npos, E.Message().find("too big")) << E.Message();
  }
}

// A pass read from form text without an Id cannot be registered with the
// viewport's context (its passes are keyed by Id): it says so.
TEST(StoredFormsTest, APassWithoutIdIsReported) {
  using namespace Korvane::ViewportFixtures;
  TLitScene scene(32, 32);
  TLogCapture log;
  // Created without the second argument that gives the passes above their Id, so this one's Id is
  // empty.
  auto* pass = TKorvaneRenderPassCustomDepth::Create(scene.Form);
  pass->SetName("Depth1");
  pass->SetViewport(scene.Viewport);
  scene.Viewport->RenderManual();
  const std::vector<std::string> lines = log.Lines();
  // Both parts must stand in the same log line, so that the message tells which pass lacks its Id.
  EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string& L) {
              return L.find("Depth1") != std::string::npos && L.find("empty Id") != std::string::npos;
            })) << ::testing::PrintToString(lines);
  EXPECT_EQ(0u, pass->FrameCount());
  // Given an Id, it is registered and runs.
  pass->SetId("Depth");
  scene.Viewport->RenderManual();
  // Exactly one: the frame drawn while the Id was empty is not counted, and setting the Id is
  // enough without assigning the viewport again.
  EXPECT_EQ(1u, pass->FrameCount());
}
