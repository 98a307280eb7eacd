// Calls queued for the main thread and aimed at an object never run once
// its destruction began, even when something destroyed with it waits for a
// thread and serves the queue meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/Watchdog.h"
#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/objects/Threads.h"

namespace QueuedCallsTestTypes {

using namespace Korvane::Platform;

// A thread that runs until the main thread's queue has run a call that
// releases it: whoever frees it serves that queue while waiting. The call
// shares the flag, since it may outlive the thread: a thread asked to
// terminate before it ran ends without waiting for it.
class TParkedThread : public TThread {
  KORVANE_CLASS(TParkedThread, TThread)
 public:
  TParkedThread() : TThread(false) {}
  const std::shared_ptr<std::atomic<bool>> Released = std::make_shared<std::atomic<bool>>(false);

 protected:
  void Execute() override {
    while (!Released->load()) TThread::Yield();
  }
};

// A component whose destruction waits for its thread.
class TThreadKeeper : public TComponent {
  KORVANE_CLASS(TThreadKeeper, TComponent)
 public:
  explicit TThreadKeeper(TComponent* AOwner) : TComponent(AOwner) {}
  ~TThreadKeeper() override {
    if (Worker) Worker->Free();
  }
  TParkedThread* Worker = nullptr;
};

// A thread that hands a call to the main thread, over and over, until it
// is asked to terminate; the call frees the thread object.
class TSelfFreeingThread : public TThread {
  KORVANE_CLASS(TSelfFreeingThread, TThread)
 public:
  explicit TSelfFreeingThread(bool* AFreed) : TThread(false), Freed(AFreed) {}
  bool* const Freed;

 protected:
  void Execute() override {
    while (!Terminated())
      TThread::Synchronize(this, [self = this, freed = Freed] {
        if (*freed) return;
        *freed = true;
        self->Free();  // waits for this thread, which waits for this call
      });
  }
};

}  // namespace QueuedCallsTestTypes

using namespace QueuedCallsTestTypes;

KORVANE_IMPLEMENT_CLASS(TParkedThread, "Korvane.Test.QueuedCalls")
KORVANE_IMPLEMENT_CLASS(TThreadKeeper, "Korvane.Test.QueuedCalls")
KORVANE_IMPLEMENT_CLASS(TSelfFreeingThread, "Korvane.Test.QueuedCalls")

namespace {

// Run under the address sanitizer: a paint run on the form after its
// destructor ended reads freed memory.
TEST(QueuedCallsTest, AFormsQueuedPaintDoesNotRunWhileTheFormIsDestroyed) {
  TWatchdog watchdog;
  TForm* form = TCustomForm::CreateNew<TForm>(nullptr);
  TLabel* label = TLabel::Create(form);
  label->SetParent(form);  // queues the form's paint
  TThreadKeeper* keeper = TThreadKeeper::Create(form);
  keeper->Worker = TParkedThread::Create();
  // Runs after the paint, in the same pass of the queue.
  TThread::ForceQueue(nullptr, [released = keeper->Worker->Released] { released->store(true); });
  form->Free();
  CheckSynchronize(0);  // the call, when the worker did not wait for it: nothing is left for the next test
}

TEST(QueuedCallsTest, AThreadFreedByTheCallItWaitsForEnds) {
  TWatchdog watchdog;
  bool freed = false;
  TSelfFreeingThread::Create(&freed);
  while (!freed) CheckSynchronize(1);  // a hang ends with the watchdog
}

}  // namespace
