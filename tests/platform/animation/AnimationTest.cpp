/*
 * Drives the animation base class, its shared timer and property paths through probe classes that
 * record what they are asked to evaluate. The fixture installs a manual clock and an owner for the
 * components a test makes. Some tests call ProcessTick with a chosen delta in seconds, which
 * leaves the timer out; others advance the clock or pump the application, so that
 * TAnimationTimer::Current() delivers the ticks. Start evaluates a first frame by itself, so most
 * tests clear the probe's records after it and before counting. The timer outlives a single test,
 * so a test that pauses or disables it has to undo that before it ends.
 */
#include "platform/animation/Animation.h"

#include <gtest/gtest.h>

#include <functional>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EventHandlers.h"
#include "platform/animation/AnimationTable.h"
#include "platform/graphics/Types3D.h"
#include "platform/objects/Application.h"
#include "platform/objects/Filer.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Clock.h"

using namespace Korvane::Platform;

namespace {

// Records every evaluation: the normalised time and the raw time.
class TProbeAnimation : public TAnimation {
  KORVANE_CLASS(TProbeAnimation, TAnimation)
 public:
  explicit TProbeAnimation(TComponent* AOwner) : TAnimation(AOwner) {
    // Finished counts through the ordinary OnFinish handler, so a test that sets a handler of its
    // own on this probe gives up the count.
    SetOnFinish([this](TObject*) { ++Finished; });
  }
  // Normalized and Times get one entry each per evaluation, so equal indices belong together as
  // long as a test clears both or neither.
  std::vector<Single> Normalized;
  std::vector<Single> Times;
  // Stays 0 while a start delay is running, which is how the delay test tells waiting from
  // started.
  int FirstFrames = 0;
  int Finished = 0;
  using TAnimation::Time;

 protected:
  void FirstFrame() override { ++FirstFrames; }
  // Nothing is applied to an object here. The size of Times is therefore the number of
  // evaluations, and the tests use it to count ticks.
  void ProcessAnimation() override {
    Normalized.push_back(GetNormalizedTime());
    Times.push_back(Time());
  }
};

// A sub-object with a record property and a control-like object with a
// class-typed property, a matrix and a nil object property.
class TProbePosition : public TPersistent {
  KORVANE_CLASS(TProbePosition, TPersistent)
 public:
  TPoint3D Point() const { return FPoint; }
  void SetPoint(TPoint3D AValue) { FPoint = AValue; }

 private:
  TPoint3D FPoint;
};

// Owns its position object but not the control it links to. Freeing a control thus also frees the
// object that a path through Position resolves to.
class TProbeControl : public TFmxObject {
  KORVANE_CLASS(TProbeControl, TFmxObject)
 public:
  explicit TProbeControl(TComponent* AOwner) : TFmxObject(AOwner) {}
  ~TProbeControl() override { FPosition->Free(); }
  TProbePosition* Position() const { return FPosition; }
  // Gives a path an object property that is registered but holds nil, so resolving has to give up
  // there instead of going on through a null pointer.
  TProbePosition* Missing() const { return nullptr; }
  TMatrix3D TransformMatrix() const { return FMatrix; }
  void SetTransformMatrix(TMatrix3D AValue) { FMatrix = AValue; }
  bool Visible() const { return FVisible; }
  void SetVisible(bool AValue) { FVisible = AValue; }
  // Another control, which a path may lead through.
  TProbeControl* Link() const { return FLink; }
  void SetLink(TProbeControl* AValue) { FLink = AValue; }

 private:
  bool FVisible = true;
  // A plain pointer that this class neither frees nor resets when the linked control goes. Whoever
  // frees that control clears the link first.
  TProbeControl* FLink = nullptr;
  TProbePosition* FPosition = TProbePosition::Create();
  TMatrix3D FMatrix = TMatrix3D::Identity();
};

}  // namespace

// The registrations stand at file scope, so the unnamed namespace is closed before them and opened
// again after.
KORVANE_IMPLEMENT_CLASS(TProbeAnimation, "Test")
KORVANE_IMPLEMENT_CLASS(TProbePosition, "Test", [](TClassBuilder<TProbePosition>& B) {
  // The registered names are the ones that paths are made of: "Position.Point" goes through the
  // Position of the control to the Point of the sub-object.
  B.Property("Point", &TProbePosition::Point, &TProbePosition::SetPoint);
})
KORVANE_IMPLEMENT_CLASS(TProbeControl, "Test", [](TClassBuilder<TProbeControl>& B) {
  // Without a setter the sub-object cannot be exchanged through the property, though its own Point
  // can still be written.
  B.ReadOnly("Position", &TProbeControl::Position);
  B.ReadOnly("Missing", &TProbeControl::Missing);
  B.Property("TransformMatrix", &TProbeControl::TransformMatrix, &TProbeControl::SetTransformMatrix);
  B.Property("Visible", &TProbeControl::Visible, &TProbeControl::SetVisible);
  B.Property("Link", &TProbeControl::Link, &TProbeControl::SetLink);
})

namespace {

class AnimationTest : public ::testing::Test {
 protected:
  // The clock counts nanoseconds and starts at 3 s. It is in place before the test body can start
  // an animation.
  void SetUp() override {
    FClock = std::make_shared<TManualClock>(3'000'000'000);
    SetClock(FClock);
  }
  // The owner goes first and takes the remaining animations with it, while the manual clock is
  // still installed. Only then is that clock withdrawn.
  void TearDown() override {
    FOwner.reset();
    SetClock(nullptr);
  }
  // The result belongs to FOwner, has no parent and is not started. A test may free it earlier.
  // The duration is in seconds.
  TProbeAnimation* Make(Single ADuration) {
    auto* a = TProbeAnimation::Create(FOwner.get());
    a->SetDuration(ADuration);
    return a;
  }
  // Advances the clock and runs one timer step.
  void Step(int AMilliseconds) {
    // Widened before the multiplication: as a 32-bit int the product would overflow from 2148 ms
    // on.
    FClock->Advance(static_cast<int64_t>(AMilliseconds) * 1'000'000);
    TAnimationTimer::Current()->Step();
  }

  // Shared with the platform through SetClock, so advancing it here changes the time the timer
  // reads.
  std::shared_ptr<TManualClock> FClock;
  TObjectPtr<TComponent> FOwner{TComponent::Create(nullptr)};
};

// Ticks of 0.4 s never land on the end of a 1 s duration, so each row shows what happens to the
// overshoot. It is dropped: after 0.8 a loop goes on at 0, not at 0.2, and a reversing run touches
// 1 and then comes back to 0.6. An inverse run does the same from the other side.
TEST_F(AnimationTest, TheTimeLineLoopsReversesOrStopsAtItsEnds) {
  struct TCase {
    const char* Name;
    bool Loop, AutoReverse, Inverse;
    std::vector<Single> Times;  // after each of six ticks of 0.4 s over 1 s
    int RunningAfter;           // ticks after which it still runs (6: all)
  } cases[] = {
      {"once", false, false, false, {0.4f, 0.8f, 1}, 2},
      {"loop", true, false, false, {0.4f, 0.8f, 0, 0.4f, 0.8f, 0}, 6},
      {"loop reversing", true, true, false, {0.4f, 0.8f, 1, 0.6f, 0.2f, 0}, 6},
      {"reverse once", false, true, false, {0.4f, 0.8f, 1, 0.6f, 0.2f, 0}, 5},
      {"inverse once", false, false, true, {0.6f, 0.2f, 0}, 2},
      {"inverse loop", true, false, true, {0.6f, 0.2f, 1, 0.6f, 0.2f, 1}, 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProbeAnimation* a = Make(1);
    a->SetLoop(c.Loop);
    a->SetAutoReverse(c.AutoReverse);
    a->SetInverse(c.Inverse);
    a->Start();
    ASSERT_TRUE(a->Running());
    // Drops the entry that Start itself recorded, so that index 0 is the first tick.
    a->Times.clear();
    int ticks = 0;
    // The loop ends early once the animation stops. In the "once" row that is after the third
    // tick, which reaches the end.
    for (; ticks < 6 && a->Running(); ++ticks) a->ProcessTick(0, 0.4f);
    // Also shows that the tick reaching the end evaluates once: "once" has three ticks and three
    // times, with no further entry for the stop. The loop below relies on equal sizes.
    ASSERT_EQ(c.Times.size(), a->Times.size());
    for (size_t i = 0; i < c.Times.size(); ++i) EXPECT_NEAR(c.Times[i], a->Times[i], 1e-6f) << i;
    // Only the value 6 matters to this check. For the other rows the number of recorded times
    // tells on which tick the run ended.
    EXPECT_EQ(c.RunningAfter == 6, a->Running());
    EXPECT_EQ(a->Running() ? 0 : 1, a->Finished);
    // Freed per row, so a looping animation does not stay in the timer during the next one.
    a->Free();
  }
}

TEST_F(AnimationTest, StopEvaluatesOnceAtTheEndThenFinishes) {
  for (bool inverse : {false, true}) {
    SCOPED_TRACE(inverse);
    TProbeAnimation* a = Make(2);
    a->SetInverse(inverse);
    // Looping must not keep Stop from ending the run.
    a->SetLoop(true);
    a->Start();
    a->ProcessTick(0, 0.5f);
    a->Times.clear();
    a->Normalized.clear();
    a->Stop();
    ASSERT_EQ(1u, a->Times.size());
    // The place jumps from 0.5 to the end of the run, which is the full duration of 2 going
    // forward and 0 for an inverse animation. The end is set and not summed up, so exact
    // comparison works.
    EXPECT_EQ(inverse ? 0.0f : 2.0f, a->Times[0]);
    EXPECT_EQ(inverse ? 0.0f : 1.0f, a->Normalized[0]);
    EXPECT_FALSE(a->Running());
    EXPECT_EQ(1, a->Finished);
    EXPECT_FALSE(TAnimationTimer::Current()->Contains(a));
    // A stopped animation: nothing at all.
    a->Stop();
    a->StopAtCurrent();
    EXPECT_EQ(1u, a->Times.size());
    EXPECT_EQ(1, a->Finished);
    a->Free();
  }
  // StopAtCurrent keeps the place without evaluating.
  TProbeAnimation* a = Make(2);
  a->Start();
  a->ProcessTick(0, 0.5f);
  a->Times.clear();
  a->StopAtCurrent();
  EXPECT_TRUE(a->Times.empty());
  // The place is still where the single tick of 0.5 left it, and OnFinish is raised all the same.
  EXPECT_EQ(0.5f, a->CurrentTime());
  EXPECT_EQ(1, a->Finished);
}

TEST_F(AnimationTest, StartEvaluatesTheFirstFrameUnlessDelayedAndPausedTicksPassBy) {
  TProbeAnimation* a = Make(1);
  a->Start();
  EXPECT_EQ(1, a->FirstFrames);
  EXPECT_EQ(std::vector<Single>{0}, a->Times);
  a->SetPause(true);
  a->ProcessTick(0, 0.5f);
  // Still the one entry from Start: a paused animation takes the tick without evaluating or
  // moving.
  EXPECT_EQ(1u, a->Times.size());
  a->SetPause(false);

  TProbeAnimation* d = Make(1);
  // Two ticks of 0.3 s make 0.6 s, past the delay of 0.5 s. The 0.1 s left over is not carried
  // into the run, so the first frame is at 0 and the next tick of 0.25 s gives exactly 0.25.
  d->SetDelay(0.5f);
  d->Start();
  EXPECT_EQ(0, d->FirstFrames);
  EXPECT_EQ(0.0f, d->GetNormalizedTime());
  d->ProcessTick(0, 0.3f);  // still waiting
  EXPECT_TRUE(d->Times.empty());
  d->ProcessTick(0, 0.3f);  // the delay ran out: the first frame at 0
  EXPECT_EQ(1, d->FirstFrames);
  EXPECT_EQ(std::vector<Single>{0}, d->Times);
  d->ProcessTick(0, 0.25f);
  EXPECT_EQ(0.25f, d->Times.back());
}

TEST_F(AnimationTest, AHiddenParentControlStopsItsAnimationsOnTheNextTick) {
  TProbeControl* control = TProbeControl::Create(FOwner.get());
  TProbeAnimation* a = Make(1);
  a->SetParent(control);
  a->Start();
  a->ProcessTick(0, 0.25f);
  EXPECT_TRUE(a->Running());
  // Hiding alone does not stop the animation; it is the following tick that finds the parent
  // hidden. The time recorded then is 1, the end, and not the 0.5 that a normal tick would have
  // reached.
  control->SetVisible(false);
  a->Times.clear();
  a->ProcessTick(0, 0.25f);
  EXPECT_FALSE(a->Running());
  EXPECT_EQ(std::vector<Single>{1}, a->Times);  // the stop's evaluation at the end
  EXPECT_EQ(1, a->Finished);
}

TEST_F(AnimationTest, AnAnimationWithoutDurationFinishesAtOnceKeepingItsDuration) {
  TProbeAnimation* a = Make(0);
  // Enabling starts the animation. With a duration of 0 the whole run happens inside this call:
  // one evaluation at normalised time 1, then OnFinish. The duration must read 0 again afterwards,
  // whatever the run worked with.
  a->SetEnabled(true);
  EXPECT_EQ(std::vector<Single>{1}, a->Normalized);
  EXPECT_FALSE(a->Running());
  EXPECT_EQ(1, a->Finished);
  EXPECT_EQ(0.0f, a->Duration());
}

TEST_F(AnimationTest, NormalizedTimeFollowsTheCurveAndIsZeroWithoutDurationOrDuringTheDelay) {
  TProbeAnimation* a = Make(2);
  a->SetInterpolation(TInterpolationType::Quadratic);
  a->Start();
  a->ProcessTick(0, 1);
  // One second of two is 0.5, and 0.5 squared is 0.25. With type Out the curve is mirrored, 1 -
  // 0.25 = 0.75, without another tick, since the value is worked out when asked for.
  EXPECT_FLOAT_EQ(0.25f, a->GetNormalizedTime());
  a->SetAnimationType(TAnimationType::Out);
  EXPECT_FLOAT_EQ(0.75f, a->GetNormalizedTime());
  // Set while the animation runs at time 1. The answer has to be 0 and not the quotient 1 / -1.
  a->SetDuration(-1);
  EXPECT_EQ(0.0f, a->GetNormalizedTime());
}

TEST_F(AnimationTest, TheTimerStepsRunningAnimationsFromTheLastAndCaretsEveryTwelfthStep) {
  TProbeAnimation* a = Make(100);
  TProbeAnimation* b = Make(100);
  TProbeAnimation* caret = Make(100);
  // The style name is what sets this animation apart from the other two: it gets one evaluation
  // for every twelve steps.
  caret->SetStyleName("Caret");
  std::vector<TProbeAnimation*> order;
  a->SetOnProcess([&](TObject*) { order.push_back(a); });
  b->SetOnProcess([&](TObject*) { order.push_back(b); });
  a->Start();
  b->Start();
  caret->Start();
  order.clear();
  a->Times.clear();
  caret->Times.clear();
  EXPECT_EQ(16u, TAnimationTimer::Interval);
  Step(10);
  // b started last and so comes first. The step reaches the animations in reverse order of their
  // start.
  EXPECT_EQ((std::vector<TProbeAnimation*>{b, a}), order);
  EXPECT_NEAR(0.01f, a->Times.back(), 1e-6f);
  // The step's delta is the time since the last step.
  Step(30);
  EXPECT_NEAR(0.04f, a->Times.back(), 1e-6f);
  // No time passed: nothing is ticked.
  TAnimationTimer::Current()->Step();
  EXPECT_EQ(2u, a->Times.size());
  // Two steps came before and these are 22 more, 24 in all. The step without elapsed time does not
  // count, or the caret's Tag, which holds its number of steps, would be 25.
  for (int i = 2; i < 24; ++i) Step(1);
  EXPECT_EQ(2u, caret->Times.size());  // steps 12 and 24
  EXPECT_EQ(24, caret->Tag());
}

TEST_F(AnimationTest, AnimationsMayLeaveTheTimerWhileItSteps) {
  TProbeAnimation* a = Make(100);
  TProbeAnimation* b = Make(100);
  TProbeAnimation* c = Make(100);
  // c, ticked first, stops itself and a; b is still ticked once.
  c->SetOnProcess([&](TObject*) {
    // The evaluation in Start leaves one entry in Times, so the handler holds back until the
    // timer's step adds the second.
    if (c->Running() && c->Times.size() > 1) {
      a->StopAtCurrent();
      c->StopAtCurrent();
    }
  });
  a->Start();
  b->Start();
  c->Start();
  b->Times.clear();
  Step(10);
  // Two of the three animations left the list during the walk, one of them not yet reached. b must
  // be neither skipped nor ticked twice.
  EXPECT_EQ(1u, b->Times.size());
  EXPECT_FALSE(a->Running());
  EXPECT_FALSE(TAnimationTimer::Current()->Contains(c));
  // Freed animations leave the timer.
  b->Free();
  // The timer is shared between tests, so 0 also means that earlier ones left nothing running in
  // it.
  EXPECT_EQ(0, TAnimationTimer::Current()->Count());
}

// Four animations started in order (the step walks them from the last),
// one of whose OnProcess stops or frees others, or itself: every
// animation still running is ticked exactly once in the step.
TEST_F(AnimationTest, EveryAnimationIsTickedOncePerStepWhateverAHandlerStopsOrFrees) {
  struct TCase {
    const char* Name;
    // The walk goes 3, 2, 1, 0, so "next" in the row names means the lower index and "last" means
    // animation 0.
    int Acting;              // whose handler acts
    std::vector<int> Freed;  // what it frees, in order
    std::vector<int> Stopped;
    std::vector<int> Ticks;  // of each animation in the step (-1: freed)
  } cases[] = {
      {"frees the next", 2, {1}, {}, {1, -1, 1, 1}},
      {"frees the two next", 3, {2, 1}, {}, {1, -1, -1, 1}},
      {"stops the next", 2, {}, {1}, {1, 0, 1, 1}},
      {"frees one already ticked", 1, {3}, {}, {1, 1, 1, -1}},
      {"frees the next and itself", 2, {1, 2}, {}, {1, -1, -1, 1}},
      {"stops itself and frees the last", 1, {0}, {1}, {-1, 1, 1, 1}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TProbeAnimation*> all;
    for (int i = 0; i < 4; ++i) all.push_back(Make(100));
    for (TProbeAnimation* a : all) a->Start();
    for (TProbeAnimation* a : all) a->Times.clear();
    bool acted = false;
    // Set after the starts, so the first frames cannot set it off.
    all[static_cast<size_t>(c.Acting)]->SetOnProcess([&](TObject*) {
      // Acts once only; a second pass would reach into animations already freed.
      if (std::exchange(acted, true)) return;
      // StopAtCurrent does not evaluate, so the counts below hold nothing but ticks. Stops come
      // before frees, and an animation that frees itself is last in its list, after which the
      // handler reads no more captures.
      for (int i : c.Stopped) all[static_cast<size_t>(i)]->StopAtCurrent();
      for (int i : c.Freed) all[static_cast<size_t>(i)]->Free();
    });
    Step(10);
    EXPECT_TRUE(acted);
    for (size_t i = 0; i < all.size(); ++i) {
      // The pointer of a freed animation dangles, so it is skipped before anything reads it. The
      // survivors are freed, which leaves the timer to the four of the next row.
      if (c.Ticks[i] < 0) continue;
      EXPECT_EQ(static_cast<size_t>(c.Ticks[i]), all[i]->Times.size()) << "animation " << i;
      all[i]->Free();
    }
  }
}

TEST_F(AnimationTest, PausesOfTheTimerNestAcrossThreads) {
  Make(1)->Start();
  TAnimationTimer* timer = TAnimationTimer::Current();
  ASSERT_TRUE(timer->Active());
  // Two loaders caching at once, finishing in either order.
  std::thread first([timer] { timer->BeginPause(); });
  std::thread second([timer] { timer->BeginPause(); });
  first.join();
  second.join();
  // The pause count is 2 here. One EndPause, from a thread that began neither pause, brings it to
  // 1 and the timer stays inactive; the next brings it to 0.
  EXPECT_FALSE(timer->Active());
  std::thread([timer] { timer->EndPause(); }).join();
  EXPECT_FALSE(timer->Active());
  timer->EndPause();
  EXPECT_TRUE(timer->Active());
  timer->EndPause();  // unpaired: stays at 0
  EXPECT_EQ(0, timer->PauseCount());
  // Enabled is a switch apart from the pause count: it makes the timer inactive although the count
  // is 0. It is set back because later tests use the same timer.
  timer->SetEnabled(false);
  EXPECT_FALSE(timer->Active());
  timer->SetEnabled(true);
}

TEST_F(AnimationTest, ThePlatformTimerFiresTheStepOnTheMainThread) {
  TProbeAnimation* a = Make(100);
  a->Start();
  // The platform timer was made on the main thread by the first Start of
  // the process, on whichever clock was installed then: let it come due.
  a->Times.clear();
  // Bounded, so a timer that does not fire fails the check below instead of hanging the run. The
  // loop ends with the first evaluation, which puts the test right behind a step.
  for (int i = 0; i < 60000 && a->Times.empty(); ++i) Application->Pump(1);
  ASSERT_EQ(1u, a->Times.size());
  const Single before = a->Times.back();
  a->Times.clear();
  // Three intervals of 16 ms: three evaluations, 0.048 s further on in all. Times is not cleared
  // after this, so a count still at 3 shows that the pause let no step through.
  Application->Pump(TAnimationTimer::Interval * 3);
  ASSERT_EQ(3u, a->Times.size());
  EXPECT_NEAR(before + 0.048f, a->Times.back(), 1e-4f);
  TAnimationTimer::Current()->BeginPause();
  Application->Pump(TAnimationTimer::Interval * 2);
  EXPECT_EQ(3u, a->Times.size());
  TAnimationTimer::Current()->EndPause();
}

TEST_F(AnimationTest, PropertyPathsResolveThroughObjectsAndNamedChildren) {
  TProbeControl* root = TProbeControl::Create(FOwner.get());
  TProbeControl* arm = TProbeControl::Create(FOwner.get());
  arm->SetName("Arm");
  // The parent makes arm a named child of root. Sharing an owner is not enough for a path to find
  // it.
  arm->SetParent(root);
  struct TCase {
    const char* Path;
    TObject* Instance;
    const char* Prop;
  } cases[] = {
      {"Position.Point", root->Position(), "Point"},
      {"TransformMatrix", root, "TransformMatrix"},
      {"arm.TransformMatrix", arm, "TransformMatrix"},  // a child, ignoring case
      // A child matches only when the rest is one name; otherwise the
      // segment is passed over and the rest resolves on the same object.
      {"Arm.Position.Point", root->Position(), "Point"},
      {"Missing.Point", nullptr, nullptr},               // a nil object: not found
      {"Position.Nothing", nullptr, nullptr},
      {"Leg.TransformMatrix", root, "TransformMatrix"},  // an unknown segment is passed over
      {"", nullptr, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    // "Arm.Position.Point" is the row to watch: two names follow Arm, so it ends at the position
    // of root and not at that of arm.
    const TPropertyPathTarget t = ResolvePropertyPath(root, c.Path);
    EXPECT_EQ(c.Instance, t.Instance);
    if (c.Prop) {
      ASSERT_TRUE(t.Found());
      EXPECT_EQ(c.Prop, t.Prop->Name);
    } else {
      EXPECT_FALSE(t.Found());
    }
  }
  EXPECT_FALSE(ResolvePropertyPath(nullptr, "TransformMatrix").Found());
}

// Exposes the resolved property.
class TProbePropertyAnimation : public TCustomPropertyAnimation {
  KORVANE_CLASS(TProbePropertyAnimation, TCustomPropertyAnimation)
 public:
  explicit TProbePropertyAnimation(TComponent* AOwner) : TCustomPropertyAnimation(AOwner) {}
  using TCustomPropertyAnimation::Instance;
  using TCustomPropertyAnimation::RttiProperty;
};

}  // namespace
KORVANE_IMPLEMENT_CLASS(TProbePropertyAnimation, "Test")
namespace {

// A path that leads out of the parent, through a property naming another
// control: once that control and the resolved object with it are freed, the
// running animation holds no instance.
TEST_F(AnimationTest, APropertyAnimationForgetsAnInstanceFreedWhileItRuns) {
  TProbeControl* root = TProbeControl::Create(FOwner.get());
  TProbeControl* other = TProbeControl::Create(FOwner.get());
  root->SetLink(other);
  auto* a = TProbePropertyAnimation::Create(FOwner.get());
  a->SetDuration(1);
  // Resolved from root, this ends at the position object of other, which is outside the parent's
  // own tree.
  a->SetPropertyName("Link.Position.Point");
  a->SetParent(root);
  a->Start();
  ASSERT_TRUE(a->Running());
  EXPECT_EQ(other->Position(), a->Instance());
  // Cleared first, since the link would otherwise point at a freed control. The animation keeps
  // its resolved instance and does not look the path up again here.
  root->SetLink(nullptr);
  other->Free();
  EXPECT_EQ(nullptr, a->Instance());
  // Losing the instance does not end the run. The Stop that follows therefore has to cope with
  // having no object to write to.
  EXPECT_TRUE(a->Running());
  a->Stop();
}

TEST_F(AnimationTest, APropertyAnimationStartsOnlyWhenItsPropertyResolvesAndStopForgetsIt) {
  TProbeControl* root = TProbeControl::Create(FOwner.get());
  auto* a = TProbePropertyAnimation::Create(FOwner.get());
  a->SetDuration(1);
  a->SetPropertyName("Position.Point");
  a->Start();
  EXPECT_FALSE(a->Running());  // no parent
  a->SetParent(root);
  // Resolves without starting, so the instance can be checked before Start.
  ASSERT_TRUE(a->FindProperty());
  EXPECT_EQ(root->Position(), a->Instance());
  a->Start();
  EXPECT_TRUE(a->Running());
  a->Stop();
  EXPECT_EQ(nullptr, a->Instance());
  EXPECT_EQ(nullptr, a->RttiProperty());
  // Also when a handler of the stop raises.
  a->Start();
  // The exception must reach the caller of Stop, and still the animation has to be stopped and its
  // instance forgotten.
  a->SetOnFinish([](TObject*) { throw EHandlerRaised("finish failed"); });
  EXPECT_THROW(a->Stop(), EHandlerRaised);
  EXPECT_FALSE(a->Running());
  EXPECT_EQ(nullptr, a->Instance());
  a->SetOnFinish({});
  a->SetPropertyName("Nothing");
  a->Start();
  EXPECT_FALSE(a->Running());
}

// The animation table (AnimationTable.h) on the platform's classes of
// animation: a plain subclass and the property animation, whose Stop
// override runs after the handlers.
const TTabledEvents kAnimationEvents{"TAnimation.OnProcess", "TAnimation.OnFinish"};
const TTabledClasses kAnimationClasses{"TAnimation", {"TProbeAnimation", "TCustomPropertyAnimation"}};

// Built at the first call and kept from then on, so an index taken while the test parameters are
// made names the same subject when the test runs.
const std::vector<AnimationTable::TSubject>& AnimationSubjects() {
  static const std::vector<AnimationTable::TSubject> subjects = {
      {"TProbeAnimation", [](TComponent* AOwner, TFmxObject* AParent) -> TAnimation* {
         auto* a = TProbeAnimation::Create(AOwner);
         a->SetParent(AParent);
         return a;
       }},
      {"TCustomPropertyAnimation", [](TComponent* AOwner, TFmxObject* AParent) -> TAnimation* {
         auto* a = TCustomPropertyAnimation::Create(AOwner);
         a->SetParent(AParent);
         // Resolvable only because the parent made by kProbeWorld is a TProbeControl, which has a
         // Position. With another parent the animation would not start.
         a->SetPropertyName("Position.Point");
         return a;
       }},
  };
  return subjects;
}

// The first function makes the parent and the second hides it. The cast in the second relies on
// getting only parents made by the first.
const AnimationTable::TWorld kProbeWorld{
    [](TComponent* AOwner) -> TFmxObject* { return TProbeControl::Create(AOwner); },
    [](TFmxObject* AParent) { static_cast<TProbeControl*>(AParent)->SetVisible(false); }};

// The pair holds an index into AnimationSubjects and an index into the table's cases, in this
// order.
class AnimationFreedTest : public ::testing::TestWithParam<std::pair<size_t, size_t>> {};

TEST_P(AnimationFreedTest, AHandlerThatFreesTheAnimationOrItsOwnerOrRaisesEndsItsCallSoundly) {
  AnimationTable::Run(AnimationSubjects()[GetParam().first], AnimationTable::Cases()[GetParam().second], kProbeWorld);
}

// Every subject with every case, the subject changing slowest: with three cases it would give
// (0,0), (0,1), (0,2), (1,0) and so on.
std::vector<std::pair<size_t, size_t>> AllAnimationCases() {
  std::vector<std::pair<size_t, size_t>> all;
  for (size_t s = 0; s < AnimationSubjects().size(); ++s)
    for (size_t c = 0; c < AnimationTable::Cases().size(); ++c) all.emplace_back(s, c);
  return all;
}

// The names are put together from class and case, because gtest wants them unique within the
// suite.
INSTANTIATE_TEST_SUITE_P(EveryClass, AnimationFreedTest, ::testing::ValuesIn(AllAnimationCases()),
                         [](const ::testing::TestParamInfo<std::pair<size_t, size_t>>& AInfo) {
                           return SubjectRoadName(AnimationSubjects()[AInfo.param.first].ClassName,
                                                            AnimationTable::Cases()[AInfo.param.second].Name);
                         });

}  // namespace

namespace {

// Needs neither clock nor timer, so it does without the fixture. The animations have no owner and
// are held by their pointers.
TEST(AnimationTriggerTest, TriggersAreStoredWithTheFormAndReadBackUnevaluated) {
  TObjectPtr<TProbeAnimation> a(TProbeAnimation::Create(nullptr));
  a->SetName("A");
  a->SetTrigger("IsMouseOver=true");
  a->SetTriggerInverse("IsMouseOver=false");
  std::string text = WriteComponentToText(a.get());
  EXPECT_NE(text.find("Trigger = 'IsMouseOver=true'"), std::string::npos) << text;
  EXPECT_NE(text.find("TriggerInverse = 'IsMouseOver=false'"), std::string::npos) << text;
  TObjectPtr<TProbeAnimation> b(TProbeAnimation::Create(nullptr));
  ReadComponentFromText(text, b.get());
  EXPECT_EQ(b->Trigger(), "IsMouseOver=true");
  EXPECT_EQ(b->TriggerInverse(), "IsMouseOver=false");
  // The trigger texts were only stored: reading them in does not start the animation.
  EXPECT_FALSE(b->Running());
  // Empty triggers are not written.
  TObjectPtr<TProbeAnimation> c(TProbeAnimation::Create(nullptr));
  c->SetName("C");
  // One search covers both properties, as "TriggerInverse" begins with "Trigger".
  EXPECT_EQ(WriteComponentToText(c.get()).find("Trigger"), std::string::npos);
}

}  // namespace
