#include "platform/objects/Threads.h"

#include <chrono>
#include <deque>
#include <memory>

#include "platform/native/Os.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TThread, "System.Classes")
KORVANE_IMPLEMENT_CLASS(TCriticalSection, "System.SyncObjs")

namespace {

// Entries of the main thread's queue with a target or a thread: while it is
// zero, freeing an object has no call to drop. Constant-initialised, so
// objects freed at any time may read it.
constinit std::atomic<int> GWatched{0};
constinit std::atomic<TThreadID> GMainThreadID{0};

// What a thread blocked in Synchronize waits for.
struct TSyncState {
  std::mutex Lock;
  std::condition_variable Completed;
  bool Done = false;
  std::exception_ptr Error;
  // The thread that waits (nil for none) and whether the main thread has
  // begun the call: a call that has begun is given up once the thread is
  // asked to terminate (the main thread may be waiting for it inside the
  // call).
  const TThread* Thread = nullptr;
  std::atomic<bool> Begun{false};
};

struct TEntry {
  uint64_t Serial = 0;
  TThread::TThreadProcedure Proc;
  const void* Target = nullptr;
  const TThread* Thread = nullptr;
  std::shared_ptr<TSyncState> Sync;  // nullptr for a queued call

  bool Watched() const { return Target != nullptr || Thread != nullptr; }
};

struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable Arrived;  // an entry arrived, or the main thread is woken
  std::deque<TEntry> Entries;
  uint64_t NextSerial = 1;
  bool Woken = false;
  std::function<void()> WakeHook;
  // The entry the main thread runs now, so a thread that frees itself can
  // wait until no call aimed at it is running.
  const void* RunningTarget = nullptr;
  const TThread* RunningThread = nullptr;
  std::condition_variable RunFinished;
  // The synchronised calls the main thread runs now (nested runs stack up).
  std::vector<std::shared_ptr<TSyncState>> RunningSync;
};

// Never destroyed: objects freed during the program's exit still reach it.
TSyncQueue& SyncQueue() {
  static TSyncQueue* q = new TSyncQueue;
  return *q;
}

[[maybe_unused]] const TThreadID GInitialMainThread = MainThreadID();

void Complete(TSyncState& AState, std::exception_ptr AError) {
  {
    std::lock_guard guard(AState.Lock);
    AState.Error = std::move(AError);
    AState.Done = true;
  }
  AState.Completed.notify_all();
}

void Post(TThread* AThread, const void* ATarget, TThread::TThreadProcedure AProc,
          std::shared_ptr<TSyncState> ASync) {
  auto& q = SyncQueue();
  std::function<void()> hook;
  {
    std::lock_guard guard(q.Lock);
    TEntry entry;
    entry.Serial = q.NextSerial++;
    entry.Proc = std::move(AProc);
    entry.Target = ATarget;
    entry.Thread = AThread;
    entry.Sync = std::move(ASync);
    if (entry.Watched()) GWatched.fetch_add(1, std::memory_order_relaxed);
    q.Entries.push_back(std::move(entry));
    hook = q.WakeHook;
  }
  q.Arrived.notify_all();
  if (hook) hook();
}

// Takes the entries that APredicate selects out of the queue; they are
// destroyed by the caller, outside the lock (their procedures may hold
// objects whose destructors come back here).
template <class P>
std::vector<TEntry> Extract(P APredicate) {
  auto& q = SyncQueue();
  std::vector<TEntry> taken;
  std::lock_guard guard(q.Lock);
  for (auto it = q.Entries.begin(); it != q.Entries.end();) {
    if (APredicate(*it)) {
      if (it->Watched()) GWatched.fetch_sub(1, std::memory_order_relaxed);
      taken.push_back(std::move(*it));
      it = q.Entries.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

// Releases the threads waiting for dropped synchronised calls.
void ReleaseDropped(std::vector<TEntry>& ADropped) {
  for (auto& e : ADropped)
    if (e.Sync) Complete(*e.Sync, nullptr);
}

void CheckMainThread(const char* AWhat) {
  if (!IsMainThread())
    throw EThread(Format("%s called from thread %d, which is not the main thread",
                         {AWhat, static_cast<unsigned long long>(GetCurrentThreadId())}));
}

// --- monitors ---------------------------------------------------------------

}  // namespace

// A monitor lives with its object (TObject::FMonitor) and goes with it, so
// freeing an object costs no search however many monitors exist. A thread
// inside Enter or Exit holds a reference of its own: one woken by the last
// Exit of a thread that then frees the object still finds a live monitor.
struct Detail::TMonitorState {
  std::mutex Lock;
  std::condition_variable Released;
  TThreadID Owner = 0;
  int Count = 0;
  std::atomic<int> Refs{1};  // the object's, plus one per thread using it
};

struct Detail::TMonitorSlot {
  static std::atomic<TMonitorState*>& Of(const TObject* AObject) { return AObject->FMonitor; }
};

namespace {

using Detail::TMonitorSlot;
using Detail::TMonitorState;

void ReleaseMonitor(TMonitorState* AMonitor) {
  if (AMonitor->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete AMonitor;
}

// The monitor of AObject with a reference for the caller (ReleaseMonitor),
// made when ACreate and there is none; nullptr otherwise.
TMonitorState* AcquireMonitor(const TObject* AObject, bool ACreate) {
  std::atomic<TMonitorState*>& slot = TMonitorSlot::Of(AObject);
  TMonitorState* m = slot.load(std::memory_order_acquire);
  if (!m) {
    if (!ACreate) return nullptr;
    auto* made = new TMonitorState;
    if (slot.compare_exchange_strong(m, made, std::memory_order_acq_rel, std::memory_order_acquire))
      m = made;
    else
      delete made;  // another thread made it first
  }
  // Released: the object's owner may free it while this thread waits, and
  // its last release (acquiring) must see this thread done with the object
  // (reading its slot above) before the object's memory goes.
  m->Refs.fetch_add(1, std::memory_order_acq_rel);
  return m;
}

struct TMonitorRef {
  TMonitorState* M;
  ~TMonitorRef() {
    if (M) ReleaseMonitor(M);
  }
};

void DropMonitor(const TObject* AObject) {
  std::atomic<TMonitorState*>& slot = TMonitorSlot::Of(AObject);
  if (!slot.load(std::memory_order_relaxed)) return;
  if (TMonitorState* m = slot.exchange(nullptr, std::memory_order_acq_rel)) ReleaseMonitor(m);
}

// --- anonymous threads ------------------------------------------------------

class TAnonymousThread : public TThread {
  KORVANE_CLASS(TAnonymousThread, TThread)
 public:
  explicit TAnonymousThread(TThreadProcedure AProc) : TThread(true), FProc(std::move(AProc)) {
    SetFreeOnTerminate(true);
  }

 protected:
  void Execute() override {
    if (FProc) FProc();
  }

 private:
  TThreadProcedure FProc;
};

}  // namespace

KORVANE_IMPLEMENT_CLASS(TAnonymousThread, "System.Classes")

// ---------------------------------------------------------------------------
// The main thread

TThreadID GetCurrentThreadId() {
  thread_local const TThreadID id = static_cast<TThreadID>(Native::CurrentThreadId());
  return id;
}

TThreadID MainThreadID() {
  TThreadID id = GMainThreadID.load();
  if (id != 0) return id;
  const TThreadID self = GetCurrentThreadId();
  return GMainThreadID.compare_exchange_strong(id, self) ? self : id;
}

bool IsMainThread() { return GetCurrentThreadId() == MainThreadID(); }

bool CheckSynchronize(int ATimeout) { return Detail::ProcessQueue(ATimeout, nullptr); }

std::function<void()> SetWakeMainThread(std::function<void()> AHook) {
  auto& q = SyncQueue();
  std::lock_guard guard(q.Lock);
  std::swap(q.WakeHook, AHook);
  return AHook;
}

namespace Detail {

void SetMainThread() { GMainThreadID.store(GetCurrentThreadId()); }

void WakeMainThread() {
  auto& q = SyncQueue();
  std::function<void()> hook;
  {
    std::lock_guard guard(q.Lock);
    q.Woken = true;
    hook = q.WakeHook;
  }
  q.Arrived.notify_all();
  if (hook) hook();
}

bool ProcessQueue(int ATimeout, const std::function<void()>& AHandleException) {
  CheckMainThread("CheckSynchronize");
  auto& q = SyncQueue();
  std::unique_lock lock(q.Lock);
  if (q.Entries.empty() && ATimeout > 0) {
    q.Arrived.wait_for(lock, std::chrono::milliseconds(ATimeout),
                       [&] { return !q.Entries.empty() || q.Woken; });
    q.Woken = false;
  }
  if (q.Entries.empty()) return false;
  // Only the entries present now: calls queued by these run next time.
  const uint64_t last = q.Entries.back().Serial;
  bool ran = false;
  while (!q.Entries.empty() && q.Entries.front().Serial <= last) {
    // The entry is destroyed before the lock is taken again.
    TEntry entry = std::move(q.Entries.front());
    q.Entries.pop_front();
    if (entry.Watched()) GWatched.fetch_sub(1, std::memory_order_relaxed);
    const void* outerTarget = std::exchange(q.RunningTarget, entry.Target);
    const TThread* outerThread = std::exchange(q.RunningThread, entry.Thread);
    std::shared_ptr<TSyncState> begun = entry.Sync;
    if (begun) {
      q.RunningSync.push_back(begun);
      begun->Begun.store(true);
    }
    lock.unlock();
    if (begun && begun->Thread && begun->Thread->Terminated()) {
      std::lock_guard guard(begun->Lock);
      begun->Completed.notify_all();
    }
    ran = true;
    {
      TEntry running = std::move(entry);
      // Marks the end of the run however it ends; a call run inside another
      // (a handler waiting for a thread) restores the outer one.
      const TFinally end([&q, outerTarget, outerThread, sync = begun.get()] {
        {
          std::lock_guard guard(q.Lock);
          if (sync) std::erase_if(q.RunningSync, [sync](const auto& AState) { return AState.get() == sync; });
          q.RunningTarget = outerTarget;
          q.RunningThread = outerThread;
        }
        q.RunFinished.notify_all();
      });
      if (running.Sync) {
        std::exception_ptr error;
        try {
          running.Proc();
        } catch (...) {
          error = std::current_exception();
        }
        // Completed outside the catch block, so the waiting thread raises
        // the exception once this thread is done with it.
        Complete(*running.Sync, std::move(error));
      } else if (AHandleException) {
        try {
          running.Proc();
        } catch (...) {
          AHandleException();
        }
      } else {
        running.Proc();
      }
    }
    lock.lock();
  }
  return ran;
}

void ObjectDestroying(TObject* AObject) noexcept {
  if (GWatched.load(std::memory_order_relaxed) == 0) return;
  const void* target = AObject;
  std::vector<TEntry> dropped = Extract([&](const TEntry& e) { return e.Target == target; });
  ReleaseDropped(dropped);
}

void ObjectDestroyed(TObject* AObject) noexcept {
  DropMonitor(AObject);
  if (GWatched.load(std::memory_order_relaxed) == 0) return;
  const void* target = AObject;
  std::vector<TEntry> dropped =
      Extract([&](const TEntry& e) { return e.Target == target || e.Thread == target; });
  ReleaseDropped(dropped);
}

}  // namespace Detail

// ---------------------------------------------------------------------------
// TThread: the queue

void TThread::Synchronize(TThread* AThread, const TThreadMethod& AMethod) {
  SynchronizeTo(AThread, AMethod.Data(), [AMethod] { AMethod(); });
}

void TThread::Synchronize(TThread* AThread, TObject* ATarget, TThreadProcedure AProc) {
  SynchronizeTo(AThread, ATarget, std::move(AProc));
}

void TThread::SynchronizeTo(TThread* AThread, const void* ATarget, TThreadProcedure AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  auto state = std::make_shared<TSyncState>();
  state->Thread = AThread;
  Post(AThread, ATarget, std::move(AProc), state);
  std::unique_lock lock(state->Lock);
  // A handler that frees the thread's object waits for the thread inside
  // the call: once termination is asked for, a call that has begun is not
  // waited for any longer (it keeps what it captured by value).
  state->Completed.wait(lock, [&] {
    return state->Done || (AThread && AThread->Terminated() && state->Begun.load());
  });
  if (state->Error) std::rethrow_exception(state->Error);
}

void TThread::Queue(TThread* AThread, const TThreadMethod& AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  Post(AThread, AMethod.Data(), [AMethod] { AMethod(); }, nullptr);
}

void TThread::Queue(TThread* AThread, TObject* ATarget, TThreadProcedure AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  Post(AThread, ATarget, std::move(AProc), nullptr);
}

void TThread::ForceQueue(TThread* AThread, const TThreadMethod& AMethod) {
  Post(AThread, AMethod.Data(), [AMethod] { AMethod(); }, nullptr);
}

void TThread::ForceQueue(TThread* AThread, TObject* ATarget, TThreadProcedure AProc) {
  Post(AThread, ATarget, std::move(AProc), nullptr);
}

void TThread::RemoveQueuedEvents(TObject* ATarget) {
  if (!ATarget) return;
  const void* target = ATarget;
  auto dropped = Extract([&](const TEntry& e) { return !e.Sync && e.Target == target; });
}

void TThread::RemoveQueuedEvents(TThread* AThread) {
  if (!AThread) return;
  auto dropped = Extract([&](const TEntry& e) { return !e.Sync && e.Thread == AThread; });
}

// ---------------------------------------------------------------------------
// TThread

TThread::TThread(bool ACreateSuspended) : FCreateSuspended(ACreateSuspended) {}

TThread::~TThread() {
  if (FHandle.joinable()) {
    if (FHandle.get_id() == std::this_thread::get_id())
      FHandle.detach();  // freeing itself: its procedure returns next
    else
      TerminateAndWait();  // freed without Free (a failed construction)
  }
}

void TThread::AfterConstruction() {
  inherited::AfterConstruction();
  if (!FCreateSuspended) Start();
}

void TThread::BeforeDestruction() {
  inherited::BeforeDestruction();
  if (!Started()) return;
  if (ThreadID() == GetCurrentThreadId()) {
    // Freeing itself: drop what it still has queued, and let a call aimed
    // at it that the main thread runs now finish before its fields go.
    const void* self = this;
    {
      auto dropped = Extract([&](const TEntry& e) { return e.Target == self || e.Thread == this; });
      ReleaseDropped(dropped);
    }
    auto& q = SyncQueue();
    std::unique_lock lock(q.Lock);
    q.RunFinished.wait(lock, [&] { return q.RunningTarget != self && q.RunningThread != this; });
    return;
  }
  TerminateAndWait();
}

void TThread::TerminateAndWait() {
  Terminate();
  if (Started() && ThreadID() != GetCurrentThreadId()) Join();
}

void TThread::Join() {
  if (IsMainThread()) {
    // A call run here (the thread's OnTerminate) may free the thread, whose
    // destruction joins it: nothing of it is touched afterwards.
    const TLifeWatch life = Life();
    const bool living = life.Alive();
    auto handle = [this, &life] { Application->HandleException(life.Alive() ? this : nullptr); };
    auto& q = SyncQueue();
    while (!Finished()) {
      Detail::ProcessQueue(0, handle);
      if (living && !life.Alive()) return;
      std::unique_lock lock(q.Lock);
      q.Arrived.wait(lock, [&] { return !q.Entries.empty() || Finished(); });
    }
  }
  std::lock_guard guard(FJoinLock);
  if (FHandle.joinable()) FHandle.join();
}

void TThread::Start() {
  std::lock_guard guard(FJoinLock);  // the new thread waits until FHandle is set
  bool expected = false;
  if (!FStarted.compare_exchange_strong(expected, true))
    throw EThread("Cannot call Start on a running or terminated thread");
  try {
    FHandle = std::thread(&TThread::Run, this);
  } catch (const std::system_error& E) {
    FStarted.store(false);
    throw EThread(Format("Thread creation error: %s", {E.what()}));
  }
}

void TThread::Terminate() {
  FTerminated.store(true);
  // Wakes the thread when it waits for a call the main thread is running.
  std::vector<std::shared_ptr<TSyncState>> running;
  {
    auto& q = SyncQueue();
    std::lock_guard guard(q.Lock);
    for (const auto& state : q.RunningSync)
      if (state->Thread == this) running.push_back(state);
  }
  for (const auto& state : running) {
    std::lock_guard guard(state->Lock);
    state->Completed.notify_all();
  }
}

void TThread::WaitFor() {
  if (!Started()) throw EThread("Cannot wait for a thread that was not started");
  if (FreeOnTerminate()) throw EThread("Cannot wait for a thread that frees itself");
  if (ThreadID() == GetCurrentThreadId()) throw EThread("A thread cannot wait for itself");
  Join();
}

void TThread::Execute() { AbstractError(ClassName(), "Execute"); }

void TThread::DoTerminate() {
  if (!FOnTerminate.Assigned()) return;
  Synchronize(this, this, [this] {
    const TLifeWatch life = Life();
    try {
      FOnTerminate(this);
    } catch (...) {
      Application->HandleException(life.Alive() ? this : nullptr);
    }
  });
}

void TThread::Run(TThread* AThread) {
  { std::lock_guard barrier(AThread->FJoinLock); }  // Start has set FHandle
  AThread->FThreadID.store(GetCurrentThreadId());
  try {
    if (!AThread->Terminated()) AThread->Execute();
  } catch (...) {
    AThread->FFatalException = std::current_exception();
  }
  const bool freeThread = AThread->FreeOnTerminate();
  try {
    AThread->DoTerminate();
  } catch (...) {
    if (!AThread->FFatalException) AThread->FFatalException = std::current_exception();
  }
  if (AThread->FFatalException) {
    // libstdc++ raises the stored object itself again, so the pointer stays
    // valid as long as FFatalException holds it.
    try {
      std::rethrow_exception(AThread->FFatalException);
    } catch (Exception& E) {
      AThread->FFatalExceptionObject = &E;
    } catch (...) {
    }
  }
  AThread->FFinished.store(true);
  // Nothing may touch AThread after Finished unless it frees itself: a
  // waiting thread may free it now.
  Detail::WakeMainThread();
  if (freeThread) AThread->Free();
}

TThread* TThread::CreateAnonymousThread(TThreadProcedure AProc) {
  return TAnonymousThread::Create(std::move(AProc));
}

void TThread::Sleep(Cardinal AMilliseconds) { ::Korvane::Platform::Sleep(AMilliseconds); }

void TThread::Yield() { std::this_thread::yield(); }

Cardinal TThread::GetTickCount() { return ::Korvane::Platform::GetTickCount(); }

UInt64 TThread::GetTickCount64() { return ::Korvane::Platform::GetTickCount64(); }

// ---------------------------------------------------------------------------
// TMonitor

void TMonitor::Enter(TObject* AObject) { TryEnter(AObject, INFINITE); }

bool TMonitor::TryEnter(TObject* AObject, Cardinal ATimeout) {
  if (!AObject) throw EArgumentNilException("TMonitor needs an object");
  TMonitorRef ref{AcquireMonitor(AObject, true)};
  TMonitorState* m = ref.M;
  const TThreadID self = GetCurrentThreadId();
  std::unique_lock lock(m->Lock);
  if (m->Count > 0 && m->Owner == self) {
    ++m->Count;
    return true;
  }
  auto available = [&] { return m->Count == 0; };
  if (ATimeout == INFINITE)
    m->Released.wait(lock, available);
  else if (!m->Released.wait_for(lock, std::chrono::milliseconds(ATimeout), available))
    return false;
  m->Owner = self;
  m->Count = 1;
  return true;
}

void TMonitor::Exit(TObject* AObject) {
  TMonitorRef ref{AObject ? AcquireMonitor(AObject, false) : nullptr};
  TMonitorState* m = ref.M;
  if (!m) throw EMonitorLockException("Object lock not owned");
  {
    std::lock_guard guard(m->Lock);
    if (m->Count == 0 || m->Owner != GetCurrentThreadId())
      throw EMonitorLockException("Object lock not owned");
    if (--m->Count > 0) return;
    m->Owner = 0;
  }
  m->Released.notify_one();
}

}  // namespace Korvane::Platform
