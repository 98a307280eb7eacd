#include "lib/animation/Korvane.Animation.Caching.h"

namespace Korvane {

Double CachingFrameTime(Double ADuration, Integer AFrameCount) {
  if (AFrameCount < 2) return 0;
  return ADuration / (AFrameCount - 1);
}

}  // namespace Korvane
