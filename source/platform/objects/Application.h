// The application object and its loop: timers and the calls other threads
// hand to the main thread run from here, and exceptions that escape them are
// reported here instead of ending the loop.
#pragma once

#include "platform/objects/Component.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/objects/Threads.h"

#include <atomic>

namespace Korvane::Platform {

using TExceptionEvent = TEvent<void(TObject*, const Exception&)>;

class TApplication : public TComponent {
  KORVANE_CLASS(TApplication, TComponent)
 public:
  explicit TApplication(TComponent* AOwner);

  // Makes the calling thread the main thread.
  void Initialize();
  // Runs the pending queued and synchronised calls once (those present when
  // it starts), then the timers that are due. Exceptions go to
  // HandleException. Must be called on the main thread (EThread otherwise).
  void ProcessMessages();
  // Processes messages until Terminate, sleeping in between until the next
  // timer is due or a call is queued. Meant for the system clock: with a
  // manual clock nothing becomes due while it sleeps (tests use Pump).
  void Run();
  // Ends Run after the current round; may be called from any thread.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

  // Reports the exception in flight (call it from a catch block): EAbort is
  // silent; others go to OnException when assigned, else to the log as
  // "<class name>: <message>". Exceptions that are not an Exception are
  // reported as an Exception with their text. When OnException itself
  // raises, that exception is logged and dropped, so the loop goes on.
  // A caller whose sender the failing handler may have freed names it only
  // while it lives (nil otherwise).
  void HandleException(TObject* Sender);
  TExceptionEvent OnException() const { return FOnException; }
  void SetOnException(const TExceptionEvent& AValue) { FOnException = AValue; }

  // Steps a manual clock: with a TManualClock installed (SetClock), advances
  // it by AStepMs at a time (the last step may be shorter) until
  // AMilliseconds have passed, processing messages after each step, so that
  // timers and animations run as if that time had passed (tests, and
  // programs rendering frames at chosen moments); with AMilliseconds 0 it
  // processes messages once without advancing. EInvalidOpException when the installed
  // clock is not a TManualClock; EArgumentOutOfRangeException for a step
  // below 1 or a negative duration.
  void Pump(Int64 AMilliseconds, Integer AStepMs = 1);

 private:
  std::atomic<bool> FTerminated{false};
  TExceptionEvent FOnException;
};

// Gives access to the one application object, created on first use and
// never freed: `Application->ProcessMessages()`.
class TApplicationAccess {
 public:
  TApplication* operator->() const { return Get(); }
  operator TApplication*() const { return Get(); }
  static TApplication* Get();
};

inline constexpr TApplicationAccess Application{};

namespace Detail {
// Native windows sit in a layer above this one: they hook their event
// delivery into the application loop when their module starts.
struct TWindowEventHooks {
  Integer (*Process)() = nullptr;    // delivers pending window events
  Integer (*OpenCount)() = nullptr;  // windows that are open
};
void SetWindowEventHooks(const TWindowEventHooks& AHooks);
}  // namespace Detail

}  // namespace Korvane::Platform
