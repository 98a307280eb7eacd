// Platform services: interfaces that the platform offers by identity, so
// that code asks for what it needs ("is there a timer service?") instead of
// naming an implementation. The process-wide registry starts with the
// platform's own services; programs and tests may replace them.
//
// IFMXTimerService: the time (GetTick, seconds of the injectable clock, so
// a manual clock drives it in tests) and timers on the main thread
// (CreateTimer / DestroyTimer, fired by the application loop).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/objects/Object.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// EUnsupportedPlatformService (Exceptions.h) carries this text.
inline constexpr const char* SUnsupportedPlatformService = "Unsupported platform service: %s";

using TFmxHandle = UInt64;
using TTimerProc = std::function<void()>;

class IFMXTimerService {
  KORVANE_INTERFACE(IFMXTimerService, "{856E938B-FF7B-4E13-85D4-3414A6A9FF2F}")
 public:
  // Calls ATimerFunc every AInterval milliseconds on the main thread; 0 when
  // no timer could be made (an interval below 1).
  virtual TFmxHandle CreateTimer(Integer AInterval, TTimerProc ATimerFunc) = 0;
  // False for a handle that names no timer.
  virtual bool DestroyTimer(TFmxHandle ATimer) = 0;
  // Seconds of monotonic time.
  virtual Double GetTick() = 0;
};

class TPlatformServices {
 public:
  // The registry, with the platform's services added on first use.
  static TPlatformServices* Current();

  // Adds a service under the interface's identity; an identity already
  // present keeps its service (remove it first to replace it).
  template <class I>
  void AddPlatformService(std::shared_ptr<I> AService) {
    AddPlatformService(I::IID(), std::shared_ptr<void>(AService, static_cast<void*>(AService.get())));
  }
  void AddPlatformService(const TGUID& AServiceGUID, std::shared_ptr<void> AService);
  void RemovePlatformService(const TGUID& AServiceGUID);

  // The service of interface I, nullptr when none is registered.
  template <class I>
  std::shared_ptr<I> GetPlatformService() const {
    return std::static_pointer_cast<I>(GetPlatformService(I::IID()));
  }
  std::shared_ptr<void> GetPlatformService(const TGUID& AServiceGUID) const;
  // Whether a service of interface I is registered; AService receives it.
  template <class I>
  bool SupportsPlatformService(std::shared_ptr<I>& AService) const {
    AService = GetPlatformService<I>();
    return AService != nullptr;
  }
  bool SupportsPlatformService(const TGUID& AServiceGUID) const { return GetPlatformService(AServiceGUID) != nullptr; }

  // The service of interface I; EUnsupportedPlatformService naming
  // AInterfaceName when there is none.
  template <class I>
  std::shared_ptr<I> RequirePlatformService(const std::string& AInterfaceName) const {
    std::shared_ptr<I> service = GetPlatformService<I>();
    if (!service) throw EUnsupportedPlatformService::CreateFmt(SUnsupportedPlatformService, {AInterfaceName});
    return service;
  }

 private:
  TPlatformServices() = default;
  mutable std::mutex FLock;
  std::vector<std::pair<TGUID, std::shared_ptr<void>>> FServices;
};

// The platform's timer service (the one registered at start).
std::shared_ptr<IFMXTimerService> CreateDefaultTimerService();

}  // namespace Korvane::Platform
