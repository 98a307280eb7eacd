// The table of an animation's events (TAnimation.OnProcess and OnFinish),
// run on every class of animation: a handler (a member function and a
// lambda) frees the animation or its owner on each road a user takes to
// the event; the animation stops at once, nothing touches it afterwards
// (the sanitizer watches) and it has left the timer. A program lists the
// classes it runs with TTabledClasses("TAnimation", ...) and instantiates
// the cases for each (Cases, Run).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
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
  // Cases (by name) in which the class is known to fault, each with why;
  // they are skipped until the fault is mended.
  std::map<std::string, std::string> KnownFaults;
};

// The cases in which a property animation's Stop (and a key animation's,
// which goes on from it) touches the animation after a handler freed it:
// known faults of those classes, until their Stop checks the life.
inline std::map<std::string, std::string> StopAfterTheHandlersFaults() {
  return {{"stop, last evaluation", "Stop touches the animation after its OnProcess handler freed it"},
          {"stop, finish", "Stop touches the animation after its OnFinish handler freed it"},
          {"tick of a hidden parent, finish", "the tick's Stop touches the animation after OnFinish freed it"}};
}

// The parent the animations run on: made owned by the test's owner, hidden
// on one road.
struct TWorld {
  std::function<TFmxObject*(TComponent* AOwner)> MakeParent;
  std::function<void(TFmxObject* AParent)> HideParent;
};

// One road to an event: the event whose handler frees, and what is done to
// the started animation to reach it (AStep runs one timer step after so
// many milliseconds).
struct TCase {
  std::string Name;
  bool OnFinish;  // the OnFinish handler frees, else the OnProcess one
  Single Duration;
  Single Delay;
  std::function<void(TAnimation*, TFmxObject*, const TWorld&, const std::function<void(int)>&)> Run;
};

inline const std::vector<TCase>& Cases() {
  using TStep = const std::function<void(int)>&;
  static const auto start = [](TAnimation* A, TFmxObject*, const TWorld&, TStep) { A->Start(); };
  static const auto startThenStop = [](TAnimation* A, TFmxObject*, const TWorld&, TStep) {
    A->Start();
    A->Stop();
  };
  static const auto startThenStopAtCurrent = [](TAnimation* A, TFmxObject*, const TWorld&, TStep) {
    A->Start();
    A->StopAtCurrent();
  };
  static const auto tickMidway = [](TAnimation* A, TFmxObject*, const TWorld&, TStep AStep) {
    A->Start();
    AStep(400);
  };
  static const auto tickToTheEnd = [](TAnimation* A, TFmxObject*, const TWorld&, TStep AStep) {
    A->Start();
    AStep(400);
    AStep(800);
  };
  static const auto tickWithHiddenParent = [](TAnimation* A, TFmxObject* AParent, const TWorld& AWorld,
                                              TStep AStep) {
    A->Start();
    AWorld.HideParent(AParent);
    AStep(100);
  };
  static const std::vector<TCase> cases = {
      {"start without duration, process", false, 0, 0, start},
      {"start without duration, finish", true, 0, 0, start},
      {"start, first frame", false, 1, 0, start},
      {"stop, last evaluation", false, 1, 0.5f, startThenStop},
      {"stop, finish", true, 1, 0.5f, startThenStop},
      {"stop where it is, finish", true, 1, 0.5f, startThenStopAtCurrent},
      {"tick, process", false, 1, 0, tickMidway},
      {"first tick after the delay, process", false, 1, 0.2f, tickMidway},
      {"last tick, process", false, 1, 0, tickToTheEnd},
      {"last tick, finish", true, 1, 0, tickToTheEnd},
      {"tick of a hidden parent, finish", true, 1, 0, tickWithHiddenParent},
  };
  return cases;
}

// Runs ACase on ASubject: for a handler of each kind, freeing the animation
// and freeing its owner.
inline void Run(const TSubject& ASubject, const TCase& ACase, const TWorld& AWorld) {
  if (const auto fault = ASubject.KnownFaults.find(ACase.Name); fault != ASubject.KnownFaults.end())
    GTEST_SKIP() << "known fault: " << fault->second;
  const auto clock = std::make_shared<TManualClock>(3'000'000'000);
  SetClock(clock);
  const auto step = [&clock](int AMilliseconds) {
    clock->Advance(static_cast<int64_t>(AMilliseconds) * 1'000'000);
    TAnimationTimer::Current()->Step();
  };
  for (bool freeOwner : {false, true})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      SCOPED_TRACE(ASubject.ClassName + ", " + ACase.Name + (freeOwner ? ", frees the owner, " : ", frees the animation, ") +
                   HandlerKindName(kind));
      TComponent* owner = TComponent::Create(nullptr);
      TFmxObject* parent = AWorld.MakeParent(owner);
      TAnimation* a = ASubject.Make(owner, parent);
      ASSERT_EQ(ASubject.ClassName, a->ClassName());
      a->SetDuration(ACase.Duration);
      a->SetDelay(ACase.Delay);
      THandlerHost<TNotifyEvent> host;
      if (ACase.OnFinish)
        a->SetOnFinish(host.Event(kind));
      else
        a->SetOnProcess(host.Event(kind));
      host.Arm([&] { freeOwner ? owner->Free() : a->Free(); });
      ACase.Run(a, parent, AWorld, step);
      EXPECT_TRUE(host.Ran());
      EXPECT_FALSE(TAnimationTimer::Current() && TAnimationTimer::Current()->Contains(a));
      if (!freeOwner) owner->Free();
    }
  SetClock(nullptr);
}

// A name for gtest: the class and the case, letters and digits only.
inline std::string ParamName(const std::string& AClass, const std::string& ACase) {
  std::string name = AClass + "_" + ACase;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace AnimationTable
