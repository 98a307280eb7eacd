/*
 * Checks how the application object serves work on the main thread: calls queued by any thread,
 * timers, and exceptions thrown out of queued calls. The tests queue calls or set a timer, let
 * ProcessMessages, Pump, Run or a thread's WaitFor serve them, then compare a captured log or
 * local journal with the expected order. The clock, the exception handler and the main thread's
 * identity outlive a single test, so they are put back before the next one starts.
 */
#include "platform/objects/Application.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/objects/Timers.h"
#include "platform/Watchdog.h"

using namespace Korvane::Platform;

namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  // The handler goes first: it may hold references to locals of the test body, which are gone by
  // now. The loop then runs leftover calls until CheckSynchronize finds none, so none leaks into
  // the next test.
  void TearDown() override {
    Application->SetOnException(nullptr);
    while (CheckSynchronize()) {
    }
  }
  TWatchdog FWatchdog;
};

TEST_F(ApplicationTest, ExceptionsFromQueuedCallsAreReportedAndTheRestRuns) {
  struct TCase {
    const char* Name;
    std::function<void()> Raise;
    std::vector<std::string> Logged;
  } cases[] = {
      {"ours", [] { throw EConvertError("bad number"); }, {"EConvertError: bad number", "next"}},
      {"silent", [] { Abort(); }, {"next"}},
      {"standard", [] { throw std::runtime_error("disk full"); }, {"Exception: disk full", "next"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLogCapture log;
    TThread::ForceQueue(nullptr, c.Raise);
    // Shares one ProcessMessages with the throwing call, so "next" in the log proves that the
    // exception did not end the round.
    TThread::ForceQueue(nullptr, [] { Log::d("next"); });
    Application->ProcessMessages();
    EXPECT_EQ(c.Logged, log.Lines());
  }
}

TEST_F(ApplicationTest, OnExceptionReplacesTheLogAndCannotBreakTheLoop) {
  TLogCapture log;
  std::vector<std::string> seen;
  // Abort never reaches this handler, hence two entries for three throwing calls. Its own
  // exception, thrown for "again", falls back to the log.
  Application->SetOnException([&](TObject* Sender, const Exception& E) {
    seen.push_back(std::string(E.ClassName()) + ": " + E.Message() +
                   (Sender == Application ? " from the application" : ""));
    if (E.Message() == "again") throw EInvalidOpException("handler failed");
  });
  TThread::ForceQueue(nullptr, [] { throw EListError("index"); });
  TThread::ForceQueue(nullptr, [] { Abort(); });
  TThread::ForceQueue(nullptr, [] { throw Exception("again"); });
  TThread::ForceQueue(nullptr, [] { Log::d("still running"); });
  EXPECT_NO_THROW(Application->ProcessMessages());
  EXPECT_EQ((std::vector<std::string>{"EListError: index from the application",
                                      "Exception: again from the application"}),
            seen);
  EXPECT_EQ((std::vector<std::string>{"EInvalidOpException: handler failed", "still running"}),
            log.Lines());
}

TEST_F(ApplicationTest, WaitForReportsExceptionsOfTheCallsItServes) {
  TLogCapture log;
  std::atomic<bool> synchronized{false};
  TObjectPtr<TThread> w(TThread::CreateAnonymousThread([&] {
    TThread::Queue(nullptr, [] { throw EReadError("queued failure"); });
    TThread::Synchronize(nullptr, [&] { synchronized = true; });
  }));
  // The thread object is still read after it ends, and the pointer w frees it.
  w->SetFreeOnTerminate(false);
  w->SetOnTerminate([](TObject*) { throw EWriteError("terminate failure"); });
  w->Start();
  EXPECT_NO_THROW(w->WaitFor());
  EXPECT_TRUE(synchronized);
  // Both exceptions were thrown in calls served by WaitFor, not in the thread's own body, so the
  // thread holds none.
  EXPECT_EQ(nullptr, w->FatalException());
  EXPECT_EQ((std::vector<std::string>{"EReadError: queued failure",
                                      "EWriteError: terminate failure"}),
            log.Lines());
}

TEST_F(ApplicationTest, ProcessMessagesBelongsToTheMainThread) {
  std::atomic<bool> raised{false};
  std::thread other([&] {
    try {
      Application->ProcessMessages();
    } catch (const EThread&) {
      raised = true;
    }
  });
  other.join();
  EXPECT_TRUE(raised);
}

TEST_F(ApplicationTest, InitializeMakesTheCallingThreadTheMainThread) {
  bool mainThere = false;
  std::thread other([&] {
    Application->Initialize();
    mainThere = IsMainThread();
  });
  other.join();
  EXPECT_FALSE(IsMainThread());
  // Without this the finished thread would stay the main thread, and ProcessMessages would raise
  // EThread in later tests.
  Application->Initialize();  // back to the test's thread
  EXPECT_TRUE(IsMainThread());
  EXPECT_TRUE(mainThere);
}

TEST_F(ApplicationTest, PumpNeedsAManualClockAndASensibleStep) {
  SetClock(nullptr);
  EXPECT_THROW(Application->Pump(10, 1), EInvalidOpException);
  auto clock = std::make_shared<TManualClock>();
  SetClock(clock);
  EXPECT_THROW(Application->Pump(10, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(Application->Pump(-1, 1), EArgumentOutOfRangeException);
  std::vector<UInt64> seen;
  TObjectPtr<TTimer> t(TTimer::Create(nullptr));
  t->SetInterval(1);
  t->SetOnTimer([&](TObject*) { seen.push_back(GetTickCount64()); });
  Application->Pump(10, 4);  // steps of 4, 4 and 2 ms
  // The timer fires once per step, not once per elapsed millisecond: three times in 10 ms despite
  // its interval of 1.
  EXPECT_EQ((std::vector<UInt64>{4, 8, 10}), seen);
  Application->Pump(0, 4);  // processes once without advancing
  EXPECT_EQ(3u, seen.size());
  SetClock(nullptr);
}

TEST_F(ApplicationTest, RunSleepsUntilATimerIsDueOrACallArrivesAndEndsOnTerminate) {
  SetClock(nullptr);
  // An application object of its own: Terminated stays set after Run.
  TObjectPtr<TApplication> app(TApplication::Create(nullptr));
  std::vector<std::string> journal;
  TObjectPtr<TTimer> timer(TTimer::Create(nullptr));
  TThread* worker = nullptr;
  timer->SetInterval(5);
  timer->SetOnTimer([&](TObject*) {
    // Disabled at once, so that a second tick can't start another worker.
    timer->SetEnabled(false);
    journal.push_back("timer");
    worker = TThread::CreateAnonymousThread([&] {
      // Runs on the looping thread, as the timer does, so the journal needs no lock.
      TThread::Synchronize(nullptr, [&] { journal.push_back("synchronized"); });
      app->Terminate();  // from another thread, while the loop sleeps
    });
    worker->SetFreeOnTerminate(false);
    worker->Start();
  });
  app->Run();
  EXPECT_TRUE(app->Terminated());
  EXPECT_EQ((std::vector<std::string>{"timer", "synchronized"}), journal);
  ASSERT_NE(nullptr, worker);
  worker->WaitFor();
  worker->Free();
}

}  // namespace
