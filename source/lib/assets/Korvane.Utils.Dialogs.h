// The framework's tool windows. For now the log window only records what it
// was asked to show (title, text, whether the shared window was asked for),
// so that callers and their tests can see it; the windows themselves come
// with the asset tools.
#pragma once

#include <string>
#include <vector>

#include "lib/KorvaneBase.h"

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

}  // namespace Korvane
