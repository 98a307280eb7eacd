// The small tool windows that framework components open while a form is
// designed. Stand-ins without a window: the progress window runs its work at
// once on the calling (main) thread, and the load-options window hands the
// options back unchanged.
#pragma once

#include <functional>
#include <string>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/objects/Object.h"

namespace Korvane {

class TProgressForm : public TObject {
  KORVANE_CLASS(TProgressForm, TObject)
 public:
  using TProgressProc = std::function<void(TProgressForm* AForm)>;

  TProgressForm() = default;
  const std::string& Text() const { return FText; }

  // Shows AText and runs AProc (may be empty) with the window; returns when
  // it is done. An exception of AProc passes to the caller.
  static void Open(const std::string& AText, const TProgressProc& AProc);

 private:
  std::string FText;
};

class TLoadOptionsForm : public TObject {
  KORVANE_CLASS(TLoadOptionsForm, TObject)
 public:
  TLoadOptionsForm() = default;
  // The edited copy of AOpts (here: the copy as it is).
  static TKorvaneLoadOptions Execute(const TKorvaneLoadOptions& AOpts);
};

}  // namespace Korvane
