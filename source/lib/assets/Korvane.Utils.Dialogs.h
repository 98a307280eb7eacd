// The framework's tool windows. For now stand-ins without a window: the log
// window only records what it was asked to show (title, text, whether the
// shared window was asked for), so that callers and their tests can see it;
// the progress window runs its work at once on the calling (main) thread;
// the load-options window hands the options back unchanged. The windows
// themselves come with the asset tools.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/objects/Object.h"

namespace Korvane {

class TLoggingForm {
 public:
  // One request to show the log window.
  struct TEntry {
    std::string Title;
    std::string Message;
    bool Reuse = false;
  };

  // Shows AMessage under the caption ATitle; with AReuse in the one shared
  // window, otherwise in a window of its own. Main thread only.
  static void Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);

  // What Open was given, oldest first.
  static const std::vector<TEntry>& Entries();
  static void ClearEntries();
};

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
