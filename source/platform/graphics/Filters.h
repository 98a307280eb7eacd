// The image filters' manager. Filters render through a shared context whose
// size follows what they are applied to; the 3D viewport sizes it to its
// composite image. The filters themselves are not built yet: the manager
// keeps the context's size and the index and count of its contexts.
// Main thread only.
#pragma once

#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TFilterManager {
 public:
  // The size of the filter context; negative sizes count as 0.
  static void ResizeContext(Integer AWidth, Integer AHeight);
  static Integer ContextWidth();
  static Integer ContextHeight();
  static Integer CurrentContextIndex();
  static void SetCurrentContextIndex(Integer AValue);
  static Integer ContextCount();
  static void SetContextCount(Integer AValue);
};

}  // namespace Korvane::Platform
