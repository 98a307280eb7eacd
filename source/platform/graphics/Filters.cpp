#include "platform/graphics/Filters.h"

#include <algorithm>

namespace Korvane::Platform {

namespace {
struct TFilterState {
  Integer Width = 0, Height = 0, CurrentContext = 0, ContextCount = 0;
};
TFilterState& State() {
  static TFilterState state;
  return state;
}
}  // namespace

void TFilterManager::ResizeContext(Integer AWidth, Integer AHeight) {
  State().Width = std::max(AWidth, 0);
  State().Height = std::max(AHeight, 0);
}
Integer TFilterManager::ContextWidth() { return State().Width; }
Integer TFilterManager::ContextHeight() { return State().Height; }
Integer TFilterManager::CurrentContextIndex() { return State().CurrentContext; }
void TFilterManager::SetCurrentContextIndex(Integer AValue) { State().CurrentContext = AValue; }
Integer TFilterManager::ContextCount() { return State().ContextCount; }
void TFilterManager::SetContextCount(Integer AValue) { State().ContextCount = std::max(AValue, 0); }

}  // namespace Korvane::Platform
