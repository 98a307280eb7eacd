/*
 * Builds three windows in code: a log window that shows a message without blocking, a modal window
 * that runs a procedure while it is up, and a modal editor for load options. A log window opened
 * for reuse is hidden on closing and taken again, while others are freed. The progress window
 * starts a task when shown; the task waits out a delay and then hands the procedure to the main
 * thread, whose end closes the window. The options window works on one static copy of the options:
 * the controls are filled from it, closing writes them back, and the caller gets the result. Both
 * modal windows tell the function that opened them about their destruction through a pointer to a
 * local flag.
 */
#include "lib/assets/Korvane.Utils.Dialogs.h"

#include <algorithm>
#include <memory>

#include "platform/forms/Dialogs.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TLoggingForm, "Korvane.Utils.Dialogs")
KORVANE_IMPLEMENT_CLASS(TProgressForm, "Korvane.Utils.Dialogs")
KORVANE_IMPLEMENT_CLASS(TLoadOptionsForm, "Korvane.Utils.Dialogs")

namespace {

// The list is a function-local static, created on first use, and it outlives the windows whose
// texts it records. Nothing here locks it, so calls that touch it must not overlap on different
// threads.
std::vector<TLoggingForm::TEntry>& LogEntries() {
  static std::vector<TLoggingForm::TEntry> entries;
  return entries;
}

// The shared log window: owned by the application, never freed here.
TLoggingForm*& SharedLogWindow() {
  static TLoggingForm* window = nullptr;
  return window;
}

// The load options the load-options window edits.
TKorvaneLoadOptions& WorkingOptions() {
  static TKorvaneLoadOptions options;
  return options;
}

// A control owned by AForm on AParent.
template <class T>
T* AddControl(TCustomForm* AForm, TFmxObject* AParent, TAlignLayout AAlign, Single AHeight, const TRectF& AMargins,
              const std::string& AText = {}) {
  // AForm becomes the owner, which decides who frees the control, while AParent decides where it
  // appears. The two differ for everything inside a group box.
  T* control = T::template Create<T>(AForm);
  control->SetHeight(AHeight);
  control->Margins()->SetRect(AMargins);
  control->SetParent(AParent);
  control->SetAlign(AAlign);
  // The check is made at compile time, so AText is ignored for a control type that does not derive
  // from TTextControl.
  if constexpr (std::is_base_of_v<TTextControl, T>) control->SetText(AText);
  return control;
}

TRectF Margins(Single ALeft, Single ATop, Single ARight, Single ABottom) {
  return TRectF::Create(ALeft, ATop, ARight, ABottom);
}

// Sizes in pixels, matched by position with TextureEntries: index 0 is "Unlimited" and index 4 is
// 1024. Both lists must change together, because the combo box index is used directly as the index
// here.
constexpr Integer TextureSizes[] = {0, 128, 256, 512, 1024, 2048, 4096};

}  // namespace

// ---------------------------------------------------------------------------
// The log window

TLoggingForm* TLoggingForm::Make(bool AShared) {
  // The application owns every log window, so one that is still open or hidden is freed with it at
  // the latest.
  TLoggingForm* form = TCustomForm::CreateNew<TLoggingForm>(Application.Get());
  form->FShared = AShared;
  form->SetBorderStyle(TFmxFormBorderStyle::SizeToolWin);
  form->SetClientSize(640, 280);
  form->SetPosition(TFormPosition::ScreenCenter);
  form->FMemo = TMemo::Create(form);
  form->FMemo->Margins()->SetRect(Margins(4, 4, 4, 4));
  form->FMemo->SetParent(form);
  form->FMemo->SetAlign(TAlignLayout::Client);
  form->FMemo->SetReadOnly(true);
  form->FMemo->TextSettings().Font.Family = "Consolas";
  form->FMemo->TextSettings().Font.Size = 10;
  form->OnClose = TCloseEvent(form, &TLoggingForm::FormClose);
  return form;
}

// A window that is not the shared one fails the comparison and leaves the shared pointer alone.
void TLoggingForm::BeforeDestruction() {
  // Freed from outside after all: the next shared request makes a new one.
  if (SharedLogWindow() == this) SharedLogWindow() = nullptr;
  inherited::BeforeDestruction();
}

void TLoggingForm::FormClose(TObject*, TCloseAction& AAction) {
  // Hiding keeps the shared pointer valid for the next request. A window of its own has no other
  // holder here, so closing must free it.
  AAction = FShared ? TCloseAction::caHide : TCloseAction::caFree;
}

void TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
  // The entry is recorded before a window is made or reused, so it stays even if that step throws.
  // Two reusing calls leave two entries but one window, which shows the second message: the text
  // is replaced, not appended.
  LogEntries().push_back({ATitle, AMessage, AReuse});
  TLoggingForm* form = nullptr;
  if (AReuse) {
    if (!SharedLogWindow()) SharedLogWindow() = Make(true);
    form = SharedLogWindow();
  } else {
    form = Make(false);
  }
  form->SetCaption(ATitle);
  form->FMemo->SetText(AMessage);
  form->Show();
  form->BringToFront();
}

// Returns the live list, not a copy. A later Open may reallocate it, so iterators and element
// references must not be kept across calls.
const std::vector<TLoggingForm::TEntry>& TLoggingForm::Entries() { return LogEntries(); }

void TLoggingForm::ClearEntries() { LogEntries().clear(); }

TLoggingForm* TLoggingForm::SharedWindow() { return SharedLogWindow(); }

// ---------------------------------------------------------------------------
// The progress window

TProgressForm::~TProgressForm() {
  StopTask();
  if (FFreed) *FFreed = true;
}

const std::string& TProgressForm::Text() const {
  // Returning a reference needs an object that outlives the call, hence the static empty string
  // while there is no label yet.
  static const std::string none;
  return FLabel ? FLabel->Text() : none;
}

void TProgressForm::StopTask() {
  // The flag must be set before waiting: it ends the task's delay loop at its next check and makes
  // a RunProc that was already queued return at once. Waiting first would sit out the whole delay.
  FCancelled->store(true);
  if (!FTask) return;
  // Moving the task out leaves FTask empty, so a second call returns without waiting again.
  ITaskPtr task = std::move(FTask);
  try {
    task->Wait();
  } catch (...) {
    // The task only waits and synchronises; nothing of it is wanted now.
  }
}

void TProgressForm::Open(const std::string& AText, const TProgressProc& AProc) {
  // Created without an owner, so this pointer alone is responsible for freeing the window.
  TObjectPtr<TProgressForm> form(TCustomForm::CreateNew<TProgressForm>(nullptr));
  form->SetCaption(AText);
  form->SetClientSize(400, 168);
  form->SetBorderStyle(TFmxFormBorderStyle::Single);
  form->SetBorderIcons({});
  form->SetPosition(TFormPosition::ScreenCenter);
  form->FLabel = TLabel::Create(form.get());
  form->FLabel->SetParent(form.get());
  form->FLabel->SetAlign(TAlignLayout::Client);
  form->FLabel->TextSettings().HorzAlign = TTextAlign::Center;
  form->FLabel->TextSettings().VertAlign = TTextAlign::Center;
  form->FLabel->SetText(AText);
  form->FProc = AProc;
  form->OnShow = TNotifyEvent(form.get(), &TProgressForm::FormShow);
  form->OnCloseQuery = TCloseQueryEvent(form.get(), &TProgressForm::FormCloseQuery);
  form->OnClose = TCloseEvent(form.get(), &TProgressForm::FormClose);
  bool freed = false;
  // The destructor sets the flag through this pointer. The flag is a local of this call, so the
  // window must be destroyed or let go before the call returns, which each path below does.
  form->FFreed = &freed;
  form->BringToFront();
  try {
    form->ShowModal();
  } catch (...) {
    // Giving up the pointer keeps the unwinding from freeing a window that is already gone.
    if (freed) (void)form.release();
    throw;
  }
  if (freed) {
    // Freed inside its own loop: the procedure was cancelled with it.
    (void)form.release();
    return;
  }
  // The error is copied out first because FError dies with the window. It is rethrown after the
  // reset, so the caller handles it with the progress window already closed.
  std::exception_ptr error = form->FError;
  form.reset();
  if (error) std::rethrow_exception(error);
}

void TProgressForm::FormShow(TObject*) {
  // The show event may come more than once; a running task or a finished procedure must not start
  // another run.
  if (FTask || FDone) return;
  TProgressForm* self = this;
  // The task holds its own share of the flag, so it reads it without going through the window.
  std::shared_ptr<std::atomic<bool>> cancelled = FCancelled;
  FTask = TTask::Run([self, cancelled] {
    // Waits on the clock in short steps, so a cancel is seen soon.
    const UInt64 due = TThread::GetTickCount64() + StartDelay;
    // The condition guarantees now < due before the subtraction, so the unsigned difference cannot
    // wrap. With 4 ms left it sleeps 4 ms, with 300 ms left it sleeps 10 ms and looks again.
    for (UInt64 now = TThread::GetTickCount64(); now < due && !cancelled->load(); now = TThread::GetTickCount64())
      TThread::Sleep(static_cast<Cardinal>(std::min<UInt64>(due - now, 10)));
    // The loop also ends on a cancel, so the reason has to be checked before anything is queued.
    if (cancelled->load()) return;
    // The window outlives this call: its destructor waits for the task.
    TThread::Synchronize(nullptr, self, [self] { self->RunProc(); });
  });
}

void TProgressForm::RunProc() {
  // Checked again because a cancel can arrive between the task's last check and this call on the
  // main thread.
  if (FCancelled->load() || FDone) return;
  if (FProc) {
    try {
      FProc(this);
    } catch (const Exception& E) {
      // An Exception ends here: it is logged and shown, and Open then returns normally. Anything
      // else that is thrown is kept in FError and reaches Open's caller.
      const std::string text = "<ERROR> " + E.Message();
      Log::d(text);
      ShowMessage(text);
    } catch (...) {
      FError = std::current_exception();
    }
  }
  if (FLabel) FLabel->SetText("Done");
  // FDone must be set before the modal result, since FormCloseQuery refuses to close the window
  // until then. This also runs after a failure, otherwise the window could not be closed.
  FDone = true;
  SetModalResult(mrOk);
}

void TProgressForm::FormCloseQuery(TObject*, bool& ACanClose) { ACanClose = FDone; }

// Hidden, not freed: Open still reads FError from the window and then frees it itself.
void TProgressForm::FormClose(TObject*, TCloseAction& AAction) { AAction = TCloseAction::caHide; }

// ---------------------------------------------------------------------------
// The load-options window

const std::vector<std::string>& TLoadOptionsForm::TextureEntries() {
  static const std::vector<std::string> entries{"Unlimited",       "128 x 128 px",   "256 x 256 px",
                                                "512 x 512 px",    "1024 x 1024 px", "2048 x 2048 px",
                                                "4096 x 4096 px"};
  return entries;
}

const std::vector<std::string>& TLoadOptionsForm::CachingEntries() {
  // The position is the value of CachingIndex: ChoiceFor produces 0, 1 or 2 and Apply switches on
  // it, so the order must not change alone.
  static const std::vector<std::string> entries{"No Caching", "All Attributes", "VertexPosition Only"};
  return entries;
}

TLoadOptionsForm::TChoice TLoadOptionsForm::ChoiceFor(const TKorvaneLoadOptions& AOpts) {
  TChoice choice;
  // -1 stands for limits the list cannot express. 1024 x 1024 gives index 4, but 1024 x 512 and
  // 300 x 300 both stay at -1, and Apply then leaves the limits as they were.
  choice.TextureIndex = -1;
  if (AOpts.TextureLimits.X == AOpts.TextureLimits.Y)
    for (size_t i = 0; i < std::size(TextureSizes); ++i)
      if (TextureSizes[i] == AOpts.TextureLimits.X) choice.TextureIndex = static_cast<Integer>(i);
  choice.ImportLights = AOpts.ImportLights;
  choice.ImportCameras = AOpts.ImportCameras;
  choice.ImportAnimations = AOpts.ImportAnimations;
  // When both flags are set, AllAttributes wins, and applying the choice then removes
  // VertexPosition.
  if (AOpts.Caching.Contains(TAnimationCachingFlag::AllAttributes)) choice.CachingIndex = 1;
  else if (AOpts.Caching.Contains(TAnimationCachingFlag::VertexPosition)) choice.CachingIndex = 2;
  else choice.CachingIndex = 0;
  choice.Compressed = AOpts.Caching.Contains(TAnimationCachingFlag::Compressed);
  choice.Animations = AOpts.AdditionalAnimations;
  return choice;
}

void TLoadOptionsForm::Apply(const TChoice& AChoice, TKorvaneLoadOptions& AOpts) {
  // An index outside the table, such as -1 for no selection, keeps the existing limits.
  if (AChoice.TextureIndex >= 0 && AChoice.TextureIndex < static_cast<Integer>(std::size(TextureSizes))) {
    const Integer n = TextureSizes[AChoice.TextureIndex];
    AOpts.TextureLimits = TPoint{n, n};
  }
  AOpts.ImportLights = AChoice.ImportLights;
  AOpts.ImportCameras = AChoice.ImportCameras;
  AOpts.ImportAnimations = AChoice.ImportAnimations;
  // The two modes exclude each other, so each case removes the other's flag and leaves further
  // flags alone. The default case, which also takes -1, empties the whole set.
  switch (AChoice.CachingIndex) {
    case 1:
      AOpts.Caching.Include(TAnimationCachingFlag::AllAttributes);
      AOpts.Caching.Exclude(TAnimationCachingFlag::VertexPosition);
      break;
    case 2:
      AOpts.Caching.Exclude(TAnimationCachingFlag::AllAttributes);
      AOpts.Caching.Include(TAnimationCachingFlag::VertexPosition);
      break;
    default: AOpts.Caching = {}; break;
  }
  // Must follow the switch, whose default case clears this flag too. Index 0 with the box ticked
  // therefore gives a set holding just Compressed.
  if (AChoice.Compressed) AOpts.Caching.Include(TAnimationCachingFlag::Compressed);
  else AOpts.Caching.Exclude(TAnimationCachingFlag::Compressed);
  // With animation import off, the edited list is dropped and the options keep the one they had.
  if (AChoice.ImportAnimations) AOpts.AdditionalAnimations = AChoice.Animations;
}

TLoadOptionsForm::TChoice TLoadOptionsForm::Choice() const {
  TChoice choice;
  choice.TextureIndex = FTextureLimits->ItemIndex();
  choice.ImportLights = FImportLights->IsChecked();
  choice.ImportCameras = FImportCameras->IsChecked();
  choice.ImportAnimations = FImportAnims->IsChecked();
  choice.CachingIndex = FCaching->ItemIndex();
  choice.Compressed = FCompressedCache->IsChecked();
  // Copies the entries in list order, including files that were added twice.
  for (Integer i = 0; i < FAnimationList->Count(); ++i) choice.Animations.push_back(FAnimationList->Items()->Strings(i));
  return choice;
}

void TLoadOptionsForm::Build(const TKorvaneLoadOptions& AOpts) {
  SetCaption("Load Options ...");
  SetClientSize(640, 860);
  SetBorderStyle(TFmxFormBorderStyle::Single);
  SetBorderIcons({});
  SetPosition(TFormPosition::ScreenCenter);

  FFileGroup = AddControl<TGroupBox>(this, this, TAlignLayout::MostTop, 80, Margins(8, 8, 8, 8), "File");
  FFilename = AddControl<TEdit>(this, FFileGroup, TAlignLayout::MostTop, 32, Margins(8, 32, 8, 0));
  FFilename->SetReadOnly(true);
  FFilename->SetText(AOpts.FileInfo.PathOrUID);

  FTexGroup = AddControl<TGroupBox>(this, this, TAlignLayout::Top, 80, Margins(8, 8, 8, 8), "Textures");
  FTextureLimits = AddControl<TComboBox>(this, FTexGroup, TAlignLayout::Top, 32, Margins(8, 32, 8, 0));
  for (const std::string& entry : TextureEntries()) FTextureLimits->Items()->Add(entry);

  FImportGroup = AddControl<TGroupBox>(this, this, TAlignLayout::Top, 128, Margins(8, 8, 8, 8), "Import");
  FImportLights = AddControl<TCheckBox>(this, FImportGroup, TAlignLayout::MostTop, 32, Margins(8, 32, 8, 0), "Import Lights");
  FImportCameras = AddControl<TCheckBox>(this, FImportGroup, TAlignLayout::Top, 32, Margins(8, 8, 8, 0), "Import Cameras");

  FAnimGroup = AddControl<TGroupBox>(this, this, TAlignLayout::Top, 420, Margins(8, 8, 8, 8), "Animations");
  FImportAnims =
      AddControl<TCheckBox>(this, FAnimGroup, TAlignLayout::MostTop, 32, Margins(8, 32, 8, 0), "Import Animations");
  FCaching = AddControl<TComboBox>(this, FAnimGroup, TAlignLayout::Top, 32, Margins(8, 8, 8, 0));
  for (const std::string& entry : CachingEntries()) FCaching->Items()->Add(entry);
  FCompressedCache =
      AddControl<TCheckBox>(this, FAnimGroup, TAlignLayout::Top, 32, Margins(8, 8, 8, 0), "Compressed Cache");
  FAnimSubGroup =
      AddControl<TGroupBox>(this, FAnimGroup, TAlignLayout::MostBottom, 256, Margins(8, 8, 8, 8), "Additional Animations");
  FAnimationList = AddControl<TListBox>(this, FAnimSubGroup, TAlignLayout::Client, 128, Margins(8, 32, 8, 8));
  FRemAnimBtn = AddControl<TButton>(this, FAnimSubGroup, TAlignLayout::Bottom, 32, Margins(8, 8, 8, 8), "Remove Animation");
  FRemAnimBtn->OnClick = TNotifyEvent(this, &TLoadOptionsForm::RemoveAnimationClick);
  FAddAnimBtn = AddControl<TButton>(this, FAnimSubGroup, TAlignLayout::Bottom, 32, Margins(8, 0, 8, 0), "Add Animation");
  FAddAnimBtn->OnClick = TNotifyEvent(this, &TLoadOptionsForm::AddAnimationClick);

  FOKButton = AddControl<TButton>(this, this, TAlignLayout::MostBottom, 32, Margins(8, 16, 8, 8), "OK");
  FOKButton->SetModalResult(mrOk);

  // The state is set after the combo boxes have their entries, because an item index needs an item
  // to select. ChoiceFor is the counterpart of Apply, so limits outside the list show no selection
  // and survive an unchanged OK.
  const TChoice choice = ChoiceFor(AOpts);
  FTextureLimits->SetItemIndex(choice.TextureIndex);
  FImportLights->SetIsChecked(choice.ImportLights);
  FImportCameras->SetIsChecked(choice.ImportCameras);
  FImportAnims->SetIsChecked(choice.ImportAnimations);
  FCaching->SetItemIndex(choice.CachingIndex);
  FCompressedCache->SetIsChecked(choice.Compressed);
  for (const std::string& file : choice.Animations) FAnimationList->Items()->Add(file);

  OnShow = TNotifyEvent(this, &TLoadOptionsForm::FormShow);
  OnClose = TCloseEvent(this, &TLoadOptionsForm::FormClose);
}

void TLoadOptionsForm::FormShow(TObject*) { Application->ProcessMessages(); }

void TLoadOptionsForm::FormClose(TObject*, TCloseAction& AAction) {
  // The controls must be read now, because caFree destroys them with the form. Every close that
  // comes through here applies the choice; there is no path that discards it.
  Apply(Choice(), WorkingOptions());
  // Tells Execute that the form is already on its way to being freed and must not be freed again.
  FClosed = true;
  SetModalResult(mrOk);
  AAction = TCloseAction::caFree;
}

void TLoadOptionsForm::RemoveAnimationClick(TObject*) {
  const Integer index = FAnimationList->ItemIndex();
  if (index < 0) return;
  FAnimationList->Items()->Delete(index);
  // Clearing the selection means a second click does nothing until another entry is picked,
  // instead of removing the neighbour that moved up.
  FAnimationList->SetItemIndex(-1);
  FAnimationList->Repaint();
}

void TLoadOptionsForm::AddAnimationClick(TObject*) {
  TObjectPtr<TOpenDialog> dialog(TOpenDialog::Create(nullptr));
  dialog->SetTitle("Select an animation file ...");
  dialog->SetDefaultExt(".dae");
  dialog->SetOptions({TOpenOption::ofAllowMultiSelect, TOpenOption::ofPathMustExist, TOpenOption::ofFileMustExist});
  // Cancelling the dialog leaves the list untouched. Otherwise each chosen file is appended, with
  // no check for one already listed.
  if (!dialog->Execute()) return;
  for (Integer i = 0; i < dialog->Files()->Count(); ++i) FAnimationList->Items()->Add(dialog->Files()->Strings(i));
  FAnimationList->Repaint();
}

TLoadOptionsForm::~TLoadOptionsForm() {
  if (FFreed) *FFreed = true;
}

TKorvaneLoadOptions TLoadOptionsForm::Execute(const TKorvaneLoadOptions& AOpts) {
  // The working copy is shared by all calls, so a second Execute started while this window is open
  // would overwrite the options being edited.
  WorkingOptions() = AOpts;
  TLoadOptionsForm* form = TCustomForm::CreateNew<TLoadOptionsForm>(nullptr);
  bool freed = false;
  form->FFreed = &freed;
  // Closed, it frees itself; a loop ended otherwise (the application's end)
  // did not close it; freed under the loop, it is gone.
  auto finish = [&] {
    if (freed) return;
    // The form may be destroyed after this function returns, when the local flag no longer exists,
    // so the pointer to it is cleared first.
    form->FFreed = nullptr;
    if (!form->FClosed) form->Free();
  };
  try {
    form->Build(WorkingOptions());
    form->BringToFront();
    form->ShowModal();
  } catch (...) {
    finish();
    throw;
  }
  finish();
  // If the form was never closed through FormClose, nothing was applied and this returns the
  // options as they were passed in.
  return WorkingOptions();
}

}  // namespace Korvane
