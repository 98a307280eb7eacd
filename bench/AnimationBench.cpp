// Skinning on the processor: 50k vertices with 4 weights each, through a
// vertex joints binding (joints looked up once per pass) against a plain
// linear-blend loop over the same arrays.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lib/animation/Korvane.Animation.Skinning.h"

using namespace Korvane;

namespace {

constexpr int VertexCount = 50'000;
constexpr int JointCount = 60;
constexpr int WeightsPerVertex = 4;

struct TSkinFixture {
  std::vector<TObjectPtr<TJointDef>> Joints;
  std::vector<TMatrix3D> Offsets;
  TSkinOffsetMap OffsetMap;
  TVertexJointsList List{nullptr, VertexCount};
  // The plain loop's arrays.
  std::vector<TPoint3D> Bind;
  std::vector<int> Index;
  std::vector<Single> Weight;

  TSkinFixture() {
    std::mt19937 random(5);
    std::uniform_real_distribution<Single> unit(-1, 1);
    std::uniform_int_distribution<int> joint(0, JointCount - 1);
    for (int j = 0; j < JointCount; ++j) {
      Joints.emplace_back(TJointDef::Create(nullptr));
      Offsets.push_back(TMatrix3D::CreateRotation({0, 1, 0}, unit(random)) *
                        TMatrix3D::CreateTranslation({unit(random), unit(random), unit(random)}));
    }
    for (int j = 0; j < JointCount; ++j) OffsetMap.Add(Joints[static_cast<size_t>(j)].get(), &Offsets[static_cast<size_t>(j)]);
    for (int i = 0; i < VertexCount; ++i) {
      TVertexJoints& v = *List.GetItemPtr(i);
      v.Position = {unit(random) * 10, unit(random) * 10, unit(random) * 10};
      Bind.push_back(v.Position);
      for (int k = 0; k < WeightsPerVertex; ++k) {
        int j = joint(random);
        while (v.JointExists(Joints[static_cast<size_t>(j)].get())) j = (j + 1) % JointCount;
        v.Add(Joints[static_cast<size_t>(j)].get(), 0.25f);
        Index.push_back(j);
        Weight.push_back(0.25f);
      }
    }
  }
};

TSkinFixture& Fixture() {
  static TSkinFixture fixture;
  return fixture;
}

void BM_SkinBinding(benchmark::State& state) {
  TSkinFixture& f = Fixture();
  TSkinBinding binding(f.List);
  std::vector<Single> out(static_cast<size_t>(VertexCount) * 3);
  for (auto _ : state) {
    binding.Skin(f.OffsetMap, nullptr, reinterpret_cast<std::byte*>(out.data()), 12, VertexCount);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinBinding)->Unit(benchmark::kMicrosecond);

// The reference blend per vertex, looking every joint up in the map.
void BM_SkinPerVertexLookup(benchmark::State& state) {
  TSkinFixture& f = Fixture();
  std::vector<TPoint3D> out(static_cast<size_t>(VertexCount));
  for (auto _ : state) {
    for (int i = 0; i < VertexCount; ++i) out[static_cast<size_t>(i)] = BlendSkinnedVertex(*f.List.GetItemPtr(i), f.OffsetMap);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinPerVertexLookup)->Unit(benchmark::kMicrosecond);

// Plain linear blend skinning: sum of w * (P x M) over fixed 4 weights.
void BM_PlainLinearBlend(benchmark::State& state) {
  TSkinFixture& f = Fixture();
  std::vector<Single> out(static_cast<size_t>(VertexCount) * 3);
  for (auto _ : state) {
    for (size_t i = 0; i < static_cast<size_t>(VertexCount); ++i) {
      const TPoint3D& p = f.Bind[i];
      Single x = 0, y = 0, z = 0;
      for (size_t k = i * WeightsPerVertex; k < (i + 1) * WeightsPerVertex; ++k) {
        const TMatrix3D& m = f.Offsets[static_cast<size_t>(f.Index[k])];
        const Single w = f.Weight[k];
        x += w * (p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41);
        y += w * (p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42);
        z += w * (p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43);
      }
      out[i * 3] = x;
      out[i * 3 + 1] = y;
      out[i * 3 + 2] = z;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_PlainLinearBlend)->Unit(benchmark::kMicrosecond);

}  // namespace
