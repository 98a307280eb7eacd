// The caching of animation frames ahead of playback: TAnimationCaching plays
// one animation of a model offline, frame by frame at a fixed step, skins
// the model's meshes for each frame and hands each frame's vertex data to
// the animation definition's frame cache. The definitions reach it through
// the player factory they expose (AnimationCachingClass), registered when
// this module starts, so the definition library does not link animation.
#pragma once

#include <memory>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/animation/Animation.h"

namespace Korvane {

class TKorvaneAnimation;
class TKorvaneMesh;
class TKorvaneModel;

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

enum class TAnimationCachingState { Started, Finished };

using TOnAnimationNotify = TEvent<void(TAnimationDef* ADef, TKorvaneAnimation* AInstance, TAnimationCachingState AState)>;
using TOnAnimationFrameNotifiy =
    TEvent<void(TAnimationDef* ADef, TKorvaneAnimation* AInstance, Integer ACurrent, Integer ATotal)>;
using TOnAnimationCachedNotify =
    TEvent<void(TAnimationDef* ADef, TKorvaneAnimation* AInstance, Integer AFrame, TAnimationBuffer* ABuffer)>;

// The offline player of one model's animations. Frame k holds the pose at
// (k + 1) x frame time: every key animation starts at 0 and is advanced
// before it is evaluated, wrapping or stopping at its own duration.
class TAnimationCaching : public TCustomAnimationCaching {
  KORVANE_CLASS(TAnimationCaching, TCustomAnimationCaching)
 public:
  // AModel (not owned) plays the animations; it must be a TKorvaneModel,
  // else "failed to cache model animations - model not a valid
  // TKorvaneModel" is raised. Without AModel a model is built from ADef
  // (CreateModel) and disposed with this object, after it let go of ADef.
  TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TObject* AModel);
  ~TAnimationCaching() override;

  TKorvaneModel* Model() const { return FModel; }
  bool TemporaryModel() const { return FTemporaryModel; }

  // Caches AAnimDef's frames (see the source file); nothing when the model
  // has no animation for it. The platform timer is paused meanwhile, and
  // the animation is stopped and its key animations reset afterwards, also
  // when a frame raises.
  void Execute(TAnimationDef* AAnimDef) override;
  // A model in a scene (one with a parent) may be drawn meanwhile, and a
  // frame writes what drawing reads (joint poses, mesh buffers): off the
  // main thread such a model's caching runs on the main thread
  // (Synchronize, outside the definitions' monitors), never beside a
  // drawing. Other models are played on the calling thread.
  void Run(const std::function<void()>& AWork) override;
  void BeginFrame(Integer ACurrent, Integer ATotal);
  // Stores every mesh's frame, adds the frame time to the total time.
  void EndFrame(Integer ACurrent, Integer ATotal);

  Double FrameTime() const { return FFrameTime; }
  Double TotalTime() const { return FTotalTime; }

  TOnAnimationNotify OnBeginAnimation;
  TOnAnimationNotify OnEndAnimation;
  TOnAnimationFrameNotifiy OnBeginFrame;
  TOnAnimationFrameNotifiy OnEndFrame;
  TOnAnimationCachedNotify OnCached;

  // The temporary model a player without one plays: a model without
  // owner built from ADef.
  static TKorvaneModel* CreateModel(TModelDef* ADef);

 private:
  using TMeshBuffers = TObjectDictionary<TMeshDef*, TVertexBuffer*>;
  void PrepareCaching();
  void CopyMeshPositions(TKorvaneMesh* AMesh, int ADepth);
  // Without the animation (a handler freed it, or the model with it) only
  // the definition is finished.
  void FinishCaching(bool AAnimationAlive);
  // False when a handler freed this player, the model, the animation or the
  // definition.
  bool CacheMeshFrames(TKorvaneMesh* AMesh, Integer AFrame, int ADepth);

  TModelDef* FModelDef;
  TAnimationDef* FAnimDef = nullptr;
  TKorvaneModel* FModel = nullptr;
  bool FTemporaryModel = false;
  TKorvaneAnimation* FAnimation = nullptr;
  Double FLastTime = 0;
  Double FTotalTime = 0;
  Double FFrameTime = 0;
  Integer FStoredFrames = 0;
  std::unique_ptr<TMeshBuffers> FMeshBuffers;
};

}  // namespace Korvane
