// The tool windows headless: the log window, the progress window that runs
// its work inside its modal loop after its delay on the manual clock, and
// the load-options window with its apply logic.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "platform/ZipCheck.h"
#include "platform/forms/Dialogs.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

// Drives the log, progress and load-options windows with no display, on a manual clock that the
// fixture installs before each test and takes out afterwards. Opening a modal window blocks the
// test until its loop ends, so the steps that act on the window are queued with InLoop first, run
// inside that loop, and leave their findings in locals checked after the call returns. The two
// LoadOptionsApply tests open no window and check only the mapping between options and control
// states. The last test follows a package file into the progress window while designing, and past
// it at run time.
class ToolWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock = std::make_shared<TManualClock>(2'000'000'000);
    SetClock(Clock);
  }
  void TearDown() override {
    Application->ProcessMessages();  // windows that released themselves go
    // Comes after the messages, so that whatever they still run finds the manual clock in place.
    SetClock(nullptr);
  }
  // Runs AStep on the main thread inside the next modal loop.
  static void InLoop(std::function<void()> AStep) { TThread::ForceQueue(nullptr, std::move(AStep)); }
  // The click goes to the form as coordinates, not to the control, so the control must really lie
  // where its rectangle says. The OK button at (8, 820, 632, 852), for example, is pressed and
  // released at (320, 836).
  static void ClickOn(TControl* AControl) {
    TCustomForm* form = AControl->ParentForm();
    const TRectF r = AControl->AbsoluteRect();
    const Single x = (r.Left + r.Right) / 2, y = (r.Top + r.Bottom) / 2;
    form->MouseDown(TMouseButton::mbLeft, {}, x, y);
    form->MouseUp(TMouseButton::mbLeft, {}, x, y);
  }
  // Finds the windows by walking the Application's components, so it sees a log window only as
  // long as the Application holds it. The list keeps the component order, which lets a caller take
  // the last one as the newest.
  static std::vector<TLoggingForm*> LogWindows() {
    std::vector<TLoggingForm*> windows;
    for (int i = 0; i < Application->ComponentCount(); ++i)
      if (auto* w = dynamic_cast<TLoggingForm*>(Application->Components(i))) windows.push_back(w);
    return windows;
  }
  // Compares the four edges, not a width and height, with the small rounding tolerance of
  // EXPECT_FLOAT_EQ.
  static void ExpectRect(const TRectF& AExpected, const TRectF& AActual) {
    EXPECT_FLOAT_EQ(AExpected.Left, AActual.Left);
    EXPECT_FLOAT_EQ(AExpected.Top, AActual.Top);
    EXPECT_FLOAT_EQ(AExpected.Right, AActual.Right);
    EXPECT_FLOAT_EQ(AExpected.Bottom, AActual.Bottom);
  }
  // The fixture keeps its own pointer so that a test can move the time on by hand.
  std::shared_ptr<TManualClock> Clock;
};

// ---- the log window ----

TEST_F(ToolWindows, TheSharedLogWindowIsReusedAndOnlyHiddenWhenClosed) {
  // The entries belong to the class and not to a window, so those of earlier tests would spoil the
  // exact count of 2 below.
  TLoggingForm::ClearEntries();
  TLoggingForm::Open("first", "one", true);
  TLoggingForm* shared = TLoggingForm::SharedWindow();
  ASSERT_NE(nullptr, shared);
  TLoggingForm::Open("second", "two\nlines", true);
  EXPECT_EQ(shared, TLoggingForm::SharedWindow());
  EXPECT_EQ("second", shared->Caption());
  // The second text replaces the first: "two\nlines" makes two lines, while appending to "one"
  // would have made three. The assert guards the indexed access that follows.
  ASSERT_EQ(2, shared->Memo()->Lines()->Count());
  EXPECT_EQ("two", shared->Memo()->Lines()->Strings(0));
  EXPECT_TRUE(shared->Visible());
  EXPECT_EQ(2u, TLoggingForm::Entries().size());
  EXPECT_TRUE(TLoggingForm::Entries()[1].Reuse);

  // The look: a sizeable tool window with a read-only memo filling it
  // inside margins of 4, in Consolas 10.
  EXPECT_EQ(TFmxFormBorderStyle::SizeToolWin, shared->BorderStyle());
  EXPECT_EQ(TFormPosition::ScreenCenter, shared->Position());
  EXPECT_EQ(640, shared->ClientWidth());
  EXPECT_EQ(280, shared->ClientHeight());
  EXPECT_TRUE(shared->Memo()->ReadOnly());
  EXPECT_EQ("Consolas", shared->Memo()->TextSettings().Font.Family);
  EXPECT_FLOAT_EQ(10, shared->Memo()->TextSettings().Font.Size);
  // The margins of 4 leave 640 - 4 = 636 and 280 - 4 = 276 for the right and bottom edges.
  ExpectRect(TRectF::Create(4, 4, 636, 276), shared->Memo()->AbsoluteRect());

  shared->Close();
  // A window that releases itself goes only when messages are processed. Pumping them here gives
  // that a chance to happen, so the checks below show that the shared window was merely hidden.
  Application->ProcessMessages();
  EXPECT_EQ(shared, TLoggingForm::SharedWindow());
  EXPECT_FALSE(shared->Visible());
  TLoggingForm::Open("third", "three", true);
  EXPECT_TRUE(shared->Visible());
  EXPECT_EQ("three", shared->Memo()->Text());
}

TEST_F(ToolWindows, LogWindowsWithoutReuseAreNewEachTimeAndFreeThemselvesWhenClosed) {
  // The shared window of another test may still be around, so the counts below are relative to
  // what exists now.
  const std::vector<TLoggingForm*> before = LogWindows();
  TLoggingForm::Open("a", "first", false);
  TLoggingForm::Open("b", "second", false);
  std::vector<TLoggingForm*> now = LogWindows();
  ASSERT_EQ(before.size() + 2, now.size());
  TLoggingForm* second = now.back();
  EXPECT_EQ("b", second->Caption());
  EXPECT_EQ("second", second->Memo()->Text());
  EXPECT_NE(TLoggingForm::SharedWindow(), second);
  // Closes just the two windows opened here; one that was there before must stay for the final
  // count to match.
  for (TLoggingForm* w : now)
    if (std::find(before.begin(), before.end(), w) == before.end()) w->Close();
  Application->ProcessMessages();
  EXPECT_EQ(before.size(), LogWindows().size());
}

// ---- the progress window ----

TEST_F(ToolWindows, TheProgressProcedureRunsInsideTheModalLoopAfterTheDelay) {
  // Captured for the whole run to show that a procedure that succeeds logs nothing.
  TLogCapture log;
  const UInt64 start = GetTickCount64();
  // The window's state is copied out while the procedure runs and compared once Open has returned,
  // when the loop is over.
  struct TSeen {
    std::string Caption, Label, LabelAtClose;
    bool MainThread = false, Modal = false;
    UInt64 After = 0;
  } seen;
  TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
    seen.Caption = AForm->Caption();
    seen.Label = AForm->Label()->Text();
    seen.MainThread = IsMainThread();
    seen.Modal = ActiveModalForm() == AForm;
    seen.After = GetTickCount64() - start;
    // What the window shows when it closes.
    TCloseEvent close = AForm->OnClose;
    // Wraps the handler already installed instead of replacing it: the saved copy is called last,
    // so the window's own closing logic still runs. The label reads as the caption during the
    // procedure and as "Done" here, which places the change between the procedure's end and the
    // close.
    AForm->OnClose = [&seen, close, AForm](TObject* ASender, TCloseAction& AAction) {
      seen.LabelAtClose = AForm->Label()->Text();
      close(ASender, AAction);
    };
  });
  EXPECT_EQ("Loading model ...", seen.Caption);
  EXPECT_EQ("Loading model ...", seen.Label);
  EXPECT_EQ("Done", seen.LabelAtClose);
  EXPECT_TRUE(seen.MainThread);
  EXPECT_TRUE(seen.Modal);
  EXPECT_GE(seen.After, TProgressForm::StartDelay);
  EXPECT_EQ(nullptr, ActiveModalForm());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ToolWindows, ProgressOutcomes) {
  // An Exception ends inside Open as a message box and a log line, both reading "<ERROR> bad
  // data", and the caller goes on. A std::runtime_error is not turned into a message and reaches
  // the caller of Open.
  struct TCase {
    const char* Name;
    std::function<void()> Body;  // empty: no procedure
    std::string Message;         // shown and logged
    bool RaisedAgain;
  } cases[] = {
      {"no procedure", nullptr, "", false},
      {"an Exception", [] { throw EConvertError("bad data"); }, "<ERROR> bad data", false},
      {"another exception", [] { throw std::runtime_error("not ours"); }, "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both captures are made anew for each case, so the comparisons with a list of one message are
    // not disturbed by the case before.
    TLogCapture log;
    TMessageBoxCapture messages;
    const UInt64 start = GetTickCount64();
    TProgressForm::TProgressProc proc;
    // Without a body, proc itself stays empty and Open can see that there is no procedure.
    // Wrapping the empty body would hand over a callable that throws std::bad_function_call.
    if (c.Body) proc = [&c](TProgressForm*) { c.Body(); };
    bool raised = false;
    try {
      TProgressForm::Open("Please wait, loading package ...", proc);
    } catch (const std::runtime_error&) {
      raised = true;
    }
    EXPECT_EQ(c.RaisedAgain, raised);
    // The delay passes in every case, also when there is no procedure to run.
    EXPECT_GE(GetTickCount64() - start, TProgressForm::StartDelay);
    // The modal loop must be left properly even when an exception travels out of Open.
    EXPECT_EQ(nullptr, ActiveModalForm());
    // Where no message is expected only the message boxes are checked; the log is not compared.
    if (c.Message.empty()) {
      EXPECT_TRUE(messages.Messages().empty());
    } else {
      EXPECT_EQ(std::vector<std::string>{c.Message}, messages.Messages());
      EXPECT_EQ(std::vector<std::string>{c.Message}, log.Lines());
    }
  }
}

TEST_F(ToolWindows, TheProgressWindowRefusesToCloseBeforeItsProcedureRan) {
  bool ran = false;
  // The window's close command arrives while the task still waits.
  InLoop([] {
    TCustomForm* form = ActiveModalForm();
    // An assert in a queued step returns from that lambda alone. The test itself goes on, so the
    // checks after Open still run.
    ASSERT_NE(nullptr, form);
    EXPECT_FALSE(static_cast<TProgressForm*>(form)->Done());
    // Were this close obeyed, the loop would end before the delay is over and ran would stay
    // false.
    form->Close();
  });
  TProgressForm::Open("Loading model ...", [&](TProgressForm* AForm) {
    ran = true;
    // Done is still false while the procedure runs, not just while it waits.
    EXPECT_FALSE(AForm->Done());
  });
  EXPECT_TRUE(ran);
}

TEST_F(ToolWindows, AProgressWindowFreedInItsLoopCancelsItsProcedure) {
  bool ran = false;
  InLoop([] {
    TCustomForm* form = ActiveModalForm();
    ASSERT_NE(nullptr, dynamic_cast<TProgressForm*>(form));
    // Open must return although its window vanishes from under the loop, and the waiting procedure
    // must go with it.
    form->Free();
  });
  TProgressForm::Open("Loading model ...", [&](TProgressForm*) { ran = true; });
  // The task's call, had it been made, would have been dropped with the window.
  Clock->Advance(5'000'000'000);
  // With the clock moved on, pumping the messages gives a call that was still pending its chance
  // to run, so ran staying false means something.
  Application->ProcessMessages();
  EXPECT_FALSE(ran);
  EXPECT_EQ(nullptr, ActiveModalForm());
}

// ---- the load-options window ----

TKorvaneLoadOptions Options(TPoint ALimits, TAnimationCachingFlags ACaching, std::vector<std::string> AFiles) {
  TKorvaneLoadOptions o = TKorvaneLoadOptions::Create("/models/reef.dae", ACaching, nullptr, nullptr);
  o.TextureLimits = ALimits;
  o.AdditionalAnimations = std::move(AFiles);
  // Follows from the list: two files switch it on, an empty list switches it off.
  o.ImportAnimations = !o.AdditionalAnimations.empty();
  // Lights and cameras get opposite values, so that mixing up the two shows in the checks.
  o.ImportLights = true;
  o.ImportCameras = false;
  o.ExtractDirectory = "/tmp/extract";
  return o;
}

TEST(LoadOptionsApply, TheWindowStartsFromTheCallersOptions) {
  using F = TAnimationCachingFlag;
  struct TCase {
    TPoint Limits;
    TAnimationCachingFlags Caching;
    // Texture counts the listed sizes from 0 for unlimited: 128 gives 1, 512 gives 3, 4096 gives
    // 6. It is -1 for a size not listed (300 x 300) or not square (512 x 256). CachingIndex is 0
    // for none, 1 for AllAttributes and 2 for VertexPosition; with both flags set AllAttributes
    // wins. Compressed has its own box and does not move the index.
    Integer Texture, CachingIndex;
    bool Compressed;
  } cases[] = {
      {{0, 0}, {}, 0, 0, false},
      {{128, 128}, {F::VertexPosition}, 1, 2, false},
      {{512, 512}, {F::AllAttributes, F::VertexPosition}, 3, 1, false},
      {{4096, 4096}, {F::Compressed}, 6, 0, true},
      {{300, 300}, {F::AllAttributes, F::Compressed}, -1, 1, true},
      {{512, 256}, {}, -1, 0, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Limits.X) + "x" + std::to_string(c.Limits.Y));
    const TLoadOptionsForm::TChoice choice =
        TLoadOptionsForm::ChoiceFor(Options(c.Limits, c.Caching, {"a.dae", "b.dae"}));
    EXPECT_EQ(c.Texture, choice.TextureIndex);
    EXPECT_EQ(c.CachingIndex, choice.CachingIndex);
    EXPECT_EQ(c.Compressed, choice.Compressed);
    EXPECT_TRUE(choice.ImportLights);
    EXPECT_FALSE(choice.ImportCameras);
    EXPECT_EQ((std::vector<std::string>{"a.dae", "b.dae"}), choice.Animations);
  }
}

TEST(LoadOptionsApply, TheControlsChangeOnlyTheirFields) {
  using F = TAnimationCachingFlag;
  struct TCase {
    const char* Name;
    // An index of -1 means different things in the two lists: for the texture it keeps the
    // caller's limits of 300 x 200, for the caching it leaves no flags at all.
    Integer Texture, CachingIndex;
    bool Compressed, ImportAnimations;
    TPoint Limits;
    TAnimationCachingFlags Caching;
    // The chosen list replaces the caller's only while ImportAnimations is on. With it off the
    // caller's two files stay, although the choice holds "x.dae".
    std::vector<std::string> Files;
  } cases[] = {
      {"nothing chosen keeps unlisted limits", -1, 2, false, true, {300, 200}, {F::VertexPosition}, {"x.dae"}},
      {"unlimited", 0, 1, false, true, {0, 0}, {F::AllAttributes}, {"x.dae"}},
      {"an entry", 4, 1, true, true, {1024, 1024}, {F::AllAttributes, F::Compressed}, {"x.dae"}},
      {"no caching but compressed", 5, 0, true, true, {2048, 2048}, {F::Compressed}, {"x.dae"}},
      {"no selection empties the flags", 6, -1, false, true, {4096, 4096}, {}, {"x.dae"}},
      {"files stay without animations", 1, 2, true, false, {128, 128}, {F::VertexPosition, F::Compressed},
       {"in1.dae", "in2.dae"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The caller's flags hold AllAttributes and VertexPosition at once.
    TKorvaneLoadOptions o = Options({300, 200}, {F::AllAttributes, F::VertexPosition, F::Compressed},
                                    {"in1.dae", "in2.dae"});
    // ImportLights is left at its default here, and the check below expects that to switch off the
    // caller's lights.
    TLoadOptionsForm::TChoice choice;
    choice.TextureIndex = c.Texture;
    choice.CachingIndex = c.CachingIndex;
    choice.Compressed = c.Compressed;
    choice.ImportAnimations = c.ImportAnimations;
    choice.ImportCameras = true;
    choice.Animations = {"x.dae"};
    TLoadOptionsForm::Apply(choice, o);
    EXPECT_EQ(c.Limits, o.TextureLimits);
    // The flags are built anew from the two controls: index 0 with the box ticked gives Compressed
    // alone, and the caller's AllAttributes and VertexPosition are both dropped.
    EXPECT_TRUE(c.Caching == o.Caching);
    EXPECT_EQ(c.Files, o.AdditionalAnimations);
    EXPECT_FALSE(o.ImportLights);
    EXPECT_TRUE(o.ImportCameras);
    EXPECT_EQ(c.ImportAnimations, o.ImportAnimations);
    // The path and the extract directory are no part of the choice, so Apply must leave them
    // alone.
    EXPECT_EQ("/models/reef.dae", o.FileInfo.PathOrUID);
    EXPECT_EQ("/tmp/extract", o.ExtractDirectory);
  }
}

TEST_F(ToolWindows, LoadOptionsClosedUntouchedGiveTheCallersOptionsBack) {
  using F = TAnimationCachingFlag;
  const TKorvaneLoadOptions in = Options({512, 512}, {F::VertexPosition}, {"walk.dae", "run.dae"});
  bool freed = false;
  InLoop([&] {
    auto* form = dynamic_cast<TLoadOptionsForm*>(ActiveModalForm());
    ASSERT_NE(nullptr, form);
    // Tells when the window is really destroyed. It writes to a local of the test, which therefore
    // has to pump the messages before it ends.
    form->SetOnDestroy([&](TObject*) { freed = true; });
    EXPECT_EQ("Load Options ...", form->Caption());
    EXPECT_EQ(TFmxFormBorderStyle::Single, form->BorderStyle());
    EXPECT_TRUE(form->BorderIcons() == TBorderIcons{});
    EXPECT_EQ("/models/reef.dae", form->FilenameEdit()->Text());
    EXPECT_TRUE(form->FilenameEdit()->ReadOnly());
    EXPECT_EQ("512 x 512 px", form->TextureLimits()->Selected());
    EXPECT_EQ("VertexPosition Only", form->Caching()->Selected());
    EXPECT_EQ(2, form->AnimationList()->Count());
    // The layout: groups down from the top inside their margins, OK at the bottom.
    ExpectRect(TRectF::Create(16, 40, 624, 72), form->FilenameEdit()->AbsoluteRect());
    // The parent of the texture list is its group, so this measures the group's frame and not the
    // list.
    ExpectRect(TRectF::Create(8, 104, 632, 184), form->TextureLimits()->ParentControl()->AbsoluteRect());
    ExpectRect(TRectF::Create(8, 820, 632, 852), form->OKButton()->AbsoluteRect());
    ClickOn(form->OKButton());
  });
  const TKorvaneLoadOptions out = TLoadOptionsForm::Execute(in);
  EXPECT_EQ((TPoint{512, 512}), out.TextureLimits);
  EXPECT_EQ(in.AdditionalAnimations, out.AdditionalAnimations);
  EXPECT_TRUE(in.Caching == out.Caching);
  EXPECT_TRUE(out.ImportLights);
  EXPECT_EQ(nullptr, ActiveModalForm());
  // The flag is checked only after this, since the window may outlive Execute until messages are
  // processed.
  Application->ProcessMessages();
  EXPECT_TRUE(freed);
}

TEST_F(ToolWindows, LoadOptionsEditedAndClosedByTheWindowApplyTheControls) {
  using F = TAnimationCachingFlag;
  ZipCheck::TTempFolder folder;
  const std::string swim = folder / "swim.dae", turn = folder / "turn.dae";
  // One byte is enough, as only the paths of these files are compared.
  ZipCheck::WriteFile(swim, TBytes{1});
  ZipCheck::WriteFile(turn, TBytes{1});
  // Stands in for the user: it picks two files and accepts by returning true. Turn is added before
  // swim, so the result also shows that the order of picking is kept and not sorted.
  TOpenDialog::TExecuteHook previous = TOpenDialog::SetExecuteHook([&](TOpenDialog* ADialog) {
    EXPECT_EQ("Select an animation file ...", ADialog->Title());
    EXPECT_EQ(".dae", ADialog->DefaultExt());
    EXPECT_TRUE(ADialog->Options().Contains(TOpenOption::ofAllowMultiSelect));
    ADialog->Files()->Add(turn);
    ADialog->Files()->Add(swim);
    return true;
  });
  InLoop([&] {
    auto* form = dynamic_cast<TLoadOptionsForm*>(ActiveModalForm());
    ASSERT_NE(nullptr, form);
    EXPECT_EQ(-1, form->TextureLimits()->ItemIndex());  // (300, 200) is not listed
    ClickOn(form->RemoveAnimationButton());              // nothing selected: nothing removed
    EXPECT_EQ(2, form->AnimationList()->Count());
    // Selects walk.dae, the first of the two, which leaves run.dae ahead of the files added next.
    form->AnimationList()->SetItemIndex(0);
    ClickOn(form->RemoveAnimationButton());
    ClickOn(form->AddAnimationButton());
    // A click toggles: the lights were on in the options and go off, the compression was off and
    // goes on.
    ClickOn(form->ImportLights());
    ClickOn(form->CompressedCache());
    // Entry 0 is no caching, which drops VertexPosition and leaves Compressed as the only flag.
    form->Caching()->SetItemIndex(0);
    form->Close();  // the window's close command applies as OK does
  });
  TKorvaneLoadOptions in = Options({300, 200}, {F::VertexPosition}, {"walk.dae", "run.dae"});
  const TKorvaneLoadOptions out = TLoadOptionsForm::Execute(in);
  // The hook is shared by all open dialogs, so the previous one is put back as soon as the window
  // is done.
  TOpenDialog::SetExecuteHook(previous);
  EXPECT_EQ((TPoint{300, 200}), out.TextureLimits);
  EXPECT_FALSE(out.ImportLights);
  EXPECT_TRUE((TAnimationCachingFlags{F::Compressed}) == out.Caching);
  EXPECT_EQ((std::vector<std::string>{"run.dae", turn, swim}), out.AdditionalAnimations);

  // A chosen entry replaces the limits.
  InLoop([&] {
    auto* form = dynamic_cast<TLoadOptionsForm*>(ActiveModalForm());
    ASSERT_NE(nullptr, form);
    // Entry 0 means unlimited, so 300 x 200 turns into 0 x 0.
    form->TextureLimits()->SetItemIndex(0);
    ClickOn(form->OKButton());
  });
  EXPECT_EQ((TPoint{0, 0}), TLoadOptionsForm::Execute(in).TextureLimits);
}

TEST_F(ToolWindows, ALoadOptionsWindowFreedInItsLoopLeavesTheOptionsAsTheyCame) {
  using F = TAnimationCachingFlag;
  InLoop([] {
    auto* form = dynamic_cast<TLoadOptionsForm*>(ActiveModalForm());
    ASSERT_NE(nullptr, form);
    // Changed on purpose before the window is freed: the lights must still be on in the result,
    // for a window that vanishes applies nothing.
    form->ImportLights()->SetIsChecked(false);
    form->Free();
  });
  const TKorvaneLoadOptions in = Options({512, 512}, {F::AllAttributes}, {"walk.dae"});
  const TKorvaneLoadOptions out = TLoadOptionsForm::Execute(in);
  EXPECT_TRUE(out.ImportLights);
  EXPECT_EQ(in.AdditionalAnimations, out.AdditionalAnimations);
  EXPECT_EQ(nullptr, ActiveModalForm());
}

// ---- packages loaded while designing ----

TEST_F(ToolWindows, ADesignedManagerLoadsItsPackageFileThroughTheProgressWindow) {
  ZipCheck::TTempFolder folder;
  const std::string file = folder / "pack.zip";
  {
    // This manager lives in its own scope, so it is gone before another one opens the file. By
    // then pack.zip has to hold the notes in group 4, which both loads below look for.
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("written");
    package->SetFilename(file);
    TStringStream text("notes");
    ASSERT_NE(nullptr, package->GetAssetFromStream(4, "notes.txt", &text));
  }
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  // Set before the package gets its file name, because SetFilename is what starts the load.
  manager->SetDesigning(true);
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("designed");
  bool modal = false;
  // Queued before SetFilename, which blocks in the progress window's loop. If no loop ran, the
  // flag would still be false when it is checked.
  InLoop([&] { modal = dynamic_cast<TProgressForm*>(ActiveModalForm()) != nullptr; });
  const UInt64 start = GetTickCount64();
  package->SetFilename(file);
  EXPECT_TRUE(modal);
  EXPECT_GE(GetTickCount64() - start, TProgressForm::StartDelay);
  ASSERT_NE(nullptr, package->GetGroup(4));
  EXPECT_EQ(1, package->GetGroup(4)->Assets()->Count());

  // At run time the file loads at once.
  TObjectPtr<TKorvaneAssetsManager> running(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* direct = running->AddEmptyPackage("running");
  const UInt64 before = GetTickCount64();
  direct->SetFilename(file);
  // Time stands still on the manual clock unless something moves it, so exact equality shows that
  // no start delay was waited for.
  EXPECT_EQ(before, GetTickCount64());
  EXPECT_EQ(1, direct->GetGroup(4)->Assets()->Count());
}

}  // namespace
