#include "lib/animation/Korvane.Particle.Emitter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <typeinfo>

#include "lib/context/Korvane.Context.h"
#include "lib/materials/Korvane.Material.Source.h"
#include "lib/rendering/Korvane.Viewport.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Random.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneParticleEmitterThread, "Korvane.Particle.Emitter")
KORVANE_IMPLEMENT_CLASS(TKorvaneParticleEmitter, "Korvane.Particle.Emitter",
                        [](TClassBuilder<TKorvaneParticleEmitter>& B) {
                          using T = TKorvaneParticleEmitter;
                          B.Property("BlendFunc", &T::BlendFunc, &T::SetBlendFunc).Default(befAdd);
                          B.Property("BlendSource", &T::BlendSource, &T::SetBlendSource).Default(bfOne);
                          B.Property("BlendDest", &T::BlendDest, &T::SetBlendDest).Default(bfOne);
                          B.Property("Camera", &T::Camera, &T::SetCamera);
                          B.Property("Async", &T::Async, &T::SetAsync).Default(false);
                          B.Property("EmitTime", &T::EmitTime, &T::SetEmitTime).Default(Integer(16));
                          B.Property("Reuse", &T::Reuse, &T::SetReuse).Default(true);
                          B.Property("AutoEmit", &T::AutoEmit, &T::SetAutoEmit).Default(true);
                          B.Property("EmitParticles", &T::EmitParticles, &T::SetEmitParticles)
                              .Default(Integer(10));
                          B.Property("MaxParticles", &T::MaxParticles, &T::SetMaxParticles)
                              .Default(Integer(1000));
                          B.Property("MaxAutoEmitTime", &T::MaxAutoEmitTime, &T::SetMaxAutoEmitTime)
                              .Default(Integer(0));
                          B.Property("ShowBounds", &T::ShowBounds, &T::SetShowBounds).Default(false);
                          B.Property("ParticlePosition", &T::ParticlePosition, &T::SetParticlePosition);
                          B.Property("ParticleVelocity", &T::ParticleVelocity, &T::SetParticleVelocity);
                          B.Property("ParticleSize", &T::ParticleSize, &T::SetParticleSize);
                          B.Property("ParticleAngle", &T::ParticleAngle, &T::SetParticleAngle);
                          B.Property("ParticleWeight", &T::ParticleWeight, &T::SetParticleWeight);
                          B.Property("ParticleGrowth", &T::ParticleGrowth, &T::SetParticleGrowth);
                          B.Property("ParticleLifeTime", &T::ParticleLifeTime, &T::SetParticleLifeTime);
                        })

// ---------------------------------------------------------------------------
// Presets

Single TParticlePreset::GetRandomValue(bool ANegative) const {
  // The sign is drawn first, then the magnitude.
  bool negate = ANegative && Random(2) != 1;
  Integer magnitude = Min == Max ? Max : RandomRange(std::min(Min, Max), std::max(Min, Max));
  auto value = static_cast<Single>(Double(magnitude) / EffectiveDivisor());
  return negate ? -value : value;
}

TParticleVectorPreset TParticleVectorPreset::Create(Integer AMin, Integer AMax, Integer ADivisor,
                                                    const TPoint3D& ADirection, TAllowedAxisSet AAxis) {
  TParticleVectorPreset p;
  p.RangeX = p.RangeY = p.RangeZ = TParticlePreset::Create(AMin, AMax, ADivisor, true);
  p.Direction = ADirection;
  p.Axis = AAxis;
  return p;
}

TPoint3D TParticleVectorPreset::GetRandomValue() const {
  TPoint3D v;
  if (Axis.Contains(axX)) v.X = RangeX.GetRandomValue();
  if (Axis.Contains(axY)) v.Y = RangeY.GetRandomValue();
  if (Axis.Contains(axZ)) v.Z = RangeZ.GetRandomValue();
  return v * Direction;
}

// ---------------------------------------------------------------------------
// Worker

TKorvaneParticleEmitterThread::TKorvaneParticleEmitterThread(TKorvaneParticleEmitter* AEmitter)
    : TThread(true), FEmitter(AEmitter) {}

void TKorvaneParticleEmitterThread::SetInterval(Integer AValue) {
  TMonitorLock lock(this);
  FInterval.store(AValue);
}

void TKorvaneParticleEmitterThread::Execute() {
  while (!Terminated()) {
    if (FEmitter) FEmitter->Step(this);
    if (Terminated()) break;
    Integer interval = FInterval.load();
    // A step waits at least a millisecond, so the worker never spins.
    TThread::Sleep(interval > 0 ? static_cast<Cardinal>(interval) : 1);
  }
}

// ---------------------------------------------------------------------------
// Emitter

TKorvaneParticleEmitter::TKorvaneParticleEmitter(TComponent* AOwner) : TKorvaneMesh(AOwner) {}

void TKorvaneParticleEmitter::Construct() {
  inherited::Construct();
  FShowBounds = false;
  SetOpaque(false);
  SetHitTest(false);
  FInfluencers = std::make_unique<TKorvaneParticleInfluencerList>();
  TKorvaneLinearParticleInfluencer::Create(this);
  FEmitTime = 16;
  FTimer = TTimer::Create(this);
  FTimer->SetEnabled(false);
  FTimer->SetInterval(static_cast<Cardinal>(FEmitTime));
  FTimer->SetOnTimer(TNotifyEvent(this, &TKorvaneParticleEmitter::DoOnEmit));
  FReuse = true;
  FAutoEmit = true;
  FEmitParticles = 10;
  FMaxParticles = 1000;
  FMaxAutoEmitTime = 0;
  FParticlePosition = TParticleVectorPreset::Create(0, 250, 1000, {1, 1, 1}, {axX, axZ});
  FParticleVelocity = TParticleVectorPreset::Create(0, 50, 1000, {1, -10, 1}, {axX, axY, axZ});
  FParticleVelocity.RangeY.Negative = false;
  FParticleSize = TParticlePreset::Create(1, 1, 1, false);
  FParticleAngle = TParticlePreset::Create(0, 0, 1, false);
  FParticleWeight = TParticlePreset::Create(1, 1, 1000, false);
  FParticleGrowth = TParticlePreset::Create(0, 0, 1000, false);
  FParticleLifeTime = TParticlePreset::Create(1000, 3000, 1000, false);
}

TKorvaneParticleEmitter::~TKorvaneParticleEmitter() {
  // Stop joins a worker; a worker that stopped itself is joined here.
  if (FActive.load()) Stop();
  JoinThread(DetachThread());
  if (FTimer) FTimer->SetEnabled(false);
  Clear();
  FParticles.reset();
  FUnused.reset();
  // The influencers still listed go with the emitter; they forget it first,
  // as do those it owns that left the list (a handler took them out): they
  // go with its components.
  std::unique_ptr<TKorvaneParticleInfluencerList> influencers = std::move(FInfluencers);
  std::vector<TKorvaneParticleInfluencer*> items;
  if (influencers) items.assign(influencers->begin(), influencers->end());
  for (int i = 0; i < ComponentCount(); ++i)
    if (auto* influencer = dynamic_cast<TKorvaneParticleInfluencer*>(Components(i)); influencer && influencer->FEmitter == this)
      items.push_back(influencer);
  for (auto* influencer : items) {
    RemoveFreeNotification(influencer);
    influencer->FEmitter = nullptr;
  }
  influencers.reset();
  if (FCamera) FCamera->RemoveFreeNotification(this);
}

Int64 TKorvaneParticleEmitter::Tick() { return static_cast<Int64>(TThread::GetTickCount64()); }

Double TKorvaneParticleEmitter::Time() const { return Double(Tick() - FFirstTick.load()) / 1000; }
Double TKorvaneParticleEmitter::DeltaTime() const { return Double(Tick() - FLastTick.load()) / 1000; }

Integer TKorvaneParticleEmitter::Emitted() const {
  TMonitorLock lock(const_cast<TKorvaneParticleEmitter*>(this));
  return FParticles ? FParticles->Count() : 0;
}

// ---- settings ----

void TKorvaneParticleEmitter::SetBlendFunc(TBlendEquationFunc AValue) {
  TMonitorLock lock(this);
  FBlendFunc = AValue;
}
void TKorvaneParticleEmitter::SetBlendSource(TBlendFactor AValue) {
  TMonitorLock lock(this);
  FBlendSource = AValue;
}
void TKorvaneParticleEmitter::SetBlendDest(TBlendFactor AValue) {
  TMonitorLock lock(this);
  FBlendDest = AValue;
}

void TKorvaneParticleEmitter::SetCamera(TCamera* AValue) {
  if (AValue == FCamera) return;
  if (FCamera) FCamera->RemoveFreeNotification(this);
  FCamera = AValue;
  if (FCamera) FCamera->FreeNotification(this);
}

void TKorvaneParticleEmitter::SetEmitTime(Integer AValue) {
  TMonitorLock lock(this);
  FEmitTime = AValue;
  // A timer of interval 0 never fires: such an emitter steps every millisecond.
  if (IsMainThread()) FTimer->SetInterval(AValue > 0 ? static_cast<Cardinal>(AValue) : 1);
  if (FThread) FThread->SetInterval(AValue);
}
void TKorvaneParticleEmitter::SetReuse(bool AValue) {
  TMonitorLock lock(this);
  FReuse = AValue;
}
void TKorvaneParticleEmitter::SetAutoEmit(bool AValue) {
  TMonitorLock lock(this);
  FAutoEmit = AValue;
}
void TKorvaneParticleEmitter::SetEmitParticles(Integer AValue) {
  TMonitorLock lock(this);
  FEmitParticles = AValue;
}
void TKorvaneParticleEmitter::SetMaxParticles(Integer AValue) {
  TMonitorLock lock(this);
  if (AValue > MaxEmitterParticles) {
    Log::w(Format("TKorvaneParticleEmitter \"%s\": MaxParticles %d is above the maximum %d, %d is used",
                  {Name(), AValue, MaxEmitterParticles, MaxEmitterParticles}));
    AValue = MaxEmitterParticles;
  }
  if (FParticles && AValue < FMaxParticles) throw Exception("not allowed to reduce maximum particle count");
  FMaxParticles = AValue;
}
void TKorvaneParticleEmitter::SetMaxAutoEmitTime(Integer AValue) {
  TMonitorLock lock(this);
  FMaxAutoEmitTime = AValue;
}

#define KORVANE_LOCKED_PRESET(Name, Type)                          \
  Type TKorvaneParticleEmitter::Name() const {                     \
    TMonitorLock lock(const_cast<TKorvaneParticleEmitter*>(this));        \
    return F##Name;                                                \
  }                                                                \
  void TKorvaneParticleEmitter::Set##Name(const Type& AValue) {    \
    TMonitorLock lock(this);                                              \
    F##Name = AValue;                                              \
  }
KORVANE_LOCKED_PRESET(ParticlePosition, TParticleVectorPreset)
KORVANE_LOCKED_PRESET(ParticleVelocity, TParticleVectorPreset)
KORVANE_LOCKED_PRESET(ParticleSize, TParticlePreset)
KORVANE_LOCKED_PRESET(ParticleAngle, TParticlePreset)
KORVANE_LOCKED_PRESET(ParticleWeight, TParticlePreset)
KORVANE_LOCKED_PRESET(ParticleGrowth, TParticlePreset)
KORVANE_LOCKED_PRESET(ParticleLifeTime, TParticlePreset)
#undef KORVANE_LOCKED_PRESET

// ---- lifecycle ----

TKorvaneParticleEmitterThread* TKorvaneParticleEmitter::DetachThread() {
  TMonitorLock lock(this);
  TKorvaneParticleEmitterThread* thread = FThread;
  FThread = nullptr;
  if (thread) thread->Terminate();
  return thread;
}

void TKorvaneParticleEmitter::JoinThread(TKorvaneParticleEmitterThread* AThread) {
  if (!AThread) return;
  AThread->Terminate();
  // WaitFor keeps serving the main thread's queue, so a worker waiting for
  // its synchronised rebuild finishes; a handler of its OnTerminate, run
  // there, may free it.
  const TLifeWatch life = AThread->Life();
  if (AThread->Started()) AThread->WaitFor();
  if (life.Alive()) AThread->Free();
}

void TKorvaneParticleEmitter::TakeSceneValues() {
  // Main thread only: the scene is not read by the worker.
  const TMatrix3D m = AbsoluteMatrix();
  FWorldWidth = Width() * TPoint3D{m.m11, m.m12, m.m13}.Length();
  if (!FCamera)
    if (auto* viewport = dynamic_cast<TKorvaneViewport*>(Parent()))
      if (TCamera* camera = viewport->CurrentCamera()) SetCamera(camera);
  FHasCameraNormal = FCamera != nullptr;
  if (FCamera) {
    const TMatrix3D c = FCamera->AbsoluteMatrix();
    FCameraNormal = {c.m13, c.m23, c.m33};
    FCameraPosition = FCamera->Position()->Point();
  }
}

void TKorvaneParticleEmitter::Start() {
  TKorvaneParticleEmitterThread* finished = nullptr;
  {
    TMonitorLock lock(this);
    if (FActive.load()) return;
    FActive.store(true);
    FStarted = true;
    FFirstTick.store(Tick());
    FLastTick.store(FFirstTick.load());
    if (IsMainThread()) TakeSceneValues();
    for (auto* influencer : *FInfluencers) influencer->EmitterStarting();
    if (FAsync.load()) {
      // A worker that ended itself (the auto stop) is replaced.
      if (FThread && (FThread->Terminated() || FThread->Finished())) {
        finished = FThread;
        FThread = nullptr;
      }
      if (!FThread) {
        FThread = TKorvaneParticleEmitterThread::Create(this);
        FThread->SetInterval(FEmitTime);
      }
      if (!FThread->Started()) FThread->Start();
    } else {
      finished = FThread;
      FThread = nullptr;
      if (finished) finished->Terminate();
      FTimer->SetEnabled(true);
    }
  }
  // The worker's OnTerminate may free the emitter.
  const TLifeWatch life = Life();
  JoinThread(finished);
  if (life.Alive()) Fire(OnStart, this, this);  // nothing follows
}

void TKorvaneParticleEmitter::Stop() {
  TKorvaneParticleEmitterThread* worker = nullptr;
  {
    TMonitorLock lock(this);
    FActive.store(false);
    if (FThread) {
      if (TThread::CurrentThreadID() == FThread->ThreadID()) {
        // The worker ends the emission itself: it only marks itself; the
        // next Start, SetAsync, Stop or the destructor joins it.
        FThread->Terminate();
      } else {
        worker = FThread;
        FThread = nullptr;
        worker->Terminate();
      }
    }
    if (IsMainThread()) FTimer->SetEnabled(false);
  }
  // The worker's OnTerminate may free the emitter.
  const TLifeWatch life = Life();
  JoinThread(worker);
  if (life.Alive()) Fire(OnStop, this, this);  // nothing follows
}

void TKorvaneParticleEmitter::SetAsync(bool AValue) {
  if (AValue == FAsync.load()) return;
  if (!Fire([&] { Stop(); }, this)) return;
  TKorvaneParticleEmitterThread* old = DetachThread();
  if (!Fire([&] { JoinThread(old); }, this)) return;
  TMonitorLock lock(this);
  FAsync.store(AValue);
  if (AValue) {
    FThread = TKorvaneParticleEmitterThread::Create(this);
    FThread->SetInterval(FEmitTime);
  }
}

// ---- particles ----

void TKorvaneParticleEmitter::EnsureParticleList() {
  TMonitorLock lock(this);
  EnsureParticleListLocked();
}

void TKorvaneParticleEmitter::EnsureParticleListLocked() {
  if (FParticles) return;
  FParticles = std::make_unique<TKorvaneParticleList>(false);
  FParticles->OnNotify = TKorvaneParticleList::TNotifyEvent(
      [this](PKorvaneParticle const& AParticle, TCollectionNotification AAction) {
        DoParticleListNotify(AParticle, AAction);
      });
}

void TKorvaneParticleEmitter::DoParticleListNotify(PKorvaneParticle const& AParticle,
                                                   TCollectionNotification AAction) {
  if (AAction != cnExtracted && AAction != cnRemoved) return;
  for (auto* influencer : *FInfluencers) influencer->DestroyParticleCallback(AParticle);
}

void TKorvaneParticleEmitter::DisposeParticle(PKorvaneParticle& AParticle) {
  // The particle has left the emitter's lists: it goes whatever the
  // handler freed.
  Fire(OnDispose, this, this, AParticle);
  TKorvaneParticle::Dispose(AParticle);
  AParticle = nullptr;
}

bool TKorvaneParticleEmitter::IsInsideOfObstacle(const TPoint3D& APos) {
  for (auto* influencer : *FInfluencers)
    if (auto* obstacle = dynamic_cast<TKorvaneObstacleInfluencer*>(influencer))
      if (obstacle->Enabled() && !obstacle->EmitInside() && obstacle->Intersects(APos)) return true;
  return false;
}

PKorvaneParticle TKorvaneParticleEmitter::EmitParticle() { return Emit(nullptr); }

PKorvaneParticle TKorvaneParticleEmitter::EmitParticle(const TPoint3D& APosition) { return Emit(&APosition); }

PKorvaneParticle TKorvaneParticleEmitter::Emit(const TPoint3D* APosition) {
  // A handler may free the emitter: the lock is left only while it lives,
  // and a freed emitter's particle (freed with it) is not handed out.
  TMonitorLock lock(this, Life());
  EnsureParticleListLocked();
  if (FParticles->Count() >= FMaxParticles) return nullptr;
  const TPoint3D position = APosition ? *APosition : FParticlePosition.GetRandomValue();
  if (IsInsideOfObstacle(position)) return nullptr;
  PKorvaneParticle p = nullptr;
  if (FUnused && FUnused->Count() > 0) {
    p = FUnused->Items(FUnused->Count() - 1);
    FUnused->Delete(FUnused->Count() - 1);
    if (!FReuse) {
      DisposeParticle(p);
      return nullptr;  // nothing of the emitter follows
    }
  }
  if (!p) p = TKorvaneParticle::Create();
  // The step takes them once for all its emissions.
  if (!APosition && !FSceneValuesTaken && IsMainThread()) TakeSceneValues();
  p->Age = 0;
  p->Life = FParticleLifeTime.GetRandomValue();
  p->Weight = FParticleWeight.GetRandomValue();
  p->Angle = FParticleAngle.GetRandomValue();
  const Single size = FParticleSize.GetRandomValue();
  const Single growth = FParticleGrowth.GetRandomValue();
  if (APosition) {
    p->Size = size;
    p->Growth = growth;
  } else {
    p->Size = FParticleSize.GetMaxValue() == 0 ? 0 : size * FWorldWidth;
    p->Growth = growth == 0 || FParticleGrowth.GetMaxValue() == 0 ? 0 : growth * FWorldWidth;
  }
  p->Position = position;
  if (!APosition && FHasCameraNormal) p->Normal = FCameraNormal;
  p->Velocity = FParticleVelocity.GetRandomValue();
  p->Color = TAlphaColorF::Create(1, 1, 1, 1);
  FParticles->Add(p);
  for (auto* influencer : *FInfluencers) influencer->EmitParticleCallback(p);
  if (!Fire(OnEmitted, this, this, p)) return nullptr;
  // The handler may have cleared the particles (the new one went with them).
  for (int i = FParticles->Count() - 1; i >= 0; --i)
    if (FParticles->Items(i) == p) return p;
  return nullptr;
}

void TKorvaneParticleEmitter::ProcessParticle(Single ADeltaTime, PKorvaneParticle AParticle) {
  AParticle->Age += ADeltaTime;
  if (AParticle->Age >= AParticle->Life) {
    RetireParticle(AParticle);
    return;
  }
  for (auto* influencer : *FInfluencers)
    if (influencer->Enabled()) influencer->Interpolate(ADeltaTime, AParticle);
}

void TKorvaneParticleEmitter::RetireParticle(PKorvaneParticle AParticle) {
  // Only the thread running the pass (which holds the lock) sees it active.
  if (FPass.Thread.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
    // The step's pass is walking the live list: the particle it is at leaves
    // the list when the pass moves on; any other goes after the pass.
    if (AParticle == FPass.Current) {
      if (!FPass.CurrentRetired) {
        FPass.CurrentRetired = true;
        FUnused->Add(AParticle);
      }
    } else if (std::find(FPass.Later.begin(), FPass.Later.end(), AParticle) == FPass.Later.end()) {
      FPass.Later.push_back(AParticle);
    }
    return;
  }
  TMonitorLock lock(this);
  if (!FParticles || !FParticles->Extract(AParticle)) return;
  if (!FUnused) FUnused = std::make_unique<TKorvaneParticleList>(false);
  FUnused->Add(AParticle);
}

bool TKorvaneParticleEmitter::PlainPass() const {
  // Nothing overrides ProcessParticle, and each influencer only moves the
  // particle it is given (its callbacks do nothing).
  if (typeid(*this) != typeid(TKorvaneParticleEmitter)) return false;
  for (auto* influencer : *FInfluencers)
    if (typeid(*influencer) != typeid(TKorvaneLinearParticleInfluencer)) return false;
  return true;
}

void TKorvaneParticleEmitter::ProcessParticles(Single ADeltaTime) {
  if (!FUnused) FUnused = std::make_unique<TKorvaneParticleList>(false);
  FPass.Later.clear();
  {
    FPass.Thread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    const TFinally end([this] {
      FPass.Thread.store(0, std::memory_order_relaxed);
      FPass.Current = nullptr;
    });
    // One pass over the live list in its order: each particle goes through
    // ProcessParticle (which a descendant may override); those it retires
    // leave the list as the pass meets them (the list reports each to the
    // influencers), without moving the others one by one.
    if (PlainPass()) {
      // ProcessParticle itself with only linear influencers, written out.
      FParticles->RemoveIf([this, ADeltaTime](PKorvaneParticle P) {
        FPass.Current = P;
        FPass.CurrentRetired = false;
        P->Age += ADeltaTime;
        if (P->Age >= P->Life) {
          FPass.CurrentRetired = true;
          FUnused->Add(P);
          return true;
        }
        for (auto* influencer : *FInfluencers)
          if (influencer->Enabled()) TKorvaneLinearParticleInfluencer::Advance(ADeltaTime, *P);
        return false;
      });
    } else {
      FParticles->RemoveIf([this, ADeltaTime](PKorvaneParticle P) {
        FPass.Current = P;
        FPass.CurrentRetired = false;
        ProcessParticle(ADeltaTime, P);
        return FPass.CurrentRetired;
      });
    }
  }
  if (FPass.Later.empty()) return;
  std::vector<PKorvaneParticle> later;
  later.swap(FPass.Later);
  for (PKorvaneParticle p : later) RetireParticle(p);
}

void TKorvaneParticleEmitter::DoOnEmit(TObject* ASender) { Step(nullptr); }

void TKorvaneParticleEmitter::Step(TKorvaneParticleEmitterThread* AWorker) {
  if (!FActive.load()) return;
  bool updated = false;
  // The step's handlers (OnProcess, OnEmitted, OnDispose, OnStop) may free
  // the emitter: from then on nothing of it is touched, the lock included
  // (unless another thread freed it: its destruction waits for the lock and
  // the worker).
  const TLifeWatch life = Life();
  {
    TMonitorLock lock(this, life);
    // A worker that is no longer the emitter's (being replaced) does nothing.
    if (AWorker && (AWorker != FThread || AWorker->Terminated())) return;
    if (!FActive.load() || FEmitting) return;
    FEmitting = true;
    const TFinally end([&] {
      if (!life.Alive()) return;
      FLastTick.store(Tick());
      FEmitting = false;
    });
    // On the main thread the scene's values are taken once for the step.
    FSceneValuesTaken = IsMainThread();
    if (FSceneValuesTaken) TakeSceneValues();
    const TFinally endSceneValues([&] {
      if (life.Alive()) FSceneValuesTaken = false;
    });
    try {
      const Int64 elapsed = Tick() - FFirstTick.load();
      if (!Fire(OnProcess, this, this, elapsed, DeltaTime())) return;
      bool over = false;
      if (FAutoEmit) {
        over = FStarted && FMaxAutoEmitTime > 0 && elapsed >= FMaxAutoEmitTime;
        if (!over)
          for (Integer i = 0; i < FEmitParticles; ++i) {
            const PKorvaneParticle p = EmitParticle();
            if (!life.Alive()) return;
            if (!p) break;
          }
      }
      // The end is reached also when no particle was ever made.
      if (over && (!FParticles || FParticles->Count() == 0)) {
        if (!Fire([&] { Stop(); }, this)) return;
      } else if (FParticles) {
        ProcessParticles(static_cast<Single>(DeltaTime()));
        updated = true;
      }
    } catch (const std::exception& E) {
      // A failing step (an event handler, an influencer) is logged; the
      // emission goes on with the next step.
      if (!life.Alive()) return;
      Log::d(Format("TKorvaneParticleEmitter \"%s\": step failed - %s", {Name(), std::string(E.what())}));
    }
  }
  if (!updated || !life.Alive()) return;
  if (AWorker)
    TThread::Synchronize(AWorker, this, [this, life] {
      if (life.Alive()) AfterStep();
    });
  else
    AfterStep();
}

void TKorvaneParticleEmitter::AfterStep() {
  {
    TMonitorLock lock(this);
    TakeSceneValues();
  }
  if (FCamera) SortByEyeDistance(FCameraPosition);
  RebuildParticleBuffer();
}

TPointF TKorvaneParticleEmitter::GetAtlasFrameSize() {
  if (auto* atlas = dynamic_cast<IKorvaneParticleAtlas*>(GetMaterialSource())) return atlas->GetTextureAtlasFrameSize();
  return {0, 0};
}

TPointF TKorvaneParticleEmitter::GetAtlasOffset(Single ALifeFraction) {
  if (auto* atlas = dynamic_cast<IKorvaneParticleAtlas*>(GetMaterialSource()))
    return atlas->GetTextureAtlasOffset(ALifeFraction);
  return {0, 0};
}

void TKorvaneParticleEmitter::RebuildParticleBuffer() {
  if (!FParticles) return;
  TVertexBuffer* vertices = FData->VertexBuffer();
  TIndexBuffer* indices = FData->IndexBuffer();
  auto* atlas = dynamic_cast<IKorvaneParticleAtlas*>(GetMaterialSource());
  {
    // The buffers are sized and filled from the live list in one hold of
    // the lock, so they match it.
    TMonitorLock lock(this);
    const Integer count = FParticles->Count();
    // 16-bit indices would wrap past 65,535 points.
    const TIndexFormat format = count > 65535 ? TIndexFormat::UInt32 : TIndexFormat::UInt16;
    if (indices->Format() != format) indices->Assign(TIndexBuffer(count, format));
    vertices->SetLength(count);
    indices->SetLength(count);
    const Integer stride = vertices->VertexSize();
    const Integer oPos = vertices->AttributeOffset(TVertexFormat::Vertex);
    const Integer oNormal = vertices->AttributeOffset(TVertexFormat::Normal);
    const Integer oColor = vertices->AttributeOffset(TVertexFormat::ColorF0);
    const Integer oTex = vertices->AttributeOffset(TVertexFormat::TexCoord0);
    const Integer oBi = vertices->AttributeOffset(TVertexFormat::BiNormal);
    const Integer oTan = vertices->AttributeOffset(TVertexFormat::Tangent);
    Byte* base = vertices->Buffer();
    Byte* idx = indices->Buffer();
    const auto first = FParticles->begin();
    // The vertices, then the indices 0 .. count - 1, each in a loop of its own.
    auto fill = [&](auto AAtlas) {
      // The records lie anywhere on the heap: ask for one a few ahead.
      constexpr Integer Ahead = 8;
      for (Integer i = 0; i < count; ++i) {
        if (i + Ahead < count) __builtin_prefetch(first[i + Ahead]);
        const TKorvaneParticle& p = *first[i];
        Byte* v = base + static_cast<size_t>(i) * static_cast<size_t>(stride);
        std::memcpy(v + oPos, &p.Position, sizeof(TPoint3D));
        std::memcpy(v + oNormal, &p.Normal, sizeof(TPoint3D));
        // The colour goes through 8 bits a channel.
        const TAlphaColorF color = TAlphaColorF::Create(p.Color.ToAlphaColor());
        std::memcpy(v + oColor, &color, sizeof(TAlphaColorF));
        const Single fraction = p.Age / p.Life;
        TPointF tex{0, 0};
        if constexpr (decltype(AAtlas)::value) tex = atlas->GetTextureAtlasOffset(fraction);
        std::memcpy(v + oTex, &tex, sizeof(TPointF));
        const TPoint3D bi{p.Size, p.Angle, p.Weight};
        std::memcpy(v + oBi, &bi, sizeof(TPoint3D));
        const TPoint3D tan{p.Age, p.Life, fraction};
        std::memcpy(v + oTan, &tan, sizeof(TPoint3D));
      }
    };
    if (atlas)
      fill(std::true_type{});
    else
      fill(std::false_type{});
    if (format == TIndexFormat::UInt16) {
      for (Integer i = 0; i < count; ++i) {
        const auto value = static_cast<uint16_t>(i);
        std::memcpy(idx + static_cast<size_t>(i) * 2, &value, 2);
      }
    } else {
      for (Integer i = 0; i < count; ++i) {
        const auto value = static_cast<uint32_t>(i);
        std::memcpy(idx + static_cast<size_t>(i) * 4, &value, 4);
      }
    }
  }
  FData->BoundingBoxNeedsUpdate();
  FData->BoundingBox();
  if (auto* control = dynamic_cast<TControl3D*>(Parent()))
    TControl3DHelper::RebuildRenderingList(control);
  else if (auto* viewport = dynamic_cast<TKorvaneViewport*>(Parent()))
    viewport->RebuildRenderingList();
}

void TKorvaneParticleEmitter::ClearUnused() {
  TMonitorLock lock(this, Life());
  if (!FUnused) return;
  while (FUnused->Count() > 0) {
    PKorvaneParticle p = FUnused->Items(FUnused->Count() - 1);
    FUnused->Delete(FUnused->Count() - 1);
    // An emitter freed by the handler disposed of the rest itself.
    if (!Fire([&] { DisposeParticle(p); }, this)) return;
  }
}

void TKorvaneParticleEmitter::Clear() {
  if (!Fire([&] { ClearUnused(); }, this)) return;
  TMonitorLock lock(this, Life());
  if (!FParticles) return;
  std::vector<PKorvaneParticle> snapshot(FParticles->begin(), FParticles->end());
  FParticles->Clear();
  for (size_t i = 0; i < snapshot.size(); ++i) {
    if (Fire([&] { DisposeParticle(snapshot[i]); }, this)) continue;
    // Freed by the handler: the particles it had still go.
    for (size_t j = i + 1; j < snapshot.size(); ++j) TKorvaneParticle::Dispose(snapshot[j]);
    return;
  }
  FData->IndexBuffer()->SetLength(0);
  FData->VertexBuffer()->SetLength(0);
}

void TKorvaneParticleEmitter::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  if (AOperation == opRemove && AComponent == FCamera) {
    TMonitorLock lock(this);
    FCamera = nullptr;
    FHasCameraNormal = false;
  }
  if (FInfluencers) {
    // The list's handler may free the emitter.
    TMonitorLock lock(this, Life());
    FInfluencers->Notification(AComponent, AOperation);
  }
}

void TKorvaneParticleEmitter::Render() {
  if (!FActive.load()) return;
  auto* context = dynamic_cast<TKorvaneContext*>(Context());
  if (!context) return;
  if (!Opaque() && ZWrite())
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csFrontFace});
  const TSmoothTargets remembered = context->SmoothTargets();
  context->SetSmoothMode({{stPoints}});
  context->SetPointSprites(true);
  // A pass's OnApplyMaterial, told at each draw, may free this emitter or
  // the context: the drawing ends there, and a freed context is not
  // restored.
  const TLives drawing(this, context);
  const TLifeWatch drawn = context->Life();
  const TFinally restore([&] {
    if (!drawn.Alive()) return;
    context->SetPointSprites(false);
    context->SetSmoothMode({remembered});
  });
  context->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
  SetInstance(0, context->CurrentMatrix());
  context->SetInstances(Instances()->CachedInstancesCount(), Instances()->CachedInstancesPtr());
  TMaterial* material = TMaterialSource::ValidMaterial(GetMaterialSource());
  context->DrawPoints(FData->VertexBuffer(), FData->IndexBuffer(), material, AbsoluteOpacity());
  if (!drawing.Alive()) return;
  if (FShowBounds || ComponentState().Contains(csDesigning)) {
    const TBoundingBox box = GetBoundingBox();
    context->DrawCube({}, {Width(), Height(), Depth()}, 1, 0xFFFFFFFF);
    if (!drawing.Alive()) return;
    context->DrawCube(box.CenterPoint(), {box.Width(), box.Height(), box.Depth()}, 1, 0xFF0000FF);
  }
}

namespace {
struct TParticleRegistration {
  TParticleRegistration() {
    RegisterClasses({TKorvaneParticleEmitter::ClassInfo(), TKorvaneLinearParticleInfluencer::ClassInfo(),
                     TKorvaneObstacleInfluencer::ClassInfo()});
  }
  ~TParticleRegistration() {
    UnRegisterClasses({TKorvaneParticleEmitter::ClassInfo(), TKorvaneLinearParticleInfluencer::ClassInfo(),
                       TKorvaneObstacleInfluencer::ClassInfo()});
  }
} ParticleRegistration;
}  // namespace

}  // namespace Korvane
