/*
 * Runs a procedure on a detached thread and reports its end through state guarded by FLock. Run
 * creates the task and Start launches Execute, which records the error, the final status and FDone
 * together. Wait watches FDone rather than the status, because a canceled task may still be
 * running.
 */
#include "platform/objects/Tasks.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/objects/Application.h"
#include "platform/objects/Threads.h"

namespace Korvane::Platform {

namespace {

class TTaskImpl final : public ITask, public std::enable_shared_from_this<TTaskImpl> {
 public:
  explicit TTaskImpl(TProc<> AProc) : FProc(std::move(AProc)) {}

  TTaskStatus Status() const override {
    std::lock_guard guard(FLock);
    return FStatus;
  }

  void Cancel() override {
    std::lock_guard guard(FLock);
    // Canceling before Execute begins does not skip the procedure; it still runs and finds the
    // status Canceled.
    if (FStatus != TTaskStatus::Completed && FStatus != TTaskStatus::Exception) FStatus = TTaskStatus::Canceled;
  }

  bool Wait(Integer ATimeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs < 0 ? 0 : ATimeoutMs);
    if (IsMainThread()) {
      // Serve the main thread's queue while waiting: the procedure may
      // synchronise with it.
      auto handle = [] { Application->HandleException(nullptr); };
      while (!Ended()) {
        Integer slice = 10;
        if (ATimeoutMs >= 0) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
          if (left <= 0) return false;
          // Short slices get the end and the deadline checked again: with 25 ms left the slice is
          // 10, with 4 ms left it is 4. A timeout of 0 returns false before any queued call runs.
          slice = static_cast<Integer>(std::min<long long>(left, 10));
        }
        Detail::ProcessQueue(slice, handle);
      }
    } else {
      std::unique_lock lock(FLock);
      if (ATimeoutMs < 0)
        FEnded.wait(lock, [this] { return FDone; });
      else if (!FEnded.wait_until(lock, deadline, [this] { return FDone; }))
        return false;
    }
    std::exception_ptr error;
    {
      std::lock_guard guard(FLock);
      // FError stays set, so a later Wait raises it again.
      error = FError;
    }
    if (error) RaiseFrom(error);
    return true;
  }

  void Start() {
    {
      std::lock_guard guard(FLock);
      // Set before the thread exists, since Execute moves to Running only from WaitingToRun.
      FStatus = TTaskStatus::WaitingToRun;
    }
    // The captured reference keeps the task alive until Execute returns, even if the caller drops
    // its ITaskPtr.
    std::thread([self = shared_from_this()] { self->Execute(); }).detach();
  }

 private:
  static thread_local TTaskImpl* GCurrent;
  friend ITask* TTask::CurrentTask();

  bool Ended() const {
    std::lock_guard guard(FLock);
    return FDone;
  }

  void Execute() {
    {
      std::lock_guard guard(FLock);
      if (FStatus == TTaskStatus::WaitingToRun) FStatus = TTaskStatus::Running;
    }
    GCurrent = this;
    std::exception_ptr error;
    try {
      FProc();
    } catch (...) {
      error = std::current_exception();
    }
    GCurrent = nullptr;
    FProc = nullptr;  // what the procedure captured goes on this thread
    {
      std::lock_guard guard(FLock);
      FError = error;
      // An exception overrides Canceled, while a normal return leaves Canceled in place.
      if (error) FStatus = TTaskStatus::Exception;
      else if (FStatus != TTaskStatus::Canceled) FStatus = TTaskStatus::Completed;
      FDone = true;
    }
    FEnded.notify_all();
    // A main thread in Wait sleeps on the queue, not on FEnded, so it needs its own wake-up.
    Detail::WakeMainThread();
  }

  TProc<> FProc;
  mutable std::mutex FLock;
  std::condition_variable FEnded;
  TTaskStatus FStatus = TTaskStatus::Created;
  bool FDone = false;
  std::exception_ptr FError;
};

thread_local TTaskImpl* TTaskImpl::GCurrent = nullptr;

}  // namespace

ITaskPtr TTask::Run(TProc<> AProc) {
  if (!AProc) throw EArgumentNilException("TTask.Run needs a procedure");
  auto task = std::make_shared<TTaskImpl>(std::move(AProc));
  task->Start();
  return task;
}

ITask* TTask::CurrentTask() { return TTaskImpl::GCurrent; }

}  // namespace Korvane::Platform
