// The framework's tool windows, built in code on the platform's forms: the
// log window (TLoggingForm), the modal progress window that runs a piece of
// work on the main thread (TProgressForm) and the modal window that edits a
// load-options record (TLoadOptionsForm). Main thread only.
//
// Headless the windows work the same without being drawn: a modal window
// runs the application loop until it closes, so tests drive them with
// calls queued for the main thread (ActiveModalForm finds the window) and
// the progress window's delay passes on the injectable clock.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/objects/Tasks.h"

namespace Korvane {

class TLoggingForm : public TForm {
  KORVANE_CLASS(TLoggingForm, TForm)
 public:
  explicit TLoggingForm(TComponent* AOwner) : TForm(AOwner) {}

  // One request to show the log window.
  struct TEntry {
    std::string Title;
    std::string Message;
    bool Reuse = false;
  };

  // Shows AMessage (replacing what the window held) under the caption
  // ATitle, without blocking, and brings the window to the front. With
  // AReuse in the one shared window, made on first use, which closing only
  // hides; otherwise in a new window that frees itself when closed.
  static void Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);

  // The requests Open was given, oldest first (for diagnostics and tests).
  static const std::vector<TEntry>& Entries();
  static void ClearEntries();
  // The shared window; nullptr before the first Open with AReuse.
  static TLoggingForm* SharedWindow();

  TMemo* Memo() const { return FMemo; }
  void BeforeDestruction() override;

 private:
  static TLoggingForm* Make(bool AShared);
  void FormClose(TObject* ASender, TCloseAction& AAction);
  TMemo* FMemo = nullptr;
  bool FShared = false;
};

class TProgressForm : public TForm {
  KORVANE_CLASS(TProgressForm, TForm)
 public:
  using TProgressProc = TProc<TProgressForm*>;
  // How long the window shows before its procedure runs (clock time).
  static constexpr Cardinal StartDelay = 1000;

  explicit TProgressForm(TComponent* AOwner) : TForm(AOwner) {}
  ~TProgressForm() override;

  // Shows the modal window with AText; once it shows, a task waits
  // StartDelay ms and hands the procedure (may be empty) to the main
  // thread, where it runs with the window inside its modal loop; then the
  // label reads "Done" and the window closes. Returns when it has closed.
  // An Exception raised by the procedure is logged and shown as "<ERROR> "
  // followed by its message and goes no further; any other exception is
  // raised again here once the window has closed. The window refuses to
  // close before the procedure has run; when the loop ends otherwise (the
  // application terminates, or the window is freed) the procedure is
  // cancelled.
  static void Open(const std::string& AText, const TProgressProc& AProc);

  TLabel* Label() const { return FLabel; }
  const std::string& Text() const;
  // Whether the procedure has run (or was not given).
  bool Done() const { return FDone; }

 private:
  void FormShow(TObject* ASender);
  void FormCloseQuery(TObject* ASender, bool& ACanClose);
  void FormClose(TObject* ASender, TCloseAction& AAction);
  void RunProc();
  // Stops the task and waits for it, so it never reaches a freed window.
  void StopTask();

  TLabel* FLabel = nullptr;
  TProgressProc FProc;
  ITaskPtr FTask;
  std::shared_ptr<std::atomic<bool>> FCancelled = std::make_shared<std::atomic<bool>>(false);
  bool FDone = false;
  std::exception_ptr FError;  // not an Exception: raised again by Open
  bool* FFreed = nullptr;     // Open's flag, set when the window is freed under it
};

class TLoadOptionsForm : public TForm {
  KORVANE_CLASS(TLoadOptionsForm, TForm)
 public:
  explicit TLoadOptionsForm(TComponent* AOwner) : TForm(AOwner) {}

  // The state of the window's controls.
  struct TChoice {
    Integer TextureIndex = 0;  // in TextureEntries; -1 for none
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    Integer CachingIndex = 0;  // in CachingEntries; -1 for none
    bool Compressed = false;
    std::vector<std::string> Animations;
  };
  static const std::vector<std::string>& TextureEntries();
  static const std::vector<std::string>& CachingEntries();
  // The controls as the window starts for AOpts: the texture entry of
  // limits (n, n), "Unlimited" for (0, 0), none for limits not listed; the
  // caching entry of the flags; the caller's additional animation files.
  static TChoice ChoiceFor(const TKorvaneLoadOptions& AOpts);
  // Applies the controls to AOpts: the chosen texture limits (none chosen:
  // the limits stay), the three switches, the caching flags, and the list
  // of additional animations when "Import Animations" is ticked; all other
  // fields stay.
  static void Apply(const TChoice& AChoice, TKorvaneLoadOptions& AOpts);

  // Shows the modal window "Load Options ..." over a working copy of AOpts
  // and returns the edited copy once it has closed (OK or the window's
  // close both apply the controls; the window frees itself).
  static TKorvaneLoadOptions Execute(const TKorvaneLoadOptions& AOpts);

  // The controls.
  TEdit* FilenameEdit() const { return FFilename; }
  TComboBox* TextureLimits() const { return FTextureLimits; }
  TCheckBox* ImportLights() const { return FImportLights; }
  TCheckBox* ImportCameras() const { return FImportCameras; }
  TCheckBox* ImportAnims() const { return FImportAnims; }
  TComboBox* Caching() const { return FCaching; }
  TCheckBox* CompressedCache() const { return FCompressedCache; }
  TListBox* AnimationList() const { return FAnimationList; }
  TButton* RemoveAnimationButton() const { return FRemAnimBtn; }
  TButton* AddAnimationButton() const { return FAddAnimBtn; }
  TButton* OKButton() const { return FOKButton; }
  // The controls' state now.
  TChoice Choice() const;

 private:
  void Build(const TKorvaneLoadOptions& AOpts);
  void FormShow(TObject* ASender);
  void FormClose(TObject* ASender, TCloseAction& AAction);
  void RemoveAnimationClick(TObject* ASender);
  void AddAnimationClick(TObject* ASender);

  TGroupBox* FFileGroup = nullptr;
  TEdit* FFilename = nullptr;
  TGroupBox* FImportGroup = nullptr;
  TCheckBox* FImportLights = nullptr;
  TCheckBox* FImportCameras = nullptr;
  TGroupBox* FTexGroup = nullptr;
  TComboBox* FTextureLimits = nullptr;
  TGroupBox* FAnimGroup = nullptr;
  TCheckBox* FImportAnims = nullptr;
  TComboBox* FCaching = nullptr;
  TCheckBox* FCompressedCache = nullptr;
  TGroupBox* FAnimSubGroup = nullptr;
  TListBox* FAnimationList = nullptr;
  TButton* FRemAnimBtn = nullptr;
  TButton* FAddAnimBtn = nullptr;
  TButton* FOKButton = nullptr;
  bool FClosed = false;
  bool* FFreed = nullptr;  // Execute's flag while its loop runs

 public:
  ~TLoadOptionsForm() override;
};

}  // namespace Korvane
