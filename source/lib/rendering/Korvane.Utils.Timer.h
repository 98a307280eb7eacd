// The frame timer: a worker thread that produces the cadence of a fixed
// frame rate. Whenever Interval milliseconds have passed since the last tick
// it counts a tick and hands it to the main thread (OnTimer, waiting for it
// or queued); once a second it turns the count into FPS.
//
// The thread busy-polls a stopwatch of the injectable clock, yielding each
// turn, so ticks are precise to well under a millisecond. It is created
// suspended: setting Active starts it; clearing Active parks it on a gate of
// its own until Active is set again (the platform's threads cannot be
// suspended from outside).
//
// A tick that reaches the main thread after termination was requested does
// nothing, so destroying the timer (which waits for the thread while serving
// the main thread's queue) never deadlocks on a synchronous tick; queued
// ticks still pending when the timer is freed are dropped. An exception
// raised by OnTimer goes to Application->HandleException (with the timer as
// sender while it lives, nil when the handler freed it) and the timer goes
// on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/objects/Threads.h"
#include "platform/rtl/Clock.h"

namespace Korvane {

using namespace Korvane::Platform;

enum class TKorvaneTimerMode : Byte { Synchronized, Enqueued };
KORVANE_ENUM(TKorvaneTimerMode, "Synchronized", "Enqueued")

using TOnTimerEvent = TEvent<void(TObject* ASender)>;

class TKorvaneTimer : public TThread {
  KORVANE_CLASS(TKorvaneTimer, TThread)
 public:
  TKorvaneTimer();
  void BeforeDestruction() override;

  TKorvaneTimerMode Mode() const { return FMode.load(); }
  void SetMode(TKorvaneTimerMode AValue);
  // Minimum milliseconds between two ticks (1000 at first); 0 or less ticks
  // on every turn of the loop.
  Integer Interval() const { return FInterval.load(); }
  void SetInterval(Integer AValue);
  TOnTimerEvent OnTimer() const;
  void SetOnTimer(const TOnTimerEvent& AValue);

  // Ticks are produced while Active; the first activation starts the thread.
  bool Active() const { return FActive.load(); }
  void SetActive(bool AValue);
  // Ticks per second of the last complete one-second window (0 before).
  Single FPS() const { return FLastFPS.load(); }
  // Turns the loop has completed; lets a caller wait until the thread has
  // looked at the clock again.
  Int64 LoopCount() const { return FLoopCount.load(); }

 protected:
  void Execute() override;

 private:
  void Tick();
  // Blocks while not active; false once termination was requested.
  bool WaitWhilePaused();

  std::atomic<TKorvaneTimerMode> FMode{TKorvaneTimerMode::Synchronized};
  std::atomic<Integer> FInterval{1000};
  TStopwatch FCadencer = TStopwatch::Create();
  Int64 FFrameCount = 0;
  std::atomic<Single> FLastFPS{0};
  mutable std::mutex FLock;  // the settings, and the gate of Active
  std::condition_variable FGate;
  TOnTimerEvent FOnTimer;
  std::atomic<bool> FActive{false};
  std::atomic<Int64> FLoopCount{0};
};

}  // namespace Korvane
