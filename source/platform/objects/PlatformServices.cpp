/*
 * Keeps the process-wide list of services, keyed by GUID, and supplies the timer service it starts
 * with. Adding, removing and looking up each take FLock and scan the list in order. The timer
 * service has no lock of its own; its map ties each handle to a TTimer that it must free itself.
 */
#include "platform/objects/PlatformServices.h"

#include <map>

#include "platform/objects/Timers.h"
#include "platform/rtl/Clock.h"

namespace Korvane::Platform {

namespace {

// Timers of the service: plain TTimer components without owner, on the main
// thread like every TTimer.
class TPlatformTimerService : public IFMXTimerService {
 public:
  ~TPlatformTimerService() override {
    // The timers have no owner, so those not destroyed by handle are freed here.
    for (auto& entry : FTimers) entry.second->Free();
  }
  TFmxHandle CreateTimer(Integer AInterval, TTimerProc ATimerFunc) override {
    if (AInterval < 1 || !ATimerFunc) return 0;
    TTimer* timer = TTimer::Create(nullptr);
    timer->SetInterval(static_cast<Cardinal>(AInterval));
    timer->SetOnTimer(TNotifyEvent([func = std::move(ATimerFunc)](TObject*) { func(); }));
    // Counting up before use makes the first handle 1, which keeps 0 free to mean failure.
    const TFmxHandle handle = ++FLastHandle;
    FTimers.emplace(handle, timer);
    return handle;
  }
  bool DestroyTimer(TFmxHandle ATimer) override {
    auto it = FTimers.find(ATimer);
    if (it == FTimers.end()) return false;
    TTimer* timer = it->second;
    FTimers.erase(it);
    timer->Free();
    return true;
  }
  // 1,500,000,000 ns gives 1.5.
  Double GetTick() override { return static_cast<Double>(GetClock()->Nanoseconds()) / 1e9; }

 private:
  TFmxHandle FLastHandle = 0;
  std::map<TFmxHandle, TTimer*> FTimers;
};

}  // namespace

std::shared_ptr<IFMXTimerService> CreateDefaultTimerService() { return std::make_shared<TPlatformTimerService>(); }

TPlatformServices* TPlatformServices::Current() {
  static TPlatformServices* const services = [] {
    auto* result = new TPlatformServices();
    result->AddPlatformService<IFMXTimerService>(CreateDefaultTimerService());
    return result;
  }();
  return services;
}

void TPlatformServices::AddPlatformService(const TGUID& AServiceGUID, std::shared_ptr<void> AService) {
  // A null service is never stored, so a null lookup result means the identity is absent.
  if (!AService) return;
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& entry : FServices)
    if (entry.first == AServiceGUID) return;
  FServices.emplace_back(AServiceGUID, std::move(AService));
}

void TPlatformServices::RemovePlatformService(const TGUID& AServiceGUID) {
  std::shared_ptr<void> removed;  // released outside the lock
  std::lock_guard<std::mutex> lock(FLock);
  for (auto it = FServices.begin(); it != FServices.end(); ++it)
    if (it->first == AServiceGUID) {
      removed = std::move(it->second);
      FServices.erase(it);
      return;
    }
}

std::shared_ptr<void> TPlatformServices::GetPlatformService(const TGUID& AServiceGUID) const {
  std::lock_guard<std::mutex> lock(FLock);
  // The caller gets its own reference, so the service outlives a removal while still in use.
  for (const auto& entry : FServices)
    if (entry.first == AServiceGUID) return entry.second;
  return nullptr;
}

}  // namespace Korvane::Platform
