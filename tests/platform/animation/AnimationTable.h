// The table of an animation's events (TAnimation.OnProcess and OnFinish),
// run on every class of animation: a handler (a member function and a
// lambda) frees the animation, frees its owner or raises on each road a
// user takes to the event. Freed, the animation stops at once, nothing
// touches it afterwards (the sanitizer watches) and it has left the timer;
// raised through, the error reaches the caller and the animation is left
// either running and in the timer or stopped and out of it. A program lists the
// classes it runs with TTabledClasses("TAnimation", ...) and instantiates
// the cases for each (Cases, Run).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/animation/Animation.h"
#include "platform/rtl/Clock.h"

namespace AnimationTable {

using namespace Korvane::Platform;

// One class of animation.
struct TSubject {
  std::string ClassName;
  // Makes an animation of the class owned by AOwner, with AParent as its
  // parent, that starts (its property, if it has one, resolves).
  std::function<TAnimation*(TComponent* AOwner, TFmxObject* AParent)> Make;
  };

// The parent the animations run on: made owned by the test's owner, hidden
// on one road.
struct TWorld {
  std::function<TFmxObject*(TComponent* AOwner)> MakeParent;
  std::function<void(TFmxObject* AParent)> HideParent;
};

// One road to an event: the event whose handler answers, and what is done
// to the animation to reach it. Run arms the handler (AArm) just before the
// call that fires it; AStep runs one timer step after so many milliseconds.
struct TCase {
  std::string Name;
  bool OnFinish;  // the OnFinish handler answers, else the OnProcess one
  Single Duration;
  Single Delay;
  std::function<void(TAnimation*, TFmxObject*, const TWorld&, const std::function<void()>& AArm,
                     const std::function<void(int)>& AStep)>
      Run;
};

inline const std::vector<TCase>& Cases() {
  using TCall = const std::function<void()>&;
  using TStep = const std::function<void(int)>&;
  static const auto start = [](TAnimation* A, TFmxObject*, const TWorld&, TCall AArm, TStep) {
    AArm();
    A->Start();
  };
  static const auto stop = [](TAnimation* A, TFmxObject*, const TWorld&, TCall AArm, TStep) {
    A->Start();
    AArm();
    A->Stop();
  };
  static const auto stopAtCurrent = [](TAnimation* A, TFmxObject*, const TWorld&, TCall AArm, TStep) {
    A->Start();
    AArm();
    A->StopAtCurrent();
  };
  static const auto tickMidway = [](TAnimation* A, TFmxObject*, const TWorld&, TCall AArm, TStep AStep) {
    A->Start();
    AArm();
    AStep(400);
  };
  static const auto tickToTheEnd = [](TAnimation* A, TFmxObject*, const TWorld&, TCall AArm, TStep AStep) {
    A->Start();
    AStep(400);
    AArm();
    AStep(800);
  };
  static const auto tickWithHiddenParent = [](TAnimation* A, TFmxObject* AParent, const TWorld& AWorld, TCall AArm,
                                              TStep AStep) {
    A->Start();
    AWorld.HideParent(AParent);
    AArm();
    AStep(100);
  };
  static const std::vector<TCase> cases = {
      {"start without duration, process", false, 0, 0, start},
      {"start without duration, finish", true, 0, 0, start},
      {"start, first frame", false, 1, 0, start},
      {"stop, last evaluation", false, 1, 0.5f, stop},
      {"stop, finish", true, 1, 0.5f, stop},
      {"stop where it is, finish", true, 1, 0.5f, stopAtCurrent},
      {"tick, process", false, 1, 0, tickMidway},
      {"first tick after the delay, process", false, 1, 0.2f, tickMidway},
      {"last tick, process", false, 1, 0, tickToTheEnd},
      {"last tick, finish", true, 1, 0, tickToTheEnd},
      {"tick of a hidden parent, process", false, 1, 0, tickWithHiddenParent},
      {"tick of a hidden parent, finish", true, 1, 0, tickWithHiddenParent},
  };
  return cases;
}

// Runs ACase on ASubject: for a handler of each kind, freeing the
// animation, freeing its owner and raising.
inline void Run(const TSubject& ASubject, const TCase& ACase, const TWorld& AWorld) {
  // Past the timer's last step, whatever clock earlier tests left it on.
  int64_t begin = GetClock()->Nanoseconds();
  if (TAnimationTimer* timer = TAnimationTimer::Current())
    begin = std::max(begin, static_cast<int64_t>(timer->LastTime() * 1e9));
  const auto clock = std::make_shared<TManualClock>(begin + 1'000'000'000);
  SetClock(clock);
  const auto step = [&clock](int AMilliseconds) {
    clock->Advance(static_cast<int64_t>(AMilliseconds) * 1'000'000);
    TAnimationTimer::Current()->Step();
  };
  enum class TAnswer { FreeAnimation, FreeOwner, Raise };
  for (TAnswer answer : {TAnswer::FreeAnimation, TAnswer::FreeOwner, TAnswer::Raise})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      static const char* const answers[] = {", frees the animation, ", ", frees the owner, ", ", raises, "};
      SCOPED_TRACE(ASubject.ClassName + ", " + ACase.Name + answers[static_cast<int>(answer)] +
                   HandlerKindName(kind));
      TComponent* owner = TComponent::Create(nullptr);
      TFmxObject* parent = AWorld.MakeParent(owner);
      TAnimation* a = ASubject.Make(owner, parent);
      ASSERT_EQ(ASubject.ClassName, a->ClassName());
      a->SetDuration(ACase.Duration);
      a->SetDelay(ACase.Delay);
      a->SetLoop(false);  // a group of key animations loops by default
      THandlerHost<TNotifyEvent> host;
      if (ACase.OnFinish)
        a->SetOnFinish(host.Event(kind));
      else
        a->SetOnProcess(host.Event(kind));
      const auto arm = [&] {
        switch (answer) {
          case TAnswer::FreeAnimation: host.Arm([&] { a->Free(); }); break;
          case TAnswer::FreeOwner: host.Arm([&] { owner->Free(); }); break;
          case TAnswer::Raise: host.Arm(RaiseHandler()); break;
        }
      };
      bool raised = false;
      try {
        ACase.Run(a, parent, AWorld, arm, step);
      } catch (const EHandlerRaised&) {
        raised = true;
      }
      EXPECT_TRUE(host.Ran());
      EXPECT_EQ(answer == TAnswer::Raise, raised);
      TAnimationTimer* timer = TAnimationTimer::Current();
      if (answer == TAnswer::Raise)
        EXPECT_EQ(a->Running(), timer && timer->Contains(a)) << "running " << a->Running();
      else
        EXPECT_FALSE(timer && timer->Contains(a));
      if (answer != TAnswer::FreeOwner) owner->Free();
    }
  SetClock(nullptr);
}

}  // namespace AnimationTable
