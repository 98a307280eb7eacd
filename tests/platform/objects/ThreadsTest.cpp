/*
 * Checks worker threads, the queue of calls they hand to the main thread, and the locks, with the
 * test's own thread acting as the main thread. A call posted by a worker runs when that thread
 * serves the queue, for instance in CheckSynchronize or WaitFor, so a test decides when a call
 * runs by deciding when it serves. Workers report back through captured locals: atomics where the
 * main thread polls them, plain variables where a WaitFor or a join comes before the read. The
 * queue is shared by the tests, so the fixture empties it after each one.
 */
#include "platform/objects/Threads.h"

#include <gtest/gtest.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/Watchdog.h"

namespace ThreadsTestTypes {

using namespace Korvane::Platform;

// A thread that runs a function and reports its destruction.
class TWorker : public TThread {
  KORVANE_CLASS(TWorker, TThread)
 public:
  using TBody = std::function<void(TWorker*)>;
  // ADestroyed is written through by the destructor, so the flag must outlive the thread; null
  // means nobody is told. An empty ABody is allowed and leaves Execute with nothing to run.
  TWorker(bool ACreateSuspended, TBody ABody, std::atomic<bool>* ADestroyed = nullptr)
      : TThread(ACreateSuspended), FBody(std::move(ABody)), FDestroyed(ADestroyed) {}
  ~TWorker() override {
    // Set while the destructor runs, before the members and the TThread part are torn down.
    if (FDestroyed) FDestroyed->store(true);
  }
  std::atomic<bool> ExecuteRan{false};
  std::string Field = "alive";  // read by queued calls

 protected:
  void Execute() override {
    ExecuteRan = true;
    // Nothing is caught here: what FBody throws leaves Execute, and TThread keeps it for
    // FatalException.
    if (FBody) FBody(this);
  }

 private:
  TBody FBody;
  std::atomic<bool>* FDestroyed;
};

// A plain object for queued calls to aim at.
class TTarget : public TObject {
  KORVANE_CLASS(TTarget, TObject)
 public:
  // Ping writes through AJournal without a check, so a target made without a journal serves only
  // for Handled, as the aim of a call, or as an object to lock.
  explicit TTarget(std::vector<std::string>* AJournal = nullptr, std::string AName = "")
      : FJournal(AJournal), FName(std::move(AName)) {}
  void Ping() { FJournal->push_back(FName); }
  void Handled(TObject* Sender) {
    // Only noted here and compared by the test later, once WaitFor has returned.
    SenderSeen = Sender;
    ThreadSeen = GetCurrentThreadId();
  }
  TObject* SenderSeen = nullptr;
  TThreadID ThreadSeen = 0;

 private:
  std::vector<std::string>* FJournal;
  std::string FName;
};

}  // namespace ThreadsTestTypes

using namespace ThreadsTestTypes;

KORVANE_IMPLEMENT_CLASS(TWorker, "Korvane.Test")
KORVANE_IMPLEMENT_CLASS(TTarget, "Korvane.Test")

namespace {

class ThreadsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leaves nothing queued for the next test.
    for (;;) {
      // An exception from a queued call comes out of CheckSynchronize and leaves the calls behind
      // it queued. It is swallowed and the loop goes round again, until a round finds nothing to
      // run.
      try {
        if (!CheckSynchronize()) break;
      } catch (...) {
      }
    }
  }

  // Serves the main thread's queue until APredicate holds; false when it
  // does not within 10 s.
  template <class P>
  static bool ServeUntil(P APredicate) {
    // Taken from the standard steady clock, not from the platform's replaceable one, so the limit
    // also holds while a manual clock stands still.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The predicate comes first: when it already holds, no queued call is run.
    while (!APredicate()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      CheckSynchronize(5);
    }
    return true;
  }

  // Waits (without serving the queue) until AFlag is set; false after 10 s.
  static bool WaitForFlag(const std::atomic<bool>& AFlag) {
    // Meant for flags that are set without the main thread's help. A worker that needs its
    // Synchronize call run first would stay blocked while this loop spins, and the result would be
    // false.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!AFlag.load()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  TWatchdog FWatchdog;
};

TEST_F(ThreadsTest, TheTestThreadIsTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  EXPECT_EQ(GetCurrentThreadId(), MainThreadID());
  EXPECT_EQ(GetCurrentThreadId(), TThread::CurrentThreadID());
  // Starts as true, so the false expected below proves that the body ran, and ran off the main
  // thread.
  std::atomic<bool> onMain{true};
  TThreadID workerId = 0;
  TObjectPtr<TWorker> w(TWorker::Create(false, [&](TWorker* AThread) {
    onMain = IsMainThread();
    workerId = GetCurrentThreadId();
  }));
  w->WaitFor();
  EXPECT_FALSE(onMain);
  EXPECT_EQ(workerId, w->ThreadID());
  EXPECT_NE(MainThreadID(), workerId);
}

TEST_F(ThreadsTest, WaitForOnTheMainThreadServesSynchronizeAndCarriesExceptions) {
  TThreadID ranOn = 0;
  bool sawRun = false;
  std::string caught;
  TObjectPtr<TWorker> w(TWorker::Create(false, [&](TWorker* AThread) {
    TThread::Synchronize(AThread, [&] { ranOn = GetCurrentThreadId(); });
    sawRun = ranOn != 0;  // Synchronize returned only after the call ran
    try {
      // The call throws on the main thread, yet the error comes out of Synchronize on the worker
      // with its class intact. It is handled there, so it never leaves Execute and FatalException
      // stays null.
      TThread::Synchronize(AThread, [] { throw EConvertError("bad number"); });
    } catch (const EConvertError& E) {
      caught = std::string(E.ClassName()) + ": " + E.Message();
    }
  }));
  w->WaitFor();  // the worker's Synchronize calls need this thread
  EXPECT_EQ(MainThreadID(), ranOn);
  EXPECT_TRUE(sawRun);
  EXPECT_EQ("EConvertError: bad number", caught);
  EXPECT_TRUE(w->Finished());
  EXPECT_EQ(nullptr, w->FatalException());
}

TEST_F(ThreadsTest, FreeingARunningThreadTerminatesAndServesItsSynchronize) {
  std::atomic<bool> destroyed{false};
  std::atomic<int> rounds{0};
  TWorker* w = TWorker::Create(false, [&](TWorker* AThread) {
    while (!AThread->Terminated()) {
      // Free may arrive while the worker is blocked in this call. If the main thread then waited
      // without serving the queue, the worker would never get back to its look at Terminated and
      // neither side could go on.
      TThread::Synchronize(AThread, [&] { ++rounds; });
      TThread::Yield();
    }
  }, &destroyed);
  // More than two rounds show that the loop is well under way, so Free meets a running thread and
  // not one about to start.
  ASSERT_TRUE(ServeUntil([&] { return rounds > 2; }));
  w->Free();  // waits for Execute to see Terminated, serving Synchronize meanwhile
  EXPECT_TRUE(destroyed);
}

TEST_F(ThreadsTest, ANeverStartedThreadIsFreedWithoutRunning) {
  std::atomic<bool> destroyed{false};
  bool terminateRan = false;
  TWorker* w = TWorker::Create(true, nullptr, &destroyed);
  w->SetOnTerminate([&](TObject*) { terminateRan = true; });
  EXPECT_FALSE(w->Started());
  // A thread that was never started has no end to wait for, so WaitFor raises instead of blocking.
  EXPECT_THROW(w->WaitFor(), EThread);
  w->Free();
  EXPECT_TRUE(destroyed);
  // OnTerminate belongs to the end of a run; freeing a thread that never ran does not call it.
  EXPECT_FALSE(terminateRan);
}

TEST_F(ThreadsTest, FatalExceptionKeepsTheTypeAndOnTerminateRunsOnTheMainThread) {
  TTarget target;
  TObjectPtr<TWorker> w(TWorker::Create(true, [](TWorker*) { throw EReadError("truncated"); }));
  w->SetOnTerminate(TNotifyEvent(&target, &TTarget::Handled));
  w->Start();
  // A thread starts once. The second Start raises whether Execute is still running or already
  // over, which is open at this point.
  EXPECT_THROW(w->Start(), EThread);
  w->WaitFor();
  ASSERT_NE(nullptr, w->FatalException());
  EXPECT_STREQ("EReadError", w->FatalException()->ClassName());
  EXPECT_EQ("truncated", w->FatalException()->Message());
  // The pointer holds the original exception, so rethrowing it gives an EReadError that can be
  // caught by its own class.
  EXPECT_THROW(std::rethrow_exception(w->FatalExceptionPtr()), EReadError);
  EXPECT_EQ(w.get(), target.SenderSeen);
  // Execute failed on the worker, but its OnTerminate ran here, served by WaitFor before it
  // returned.
  EXPECT_EQ(MainThreadID(), target.ThreadSeen);
  EXPECT_TRUE(w->Finished());
}

TEST_F(ThreadsTest, AThreadThatFreesItselfRunsOnTerminateFirst) {
  std::atomic<bool> destroyed{false};
  std::atomic<bool> terminated{false};
  TWorker* w = TWorker::Create(true, nullptr, &destroyed);
  w->SetFreeOnTerminate(true);
  // Reads destroyed inside the handler, so the result records the order: it turns true only if the
  // destructor had not yet run.
  w->SetOnTerminate([&](TObject* Sender) { terminated = Sender != nullptr && !destroyed; });
  EXPECT_THROW(w->WaitFor(), EThread);  // not started yet
  w->Start();
  w = nullptr;  // gone once it finished
  // The queue has to be served here: OnTerminate runs on the main thread, and the thread frees
  // itself only after it.
  ASSERT_TRUE(ServeUntil([&] { return destroyed.load(); }));
  EXPECT_TRUE(terminated);
}

TEST_F(ThreadsTest, AnonymousThreadsRunAndFreeThemselves) {
  std::atomic<bool> ran{false};
  TThread* t = TThread::CreateAnonymousThread([&] { ran = true; });
  EXPECT_TRUE(t->FreeOnTerminate());
  EXPECT_FALSE(t->Started());
  t->Start();
  // Only the flag is used from here on. Once started, the thread may free itself at any moment, so
  // t must not be touched again.
  EXPECT_TRUE(WaitForFlag(ran));
}

TEST_F(ThreadsTest, CallsQueuedByAThreadThatFreedItselfAreDropped) {
  std::atomic<bool> destroyed{false};
  std::string seen = "never ran";
  TWorker* w = TWorker::Create(true, [&](TWorker* AThread) {
    // Queue does not wait, so the worker can end and free itself while this call, which holds its
    // bare pointer, is still in the queue.
    TThread::Queue(AThread, [AThread, &seen] { seen = AThread->Field; });
  }, &destroyed);
  w->SetFreeOnTerminate(true);
  w->Start();
  // Waits without serving the queue on purpose: ServeUntil could run the call while the thread
  // still lives, and the drop would go untested.
  ASSERT_TRUE(WaitForFlag(destroyed));
  EXPECT_FALSE(CheckSynchronize());  // the call would have read the freed thread
  EXPECT_EQ("never ran", seen);
}

TEST_F(ThreadsTest, QueueRunsAtOnceOnTheMainThreadAndLaterCallsWaitForTheNextRound) {
  std::vector<std::string> journal;
  // On the main thread Queue runs the call directly, while ForceQueue puts it in the queue even
  // there.
  TThread::Queue(nullptr, [&] { journal.push_back("queued at once"); });
  TThread::ForceQueue(nullptr, [&] {
    journal.push_back("forced 1");
    TThread::ForceQueue(nullptr, [&] { journal.push_back("forced 2"); });
  });
  EXPECT_EQ(std::vector<std::string>{"queued at once"}, journal);
  // A round runs the calls that were there when it began. The first runs "forced 1", which queues
  // "forced 2" too late for it; the second runs "forced 2"; the third finds nothing and returns
  // false.
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ((std::vector<std::string>{"queued at once", "forced 1"}), journal);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ("forced 2", journal.back());
  EXPECT_FALSE(CheckSynchronize());
}

TEST_F(ThreadsTest, CallsFromAThreadRunInOrderAndSynchronizeWaitsBehindQueued) {
  std::vector<int> order;
  TObjectPtr<TWorker> w(TWorker::Create(false, [&](TWorker* AThread) {
    // The vector needs no lock because every push runs on the main thread. The calls add 0 to 49
    // and the Synchronize behind them adds 50, so there are 51 entries and each equals its index.
    for (int i = 0; i < 50; ++i) TThread::Queue(AThread, [&order, i] { order.push_back(i); });
    TThread::Synchronize(AThread, [&order] { order.push_back(50); });
  }));
  w->WaitFor();
  ASSERT_EQ(51u, order.size());
  for (int i = 0; i <= 50; ++i) EXPECT_EQ(i, order[static_cast<size_t>(i)]);
}

TEST_F(ThreadsTest, RemoveQueuedEventsDropsOnlyTheCallsForThatTarget) {
  std::vector<std::string> journal;
  TObjectPtr<TTarget> a(TTarget::Create(&journal, "a"));
  TObjectPtr<TTarget> b(TTarget::Create(&journal, "b"));
  // A call gets its target in two ways: from the object bound into a TThreadMethod, or from the
  // explicit second argument beside a lambda. RemoveQueuedEvents must match both, which leaves the
  // two calls for b in their order.
  TThread::ForceQueue(nullptr, TThread::TThreadMethod(a.get(), &TTarget::Ping));
  TThread::ForceQueue(nullptr, b.get(), [&] { journal.push_back("b explicit"); });
  TThread::ForceQueue(nullptr, a.get(), [&] { journal.push_back("a explicit"); });
  TThread::ForceQueue(nullptr, TThread::TThreadMethod(b.get(), &TTarget::Ping));
  TThread::RemoveQueuedEvents(a.get());
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ((std::vector<std::string>{"b explicit", "b"}), journal);
}

TEST_F(ThreadsTest, FreeingAnObjectDropsTheCallsAimedAtIt) {
  // Calls aimed at an object never run once it is freed, also when a call
  // earlier in the same round frees it.
  std::vector<std::string> journal;
  TTarget* a = TTarget::Create(&journal, "a");
  TTarget* b = TTarget::Create(&journal, "b");
  TTarget* c = TTarget::Create(&journal, "c");
  TThread::ForceQueue(nullptr, TThread::TThreadMethod(a, &TTarget::Ping));
  // Aimed at no object, so freeing one does not drop this call.
  TThread::ForceQueue(nullptr, [&] {
    journal.push_back("free c");
    FreeAndNil(c);
  });
  // Both calls for c are queued while it lives and lose their target within the round. The queue
  // holds a, "free c", c, c, b; a is freed before the round and c during it, which leaves "free c"
  // and "b".
  TThread::ForceQueue(nullptr, TThread::TThreadMethod(c, &TTarget::Ping));
  TThread::ForceQueue(nullptr, c, [&] { journal.push_back("c explicit"); });
  TThread::ForceQueue(nullptr, TThread::TThreadMethod(b, &TTarget::Ping));
  FreeAndNil(a);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ((std::vector<std::string>{"free c", "b"}), journal);
  b->Free();
}

TEST_F(ThreadsTest, FreeingTheTargetOfAPendingSynchronizeReleasesTheCaller) {
  std::promise<void> posted;
  // The hook tells that the worker's call has been posted. A promise can be set only once, so the
  // previous hook is put back as soon as the signal has come.
  auto previous = SetWakeMainThread([&] { posted.set_value(); });
  TTarget* target = TTarget::Create();
  std::atomic<bool> ran{false}, returned{false};
  TObjectPtr<TWorker> w(TWorker::Create(false, [&](TWorker* AThread) {
    TThread::Synchronize(AThread, target, [&] { ran = true; });
    returned = true;
  }));
  // Waiting on the future does not serve the queue, so the call is still pending when its target
  // is freed.
  ASSERT_EQ(std::future_status::ready,
            posted.get_future().wait_for(std::chrono::seconds(10)));
  SetWakeMainThread(previous);
  FreeAndNil(target);  // before the main thread ran the call
  // The queue is not served here either, so it is the free that lets Synchronize return and not a
  // run of the call.
  EXPECT_TRUE(WaitForFlag(returned));
  w->WaitFor();
  EXPECT_FALSE(ran);
}

TEST_F(ThreadsTest, AnExceptionInAQueuedCallLeavesTheRestQueued) {
  std::vector<std::string> journal;
  TThread::ForceQueue(nullptr, [&] { journal.push_back("1"); });
  TThread::ForceQueue(nullptr, [] { throw EListError("broken"); });
  TThread::ForceQueue(nullptr, [&] { journal.push_back("3"); });
  // The round stops at the call that throws. That call is used up, the one before it has run, and
  // "3" stays for the next round.
  EXPECT_THROW(CheckSynchronize(), EListError);
  EXPECT_EQ(std::vector<std::string>{"1"}, journal);
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ((std::vector<std::string>{"1", "3"}), journal);
}

TEST_F(ThreadsTest, CheckSynchronizeBelongsToTheMainThread) {
  std::atomic<bool> raised{false};
  TObjectPtr<TWorker> w(TWorker::Create(false, [&](TWorker*) {
    // Caught inside the body, since an error that left Execute would end up in FatalException and
    // not in the flag.
    try {
      CheckSynchronize();
    } catch (const EThread&) {
      raised = true;
    }
  }));
  w->WaitFor();
  EXPECT_TRUE(raised);
}

TEST_F(ThreadsTest, SleepAndTickCountsGoThroughTheClock) {
  // Given in nanoseconds: 5,000,000,000 are the 5000 ms read below. Sleep then moves this clock on
  // by 250 ms instead of waiting.
  auto clock = std::make_shared<TManualClock>(5'000'000'000);
  SetClock(clock);
  EXPECT_EQ(5000u, TThread::GetTickCount64());
  TThread::Sleep(250);
  EXPECT_EQ(5250u, TThread::GetTickCount64());
  EXPECT_EQ(5250u, TThread::GetTickCount());
  // Brings back the system clock, so later tests do not run on one that stands still.
  SetClock(nullptr);
}

// --- locks ------------------------------------------------------------------

TEST_F(ThreadsTest, MonitorIsRecursiveAndExcludesOtherThreads) {
  TObjectPtr<TTarget> obj(TTarget::Create());
  TMonitor::Enter(obj.get());
  EXPECT_TRUE(TMonitor::TryEnter(obj.get()));  // again, on the same thread
  // Keeps the two threads in step: 1, the other thread has tried while the monitor is held twice;
  // 2, one hold is given up; 3, it has tried again; 4, the last hold is gone.
  std::atomic<int> phase{0};
  // Each starts as the opposite of what is expected, so a step that did not run shows up as a
  // failure.
  bool whileHeld = true, afterOneExit = true, afterRelease = false, exitRaised = false;
  std::thread other([&] {
    whileHeld = TMonitor::TryEnter(obj.get(), 1);
    try {
      TMonitor::Exit(obj.get());
    } catch (const EMonitorLockException&) {
      exitRaised = true;
    }
    phase = 1;
    while (phase != 2) std::this_thread::yield();
    afterOneExit = TMonitor::TryEnter(obj.get());
    phase = 3;
    while (phase != 4) std::this_thread::yield();
    afterRelease = TMonitor::TryEnter(obj.get(), TMonitor::INFINITE);
    TMonitor::Exit(obj.get());
  });
  while (phase != 1) std::this_thread::yield();
  TMonitor::Exit(obj.get());  // still held once
  phase = 2;
  while (phase != 3) std::this_thread::yield();
  TMonitor::Exit(obj.get());
  phase = 4;
  other.join();
  EXPECT_FALSE(whileHeld);
  EXPECT_TRUE(exitRaised);
  EXPECT_FALSE(afterOneExit);
  EXPECT_TRUE(afterRelease);
  // Two enters were matched by two exits, so a third has nothing to leave and raises.
  EXPECT_THROW(TMonitor::Exit(obj.get()), EMonitorLockException);
}

// Given the object's life, a lock leaves alone the monitor of an object
// destroyed under it (nothing of the object is read then: the address
// checker would see it), and leaves the monitor as usual of an object that
// still lives or whose life had ended before the lock was taken.
TEST_F(ThreadsTest, MonitorLockWithALifeLeavesOnlyLivingObjects) {
  {
    TTarget* obj = TTarget::Create();
    // Declared before the lock and so destroyed after it: the token is still there when the lock
    // looks at its watch.
    TLifeToken life;
    TMonitorLock lock(obj, life.Watch());
    life.End();
    obj->Free();
  }
  for (const bool endedBefore : {false, true}) {
    SCOPED_TRACE(endedBefore);
    TObjectPtr<TTarget> obj(TTarget::Create());
    TLifeToken life;
    // A life that was over before the lock was taken says nothing about the object, so the lock
    // must still leave the monitor.
    if (endedBefore) life.End();
    {
      TMonitorLock lock(obj.get(), life.Watch());
      // Two nested holds, so the Exit below raises only if both locks have left; one left behind
      // would let it succeed.
      TMonitorLock again(obj.get(), life.Watch());
    }
    EXPECT_THROW(TMonitor::Exit(obj.get()), EMonitorLockException);  // no longer held
  }
}

// Whether thread AThread of this process is blocked in a wait with a
// timeout (the kernel's futex wait under a timed condition variable wait).
bool BlockedInATimedWait(pid_t AThread) {
  // The kernel writes the number of the system call the thread is blocked in, then its arguments
  // in hexadecimal. For a thread that is running it writes a word instead, so reading the number
  // fails and the answer is false.
  std::ifstream file("/proc/self/task/" + std::to_string(AThread) + "/syscall");
  long number = -1;
  if (!(file >> number) || number != SYS_futex) return false;
  // The first four arguments of futex: the address, the operation, the value and the pointer to
  // the timeout.
  unsigned long args[4] = {};
  for (unsigned long& a : args)
    if (!(file >> std::hex >> a)) return false;
  // Takes off the flag bits, such as the one for a private futex, which would spoil the comparison
  // with the plain commands.
  const unsigned long command = args[1] & FUTEX_CMD_MASK;
  return (command == FUTEX_WAIT || command == FUTEX_WAIT_BITSET) && args[3] != 0;
}

// The owner of a monitor frees its object while another thread waits for it
// with a timeout: the wait ends at its timeout without the monitor, and the
// waiter's use of the object is ordered before the object goes (a thread
// sanitizer finds no race there).
TEST_F(ThreadsTest, AWaiterTimesOutWhenTheOwnerFreesTheObject) {
  auto* obj = TTarget::Create();
  TMonitor::Enter(obj);
  std::atomic<pid_t> waiter{0};
  std::atomic<bool> returned{false};
  bool entered = true;
  std::thread other([&] {
    // The kernel's id of the thread, which is what /proc lists tasks by. It is published before
    // TryEnter so that the main thread can start looking.
    waiter = ::gettid();
    entered = TMonitor::TryEnter(obj, 300);
    returned = true;
  });
  // Freed once the other thread waits inside TryEnter, past its look at the
  // object.
  bool waiting = false;
  while (!waiting && !returned) waiting = waiter != 0 && BlockedInATimedWait(waiter);
  // The loop also ends when TryEnter came back unseen. The object is freed in either case, and the
  // check of waiting then tells the two apart.
  obj->Free();
  other.join();
  EXPECT_TRUE(waiting) << "the wait ended before it was seen";
  EXPECT_FALSE(entered);
}

TEST_F(ThreadsTest, LocksKeepCountersExact) {
  // Non-atomic counters guarded by each kind of lock.
  TObjectPtr<TTarget> obj(TTarget::Create());
  TObjectPtr<TCriticalSection> cs(TCriticalSection::Create());
  long monitorCount = 0, sectionCount = 0;
  Integer interlocked32 = 0;
  Int64 interlocked64 = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        TMonitor::Enter(obj.get());
        ++monitorCount;
        TMonitor::Exit(obj.get());
        {
          std::lock_guard guard(*cs);
          // The guard already holds the section, so this Enter is a second hold by the same thread
          // and needs its own Leave.
          cs->Enter();  // recursive
          ++sectionCount;
          cs->Leave();
        }
        TInterlocked::Increment(interlocked32);
        TInterlocked::Add(interlocked64, Int64{3});
      }
    });
  for (auto& t : threads) t.join();
  // Four threads of 5000 rounds make 20000, and the steps of 3 make 60000. A lost update in the
  // counters would leave a smaller number.
  EXPECT_EQ(20000, monitorCount);
  EXPECT_EQ(20000, sectionCount);
  EXPECT_EQ(20000, interlocked32);
  EXPECT_EQ(60000, interlocked64);
}

TEST_F(ThreadsTest, InterlockedResults) {
  Integer i = 5;
  Int64 l = 1LL << 40;
  EXPECT_EQ(6, TInterlocked::Increment(i));
  EXPECT_EQ(5, TInterlocked::Decrement(i));
  EXPECT_EQ((1LL << 40) + 1, TInterlocked::Increment(l));
  // Add returns the new value, 5 + 7 = 12, whereas Exchange and CompareExchange return the one
  // that was there before.
  EXPECT_EQ(12, TInterlocked::Add(i, 7));
  EXPECT_EQ(12, TInterlocked::Exchange(i, 20));
  EXPECT_EQ(20, TInterlocked::CompareExchange(i, 30, 99));  // no match: unchanged
  EXPECT_EQ(20, i);
  EXPECT_EQ(20, TInterlocked::CompareExchange(i, 30, 20));
  EXPECT_EQ(30, i);
  Integer top = INT32_MAX;
  EXPECT_EQ(INT32_MIN, TInterlocked::Increment(top));  // wraps around
  int x = 1, y = 2;
  int* p = &x;
  // The arguments are the target, the new value and the value to compare with. Here p holds &x and
  // is compared with &y, so it keeps its value.
  EXPECT_EQ(&x, TInterlocked::CompareExchange(p, &y, &y));
  EXPECT_EQ(&x, p);
  EXPECT_EQ(&x, TInterlocked::CompareExchange(p, &y, &x));
  EXPECT_EQ(&y, TInterlocked::Exchange(p, &x));
  EXPECT_EQ(&x, p);
}

TEST_F(ThreadsTest, ThreadListFollowsDuplicatesAndIsShared) {
  TThreadList<int> list;
  EXPECT_EQ(dupIgnore, list.Duplicates());
  // Traced through: ignoring duplicates gives {1, 2}, the refused 2 changes nothing, the accepted
  // 1 gives {1, 2, 1}, and Remove takes the first 1, leaving {2, 1}.
  list.Add(1);
  list.Add(1);
  list.Add(2);
  list.SetDuplicates(dupError);
  EXPECT_THROW(list.Add(2), EListError);
  list.SetDuplicates(dupAccept);
  list.Add(1);
  list.Remove(1);  // the first one
  {
    // LockList returns the list itself, not a copy, and keeps it locked, so each call needs its
    // own UnlockList and the reference is good only until then.
    auto& items = list.LockList();
    auto& again = list.LockList();  // recursive
    EXPECT_EQ(&items, &again);
    EXPECT_EQ((std::vector<int>{2, 1}), items);
    list.UnlockList();
    list.UnlockList();
  }
  list.Clear();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&list, t] {
      // The threads add separate ranges, 0 to 499, 1000 to 1499 and so on, so the 2000 entries do
      // not depend on how duplicates are treated.
      for (int i = 0; i < 500; ++i) list.Add(t * 1000 + i);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(2000u, list.LockList().size());
  list.UnlockList();
}

}  // namespace
