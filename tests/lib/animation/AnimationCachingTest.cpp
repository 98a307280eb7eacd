/*
 * Runs the caching of a model's animations and checks what it leaves behind. A player steps an
 * animation through its frames, raises events around each one, and the vertex data of each frame
 * goes into a buffer that the definition keeps per mesh; the definition's buffering state tells
 * whether drawing may use it. The first tests cover the parts a run rests on: frame time, pose
 * stepping and the pause of the shared animation timer. The later ones cover whole runs, handlers
 * that free objects in mid-run, failures, and loader threads, where the main thread has to serve
 * its queue with CheckSynchronize.
 */
#include "lib/animation/Korvane.Animation.Caching.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlers.h"
#include "Expect3D.h"
#include "SkeletonFixture.h"
#include "lib/animation/Korvane.Animation.h"
#include "lib/scene/Korvane.Group.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Log.h"

using namespace Korvane;

namespace {

// A target with a single property, so that a track's result can be read back without a model or a
// scene.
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
// Registers Point under its name; the tracks below are given their property as the string "Point".
KORVANE_IMPLEMENT_CLASS(TTrackTarget, "Test", [](TClassBuilder<TTrackTarget>& B) {
  B.Property("Point", &TTrackTarget::Point, &TTrackTarget::SetPoint);
})
namespace {

// The frame time is the duration divided by one less than the frame count, so 2.5 s in 150 frames
// gives 2.5 / 149. With one frame, none or a negative count there is no step to divide by and the
// result is 0.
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
  // Looping is what turns the pose at exactly 2 s into the one at 0 instead of holding the last
  // key.
  track->SetLoop(true);
  for (Single k : {0.0f, 1.0f}) {
    auto* key = static_cast<TPoint3DKey*>(track->Keys()->Add());
    key->SetKey(k);
    // Keys lie at fractions 0 and 1 of the duration, so the value k * 2 over 2 s makes x equal to
    // the time in seconds.
    key->SetValue(target, {k * 2, 0, 0});
  }
  group->AddInterpolator(track);

  const Integer frames = 5;
  const Double frameTime = CachingFrameTime(2, frames);
  track->ResetCaching();
  std::vector<Single> poses;
  Double last = 0;
  for (Integer i = 0; i < frames; ++i) {
    // Takes the time reached so far and the step to add, so the pose is the one at their sum. With
    // steps of 0.5 the five poses are 0.5, 1, 1.5, 0 (2 s wrapped) and 0.5.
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
    // Held in a pointer of the enclosing block, so this pause outlives the one on the thread and
    // ends at the closing brace.
    auto first = std::make_unique<TAnimationTimerPause>();
    // The thread is joined at once: its pause has already been released when the next check runs,
    // which would fail if one release were enough to restart the timer.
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

// The two-joint model with a 2.5 s animation moving the knee.
struct TCachingScene : Korvane::Test::TSkeletonScene {
  TKorvaneAnimation* Walk = nullptr;
  // The model is built first and the animation added to the finished model, the reverse of
  // TModelCachingScene. At 60 frames a second, 2.5 s make 150 frames.
  TCachingScene() {
    Build();
    Walk = AddKneeAnimation("walk", 2.5f);
  }
  TKorvaneJoint* KneeJoint() const { return Rig->FindJoint(Knee); }
};

TEST(AnimationCachingTest, CachesEveryFrameOfATwoJointModel) {
  TCachingScene s;
  ASSERT_EQ(1u, s.Walk->Skeleton()->Interpolators().size());
  TAnimationCaching player(s.Model.get(), {TAnimationCachingFlag::VertexPosition}, s.Root.get());
  std::vector<Integer> begun, ended, cached;
  std::vector<Single> kneeX;
  std::vector<TAnimationCachingState> states;
  player.OnBeginAnimation = [&](TAnimationDef*, TKorvaneAnimation* A, TAnimationCachingState S) {
    EXPECT_EQ(s.Walk, A);
    states.push_back(S);
  };
  // Both events share one handler, so states records the start and the end in the order they come.
  player.OnEndAnimation = player.OnBeginAnimation;
  player.OnBeginFrame = [&](TAnimationDef*, TKorvaneAnimation*, Integer C, Integer T) {
    EXPECT_EQ(150, T);
    begun.push_back(C);
  };
  player.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, Integer C, Integer T) {
    EXPECT_EQ(150, T);
    ended.push_back(C);
    // m41 is the x of the joint's translation. The knee moves 1 per second, so this number is also
    // the time of the pose.
    kneeX.push_back(s.KneeJoint()->TransformMatrix().m41);
  };
  // One skinned mesh means one call per frame, which is why the recorded frames must match the
  // full list 0 to 149.
  player.OnCached = [&](TAnimationDef* D, TKorvaneAnimation*, Integer F, TAnimationBuffer* B) {
    EXPECT_EQ(s.Mesh, B->Mesh());
    EXPECT_EQ(s.Walk->Def(), D);
    cached.push_back(F);
  };
  s.Walk->Def()->Cache(&player);

  EXPECT_EQ((std::vector<TAnimationCachingState>{TAnimationCachingState::Started, TAnimationCachingState::Finished}),
            states);
  std::vector<Integer> all(150);
  for (Integer i = 0; i < 150; ++i) all[static_cast<size_t>(i)] = i;
  EXPECT_EQ(all, begun);
  EXPECT_EQ(all, ended);
  EXPECT_EQ(all, cached);
  EXPECT_DOUBLE_EQ(2.5 / 149, player.FrameTime());
  // 150 steps of 2.5 / 149 run one step past the duration.
  EXPECT_NEAR(2.5 + 2.5 / 149, player.TotalTime(), 1e-9);
  // Frame 0 shows the pose one frame time in; the looping track reaches
  // its duration after 149 steps and wraps to 0 there, at frame 148 or,
  // as the single-float time falls just short, at frame 149.
  const Double ft = 2.5 / 149;
  EXPECT_NEAR(ft, kneeX[0], 1e-5);
  EXPECT_NEAR(75 * ft, kneeX[74], 1e-4);
  // Finds the first frame whose x is smaller than the one before, which is where the loop wrapped.
  // If there were none, wrap would end at 150 and the check below would fail.
  size_t wrap = 1;
  while (wrap < kneeX.size() && kneeX[wrap] >= kneeX[wrap - 1]) ++wrap;
  EXPECT_TRUE(wrap == 148 || wrap == 149) << wrap;
  if (wrap < kneeX.size()) {
    EXPECT_NEAR(0, kneeX[wrap], 1e-3);
  }

  TAnimationDef* def = s.Walk->Def();
  EXPECT_EQ(TAnimationBufferingState::Ready, def->BufferingState());
  TAnimationBuffer* buffer = nullptr;
  // The cached frames belong to the definition, not to the player or the animation, and are looked
  // up by mesh.
  ASSERT_TRUE(def->Buffers()->TryGetValue(s.Mesh, buffer));
  EXPECT_EQ(150, buffer->BufferedFrames());
  EXPECT_TRUE(buffer->IsBuffered());
  // The run leaves the animation stopped and the mesh's own vertices
  // unskinned (positions went into copies).
  EXPECT_FALSE(s.Walk->IsRunning());
  Korvane::Test::ExpectPoint({0, 3, 0}, s.SkinVertex(1));
  // Ready: drawing takes the cached frames and the armature skins no more.
  s.Walk->Start();
  EXPECT_NE(nullptr, s.Walk->GetCurrentCachedFrame(s.Mesh));
  // Moves the knee by hand and asks for skinning. If the armature still skinned while cached
  // frames are in use, vertex 1 would leave (0, 3, 0).
  s.KneeJoint()->SetTransformMatrix(TMatrix3D::CreateTranslation({1, 2, 0}));
  s.Rig->AnimateSkin(nullptr);
  Korvane::Test::ExpectPoint({0, 3, 0}, s.SkinVertex(1));
  s.Walk->Stop();
}

// Each event of a caching run whose handler (a member function or a
// lambda) frees the model being played, the player itself, the animation
// it is shown or the skinned mesh: the run stops at once (a freed mesh is
// only passed over), touches nothing that went (the sanitizer watches) and
// still finishes the definition (never left caching); a model that lives
// on is left with its animation stopped.
const TTabledEvents kCachingEvents{"TAnimationCaching.OnBeginAnimation", "TAnimationCaching.OnEndAnimation",
                                   "TAnimationCaching.OnBeginFrame", "TAnimationCaching.OnEndFrame",
                                   "TAnimationCaching.OnCached"};

TEST(AnimationCachingTest, AHandlerThatFreesTheModelOrThePlayerEndsTheRunAtOnce) {
  using TNotify = THandlerHost<TOnAnimationNotify>;
  using TFrame = THandlerHost<TOnAnimationFrameNotifiy>;
  using TCached = THandlerHost<TOnAnimationCachedNotify>;
  struct TCase {
    const char* Name;
    // Connects a handler of the given kind to the player's event and arms it with the action that
    // frees something.
    std::function<void(TAnimationCaching*, THandlerKind, const std::function<void()>&)> Hook;
  };
  const auto atFrame = [](Integer AFrame) {
    // The last parameter is auto because the frame events pass the total there while OnCached
    // passes the buffer; one condition serves both.
    return [AFrame](TAnimationDef*, TKorvaneAnimation*, Integer ACurrent, auto) { return ACurrent == AFrame; };
  };
  // Keeps the handler hosts alive until the test ends, so that an event never points to a host
  // that is gone. shared_ptr<void> lets hosts of different types share one list and still destroys
  // each one as what it is.
  std::vector<std::shared_ptr<void>> hosts;
  // Takes a pointer to the event member, so one helper serves both the begin and the end event. It
  // is armed without a frame condition, as these events carry no frame number.
  const auto notify = [&hosts](TOnAnimationNotify TAnimationCaching::*AEvent) {
    return [&hosts, AEvent](TAnimationCaching* P, THandlerKind K, const std::function<void()>& A) {
      auto host = std::make_shared<TNotify>();
      hosts.push_back(host);
      P->*AEvent = host->Event(K);
      host->Arm(A);
    };
  };
  // Like notify, but the action waits for the given frame; 0 and 149 are the first and the last of
  // the 150.
  const auto frame = [&hosts, atFrame](TOnAnimationFrameNotifiy TAnimationCaching::*AEvent, Integer AFrame) {
    return [&hosts, AEvent, AFrame, atFrame](TAnimationCaching* P, THandlerKind K, const std::function<void()>& A) {
      auto host = std::make_shared<TFrame>();
      hosts.push_back(host);
      P->*AEvent = host->Event(K);
      host->Arm(A, atFrame(AFrame));
    };
  };
  const auto cached = [&hosts, atFrame](Integer AFrame) {
    return [&hosts, AFrame, atFrame](TAnimationCaching* P, THandlerKind K, const std::function<void()>& A) {
      auto host = std::make_shared<TCached>();
      hosts.push_back(host);
      P->OnCached = host->Event(K);
      host->Arm(A, atFrame(AFrame));
    };
  };
  const std::vector<TCase> cases = {
      {"begin animation", notify(&TAnimationCaching::OnBeginAnimation)},
      {"end animation", notify(&TAnimationCaching::OnEndAnimation)},
      {"begin frame 0", frame(&TAnimationCaching::OnBeginFrame, 0)},
      {"begin frame 7", frame(&TAnimationCaching::OnBeginFrame, 7)},
      {"end frame 7", frame(&TAnimationCaching::OnEndFrame, 7)},
      {"end of the last frame", frame(&TAnimationCaching::OnEndFrame, 149)},
      {"cached frame 7", cached(7)},
  };
  // The order must match the texts in frees, which are picked by the enumerator's number.
  enum class TFrees { Model, Player, Animation, Mesh };
  static const char* const frees[] = {", frees the model, ", ", frees the player, ", ", frees the animation, ",
                                      ", frees the skinned mesh, "};
  for (const TCase& c : cases)
    for (TFrees what : {TFrees::Model, TFrees::Player, TFrees::Animation, TFrees::Mesh})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(std::string(c.Name) + frees[static_cast<int>(what)] + HandlerKindName(kind));
        // Each combination gets a new scene, since the handler destroys part of it: 7 events, 4
        // things to free and 2 kinds of handler make 56 runs.
        TCachingScene s;
        // Fetched before the run, because s.Walk may be gone when the state is checked afterwards.
        TAnimationDef* def = s.Walk->Def();
        // Created on the heap, since one of the actions frees the player from inside its own
        // event.
        TAnimationCaching* player =
            TAnimationCaching::Create(s.Model.get(), TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition},
                                      s.Root.get());
        bool ran = false;
        // s.Walk is a plain pointer and does not turn null when the animation is freed, so this
        // watch has to tell later whether it may still be used.
        const TLifeWatch walk = s.Walk->Life();
        ASSERT_NE(nullptr, s.SkinMesh());
        // Captures by reference: reset() and FreeAndNil leave Root and player null out here too,
        // and the checks after the run rely on that.
        c.Hook(player, kind, [&] {
          ran = true;
          if (what == TFrees::Model)
            s.Root.reset();
          else if (what == TFrees::Player)
            FreeAndNil(player);
          else if (what == TFrees::Animation)
            s.Walk->Free();
          else
            s.SkinMesh()->Free();
        });
        def->Cache(player);
        EXPECT_TRUE(ran);
        // The exact state depends on how far the run came; what matters is that it did not stay at
        // Caching.
        EXPECT_NE(TAnimationBufferingState::Caching, def->BufferingState());
        // The animation goes with its model, so IsRunning is asked only when both are still there.
        if (s.Root && walk.Alive()) {
          EXPECT_FALSE(s.Walk->IsRunning());
        }
        // Null if the handler has already freed it; otherwise the player has to be freed here.
        if (player) player->Free();
      }
}

TEST(AnimationCachingTest, TheDefinitionsReachThePlayerThroughTheirHook) {
  TCachingScene s;
  TLogCapture log;
  // The empty first argument names no animation in particular, and every animation of the
  // definition is cached.
  s.Model->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed},
                           s.Root.get());
  EXPECT_EQ(TAnimationBufferingState::Ready, s.Walk->Def()->BufferingState());
  EXPECT_TRUE(s.Walk->Def()->CachingFlags().Contains(TAnimationCachingFlag::Compressed));
  ASSERT_FALSE(log.Lines().empty());
  // rfind with position 0 can match only at the start, so this compares the prefix and leaves out
  // the elapsed time, which differs from run to run.
  EXPECT_EQ(0u, log.Lines().back().rfind("Caching 1 animations: elapsed time ", 0)) << log.Lines().back();

  // Anything but a model is refused, a mesh too.
  TObjectPtr<TComponent> other(TComponent::Create(nullptr));
  TObjectPtr<TAnimationDef> plain(TAnimationDef::Create());
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  for (TObject* model : {static_cast<TObject*>(other.get()), static_cast<TObject*>(plain.get()),
                         static_cast<TObject*>(mesh.get())}) {
    try {
      // Each of these objects must be refused by an exception with this exact message, instead of
      // being cast to a model.
      s.Model->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, model);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ("failed to cache model animations - model not a valid TKorvaneModel", E.Message());
    }
  }
}

}  // namespace

// A track that raises when evaluated past a given time.
class TFailingTrack : public TPoint3DKeyAnimation {
  KORVANE_CLASS(TFailingTrack, TPoint3DKeyAnimation)
 public:
  explicit TFailingTrack(TComponent* AOwner) : TPoint3DKeyAnimation(AOwner) {}
  Single FailAfter = 0;

 protected:
  void ProcessAnimation() override {
    // Raises once the time is past FailAfter and otherwise writes nothing, so the knee's own track
    // still sets the pose in the frames before.
    if (CurrentTime() > FailAfter) throw Exception("track failed");
  }
};
KORVANE_IMPLEMENT_CLASS(TFailingTrack, "Test")

namespace {

TEST(AnimationCachingTest, AFailingFrameIsStoredAndTheRunCleansUp) {
  TCachingScene s;
  auto* track = TFailingTrack::Create(s.Walk);
  track->SetDuration(2.5f);
  // With a frame time of 2.5 / 149, about 0.01678, the fifth step reaches 0.0839 and the sixth
  // 0.1007, the first one past 0.1.
  track->FailAfter = 0.1f;  // during the sixth frame
  s.Walk->Skeleton()->AddInterpolator(track);
  TAnimationCaching player(s.Model.get(), {TAnimationCachingFlag::VertexPosition}, s.Root.get());
  Integer ended = 0;
  bool finished = false;
  player.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation*, Integer, Integer) { ++ended; };
  player.OnEndAnimation = [&](TAnimationDef*, TKorvaneAnimation*, TAnimationCachingState) { finished = true; };

  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  auto* target = TTrackTarget::Create(owner.get());
  auto* running = TPoint3DKeyAnimation::Create(owner.get());
  running->SetPropertyName("Point");
  running->SetParent(target);
  running->SetDuration(100);
  // An unrelated animation keeps the timer active, so that the check at the end can tell whether
  // the run lifted its pause although it was left by an exception.
  running->Start();  // the timer exists and runs
  ASSERT_TRUE(TAnimation::AniThread()->Active());

  try {
    s.Walk->Def()->Cache(&player);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ("track failed", E.Message());
  }
  // The failing frame still gets its end event, and no frame follows it.
  EXPECT_EQ(6, ended);
  // The end event of the animation is left out when a frame raises, so a handler cannot count on
  // it for cleaning up.
  EXPECT_FALSE(finished);
  EXPECT_EQ(TAnimationBufferingState::Ready, s.Walk->Def()->BufferingState());
  EXPECT_FALSE(s.Walk->IsRunning());
  EXPECT_TRUE(TAnimation::AniThread()->Active());
  running->Stop();
}

TEST(AnimationCachingTest, NothingToCacheNeverClaimsReady) {
  struct TCase {
    const char* Name;
    Single Seconds;
    bool Registered;
  } cases[] = {{"no frames (duration 0)", 0, true}, {"animation not in the model", 1, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCachingScene s;
    TKorvaneAnimation* a = s.AddKneeAnimation("still", c.Seconds);
    // Taken before the animation may be freed below; the definition stays with the model's
    // definitions and can still be cached.
    TAnimationDef* def = a->Def();
    if (!c.Registered) a->Free();
    TAnimationCaching player(s.Model.get(), {TAnimationCachingFlag::VertexPosition}, s.Root.get());
    Integer events = 0;
    player.OnBeginAnimation = [&](TAnimationDef*, TKorvaneAnimation*, TAnimationCachingState) { ++events; };
    def->Cache(&player);
    EXPECT_NE(TAnimationBufferingState::Ready, def->BufferingState());
    // With a duration of 0 the animation is found and its begin event comes, though no frame
    // follows. An animation missing from the model gives no event at all.
    EXPECT_EQ(c.Registered ? 1 : 0, events);
  }
}

}  // namespace

namespace {

// The two-joint model built by its own LoadFromDefinition, the 2.5 s
// animation among its definitions.
struct TModelCachingScene : Korvane::Test::TSkeletonScene {
  TAnimationDef* WalkDef;
  TModelCachingScene() {
    // The definition has to be there before the model is built, because the model makes its
    // animation from it.
    WalkDef = AddKneeAnimationDef("walk", 2.5f);
    BuildThroughModel();
  }
  // Looked up by name at each call, since the model and not this scene creates the animation.
  TKorvaneAnimation* Walk() const { return Root->AnimationManager()->GetAnimation("walk"); }
};

TEST(AnimationCachingTest, AModelBuiltFromItsDefinitionCachesEveryFrame) {
  TModelCachingScene s;
  ASSERT_NE(nullptr, s.Walk());
  ASSERT_NE(nullptr, s.Rig);
  TAnimationCaching player(s.Model.get(), {TAnimationCachingFlag::VertexPosition}, s.Root.get());
  // A model was passed in, so the player uses that one and builds none of its own.
  EXPECT_FALSE(player.TemporaryModel());
  Integer frames = 0, cached = 0;
  std::vector<Single> kneeX;
  player.OnEndFrame = [&](TAnimationDef*, TKorvaneAnimation* A, Integer, Integer T) {
    EXPECT_EQ(s.Walk(), A);
    EXPECT_EQ(150, T);
    ++frames;
    kneeX.push_back(s.Rig->FindJoint(s.Knee)->TransformMatrix().m41);
  };
  player.OnCached = [&](TAnimationDef*, TKorvaneAnimation*, Integer, TAnimationBuffer* B) {
    EXPECT_EQ(s.Mesh, B->Mesh());
    ++cached;
  };
  s.WalkDef->Cache(&player);
  EXPECT_EQ(150, frames);
  EXPECT_EQ(150, cached);
  EXPECT_NEAR(2.5 / 149, kneeX[0], 1e-5);
  EXPECT_EQ(TAnimationBufferingState::Ready, s.WalkDef->BufferingState());
  EXPECT_FALSE(s.Walk()->IsRunning());
  s.Walk()->Start();
  EXPECT_NE(nullptr, s.Walk()->GetCurrentCachedFrame(s.Mesh));
  s.Walk()->Stop();
}

TEST(AnimationCachingTest, WithoutAModelAPlayerBuildsOneAndLeavesTheDefinitionAlive) {
  // The definition is not standalone and belongs to no package: a model
  // built from it would free it, the temporary one must not.
  Korvane::Test::TSkeletonDefs defs;
  TAnimationDef* walk = defs.AddKneeAnimationDef("walk", 2.5f);
  {
    // The null model makes the player build its own. The block ends the player's life before the
    // definition is used again, which would show if the definition had gone with it.
    TAnimationCaching player(defs.Model.get(), {TAnimationCachingFlag::VertexPosition}, nullptr);
    ASSERT_TRUE(player.TemporaryModel());
    ASSERT_NE(nullptr, player.Model());
    EXPECT_EQ(defs.Model.get(), player.Model()->Def);
    ASSERT_NE(nullptr, player.Model()->AnimationManager()->GetAnimation("walk"));
  }
  defs.Model->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, nullptr);
  EXPECT_EQ(TAnimationBufferingState::Ready, walk->BufferingState());
  TAnimationBuffer* buffer = nullptr;
  ASSERT_TRUE(walk->Buffers()->TryGetValue(defs.Mesh, buffer));
  EXPECT_EQ(150, buffer->BufferedFrames());
  EXPECT_EQ("model", defs.Model->Id());  // still there
}

TEST(AnimationCachingTest, ALoaderThreadCachesAModelInASceneOnTheMainThread) {
  struct TCase {
    const char* Name;
    bool InScene;
  } cases[] = {{"in a scene", true}, {"alone", false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TModelCachingScene s;
    TObjectPtr<TKorvaneGroup> scene(TKorvaneGroup::Create(nullptr));
    // Being in a scene is what decides the thread: such a model may be drawn by the main thread,
    // so its frames have to be made there.
    if (c.InScene) s.Root->SetParent(scene.get());
    std::atomic<bool> done{false};
    std::atomic<int> onMain{0}, elsewhere{0};
    // An exception that left the thread function would end the process, so its text is kept here.
    // The main thread reads it only after join, so it needs no lock.
    std::string error;
    std::thread loader([&] {
      try {
        TAnimationCaching player(s.Model.get(), {TAnimationCachingFlag::VertexPosition}, s.Root.get());
        player.OnBeginFrame = [&](TAnimationDef*, TKorvaneAnimation*, Integer, Integer) {
          // Counts each frame by the thread that made it; all 150 must fall on one side.
          ++(IsMainThread() ? onMain : elsewhere);
        };
        // As the definitions' CacheAnimations runs it.
        player.Run([&] { s.WalkDef->Cache(&player); });
      } catch (const std::exception& E) {
        error = E.what();
      }
      // Set after the catch, so the main thread's loop ends even when caching raised.
      done = true;
    });
    while (!done) CheckSynchronize(10);
    loader.join();
    // Serves what was queued between the loop's last round and the end of the loader.
    CheckSynchronize();
    EXPECT_EQ("", error);
    EXPECT_EQ(c.InScene ? 150 : 0, onMain.load());
    EXPECT_EQ(c.InScene ? 0 : 150, elsewhere.load());
    EXPECT_EQ(TAnimationBufferingState::Ready, s.WalkDef->BufferingState());
    // scene is declared after s and therefore destroyed first; by then the model must no longer be
    // its child.
    s.Root->SetParent(nullptr);
  }
}

// A loader thread caching a model alone queues the mesh's buffer object to
// the main thread; the frames it makes meanwhile must not take the buffer
// object the mesh has at that moment (none yet, or one being replaced) but
// the one the main thread makes. The main thread serves its queue only once
// the loader is done, so the loader sees the buffer object still to come.
TEST(AnimationCachingTest, FramesCachedOnALoaderThreadFollowTheMeshBufferTheMainThreadMakes) {
  // With two animations, the second is cached while the buffer object asked for during the first
  // is still waiting in the queue.
  const std::vector<std::vector<std::string>> cases = {{"walk"}, {"walk", "run"}};
  for (const std::vector<std::string>& ids : cases) {
    SCOPED_TRACE(ids.size());
    Korvane::Test::TSkeletonScene s;
    std::vector<TAnimationDef*> defs;
    for (const std::string& id : ids) defs.push_back(s.AddKneeAnimationDef(id, 1));
    s.BuildThroughModel();
    // The case depends on this starting point: the mesh has no buffer object when the loader
    // begins.
    ASSERT_EQ(nullptr, s.Mesh->BufferObject());
    std::string error;
    std::thread loader([&] {
      try {
        s.Model->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, s.Root.get());
      } catch (const std::exception& E) {
        error = E.what();
      }
    });
    // Waiting without serving the queue works only because the model is in no scene, so the loader
    // makes the frames itself.
    loader.join();
    ASSERT_EQ("", error);
    while (CheckSynchronize()) {
    }
    TMeshBufferObject* own = s.Mesh->BufferObject();
    ASSERT_NE(nullptr, own);
    for (TAnimationDef* def : defs) {
      SCOPED_TRACE(def->Id());
      EXPECT_EQ(TAnimationBufferingState::Ready, def->BufferingState());
      TAnimationBuffer* store = nullptr;
      ASSERT_TRUE(def->Buffers()->TryGetValue(s.Mesh, store));
      ASSERT_EQ(60, store->Frames().Count());
      // A frame that had kept the buffer object of the moment it was made would hold null or an
      // outdated one here.
      for (TMeshBufferObject* frame : store->Frames()) ASSERT_EQ(own, frame->StaticBuffer());
    }
  }
}

}  // namespace

namespace {

// The loaders' road without a file: a loader thread builds a model in a
// scene from a definition and has the definition cache its animations, while
// the main thread serves (and could draw).
TEST(AnimationCachingTest, ALoaderThreadBuildsAndCachesAModelInASceneThroughTheDefinitions) {
  Korvane::Test::TSkeletonDefs defs;
  TAnimationDef* walkDef = defs.AddKneeAnimationDef("walk", 2.5f);
  // Without this the model would free the definition it is built from, while defs still owns it.
  defs.Model->SetIsStandalone(true);
  TObjectPtr<TKorvaneGroup> scene(TKorvaneGroup::Create(nullptr));
  TKorvaneModel* model = TKorvaneModel::Create(scene.get());
  // Put into the scene before the loader starts, so both building and caching run with a parent in
  // place and need the main thread to serve.
  model->SetParent(scene.get());
  std::atomic<bool> done{false};
  std::string error;
  std::thread loader([&] {
    try {
      model->LoadFromDefinition(defs.Model.get());
      defs.Model->CacheAnimations({}, {TAnimationCachingFlag::VertexPosition}, model);
    } catch (const std::exception& E) {
      error = E.what();
    }
    done = true;
  });
  while (!done) CheckSynchronize(10);
  loader.join();
  CheckSynchronize();
  ASSERT_EQ("", error);
  ASSERT_NE(nullptr, model->GetFirstArmature());
  TKorvaneAnimation* walk = model->AnimationManager()->GetAnimation("walk");
  ASSERT_NE(nullptr, walk);
  EXPECT_EQ(1u, walk->Skeleton()->Interpolators().size());
  EXPECT_EQ(TAnimationBufferingState::Ready, walkDef->BufferingState());
  EXPECT_FALSE(walk->IsRunning());
  // Freed while scene, its owner and parent, and the definitions it was built from are still
  // alive.
  model->Free();
}

}  // namespace
