#include "lib/assets/Korvane.Utils.Dialogs.h"

namespace Korvane {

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

}  // namespace Korvane
