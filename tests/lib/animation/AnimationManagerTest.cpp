#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/animation/Korvane.Animation.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"

using namespace Korvane;

namespace {

class AnimationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FClock = std::make_shared<TManualClock>(5'000'000'000);
    SetClock(FClock);
  }
  void TearDown() override {
    FManager.reset();
    FModel.reset();
    FDefs.clear();
    SetClock(nullptr);
  }
  // An animation of ASeconds registered under AId. Its one track refers to
  // a node the model does not hold: it only gives the duration.
  TKorvaneAnimation* Add(const std::string& AId, Single ASeconds = 1) {
    auto* def = TAnimationDef::Create();
    FDefs.emplace_back(def);
    def->SetId(AId);
    auto* stage = TAnimationStageDef::Create(def);
    stage->SetReference(FElsewhere.get());
    auto* inter = TTransformationInterpolatorDef::Create(stage);
    inter->SetDuration(ASeconds);
    stage->AddInterpolator(inter);
    def->AddStage(stage);
    TKorvaneAnimation* a = TKorvaneAnimation::CreateEx(FManager.get());
    a->SetParent(FModel.get());
    EXPECT_EQ(nullptr, FManager->AddAnimation(AId, a));
    a->LoadFromAnimationDef(def);
    return a;
  }

  std::shared_ptr<TManualClock> FClock;
  std::vector<TObjectPtr<TAnimationDef>> FDefs;
  TObjectPtr<TTransformDef> FElsewhere{[] {
    TTransformDef* node = TTransformDef::Create();
    node->SetId("elsewhere");
    return node;
  }()};
  TObjectPtr<TKorvaneModel> FModel{TKorvaneModel::Create(nullptr)};
  TObjectPtr<TKorvaneAnimationManager> FManager{TKorvaneAnimationManager::Create(nullptr)};
};

TEST_F(AnimationManagerTest, FrameCountFollowsTheDuration) {
  struct TCase {
    Single Seconds;
    Integer Frames;
  } cases[] = {{2.5f, 150}, {2.501f, 151}, {0, 0}, {-1.5f, 90}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Seconds);
    TKorvaneAnimation* a = Add("a" + std::to_string(c.Frames), c.Seconds);
    EXPECT_EQ(60, a->FrameRate());
    EXPECT_EQ(c.Frames, a->FrameCount());
    EXPECT_FLOAT_EQ(std::fabs(c.Seconds), a->Skeleton()->Duration());
  }
}

TEST_F(AnimationManagerTest, FixedCacheFramesStayInsideTheCache) {
  TKorvaneAnimation* a = Add("walk", 2.5f);
  a->SetFixedCacheFrame(150);
  EXPECT_EQ(0, a->FixedCacheFrame());
  a->SetFixedCacheFrame(149);
  EXPECT_EQ(149, a->FixedCacheFrame());
  a->SetFixedCacheFrame(-5);
  EXPECT_EQ(-1, a->FixedCacheFrame());
  // Not running: nothing is drawn from the cache.
  EXPECT_EQ(-1, a->CurrentCacheFrameIndex());
  a->SetFixedCacheFrame(3);
  a->Start();
  EXPECT_EQ(3, a->CurrentCacheFrameIndex());
  a->UnsetFixedCacheFrame();
  EXPECT_EQ(0, a->CurrentCacheFrameIndex());
  TObjectPtr<TMeshDef> mesh(TMeshDef::Create());
  EXPECT_EQ(nullptr, a->GetCurrentCachedFrame(mesh.get()));  // nothing cached
  EXPECT_EQ(nullptr, a->GetCurrentCachedFrame(nullptr));
  a->Stop();
}

TEST_F(AnimationManagerTest, CachedFramesAreCountedAtTheDefinitionsFrameRate) {
  TKorvaneAnimation* a = Add("walk", 2);
  a->Def()->SetFrameRate(30);  // the cache holds 60 frames
  a->Start();
  a->Skeleton()->ProcessTick(0, 1);  // halfway
  ASSERT_FLOAT_EQ(0.5f, a->Skeleton()->TransitionTime());
  EXPECT_EQ(30, a->CurrentCacheFrameIndex());
  // A fixed frame stays inside those 60 frames.
  a->SetFixedCacheFrame(100);
  EXPECT_EQ(0, a->CurrentCacheFrameIndex());
  a->SetFixedCacheFrame(59);
  EXPECT_EQ(59, a->CurrentCacheFrameIndex());
  a->Stop();
}

TEST_F(AnimationManagerTest, PlayingNextAndPreviousWrapInInsertionOrder) {
  TKorvaneAnimation* walk = Add("walk");
  TKorvaneAnimation* run = Add("run");
  TKorvaneAnimation* jump = Add("jump");
  EXPECT_EQ(walk, FManager->GetFirstAnimation());
  EXPECT_EQ(jump, FManager->GetLastAnimation());
  EXPECT_EQ("", FManager->CurrentAnimationName());
  EXPECT_EQ(walk, FManager->Current());  // the first becomes current

  EXPECT_EQ(run, FManager->PlayNextAnimation());
  EXPECT_TRUE(run->IsRunning());
  EXPECT_FALSE(walk->IsRunning());
  EXPECT_EQ(jump, FManager->PlayNextAnimation());
  EXPECT_EQ(walk, FManager->PlayNextAnimation());  // after the last: the first
  EXPECT_EQ(jump, FManager->PlayPreviousAnimation());  // before the first: the last
  EXPECT_FALSE(walk->IsRunning());
  EXPECT_EQ("jump", FManager->CurrentAnimationName());

  // The running current one is only returned; an unknown id changes nothing.
  EXPECT_EQ(jump, FManager->PlayAnimation("jump"));
  EXPECT_TRUE(jump->IsRunning());
  EXPECT_EQ(nullptr, FManager->PlayAnimation("swim"));
  EXPECT_EQ(jump, FManager->Current());
  EXPECT_TRUE(jump->IsRunning());
  FManager->SetCurrentAnimationName("run");
  EXPECT_EQ(run, FManager->Current());
  EXPECT_FALSE(jump->IsRunning());

  // A registered id keeps its animation.
  TKorvaneAnimation* again = TKorvaneAnimation::CreateEx(FManager.get());
  EXPECT_EQ(walk, FManager->AddAnimation("walk", again));
  again->Free();
  EXPECT_EQ(walk, FManager->GetAnimation("walk"));

  FManager->Clear();
  EXPECT_EQ(0, FManager->Animations()->Count());
  EXPECT_EQ(nullptr, FManager->Current());
}

TEST_F(AnimationManagerTest, AnAnimationFreedOutsideOrMovedLeavesItsManagerWithoutADoubleFree) {
  TKorvaneAnimation* walk = Add("walk");
  TKorvaneAnimation* run = Add("run");
  FManager->PlayAnimation(run);
  run->Free();
  EXPECT_EQ(nullptr, FManager->GetAnimation("run"));
  EXPECT_EQ(walk, FManager->Current());

  // Moving to another manager extracts it from the old one.
  TObjectPtr<TKorvaneAnimationManager> other(TKorvaneAnimationManager::Create(nullptr));
  walk->SetManager(other.get());
  EXPECT_EQ(nullptr, FManager->GetAnimation("walk"));
  EXPECT_EQ(walk, other->GetAnimation("walk"));
  // Setting the manager it already has changes nothing.
  walk->SetManager(other.get());
  EXPECT_EQ(walk, other->GetAnimation("walk"));
  other.reset();  // disposes walk once (it is still owned by FManager as a component)
  EXPECT_EQ(0, FManager->Animations()->Count());
}

// Playing stops the current animation and starts the next: a handler of
// either (a zero-long animation finishes as it starts) may free the
// animation played or the manager. What went is neither started nor
// returned, and a freed manager is not written to.
TEST_F(AnimationManagerTest, PlayingAnAnimationWhoseHandlerFreesItOrItsManagerEndsThere) {
  struct TCase {
    const char* Name;
    bool OnStop;  // the current animation's stop answers, else the played one's start
    bool FreesManager;
  };
  for (const TCase& c : {TCase{"stop frees the played", true, false}, TCase{"stop frees the manager", true, true},
                         TCase{"start frees the played", false, false}, TCase{"start frees the manager", false, true}}) {
    SCOPED_TRACE(c.Name);
    FManager.reset(TKorvaneAnimationManager::Create(nullptr));
    TKorvaneAnimation* walk = Add("walk");
    TKorvaneAnimation* blink = Add("blink", 0);
    ASSERT_EQ(walk, FManager->PlayAnimation(walk));
    bool ran = false;
    TSkeletonKeyAnimation* answering = c.OnStop ? walk->Skeleton() : blink->Skeleton();
    answering->SetOnFinish([&, blink](TObject*) {
      ran = true;
      if (c.FreesManager)
        FManager.reset();
      else
        blink->Free();
    });
    EXPECT_EQ(nullptr, FManager->PlayAnimation(blink));
    EXPECT_TRUE(ran);
    if (c.FreesManager) continue;
    ASSERT_EQ(1, FManager->Animations()->Count());
    EXPECT_NE(blink, FManager->Current());
    walk->Skeleton()->SetOnFinish({});
  }
}

TEST_F(AnimationManagerTest, ForceStepStepsAtMostOncePerMinimumDelta) {
  TKorvaneAnimation* walk = Add("walk", 10);
  walk->Start();
  FClock->Advance(200'000'000);
  EXPECT_TRUE(TKorvaneAnimationManager::ForceStep(0.1));
  const Single after = walk->Skeleton()->CurrentTime();
  EXPECT_GT(after, 0.0f);
  FClock->Advance(50'000'000);
  EXPECT_FALSE(TKorvaneAnimationManager::ForceStep(0.1));
  EXPECT_EQ(after, walk->Skeleton()->CurrentTime());
  FClock->Advance(60'000'000);
  EXPECT_TRUE(TKorvaneAnimationManager::ForceStep(0.1));
  EXPECT_NEAR(after + 0.11f, walk->Skeleton()->CurrentTime(), 1e-4f);
  walk->Stop();
}

}  // namespace
