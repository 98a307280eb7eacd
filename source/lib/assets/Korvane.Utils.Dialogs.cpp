#include "lib/assets/Korvane.Utils.Dialogs.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TProgressForm, "Korvane.Utils.Dialogs")
KORVANE_IMPLEMENT_CLASS(TLoadOptionsForm, "Korvane.Utils.Dialogs")

void TProgressForm::Open(const std::string& AText, const TProgressProc& AProc) {
  TObjectPtr<TProgressForm> form(TProgressForm::Create());
  form->FText = AText;
  if (AProc) AProc(form.get());
}

TKorvaneLoadOptions TLoadOptionsForm::Execute(const TKorvaneLoadOptions& AOpts) { return AOpts; }

}  // namespace Korvane
