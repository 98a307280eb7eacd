// The table of an animation's events, run on every animation class a
// program has (the platform's own, the framework's key animations): each
// place OnProcess or OnFinish fires, answered by a handler (a member
// function or a lambda) that frees the animation, frees its owner or
// raises. Overrides of Start, Stop and ProcessTick go on after the handler,
// so each class runs the whole table.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/animation/Animation.h"

namespace Korvane::Testing {

struct TAnimationEventCase {
  const char* Name;
  bool OnFinish;  // the OnFinish handler answers, else the OnProcess one
  Korvane::Platform::Single Duration;
  Korvane::Platform::Single Delay;
  // Runs the animation, arming the handler (AArm) just before the call
  // that fires it; AHide hides the animation's parent, AStep(ms) advances
  // the clock and steps the animation timer.
  std::function<void(Korvane::Platform::TAnimation*, const std::function<void()>& AArm,
                     const std::function<void()>& AHide, const std::function<void(int)>& AStep)>
      Run;
};

inline std::vector<TAnimationEventCase> AnimationEventCases() {
  using Korvane::Platform::TAnimation;
  using TCall = std::function<void()>;
  using TStep = std::function<void(int)>;
  const auto start = [](TAnimation* A, const TCall& AArm, const TCall&, const TStep&) {
    AArm();
    A->Start();
  };
  const auto stop = [](TAnimation* A, const TCall& AArm, const TCall&, const TStep&) {
    A->Start();
    AArm();
    A->Stop();
  };
  const auto stopAtCurrent = [](TAnimation* A, const TCall& AArm, const TCall&, const TStep&) {
    A->Start();
    AArm();
    A->StopAtCurrent();
  };
  const auto tickMidway = [](TAnimation* A, const TCall& AArm, const TCall&, const TStep& AStep) {
    A->Start();
    AArm();
    AStep(400);
  };
  const auto tickToTheEnd = [](TAnimation* A, const TCall& AArm, const TCall&, const TStep& AStep) {
    A->Start();
    AStep(400);
    AArm();
    AStep(800);
  };
  const auto tickWithHiddenParent = [](TAnimation* A, const TCall& AArm, const TCall& AHide, const TStep& AStep) {
    A->Start();
    AHide();
    AArm();
    AStep(100);
  };
  return {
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
}

// Runs the table on animations AMake makes (owned by AOwner, a child of
// AParent, whose property they drive; AParent is a control AHide hides).
// Freed by its handler, an animation stops at once and nothing touches it
// afterwards (the sanitizer watches); it has left the timer. Raised
// through, the error reaches the caller and the animation is left either
// running and in the timer or stopped and out of it.
inline void ExpectAnimationsSurviveTheirHandlers(
    const std::function<Korvane::Platform::TAnimation*(Korvane::Platform::TComponent* AOwner,
                                                      Korvane::Platform::TFmxObject* AParent)>& AMake,
    const std::function<Korvane::Platform::TFmxObject*(Korvane::Platform::TComponent* AOwner)>& AMakeParent,
    const std::function<void(Korvane::Platform::TFmxObject*)>& AHide, const std::function<void(int)>& AStep) {
  using namespace Korvane::Platform;
  enum class TAnswer { FreeAnimation, FreeOwner, Raise };
  for (const TAnimationEventCase& c : AnimationEventCases())
    for (TAnswer answer : {TAnswer::FreeAnimation, TAnswer::FreeOwner, TAnswer::Raise})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        static const char* const answers[] = {", frees the animation, ", ", frees the owner, ", ", raises, "};
        SCOPED_TRACE(std::string(c.Name) + answers[static_cast<int>(answer)] + HandlerKindName(kind));
        TComponent* owner = TComponent::Create(nullptr);
        TFmxObject* parent = AMakeParent(owner);
        TAnimation* a = AMake(owner, parent);
        a->SetDuration(c.Duration);
        a->SetDelay(c.Delay);
        a->SetLoop(false);  // a group of key animations loops by default
        THandlerHost<TNotifyEvent> host;
        if (c.OnFinish)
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
          c.Run(a, arm, [&] { AHide(parent); }, AStep);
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
}

}  // namespace Korvane::Testing
