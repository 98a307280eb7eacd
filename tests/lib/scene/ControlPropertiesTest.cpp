// What a scene object and the viewport keep through a stored form: the
// pick and input settings every 3D control publishes, on the framework's
// controls, and the viewport's fog colour.
#include <gtest/gtest.h>

#include <string>

#include "lib/rendering/Korvane.Viewport.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/forms/Forms.h"
#include "platform/objects/Filer.h"

using namespace Korvane;

namespace ControlPropertiesTestTypes {
// A form root that stores every component it owns.
class TControlsForm : public TComponent {
  KORVANE_CLASS(TControlsForm, TComponent)
 public:
  explicit TControlsForm(TComponent* AOwner) : TComponent(AOwner) {}
  // The test's controls are given an owner but no parent, so the children to store are taken from
  // the ownership list, in index order.
  void GetChildren(const TGetChildProc& AProc, TComponent*) override {
    for (int i = 0; i < ComponentCount(); ++i) AProc(Components(i));
  }
};
}  // namespace ControlPropertiesTestTypes

using ControlPropertiesTestTypes::TControlsForm;
KORVANE_IMPLEMENT_CLASS(TControlsForm, "Korvane.Test.ControlProperties")

namespace {

TEST(ControlPropertiesTest, PickAndInputSettingsSurviveAStoredForm) {
  TObjectPtr<TControlsForm> form(TControlsForm::Create(nullptr));
  TControl3D* controls[] = {TKorvaneGroup::Create(form.get()), TKorvaneMesh::Create(form.get())};
  const char* names[] = {"Group1", "Mesh1"};
  for (int i = 0; i < 2; ++i) {
    controls[i]->SetName(names[i]);
    // Each value set here differs from the default checked on Plain below, so a setting missing
    // from the text would come back as Camera, crDefault, dmManual or true and fail.
    controls[i]->SetProjection(TProjection::Screen);
    controls[i]->SetCursor(crHandPoint);
    controls[i]->SetDragMode(TDragMode::dmAutomatic);
    controls[i]->SetVisibleContextMenu(false);
  }
  // A control left at the defaults stores none of them.
  auto* plain = TKorvaneGroup::Create(form.get());
  plain->SetName("Plain");
  const std::string text = WriteComponentToText(form.get());

  TObjectPtr<TControlsForm> copy(TControlsForm::Create(nullptr));
  // The text is read into a root that already exists; the new controls are then found in it by the
  // names they were stored under.
  ReadComponentFromText(text, copy.get());
  for (const char* name : names) {
    auto* read = dynamic_cast<TControl3D*>(copy->FindComponent(name));
    // This stops the test, since the pointer is used right after, and prints the text to show what
    // was stored.
    ASSERT_NE(nullptr, read) << name << "\n" << text;
    EXPECT_EQ(TProjection::Screen, read->Projection()) << name;
    EXPECT_EQ(crHandPoint, read->Cursor()) << name;
    EXPECT_EQ(TDragMode::dmAutomatic, read->DragMode()) << name;
    EXPECT_FALSE(read->VisibleContextMenu()) << name;
  }
  auto* readPlain = dynamic_cast<TControl3D*>(copy->FindComponent("Plain"));
  ASSERT_NE(nullptr, readPlain);
  EXPECT_EQ(TProjection::Camera, readPlain->Projection());
  EXPECT_EQ(crDefault, readPlain->Cursor());
  EXPECT_EQ(TDragMode::dmManual, readPlain->DragMode());
  EXPECT_TRUE(readPlain->VisibleContextMenu());
  const size_t plainAt = text.find("Plain");
  ASSERT_NE(std::string::npos, plainAt);
  // The search runs from Plain's name to the end of the text. Group1 and Mesh1 do store a
  // Projection, so this holds only while Plain is created, and so written, last.
  EXPECT_EQ(std::string::npos, text.find("Projection", plainAt)) << text;
}

TEST(ControlPropertiesTest, TheViewportPublishesItsFogColourAsFloats) {
  TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  TKorvaneViewport* viewport = TKorvaneViewport::Create(form.get());
  // The property is looked up by name in the class's run-time type information, the way a form
  // reader reaches it, not through a getter.
  const TPropInfo* prop = viewport->ClassType()->FindProperty("FogColorF");
  ASSERT_NE(nullptr, prop);
  // All four bytes differ, so two swapped channels would fail the comparison.
  viewport->SetFogColor(0xFF336699);
  const TAlphaColorF expected = TAlphaColorF::Create(0xFF336699);
  const TAlphaColorF read = prop->GetValue(viewport).AsType<TAlphaColorF>();
  EXPECT_FLOAT_EQ(expected.R, read.R);
  EXPECT_FLOAT_EQ(expected.G, read.G);
  EXPECT_FLOAT_EQ(expected.B, read.B);
  EXPECT_FLOAT_EQ(expected.A, read.A);
}

}  // namespace
