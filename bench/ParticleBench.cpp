// One emitter step plus the rebuild of its point buffer with 1k, 10k and
// 100k live particles in a steady state (particles die and are born every
// step), next to a hand-written loop doing the same work over the same heap
// records: give the newborn their random start values, age them, drop the
// dead in one pass keeping the order, move and grow the others, fill the
// same interleaved vertices and indices and take the points' bounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "lib/animation/Korvane.Particle.Emitter.h"
#include "platform/rtl/Clock.h"

using namespace Korvane;

namespace {

constexpr Single LifeSeconds = 1;
constexpr int StepMs = 16;
// About one particle in 62 dies each step.
int BornPerStep(int ACount) { return std::max(1, ACount * StepMs / 1000); }

void EmitterStep(benchmark::State& AState) {
  const int count = static_cast<int>(AState.range(0));
  auto clock = std::make_shared<TManualClock>(1'000'000'000);
  SetClock(clock);
  {
    TObjectPtr<TKorvaneParticleEmitter> emitter(TKorvaneParticleEmitter::Create(nullptr));
    emitter->SetMaxParticles(count);
    emitter->SetParticleLifeTime(TParticlePreset::Create(1000, 1000, 1000, false));
    emitter->SetEmitParticles(BornPerStep(count));
    // Staggered ages, so that deaths come every step.
    std::mt19937 random(7);
    std::uniform_real_distribution<Single> age(0, LifeSeconds);
    for (int i = 0; i < count; ++i) emitter->EmitParticle()->Age = age(random);
    emitter->Start();
    for (auto _ : AState) {
      clock->Advance(StepMs * 1'000'000);
      emitter->ForceUpdate();
    }
    AState.counters["live"] = emitter->Emitted();
  }
  SetClock(nullptr);
  AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(EmitterStep)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void HandLoop(benchmark::State& AState) {
  const int count = static_cast<int>(AState.range(0));
  // The emitter's start values: its default presets with the life of the
  // emitter above, drawn from the same generator.
  const TParticleVectorPreset positionPreset = TParticleVectorPreset::Create(0, 250, 1000, {1, 1, 1}, {axX, axZ});
  TParticleVectorPreset velocityPreset = TParticleVectorPreset::Create(0, 50, 1000, {1, -10, 1}, {axX, axY, axZ});
  velocityPreset.RangeY.Negative = false;
  const TParticlePreset lifePreset = TParticlePreset::Create(1000, 1000, 1000, false);
  const TParticlePreset weightPreset = TParticlePreset::Create(1, 1, 1000, false);
  const TParticlePreset anglePreset = TParticlePreset::Create(0, 0, 1, false);
  const TParticlePreset sizePreset = TParticlePreset::Create(1, 1, 1, false);
  const TParticlePreset growthPreset = TParticlePreset::Create(0, 0, 1000, false);
  const Single worldWidth = 1;  // the emitter's width at scale 1
  std::vector<PKorvaneParticle> live, pool;
  std::mt19937 random(7);
  std::uniform_real_distribution<Single> age(0, LifeSeconds);
  for (int i = 0; i < count; ++i) {
    PKorvaneParticle p = TKorvaneParticle::Create();
    p->Age = age(random);
    p->Life = LifeSeconds;
    p->Velocity = {0.01f, -0.2f, 0.02f};
    p->Color = TAlphaColorF::Create(1, 1, 1, 1);
    live.push_back(p);
  }
  live.reserve(static_cast<size_t>(count));
  constexpr size_t Stride = 72;  // position, normal, float colour, texture coordinate, binormal, tangent
  std::vector<Byte> vertices;
  std::vector<Byte> indices;
  TBoundingBox bounds;
  const Single delta = StepMs / 1000.0f;
  for (auto _ : AState) {
    // Births first, as the emitter's step does, with random start values.
    for (int i = 0; i < BornPerStep(count) && static_cast<int>(live.size()) < count; ++i) {
      const TPoint3D position = positionPreset.GetRandomValue();
      PKorvaneParticle p = pool.empty() ? TKorvaneParticle::Create() : pool.back();
      if (!pool.empty()) pool.pop_back();
      p->Age = 0;
      p->Life = lifePreset.GetRandomValue();
      p->Weight = weightPreset.GetRandomValue();
      p->Angle = anglePreset.GetRandomValue();
      const Single size = sizePreset.GetRandomValue();
      const Single growth = growthPreset.GetRandomValue();
      p->Size = size * worldWidth;
      p->Growth = growth * worldWidth;
      p->Position = position;
      p->Velocity = velocityPreset.GetRandomValue();
      p->Color = TAlphaColorF::Create(1, 1, 1, 1);
      live.push_back(p);
    }
    // Age, drop the dead keeping the order, move and grow the others.
    size_t keep = 0;
    for (PKorvaneParticle p : live) {
      p->Age += delta;
      if (p->Age >= p->Life) {
        pool.push_back(p);
        continue;
      }
      p->Position = p->Position + p->Velocity * delta;
      p->Size = p->Size + p->Growth * delta;
      if (p->Size < 0) p->Size = 0;
      live[keep++] = p;
    }
    live.resize(keep);
    // The point buffer, 16-bit indices while they reach, and its bounds.
    const bool wide = live.size() > 65535;
    vertices.resize(live.size() * Stride);
    indices.resize(live.size() * (wide ? 4 : 2));
    for (size_t i = 0; i < live.size(); ++i) {
      const TKorvaneParticle& p = *live[i];
      Byte* v = vertices.data() + i * Stride;
      std::memcpy(v, &p.Position, 12);
      std::memcpy(v + 12, &p.Normal, 12);
      const TAlphaColorF c = TAlphaColorF::Create(p.Color.ToAlphaColor());
      std::memcpy(v + 24, &c, 16);
      const TPointF tex{0, 0};
      std::memcpy(v + 40, &tex, 8);
      const TPoint3D bi{p.Size, p.Angle, p.Weight};
      std::memcpy(v + 48, &bi, 12);
      const TPoint3D tan{p.Age, p.Life, p.Age / p.Life};
      std::memcpy(v + 60, &tan, 12);
      if (wide) {
        const auto index = static_cast<uint32_t>(i);
        std::memcpy(indices.data() + i * 4, &index, 4);
      } else {
        const auto index = static_cast<uint16_t>(i);
        std::memcpy(indices.data() + i * 2, &index, 2);
      }
    }
    bounds = TBoundingBox::Empty();
    for (size_t i = 0; i < live.size(); ++i) {
      TPoint3D q;
      std::memcpy(&q, vertices.data() + i * Stride, 12);
      if (i == 0) {
        bounds = TBoundingBox{q.X, q.Y, q.Z, q.X, q.Y, q.Z};
        continue;
      }
      bounds.Left = std::min(bounds.Left, q.X), bounds.Right = std::max(bounds.Right, q.X);
      bounds.Top = std::min(bounds.Top, q.Y), bounds.Bottom = std::max(bounds.Bottom, q.Y);
      bounds.Near = std::min(bounds.Near, q.Z), bounds.Far = std::max(bounds.Far, q.Z);
    }
    benchmark::DoNotOptimize(vertices.data());
    benchmark::DoNotOptimize(indices.data());
    benchmark::DoNotOptimize(bounds);
  }
  AState.counters["live"] = static_cast<double>(live.size());
  for (PKorvaneParticle p : live) TKorvaneParticle::Dispose(p);
  for (PKorvaneParticle p : pool) TKorvaneParticle::Dispose(p);
  AState.SetItemsProcessed(AState.iterations() * count);
}
BENCHMARK(HandLoop)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
