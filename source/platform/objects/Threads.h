// Threads and synchronisation: the main thread and its queue of calls,
// TThread, per-object monitors, critical sections, interlocked operations
// and the locked list.
//
// The main thread is the thread that runs the program's static initialisers
// (so the thread that first touches this module), or the thread that last
// called Application->Initialize(). Other threads hand work to it with
// TThread::Synchronize (waits for the call) and TThread::Queue (does not);
// the main thread runs that work in CheckSynchronize, which the application
// loop calls.
//
// Every entry of the queue records its target object: the object a TEvent
// is bound to, or the one given explicitly. Freeing any TObject drops the
// entries aimed at it, so a queued call never runs on a freed object; a
// thread blocked in Synchronize on such an entry is released without the
// call being run. The object an event is bound to is compared by address, so
// this holds for the usual classes whose TObject part starts the object (no
// interface listed before the TObject base); give the target explicitly
// otherwise.
//
// Time-outs of blocking waits (CheckSynchronize, TMonitor::TryEnter) are
// measured in real time: they wait for other threads, and a manual clock
// does not move by itself while a thread waits. Sleep and tick counts go
// through the injectable clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/objects/Object.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

KORVANE_DECLARE_EXCEPTION(EThread, Exception);
KORVANE_DECLARE_EXCEPTION(EMonitorLockException, Exception);

using TNotifyEvent = TEvent<void(TObject*)>;

// The operating system's id of a thread.
using TThreadID = uint64_t;

TThreadID GetCurrentThreadId();
TThreadID MainThreadID();
bool IsMainThread();

// Runs the calls that other threads queued or synchronised for the main
// thread, those present when it starts (calls queued meanwhile wait for the
// next call). When none is pending it first waits up to ATimeout
// milliseconds for one to arrive (or for the main thread to be woken).
// Returns whether it ran any. Must be called on the main thread (EThread
// otherwise). An exception raised by a synchronised call goes back to the
// thread that waits for it; one raised by a queued call leaves
// CheckSynchronize, and the calls after it stay queued for the next call.
bool CheckSynchronize(int ATimeout = 0);

// Installs AHook, called on the calling thread each time a call is queued or
// synchronised for the main thread, or the main thread is woken otherwise
// (Application->Terminate, a thread finishing), so a loop that sleeps
// elsewhere can wake up. Returns the hook it replaces; an empty hook removes
// it.
std::function<void()> SetWakeMainThread(std::function<void()> AHook);

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread : public TObject {
  KORVANE_CLASS(TThread, TObject)
 public:
  using TThreadProcedure = std::function<void()>;
  using TThreadMethod = TEvent<void()>;

  // A suspended thread waits for Start; otherwise it starts once
  // constructed (in AfterConstruction, so Execute sees the whole object).
  explicit TThread(bool ACreateSuspended);
  ~TThread() override;
  void AfterConstruction() override;
  // Asks the thread to stop and waits for it (unless called on the thread
  // itself), before any destructor runs.
  void BeforeDestruction() override;

  // Starts a thread created suspended; EThread when it was started already.
  void Start();
  // Sets Terminated; Execute is expected to check it and return.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool Started() const { return FStarted.load(); }
  // True once Execute and OnTerminate have run.
  bool Finished() const { return FFinished.load(); }

  // Waits until the thread has finished. On the main thread it keeps running
  // the calls other threads synchronise or queue meanwhile (so a worker
  // blocked in Synchronize cannot deadlock it); an exception raised by such a
  // queued call goes to Application->HandleException, as in the application
  // loop. EThread for a thread that was never started, for a thread that
  // frees itself (it may be gone before the wait ends) and when called on the
  // thread itself.
  void WaitFor();

  // When set, the thread frees itself on its own thread once Execute and
  // OnTerminate have run; nothing may use the object after Start then. A
  // thread that is never started is not freed by itself.
  bool FreeOnTerminate() const { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool AValue) { FFreeOnTerminate.store(AValue); }

  // A hint only: it is kept but not applied.
  TThreadPriority Priority() const { return FPriority.load(); }
  void SetPriority(TThreadPriority AValue) { FPriority.store(AValue); }

  // The thread's id once started (0 before).
  TThreadID ThreadID() const { return FThreadID.load(); }

  // The exception that escaped Execute, if any (read it once Finished).
  std::exception_ptr FatalExceptionPtr() const { return FFatalException; }
  // The same as an Exception, or nullptr when there was none or it was not
  // an Exception; it lives as long as the thread object.
  Exception* FatalException() const { return FFatalExceptionObject; }

  // Runs on the main thread (through Synchronize) after Execute, with the
  // thread as Sender. Not run for a thread that is freed without having been
  // started.
  TNotifyEvent OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(const TNotifyEvent& AValue) { FOnTerminate = AValue; }

  // Runs AProc on the main thread and waits for it; at once when called on
  // the main thread. An exception raised by AProc is raised again in the
  // caller with its type. AThread (may be nil) is the thread the call belongs
  // to, for RemoveQueuedEvents. The call's target is the object an event is
  // bound to, or ATarget; when the target is freed before the call ran, the
  // call is dropped and the caller returns without it having run. Once
  // AThread is asked to terminate, a call the main thread has begun is no
  // longer waited for (a handler that frees the thread's object waits for
  // the thread inside the call): AProc keeps by value what it needs.
  template <class F>
    requires(std::is_invocable_v<F&> && !std::is_same_v<std::decay_t<F>, TThreadMethod>)
  static void Synchronize(TThread* AThread, F&& AProc) {
    Synchronize(AThread, nullptr, TThreadProcedure(std::forward<F>(AProc)));
  }
  static void Synchronize(TThread* AThread, const TThreadMethod& AMethod);
  static void Synchronize(TThread* AThread, TObject* ATarget, TThreadProcedure AProc);

  // Posts AProc to run later on the main thread; runs it at once when called
  // on the main thread. Targets as for Synchronize.
  template <class F>
    requires(std::is_invocable_v<F&> && !std::is_same_v<std::decay_t<F>, TThreadMethod>)
  static void Queue(TThread* AThread, F&& AProc) {
    Queue(AThread, nullptr, TThreadProcedure(std::forward<F>(AProc)));
  }
  static void Queue(TThread* AThread, const TThreadMethod& AMethod);
  static void Queue(TThread* AThread, TObject* ATarget, TThreadProcedure AProc);

  // Like Queue, but always posts, on the main thread too.
  template <class F>
    requires(std::is_invocable_v<F&> && !std::is_same_v<std::decay_t<F>, TThreadMethod>)
  static void ForceQueue(TThread* AThread, F&& AProc) {
    ForceQueue(AThread, nullptr, TThreadProcedure(std::forward<F>(AProc)));
  }
  static void ForceQueue(TThread* AThread, const TThreadMethod& AMethod);
  static void ForceQueue(TThread* AThread, TObject* ATarget, TThreadProcedure AProc);

  // Drops the queued (not the synchronised) calls aimed at ATarget, or
  // posted for AThread. Freeing a thread object drops the calls posted for
  // it: queue with a nil thread a call that must outlive the thread.
  static void RemoveQueuedEvents(TObject* ATarget);
  static void RemoveQueuedEvents(TThread* AThread);

  // A thread, created suspended and freeing itself, that runs AProc.
  static TThread* CreateAnonymousThread(TThreadProcedure AProc);

  // Waits AMilliseconds of the clock's time.
  static void Sleep(Cardinal AMilliseconds);
  static void Yield();
  static TThreadID CurrentThreadID() { return GetCurrentThreadId(); }
  static Cardinal GetTickCount();
  static UInt64 GetTickCount64();

 protected:
  // The thread's work; runs on the thread, unless it was terminated before
  // it started. Every thread class overrides it; this one raises
  // EAbstractError (which becomes the FatalException).
  virtual void Execute();
  // Calls OnTerminate on the main thread when assigned.
  virtual void DoTerminate();

 private:
  static void Run(TThread* AThread);
  static void SynchronizeTo(TThread* AThread, const void* ATarget, TThreadProcedure AProc);
  void TerminateAndWait();
  // Waits for the thread (serving the main thread's queue on the main
  // thread) and joins it.
  void Join();

  std::thread FHandle;
  std::mutex FJoinLock;
  bool FCreateSuspended;
  std::atomic<bool> FStarted{false}, FFinished{false}, FTerminated{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<TThreadPriority> FPriority{tpNormal};
  std::atomic<TThreadID> FThreadID{0};
  std::exception_ptr FFatalException;
  Exception* FFatalExceptionObject = nullptr;
  TNotifyEvent FOnTerminate;
};

// A recursive lock per object, created on first use and released when the
// object is freed.
class TMonitor {
 public:
  static constexpr Cardinal INFINITE = 0xFFFFFFFF;

  static void Enter(TObject* AObject);
  // Waits up to ATimeout milliseconds (INFINITE: for ever); false when the
  // lock was not taken.
  static bool TryEnter(TObject* AObject, Cardinal ATimeout = 0);
  // EMonitorLockException when the calling thread does not hold the lock.
  static void Exit(TObject* AObject);
};

// Holds an object's monitor for a scope; a null object locks nothing.
// Given the object's life watch as well, it holds the monitor of an object
// that what runs under the lock (a host event) may destroy: the monitor of
// an object whose life this thread ended meanwhile went with it and is left
// alone. One whose life another thread ended is released: that thread's
// destruction waits for the lock (or for this thread) before the memory
// goes. An object whose life had ended already (one being destroyed) is
// left as usual.
class TMonitorLock {
 public:
  explicit TMonitorLock(const TObject* AObject) : FObject(const_cast<TObject*>(AObject)) {
    if (FObject) TMonitor::Enter(FObject);
  }
  TMonitorLock(const TObject* AObject, TLifeWatch ALife)
      : FObject(const_cast<TObject*>(AObject)), FLife(std::move(ALife)), FWatched(FLife.Alive()) {
    if (FObject) TMonitor::Enter(FObject);
  }
  ~TMonitorLock() {
    if (FObject && (!FWatched || !FLife.EndedHere())) TMonitor::Exit(FObject);
  }
  TMonitorLock(const TMonitorLock&) = delete;
  TMonitorLock& operator=(const TMonitorLock&) = delete;

 private:
  TObject* FObject;
  TLifeWatch FLife;
  bool FWatched = false;
};

// A recursive lock. Also usable with std::lock_guard and std::unique_lock.
class TCriticalSection : public TObject {
  KORVANE_CLASS(TCriticalSection, TObject)
 public:
  TCriticalSection() = default;

  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  bool TryEnter() { return FLock.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex FLock;
};

// Atomic operations on plain variables (aligned as the type requires).
// Increment, Decrement and Add return the new value; Exchange and
// CompareExchange the previous one. CompareExchange stores AValue only when
// the target equals AComparand.
class TInterlocked {
 public:
  static Integer Increment(Integer& ATarget) { return Add(ATarget, 1); }
  static Int64 Increment(Int64& ATarget) { return Add(ATarget, 1); }
  static Integer Decrement(Integer& ATarget) { return Add(ATarget, -1); }
  static Int64 Decrement(Int64& ATarget) { return Add(ATarget, -1); }
  static Integer Add(Integer& ATarget, Integer AIncrement) { return AddImpl(ATarget, AIncrement); }
  static Int64 Add(Int64& ATarget, Int64 AIncrement) { return AddImpl(ATarget, AIncrement); }

  static Integer Exchange(Integer& ATarget, Integer AValue) {
    return std::atomic_ref<Integer>(ATarget).exchange(AValue);
  }
  static Int64 Exchange(Int64& ATarget, Int64 AValue) {
    return std::atomic_ref<Int64>(ATarget).exchange(AValue);
  }
  template <class T>
  static T* Exchange(T*& ATarget, T* AValue) {
    return std::atomic_ref<T*>(ATarget).exchange(AValue);
  }

  static Integer CompareExchange(Integer& ATarget, Integer AValue, Integer AComparand) {
    return CompareExchangeImpl(ATarget, AValue, AComparand);
  }
  static Int64 CompareExchange(Int64& ATarget, Int64 AValue, Int64 AComparand) {
    return CompareExchangeImpl(ATarget, AValue, AComparand);
  }
  template <class T>
  static T* CompareExchange(T*& ATarget, T* AValue, T* AComparand) {
    return CompareExchangeImpl(ATarget, AValue, AComparand);
  }

 private:
  // Wraps around on overflow like the processor's add.
  template <class T>
  static T AddImpl(T& ATarget, T AIncrement) {
    using U = std::make_unsigned_t<T>;
    std::atomic_ref<T> target(ATarget);
    T old = target.load();
    T result;
    do {
      result = static_cast<T>(static_cast<U>(old) + static_cast<U>(AIncrement));
    } while (!target.compare_exchange_weak(old, result));
    return result;
  }
  template <class T>
  static T CompareExchangeImpl(T& ATarget, T AValue, T AComparand) {
    std::atomic_ref<T>(ATarget).compare_exchange_strong(AComparand, AValue);
    return AComparand;  // holds the previous value either way
  }
};

// A list shared between threads: LockList returns the list and holds the
// lock (recursively) until UnlockList. Add follows Duplicates (dupIgnore by
// default; dupError raises EListError). A plain class: make it a member or
// hold it in a std::unique_ptr.
template <class T>
class TThreadList {
 public:
  TThreadList() = default;
  TThreadList(const TThreadList&) = delete;
  TThreadList& operator=(const TThreadList&) = delete;

  std::vector<T>& LockList() {
    FLock.lock();
    return FList;
  }
  void UnlockList() { FLock.unlock(); }

  void Add(const T& AItem) {
    std::lock_guard guard(FLock);
    if (FDuplicates != dupAccept) {
      for (const T& item : FList)
        if (item == AItem) {
          if (FDuplicates == dupError) throw EListError("Duplicates not allowed");
          return;
        }
    }
    FList.push_back(AItem);
  }
  // Removes the first occurrence of AItem, if any.
  void Remove(const T& AItem) {
    std::lock_guard guard(FLock);
    for (auto it = FList.begin(); it != FList.end(); ++it)
      if (*it == AItem) {
        FList.erase(it);
        return;
      }
  }
  void Clear() {
    std::lock_guard guard(FLock);
    FList.clear();
  }

  TDuplicates Duplicates() const { return FDuplicates.load(); }
  void SetDuplicates(TDuplicates AValue) { FDuplicates.store(AValue); }

 private:
  std::recursive_mutex FLock;
  std::vector<T> FList;
  std::atomic<TDuplicates> FDuplicates{dupIgnore};
};

namespace Detail {
// Called by TObject's destructor: drops the queued and synchronised calls
// aimed at AObject (or posted for it, when it is a thread) and its monitor.
// Costs two relaxed atomic loads while there are none.
void ObjectDestroyed(TObject* AObject) noexcept;
// Called when Free begins: drops the queued and synchronised calls aimed at
// AObject, so that none runs on it while it is destroyed (a wait for a
// thread during the destruction serves the queue).
void ObjectDestroying(TObject* AObject) noexcept;
// Makes the calling thread the main thread.
void SetMainThread();
// Wakes the main thread when it waits in CheckSynchronize.
void WakeMainThread();
// CheckSynchronize with a handler for exceptions raised by queued calls:
// AHandleException runs inside the catch block and the remaining calls still
// run. Must be called on the main thread.
bool ProcessQueue(int ATimeout, const std::function<void()>& AHandleException);
}  // namespace Detail

}  // namespace Korvane::Platform
