#include "platform/objects/Timers.h"

#include <map>
#include <utility>
#include <vector>

#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TTimer, "Korvane.Platform", [](TClassBuilder<TTimer>& B) {
  B.Property("Enabled", &TTimer::Enabled, &TTimer::SetEnabled).Default(true);
  B.Property("Interval", &TTimer::Interval, &TTimer::SetInterval).Default(Cardinal{1000});
  B.Property("OnTimer", &TTimer::OnTimer, &TTimer::SetOnTimer);
})

// Timers are read from stored forms in any program, as the framework's
// own classes are.
namespace {
struct TTimersRegistration {
  TTimersRegistration() { RegisterClasses({TTimer::ClassInfo()}); }
  ~TTimersRegistration() { UnRegisterClasses({TTimer::ClassInfo()}); }
} TimersRegistration;
}  // namespace

namespace {

// The live timers by serial number, that is in the order they were created.
// Serial numbers are never reused, so a handler that frees a timer and
// creates another at the same address does not confuse a round of firing.
struct TTimerRegistry {
  std::map<uint64_t, TTimer*> Timers;
  uint64_t NextSerial = 1;
};

TTimerRegistry& Registry() {
  static TTimerRegistry* r = new TTimerRegistry;
  return *r;
}

}  // namespace

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
  auto& r = Registry();
  FSerial = r.NextSerial++;
  r.Timers.emplace(FSerial, this);
  Restart();
}

TTimer::~TTimer() { Registry().Timers.erase(FSerial); }

void TTimer::SetEnabled(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  if (FEnabled) Restart();
}

void TTimer::SetInterval(Cardinal AValue) {
  if (AValue == FInterval) return;
  FInterval = AValue;
  Restart();
}

void TTimer::Timer() { FOnTimer(this); }

bool TTimer::Active() const {
  return FEnabled && FInterval > 0 && !ComponentState().Contains(csDesigning) &&
         !ComponentState().Contains(csDestroying);
}

void TTimer::Restart() { FDue = GetTickCount64() + FInterval; }

namespace Detail {

void FireDueTimers() {
  auto& r = Registry();
  const UInt64 now = GetTickCount64();
  std::vector<std::pair<uint64_t, TTimer*>> due;
  for (const auto& [serial, timer] : r.Timers)
    if (timer->Active() && timer->FDue <= now) due.emplace_back(serial, timer);
  for (const auto& [serial, timer] : due) {
    // An earlier handler may have freed this timer, or changed it.
    if (!r.Timers.contains(serial) || !timer->Active() || timer->FDue > now) continue;
    timer->FDue = now + timer->FInterval;
    try {
      timer->Timer();
    } catch (...) {
      Application->HandleException(r.Timers.contains(serial) ? timer : nullptr);
    }
  }
}

std::optional<Int64> NextTimerDue() {
  std::optional<Int64> next;
  for (const auto& [serial, timer] : Registry().Timers)
    if (timer->Active() && (!next || static_cast<Int64>(timer->FDue) < *next))
      next = static_cast<Int64>(timer->FDue);
  return next;
}

}  // namespace Detail

}  // namespace Korvane::Platform
