#include "lib/rendering/Korvane.Utils.Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EventHandlers.h"
#include "platform/Watchdog.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"

using namespace Korvane;

namespace {

// The timer runs on a manual clock; each step advances it and waits until
// the timer's loop has looked at the clock again, serving the ticks it hands
// to the main thread meanwhile.
class FrameTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clock = std::make_shared<TManualClock>(5'000'000'000);
    SetClock(Clock);
    Timer = TKorvaneTimer::Create();
  }
  void TearDown() override {
    FreeAndNil(Timer);
    Application->SetOnException({});
    SetClock(nullptr);
  }
  UInt64 Now() const { return GetTickCount64(); }
  void Settle() {
    const Int64 seen = Timer->LoopCount();
    while (Timer->LoopCount() < seen + 2) CheckSynchronize(1);
  }
  void Start() {
    Timer->SetActive(true);
    while (Timer->LoopCount() < 1) CheckSynchronize(1);
    Started = Now();
  }
  void Advance(int AMilliseconds) {
    for (int i = 0; i < AMilliseconds; ++i) {
      Clock->Advance(1'000'000);
      Settle();
    }
  }
  void Record() {
    Timer->SetOnTimer([this](TObject* ASender) {
      EXPECT_EQ(Timer, ASender);
      EXPECT_TRUE(IsMainThread());
      Ticks.push_back(Now() - Started);
    });
  }
  TWatchdog Watchdog;
  std::shared_ptr<TManualClock> Clock;
  TKorvaneTimer* Timer = nullptr;
  UInt64 Started = 0;
  std::vector<UInt64> Ticks;
};

TEST_F(FrameTimerTest, TicksComeAnIntervalApartAndTheRateIsCountedPerSecond) {
  EXPECT_EQ(1000, Timer->Interval());
  EXPECT_EQ(TKorvaneTimerMode::Synchronized, Timer->Mode());
  EXPECT_FALSE(Timer->Active());
  EXPECT_FALSE(Timer->Started()) << "created suspended";
  EXPECT_EQ(tpHigher, Timer->Priority());
  Timer->SetInterval(16);
  Record();
  Start();
  Advance(999);
  EXPECT_EQ(0, Timer->FPS()) << "before the first full second";
  ASSERT_EQ(62u, Ticks.size());
  for (size_t i = 0; i < Ticks.size(); ++i) EXPECT_EQ(16 * (i + 1), Ticks[i]);
  Advance(1);
  EXPECT_FLOAT_EQ(62, Timer->FPS());
  Advance(1000);
  // The tick at 2000 ms closes the second window: 125 ticks in two seconds,
  // 62.5 a second, counted 62 and 63.
  EXPECT_FLOAT_EQ(63, Timer->FPS());
  EXPECT_EQ(125u, Ticks.size());
  // A longer interval takes effect from the last tick.
  Ticks.clear();
  Timer->SetInterval(100);
  Advance(250);
  EXPECT_EQ((std::vector<UInt64>{2100, 2200}), Ticks);
}

TEST_F(FrameTimerTest, ASecondWithoutTicksKeepsTheRateAndTicksCountWithoutAHandler) {
  Timer->SetInterval(250);
  Start();  // no handler
  Advance(1000);
  EXPECT_FLOAT_EQ(4, Timer->FPS());
  Timer->SetInterval(5000);
  Advance(1000);
  EXPECT_FLOAT_EQ(4, Timer->FPS()) << "a window without ticks leaves the rate";
  Timer->SetInterval(0);  // a tick on every turn
  Record();
  Advance(3);
  EXPECT_GE(Ticks.size(), 3u);
}

TEST_F(FrameTimerTest, InactiveTimersTickNoMoreAndResume) {
  Timer->SetInterval(10);
  Record();
  Start();
  Advance(25);
  EXPECT_EQ(2u, Ticks.size());
  Timer->SetActive(false);
  EXPECT_FALSE(Timer->Active());
  const Int64 turns = Timer->LoopCount();
  Clock->Advance(100'000'000);
  Application->ProcessMessages();
  EXPECT_EQ(2u, Ticks.size());
  EXPECT_FALSE(Timer->Finished()) << "paused, not ended";
  EXPECT_LE(Timer->LoopCount(), turns + 1);
  Timer->SetActive(true);
  Settle();
  EXPECT_EQ(3u, Ticks.size()) << "due at once after the pause";
  Timer->SetActive(false);
  FreeAndNil(Timer);  // a paused timer ends cleanly
}

TEST_F(FrameTimerTest, QueuedTicksPileUpAndAreDroppedWithTheTimer) {
  Timer->SetInterval(10);
  Timer->SetMode(TKorvaneTimerMode::Enqueued);
  int ticks = 0;
  Timer->SetOnTimer([&](TObject*) { ++ticks; });
  Start();
  for (int i = 0; i < 30; ++i) {
    Clock->Advance(1'000'000);
    const Int64 seen = Timer->LoopCount();
    while (Timer->LoopCount() < seen + 2) {
    }  // the loop does not wait for the main thread
  }
  EXPECT_EQ(0, ticks);
  Application->ProcessMessages();
  EXPECT_EQ(3, ticks) << "three queued ticks run in a row";
  // Switching back delivers the next tick synchronously.
  Timer->SetMode(TKorvaneTimerMode::Synchronized);
  Advance(10);
  EXPECT_EQ(4, ticks);
  Timer->SetMode(TKorvaneTimerMode::Enqueued);
  Clock->Advance(10'000'000);
  const Int64 seen = Timer->LoopCount();
  while (Timer->LoopCount() < seen + 2) {
  }
  FreeAndNil(Timer);
  Application->ProcessMessages();
  EXPECT_EQ(4, ticks) << "the queued tick went with the timer";
}

TEST_F(FrameTimerTest, DestroyingTheTimerDuringASynchronousTickDoesNotDeadlockOrCallTheHandler) {
  Timer->SetInterval(5);
  int ticks = 0;
  Timer->SetOnTimer([&](TObject*) { ++ticks; });
  Start();
  Clock->Advance(5'000'000);
  // The thread is now blocked handing the tick over; free it without serving
  // the queue first.
  while (Timer->LoopCount() < 2 && !Timer->Finished()) {
    Application->ProcessMessages();
    if (ticks > 0) break;
  }
  Clock->Advance(5'000'000);
  FreeAndNil(Timer);
  EXPECT_LE(ticks, 1);
}

const TTabledEvents kTimerEvents{"TKorvaneTimer.OnTimer"};

// The handler runs inside the tick the timer's thread hands over; freeing
// the timer there waits for that thread, which gives the hand-over up once
// it is asked to terminate.
TEST_F(FrameTimerTest, AHandlerThatFreesTheTimerEndsItInEitherMode) {
  for (TKorvaneTimerMode mode : {TKorvaneTimerMode::Synchronized, TKorvaneTimerMode::Enqueued})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      SCOPED_TRACE(std::string(mode == TKorvaneTimerMode::Synchronized ? "synchronized " : "enqueued ") +
                   HandlerKindName(kind));
      if (!Timer) Timer = TKorvaneTimer::Create();
      Timer->SetInterval(5);
      Timer->SetMode(mode);
      THandlerHost<TOnTimerEvent> host;
      Timer->SetOnTimer(host.Event(kind));
      host.Arm([this] { FreeAndNil(Timer); });
      Start();
      Clock->Advance(5'000'000);
      while (Timer) CheckSynchronize(1);  // the watchdog ends a hang
      EXPECT_TRUE(host.Ran());
      EXPECT_EQ(1, host.Calls());
    }
}

// A handler that raises is reported with the timer as its sender, one that
// freed the timer first without a sender: the exception handler may read
// the sender it is given (the sanitizer watches), in either mode.
TEST_F(FrameTimerTest, ARaisingHandlerIsReportedWithTheTimerOnlyWhileItLives) {
  for (TKorvaneTimerMode mode : {TKorvaneTimerMode::Synchronized, TKorvaneTimerMode::Enqueued})
    for (bool frees : {false, true})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(std::string(mode == TKorvaneTimerMode::Synchronized ? "synchronized " : "enqueued ") +
                     (frees ? "frees the timer and raises, " : "raises, ") + HandlerKindName(kind));
        if (!Timer) Timer = TKorvaneTimer::Create();
        Timer->SetInterval(5);
        Timer->SetMode(mode);
        std::vector<std::string> senders;
        Application->SetOnException([&](TObject* ASender, const Exception& E) {
          senders.push_back(ASender ? ASender->ClassName() : "nil");
          EXPECT_EQ("the handler raised", E.Message());
        });
        THandlerHost<TOnTimerEvent> host;
        Timer->SetOnTimer(host.Event(kind));
        host.Arm([this, frees] {
          if (frees) FreeAndNil(Timer);
          RaiseHandler()();
        });
        Start();
        Clock->Advance(5'000'000);
        while (!host.Ran() || senders.empty()) CheckSynchronize(1);  // the watchdog ends a hang
        EXPECT_EQ(std::vector<std::string>{frees ? "nil" : "TKorvaneTimer"}, senders);
        Application->SetOnException({});
        FreeAndNil(Timer);
      }
}

TEST_F(FrameTimerTest, AnExceptionInTheHandlerIsReportedAndTheTicksGoOn) {
  Timer->SetInterval(10);
  int reported = 0;
  Application->SetOnException([&](TObject*, const Exception& E) {
    EXPECT_EQ("frame failed", E.Message());
    ++reported;
  });
  int ticks = 0;
  Timer->SetOnTimer([&](TObject*) {
    if (++ticks == 1) throw Exception("frame failed");
  });
  Start();
  Advance(30);
  EXPECT_EQ(3, ticks);
  EXPECT_EQ(1, reported);
  EXPECT_FALSE(Timer->Finished());
}

}  // namespace
