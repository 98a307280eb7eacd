/*
 * Drives forms without a window: layout by alignment, inherited visibility and opacity, queued
 * painting, mouse routing and the round trip of a form through its stored text. The fixture's
 * tests build trees of swatch controls, which fill themselves with one colour and log the mouse
 * events they get, then compare rectangles, bitmap pixels or logs. Repaints and released forms
 * wait in a queue, so their effect shows only after ProcessMessages or CheckSynchronize has run.
 * The stored form tests work on process-wide state, the class and form registries and the
 * Application, and a form's text has to be registered before CreateForm can read it.
 */
#include "platform/forms/Forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FreshProcess.h"
#include "platform/forms/Dialogs.h"
#include "platform/forms/StdCtrls.h"
#include "platform/graphics/ImageList.h"
#include "platform/graphics/Materials.h"
#include "platform/objects/Application.h"
#include "platform/objects/Filer.h"
#include "platform/objects/Timers.h"
#include "platform/scene3d/Controls3D.h"

using namespace Korvane::Platform;

namespace {

// Maps the bitmap for one pixel at a time and copies the colour out before Unmap, because the
// mapped data may not be used afterwards.
TAlphaColor Pixel(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  const TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// A control that fills its local rectangle with one colour.
class TSwatch : public TControl {
  KORVANE_CLASS(TSwatch, TControl)
 public:
  explicit TSwatch(TComponent* AOwner) : TControl(AOwner) {}
  TAlphaColor Color = claRed;
  // Lets a test refuse hits through CheckHitTest, apart from the HitTest property that SetHitTest
  // changes.
  bool Hittable = true;
  int Paints = 0;
  // One entry per mouse event in order of arrival, such as "down 5,5", in the swatch's own
  // coordinates.
  std::vector<std::string> Log;

  // Both have to agree: a swatch can refuse a hit the base would allow, but cannot force one that
  // was already ruled out.
  bool CheckHitTest(bool AHitTest) const override { return Hittable && AHitTest; }
  void MouseDown(TMouseButton, TShiftState, Single AX, Single AY) override { Note("down", AX, AY); }
  void MouseUp(TMouseButton, TShiftState, Single AX, Single AY) override { Note("up", AX, AY); }
  void MouseMove(TShiftState, Single AX, Single AY) override { Note("move", AX, AY); }

 protected:
  // Passes the absolute opacity, the product down the parent chain, so a swatch inside a faded
  // parent fades with it. The counter shows whether a hidden control was ever asked to paint.
  void Paint() override {
    ++Paints;
    Canvas()->Fill().Color = Color;
    Canvas()->FillRect(LocalRect(), 0, 0, AllCorners, AbsoluteOpacity());
  }

 private:
  // The casts drop fractions towards zero, so the log can be compared as plain text.
  void Note(const char* AWhat, Single AX, Single AY) {
    Log.push_back(std::string(AWhat) + " " + std::to_string(static_cast<int>(AX)) + "," +
                  std::to_string(static_cast<int>(AY)));
  }
};
KORVANE_IMPLEMENT_CLASS(TSwatch, "FormsTest")

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Form.reset(TCustomForm::CreateNew<TForm>(nullptr));
    Form->SetClientSize(200, 100);
  }
  // The form owns the swatch even when AParent is another swatch, so tests hold plain pointers and
  // resetting Form frees them all. Bounds and alignment are set before the parent, so the control
  // joins the layout with its final settings.
  TSwatch* Add(TFmxObject* AParent, Single AX, Single AY, Single AW, Single AH, TAlignLayout AAlign = TAlignLayout::None) {
    TSwatch* s = TSwatch::Create(Form.get());
    s->SetBounds(AX, AY, AW, AH);
    s->SetAlign(AAlign);
    s->SetParent(AParent);
    return s;
  }
  TObjectPtr<TForm> Form;
};

// Each aligned control takes its edge from what is left of 200 x 100. Top and Bottom take the full
// width and leave y 20..90, Left and Right take 30 and 40 from the sides, and Client gets the
// remaining 130 x 70 at (30, 20). The centred child sits at 30 + (130 - 20) / 2 = 85 and 20 + (70
// - 10) / 2 = 50.
TEST_F(FormsTest, ChildrenAreLaidOutByTheirAlignAndFollowTheFormsSize) {
  TSwatch* top = Add(Form.get(), 0, 0, 10, 20, TAlignLayout::Top);
  TSwatch* bottom = Add(Form.get(), 0, 0, 10, 10, TAlignLayout::Bottom);
  TSwatch* left = Add(Form.get(), 0, 0, 30, 5, TAlignLayout::Left);
  TSwatch* right = Add(Form.get(), 0, 0, 40, 5, TAlignLayout::Right);
  TSwatch* client = Add(Form.get(), 0, 0, 1, 1, TAlignLayout::Client);
  TSwatch* centre = Add(client, 0, 0, 20, 10, TAlignLayout::Center);
  // Without an alignment the control keeps its bounds and takes no room from the others.
  TSwatch* free = Add(Form.get(), 7, 8, 9, 10);
  struct TCase {
    TSwatch* Control;
    TRectF Expected;  // absolute
  } cases[] = {
      {top, TRectF::Create(0, 0, 200, 20)},    {bottom, TRectF::Create(0, 90, 200, 100)},
      {left, TRectF::Create(0, 20, 30, 90)},   {right, TRectF::Create(160, 20, 200, 90)},
      {client, TRectF::Create(30, 20, 160, 90)}, {centre, TRectF::Create(85, 50, 105, 60)},
      {free, TRectF::Create(7, 8, 16, 18)},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Expected, c.Control->AbsoluteRect()) << c.Control->Name();

  // The client area grows to 230 x 170, so the centred child moves to 30 + 105 = 135 and 20 + 80 =
  // 100 while its size stays 20 x 10.
  Form->SetClientSize(300, 200);
  EXPECT_EQ(TRectF::Create(0, 190, 300, 200), bottom->AbsoluteRect());
  EXPECT_EQ(TRectF::Create(30, 20, 260, 190), client->AbsoluteRect());
  EXPECT_EQ(TRectF::Create(135, 100, 155, 110), centre->AbsoluteRect());
  EXPECT_EQ(TRectF::Create(0, 0, 20, 10), centre->LocalRect());
  // The conversions add or take off the absolute origin: 135 + 5 = 140 and 100 + 5 = 105.
  EXPECT_EQ(TPointF::Create(140, 105), centre->LocalToAbsolute(TPointF::Create(5, 5)));
  EXPECT_EQ(TPointF::Create(5, 5), centre->AbsoluteToLocal(TPointF::Create(140, 105)));

  int resized = 0;
  // Attached after the layouts above, so the counter sees only the resize caused by hiding the top
  // control: the client grows from 170 to 190 high, in one step.
  client->OnResize = [&](TObject*) { ++resized; };
  top->SetVisible(false);  // a hidden control takes no room
  EXPECT_EQ(TRectF::Create(30, 0, 260, 190), client->AbsoluteRect());
  EXPECT_EQ(1, resized);
}

TEST_F(FormsTest, VisibilityAndOpacityComeDownFromTheParents) {
  TSwatch* outer = Add(Form.get(), 0, 0, 100, 100);
  TSwatch* inner = Add(outer, 0, 0, 10, 10);
  outer->SetOpacity(0.5f);
  inner->SetOpacity(0.5f);
  // 0.5 of the parent times 0.5 of its own.
  EXPECT_FLOAT_EQ(0.25f, inner->AbsoluteOpacity());
  // Values above 1 are cut to 1.
  inner->SetOpacity(7);
  EXPECT_FLOAT_EQ(1, inner->Opacity());
  EXPECT_TRUE(inner->ParentedVisible());
  outer->SetVisible(false);
  // Hiding a parent leaves the child's own flag alone; only ParentedVisible takes the chain into
  // account.
  EXPECT_TRUE(inner->Visible());
  EXPECT_FALSE(inner->ParentedVisible());
  EXPECT_EQ(static_cast<IScene*>(Form.get()), inner->Scene());
  EXPECT_EQ(Form->Canvas(), inner->Canvas());
}

TEST_F(FormsTest, HeadlessFormsPaintTheirControlsOnceAfterRequests) {
  TSwatch* back = Add(Form.get(), 10, 10, 50, 50);
  TSwatch* front = Add(back, 20, 20, 10, 10);  // at 30..40 absolute
  front->Color = claBlue;
  TSwatch* hidden = Add(Form.get(), 100, 0, 50, 50);
  hidden->SetVisible(false);
  Form->SetFill(claBlack);
  // Painting is queued by the changes above and happens here.
  Application->ProcessMessages();
  // Taken as the base for the counts below, since how many paints the set-up needs is left open.
  const Integer paints = Form->PaintCount();
  EXPECT_GE(paints, 1);
  TBitmap* frame = Form->Canvas()->Bitmap();
  ASSERT_NE(nullptr, frame);
  EXPECT_EQ(200, frame->Width());
  EXPECT_EQ(claBlack, Pixel(frame, 5, 5));
  EXPECT_EQ(claRed, Pixel(frame, 10, 10));
  EXPECT_EQ(claBlue, Pixel(frame, 35, 35));
  // The swatch covers 10..60 with the far edge excluded, so 59 is its last pixel.
  EXPECT_EQ(claRed, Pixel(frame, 59, 59));
  EXPECT_EQ(claBlack, Pixel(frame, 120, 10)) << "an invisible control paints nothing";
  EXPECT_EQ(0, hidden->Paints);

  // Several requests give one paint; none inside an update bracket.
  back->Repaint();
  front->Repaint();
  Application->ProcessMessages();
  EXPECT_EQ(paints + 1, Form->PaintCount());
  // Requests made while the bracket is open are held back, and EndUpdate turns them into one
  // paint.
  back->BeginUpdate();
  back->Repaint();
  Application->ProcessMessages();
  EXPECT_EQ(paints + 1, Form->PaintCount());
  back->EndUpdate();  // repaints once the bracket closes
  Application->ProcessMessages();
  EXPECT_EQ(paints + 2, Form->PaintCount());

  // A form freed with a paint still queued drops it.
  back->Repaint();
  // The queued call still stands when the form goes, so ProcessMessages must not reach into the
  // freed form.
  Form.reset();
  Application->ProcessMessages();
}

// A control whose painting fails.
class TFailingSwatch : public TSwatch {
 public:
  explicit TFailingSwatch(TComponent* AOwner) : TSwatch(AOwner) {}

 protected:
  void Paint() override { throw Exception("paint failed"); }
};

TEST_F(FormsTest, AFailingQueuedPaintIsReportedAlsoToAHostRunningTheQueueItself) {
  // Empties the queue first, so that what is reported below comes from the failing control.
  Application->ProcessMessages();
  // This class has no KORVANE_CLASS of its own, so it is built with new and completed by
  // FinishConstruction, where the other tests call Create.
  auto* failing = FinishConstruction(new TFailingSwatch(Form.get()));
  failing->SetBounds(0, 0, 10, 10);
  failing->SetParent(Form.get());
  std::vector<std::string> reported;
  // Collects messages instead of leaving them to the default handling. A single entry is expected,
  // although the control was both added and asked to repaint.
  Application->SetOnException([&](TObject*, const Exception& E) { reported.push_back(E.Message()); });
  failing->Repaint();
  // A host driving its form without the application loop.
  EXPECT_NO_THROW(CheckSynchronize());
  // The handler refers to the local vector, so it has to be gone before the test returns.
  Application->SetOnException(nullptr);
  EXPECT_EQ((std::vector<std::string>{"paint failed"}), reported);
  // Other queued calls still raise to the host.
  TThread::ForceQueue(nullptr, [] { throw Exception("queued"); });
  // Only the form's own paint call turns a failure into a report; an exception from any other
  // queued call leaves CheckSynchronize.
  EXPECT_THROW(CheckSynchronize(), Exception);
}

TEST_F(FormsTest, PaintToDrawsAControlTreeAtOnceIntoAnyRectangle) {
  // The position on the form plays no part in PaintTo: the 4 x 4 control is stretched over the 8 x
  // 8 target rectangle. The child at 2..4 lands at 8 + 2 * 2 = 12 up to 16.
  TSwatch* back = Add(Form.get(), 10, 10, 4, 4);
  TSwatch* front = Add(back, 2, 2, 2, 2);
  front->Color = claBlue;
  TObjectPtr<TBitmap> target(TBitmap::Create(16, 16));
  // Drawing needs an open scene on the target canvas, so the test stops here if none can be begun.
  ASSERT_TRUE(target->Canvas()->BeginScene());
  back->PaintTo(target->Canvas(), TRectF::Create(8, 8, 16, 16));  // twice the size
  target->Canvas()->EndScene();
  // Just outside the target rectangle, the new bitmap is untouched.
  EXPECT_EQ(0u, Pixel(target.get(), 7, 7));
  EXPECT_EQ(claRed, Pixel(target.get(), 8, 8));
  EXPECT_EQ(claRed, Pixel(target.get(), 11, 11));
  EXPECT_EQ(claBlue, Pixel(target.get(), 12, 12));
  EXPECT_EQ(claBlue, Pixel(target.get(), 15, 15));
  EXPECT_EQ(Form->Canvas(), back->Canvas()) << "the temporary canvas is given back";
}

TEST_F(FormsTest, MouseGoesToTheTopmostHitControlInItsCoordinatesAndStaysWithACapture) {
  TSwatch* back = Add(Form.get(), 10, 10, 100, 50);
  TSwatch* front = Add(back, 10, 10, 20, 20);  // 20..40 absolute
  // Added last and as large as the form, so it would win every hit if it took part. With its hit
  // test off, even a point over nothing else gives no object.
  TSwatch* glass = Add(Form.get(), 0, 0, 200, 100);
  glass->SetHitTest(false);  // lies on top but takes no hits
  EXPECT_EQ(front, Form->ObjectAtPoint({25, 25}));
  EXPECT_EQ(back, Form->ObjectAtPoint({15, 15}));
  EXPECT_EQ(nullptr, Form->ObjectAtPoint({150, 80}));
  front->Hittable = false;  // CheckHitTest refusing, as a viewport in edit mode does
  EXPECT_EQ(back, Form->ObjectAtPoint({25, 25}));
  front->Hittable = true;

  // Without a capture each event goes to whatever lies under its point. The press at 25 reaches
  // front as 25 - 20 = 5, while the move to (90, 50) reaches back, whose origin is 10, as (80,
  // 40).
  Form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 25, 25);
  Form->MouseMove({ssLeft}, 90, 50);  // over back now, no capture
  Form->MouseUp(TMouseButton::mbLeft, {}, 90, 50);
  EXPECT_EQ((std::vector<std::string>{"down 5,5"}), front->Log);
  EXPECT_EQ((std::vector<std::string>{"move 80,40", "up 80,40"}), back->Log);

  front->Log.clear();
  back->Log.clear();
  // The press now captures the mouse, so the later events stay with front although the point has
  // left it: 90 - 20 = 70 and 50 - 20 = 30. The release ends the capture.
  front->SetAutoCapture(true);
  Form->MouseDown(TMouseButton::mbLeft, {ssLeft}, 25, 25);
  EXPECT_EQ(front, Form->Captured());
  Form->MouseMove({ssLeft}, 90, 50);
  Form->MouseUp(TMouseButton::mbLeft, {}, 90, 50);
  EXPECT_EQ(nullptr, Form->Captured());
  EXPECT_EQ((std::vector<std::string>{"down 5,5", "move 70,30", "up 70,30"}), front->Log);
  EXPECT_TRUE(back->Log.empty());

  // The wheel climbs from the control under the point until one handles it.
  std::vector<std::string> wheel;
  // Leaves the handled flag unset, so the wheel goes on to the parent.
  front->OnMouseWheel = [&](TObject*, TShiftState, Integer ADelta, bool&) { wheel.push_back("front " + std::to_string(ADelta)); };
  back->OnMouseWheel = [&](TObject*, TShiftState, Integer, bool& AHandled) {
    wheel.push_back("back");
    AHandled = true;
  };
  Form->MouseWheel({}, -120, 25, 25);
  EXPECT_EQ((std::vector<std::string>{"front -120", "back"}), wheel);

  // A freed captured control is forgotten.
  Form->MouseDown(TMouseButton::mbLeft, {}, 25, 25);
  // Auto-capture is still on, so the press above made front the captured control. The form has to
  // drop that pointer, and the next move finds back, at 25 - 10 = 15.
  front->Free();
  EXPECT_EQ(nullptr, Form->Captured());
  Form->MouseMove({}, 25, 25);
  EXPECT_EQ((std::vector<std::string>{"move 15,15"}), back->Log);
}

// A form class with its stored form.
class TStoredForm : public TForm {
  KORVANE_CLASS(TStoredForm, TForm)
 public:
  explicit TStoredForm(TComponent* AOwner) : TForm(AOwner) {}
  void FormCreate(TObject*);
  // Filled by FormCreate, so a test can see afterwards what state the form was in when the event
  // ran.
  std::string SeenOnCreate;
};
// The reference CreateForm fills. FormCreate compares it with the form itself to show that it is
// set before the event.
TStoredForm* StoredForm = nullptr;
void TStoredForm::FormCreate(TObject*) {
  // The lookup by name succeeds only if the children have been read already; otherwise "nopanel"
  // is recorded.
  TSwatch* panel = dynamic_cast<TSwatch*>(FindComponent("Panel"));
  SeenOnCreate = Caption() + " " + (StoredForm == this ? "ref" : "noref") + " " +
                 (panel ? std::to_string(static_cast<int>(panel->Width())) : std::string("nopanel"));
}
KORVANE_IMPLEMENT_CLASS(TStoredForm, "FormsTest", [](TClassBuilder<TStoredForm>& B) {
  // Publishes the method under its name, so that "OnCreate = FormCreate" in the stored text can be
  // bound to it.
  B.Method("FormCreate", &TStoredForm::FormCreate);
})

TEST(StoredFormTest, CreateFormReadsTheStoredFormSetsTheReferenceThenRunsOnCreate) {
  // The reader finds classes by the names in the text, so both must be registered before
  // CreateForm.
  RegisterClasses({TSwatch::ClassInfo(), TStoredForm::ClassInfo()});
  RegisterFormResource(TStoredForm::ClassInfo(),
                       "object StoredForm: TStoredForm\r\n"
                       "  Caption = 'Stored'\r\n"
                       "  ClientWidth = 320\r\n"
                       "  ClientHeight = 200\r\n"
                       "  OnCreate = FormCreate\r\n"
                       "  object Panel: TSwatch\r\n"
                       "    Align = Client\r\n"
                       "  end\r\n"
                       "  object Corner: TSwatch\r\n"
                       "    Position.X = 12\r\n"
                       "    Position.Y = 8\r\n"
                       "    Width = 5\r\n"
                       "    Height = 6\r\n"
                       "  end\r\n"
                       "end\r\n");
  CreateForm(StoredForm);
  ASSERT_NE(nullptr, StoredForm);
  EXPECT_EQ(StoredForm, MainForm());
  EXPECT_EQ(static_cast<TComponent*>(Application.Get()), StoredForm->Owner());
  // The panel is aligned to the client area, so a width of 320 shows that ClientWidth was read and
  // the layout redone before the event ran.
  EXPECT_EQ("Stored ref 320", StoredForm->SeenOnCreate) << "the stored form, realigned, before OnCreate";
  auto* corner = dynamic_cast<TControl*>(StoredForm->FindComponent("Corner"));
  ASSERT_NE(nullptr, corner);
  // Position plus size: 12 + 5 = 17 and 8 + 6 = 14.
  EXPECT_EQ(TRectF::Create(12, 8, 17, 14), corner->AbsoluteRect());
  EXPECT_EQ(StoredForm, corner->Parent());

  // What it writes reads back the same.
  const std::string text = WriteComponentToText(StoredForm);
  EXPECT_NE(std::string::npos, text.find("Position.X = 12")) << text;
  TObjectPtr<TStoredForm> copy(TCustomForm::CreateNew<TStoredForm>(nullptr));
  EXPECT_EQ("", copy->Caption()) << "CreateNew reads no stored form";
  // Reads into a form that already exists, so the root is filled in and not created.
  TReader(text).ReadRootComponent(copy.get());
  // Comparing text with text covers every written property and child, without listing them.
  EXPECT_EQ(text, WriteComponentToText(copy.get()));

  // Closing: refused, hidden, then freed; the main form ends the loop. The
  // application stays terminated for good once its main form closes, so this
  // runs in a child process: later tests in this program need a live loop.
  Testing::RunInFreshProcess([]() -> std::string {
    // Captured by reference, so the same query handler refuses the first Close and allows the
    // second.
    bool allow = false;
    StoredForm->OnCloseQuery = [&](TObject*, bool& ACanClose) { ACanClose = allow; };
    StoredForm->Show();
    StoredForm->Close();
    SCENARIO_CHECK(StoredForm->Visible());
    allow = true;
    StoredForm->OnClose = [](TObject*, TCloseAction& AAction) { AAction = TCloseAction::caFree; };
    // Clears the reference when the form is really destroyed, which is what the checks below look
    // at.
    StoredForm->SetOnDestroy([](TObject*) { StoredForm = nullptr; });
    StoredForm->Close();
    SCENARIO_CHECK(Application->Terminated());
    SCENARIO_CHECK(StoredForm != nullptr);  // a released form goes with the next round of the loop
    Application->ProcessMessages();
    SCENARIO_CHECK(StoredForm == nullptr);
    SCENARIO_CHECK(MainForm() == nullptr);
    return "";
  });
  // Here the form is freed without closing: the application goes on.
  StoredForm->Free();
  // No destroy handler was set in this process, so the reference is cleared by hand.
  StoredForm = nullptr;
  EXPECT_EQ(nullptr, MainForm());
  EXPECT_FALSE(Application->Terminated());
  UnregisterFormResource(TStoredForm::ClassInfo());
  UnRegisterClasses({TSwatch::ClassInfo(), TStoredForm::ClassInfo()});
}

// A form whose OnCreate raises.
class TFailingForm : public TForm {
  KORVANE_CLASS(TFailingForm, TForm)
 public:
  explicit TFailingForm(TComponent* AOwner) : TForm(AOwner) {}
  // Raised after the form's properties have been read, so the caption below is expected to
  // survive.
  void FormCreate(TObject*) { throw EInvalidOpException("no assets here"); }
};
KORVANE_IMPLEMENT_CLASS(TFailingForm, "FormsTest", [](TClassBuilder<TFailingForm>& B) {
  B.Method("FormCreate", &TFailingForm::FormCreate);
})

TEST(StoredFormTest, AnOnCreateFailureIsReportedAndTheFormLivesOn) {
  RegisterClasses({TFailingForm::ClassInfo()});
  RegisterFormResource(TFailingForm::ClassInfo(),
                       "object FailingForm: TFailingForm\r\n"
                       "  Caption = 'Still here'\r\n"
                       "  OnCreate = FormCreate\r\n"
                       "end\r\n");
  std::vector<std::string> reported;
  Application->SetOnException([&](TObject* Sender, const Exception& E) {
    // The sender is recorded with the message, to show that the failure is reported on behalf of
    // the form and not of the application.
    reported.push_back((dynamic_cast<TFailingForm*>(Sender) ? "form: " : "other: ") + E.Message());
  });
  TFailingForm* form = nullptr;
  // The failure goes to the handler and not to the caller, and the reference is still set.
  EXPECT_NO_THROW(CreateForm(form));
  Application->SetOnException(nullptr);
  ASSERT_NE(nullptr, form);
  EXPECT_EQ("Still here", form->Caption());
  EXPECT_EQ((std::vector<std::string>{"form: no assets here"}), reported);
  form->Free();
}

}  // namespace

namespace {

TEST(StoredFormTest, NonVisualComponentsOfTheFormAreWrittenAndReadBack) {
  RegisterClasses({TSwatch::ClassInfo()});
  TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetName("Form1");
  auto* panel = TSwatch::Create(form.get());
  panel->SetName("Panel");
  panel->SetParent(form.get());
  // A timer has no parent, so it can get into the text only through its owner, the form.
  auto* timer = TTimer::Create(form.get());
  timer->SetName("Timer1");
  timer->SetInterval(16);
  timer->SetEnabled(false);
  // Owned by the panel: written by no one but the panel's own root.
  TTimer::Create(panel)->SetName("Inner");
  const std::string text = WriteComponentToText(form.get());
  EXPECT_NE(std::string::npos, text.find("object Timer1: TTimer")) << text;
  EXPECT_EQ(std::string::npos, text.find("Inner")) << text;

  TObjectPtr<TCustomForm> copy(TCustomForm::CreateNew<TForm>(nullptr));
  ReadComponentFromText(text, copy.get());
  auto* read = dynamic_cast<TTimer*>(copy->FindComponent("Timer1"));
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(16u, read->Interval());
  EXPECT_FALSE(read->Enabled());
  EXPECT_NE(nullptr, copy->FindComponent("Panel"));
  EXPECT_EQ(text, WriteComponentToText(copy.get()));
  UnRegisterClasses({TSwatch::ClassInfo()});
}

}  // namespace

namespace {

// The platform's components are read back from a stored form in any
// program, with no registration of the program's own.
TEST(StoredFormTest, ThePlatformsComponentsReadBackWithoutRegistrationOfTheProgram) {
  TObjectPtr<TCustomForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetName("Form1");
  TComponent* owner = form.get();
  const std::vector<TComponent*> made = {
      TDummy::Create(owner),   TCamera::Create(owner),   TLight::Create(owner),       TProxyObject::Create(owner),
      TTimer::Create(owner),   TLabel::Create(owner),    TButton::Create(owner),      TCheckBox::Create(owner),
      TGroupBox::Create(owner), TEdit::Create(owner),    TMemo::Create(owner),        TListBox::Create(owner),
      TComboBox::Create(owner), TOpenDialog::Create(owner), TImageList::Create(owner), TColorMaterialSource::Create(owner),
  };
  // The names C0 to C15 follow the order of the list, so each component can be found again in the
  // copy.
  for (size_t i = 0; i < made.size(); ++i) {
    made[i]->SetName("C" + std::to_string(i));
    // Those that are a TFmxObject become children of the form; the rest are reached by ownership
    // alone.
    if (auto* child = dynamic_cast<TFmxObject*>(made[i])) child->SetParent(form.get());
  }
  const std::string text = WriteComponentToText(form.get());
  TObjectPtr<TCustomForm> copy(TCustomForm::CreateNew<TForm>(nullptr));
  ReadComponentFromText(text, copy.get());
  for (size_t i = 0; i < made.size(); ++i) {
    TComponent* read = copy->FindComponent("C" + std::to_string(i));
    // Stops here, as the next line uses the pointer, and names the class that was lost.
    ASSERT_NE(nullptr, read) << made[i]->ClassName() << " not written\n" << text;
    EXPECT_EQ(made[i]->ClassName(), read->ClassName());
  }
  EXPECT_EQ(text, WriteComponentToText(copy.get()));
}

}  // namespace
