/*
 * Exercises particle records, random presets, the emitter and its influencers, first stepped by
 * the timer and then by a worker thread. The emitter tests share a fixture that installs a manual
 * clock, so time moves only when a test pumps or advances it, or when the worker waits, and
 * expected counts and ages can be worked out in steps of 16 ms. A step ages the particles, retires
 * the dead ones to a pool for reuse, lets the influencers move the rest and may emit a new batch.
 * Settings such as lifetime and emission count are made before Start, because the steps that
 * follow draw on them.
 */
#include "lib/animation/Korvane.Particle.Emitter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/animation/Korvane.Material.Particle.h"
#include "platform/objects/Application.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Random.h"

using namespace Korvane;

namespace {

// ---------------------------------------------------------------------------
// Records and presets

TEST(ParticleRecordTest, IdsRunOnAcrossEmittersAndComparisonsUsePosition) {
  TObjectPtr<TKorvaneParticleEmitter> a(TKorvaneParticleEmitter::Create(nullptr));
  TObjectPtr<TKorvaneParticleEmitter> b(TKorvaneParticleEmitter::Create(nullptr));
  PKorvaneParticle p1 = a->EmitParticle({0, 0, 0});
  PKorvaneParticle p2 = b->EmitParticle({0, 0, 0});
  PKorvaneParticle p3 = a->EmitParticle({0, 0, 1});
  ASSERT_TRUE(p1 && p2 && p3);
  // The id counter is shared by all emitters: records made in turn by a, b and a get consecutive
  // ids. Only differences are checked, since earlier emissions in the same process use up ids too.
  EXPECT_EQ(p2->Id, p1->Id + 1);
  EXPECT_EQ(p3->Id, p2->Id + 1);
  EXPECT_EQ(p1->Normal, (TPoint3D{0, -1, 0}));
  EXPECT_EQ(p1->Data, nullptr);
  // The different velocity shows that equality ignores it, and the offset of 0.00005 that
  // positions are compared with a tolerance.
  p2->Velocity = {5, 5, 5};
  p2->Position = {0.00005f, 0, 0};
  EXPECT_TRUE(*p1 == *p2);
  EXPECT_TRUE(*p3 > *p1);
  EXPECT_TRUE(*p1 < *p3);
  p1->Age = 0.5f;
  p1->Life = 2;
  // GetDeltaTime is the share of life used up, Age / Life, here 0.5 / 2, and not a time step.
  EXPECT_FLOAT_EQ(p1->GetDeltaTime(), 0.25f);
  // From (0, 0, 1) to (0, 3, 5) is the root of 9 + 16.
  EXPECT_FLOAT_EQ(p3->GetEyeDistance({0, 3, 5}), 5);
}

TEST(ParticlePresetTest, RandomValuesStayInTheirRanges) {
  SetRandSeed(1234);
  struct TCase {
    TParticlePreset Preset;
    std::set<Single> Allowed;
  };
  std::set<Single> twoToNine{2, 3, 4, 5, 6, 7, 8, 9};
  // The upper bound is left out, so 2 and 10 give 2 to 9, and the bounds may come in either order.
  // Equal bounds give that one value, the last argument true allows both signs, and a divisor of 0
  // leaves the value undivided.
  for (const TCase& c : {TCase{TParticlePreset::Create(2, 10, 1, false), twoToNine},
                         TCase{TParticlePreset::Create(10, 2, 1, false), twoToNine},
                         TCase{TParticlePreset::Create(4, 4, 1, true), {4, -4}},
                         TCase{TParticlePreset::Create(7, 7, 0, false), {7}}}) {
    std::set<Single> seen;
    for (int i = 0; i < 400; ++i) {
      Single v = c.Preset.GetRandomValue();
      EXPECT_TRUE(c.Allowed.count(v)) << v;
      seen.insert(v);
    }
    // Equal sets prove both directions: nothing outside the range was drawn, and every allowed
    // value was reached. The fixed seed keeps the 400 draws the same on each run.
    EXPECT_EQ(seen, c.Allowed);
  }
  // Draws run from 1000 to 2999 and are divided by 1000, so values lie between 1 and 2.999 in
  // steps of 0.001. The last check in the loop tests the steps, with room for single precision
  // rounding.
  TParticlePreset fine = TParticlePreset::Create(1000, 3000, 1000, false);
  for (int i = 0; i < 400; ++i) {
    Single v = fine.GetRandomValue();
    EXPECT_GE(v, 1.0f);
    EXPECT_LE(v, 2.999f);
    EXPECT_NEAR(v * 1000, std::round(v * 1000), 1e-3);
  }
  EXPECT_FLOAT_EQ(TParticlePreset::Create(0, 250, 1000, false).GetMaxValue(), 0.25f);
  EXPECT_FLOAT_EQ(TParticlePreset::Create(0, 250, 0, false).GetMaxValue(), 250);

  // A component is non-zero only when its axis is in the set and its part of the vector is not 0.
  // planar loses Y through the set, down loses X and Z through the vector. Draws of 1 to 99
  // divided by 10 give sizes of 0.1 to 9.9.
  TParticleVectorPreset planar = TParticleVectorPreset::Create(1, 100, 10, {1, 1, 1}, {axX, axZ});
  TParticleVectorPreset down = TParticleVectorPreset::Create(1, 100, 10, {0, -1, 0}, {axX, axY, axZ});
  for (int i = 0; i < 100; ++i) {
    TPoint3D p = planar.GetRandomValue();
    EXPECT_EQ(p.Y, 0);
    EXPECT_TRUE(std::abs(p.X) >= 0.1f && std::abs(p.X) <= 9.9f);
    TPoint3D d = down.GetRandomValue();
    EXPECT_EQ(d.X, 0);
    EXPECT_EQ(d.Z, 0);
    EXPECT_NE(d.Y, 0);
  }
}

// ---------------------------------------------------------------------------
// Emitter on the timer

class EmitterTest : public ::testing::Test {
 protected:
  // The manual clock has to be in place before the emitter exists and starts, so that its times
  // count from 0.
  void SetUp() override {
    FClock = std::make_shared<TManualClock>(0);
    SetClock(FClock);
    FOwner.reset(TComponent::Create(nullptr));
    E = TKorvaneParticleEmitter::Create(FOwner.get());
    E->OnStart = [this](TObject*) { ++Starts; };
    E->OnStop = [this](TObject*) { ++Stops; };
    // Keeps ids and not pointers, so a test can compare them after the records are gone.
    E->OnDispose = TOnParticleNotifyEvent([this](TObject*, PKorvaneParticle P) { Disposed.push_back(P->Id); });
  }
  // The owner goes first: freeing it frees the emitter and ends a worker that a test left running,
  // while the clock that worker waits on is still installed.
  void TearDown() override {
    FOwner.reset();
    SetClock(nullptr);
  }
  // Lives long enough for every test that does not kill particles.
  void LongLife() { E->SetParticleLifeTime(TParticlePreset::Create(1000, 1000, 1, false)); }

  std::shared_ptr<TManualClock> FClock;
  TObjectPtr<TComponent> FOwner;
  // Owned by FOwner. A test that frees it itself sets this to nullptr.
  TKorvaneParticleEmitter* E = nullptr;
  int Starts = 0, Stops = 0;
  std::vector<Integer> Disposed;
};

TEST_F(EmitterTest, ANewEmitterHasItsDefaultsAndOneLinearInfluencer) {
  EXPECT_EQ(E->EmitTime(), 16);
  EXPECT_EQ(E->MaxParticles(), 1000);
  EXPECT_EQ(E->EmitParticles(), 10);
  EXPECT_TRUE(E->Reuse());
  EXPECT_TRUE(E->AutoEmit());
  EXPECT_FALSE(E->Opaque());
  EXPECT_FALSE(E->HitTest());
  EXPECT_EQ(E->Emitted(), 0);
  // This built-in influencer sits at index 0, which is why the tests below find one they add at
  // index 1 and count two.
  ASSERT_EQ(E->Influencers()->Count(), 1);
  EXPECT_NE(dynamic_cast<TKorvaneLinearParticleInfluencer*>(E->Influencers()->Items(0)), nullptr);
  EXPECT_EQ(E->Influencers()->Items(0)->Emitter(), E);
  EXPECT_FALSE(E->ParticleVelocity().RangeY.Negative);
}

TEST_F(EmitterTest, TheLiveCountGrowsByTheBatchUntilTheLimit) {
  // The default lifetime could let particles die during the pumping and lower the counts.
  LongLife();
  E->SetMaxParticles(100);
  E->Start();
  std::vector<Integer> counts;
  for (int i = 0; i < 12; ++i) {
    // Moves the clock by 16 ms in one slice, which is the default EmitTime, so each call brings
    // one step and one batch of 10.
    Application->Pump(16, 16);
    counts.push_back(E->Emitted());
  }
  EXPECT_EQ(counts, (std::vector<Integer>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100, 100}));
  // The buffer holds one point a particle.
  EXPECT_EQ(E->MeshData()->VertexBuffer()->Length(), 100);
  EXPECT_EQ(E->MeshData()->IndexBuffer()->Length(), 100);
}

TEST_F(EmitterTest, StartAndStopFireTheirEventsAndAStoppedEmitterDoesNothing) {
  LongLife();
  E->Start();
  E->Start();
  // Starting an active emitter again fires nothing.
  EXPECT_EQ(Starts, 1);
  Application->Pump(16, 16);
  Integer live = E->Emitted();
  EXPECT_GT(live, 0);
  E->Stop();
  E->Stop();
  // Stop differs from Start here: it fires its event even when the emitter has already stopped.
  EXPECT_EQ(Stops, 2);
  EXPECT_FALSE(E->Active());
  Application->Pump(100, 16);
  EXPECT_EQ(E->Emitted(), live);
  E->SetAsync(true);  // changing the mode stops the emitter once more
  EXPECT_EQ(Stops, 3);
  EXPECT_FALSE(E->Active());
  // Async mode makes its thread at once but leaves it waiting for Start.
  EXPECT_NE(E->Thread(), nullptr);
  EXPECT_FALSE(E->Thread()->Started());
}

TEST_F(EmitterTest, AutoEmitEndsAfterItsTimeAndTheEmitterStopsWhenTheLastParticleDied) {
  // The clock starts at 0, so Start happens at tick 0.
  E->SetMaxAutoEmitTime(500);
  // Lifetimes are in seconds: 100 / 1000 is 0.1 s.
  E->SetParticleLifeTime(TParticlePreset::Create(100, 100, 1000, false));
  E->Start();
  Application->Pump(480, 16);
  EXPECT_TRUE(E->Active());
  EXPECT_GT(E->Emitted(), 0);
  // No emission from 500 ms on; the last particles die by 608 ms and the
  // next step stops the emitter.
  Application->Pump(96, 16);
  // The time is now 576 ms. The last batch came at 496 ms, so its particles are 80 ms old and keep
  // the emitter active.
  EXPECT_TRUE(E->Active());
  Application->Pump(104, 16);
  EXPECT_FALSE(E->Active());
  EXPECT_EQ(E->Emitted(), 0);
  EXPECT_EQ(Stops, 1);
}

TEST_F(EmitterTest, DeadParticlesAreReusedOrDisposedOneByOne) {
  E->SetAutoEmit(false);
  E->SetParticleLifeTime(TParticlePreset::Create(10, 10, 1000, false));
  E->Start();
  const Integer oldest = E->EmitParticle({0, 0, 0})->Id;
  const Integer newest = E->EmitParticle({0, 0, 0})->Id;
  Application->Pump(16, 16);  // both die in this step, also without reuse
  EXPECT_EQ(E->Emitted(), 0);
  ASSERT_EQ(E->Unused()->Count(), 2);
  PKorvaneParticle again = E->EmitParticle({1, 1, 1});
  ASSERT_NE(again, nullptr);
  // The pool hands out the particle that entered it last, and the record keeps its old id while
  // its position is set anew.
  EXPECT_EQ(again->Id, newest);
  EXPECT_EQ(again->Position, (TPoint3D{1, 1, 1}));
  E->SetReuse(false);
  // With Reuse off, a call that finds a pooled particle disposes of that one and returns null. A
  // caller must expect null until the pool has drained, one particle a call.
  EXPECT_EQ(E->EmitParticle({0, 0, 0}), nullptr);
  EXPECT_EQ(Disposed, (std::vector<Integer>{oldest}));
  // The pool is empty now: a fresh record.
  PKorvaneParticle fresh = E->EmitParticle({0, 0, 0});
  ASSERT_NE(fresh, nullptr);
  EXPECT_GT(fresh->Id, newest);
}

TEST_F(EmitterTest, SizeAndGrowthScaleWithTheWorldWidthOnlyForRandomPositions) {
  E->SetWidth(10);
  E->SetParticleSize(TParticlePreset::Create(4, 4, 1, false));
  E->SetParticleGrowth(TParticlePreset::Create(2, 2, 1, false));
  PKorvaneParticle random = E->EmitParticle();
  PKorvaneParticle placed = E->EmitParticle({0, 0, 0});
  ASSERT_TRUE(random && placed);
  // A particle at a random position has its size and growth multiplied by the width, 4 x 10 and 2
  // x 10. One placed by the caller takes the preset values as they are.
  EXPECT_FLOAT_EQ(random->Size, 40);
  EXPECT_FLOAT_EQ(random->Growth, 20);
  EXPECT_FLOAT_EQ(placed->Size, 4);
  EXPECT_FLOAT_EQ(placed->Growth, 2);
  // A maximum of 0 gives exactly 0 here. The pair 4 and 0 is not turned round and drawn from, as
  // 10 and 2 are in the preset test.
  E->SetParticleSize(TParticlePreset::Create(4, 0, 1, false));
  E->SetParticleGrowth(TParticlePreset::Create(0, 0, 1, false));
  PKorvaneParticle zero = E->EmitParticle();
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->Size, 0);
  EXPECT_EQ(zero->Growth, 0);
}

TEST_F(EmitterTest, TheBufferCarriesEachParticlesValues) {
  PKorvaneParticle p = E->EmitParticle({1, 2, 3});
  p->Age = 0.5f;
  p->Life = 2;
  p->Size = 3;
  p->Angle = 4;
  p->Weight = 5;
  // Red at 0.5 becomes 127.5 of 255, which is stored as 128 and read back as 128 / 255.
  p->Color = TAlphaColorF::Create(0.5f, 0.25f, 1, 1);
  // The emitter was never started, so no step has aged the particle and the buffer must show just
  // the values set above.
  E->RebuildParticleBuffer();
  TVertexBuffer* v = E->MeshData()->VertexBuffer();
  ASSERT_EQ(v->Length(), 1);
  EXPECT_EQ(v->Vertices(0), (TPoint3D{1, 2, 3}));
  // Tangents carry age, life and their quotient 0.5 / 2; the binormals below carry size, angle and
  // weight. Code that reads this buffer depends on the order of the parts.
  EXPECT_EQ(v->Tangents(0), (TPoint3D{0.5f, 2, 0.25f}));
  EXPECT_EQ(v->BiNormals(0), (TPoint3D{3, 4, 5}));
  EXPECT_EQ(v->Normals(0), (TPoint3D{0, -1, 0}));
  // The colour passes through 8 bits a channel.
  EXPECT_FLOAT_EQ(v->ColorF(0, 0).R, 128.0f / 255);
  EXPECT_EQ(E->MeshData()->IndexBuffer()->Indices(0), 0);
}

TEST_F(EmitterTest, MaxParticlesMayGrowButNotShrinkOnceEmissionStarted) {
  // Going down from the default 1000 to 5 is allowed, because nothing has been emitted yet.
  E->SetMaxParticles(5);
  E->SetMaxParticles(50);
  E->EmitParticle({0, 0, 0});
  E->SetMaxParticles(80);
  EXPECT_EQ(E->MaxParticles(), 80);
  try {
    E->SetMaxParticles(40);
    FAIL() << "no exception";
  } catch (const Exception& X) {
    EXPECT_STREQ(X.what(), "not allowed to reduce maximum particle count");
  }
  // The refused value must leave the old maximum in force.
  EXPECT_EQ(E->MaxParticles(), 80);
}

TEST_F(EmitterTest, AHugeMaxParticlesIsClampedAndTheListGrowsAsParticlesAreMade) {
  TLogCapture log;
  E->SetMaxParticles(1000000000);
  EXPECT_EQ(E->MaxParticles(), TKorvaneParticleEmitter::MaxEmitterParticles);
  // Clamping raises no exception; it is reported by a single log line that names the property.
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("MaxParticles"), std::string::npos);
  LongLife();
  E->Start();
  ASSERT_NE(E->EmitParticle({0, 0, 0}), nullptr);
  // Nothing is reserved for the maximum.
  EXPECT_LT(E->Particles()->Capacity(), 1000);
  // A maximum at the limit is taken as it is.
  log.Clear();
  E->SetMaxParticles(TKorvaneParticleEmitter::MaxEmitterParticles);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(EmitterTest, AnEmitTimeOfZeroStepsEveryMillisecondOnTheTimer) {
  LongLife();
  E->SetEmitParticles(1);
  // Zero must neither halt the steps nor run them without end; it acts as a wait of 1 ms. With one
  // particle a step, the live count is the number of steps.
  E->SetEmitTime(0);
  E->Start();
  Application->Pump(16);
  // One step (and one particle) a millisecond, give or take the first.
  EXPECT_GE(E->Emitted(), 15);
  EXPECT_LE(E->Emitted(), 17);
}

TEST_F(EmitterTest, AnAutoEmitTimeEndingBeforeTheFirstStepStopsTheEmitter) {
  // The limit of 5 ms has passed when the first step comes at 16 ms. That step emits nothing,
  // finds no live particle and stops the emitter.
  E->SetMaxAutoEmitTime(5);
  E->Start();
  Application->Pump(16, 16);
  EXPECT_FALSE(E->Active());
  EXPECT_EQ(E->Emitted(), 0);
  EXPECT_EQ(Stops, 1);
}

TEST_F(EmitterTest, PastSixtyFiveThousandParticlesIndicesBecomeThirtyTwoBit) {
  E->SetMaxParticles(70000);
  for (int i = 0; i < 70000; ++i) ASSERT_NE(E->EmitParticle({0, 0, 0}), nullptr);
  E->RebuildParticleBuffer();
  TIndexBuffer* indices = E->MeshData()->IndexBuffer();
  ASSERT_EQ(indices->Length(), 70000);
  EXPECT_EQ(indices->Format(), TIndexFormat::UInt32);
  // 65535 and 65536 lie on either side of the 16 bit limit. Cut to 16 bits, 65536 would read 0 and
  // 69999 would read 4463.
  for (Integer i : {0, 65535, 65536, 69999}) EXPECT_EQ(indices->Indices(i), i);
}

// ---------------------------------------------------------------------------
// Influencers

TEST_F(EmitterTest, TheLinearInfluencerMovesAndGrowsByTheStep) {
  E->SetAutoEmit(false);
  LongLife();
  PKorvaneParticle p = E->EmitParticle({0, 0, 0});
  // Set after EmitParticle, which fills these fields from the presets.
  p->Velocity = {0, -1, 0};
  p->Growth = 2;
  p->Size = 1;
  E->Start();
  Application->Pump(16, 16);
  // A step of 0.016 s moves Y by -1 x 0.016 and grows the size by 2 x 0.016, from 1 to 1.032.
  EXPECT_NEAR(p->Position.Y, -0.016f, 1e-6);
  EXPECT_NEAR(p->Size, 1.032f, 1e-6);
  p->Growth = -1000;
  Application->Pump(16, 16);
  // Growth of -1000 over 0.016 s would take 16 off a size of about 1; the size stops at 0 and does
  // not go negative.
  EXPECT_EQ(p->Size, 0);
}

TEST_F(EmitterTest, ObstaclesPushParticlesAndBlockEmissionInsideTheirSphere) {
  // An influencer created with an emitter as its owner joins that emitter's list without a
  // SetEmitter call.
  auto* obstacle = TKorvaneObstacleInfluencer::Create(E);
  ASSERT_EQ(E->Influencers()->Count(), 2);
  // Intersects: strictly inside the sphere.
  EXPECT_TRUE(obstacle->Intersects({0.5f, 0, 0}));
  EXPECT_FALSE(obstacle->Intersects({1, 0, 0}));
  // Emission inside is refused, whatever the kind, unless EmitInside.
  obstacle->SetKind(TParticleObstacleKind::Mesh);
  EXPECT_EQ(E->EmitParticle({0.5f, 0, 0}), nullptr);
  obstacle->SetEmitInside(true);
  EXPECT_NE(E->EmitParticle({0.5f, 0, 0}), nullptr);
  obstacle->SetEmitInside(false);
  obstacle->SetEnabled(false);
  EXPECT_NE(E->EmitParticle({0.5f, 0, 0}), nullptr);
  obstacle->SetEnabled(true);

  // Sphere flow: pushed away from the centre by t x 0.0625 at half the radius.
  obstacle->SetKind(TParticleObstacleKind::Sphere);
  struct TCase {
    TPoint3D Start;
    TPoint3D Expected;
  };
  for (const TCase& c : {TCase{{0.5f, 0, 0}, {0.5f + 0.5f * 0.0625f, 0, 0}}, TCase{{1, 0, 0}, {1, 0, 0}},
                         TCase{{0, 2, 0}, {0, 2, 0}}}) {
    // A record of the test's own, in no emitter's list: Interpolate needs only the step and the
    // particle. The first case moves by 0.5 x 0.0625 = 0.03125; on the sphere or outside it
    // nothing moves.
    TKorvaneParticle p;
    p.Position = c.Start;
    obstacle->Interpolate(0.5f, &p);
    EXPECT_EQ(p.Position, c.Expected) << c.Start.X << "," << c.Start.Y;
  }
}

TEST_F(EmitterTest, TheCubeObstacleTestsAFixedBoxAroundTheOrigin) {
  auto* obstacle = TKorvaneObstacleInfluencer::Create(E);
  obstacle->SetCenter({10, 10, 10});
  obstacle->SetRadius(2);
  // Choosing Cube makes the box from the radius of that moment, 2, around the origin and not
  // around the centre at 10. Hence -2 to 2 on each axis below.
  obstacle->SetKind(TParticleObstacleKind::Cube);
  obstacle->SetRadius(5);  // the box is not made again
  EXPECT_EQ(obstacle->Box(), TBoundingBox::Create(-2, -2, -2, 2, 2, 2));
  // Outside the box on X = 2: untouched whatever the ray would say.
  TKorvaneParticle outside;
  // X = 2 lies on the face of the box, and a point on the face counts as outside.
  outside.Position = {2, 0, 0};
  outside.Velocity = {0, 1, 0};
  obstacle->Interpolate(1, &outside);
  EXPECT_EQ(outside.Position, (TPoint3D{2, 0, 0}));
}

// Counts what the emitter hands it.
class TCountingInfluencer : public TKorvaneLinearParticleInfluencer {
 public:
  explicit TCountingInfluencer(TComponent* AOwner) : TKorvaneLinearParticleInfluencer(AOwner) {}
  int Emits = 0, Destroys = 0, Moves = 0;

 protected:
  // The inherited method is not called, so this influencer counts but moves nothing; the emitter's
  // built-in one still does the moving.
  void DoInterpolate(Single ADeltaTime, PKorvaneParticle AParticle) override { ++Moves; }
  void DoEmitParticle(PKorvaneParticle AParticle) override { ++Emits; }
  void DoDestroyParticle(PKorvaneParticle AParticle) override { ++Destroys; }
};

// An OnEmitted handler that clears the emitter disposes of the particle it
// was told of: EmitParticle hands out no particle then, and one that stays
// listed otherwise.
TEST_F(EmitterTest, AParticleItsOnEmittedHandlerClearedIsNotHandedOut) {
  E->SetAutoEmit(false);
  // Captured by reference, so the same handler clears during the first emission and does nothing
  // during the second.
  bool clear = true;
  E->OnEmitted = TOnParticleNotifyEvent([&](TObject*, PKorvaneParticle) {
    if (clear) E->Clear();
  });
  EXPECT_EQ(nullptr, E->EmitParticle({0.5f, 0, 0}));
  EXPECT_EQ(0, E->Particles()->Count());
  clear = false;
  PKorvaneParticle kept = E->EmitParticle({0.5f, 0, 0});
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ(kept, E->Particles()->Items(0));
}

TEST_F(EmitterTest, CallbacksReachEveryInfluencerAndDisabledOnesStayStill) {
  auto* on = TKorvaneLinearParticleInfluencer::Create<TCountingInfluencer>(E);
  auto* off = TKorvaneLinearParticleInfluencer::Create<TCountingInfluencer>(E);
  off->SetEnabled(false);
  int emitted = 0;
  E->OnEmitted = TOnParticleNotifyEvent([&](TObject*, PKorvaneParticle) { ++emitted; });
  E->SetAutoEmit(false);
  E->SetParticleLifeTime(TParticlePreset::Create(20, 20, 1000, false));
  ASSERT_NE(E->EmitParticle({0.5f, 0, 0}), nullptr);
  EXPECT_EQ(emitted, 1);
  E->Start();
  Application->Pump(32, 16);  // moved once, then dies
  // A disabled influencer still hears of births and deaths; only the per-step call is withheld
  // from it.
  for (TCountingInfluencer* c : {on, off}) {
    EXPECT_EQ(c->Emits, 1);
    EXPECT_EQ(c->Destroys, 1);
  }
  // The life is 20 ms. At 16 ms the particle is alive and moved; at 32 ms it is found dead before
  // the influencers run, so there is no second move.
  EXPECT_EQ(on->Moves, 1);
  EXPECT_EQ(off->Moves, 0);
  EXPECT_EQ(E->Unused()->Count(), 1);
  // Clear reports the live ones too.
  E->EmitParticle({0, 0, 0});
  E->Clear();
  // One death by age and one through Clear.
  EXPECT_EQ(on->Destroys, 2);
  EXPECT_EQ(E->Emitted(), 0);
}

// A descendant that ages its particles at half speed, notes which it was
// handed, and may retire another particle while the step is at one.
class THalfSpeedEmitter : public TKorvaneParticleEmitter {
 public:
  explicit THalfSpeedEmitter(TComponent* AOwner) : TKorvaneParticleEmitter(AOwner) {}
  std::vector<Integer> Seen;
  // While either is null, no second particle is retired.
  PKorvaneParticle At = nullptr, AlsoRetire = nullptr;

  void ProcessParticle(Single ADeltaTime, PKorvaneParticle AParticle) override {
    Seen.push_back(AParticle->Id);
    TKorvaneParticleEmitter::ProcessParticle(ADeltaTime / 2, AParticle);
    if (AParticle == At && AlsoRetire) {
      // An age equal to the life is enough for the inherited ProcessParticle to retire a particle,
      // even with a step of 0.
      AlsoRetire->Age = AlsoRetire->Life;
      TKorvaneParticleEmitter::ProcessParticle(0, AlsoRetire);
    }
  }
};

TEST_F(EmitterTest, TheStepHandsEveryParticleToAnOverriddenProcessParticle) {
  auto* h = TKorvaneParticleEmitter::Create<THalfSpeedEmitter>(FOwner.get());
  h->SetAutoEmit(false);
  h->SetParticleLifeTime(TParticlePreset::Create(20, 20, 1000, false));
  std::vector<Integer> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(h->EmitParticle({Single(i), 0, 0})->Id);
  h->Start();
  // Two steps of 16 ms would kill a particle of 20 ms; at half speed it
  // has lived 16 ms.
  Application->Pump(32, 16);
  // Both steps go through the list in order of emission.
  EXPECT_EQ(h->Seen, (std::vector<Integer>{ids[0], ids[1], ids[2], ids[0], ids[1], ids[2]}));
  ASSERT_EQ(h->Emitted(), 3);
  EXPECT_NEAR(h->Particles()->Items(0)->Age, 0.016f, 1e-6f);
  // The third half step brings the age to 24 ms, past the 20 ms of life, so all three retire
  // together.
  Application->Pump(16, 16);
  EXPECT_EQ(h->Emitted(), 0);
  EXPECT_EQ(h->Unused()->Count(), 3);
}

// A descendant whose ProcessParticle only passes the particle on.
class TPassOnEmitter : public TKorvaneParticleEmitter {
 public:
  explicit TPassOnEmitter(TComponent* AOwner) : TKorvaneParticleEmitter(AOwner) {}
  // Adds no effect of its own; what matters is that the override exists and the step has to go
  // through it.
  void ProcessParticle(Single ADeltaTime, PKorvaneParticle AParticle) override {
    TKorvaneParticleEmitter::ProcessParticle(ADeltaTime, AParticle);
  }
};

// The step of a plain emitter with linear influencers and the step through
// an overridden ProcessParticle give the same particles, bit for bit, while
// particles are born, move, shrink to 0 and die.
TEST_F(EmitterTest, APlainEmitterStepsAsOneWithAnOverriddenProcessParticle) {
  struct TState {
    std::vector<std::array<Single, 9>> Live;
    Integer Unused = 0;
    // Compares the single values exactly, with no tolerance, so a difference in the last bit fails
    // the test.
    bool operator==(const TState&) const = default;
  };
  auto run = [this](TKorvaneParticleEmitter* AEmitter, int AExtra, bool AExtraEnabled) {
    for (int i = 0; i < AExtra; ++i) TKorvaneLinearParticleInfluencer::Create(AEmitter)->SetEnabled(AExtraEnabled);
    AEmitter->SetMaxParticles(40);
    AEmitter->SetEmitParticles(4);
    AEmitter->SetParticleLifeTime(TParticlePreset::Create(20, 90, 1000, false));
    AEmitter->SetParticleGrowth(TParticlePreset::Create(0, 80, 1, true));
    // Seeded inside the run, just before Start, so both emitters draw the same random numbers. Any
    // extra draw in one of them would shift all its later values.
    SetRandSeed(1234);
    AEmitter->Start();
    std::vector<TState> states;
    for (int step = 0; step < 12; ++step) {
      // 16 ms in nanoseconds. ForceUpdate then takes the step directly, without pumping the
      // application.
      FClock->Advance(16'000'000);
      AEmitter->ForceUpdate();
      TState state;
      for (PKorvaneParticle p : *AEmitter->Particles())
        state.Live.push_back({p->Position.X, p->Position.Y, p->Position.Z, p->Size, p->Growth, p->Age, p->Life,
                              p->Velocity.Y, p->Weight});
      // The pool may not exist yet; that counts as empty.
      state.Unused = AEmitter->Unused() ? AEmitter->Unused()->Count() : 0;
      states.push_back(state);
    }
    AEmitter->Stop();
    return states;
  };
  const struct {
    int Extra;
    bool Enabled;
  } cases[] = {{0, true}, {1, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Extra << " more linear influencers, enabled " << c.Enabled);
    TObjectPtr<TKorvaneParticleEmitter> plain(TKorvaneParticleEmitter::Create(nullptr));
    TObjectPtr<TKorvaneParticleEmitter> passOn(TKorvaneParticleEmitter::Create<TPassOnEmitter>(nullptr));
    const std::vector<TState> expected = run(passOn.get(), c.Extra, c.Enabled);
    const std::vector<TState> got = run(plain.get(), c.Extra, c.Enabled);
    ASSERT_EQ(got.size(), expected.size());
    // Guards against an empty success: equal states would prove little if no particle had died or
    // shrunk to 0. In a live entry, index 3 is the size and index 4 the growth.
    bool died = false, shrunk = false;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_TRUE(got[i] == expected[i]) << "after step " << i + 1;
      died = died || got[i].Unused > 0;
      for (const auto& p : got[i].Live) shrunk = shrunk || (p[3] == 0 && p[4] < 0);
    }
    EXPECT_TRUE(died);
    EXPECT_TRUE(shrunk);
  }
}

TEST_F(EmitterTest, AnOverrideMayRetireAnotherParticleDuringTheStep) {
  // {particle the step is at, particle retired there}: a later one (the
  // step meets it dead) and an earlier one (already passed).
  const std::vector<std::pair<int, int>> cases{{0, 2}, {2, 0}};
  for (const auto& [at, other] : cases) {
    SCOPED_TRACE(testing::Message() << at << " retires " << other);
    auto* h = TKorvaneParticleEmitter::Create<THalfSpeedEmitter>(FOwner.get());
    auto* counter = TKorvaneLinearParticleInfluencer::Create<TCountingInfluencer>(h);
    h->SetAutoEmit(false);
    h->SetParticleLifeTime(TParticlePreset::Create(1000, 1000, 1, false));
    std::vector<PKorvaneParticle> p;
    for (int i = 0; i < 3; ++i) p.push_back(h->EmitParticle({Single(i), 0, 0}));
    h->At = p[static_cast<size_t>(at)];
    h->AlsoRetire = p[static_cast<size_t>(other)];
    h->Start();
    Application->Pump(16, 16);
    ASSERT_EQ(h->Emitted(), 2);
    std::vector<PKorvaneParticle> live(h->Particles()->begin(), h->Particles()->end());
    std::vector<PKorvaneParticle> kept;
    for (PKorvaneParticle q : p)
      if (q != h->AlsoRetire) kept.push_back(q);
    // The survivors keep their order when a particle leaves from the front or the back of the
    // list.
    EXPECT_EQ(live, kept);
    ASSERT_EQ(h->Unused()->Count(), 1);
    EXPECT_EQ(h->Unused()->Items(0), h->AlsoRetire);
    // The retired particle is reported and pooled once, also when the step reaches it after its
    // death.
    EXPECT_EQ(counter->Destroys, 1);
    h->Free();
  }
}

TEST_F(EmitterTest, InfluencersMoveBetweenEmittersAndRefuseOtherComponents) {
  TKorvaneParticleEmitter* other = TKorvaneParticleEmitter::Create(FOwner.get());
  // Owned by a plain component, so it belongs to no emitter until SetEmitter is called.
  auto* obstacle = TKorvaneObstacleInfluencer::Create(FOwner.get());
  obstacle->SetEmitter(E);
  EXPECT_EQ(E->Influencers()->IndexOf(obstacle), 1);
  obstacle->SetEmitter(other);
  EXPECT_EQ(E->Influencers()->IndexOf(obstacle), -1);
  EXPECT_EQ(other->Influencers()->IndexOf(obstacle), 1);
  // Setting the same emitter again must not list the obstacle twice.
  obstacle->SetEmitter(other);
  EXPECT_EQ(other->Influencers()->Count(), 2);
  // SetEmitter takes a component and checks its type at run time. A refused one leaves the former
  // emitter in place.
  EXPECT_THROW(obstacle->SetEmitter(FOwner.get()), EInvalidCast);
  EXPECT_EQ(obstacle->Emitter(), other);
  // Freed by its owner while the emitter lives: it leaves the list.
  obstacle->Free();
  EXPECT_EQ(other->Influencers()->Count(), 1);
  // Freeing the emitter frees what its list holds.
  auto* held = TKorvaneObstacleInfluencer::Create(FOwner.get());
  held->SetName("Held");
  held->SetEmitter(other);
  // Held is owned by FOwner, not by the emitter, yet it is freed with it. Keep no pointer to a
  // listed influencer beyond its emitter's life.
  other->Free();
  EXPECT_EQ(FOwner->FindComponent("Held"), nullptr);
}

TEST_F(EmitterTest, FreeingTheObstacleMeshClearsIt) {
  auto* obstacle = TKorvaneObstacleInfluencer::Create(E);
  TCustomMesh* mesh = TCustomMesh::Create(FOwner.get());
  obstacle->SetKind(TParticleObstacleKind::Mesh);
  obstacle->SetMesh(mesh);
  EXPECT_EQ(obstacle->Mesh(), mesh);
  mesh->Free();
  EXPECT_EQ(obstacle->Mesh(), nullptr);
  TKorvaneParticle p;
  p.Position = {0.1f, 0.1f, 0.1f};
  // The kind is still Mesh but the mesh is gone, so the particle stays where it is although it
  // lies inside the obstacle's sphere.
  obstacle->Interpolate(1, &p);
  EXPECT_EQ(p.Position, (TPoint3D{0.1f, 0.1f, 0.1f}));
}

// ---------------------------------------------------------------------------
// Asynchronous mode: the worker's sleeps advance the manual clock, the main
// thread serves its synchronised rebuilds.

class AsyncEmitterTest : public EmitterTest {
 protected:
  // Serves the main thread's queue until ACondition holds; false when it
  // never did.
  template <class F>
  bool Until(F ACondition) {
    // Bounded so that a condition that never comes true fails the test instead of hanging it.
    for (int i = 0; i < 20000; ++i) {
      if (ACondition()) return true;
      // The main thread has to keep serving the queue while it waits, or the worker would be held
      // up in its synchronised rebuild.
      CheckSynchronize(2);
    }
    return ACondition();
  }
};

TEST_F(AsyncEmitterTest, TheWorkerEmitsAndStopJoinsIt) {
  LongLife();
  E->SetAsync(true);
  E->Start();
  EXPECT_TRUE(E->Active());
  ASSERT_TRUE(Until([this] { return E->Emitted() >= 50; }));
  // The rebuild ran on the main thread.
  ASSERT_TRUE(Until([this] { return E->MeshData()->VertexBuffer()->Length() > 0; }));
  E->Stop();
  EXPECT_FALSE(E->Active());
  // Stop returns only after the worker has ended, and drops the thread object; the next Start has
  // to make a new one.
  EXPECT_EQ(E->Thread(), nullptr);
  Integer live = E->Emitted();
  CheckSynchronize(5);
  // A worker still running would have raised the count during the wait.
  EXPECT_EQ(E->Emitted(), live);
  // Back to the timer while running, and to the worker again.
  E->Start();
  E->SetAsync(false);
  EXPECT_FALSE(E->Active());
  E->SetAsync(true);
  E->Start();
  ASSERT_TRUE(Until([this, live] { return E->Emitted() > live; }));
}

TEST_F(AsyncEmitterTest, AutoStopOnTheWorkerEndsItAndStartMakesANewOne) {
  E->SetMaxAutoEmitTime(200);
  E->SetParticleLifeTime(TParticlePreset::Create(50, 50, 1000, false));
  // Atomic because the worker fires OnStop while the main thread reads the count; the fixture's
  // Stops is a plain int.
  std::atomic<int> stops{0};
  E->OnStop = [&stops](TObject*) { ++stops; };
  E->SetAsync(true);
  // SetAsync stops the emitter and so fires OnStop itself. The count is reset here to leave only
  // the stops made by the worker.
  stops = 0;
  E->Start();
  // The worker clears Active before it fires OnStop: wait for the event.
  ASSERT_TRUE(Until([&stops] { return stops.load() == 1; }));
  EXPECT_FALSE(E->Active());
  EXPECT_EQ(E->Emitted(), 0);
  E->Start();
  EXPECT_TRUE(E->Active());
  ASSERT_TRUE(Until([&stops] { return stops.load() == 2; }));
  EXPECT_FALSE(E->Active());
}

TEST_F(AsyncEmitterTest, AnEmitTimeOfZeroWaitsAMillisecondAStep) {
  LongLife();
  E->SetEmitParticles(1);
  E->SetEmitTime(0);
  E->SetAsync(true);
  E->Start();
  // The manual clock moves on only by the worker's waits.
  ASSERT_TRUE(Until([this] { return E->Emitted() >= 20; }));
  E->Stop();
  // Twenty particles at one a step need at least 19 waits of 1 ms between them, as the first may
  // come without a wait.
  EXPECT_GE(FClock->Nanoseconds(), int64_t{19} * 1000000);
}

TEST_F(AsyncEmitterTest, ARaisingOnProcessIsLoggedAndTheStepsGoOn) {
  LongLife();
  std::atomic<int> calls{0};
  E->OnProcess = TOnAutoEmitProcess([&calls](TObject*, Int64, Double) {
    ++calls;
    throw Exception("handler failed");
  });
  E->SetAsync(true);
  E->Start();
  // The handler throws on each call, so five calls show that the worker outlives the exception and
  // goes on stepping.
  ASSERT_TRUE(Until([&calls] { return calls.load() >= 5; }));
  E->Stop();
}

TEST_F(AsyncEmitterTest, FreeingARunningEmitterJoinsItsWorker) {
  LongLife();
  E->SetAsync(true);
  E->Start();
  ASSERT_TRUE(Until([this] { return E->Emitted() >= 20; }));
  E->Free();
  E = nullptr;
  // Serves whatever the worker may have left in the queue: a rebuild still waiting there would
  // reach for the freed emitter.
  CheckSynchronize(5);
}

TEST_F(AsyncEmitterTest, FreeingTheEmitterWhileItsWorkerIsInAHandlerWaitsForTheStep) {
  // The main thread frees the emitter while the worker's step runs
  // OnProcess under the emitter's lock: the worker sees the emitter's life
  // end, leaves the step and gives the lock back to the destruction waiting
  // for it.
  LongLife();
  // The handler holds this by reference. That works because Free joins the worker before the
  // variable goes out of scope.
  std::atomic<bool> inHandler{false};
  E->OnProcess = TOnAutoEmitProcess([&inHandler](TObject* ASender, Int64, Double) {
    // Only the first call waits for the emitter's end; any later one returns at once.
    if (inHandler.exchange(true)) return;
    // Taken while the sender is surely alive; the loop then asks only the watch and no longer
    // touches the emitter.
    const TLifeWatch life = ASender->Life();
    while (life.Alive()) std::this_thread::yield();
  });
  E->SetAsync(true);
  E->Start();
  while (!inHandler.load()) std::this_thread::yield();
  // Reached only once the worker is inside the handler, so the destruction is certain to meet a
  // step in progress.
  E->Free();
  E = nullptr;
  CheckSynchronize(5);
}

}  // namespace
