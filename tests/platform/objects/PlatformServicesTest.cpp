/*
 * Checks the shared table of platform services and the timer service found in it. Services are
 * added, found and removed by interface identity, and the timer test puts in a clock it can move
 * by hand. Both tests change state that outlives them, so each one undoes its change at the end.
 */
#include "platform/objects/PlatformServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"

using namespace Korvane::Platform;

namespace {

class IProbeService {
  KORVANE_INTERFACE(IProbeService, "{0B6C2A52-5E57-4C43-9D2B-7F0B1C9E4A11}")
 public:
  virtual int Answer() = 0;
};

class TProbe : public IProbeService {
 public:
  // The number tells instances apart, so a test can see which of several services it was given.
  explicit TProbe(int AValue) : FValue(AValue) {}
  int Answer() override { return FValue; }

 private:
  int FValue;
};

TEST(PlatformServicesTest, ServicesAreAddedQueriedAndRemovedByIdentity) {
  TPlatformServices* services = TPlatformServices::Current();
  std::shared_ptr<IProbeService> found;
  EXPECT_FALSE(services->SupportsPlatformService(found));
  EXPECT_THROW(
      {
        try {
          // The inner handler checks the message and throws again, so that EXPECT_THROW still sees
          // the exception and checks its type.
          services->RequirePlatformService<IProbeService>("IProbeService");
        } catch (const EUnsupportedPlatformService& e) {
          EXPECT_STREQ("Unsupported platform service: IProbeService", e.Message().c_str());
          throw;
        }
      },
      EUnsupportedPlatformService);

  services->AddPlatformService<IProbeService>(std::make_shared<TProbe>(1));
  // A second service under the same identity does not replace the first.
  services->AddPlatformService<IProbeService>(std::make_shared<TProbe>(2));
  ASSERT_TRUE(services->SupportsPlatformService(found));
  EXPECT_EQ(1, found->Answer());
  EXPECT_TRUE(services->SupportsPlatformService(IProbeService::IID()));

  // A removed service stays alive for whoever still holds it.
  services->RemovePlatformService(IProbeService::IID());
  EXPECT_EQ(nullptr, services->GetPlatformService<IProbeService>());
  EXPECT_EQ(1, found->Answer());
  services->AddPlatformService<IProbeService>(std::make_shared<TProbe>(3));
  EXPECT_EQ(3, services->GetPlatformService<IProbeService>()->Answer());
  services->RemovePlatformService(IProbeService::IID());
}

TEST(PlatformServicesTest, TimerServiceTellsTheInjectedClockInSecondsAndFiresTimers) {
  // The clock counts nanoseconds: 2500000000 reads as 2.5 seconds, and 16000000 more makes 2.516.
  auto clock = std::make_shared<TManualClock>(2'500'000'000);
  SetClock(clock);
  std::shared_ptr<IFMXTimerService> timers;
  ASSERT_TRUE(TPlatformServices::Current()->SupportsPlatformService(timers));
  EXPECT_DOUBLE_EQ(2.5, timers->GetTick());
  clock->Advance(16'000'000);
  EXPECT_DOUBLE_EQ(2.516, timers->GetTick());

  std::vector<Double> fired;
  // An interval of 0 makes no timer and gives handle 0.
  EXPECT_EQ(0u, timers->CreateTimer(0, [] {}));
  const TFmxHandle handle = timers->CreateTimer(100, [&] { fired.push_back(timers->GetTick()); });
  ASSERT_NE(0u, handle);
  // In 250 ms a 100 ms timer is due twice, at 2.616 and 2.716 seconds; the third time would be at
  // 300 ms.
  Application->Pump(250, 10);
  ASSERT_EQ(2u, fired.size());
  EXPECT_NEAR(2.616, fired[0], 1e-9);
  EXPECT_NEAR(2.716, fired[1], 1e-9);
  EXPECT_TRUE(timers->DestroyTimer(handle));
  EXPECT_FALSE(timers->DestroyTimer(handle));
  // Three more intervals pass without a call, so the destroyed timer is really gone.
  Application->Pump(300, 10);
  EXPECT_EQ(2u, fired.size());
  SetClock(nullptr);
}

}  // namespace
