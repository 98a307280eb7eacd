// Animations of the object tree: TAnimation (time line, easing, looping,
// delay, reversing), TCustomPropertyAnimation (a published property found
// by a dotted path on the parent) and the process-wide animation timer that
// advances every running animation on the main thread.
//
// Time model. A running animation's Time moves by the elapsed seconds on
// every tick (backwards while Inverse is set) between 0 and Duration;
// GetNormalizedTime maps it through the easing curve of Interpolation and
// AnimationType onto 0..1. A Delay is counted down first. At either end the
// animation loops (Loop), turns round once or for ever (AutoReverse), or
// stops; every tick ends with ProcessAnimation, DoProcess (OnProcess) and,
// once it stopped, DoFinish (OnFinish).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/animation/Interpolation.h"
#include "platform/animation/Keys.h"
#include "platform/objects/FmxObject.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Kept.h"

namespace Korvane::Platform {

class TAnimation;

// The process-wide animation timer. It exists from the first Start of any
// animation on and is never freed. Its platform timer fires every Interval
// milliseconds on the main thread and runs Step while the timer is enabled
// and not paused. The list of animations, Enabled and the pause count are
// safe to use from any thread (animation frames are cached on loading
// threads, which start and stop animations and pause the timer); Step and
// the animations' ticks run on the main thread.
class TAnimationTimer {
 public:
  // Frames a second the timer aims at; Interval = 1000 div AniFrameRate.
  static constexpr Integer AniFrameRate = 60;
  static constexpr Cardinal Interval = 1000 / AniFrameRate;

  // The timer; nil until the first animation started.
  static TAnimationTimer* Current();
  // The timer, made when missing. Its platform timer is made on the main
  // thread: at once there, otherwise queued to it.
  static TAnimationTimer* Acquire();
  // The clock's monotonic time in seconds (the timer service's tick).
  static Double GetTick();

  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool AValue) { FEnabled.store(AValue); }
  // Pauses nest: the timer steps only while no pause is open. Each
  // BeginPause needs one EndPause (from any thread).
  void BeginPause() { ++FPauseCount; }
  void EndPause();
  Integer PauseCount() const { return FPauseCount.load(); }
  // Enabled and not paused: the platform timer runs Step.
  bool Active() const { return Enabled() && PauseCount() == 0; }

  // Registers AAnimation once. The first animation of an empty list starts
  // the time line anew, so the first tick does not count the idle time.
  void AddAnimation(TAnimation* AAnimation);
  void RemoveAnimation(TAnimation* AAnimation);
  bool Contains(TAnimation* AAnimation) const;
  Integer Count() const;
  // The time of the last step (seconds of GetTick).
  Double LastTime() const;

  // One step: delta := now - the last step's time; nothing more when delta
  // <= 0. Otherwise every running animation, from the last registered to
  // the first, gets ProcessTick(now, delta), except that an animation whose
  // StyleName is "caret" (ignoring case) counts its Tag up and is ticked
  // only when the Tag becomes a multiple of 12. Animations may leave the
  // list while it is walked (a handler may stop or free any of them): each
  // animation in the list when the step began is visited once if it is
  // still there when the walk comes to it. One added during the walk (also
  // one that left and came back) waits for the next step. Main thread only.
  void Step();

 private:
  TAnimationTimer();
  void CreatePlatformTimer();
  // The next animation of step AStep at or below AIndex that the step has
  // not visited yet, marked visited (nil when none is left).
  TAnimation* NextOfStep(Integer& AIndex, UInt64 AStep) const;

  mutable std::mutex FLock;
  std::vector<TAnimation*> FList;
  UInt64 FSteps = 0;  // the number of the last step
  Double FTime = 0;
  std::atomic<bool> FEnabled{true};
  std::atomic<Integer> FPauseCount{0};
  TComponent* FTimer = nullptr;  // the platform timer (a TTimer)
};

class TAnimation : public TFmxObject {
  KORVANE_CLASS(TAnimation, TFmxObject)
  friend class TAnimationTimer;

 public:
  static constexpr Integer AniFrameRate = TAnimationTimer::AniFrameRate;

  explicit TAnimation(TComponent* AOwner);
  ~TAnimation() override;
  // The process-wide timer (nil before the first Start).
  static TAnimationTimer* AniThread() { return TAnimationTimer::Current(); }

  Single Duration() const { return FDuration; }
  void SetDuration(Single AValue) { FDuration = AValue; }
  Single Delay() const { return FDelay; }
  void SetDelay(Single AValue) { FDelay = AValue; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool AValue) { FLoop = AValue; }
  bool AutoReverse() const { return FAutoReverse; }
  void SetAutoReverse(bool AValue) { FAutoReverse = AValue; }
  bool Inverse() const { return FInverse; }
  void SetInverse(bool AValue) { FInverse = AValue; }
  TInterpolationType Interpolation() const { return FInterpolation; }
  void SetInterpolation(TInterpolationType AValue) { FInterpolation = AValue; }
  TAnimationType AnimationType() const { return FAnimationType; }
  void SetAnimationType(TAnimationType AValue) { FAnimationType = AValue; }
  // Switching Enabled starts or stops the animation, except while the
  // component is read or designed (Loaded starts it then).
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool AValue);
  // A paused animation keeps its place; ticks pass it by.
  bool Pause() const { return FPause; }
  void SetPause(bool AValue) { FPause = AValue; }
  bool Running() const { return FRunning; }
  Single CurrentTime() const { return FTime; }

  // 0 unless Duration > 0 and the delay has run out; otherwise the easing
  // curve of Time over Duration (Time clamped to 0..Duration first, so
  // the result stays on the curve's 0..1 span at the ends).
  Single GetNormalizedTime() const;
  Single NormalizedTime() const { return GetNormalizedTime(); }

  // Starts the time line at 0 (at Duration with Inverse) and registers the
  // animation with the timer. Without a delay the first frame is evaluated
  // at once (FirstFrame, ProcessAnimation, DoProcess). A Duration below
  // 0.001 s in magnitude finishes at once: one evaluation at the end (the
  // start with Inverse) and DoFinish.
  virtual void Start();
  // A running animation is evaluated once at Duration (at 0 with Inverse),
  // leaves the timer, stops and fires OnFinish; otherwise nothing happens.
  virtual void Stop();
  // Stops where it is: no further evaluation; OnFinish fires.
  virtual void StopAtCurrent();
  // One step of the time line by ADeltaTime seconds (see the header).
  virtual void ProcessTick(Single ATime, Single ADeltaTime);

  TNotifyEvent OnProcess() const { return FOnProcess; }
  void SetOnProcess(const TNotifyEvent& AValue) { FOnProcess = AValue; }
  TNotifyEvent OnFinish() const { return FOnFinish; }
  void SetOnFinish(const TNotifyEvent& AValue) { FOnFinish = AValue; }
  // Conditions on the parent's properties ("IsMouseOver=true") under which
  // the animation would start forwards or backwards. They are stored with
  // the form and kept; nothing evaluates them.
  const std::string& Trigger() const { return FTrigger; }
  void SetTrigger(const std::string& AValue) { FTrigger = AValue; }
  const std::string& TriggerInverse() const { return FTriggerInverse; }
  void SetTriggerInverse(const std::string& AValue) { FTriggerInverse = AValue; }

  void Loaded() override;

 protected:
  // Runs on the first frame of a start, before the first ProcessAnimation.
  virtual void FirstFrame() {}
  // Applies the animation at GetNormalizedTime.
  virtual void ProcessAnimation() {}
  virtual void DoProcess();
  virtual void DoFinish();
  // Whether the parent is a control (it publishes a Boolean Visible) that
  // is hidden; a hidden control's animations stop on their next tick.
  bool ParentHidden() const;

  // The time line, writable by descendants that drive it themselves.
  Single Time() const { return FTime; }
  void SetTime(Single AValue) { FTime = AValue; }
  Single DelayTime() const { return FDelayTime; }
  void SetDelayTime(Single AValue) { FDelayTime = AValue; }
  Integer TickCount() const { return FTickCount; }
  void SetTickCount(Integer AValue) { FTickCount = AValue; }
  void SetRunning(bool AValue) { FRunning = AValue; }

 private:
  Single FDuration = 0.2f;
  Single FDelay = 0;
  Single FTime = 0;
  Single FDelayTime = 0;
  Integer FTickCount = 0;
  bool FLoop = false;
  bool FAutoReverse = false;
  bool FInverse = false;
  bool FEnabled = false;
  bool FPause = false;
  bool FRunning = false;
  TInterpolationType FInterpolation = TInterpolationType::Linear;
  TAnimationType FAnimationType = TAnimationType::In;
  TNotifyEvent FOnProcess;
  TNotifyEvent FOnFinish;
  std::string FTrigger;
  std::string FTriggerInverse;
  // The timer's last step that visited the animation (its lock guards it).
  UInt64 FStepVisited = 0;
  // The parent class's Visible property, looked up once per class.
  mutable TClass FVisibleClass = nullptr;
  mutable const TPropInfo* FVisibleProp = nullptr;
};

// The end of a property path: the published property and the object that
// carries it.
struct TPropertyPathTarget {
  const TPropInfo* Prop = nullptr;
  TObject* Instance = nullptr;
  bool Found() const { return Prop && Instance; }
};

// Resolves a dotted path of published properties from AStart. Each segment
// before the last names a class-typed property, whose current object
// becomes the instance; a segment that is no such property may name a child
// of a TFmxObject instead (the first child, in order, whose Name equals the
// segment ignoring case and whose class publishes the rest of the path as
// one property name); a segment matching neither is passed over. The last
// segment is looked up as a property of the instance. A nil object met on
// the way means not found.
TPropertyPathTarget ResolvePropertyPath(TObject* AStart, std::string_view APath);

class TCustomPropertyAnimation : public TAnimation {
  KORVANE_CLASS(TCustomPropertyAnimation, TAnimation)
 public:
  explicit TCustomPropertyAnimation(TComponent* AOwner) : TAnimation(AOwner) {}

  const std::string& PropertyName() const { return FPropertyName; }
  // A new path forgets the resolved property.
  void SetPropertyName(const std::string& AValue);

  // Resolves PropertyName on the parent when not resolved yet; true when
  // the property and its instance are known.
  bool FindProperty();
  // Starts only when the property resolves.
  void Start() override;
  // The inherited stop, then forgets the resolved property.
  void Stop() override;

 protected:
  // The resolved end of the path (nil until FindProperty succeeded, after
  // Stop, and once the instance was freed).
  const TPropInfo* RttiProperty() const { return FRttiProperty; }
  TObject* Instance() const { return FInstance; }
  // The last segment of PropertyName (the property's own name).
  const std::string& Path() const { return FPath; }
  void ClearProperty();
  // A new parent forgets the resolved property.
  void ParentChanged() override;

 private:
  std::string FPropertyName;
  std::string FPath;
  const TPropInfo* FRttiProperty = nullptr;
  // The path may lead out of the parent (a property naming another
  // component): none once that object went.
  TKept<TObject> FInstance;
};

}  // namespace Korvane::Platform
