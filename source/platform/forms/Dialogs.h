// The file-open dialog. There is no native file dialog here: Execute asks
// the hook installed with SetExecuteHook (tests and automation choose the
// files through it) and, without one, reports that nothing was chosen.
#pragma once

#include <functional>
#include <string>

#include "platform/objects/Component.h"
#include "platform/objects/PersistentStrings.h"

namespace Korvane::Platform {

enum class TOpenOption {
  ofReadOnly, ofOverwritePrompt, ofHideReadOnly, ofNoChangeDir, ofShowHelp, ofNoValidate, ofAllowMultiSelect,
  ofExtensionDifferent, ofPathMustExist, ofFileMustExist, ofCreatePrompt, ofShareAware, ofNoReadOnlyReturn,
  ofNoTestFileCreate, ofNoNetworkButton, ofNoLongNames, ofOldStyleDialog, ofNoDereferenceLinks, ofEnableIncludeNotify,
  ofEnableSizing, ofDontAddToRecent, ofForceShowHidden
};
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TComponent {
  KORVANE_CLASS(TOpenDialog, TComponent)
 public:
  // Chooses the files for a dialog: fills its Files (and FileName) and
  // returns true, or returns false for a cancelled dialog.
  using TExecuteHook = std::function<bool(TOpenDialog* ADialog)>;

  explicit TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}
  ~TOpenDialog() override;

  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& AValue) { FTitle = AValue; }
  const std::string& DefaultExt() const { return FDefaultExt; }
  void SetDefaultExt(const std::string& AValue) { FDefaultExt = AValue; }
  const std::string& Filter() const { return FFilter; }
  void SetFilter(const std::string& AValue) { FFilter = AValue; }
  const std::string& InitialDir() const { return FInitialDir; }
  void SetInitialDir(const std::string& AValue) { FInitialDir = AValue; }
  TOpenOptions Options() const { return FOptions; }
  void SetOptions(TOpenOptions AValue) { FOptions = AValue; }
  // The first chosen file.
  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& AValue) { FFileName = AValue; }
  // Every chosen file, in the order chosen.
  TStrings* Files() const { return FFiles; }

  // Clears Files and asks the hook. The choice stands when the hook returns
  // true with at least one file, only one unless ofAllowMultiSelect, each
  // existing under ofFileMustExist and each in an existing folder under
  // ofPathMustExist; otherwise Files is cleared and the result is false.
  // FileName becomes the first file.
  bool Execute();

  // Installs AHook for every dialog and returns the one it replaces; an
  // empty hook removes it.
  static TExecuteHook SetExecuteHook(TExecuteHook AHook);

 protected:
  void Construct() override;

 private:
  std::string FTitle, FDefaultExt, FFilter, FInitialDir, FFileName;
  TOpenOptions FOptions{TOpenOption::ofHideReadOnly, TOpenOption::ofEnableSizing};
  TStrings* FFiles = nullptr;  // owned
};

}  // namespace Korvane::Platform
