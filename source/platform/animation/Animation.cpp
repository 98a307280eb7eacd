/*
 * Drives animations from one shared timer and resolves the published properties that property
 * animations work on. Start puts an animation on the timer's list, and each Step hands the elapsed
 * seconds to ProcessTick, which moves the time line, evaluates it and delists the animation at its
 * end. List, step number and last step time are guarded by FLock, which is free again while ticks
 * and handlers run, so these may start, stop or free animations. For the same reason, code that
 * goes on after a handler first checks that the animation still exists.
 */
#include "platform/animation/Animation.h"

#include <algorithm>
#include <cmath>

#include "platform/objects/Threads.h"
#include "platform/objects/Timers.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Strings.h"

namespace Korvane::Platform {

// The defaults equal the field initialisers in the class, such as 0.2 for Duration, so a change to
// one needs the same change to the other.
KORVANE_IMPLEMENT_CLASS(TAnimation, "Korvane.Platform", [](TClassBuilder<TAnimation>& B) {
  B.Property("AnimationType", &TAnimation::AnimationType, &TAnimation::SetAnimationType)
      .Default(TAnimationType::In);
  B.Property("AutoReverse", &TAnimation::AutoReverse, &TAnimation::SetAutoReverse).Default(false);
  B.Property("Enabled", &TAnimation::Enabled, &TAnimation::SetEnabled).Default(false);
  B.Property("Delay", &TAnimation::Delay, &TAnimation::SetDelay).Default(0.0f);
  B.Property("Duration", &TAnimation::Duration, &TAnimation::SetDuration).Default(0.2f);
  B.Property("Interpolation", &TAnimation::Interpolation, &TAnimation::SetInterpolation)
      .Default(TInterpolationType::Linear);
  B.Property("Inverse", &TAnimation::Inverse, &TAnimation::SetInverse).Default(false);
  B.Property("Loop", &TAnimation::Loop, &TAnimation::SetLoop).Default(false);
  B.Property("OnProcess", &TAnimation::OnProcess, &TAnimation::SetOnProcess);
  B.Property("OnFinish", &TAnimation::OnFinish, &TAnimation::SetOnFinish);
  B.Property("Trigger", &TAnimation::Trigger, &TAnimation::SetTrigger).Default("");
  B.Property("TriggerInverse", &TAnimation::TriggerInverse, &TAnimation::SetTriggerInverse).Default("");
})
KORVANE_IMPLEMENT_CLASS(TCustomPropertyAnimation, "Korvane.Platform",
                        [](TClassBuilder<TCustomPropertyAnimation>& B) {
                          B.Property("PropertyName", &TCustomPropertyAnimation::PropertyName,
                                     &TCustomPropertyAnimation::SetPropertyName);
                        })

// ---------------------------------------------------------------------------
// The animation timer

namespace {
// The atomic pointer lets Current and the usual path of Acquire read without locking; the mutex
// only serialises creation.
std::atomic<TAnimationTimer*> GAnimationTimer{nullptr};
std::mutex GAnimationTimerLock;
}  // namespace

TAnimationTimer::TAnimationTimer() : FTime(GetTick()) {}

TAnimationTimer* TAnimationTimer::Current() { return GAnimationTimer.load(); }

TAnimationTimer* TAnimationTimer::Acquire() {
  if (TAnimationTimer* timer = GAnimationTimer.load()) return timer;
  TAnimationTimer* timer;
  {
    std::lock_guard lock(GAnimationTimerLock);
    // Two threads can both have read nil above. The one that gets the lock second finds the first
    // one's timer here instead of making another.
    timer = GAnimationTimer.load();
    if (timer) return timer;
    // Lives for the rest of the process.
    timer = new TAnimationTimer();
    // Stored only once constructed, because Current reads the pointer without the lock.
    GAnimationTimer.store(timer);
  }
  // Timers belong to the main thread: a loading thread's first Start
  // leaves the platform timer to it.
  TThread::Queue(nullptr, [timer] { timer->CreatePlatformTimer(); });
  return timer;
}

void TAnimationTimer::CreatePlatformTimer() {
  // A second platform timer would step the same list twice as often.
  if (FTimer) return;
  TTimer* timer = TTimer::Create(nullptr);
  // Integer division makes this 1000 / 60 = 16 ms, so slightly more than 60 ticks a second are
  // asked for.
  timer->SetInterval(Interval);
  timer->SetOnTimer([this](TObject*) {
    // An inactive timer leaves FTime where it was, so the first step afterwards gets the whole
    // time since the last step as its delta.
    if (Active()) Step();
  });
  FTimer = timer;
}

// Converted to Double before dividing, which keeps the fraction: 1500000000 ns gives 1.5.
Double TAnimationTimer::GetTick() { return static_cast<Double>(GetClock()->Nanoseconds()) / 1e9; }

void TAnimationTimer::EndPause() {
  // A failed exchange reloads count, so the loop tests again what other threads left. If two calls
  // race at 1, one takes it to 0 and the other sees 0 and gives up.
  Integer count = FPauseCount.load();
  // Never below 0, also for an unpaired EndPause.
  while (count > 0 && !FPauseCount.compare_exchange_weak(count, count - 1)) {
  }
}

void TAnimationTimer::AddAnimation(TAnimation* AAnimation) {
  if (!AAnimation) return;
  std::lock_guard lock(FLock);
  if (std::find(FList.begin(), FList.end(), AAnimation) != FList.end()) return;
  // With others already listed FTime must stay, or their next delta would lose the time since the
  // last step.
  if (FList.empty()) FTime = GetTick();
  FList.push_back(AAnimation);
}

void TAnimationTimer::RemoveAnimation(TAnimation* AAnimation) {
  std::lock_guard lock(FLock);
  // An animation that is not listed is ignored, so callers such as the destructor need no check of
  // their own.
  auto it = std::find(FList.begin(), FList.end(), AAnimation);
  if (it != FList.end()) FList.erase(it);
}

bool TAnimationTimer::Contains(TAnimation* AAnimation) const {
  std::lock_guard lock(FLock);
  return std::find(FList.begin(), FList.end(), AAnimation) != FList.end();
}

Integer TAnimationTimer::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<Integer>(FList.size());
}

Double TAnimationTimer::LastTime() const {
  std::lock_guard lock(FLock);
  return FTime;
}

// Example: in the list A, B, C the step visits C at index 2, and C's handler removes A. The list
// is now B, C and the caller asks from index 1: C carries this step's number and is passed by,
// then B is returned at index 0.
TAnimation* TAnimationTimer::NextOfStep(Integer& AIndex, UInt64 AStep) const {
  std::lock_guard lock(FLock);
  // Animations that left the list during a tick move the later ones down,
  // the ones this step visited among them: those are passed by. Those not
  // visited yet only ever move down, so they stay below the index.
  if (AIndex >= static_cast<Integer>(FList.size())) AIndex = static_cast<Integer>(FList.size()) - 1;
  while (AIndex >= 0 && FList[static_cast<size_t>(AIndex)]->FStepVisited == AStep) --AIndex;
  if (AIndex < 0) return nullptr;
  TAnimation* ani = FList[static_cast<size_t>(AIndex)];
  ani->FStepVisited = AStep;
  return ani;
}

void TAnimationTimer::Step() {
  const Double now = GetTick();
  Double delta;
  Integer index;
  UInt64 step;
  {
    // The lock ends with this block. A tick may call RemoveAnimation, which takes the same
    // non-recursive mutex and would deadlock if Step still held it.
    std::lock_guard lock(FLock);
    delta = now - FTime;
    FTime = now;
    index = static_cast<Integer>(FList.size()) - 1;
    step = ++FSteps;
  }
  // ProcessTick relies on a positive delta: an inverse animation standing at Duration would
  // otherwise look as if it had just reached that end.
  if (delta <= 0) return;
  while (TAnimation* ani = NextOfStep(index, step)) {
    if (ani->Running()) {
      if (!ani->StyleName().empty() && SameText(ani->StyleName(), "caret")) {
        ani->SetTag(ani->Tag() + 1);
        // The delta is that of this one step, not of the twelve since the last tick, so a caret's
        // time line moves at about a twelfth of the usual speed.
        if (ani->Tag() % 12 == 0) ani->ProcessTick(static_cast<Single>(now), static_cast<Single>(delta));
      } else {
        ani->ProcessTick(static_cast<Single>(now), static_cast<Single>(delta));
      }
    }
    // The tick may have freed ani, so only the index is used from here on.
    --index;
  }
}

// ---------------------------------------------------------------------------
// TAnimation

TAnimation::TAnimation(TComponent* AOwner) : TFmxObject(AOwner) {}

TAnimation::~TAnimation() {
  // The timer holds plain pointers, so a destroyed animation has to leave the list. Current is
  // used because Acquire would create a timer just for this.
  if (TAnimationTimer* timer = TAnimationTimer::Current()) timer->RemoveAnimation(this);
}

Single TAnimation::GetNormalizedTime() const {
  if (FDuration > 0 && FDelayTime <= 0) return InterpolateCurve(FInterpolation, FAnimationType, FTime, FDuration);
  return 0;
}

void TAnimation::SetEnabled(bool AValue) {
  // Running out or stopping does not clear FEnabled, so setting it to true again ends here;
  // calling Start does restart the animation.
  if (FEnabled == AValue) return;
  // Stored before the state is checked, so that Loaded finds a value set during loading.
  FEnabled = AValue;
  const TComponentState state = ComponentState();
  if (state.Contains(csDesigning) || state.Contains(csLoading) || state.Contains(csReading)) return;
  if (FEnabled)
    Start();
  else
    Stop();
}

void TAnimation::Loaded() {
  inherited::Loaded();
  if (FEnabled && !ComponentState().Contains(csDesigning)) Start();
}

void TAnimation::DoProcess() {
  if (FOnProcess) FOnProcess(this);
}

void TAnimation::DoFinish() {
  if (FOnFinish) FOnFinish(this);
}

void TAnimation::Start() {
  // Counts the single turn AutoReverse makes without Loop; looping animations never consult it.
  if (!FLoop) FTickCount = 0;
  if (std::fabs(FDuration) < 0.001f || ComponentState().Contains(csDesigning)) {
    // Finishes at once: one evaluation at the end (the start with
    // Inverse). Duration is kept as set.
    const Single duration = FDuration;
    // GetNormalizedTime gives 0 while a delay is left or Duration is not positive, so both are
    // overridden for this evaluation. Time 1 over Duration 1 is the end of the curve, 0 over 1 its
    // start.
    FDelayTime = 0;
    FDuration = 1;
    FTime = FInverse ? 0.0f : 1.0f;
    FRunning = true;
    const TLifeWatch life = Life();
    try {
      ProcessAnimation();
      if (!Fire([this] { DoProcess(); }, this)) return;
    } catch (...) {
      // The handler that raised may also have freed the animation; its fields are restored only if
      // it still exists.
      if (life.Alive()) {
        FRunning = false;
        FDuration = duration;
        FTime = 0;
      }
      throw;
    }
    // Restored before DoFinish, so an OnFinish handler sees a stopped animation with its own
    // Duration and may start or free it.
    FRunning = false;
    FDuration = duration;
    FTime = 0;
    DoFinish();
    return;
  }
  FDelayTime = FDelay;
  FRunning = true;
  FTime = FInverse ? FDuration : 0.0f;
  // Running and Time are set before this call, because a step on the main thread can visit the
  // animation as soon as it is listed, even while Start still runs on a loading thread.
  TAnimationTimer::Acquire()->AddAnimation(this);
  // Set directly, since SetEnabled would call Start again.
  FEnabled = true;
  // With a delay, ProcessTick evaluates the first frame once the delay has run out.
  if (FDelay == 0) {
    FirstFrame();
    ProcessAnimation();
    DoProcess();
  }
}

void TAnimation::Stop() {
  if (!FRunning) return;
  if (TAnimationTimer* timer = TAnimationTimer::Current()) timer->RemoveAnimation(this);
  FTime = FInverse ? 0.0f : FDuration;
  // A last evaluation that raises still leaves the animation stopped.
  const TLifeWatch life = Life();
  try {
    ProcessAnimation();
    if (!Fire([this] { DoProcess(); }, this)) return;
  } catch (...) {
    if (life.Alive()) FRunning = false;
    throw;
  }
  // Cleared before DoFinish, so that a handler starting the animation again is not undone.
  FRunning = false;
  DoFinish();
}

void TAnimation::StopAtCurrent() {
  if (!FRunning) return;
  if (TAnimationTimer* timer = TAnimationTimer::Current()) timer->RemoveAnimation(this);
  FRunning = false;
  DoFinish();
}

bool TAnimation::ParentHidden() const {
  TFmxObject* parent = Parent();
  if (!parent) return false;
  // Controls, 2D and 3D, publish Visible; other parents are never hidden.
  TClass cls = parent->ClassType();
  if (cls != FVisibleClass) {
    // Remembered even when the class has no usable Visible, so that a failed lookup is not
    // repeated on every tick.
    FVisibleClass = cls;
    FVisibleProp = cls->FindProperty("Visible");
    if (FVisibleProp && FVisibleProp->PropType != TypeInfo<bool>()) FVisibleProp = nullptr;
  }
  // Only the direct parent's own value counts; a hidden ancestor further up is not noticed.
  return FVisibleProp && !FVisibleProp->GetValue(parent).AsBoolean();
}

void TAnimation::ProcessTick(Single ATime, Single ADeltaTime) {
  const TComponentState state = ComponentState();
  if (state.Contains(csDestroying) || state.Contains(csDesigning)) return;
  if (ParentHidden() && !Fire([this] { Stop(); }, this)) return;
  if (!FRunning || FPause) return;

  if (FDelay > 0 && FDelayTime != 0) {
    if (FDelayTime > 0) {
      const Double left = static_cast<Double>(FDelayTime) - ADeltaTime;
      FDelayTime = static_cast<Single>(left);
      // What the last tick overshoots is dropped. With a delay of 0.05 and ticks of 0.016, the
      // fourth leaves -0.014 and the time line still begins at its very start.
      if (left <= 0) {
        FDelayTime = 0;
        FTime = FInverse ? FDuration : 0.0f;
        FirstFrame();
        ProcessAnimation();
        DoProcess();  // nothing of the animation is touched afterwards
      }
    }
    return;
  }

  Double time = FInverse ? static_cast<Double>(FTime) - ADeltaTime : static_cast<Double>(FTime) + ADeltaTime;
  const Double duration = FDuration;
  // Example with Duration 0.2: 0.19 + 0.016 = 0.206 is cut to 0.2. Loop with AutoReverse turns
  // there and the next tick gives 0.184; Loop alone jumps to 0 and drops the surplus 0.006.
  if (time >= duration) {
    time = duration;
    if (FLoop) {
      if (FAutoReverse) {
        FInverse = true;
        time = duration;
      } else {
        time = 0;
      }
    } else if (FAutoReverse && FTickCount == 0) {
      // Allows one turn only: when the way back reaches the other end, the count is 1 and the
      // animation stops.
      ++FTickCount;
      FInverse = true;
      time = duration;
    } else {
      FRunning = false;
    }
  } else if (time <= 0) {
    time = 0;
    if (FLoop) {
      if (FAutoReverse) {
        FInverse = false;
        time = 0;
      } else {
        time = duration;
      }
    } else if (FAutoReverse && FTickCount == 0) {
      ++FTickCount;
      FInverse = false;
      time = 0;
    } else {
      FRunning = false;
    }
  }
  FTime = static_cast<Single>(time);
  // At its end it leaves the timer before the last evaluation, so that it
  // is out also when a handler raises (a handler that starts it again puts
  // it back).
  if (!FRunning)
    if (TAnimationTimer* timer = TAnimationTimer::Current()) timer->RemoveAnimation(this);

  ProcessAnimation();
  if (!Fire([this] { DoProcess(); }, this)) return;
  // FRunning is read again after the handlers, so an animation restarted in OnProcess does not
  // report a finish.
  if (!FRunning) DoFinish();
}

// ---------------------------------------------------------------------------
// Property paths

namespace {
// A child with the right name but without the property does not end the search; a later one of the
// same name may still match.
TFmxObject* ChildNamedWithProperty(TFmxObject* AObject, std::string_view AName, std::string_view ARest) {
  for (Integer i = 0; i < AObject->ChildrenCount(); ++i) {
    TFmxObject* child = AObject->Children(i);
    if (child && SameText(child->Name(), AName) && child->ClassType()->FindProperty(ARest)) return child;
  }
  return nullptr;
}
}  // namespace

TPropertyPathTarget ResolvePropertyPath(TObject* AStart, std::string_view APath) {
  TPropertyPathTarget result;
  if (!AStart || APath.empty()) return result;
  TObject* instance = AStart;
  std::string_view rest = APath;
  size_t dot;
  // A class-typed property is tried before a child, so it wins when both share the name. For
  // "Fill.Color" with such a property Fill, the instance becomes the Fill object and Color is
  // looked up on it.
  while ((dot = rest.find('.')) != std::string_view::npos) {
    const std::string_view segment = rest.substr(0, dot);
    rest = rest.substr(dot + 1);
    const TPropInfo* prop = instance->ClassType()->FindProperty(segment);
    if (prop && prop->PropType->Kind == tkClass) {
      instance = prop->GetValue(instance).AsObject();
      // A nil object on the way: nothing to resolve further.
      if (!instance) return {};
    } else if (auto* fmx = dynamic_cast<TFmxObject*>(instance)) {
      if (TFmxObject* child = ChildNamedWithProperty(fmx, segment, rest)) {
        // The child search matched the whole remaining path as one property, so no segment is left
        // to walk.
        result.Instance = child;
        result.Prop = child->ClassType()->FindProperty(rest);
        return result;
      }
    }
  }
  // As unmatched segments are skipped, "Foo.Opacity" with no Foo ends up at Opacity of the start
  // object itself.
  result.Instance = instance;
  result.Prop = instance->ClassType()->FindProperty(rest);
  if (!result.Prop) result.Instance = nullptr;
  return result;
}

// ---------------------------------------------------------------------------
// TCustomPropertyAnimation

void TCustomPropertyAnimation::SetPropertyName(const std::string& AValue) {
  if (AValue == FPropertyName) return;
  FPropertyName = AValue;
  ClearProperty();
}

void TCustomPropertyAnimation::ClearProperty() {
  FRttiProperty = nullptr;
  FInstance = nullptr;
  FPath.clear();
}

void TCustomPropertyAnimation::ParentChanged() {
  inherited::ParentChanged();
  ClearProperty();
}

bool TCustomPropertyAnimation::FindProperty() {
  if (!Parent() || FPropertyName.empty()) return false;
  // FInstance becomes nil by itself when its object is freed, which leads to a new lookup.
  // Otherwise the cached target stays, even if a property along the path now names another object.
  if (!FInstance || !FRttiProperty) {
    const TPropertyPathTarget target = ResolvePropertyPath(Parent(), FPropertyName);
    if (!target.Found()) {
      ClearProperty();
      return false;
    }
    FInstance = target.Instance;
    FRttiProperty = target.Prop;
    FPath = target.Prop->Name;
  }
  return true;
}

void TCustomPropertyAnimation::Start() {
  if (FindProperty()) inherited::Start();
}

void TCustomPropertyAnimation::Stop() {
  // Forgotten also when a handler raised; nothing when one freed it.
  const TLifeWatch life = Life();
  // Declared after life, and so destroyed before it: the check still has a valid watch when the
  // scope ends, by return or by exception.
  const TFinally forget([&] {
    if (life.Alive()) ClearProperty();
  });
  inherited::Stop();
}

}  // namespace Korvane::Platform
