#include "lib/animation/Korvane.Animation.Caching.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "lib/animation/Korvane.Animation.h"

using namespace Korvane;

namespace {

class TTrackTarget : public TFmxObject {
  KORVANE_CLASS(TTrackTarget, TFmxObject)
 public:
  explicit TTrackTarget(TComponent* AOwner) : TFmxObject(AOwner) {}
  TPoint3D Point() const { return FPoint; }
  void SetPoint(TPoint3D AValue) { FPoint = AValue; }

 private:
  TPoint3D FPoint;
};

}  // namespace
KORVANE_IMPLEMENT_CLASS(TTrackTarget, "Test", [](TClassBuilder<TTrackTarget>& B) {
  B.Property("Point", &TTrackTarget::Point, &TTrackTarget::SetPoint);
})
namespace {

TEST(AnimationCachingTest, FrameTimeSpansTheDurationWithoutDividingByZero) {
  struct TCase {
    Double Duration;
    Integer Frames;
    Double Expected;
  } cases[] = {{2.5, 150, 2.5 / 149}, {1, 2, 1}, {1, 1, 0}, {1, 0, 0}, {1, -3, 0}};
  for (const TCase& c : cases) EXPECT_EQ(c.Expected, CachingFrameTime(c.Duration, c.Frames)) << c.Frames;
}

TEST(AnimationCachingTest, CachedFramesShowThePoseOneFrameTimeAheadAndWrapAtTheDuration) {
  // A looping track over the whole 2 s animation: x = time. Five frames
  // step by 0.5 s, exact in single floats.
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  auto* target = TTrackTarget::Create(owner.get());
  auto* group = TSkeletonKeyAnimation::Create(owner.get());
  auto* track = TPoint3DKeyAnimation::Create(owner.get());
  track->SetPropertyName("Point");
  track->SetParent(target);
  track->AddElement(target, true);
  track->SetDuration(2);
  track->SetLoop(true);
  for (Single k : {0.0f, 1.0f}) {
    auto* key = static_cast<TPoint3DKey*>(track->Keys()->Add());
    key->SetKey(k);
    key->SetValue(target, {k * 2, 0, 0});
  }
  group->AddInterpolator(track);

  const Integer frames = 5;
  const Double frameTime = CachingFrameTime(2, frames);
  track->ResetCaching();
  std::vector<Single> poses;
  Double last = 0;
  for (Integer i = 0; i < frames; ++i) {
    group->ProcessAnimationRemote(static_cast<Single>(last), static_cast<Single>(frameTime));
    poses.push_back(target->Point().X);
    last += frameTime;
  }
  EXPECT_NEAR(frameTime, poses[0], 1e-5);         // not the pose at 0
  EXPECT_NEAR(0, poses[frames - 2], 1e-4);         // reached 2 s: wrapped to 0
  EXPECT_NEAR(frameTime, poses[frames - 1], 1e-4);  // then one frame time
}

TEST(AnimationCachingTest, TimerPausesNestAcrossLoaderThreads) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  auto* target = TTrackTarget::Create(owner.get());
  auto* track = TPoint3DKeyAnimation::Create(owner.get());
  track->SetPropertyName("Point");
  track->SetParent(target);
  track->SetDuration(1);
  track->Start();  // the timer exists from here on
  TAnimationTimer* timer = TAnimation::AniThread();
  ASSERT_NE(nullptr, timer);
  ASSERT_TRUE(timer->Active());
  {
    auto first = std::make_unique<TAnimationTimerPause>();
    std::thread([] {
      TAnimationTimerPause second;
      EXPECT_FALSE(TAnimation::AniThread()->Active());
    }).join();
    // The second loader finished first: still paused for the first.
    EXPECT_FALSE(timer->Active());
  }
  EXPECT_TRUE(timer->Active());
  track->Stop();
}

}  // namespace
