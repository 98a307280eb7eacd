// The particle emitter: a mesh whose data is a point list, one vertex and
// one index a live particle, drawn as point sprites. The step (DoOnEmit)
// emits, ages and moves the particles on a timer of the emitter's own (main
// thread) or on a worker thread (Async); the point buffer is always rebuilt
// on the main thread. The emitter's monitor guards the particle lists, the
// presets and the influencer list.
//
// Threads. Flags change under the lock; a worker is only joined after the
// lock is released (the join keeps serving the main thread's queue, so the
// worker's synchronised rebuild cannot deadlock it). A worker that ends the
// emission itself (the auto stop) only marks itself terminated; Start,
// SetAsync, Stop and the destructor join it later. The worker reads no scene
// object: the width factor and the camera's normal are taken on the main
// thread at Start and at each rebuild.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "lib/animation/Korvane.Particle.Influencer.h"
#include "lib/animation/Korvane.Particle.h"
#include "lib/context/Korvane.Context.Types.h"
#include "lib/scene/Korvane.Mesh.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Kept.h"
#include "platform/objects/Timers.h"

namespace Korvane {

class TKorvaneParticleEmitter;

// One random attribute: an integer in [Min, Max) (Max when equal) divided
// by Divisor (0 counts as 1), with a random sign when Negative.
struct TParticlePreset {
  Integer Min = 0;
  Integer Max = 0;
  Integer Divisor = 1;
  bool Negative = false;

  static TParticlePreset Create(Integer AMin, Integer AMax, Integer ADivisor, bool ANegative) {
    return {AMin, AMax, ADivisor, ANegative};
  }
  Single GetMinValue() const { return static_cast<Single>(Double(Min) / EffectiveDivisor()); }
  Single GetMaxValue() const { return static_cast<Single>(Double(Max) / EffectiveDivisor()); }
  Single GetRandomValue() const { return GetRandomValue(Negative); }
  Single GetRandomValue(bool ANegative) const;

 private:
  Integer EffectiveDivisor() const { return Divisor == 0 ? 1 : Divisor; }
};
KORVANE_RECORD(TParticlePreset)

enum TAllowedAxis { axX, axY, axZ };
KORVANE_ENUM(TAllowedAxis, "axX", "axY", "axZ")
using TAllowedAxisSet = TSet<TAllowedAxis>;

struct TParticleVectorPreset {
  TParticlePreset RangeX, RangeY, RangeZ;
  TPoint3D Direction;
  TAllowedAxisSet Axis;

  static TParticleVectorPreset Create(Integer AMin, Integer AMax, Integer ADivisor, const TPoint3D& ADirection,
                                      TAllowedAxisSet AAxis);
  // Each axis in Axis from its range (with the range's own sign rule),
  // times Direction component by component; the others 0.
  TPoint3D GetRandomValue() const;
};
KORVANE_RECORD(TParticleVectorPreset)

using TOnParticleNotifyEvent = TEvent<void(TObject* ASender, PKorvaneParticle AParticle)>;
using TOnAutoEmitProcess = TEvent<void(TObject* ASender, Int64 AElapsedTime, Double ADeltaTime)>;

class TKorvaneParticleEmitterThread : public TThread {
  KORVANE_CLASS(TKorvaneParticleEmitterThread, TThread)
 public:
  explicit TKorvaneParticleEmitterThread(TKorvaneParticleEmitter* AEmitter);
  TKorvaneParticleEmitter* Emitter() const { return FEmitter; }
  Integer Interval() const { return FInterval.load(); }
  void SetInterval(Integer AValue);

 protected:
  void Execute() override;

 private:
  TKorvaneParticleEmitter* FEmitter;
  std::atomic<Integer> FInterval{16};
};

// The live particles: an unowned list whose removals the emitter hears.
using TKorvaneParticleList = TObjectList<TKorvaneParticle>;

class TKorvaneParticleEmitter : public TKorvaneMesh {
  KORVANE_CLASS(TKorvaneParticleEmitter, TKorvaneMesh)
 public:
  explicit TKorvaneParticleEmitter(TComponent* AOwner);
  ~TKorvaneParticleEmitter() override;

  TBlendEquationFunc BlendFunc() const { return FBlendFunc; }
  void SetBlendFunc(TBlendEquationFunc AValue);
  TBlendFactor BlendSource() const { return FBlendSource; }
  void SetBlendSource(TBlendFactor AValue);
  TBlendFactor BlendDest() const { return FBlendDest; }
  void SetBlendDest(TBlendFactor AValue);
  TCamera* Camera() const { return FCamera; }
  virtual void SetCamera(TCamera* AValue);
  bool Async() const { return FAsync.load(); }
  void SetAsync(bool AValue);
  // Milliseconds between steps; a value of 0 or less steps every
  // millisecond (the timer and the worker never step without waiting).
  Integer EmitTime() const { return FEmitTime; }
  void SetEmitTime(Integer AValue);
  bool Reuse() const { return FReuse; }
  void SetReuse(bool AValue);
  bool AutoEmit() const { return FAutoEmit; }
  void SetAutoEmit(bool AValue);
  Integer Emitted() const;
  Integer EmitParticles() const { return FEmitParticles; }
  void SetEmitParticles(Integer AValue);
  // The most particles alive at once. Values above MaxEmitterParticles are
  // stored as MaxEmitterParticles, with a log line naming the property. Once
  // the live list exists (the first emission), a value below the stored one
  // raises "not allowed to reduce maximum particle count". The list grows
  // as particles are made; nothing is reserved for the maximum.
  Integer MaxParticles() const { return FMaxParticles; }
  void SetMaxParticles(Integer AValue);
  static constexpr Integer MaxEmitterParticles = 4000000;
  Integer MaxAutoEmitTime() const { return FMaxAutoEmitTime; }
  void SetMaxAutoEmitTime(Integer AValue);
  bool ShowBounds() const { return FShowBounds; }
  void SetShowBounds(bool AValue) { FShowBounds = AValue; }

  TParticleVectorPreset ParticlePosition() const;
  void SetParticlePosition(const TParticleVectorPreset& AValue);
  TParticleVectorPreset ParticleVelocity() const;
  void SetParticleVelocity(const TParticleVectorPreset& AValue);
  TParticlePreset ParticleSize() const;
  void SetParticleSize(const TParticlePreset& AValue);
  TParticlePreset ParticleAngle() const;
  void SetParticleAngle(const TParticlePreset& AValue);
  TParticlePreset ParticleWeight() const;
  void SetParticleWeight(const TParticlePreset& AValue);
  TParticlePreset ParticleGrowth() const;
  void SetParticleGrowth(const TParticlePreset& AValue);
  TParticlePreset ParticleLifeTime() const;
  void SetParticleLifeTime(const TParticlePreset& AValue);

  TKorvaneParticleInfluencerList* Influencers() const { return FInfluencers.get(); }

  TNotifyEvent OnStart, OnStop;
  TOnAutoEmitProcess OnProcess;
  TOnParticleNotifyEvent OnEmitted, OnDispose;

  bool Active() const { return FActive.load(); }
  Double Time() const;
  Double DeltaTime() const;
  // The live list (nil before the first emission); take the lock to walk
  // it while an asynchronous emitter runs.
  TKorvaneParticleList* Particles() const { return FParticles.get(); }
  // The dead particles waiting for reuse (nil before the first death).
  TKorvaneParticleList* Unused() const { return FUnused.get(); }
  TKorvaneParticleEmitterThread* Thread() const { return FThread; }

  // Ages one particle; a dead one moves from the live list to the pool,
  // a living one is moved by every enabled influencer. The step hands
  // every live particle to it.
  virtual void ProcessParticle(Single ADeltaTime, PKorvaneParticle AParticle);
  virtual void DisposeParticle(PKorvaneParticle& AParticle);
  virtual void RebuildParticleBuffer();
  virtual TPointF GetAtlasFrameSize();
  virtual TPointF GetAtlasOffset(Single ALifeFraction);
  virtual void Start();
  virtual void Stop();
  virtual void ClearUnused();
  virtual void Clear();
  virtual PKorvaneParticle EmitParticle();
  virtual PKorvaneParticle EmitParticle(const TPoint3D& APosition);
  // Keeps the order (emission order); nothing depends on the order.
  virtual void SortByEyeDistance(const TPoint3D& APosition) {}

  bool IsInsideOfObstacle(const TPoint3D& APos);
  // Runs the step at once on the caller's thread.
  void ForceUpdate() { DoOnEmit(nullptr); }
  // The step: the timer's handler.
  void DoOnEmit(TObject* ASender);

  void Notification(TComponent* AComponent, TOperation AOperation) override;

  void Lock() { TMonitor::Enter(this); }
  void Unlock() { TMonitor::Exit(this); }

 protected:
  void Construct() override;
  void Render() override;
  virtual void DoParticleListNotify(PKorvaneParticle const& AParticle, TCollectionNotification AAction);

 private:
  friend class TKorvaneParticleEmitterThread;
  friend class TKorvaneParticleInfluencer;
  // The step; AWorker is the worker running it (nil for the timer and
  // ForceUpdate). A worker that is no longer the emitter's does nothing.
  void Step(TKorvaneParticleEmitterThread* AWorker);
  void AfterStep();
  void EnsureParticleList();
  void EnsureParticleListLocked();
  // The step's pass over the live list: ProcessParticle for each particle.
  void ProcessParticles(Single ADeltaTime);
  // Whether the pass may age and move the particles itself: the emitter is
  // of exactly this class and every influencer a linear one.
  bool PlainPass() const;
  // Moves a live particle to the pool (during the pass, as the pass allows).
  void RetireParticle(PKorvaneParticle AParticle);
  PKorvaneParticle Emit(const TPoint3D* APosition);
  // The width factor and the camera normal, read from the scene (main
  // thread only).
  void TakeSceneValues();
  // Takes the worker out (under the lock) for joining after the lock.
  TKorvaneParticleEmitterThread* DetachThread();
  static void JoinThread(TKorvaneParticleEmitterThread* AThread);
  static Int64 Tick();

  TCamera* FCamera = nullptr;
  TTimer* FTimer = nullptr;
  std::atomic<Int64> FFirstTick{0}, FLastTick{0};
  bool FStarted = false;
  bool FEmitting = false;
  bool FReuse = true;
  bool FAutoEmit = true;
  Integer FEmitParticles = 10;
  Integer FMaxParticles = 1000;
  Integer FEmitTime = 16;
  Integer FMaxAutoEmitTime = 0;
  std::atomic<bool> FActive{false};
  std::atomic<bool> FAsync{false};
  // The worker; a handler of its OnTerminate may free it.
  TKept<TKorvaneParticleEmitterThread> FThread;
  TParticleVectorPreset FParticlePosition, FParticleVelocity;
  TParticlePreset FParticleSize, FParticleAngle, FParticleWeight, FParticleGrowth, FParticleLifeTime;
  std::unique_ptr<TKorvaneParticleList> FUnused;
  std::unique_ptr<TKorvaneParticleList> FParticles;
  TBlendEquationFunc FBlendFunc = befAdd;
  TBlendFactor FBlendSource = bfOne;
  TBlendFactor FBlendDest = bfOne;
  std::unique_ptr<TKorvaneParticleInfluencerList> FInfluencers;
  bool FShowBounds = false;
  // Taken from the scene on the main thread.
  Single FWorldWidth = 1;
  bool FHasCameraNormal = false;
  TPoint3D FCameraNormal;
  TPoint3D FCameraPosition;
  // Within a step on the main thread: the scene's values are taken.
  bool FSceneValuesTaken = false;
  // Where the step's pass over the live list is.
  struct TParticlePass {
    // The thread running the pass; 0 outside it.
    std::atomic<TThreadID> Thread{0};
    PKorvaneParticle Current = nullptr;
    bool CurrentRetired = false;
    // Other particles retired meanwhile, taken out after the pass.
    std::vector<PKorvaneParticle> Later;
  } FPass;
};

}  // namespace Korvane
