/*
 * Drives the main thread's message loop and reports exceptions that escape the work it runs. Run
 * repeats rounds of ProcessMessages, each taking queued calls, then due timers, then window
 * events, and sleeps in the queue between rounds. Window events arrive through a pair of optional
 * hooks, so the loop also works with none installed. Pump runs the same rounds while stepping a
 * manual clock.
 */
#include "platform/objects/Application.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/objects/Timers.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TApplication, "Korvane.Platform")

namespace Detail {
namespace {
// Constant initialisation puts the empty hooks in place before any dynamic initialiser runs, so
// hooks set during start-up are not overwritten later.
constinit TWindowEventHooks GWindowHooks{};
}
void SetWindowEventHooks(const TWindowEventHooks& AHooks) { GWindowHooks = AHooks; }
}  // namespace Detail

namespace {

Integer OpenWindowCount() { return Detail::GWindowHooks.OpenCount ? Detail::GWindowHooks.OpenCount() : 0; }

void ProcessWindowEvents() {
  if (Detail::GWindowHooks.Process) Detail::GWindowHooks.Process();
}

// The exception in flight as an Exception (others carry their text).
template <class F>
void WithCurrentException(F AReport) {
  try {
    RaiseFrom(std::current_exception());
  } catch (const Exception& E) {
    AReport(E);
  }
}

void LogException(const Exception& E) {
  if (dynamic_cast<const EAbort*>(&E)) return;
  Log::w("%s: %s", {E.ClassName(), E.Message()});
}

}  // namespace

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

void TApplication::Initialize() { Detail::SetMainThread(); }

void TApplication::ProcessMessages() {
  if (!IsMainThread())
    throw EThread(Format("ProcessMessages called from thread %d, which is not the main thread",
                         {static_cast<unsigned long long>(GetCurrentThreadId())}));
  Detail::ProcessQueue(0, [this] { HandleException(this); });
  Detail::FireDueTimers();
  try {
    ProcessWindowEvents();
  } catch (...) {
    HandleException(this);
  }
}

void TApplication::Run() {
  while (!Terminated()) {
    ProcessMessages();
    // Work done in this round may have called Terminate; leaving here avoids one more wait.
    if (Terminated()) break;
    int timeout = INT_MAX;
    if (auto due = Detail::NextTimerDue()) {
      // An overdue timer gives a negative wait: due at 5000 with the tick count at 5030 gives -30,
      // clamped to 0, which skips the sleep below. The upper bound keeps the narrowing to int in
      // range.
      const Int64 wait = *due - static_cast<Int64>(GetTickCount64());
      timeout = static_cast<int>(std::clamp<Int64>(wait, 0, INT_MAX));
    }
    // Window events do not wake the queue: look at them every 10 ms.
    if (OpenWindowCount() > 0) timeout = std::min(timeout, 10);
    // Returns when a call arrives, Terminate wakes it, or a timer is due.
    if (timeout > 0) Detail::ProcessQueue(timeout, [this] { HandleException(this); });
  }
}

void TApplication::Terminate() {
  // Stored before the wake, so the loop finds the flag set when it wakes.
  FTerminated.store(true);
  Detail::WakeMainThread();
}

void TApplication::HandleException(TObject* Sender) {
  if (!std::current_exception()) return;
  WithCurrentException([&](const Exception& E) {
    if (dynamic_cast<const EAbort*>(&E)) return;
    if (!FOnException.Assigned()) {
      LogException(E);
      return;
    }
    try {
      FOnException(Sender, E);
    } catch (...) {
      // Within this inner catch the current exception is the one OnException raised, not E.
      WithCurrentException(LogException);
    }
  });
}

void TApplication::Pump(Int64 AMilliseconds, Integer AStepMs) {
  if (AStepMs < 1 || AMilliseconds < 0)
    throw EArgumentOutOfRangeException(
        Format("Invalid pump of %d ms in steps of %d ms",
               {static_cast<long long>(AMilliseconds), AStepMs}));
  // Holding the pointer keeps this clock alive and in use throughout, even if a handler installs
  // another.
  auto clock = std::dynamic_pointer_cast<TManualClock>(GetClock());
  if (!clock) throw EInvalidOpException("Pump needs a TManualClock installed");
  if (AMilliseconds == 0) {
    ProcessMessages();
    return;
  }
  for (Int64 done = 0; done < AMilliseconds;) {
    // Pumping 25 ms in steps of 10 advances by 10, 10 and 5.
    const Int64 step = std::min<Int64>(AStepMs, AMilliseconds - done);
    clock->Advance(step * 1'000'000);
    done += step;
    ProcessMessages();
  }
}

TApplication* TApplicationAccess::Get() {
  static TApplication* const app = TApplication::Create(nullptr);
  return app;
}

}  // namespace Korvane::Platform
