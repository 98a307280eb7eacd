// Pieces of the caching of animation frames ahead of playback that stand
// without the scene model: the time step between cached frames and the
// pause of the platform's animation timer while frames are cached.
#pragma once

#include "lib/KorvaneBase.h"
#include "platform/animation/Animation.h"

namespace Korvane {

// Seconds between two cached frames: ADuration / (AFrameCount - 1), so the
// frames span the duration; 0 for fewer than two frames (a single frame
// shows the start, none caches nothing), never a division by zero.
Double CachingFrameTime(Double ADuration, Integer AFrameCount);

// Pauses the platform's animation timer (when it exists) for its lifetime.
// Pauses count, so loaders caching on several threads at once leave the
// timer running again once the last of them is done, in any order.
class TAnimationTimerPause {
 public:
  TAnimationTimerPause() : FTimer(TAnimation::AniThread()) {
    if (FTimer) FTimer->BeginPause();
  }
  ~TAnimationTimerPause() {
    if (FTimer) FTimer->EndPause();
  }
  TAnimationTimerPause(const TAnimationTimerPause&) = delete;
  TAnimationTimerPause& operator=(const TAnimationTimerPause&) = delete;

 private:
  TAnimationTimer* FTimer;
};

}  // namespace Korvane
