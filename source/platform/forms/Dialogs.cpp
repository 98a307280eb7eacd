/*
 * Runs an open dialog by calling one hook shared by the whole process and then checking the files
 * it left. A failed check turns the choice into a cancelled one.
 */
#include "platform/forms/Dialogs.h"

#include <mutex>

#include "platform/rtl/Paths.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TOpenDialog, "Korvane.Platform.Dialogs")

// Open dialogs are read from stored forms in any program, as the framework's
// own classes are.
namespace {
struct TDialogsRegistration {
  TDialogsRegistration() { RegisterClasses({TOpenDialog::ClassInfo()}); }
  ~TDialogsRegistration() { UnRegisterClasses({TOpenDialog::ClassInfo()}); }
} DialogsRegistration;
}  // namespace

namespace {
std::mutex GHookLock;
TOpenDialog::TExecuteHook& Hook() {
  // Allocated once and not destroyed, so the hook stays usable while static objects are torn down.
  static TOpenDialog::TExecuteHook* hook = new TOpenDialog::TExecuteHook();
  return *hook;
}
}  // namespace

void TOpenDialog::Construct() {
  inherited::Construct();
  FFiles = TStrings::Create();
}

TOpenDialog::~TOpenDialog() {
  if (FFiles) FFiles->Free();
}

TOpenDialog::TExecuteHook TOpenDialog::SetExecuteHook(TExecuteHook AHook) {
  std::lock_guard guard(GHookLock);
  TExecuteHook previous = std::move(Hook());
  Hook() = std::move(AHook);
  return previous;
}

bool TOpenDialog::Execute() {
  TExecuteHook hook;
  {
    std::lock_guard guard(GHookLock);
    // Copied, then called outside the lock, so the hook may itself call SetExecuteHook without a
    // deadlock.
    hook = Hook();
  }
  FFiles->Clear();
  bool chosen = hook && hook(this);
  // A hook may set just FileName; it then counts as the single chosen file.
  if (chosen && FFiles->Count() == 0 && !FFileName.empty()) FFiles->Add(FFileName);
  chosen = chosen && FFiles->Count() > 0 &&
           (FFiles->Count() == 1 || FOptions.Contains(TOpenOption::ofAllowMultiSelect));
  for (Integer i = 0; chosen && i < FFiles->Count(); ++i) {
    const std::string& file = FFiles->Strings(i);
    if (FOptions.Contains(TOpenOption::ofFileMustExist) && !FileExists(file)) chosen = false;
    const std::string folder = ExtractFileDir(file);
    if (FOptions.Contains(TOpenOption::ofPathMustExist) && !folder.empty() && !DirectoryExists(folder))
      chosen = false;
  }
  if (!chosen) {
    FFiles->Clear();
    return false;
  }
  // Reached only after a choice passed, so a cancelled dialog doesn't take this step.
  FFileName = FFiles->Strings(0);
  return true;
}

}  // namespace Korvane::Platform
