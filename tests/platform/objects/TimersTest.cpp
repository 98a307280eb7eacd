/*
 * Runs timers on a manual clock and compares the times of their fires with the expected ones.
 * Application->Pump moves the clock on by a total in steps of a given size and lets the due timers
 * fire, so no test waits for real time. Make gives a timer a handler that writes the elapsed
 * milliseconds into Fired, under the timer's address, and then runs the test's own action. The
 * step size matters: a timer that falls due inside a step fires only at the end of it.
 */
#include "platform/objects/Timers.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"

using namespace Korvane::Platform;

namespace {

// Times are given in milliseconds since the test began; Application->Pump
// drives the manual clock.
class TimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FClock = std::make_shared<TManualClock>(7'000'000'000);  // not starting at 0
    SetClock(FClock);
    // Read after SetClock, so it holds the manual clock's 7000 ms and Elapsed counts from 0.
    FStart = GetTickCount64();
  }
  void TearDown() override { SetClock(nullptr); }

  // A timer that notes the time of each fire (and runs AAction then).
  TTimer* Make(Cardinal AInterval, std::function<void(TTimer*)> AAction = nullptr) {
    TTimer* t = TTimer::Create(FOwner.get());
    t->SetInterval(AInterval);
    t->SetOnTimer([this, t, AAction](TObject* Sender) {
      EXPECT_EQ(t, Sender);
      EXPECT_TRUE(IsMainThread());
      // Noted before the action, because the action may free the timer; after it the handler
      // touches nothing of t.
      Fired[t].push_back(Elapsed());
      if (AAction) AAction(t);
    });
    return t;
  }
  UInt64 Elapsed() const { return GetTickCount64() - FStart; }

  std::shared_ptr<TManualClock> FClock;
  UInt64 FStart = 0;
  TObjectPtr<TComponent> FOwner{TComponent::Create(nullptr)};
  std::map<TTimer*, std::vector<UInt64>> Fired;
};

TEST_F(TimersTest, FiresEveryIntervalOnlyWhenEnabledWithAnInterval) {
  struct TCase {
    const char* Name;
    bool Enabled;
    Cardinal Interval;
    std::vector<UInt64> Expected;
  } cases[] = {
      {"every 100 ms", true, 100, {100, 200, 300, 400, 500}},
      {"every 130 ms", true, 130, {130, 260, 390, 520}},
      {"disabled", false, 100, {}},
      {"interval 0", true, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new timer may get the address of one freed in the case before, so old entries must not
    // stay under that key.
    Fired.clear();
    // The clock runs on from case to case; a new start lets the expected times count from 0. With
    // 130 ms the last fire is at 520, as 650 lies past the 550 pumped.
    FStart = GetTickCount64();
    TTimer* t = Make(c.Interval);
    t->SetEnabled(c.Enabled);
    Application->Pump(550, 10);
    EXPECT_EQ(c.Expected, Fired[t]);
    t->Free();
  }
}

TEST_F(TimersTest, MissedPeriodsDoNotPileUp) {
  TTimer* t = Make(100);
  // The periods ending at 100, 200 and 300 give a single fire at 350, and the next is due at 450:
  // 99 ms more are not enough, one more is.
  Application->Pump(350, 350);  // one step over three periods
  EXPECT_EQ(std::vector<UInt64>{350}, Fired[t]);
  Application->Pump(99, 99);
  EXPECT_EQ(1u, Fired[t].size());  // the next period started at 350
  Application->Pump(1, 1);
  EXPECT_EQ((std::vector<UInt64>{350, 450}), Fired[t]);
}

TEST_F(TimersTest, ChangingIntervalOrReenablingStartsANewPeriod) {
  TTimer* a = Make(100);
  TTimer* b = Make(100);
  TTimer* c = Make(100);
  Application->Pump(50, 10);
  a->SetInterval(120);  // due at 170 instead of 100
  b->SetEnabled(false);
  c->SetInterval(100);  // unchanged: keeps its period
  Application->Pump(30, 10);
  b->SetEnabled(true);  // due at 180
  b->SetEnabled(true);  // already enabled: no restart
  // Runs from 80 to 200. Timer a is due at 50 + 120 = 170, b at 80 + 100 = 180, and c keeps its
  // fires at 100 and 200.
  Application->Pump(120, 10);
  EXPECT_EQ(std::vector<UInt64>{170}, Fired[a]);
  EXPECT_EQ(std::vector<UInt64>{180}, Fired[b]);
  EXPECT_EQ((std::vector<UInt64>{100, 200}), Fired[c]);
}

TEST_F(TimersTest, AHandlerMayChangeOrFreeItsOwnTimer) {
  TTimer* once = Make(100, [](TTimer* t) { t->SetEnabled(false); });
  // The new interval counts from the fire that set it: 200 after the one at 100, 300 after the one
  // at 300, so the fires fall at 100, 300 and 600, and the next would be past 700.
  TTimer* slower = Make(100, [](TTimer* t) { t->SetInterval(t->Interval() + 100); });
  TTimer* freed = nullptr;
  freed = Make(100, [&](TTimer*) { FreeAndNil(freed); });
  TTimer* flipped = Make(100, [](TTimer* t) {
    t->SetEnabled(false);
    t->SetEnabled(true);  // restarts from now
  });
  Application->Pump(700, 10);
  EXPECT_EQ(std::vector<UInt64>{100}, Fired[once]);
  EXPECT_EQ((std::vector<UInt64>{100, 300, 600}), Fired[slower]);
  EXPECT_EQ(nullptr, freed);
  EXPECT_EQ((std::vector<UInt64>{100, 200, 300, 400, 500, 600, 700}), Fired[flipped]);
}

TEST_F(TimersTest, AHandlerMayFreeTimersDueInTheSameRound) {
  // All are due in the same round, fired in the order they were created; the
  // middle one frees the others and creates a new one.
  TTimer* before = Make(100);
  TTimer* after = nullptr;
  TTimer* created = nullptr;
  TTimer* killer = Make(100, [&](TTimer*) {
    // On its second fire, at 200, the others are already gone and there is nothing left to do.
    if (!after) return;
    FreeAndNil(before);
    FreeAndNil(after);
    created = Make(100);
  });
  after = Make(100);
  // FreeAndNil clears the variables, so the addresses are kept as keys into Fired; they are only
  // compared, never followed.
  TTimer* const beforeKey = before;
  TTimer* const afterKey = after;
  Application->Pump(100, 100);
  EXPECT_EQ(std::vector<UInt64>{100}, Fired[beforeKey]);  // its turn came first
  EXPECT_TRUE(Fired[afterKey].empty());                   // freed before its turn
  ASSERT_NE(nullptr, created);
  EXPECT_TRUE(Fired[created].empty());  // its period started at 100
  Application->Pump(100, 100);
  EXPECT_EQ((std::vector<UInt64>{100, 200}), Fired[killer]);
  EXPECT_EQ(std::vector<UInt64>{200}, Fired[created]);
}

TEST_F(TimersTest, TimersGoWithTheirOwner) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  int fires = 0;
  TTimer* t = TTimer::Create(owner.get());
  t->SetInterval(10);
  t->SetOnTimer([&](TObject*) { ++fires; });
  Application->Pump(10, 10);
  EXPECT_EQ(1, fires);
  // Frees the timer through its owner, so t must not be used after this.
  owner.reset();
  Application->Pump(100, 10);
  EXPECT_EQ(1, fires);
}

TEST_F(TimersTest, HandlerExceptionsAreReportedAndTheTimerGoesOn) {
  TLogCapture log;
  TTimer* t = Make(100, [](TTimer*) { throw EConvertError("not a number"); });
  TObject* sender = nullptr;
  Application->SetOnException([&](TObject* Sender, const Exception& E) {
    sender = Sender;
    Log::d("reported %s: %s", {E.ClassName(), E.Message()});
  });
  Application->Pump(200, 100);
  // The handler refers to sender, a local of this test, so it is taken off before the test ends.
  Application->SetOnException(nullptr);
  EXPECT_EQ(t, sender);
  EXPECT_EQ((std::vector<UInt64>{100, 200}), Fired[t]);
  EXPECT_EQ((std::vector<std::string>{"reported EConvertError: not a number",
                                      "reported EConvertError: not a number"}),
            log.Lines());
}

TEST_F(TimersTest, PublishedProperties) {
  TClass c = TTimer::ClassInfo();
  const TPropInfo* enabled = c->FindProperty("Enabled");
  const TPropInfo* interval = c->FindProperty("Interval");
  const TPropInfo* onTimer = c->FindProperty("OnTimer");
  ASSERT_TRUE(enabled && interval && onTimer);
  EXPECT_EQ(tkMethod, onTimer->PropType->Kind);
  TObjectPtr<TTimer> t(TTimer::Create(nullptr));
  EXPECT_TRUE(enabled->IsDefault(t.get()));
  EXPECT_TRUE(interval->IsDefault(t.get()));
  // The type is named because a plain 250 would make a value of type int, not of the property's
  // type Cardinal.
  interval->SetValue(t.get(), TValue::From<Cardinal>(250));
  EXPECT_EQ(250u, t->Interval());
  EXPECT_FALSE(interval->IsDefault(t.get()));
  enabled->SetValue(t.get(), TValue::From(false));
  EXPECT_FALSE(t->Enabled());
}

}  // namespace
