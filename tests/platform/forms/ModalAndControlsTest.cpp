// Modal forms, the standard controls, margins in the layout and the file
// dialog's hook, headless.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/Dialogs.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/objects/Application.h"
#include "platform/objects/Filer.h"
#include "platform/objects/Tasks.h"
#include "platform/objects/Timers.h"
#include "platform/rtl/Clock.h"

using namespace Korvane::Platform;
namespace fs = std::filesystem;

namespace {

class ModalForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time stands still until a test calls Advance, so timers fire only when a test wants them to.
    Clock = std::make_shared<TManualClock>(3'000'000'000);
    SetClock(Clock);
    Form.reset(TCustomForm::CreateNew<TForm>(nullptr));
    Form->SetClientSize(300, 200);
  }
  void TearDown() override {
    // The form goes first, while the manual clock is still in place. The queue is then emptied, so
    // nothing left over runs in the next test, and only after that is the clock given back.
    Form.reset();
    Application->ProcessMessages();  // released forms go
    SetClock(nullptr);
  }
  // Runs AStep on the main thread inside the next modal loop.
  static void InLoop(std::function<void()> AStep) { TThread::ForceQueue(nullptr, std::move(AStep)); }
  // Clicks the control with the left button in its middle, as the form
  // delivers it.
  static void ClickOn(TControl* AControl) {
    TCustomForm* form = AControl->ParentForm();
    const TRectF r = AControl->AbsoluteRect();
    // The middle of the absolute rectangle: a button at (10, 10) of 80 x 30 is clicked at (50,
    // 25).
    const Single x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
    // Goes through the form and not to the control directly, so hit testing takes part; a control
    // covered by another would not get the click.
    form->MouseDown(TMouseButton::mbLeft, {}, x, y);
    form->MouseUp(TMouseButton::mbLeft, {}, x, y);
  }
  std::shared_ptr<TManualClock> Clock;
  TObjectPtr<TForm> Form;
};

// Each step starts the next from inside the loop: the queued call moves the clock, the timer
// starts a task, the task synchronises, and the click ends the loop. If the loop failed to serve
// one of these, ShowModal would not return.
TEST_F(ModalForms, TheLoopRunsQueuedCallsSynchronisedCallsAndTimersUntilAButtonSetsTheResult) {
  std::vector<std::string> log;
  Form->OnShow = [&](TObject*) { log.push_back(std::string("show ") + (Form->Visible() ? "visible" : "hidden")); };
  TButton* ok = TButton::Create(Form.get());
  ok->SetParent(Form.get());
  ok->SetBounds(10, 10, 80, 30);
  // A click on the button hands this value to the form, which ends the loop.
  ok->SetModalResult(mrOk);
  TTimer* timer = TTimer::Create(Form.get());
  timer->SetInterval(50);
  timer->SetOnTimer([&](TObject*) {
    log.push_back("timer");
    // Switched off after its first event, so it is logged once and starts one task.
    timer->SetEnabled(false);
    // A task that synchronises with the main thread while it waits in the loop.
    ITaskPtr task = TTask::Run([&] { TThread::Synchronize(nullptr, [&] { log.push_back("synchronised"); }); });
    // The task is captured by value, because the local handle ends with the timer event. The rest
    // can be captured by reference, since ShowModal returns before those variables go.
    InLoop([&, task] {
      // Waiting on the main thread also runs the task's synchronised call, so "synchronised" is
      // logged before "click" in either order of threads.
      task->Wait();
      log.push_back("click");
      EXPECT_EQ(Form.get(), ActiveModalForm());
      ClickOn(ok);
    });
  });
  InLoop([&] {
    log.push_back("queued");
    // As much as the timer's interval of 50: the clock counts in nanoseconds, the interval in
    // milliseconds.
    Clock->Advance(50'000'000);
  });
  // Blocks until a result is set; by then the form is hidden and no longer modal.
  EXPECT_EQ(mrOk, Form->ShowModal());
  EXPECT_EQ((std::vector<std::string>{"show visible", "queued", "timer", "synchronised", "click"}), log);
  EXPECT_FALSE(Form->Visible());
  EXPECT_FALSE(Form->IsModal());
  EXPECT_EQ(nullptr, ActiveModalForm());
}

TEST_F(ModalForms, CloseQueryAndCloseActionDecideWhetherTheLoopEnds) {
  struct TCase {
    const char* Name;
    bool Refuse;           // the first close query refuses
    TCloseAction Action;   // what OnClose chooses
    TModalResult Expected;
    // Whether the form is gone after the next round of messages.
    bool Freed;
  } cases[] = {
      {"hide", false, TCloseAction::caHide, mrCancel, false},
      {"refused once", true, TCloseAction::caHide, mrCancel, false},
      {"free", false, TCloseAction::caFree, mrCancel, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A plain pointer, because in the "free" case the form frees itself and an owning pointer
    // would free it again.
    TForm* form = TCustomForm::CreateNew<TForm>(nullptr);
    bool freed = false;
    form->SetOnDestroy([&](TObject*) { freed = true; });
    int queries = 0;
    // Counts only in the case that refuses: the first query makes queries 1 and is refused, the
    // second makes it 2 and passes.
    form->OnCloseQuery = [&](TObject*, bool& ACanClose) { ACanClose = !(c.Refuse && ++queries == 1); };
    form->OnClose = [&](TObject*, TCloseAction& AAction) { AAction = c.Action; };
    // The window's close command: Close on a modal form asks its loop.
    InLoop([form] { form->Close(); });
    // Queued from within a queued call, so the second Close comes a step after the first, once
    // that one could be refused.
    if (c.Refuse) InLoop([form] { InLoop([form] { form->Close(); }); });
    EXPECT_EQ(c.Expected, form->ShowModal());
    if (c.Refuse) {
      EXPECT_EQ(2, queries);
    }
    EXPECT_FALSE(freed);  // a released form goes with the next round of the loop
    Application->ProcessMessages();
    EXPECT_EQ(c.Freed, freed);
    // The cases that only hide the form leave it to the test to free.
    if (!freed) form->Free();
  }
}

TEST_F(ModalForms, AFormFreedInsideItsLoopEndsItAndNestingIsRefused) {
  TForm* form = TCustomForm::CreateNew<TForm>(nullptr);
  InLoop([form] {
    // A form that is already in its modal loop refuses to be shown modally again; the running loop
    // goes on.
    EXPECT_THROW(form->ShowModal(), EInvalidOpException);
    form->Free();
  });
  // The loop has to notice that its form is gone and return mrCancel without touching it.
  EXPECT_EQ(mrCancel, form->ShowModal());
  EXPECT_EQ(nullptr, ActiveModalForm());
}

TEST_F(ModalForms, ModalFormsNestAndTheInnermostIsActive) {
  TObjectPtr<TForm> inner(TCustomForm::CreateNew<TForm>(nullptr));
  std::vector<TCustomForm*> active;
  // The inner step is queued before inner->ShowModal, so it runs in the inner loop. That gives the
  // order outer, inner, then outer again once the inner form has returned.
  InLoop([&] {
    active.push_back(ActiveModalForm());
    InLoop([&] {
      active.push_back(ActiveModalForm());
      // Setting the result from code ends the loop just as a button does.
      inner->SetModalResult(mrYes);
    });
    EXPECT_EQ(mrYes, inner->ShowModal());
    active.push_back(ActiveModalForm());
    Form->SetModalResult(mrNo);
  });
  EXPECT_EQ(mrNo, Form->ShowModal());
  EXPECT_EQ((std::vector<TCustomForm*>{Form.get(), inner.get(), Form.get()}), active);
}

TEST_F(ModalForms, FrameAndPositionAreKeptHeadless) {
  Form->SetBorderStyle(TFmxFormBorderStyle::SizeToolWin);
  Form->SetBorderIcons({});
  Form->SetPosition(TFormPosition::ScreenCenter);
  // Set after the position, so there is a known value to find again when there is no screen to
  // centre on.
  Form->SetLeft(5);
  Form->Show();
  Form->BringToFront();
  EXPECT_EQ(TFmxFormBorderStyle::SizeToolWin, Form->BorderStyle());
  EXPECT_TRUE(Form->BorderIcons() == TBorderIcons{});
  // No screen: the form stays where it was.
  if (!TWindowHandle::DisplayAvailable()) {
    EXPECT_EQ(5, Form->Left());
  }
  // The chosen frame and position are written by name even where no window shows them.
  const std::string text = WriteComponentToText(Form.get());
  EXPECT_NE(std::string::npos, text.find("BorderStyle = SizeToolWin")) << text;
  EXPECT_NE(std::string::npos, text.find("Position = ScreenCenter")) << text;
}

// ---- layout with margins ----

TEST(ControlLayout, MarginsAndTheOutermostAlignmentsComeFirst) {
  TObjectPtr<TForm> form(TCustomForm::CreateNew<TForm>(nullptr));
  form->SetClientSize(200, 300);
  // Adds one child with its margins in the order left, top, right, bottom. The alignment comes
  // last, when the control already has its parent, so each call has to realign the children added
  // before.
  auto add = [&](TAlignLayout AAlign, Single AW, Single AH, TRectF AMargins) {
    TControl* c = TControl::Create(form.get());
    // A width of 0 is enough for the edge alignments, as the layout sets the width and keeps only
    // the height.
    c->SetSize(AW, AH);
    c->Margins()->SetRect(AMargins);
    c->SetParent(form.get());
    c->SetAlign(AAlign);
    return c;
  };
  // Children in this order; the MostTop and MostBottom ones still take the edges.
  TControl* top = add(TAlignLayout::Top, 0, 20, {1, 2, 3, 4});
  TControl* mostTop = add(TAlignLayout::MostTop, 0, 10, {8, 8, 8, 8});
  TControl* bottom = add(TAlignLayout::Bottom, 0, 30, {0, 0, 0, 0});
  TControl* mostBottom = add(TAlignLayout::MostBottom, 0, 32, {8, 16, 8, 8});
  // Gets what is left between 52 and 214, less its margins: 52 + 32 = 84 to 214 - 8 = 206.
  TControl* client = add(TAlignLayout::Client, 1, 1, {8, 32, 8, 8});
  struct TCase {
    TControl* Control;
    TRectF Expected;
  } cases[] = {
      {mostTop, {8, 8, 192, 18}},
      {top, {1, 28, 197, 48}},
      {mostBottom, {8, 260, 192, 292}},
      {bottom, {0, 214, 200, 244}},
      {client, {8, 84, 192, 206}},
  };
  for (const TCase& c : cases) {
    const TRectF r = c.Control->AbsoluteRect();
    EXPECT_FLOAT_EQ(c.Expected.Left, r.Left);
    EXPECT_FLOAT_EQ(c.Expected.Top, r.Top);
    EXPECT_FLOAT_EQ(c.Expected.Right, r.Right);
    EXPECT_FLOAT_EQ(c.Expected.Bottom, r.Bottom);
  }
  // A change of margins realigns.
  mostTop->Margins()->SetTop(0);
  // MostTop now ends at 10 and uses up 18 with its lower margin, so Top moves to 18 + 2 = 20.
  EXPECT_FLOAT_EQ(0, mostTop->AbsoluteRect().Top);
  EXPECT_FLOAT_EQ(20, top->AbsoluteRect().Top);
}

// ---- the controls ----

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    Form.reset(TCustomForm::CreateNew<TForm>(nullptr));
    Form->SetClientSize(300, 300);
  }
  // Builds any control class with the form as owner and parent. The form frees it, so tests keep
  // plain pointers.
  template <class T>
  T* Add(Single AX, Single AY, Single AW, Single AH) {
    T* c = T::template Create<T>(Form.get());
    c->SetBounds(AX, AY, AW, AH);
    c->SetParent(Form.get());
    return c;
  }
  // Sends a key through the form, which passes it to the focused control. Control keys come with
  // no character, typed characters with key 0.
  void Key(Word AKey, char16_t AChar = 0) {
    Word key = AKey;
    char16_t ch = AChar;
    Form->KeyDown(key, ch, {});
  }
  TObjectPtr<TForm> Form;
};

TEST_F(Controls, ClicksToggleCheckBoxesPressButtonsAndSelectListEntries) {
  auto* check = Add<TCheckBox>(0, 0, 100, 20);
  int changes = 0;
  check->OnChange = [&](TObject*) { ++changes; };
  auto* button = Add<TButton>(0, 30, 100, 20);
  int clicks = 0;
  button->OnClick = [&](TObject*) { ++clicks; };
  auto* list = Add<TListBox>(0, 60, 100, 100);
  // A fixed height lets the tests work out which row a point falls on.
  list->SetItemHeight(20);
  for (const char* s : {"a", "b", "c"}) list->Items()->Add(s);

  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 5);
  // Released at a slightly different point but on the same control, which still counts as a click.
  Form->MouseUp(TMouseButton::mbLeft, {}, 6, 6);
  EXPECT_TRUE(check->IsChecked());
  EXPECT_EQ(1, changes);
  // Pressed on one control and released on another: no click.
  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 5);
  Form->MouseUp(TMouseButton::mbLeft, {}, 5, 35);
  EXPECT_TRUE(check->IsChecked());
  EXPECT_EQ(0, clicks);
  // The right button does not click.
  Form->MouseDown(TMouseButton::mbRight, {}, 5, 35);
  Form->MouseUp(TMouseButton::mbRight, {}, 5, 35);
  EXPECT_EQ(0, clicks);
  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 35);
  Form->MouseUp(TMouseButton::mbLeft, {}, 5, 35);
  EXPECT_EQ(1, clicks);
  // Return on the focused button clicks it too; a disabled one does nothing.
  Key(vkReturn);
  EXPECT_EQ(2, clicks);
  button->SetEnabled(false);
  Key(vkReturn);
  EXPECT_EQ(2, clicks);

  // The row under the pointer; below the last entry nothing changes.
  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 60 + 45);
  EXPECT_EQ(2, list->ItemIndex());
  // 90 / 20 gives row 4, but there are only three entries.
  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 60 + 90);
  EXPECT_EQ(2, list->ItemIndex());
  Key(vkUp);
  EXPECT_EQ(1, list->ItemIndex());
  Key(vkDown);
  // Already on the last entry, so this key changes nothing: the selection does not wrap.
  Key(vkDown);
  EXPECT_EQ(2, list->ItemIndex());
  // A selection beyond the entries reads as none.
  list->Items()->Delete(2);
  EXPECT_EQ(-1, list->ItemIndex());
  list->SetItemIndex(7);
  EXPECT_EQ(-1, list->ItemIndex());
}

TEST_F(Controls, ComboBoxSelectionAndEditing) {
  auto* combo = Add<TComboBox>(0, 0, 100, 20);
  int changes = 0;
  combo->OnChange = [&](TObject*) { ++changes; };
  EXPECT_EQ("", combo->Selected());
  for (const char* s : {"one", "two"}) combo->Items()->Add(s);
  EXPECT_EQ(-1, combo->ItemIndex());
  // Each click steps to the next entry: from -1 to 0, then to 1, then round to 0 again.
  combo->Click();
  EXPECT_EQ("one", combo->Selected());
  combo->Click();
  combo->Click();
  EXPECT_EQ("one", combo->Selected());  // from the last to the first
  // Only a press, with no release, so the box gets the focus without another step.
  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 5);
  Key(vkDown);
  Key(vkDown);
  EXPECT_EQ(1, combo->ItemIndex());
  // Three clicks and the first Down key; unlike a click, the key stops at the last entry and then
  // reports no change.
  EXPECT_EQ(4, changes);  // the last key found the end of the list
  // Anything below -1 reads as no selection.
  combo->SetItemIndex(-3);
  EXPECT_EQ(-1, combo->ItemIndex());

  auto* edit = Add<TEdit>(0, 30, 100, 20);
  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 35);
  Key(0, u'a');
  // A character outside ASCII, which the text holds as the two UTF-8 bytes c3 a9.
  Key(0, u'\u00e9');
  Key(0, u'b');
  // Takes away the "b" just typed and leaves the two-byte character whole.
  Key(vkBack);
  EXPECT_EQ("a\xc3\xa9", edit->Text());
  edit->SetReadOnly(true);
  Key(0, u'x');
  EXPECT_EQ("a\xc3\xa9", edit->Text());

  auto* memo = Add<TMemo>(0, 60, 100, 100);
  // All three kinds of line break end a line, so there are four lines, the last one empty. Reading
  // the text back gives every break as CR LF.
  memo->SetText("one\r\ntwo\nthree\r");
  EXPECT_EQ(4, memo->Lines()->Count());
  EXPECT_EQ("one\r\ntwo\r\nthree\r\n", memo->Text());
  memo->SetText("");
  EXPECT_EQ(1, memo->Lines()->Count());
  Form->MouseDown(TMouseButton::mbLeft, {}, 5, 65);
  Key(0, u'h');
  // In the memo Return starts a new line, where on a button it is a click.
  Key(vkReturn);
  Key(0, u'i');
  EXPECT_EQ("h\r\ni", memo->Text());
  memo->SetReadOnly(true);
  // Read-only holds for deleting as well as for typing.
  Key(vkBack);
  EXPECT_EQ("h\r\ni", memo->Text());
}

TEST_F(Controls, ControlsPaintHeadlessWithTheirFont) {
  auto* label = Add<TLabel>(0, 0, 300, 40);
  label->SetText("Loading");
  label->SetFontFamily("Consolas");
  label->SetFontSize(10);
  EXPECT_EQ("Consolas", label->TextSettings().Font.Family);
  EXPECT_FLOAT_EQ(10, label->FontSize());
  EXPECT_FALSE(label->HitTest());
  auto* group = Add<TGroupBox>(0, 50, 300, 200);
  group->SetText("Group");
  // Built by hand because Add would make the form its parent, and this list has to fill the group.
  auto* list = TListBox::Create(Form.get());
  list->SetParent(group);
  list->SetAlign(TAlignLayout::Client);
  list->Items()->Add("entry");
  list->SetItemIndex(0);
  Add<TComboBox>(0, 260, 100, 30)->Items()->Add("x");
  // Paints at once without the queue, so the count is exactly one although the set-up above asked
  // for repaints.
  Form->PaintNow();
  EXPECT_EQ(1, Form->PaintCount());
  // The group's frame is drawn in grey on the white background.
  TBitmapData data;
  ASSERT_TRUE(Form->Canvas()->Bitmap()->Map(TMapAccess::Read, data));
  // The group spans y 50..250, so this is a point halfway down its left edge, clear of the
  // caption.
  const TAlphaColor frame = data.GetPixel(0, 150);
  Form->Canvas()->Bitmap()->Unmap(data);
  EXPECT_NE(claWhite, frame);
}

// ---- the file dialog ----

TEST(OpenDialog, TheHookChoosesAndTheOptionsAreChecked) {
  // The process id in the name keeps test programs running at the same time out of each other's
  // folder.
  const fs::path folder = fs::temp_directory_path() / ("korvane-dialog-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string a = (folder / "a.dae").string(), b = (folder / "b.dae").string();
  // Only a and b are created; the other two paths stay missing for the cases that check existence.
  std::ofstream(a) << "x";
  std::ofstream(b) << "x";
  const std::string missing = (folder / "missing.dae").string();
  const std::string noFolder = (folder / "none" / "c.dae").string();
  struct TCase {
    const char* Name;
    TOpenOptions Options;
    std::vector<std::string> Chosen;  // empty: the hook cancels
    bool Expected;
  } cases[] = {
      {"one", {}, {a}, true},
      {"cancelled", {}, {}, false},
      {"two without multi-select", {}, {a, b}, false},
      {"two", {TOpenOption::ofAllowMultiSelect}, {b, a}, true},
      {"missing file", {TOpenOption::ofFileMustExist}, {missing}, false},
      {"missing file allowed", {}, {missing}, true},
      {"missing folder", {TOpenOption::ofPathMustExist}, {noFolder}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TObjectPtr<TOpenDialog> dialog(TOpenDialog::Create(nullptr));
    dialog->SetOptions(c.Options);
    dialog->SetTitle("Pick");
    std::string seenTitle;
    // The hook stands in for the user. The previous one is kept and put back after Execute,
    // because the hook is shared by all dialogs and refers to locals of this round.
    TOpenDialog::TExecuteHook previous = TOpenDialog::SetExecuteHook([&](TOpenDialog* ADialog) {
      seenTitle = ADialog->Title();
      for (const std::string& f : c.Chosen) ADialog->Files()->Add(f);
      return !c.Chosen.empty();
    });
    // A choice by the hook is not enough: the options are checked afterwards, so two files without
    // multi-select, or a missing file that must exist, still give false.
    EXPECT_EQ(c.Expected, dialog->Execute());
    TOpenDialog::SetExecuteHook(previous);
    EXPECT_EQ("Pick", seenTitle);
    if (c.Expected) {
      // Stops before the loop below could read past the end of the list.
      ASSERT_EQ(static_cast<Integer>(c.Chosen.size()), dialog->Files()->Count());
      for (size_t i = 0; i < c.Chosen.size(); ++i) EXPECT_EQ(c.Chosen[i], dialog->Files()->Strings(static_cast<Integer>(i)));
      // With several files the first in the order chosen is the file name, here b before a.
      EXPECT_EQ(c.Chosen[0], dialog->FileName());
    } else {
      // The hook had already added its files in the refused cases, so the dialog has to clear them
      // again.
      EXPECT_EQ(0, dialog->Files()->Count());
    }
  }
  // Without a hook nothing can be chosen.
  TObjectPtr<TOpenDialog> dialog(TOpenDialog::Create(nullptr));
  EXPECT_FALSE(dialog->Execute());
  fs::remove_all(folder);
}

// ---- tasks ----

TEST(Tasks, RunWaitCancelAndExceptions) {
  // Atomic because the task writes it on another thread.
  std::atomic<bool> sawItself{false};
  ITaskPtr task = TTask::Run([&] { sawItself = TTask::CurrentTask() != nullptr; });
  EXPECT_TRUE(task->Wait());
  EXPECT_TRUE(sawItself);
  EXPECT_EQ(TTaskStatus::Completed, task->Status());
  // The main thread is in no task, even after it has waited for one.
  EXPECT_EQ(nullptr, TTask::CurrentTask());

  ITaskPtr failing = TTask::Run([] { throw EConvertError("bad number"); });
  // Wait raises the task's own exception on the waiting thread, with its type kept.
  EXPECT_THROW(failing->Wait(), EConvertError);
  EXPECT_EQ(TTaskStatus::Exception, failing->Status());

  // A cancelled task sees it and stops; a wait with a time limit can run out.
  std::atomic<bool> release{false};
  ITaskPtr slow = TTask::Run([&] {
    while (!release && TTask::CurrentTask()->Status() != TTaskStatus::Canceled) std::this_thread::yield();
  });
  // The task spins until it is cancelled, so this wait runs out and returns false whatever the
  // machine's speed.
  EXPECT_FALSE(slow->Wait(5));
  slow->Cancel();
  // Cancel only sets the status; the task has to look at it and leave its loop. Waiting for it
  // then succeeds and raises nothing.
  EXPECT_TRUE(slow->Wait());
  EXPECT_EQ(TTaskStatus::Canceled, slow->Status());

  EXPECT_THROW(TTask::Run(nullptr), EArgumentNilException);
}

// The task stands still in each Synchronize until the main thread runs the call, while the main
// thread stands in Wait. Unless Wait runs those calls, both would block for good.
TEST(Tasks, AWaitOnTheMainThreadRunsTheTasksSynchronisedCalls) {
  // Needs no lock: both entries are added on the main thread, and the second call is made only
  // after the first has returned.
  std::vector<int> order;
  ITaskPtr task = TTask::Run([&] {
    TThread::Synchronize(nullptr, [&] { order.push_back(1); });
    TThread::Synchronize(nullptr, [&] { order.push_back(2); });
  });
  EXPECT_TRUE(task->Wait());
  EXPECT_EQ((std::vector<int>{1, 2}), order);
}

}  // namespace
