#include "lib/assets/Korvane.Utils.Dialogs.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TProgressForm, "Korvane.Utils.Dialogs")
KORVANE_IMPLEMENT_CLASS(TLoadOptionsForm, "Korvane.Utils.Dialogs")

namespace {
std::vector<TLoggingForm::TEntry>& LogEntries() {
  static std::vector<TLoggingForm::TEntry> entries;
  return entries;
}
}  // namespace

void TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
  LogEntries().push_back({ATitle, AMessage, AReuse});
}

const std::vector<TLoggingForm::TEntry>& TLoggingForm::Entries() { return LogEntries(); }

void TLoggingForm::ClearEntries() { LogEntries().clear(); }

void TProgressForm::Open(const std::string& AText, const TProgressProc& AProc) {
  TObjectPtr<TProgressForm> form(TProgressForm::Create());
  form->FText = AText;
  if (AProc) AProc(form.get());
}

TKorvaneLoadOptions TLoadOptionsForm::Execute(const TKorvaneLoadOptions& AOpts) { return AOpts; }

}  // namespace Korvane
