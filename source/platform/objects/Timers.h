// TTimer: calls OnTimer every Interval milliseconds of the clock, on the
// main thread, from the application loop (Application->ProcessMessages).
//
// Timers belong to the main thread: create, change and free them there.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/objects/Component.h"
#include "platform/objects/Threads.h"

namespace Korvane::Platform {

namespace Detail {
// Fires every timer that is due now, once each, in the order they were
// created; the next period starts from now, so missed periods do not pile
// up. A handler may change or free its own timer or others. Exceptions go to
// Application->HandleException. Main thread only.
void FireDueTimers();
// The tick count (ms) at which the next timer is due; empty when none runs.
std::optional<Int64> NextTimerDue();
}  // namespace Detail

class TTimer : public TComponent {
  KORVANE_CLASS(TTimer, TComponent)
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  // A timer fires while Enabled and Interval > 0 (and not at design time).
  // Enabling it, or changing Interval, starts a new period from now.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  Cardinal Interval() const { return FInterval; }
  void SetInterval(Cardinal AValue);
  TNotifyEvent OnTimer() const { return FOnTimer; }
  void SetOnTimer(const TNotifyEvent& AValue) { FOnTimer = AValue; }

 protected:
  // Calls OnTimer.
  virtual void Timer();

 private:
  friend void Detail::FireDueTimers();
  friend std::optional<Int64> Detail::NextTimerDue();
  bool Active() const;
  void Restart();

  bool FEnabled = true;
  Cardinal FInterval = 1000;
  TNotifyEvent FOnTimer;
  uint64_t FSerial;  // identifies the timer in the registry
  UInt64 FDue = 0;   // tick count (ms) of the next fire
};

}  // namespace Korvane::Platform
