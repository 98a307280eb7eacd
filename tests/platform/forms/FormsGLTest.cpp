// Forms in a real window on an X server (Xvfb when none is reachable).
#include "platform/forms/Forms.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/XServer.h"
#include "platform/forms/StdCtrls.h"
#include "platform/objects/Application.h"

using namespace Korvane::Platform;

namespace {

class TPad : public TControl {
  KORVANE_CLASS(TPad, TControl)
 public:
  explicit TPad(TComponent* AOwner) : TControl(AOwner) {}
  std::vector<std::string> Log;
  void MouseDown(TMouseButton AButton, TShiftState AShift, Single AX, Single AY) override {
    Log.push_back("down " + std::to_string(static_cast<int>(AButton)) + (AShift.Contains(ssShift) ? " shift " : " ") +
                  std::to_string(static_cast<int>(AX)) + "," + std::to_string(static_cast<int>(AY)));
  }
  void MouseUp(TMouseButton AButton, TShiftState, Single AX, Single AY) override {
    Log.push_back("up " + std::to_string(static_cast<int>(AButton)) + " " + std::to_string(static_cast<int>(AX)) +
                  "," + std::to_string(static_cast<int>(AY)));
  }
  void MouseMove(TShiftState, Single AX, Single AY) override {
    Log.push_back("move " + std::to_string(static_cast<int>(AX)) + "," + std::to_string(static_cast<int>(AY)));
  }
  void MouseWheel(TShiftState, Integer ADelta, bool& AHandled) override {
    Log.push_back("wheel " + std::to_string(ADelta));
    AHandled = true;
  }
  void KeyDown(Word& AKey, char16_t& AKeyChar, TShiftState AShift) override {
    Log.push_back("key " + std::to_string(AKey) + " " + std::string(1, static_cast<char>(AKeyChar ? AKeyChar : '-')) +
                  (AShift.Contains(ssCtrl) ? " ctrl" : ""));
  }

 protected:
  void Paint() override {
    Canvas()->Fill().Color = claRed;
    Canvas()->FillRect(LocalRect(), 0, 0, AllCorners, 1);
  }
};
KORVANE_IMPLEMENT_CLASS(TPad, "FormsGLTest")

// Delivers window events until ADone holds (or two seconds pass).
bool PumpUntil(const std::function<bool()>& ADone) {
  for (int i = 0; i < 400; ++i) {
    Application->ProcessMessages();
    if (ADone()) return true;
    usleep(5000);
  }
  return ADone();
}

TEST(FormWindowGLTest, ShownFormPaintsIntoItsWindowAndItsControlsGetTheInput) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  TObjectPtr<TForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetCaption("Forms window");
  form->SetClientSize(96, 64);
  form->SetFill(claBlue);
  TPad* pad = TPad::Create(form.get());
  pad->SetBounds(16, 8, 32, 24);
  pad->SetParent(form.get());
  form->Show();
  ASSERT_TRUE(form->HandleAllocated());
  TWindowHandle* window = form->Handle();
  EXPECT_EQ("Forms window", window->Caption());
  ASSERT_TRUE(PumpUntil([&] { return form->PaintCount() > 0; })) << "the first exposure paints";

  std::vector<uint8_t> pixels(96 * 64 * 4);
  ASSERT_TRUE(window->GetPixels(0, 0, 96, 64, pixels.data()));
  auto at = [&](int AX, int AY) {
    const uint8_t* p = &pixels[(static_cast<size_t>(AY) * 96 + AX) * 4];
    return 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
  };
  EXPECT_EQ(claBlue, at(2, 2));
  EXPECT_EQ(claRed, at(16, 8));
  EXPECT_EQ(claRed, at(47, 31));
  EXPECT_EQ(claBlue, at(48, 32));

  ASSERT_TRUE(window->SendMouse(true, TMouseButton::mbLeft, {ssShift}, 20, 10));
  ASSERT_TRUE(window->SendMouseMove({ssLeft}, 21, 12));
  ASSERT_TRUE(window->SendMouse(false, TMouseButton::mbRight, {}, 22, 13));
  ASSERT_TRUE(window->SendWheel(-1, {}, 30, 20));
  ASSERT_TRUE(window->SendKey(true, 'A', {}));
  ASSERT_TRUE(window->SendKey(true, 'A', {ssCtrl}));  // types a control character: no KeyChar
  ASSERT_TRUE(window->SendKey(true, vkLeft, {}));
  ASSERT_TRUE(PumpUntil([&] { return pad->Log.size() >= 7; }));
  EXPECT_EQ((std::vector<std::string>{"down 0 shift 4,2", "move 5,4", "up 1 6,5", "wheel -120", "key 65 a", "key 65 - ctrl",
                                      "key 37 -"}),
            pad->Log);

  // The window's close button asks the form, which hides instead of losing
  // its window.
  bool asked = false;
  form->OnCloseQuery = [&](TObject*, bool& ACanClose) { asked = ACanClose = true; };
  if (window->OnCloseQuery) {
    bool canClose = true;
    window->OnCloseQuery(window, canClose);
    EXPECT_FALSE(canClose);
  }
  ASSERT_TRUE(PumpUntil([&] { return asked; }));
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(window->Closed());
}

// A control's OnPaint that makes the form's window (the first call of
// Handle on a form painted without one) replaces the canvas being painted:
// the paint ends there, touching nothing of the old canvas, and the next
// paint goes to the window.
TEST(FormWindowGLTest, APaintHandlerThatMakesTheFormsWindowEndsThePaintOfTheOldCanvas) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  for (const bool sibling : {false, true}) {
    SCOPED_TRACE(sibling ? "a control after it" : "alone");
    TObjectPtr<TForm> form(TCustomForm::CreateNew<TForm>(nullptr));
    form->SetClientSize(48, 32);
    TControl* control = TControl::Create(form.get());
    control->SetBounds(0, 0, 16, 16);
    control->SetParent(form.get());
    TControl* child = TControl::Create(form.get());
    child->SetParent(control);
    if (sibling) TControl::Create(form.get())->SetParent(form.get());
    ASSERT_FALSE(form->HandleAllocated());
    TCanvas* old = form->Canvas();
    const TLifeWatch oldLife = old->Life();
    int paints = 0;
    control->OnPaint = [&](TObject*, TCanvas*, const TRectF&) {
      if (++paints == 1) form->Handle();
    };
    form->PaintNow();
    EXPECT_EQ(1, paints);
    EXPECT_FALSE(oldLife.Alive());
    ASSERT_TRUE(form->HandleAllocated());
    form->PaintNow();
    EXPECT_EQ(2, paints);
  }
}

// Each paint request the server has passed back is handled: the window's
// pixels are read after a round trip, then the events are delivered.
void DeliverRequests(TCustomForm* AForm) {
  std::vector<uint8_t> pixel(4);
  AForm->Handle()->GetPixels(0, 0, 1, 1, pixel.data());
  Application->ProcessMessages();
}

TEST(FormWindowGLTest, APaintAlreadyOnTheScreenIsDroppedAndEveryOtherRequestPaintsOnce) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  TObjectPtr<TForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetClientSize(96, 64);
  TPad* pad = TPad::Create(form.get());
  pad->SetBounds(16, 8, 32, 24);
  pad->SetParent(form.get());
  form->Show();
  TWindowHandle* window = form->Handle();
  ASSERT_TRUE(PumpUntil([&] { return form->PaintCount() > 0; }));
  DeliverRequests(form.get());
  const TRectF whole = TRectF::Create(0, 0, 96, 64), padArea = TRectF::Create(16, 8, 48, 32);
  struct TCase {
    const char* Name;
    std::function<void()> Request;
    TRectF Painted;  // what was painted and shown at once (empty: nothing)
    int Paints;
  };
  const TCase cases[] = {
      {"the whole form, then all of it shown", [&] { form->Invalidate(); }, whole, 0},
      {"a control, then its area shown", [&] { pad->Repaint(); }, padArea, 0},
      {"a control, then the whole form shown", [&] { pad->Repaint(); }, whole, 0},
      {"the whole form, then only a control's area shown", [&] { form->Invalidate(); }, padArea, 1},
      {"two controls' requests, one of them shown", [&] { pad->Repaint(); form->AddUpdateRect(TRectF::Create(60, 40, 70, 50)); },
       padArea, 1},
      {"requests many times over, nothing shown", [&] { for (int i = 0; i < 5; ++i) pad->Repaint(); }, {}, 1},
  };
  for (const TCase& c : cases) {
    const int before = form->PaintCount();
    c.Request();
    EXPECT_TRUE(window->PaintRequested()) << c.Name;
    if (!c.Painted.IsEmpty()) {
      ASSERT_TRUE(form->Canvas()->BeginScene());
      form->ValidateRect(c.Painted);
      form->Canvas()->EndScene();
    }
    DeliverRequests(form.get());
    EXPECT_EQ(c.Paints, form->PaintCount() - before) << c.Name;
    EXPECT_FALSE(window->PaintRequested()) << c.Name;
  }
  // The server's exposures paint whatever was validated: a hidden window
  // asks for nothing and paints when it shows again.
  form->Hide();
  form->Invalidate();
  EXPECT_FALSE(window->PaintRequested());
  const int hidden = form->PaintCount();
  form->Show();
  ASSERT_TRUE(PumpUntil([&] { return form->PaintCount() > hidden; }));
}

// A suite of its own: each suite runs in a process of its own with its own X server.
TEST(FormModalWindowGLTest, AModalFormIsCentredOnTheScreenAndEndsWithAButtonClickedThroughTheServer) {
  Testing::TXServer server;
  if (!server.Ready()) GTEST_SKIP() << "no X server and no Xvfb";
  TObjectPtr<TForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetClientSize(120, 80);
  form->SetBorderStyle(TFmxFormBorderStyle::Single);
  form->SetBorderIcons({});
  form->SetPosition(TFormPosition::ScreenCenter);
  TButton* ok = TButton::Create(form.get());
  ok->SetText("OK");
  ok->SetParent(form.get());
  ok->SetHeight(32);
  ok->SetAlign(TAlignLayout::MostBottom);
  ok->SetModalResult(mrOk);
  const TSize screen = TWindowHandle::ScreenSize();
  ASSERT_GT(screen.cx, 0);
  bool clicked = false;
  int tries = 0;
  // Inside the loop: once the window shows where it belongs, click the
  // button through the server; the loop delivers the events.
  std::function<void()> step = [&] {
    TWindowHandle* window = form->Handle();
    if (!clicked && window && window->Visible() && window->Position() == TPoint{(screen.cx - 120) / 2, (screen.cy - 80) / 2}) {
      clicked = window->SendMouse(true, TMouseButton::mbLeft, {}, 60, 70) &&
                window->SendMouse(false, TMouseButton::mbLeft, {}, 60, 70);
    }
    if (++tries > 400) form->SetModalResult(mrAbort);
    else if (form->ModalResult() == mrNone) TThread::ForceQueue(nullptr, [&] {
        usleep(5000);
        step();
      });
  };
  TThread::ForceQueue(nullptr, step);
  EXPECT_EQ(mrOk, form->ShowModal());
  EXPECT_TRUE(clicked);
  EXPECT_EQ((screen.cx - 120) / 2, form->Left());
  EXPECT_EQ((screen.cy - 80) / 2, form->Top());
  EXPECT_FALSE(form->Visible());
  Application->ProcessMessages();
}

}  // namespace
