#include "lib/rendering/Korvane.Utils.Timer.h"

#include "platform/objects/Application.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneTimer, "Korvane.Utils.Timer")

TKorvaneTimer::TKorvaneTimer() : TThread(true) { SetPriority(tpHigher); }

void TKorvaneTimer::BeforeDestruction() {
  // Wake a parked loop so that it sees the request, and drop the ticks it
  // queued; the thread is then joined by the inherited destruction.
  Terminate();
  {
    std::lock_guard<std::mutex> lock(FLock);
    FGate.notify_all();
  }
  TThread::RemoveQueuedEvents(this);
  inherited::BeforeDestruction();
}

void TKorvaneTimer::SetMode(TKorvaneTimerMode AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FMode.store(AValue);
}

void TKorvaneTimer::SetInterval(Integer AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FInterval.store(AValue);
}

TOnTimerEvent TKorvaneTimer::OnTimer() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FOnTimer;
}

void TKorvaneTimer::SetOnTimer(const TOnTimerEvent& AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnTimer = AValue;
}

void TKorvaneTimer::SetActive(bool AValue) {
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (AValue == FActive.load()) return;
    FActive.store(AValue);
    start = AValue && !Started();
    FGate.notify_all();
  }
  if (start) Start();
}

bool TKorvaneTimer::WaitWhilePaused() {
  if (FActive.load()) return !Terminated();
  std::unique_lock<std::mutex> lock(FLock);
  FGate.wait(lock, [this] { return FActive.load() || Terminated(); });
  return !Terminated();
}

void TKorvaneTimer::Tick() {
  // Runs on the main thread.
  if (Terminated()) return;
  const TOnTimerEvent handler = OnTimer();
  if (!handler) return;
  // A handler may free the timer and then raise: the error is reported
  // without a sender then.
  const TLifeWatch life = Life();
  try {
    handler(this);
  } catch (...) {
    Application->HandleException(life.Alive() ? this : nullptr);
  }
}

void TKorvaneTimer::Execute() {
  FFrameCount = 0;
  FCadencer.Start();
  Int64 windowStart = TStopwatch::GetTimeStamp();
  while (!Terminated()) {
    if (!WaitWhilePaused()) break;
    // The window's time is read before the cadence: a tick counted in this
    // pass is never later than the moment that closes the window, so the
    // window holds every tick up to its end even while the clock moves.
    const Int64 now = TStopwatch::GetTimeStamp();
    if (FCadencer.ElapsedMilliseconds() >= FInterval.load()) {
      ++FFrameCount;
      FCadencer.Restart();
      bool assigned;
      {
        std::lock_guard<std::mutex> lock(FLock);
        assigned = static_cast<bool>(FOnTimer);
      }
      if (assigned) {
        if (FMode.load() == TKorvaneTimerMode::Synchronized)
          TThread::Synchronize(this, this, [this] { Tick(); });
        else
          TThread::Queue(this, this, [this] { Tick(); });
      }
    }
    const Int64 windowMs = (now - windowStart) / 10000;
    if (windowMs >= 1000) {
      if (FFrameCount > 0)
        FLastFPS.store(static_cast<Single>(static_cast<Double>(FFrameCount) / (static_cast<Double>(windowMs) / 1000.0)));
      FFrameCount = 0;
      windowStart = now;
    }
    FLoopCount.fetch_add(1);
    TThread::Yield();
  }
}

}  // namespace Korvane
