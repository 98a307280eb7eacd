// Skinning on the processor: 50k vertices with 4 weights each, through a
// vertex joints binding (joints looked up once per pass) against a plain
// linear-blend loop over the same arrays; key evaluation of 100 joints x 3
// channels per tick against direct setter calls; what the caching player
// (playing, skinning, storing) adds on top of the definitions' own frame
// caching of the same frames.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lib/animation/Korvane.Animation.Skinning.h"
#include "../tests/lib/animation/SkeletonFixture.h"
#include "lib/animation/Korvane.Animation.Caching.h"
#include "lib/animation/Korvane.Animation.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"

using namespace Korvane;

namespace {

constexpr int VertexCount = 50'000;
constexpr int JointCount = 60;
constexpr int WeightsPerVertex = 4;

// Holds one random skin in two forms: joints, offsets and a vertex joints list for the library's
// skinning calls, and flat Bind, Index and Weight arrays for the plain loop. Both are filled in
// the same pass, so the timed variants blend identical positions, joints and weights.
struct TSkinFixture {
  std::vector<TObjectPtr<TJointDef>> Joints;
  std::vector<TMatrix3D> Offsets;
  TSkinOffsetMap OffsetMap;
  TVertexJointsList List{nullptr, VertexCount};
  // The plain loop's arrays.
  std::vector<TPoint3D> Bind;
  // Index and Weight run in parallel with WeightsPerVertex entries per vertex and no separators:
  // vertex 2 owns entries 8 to 11. The plain loop relies on this, so each vertex must push exactly
  // four.
  std::vector<int> Index;
  std::vector<Single> Weight;

  TSkinFixture() {
    // The fixed seed gives repeated runs of one build the same skin, so timings can be compared.
    std::mt19937 random(5);
    std::uniform_real_distribution<Single> unit(-1, 1);
    std::uniform_int_distribution<int> joint(0, JointCount - 1);
    for (int j = 0; j < JointCount; ++j) {
      Joints.emplace_back(TJointDef::Create(nullptr));
      Offsets.push_back(TMatrix3D::CreateRotation({0, 1, 0}, unit(random)) *
                        TMatrix3D::CreateTranslation({unit(random), unit(random), unit(random)}));
    }
    // The map is given addresses inside Offsets, so it is filled only after the last push_back;
    // growing the vector later would move the matrices and leave those pointers dangling.
    for (int j = 0; j < JointCount; ++j) OffsetMap.Add(Joints[static_cast<size_t>(j)].get(), &Offsets[static_cast<size_t>(j)]);
    for (int i = 0; i < VertexCount; ++i) {
      TVertexJoints& v = *List.GetItemPtr(i);
      v.Position = {unit(random) * 10, unit(random) * 10, unit(random) * 10};
      Bind.push_back(v.Position);
      for (int k = 0; k < WeightsPerVertex; ++k) {
        // A joint already bound to this vertex is replaced by the next free one, wrapping from 59
        // to 0. The search ends because at most 3 of the 60 joints are taken, and it gives every
        // vertex four distinct joints.
        int j = joint(random);
        while (v.JointExists(Joints[static_cast<size_t>(j)].get())) j = (j + 1) % JointCount;
        // Four weights of 0.25 add up to 1, so none of the variants needs to normalise.
        v.Add(Joints[static_cast<size_t>(j)].get(), 0.25f);
        Index.push_back(j);
        Weight.push_back(0.25f);
      }
    }
  }
};

// Built on the first call and then shared. The skinning benchmarks call it ahead of their timed
// loops, so the set-up is not measured.
TSkinFixture& Fixture() {
  static TSkinFixture fixture;
  return fixture;
}

void BM_SkinBinding(benchmark::State& state) {
  TSkinFixture& f = Fixture();
  // The binding is created once, outside the loop, so the timing covers repeated Skin passes and
  // not the construction.
  TSkinBinding binding(f.List);
  std::vector<Single> out(static_cast<size_t>(VertexCount) * 3);
  for (auto _ : state) {
    // The 12 matches three packed 4-byte Singles per position, the layout of out: 150,000 Singles
    // for 50,000 vertices.
    binding.Skin(f.OffsetMap, nullptr, reinterpret_cast<std::byte*>(out.data()), 12, VertexCount);
    // Nothing reads the result, so DoNotOptimize and ClobberMemory make the writes count as
    // observed; without them the compiler could drop the work.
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
      // For vertex 2 this walks entries 8 to 11 of the flat arrays.
      for (size_t k = i * WeightsPerVertex; k < (i + 1) * WeightsPerVertex; ++k) {
        const TMatrix3D& m = f.Offsets[static_cast<size_t>(f.Index[k])];
        const Single w = f.Weight[k];
        // A row vector times the matrix, with the translation in the fourth row. The weight scales
        // the translation too; as the weights add up to 1, the result is a true average of the
        // four transformed points.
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

// ---------------------------------------------------------------------------
// Key evaluation: 100 joints x 3 channels (position, quaternion, matrix)
// per tick through a group of key animations, against blending the same
// keys and calling the setters directly.

namespace {

class TBenchPosition : public TPersistent {
  KORVANE_CLASS(TBenchPosition, TPersistent)
 public:
  TPoint3D Point() const { return FPoint; }
  void SetPoint(TPoint3D AValue) { FPoint = AValue; }

 private:
  TPoint3D FPoint;
};

// An animation target with one property for each of the three channels. It creates its position
// object itself and frees it in the destructor; Position() only lends the pointer.
class TBenchJoint : public TFmxObject {
  KORVANE_CLASS(TBenchJoint, TFmxObject)
 public:
  explicit TBenchJoint(TComponent* AOwner) : TFmxObject(AOwner) {}
  ~TBenchJoint() override { FPosition->Free(); }
  TBenchPosition* Position() const { return FPosition; }
  TQuaternion3D Quaternion() const { return FQuaternion; }
  void SetQuaternion(TQuaternion3D AValue) { FQuaternion = AValue; }
  TMatrix3D TransformMatrix() const { return FMatrix; }
  void SetTransformMatrix(TMatrix3D AValue) { FMatrix = AValue; }

 private:
  TBenchPosition* FPosition = TBenchPosition::Create();
  TQuaternion3D FQuaternion = TQuaternion3D::Identity();
  TMatrix3D FMatrix = TMatrix3D::Identity();
};

}  // namespace

KORVANE_IMPLEMENT_CLASS(TBenchPosition, "Bench", [](TClassBuilder<TBenchPosition>& B) {
  B.Property("Point", &TBenchPosition::Point, &TBenchPosition::SetPoint);
})
KORVANE_IMPLEMENT_CLASS(TBenchJoint, "Bench", [](TClassBuilder<TBenchJoint>& B) {
  // Position is read only because the joint owns that object; a moving joint changes the Point
  // inside it instead.
  B.ReadOnly("Position", &TBenchJoint::Position);
  B.Property("Quaternion", &TBenchJoint::Quaternion, &TBenchJoint::SetQuaternion);
  B.Property("TransformMatrix", &TBenchJoint::TransformMatrix, &TBenchJoint::SetTransformMatrix);
})

namespace {

constexpr int BenchJoints = 100;
constexpr int BenchKeys = 30;

// Builds a looping track of length 1 for one joint, with BenchKeys keys whose values come from
// AValue(k). A selects the animation class and, through its TKeyType, the class the new key is
// cast to.
template <class A, class F>
A* MakeTrack(TComponent* AOwner, TBenchJoint* AJoint, F AValue) {
  A* a = A::Create(AOwner);
  a->SetParent(AJoint);
  a->AddElement(AJoint, true);
  a->SetDuration(1);
  a->SetLoop(true);
  for (int k = 0; k < BenchKeys; ++k) {
    auto* key = static_cast<typename A::TKeyType*>(a->Keys()->Add());
    // Spreads the keys evenly over 0 to 1: key 0 at 0, key 29 at 29/29 = 1. The cast must come
    // before the division, as integer division would put every key but the last at 0.
    key->SetKey(static_cast<Single>(k) / (BenchKeys - 1));
    key->SetValue(AJoint, AValue(k));
  }
  return a;
}

void BM_KeyAnimationTick(benchmark::State& state) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  auto* group = TSkeletonKeyAnimation::Create(owner.get());
  for (int j = 0; j < BenchJoints; ++j) {
    auto* joint = TBenchJoint::Create(owner.get());
    group->AddInterpolator(MakeTrack<TPoint3DKeyAnimation>(owner.get(), joint, [](int k) {
      return TPoint3D{static_cast<Single>(k), 0, 1};
    }));
    group->AddInterpolator(MakeTrack<TQuaternion3DKeyAnimation>(owner.get(), joint, [](int k) {
      return TQuaternion3D::Create({0, 1, 0}, 0.1f * static_cast<Single>(k));
    }));
    group->AddInterpolator(MakeTrack<TTransformationKeyAnimation>(owner.get(), joint, [](int k) {
      return TMatrix3D::CreateTranslation({static_cast<Single>(k), 0, 0});
    }));
  }
  // Runs once all keys are in place and before the first tick.
  for (TPropertyKeyAnimation* a : group->Interpolators()) a->ResetCaching();
  // With a step of 1/60 against a duration of 1, about 60 iterations cross a track once; looping
  // lets the benchmark run for as many iterations as it likes.
  for (auto _ : state) group->ProcessAnimationRemote(0, 1.0f / 60);
  state.SetItemsProcessed(state.iterations() * BenchJoints * 3);
}
BENCHMARK(BM_KeyAnimationTick)->Unit(benchmark::kMicrosecond);

// One group tick over N point key animations of two keys each: the time per
// key animation must not grow with N.
void BM_GroupTickScaling(benchmark::State& state) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  auto* group = TSkeletonKeyAnimation::Create(owner.get());
  // All N animations drive this one joint, so only the number of animations grows between runs.
  auto* joint = TBenchJoint::Create(owner.get());
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto* a = TPoint3DKeyAnimation::Create(owner.get());
    a->AddElement(joint, true);
    a->SetDuration(1);
    a->SetLoop(true);
    for (int k = 0; k < 2; ++k) {
      auto* key = static_cast<TPoint3DKey*>(a->Keys()->Add());
      key->SetKey(static_cast<Single>(k));
      key->SetValue(joint, TPoint3D{static_cast<Single>(k), 0, 0});
    }
    group->AddInterpolator(a);
    a->ResetCaching();
  }
  for (auto _ : state) group->ProcessAnimationRemote(0, 1.0f / 60);
  // Counts one item per key animation, so the items per second should stay level from 100 to 8000
  // if the cost is linear.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupTickScaling)->Arg(100)->Arg(1000)->Arg(8000)->Unit(benchmark::kMicrosecond);

void BM_DirectSetterTick(benchmark::State& state) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  std::vector<TBenchJoint*> joints;
  for (int j = 0; j < BenchJoints; ++j) joints.push_back(TBenchJoint::Create(owner.get()));
  // These constants equal keys 1 and 2 of the tracks in BM_KeyAnimationTick: angles 0.1 and 0.2,
  // translations 1 and 2. Only the blend between them is timed, with no search for the right pair
  // of keys.
  const TQuaternion3D q0 = TQuaternion3D::Create({0, 1, 0}, 0.1f), q1 = TQuaternion3D::Create({0, 1, 0}, 0.2f);
  const TMatrix3D m0 = TMatrix3D::CreateTranslation({1, 0, 0}), m1 = TMatrix3D::CreateTranslation({2, 0, 0});
  Single t = 0;
  for (auto _ : state) {
    // Advances by 1/60 and returns to 0 when the next step would pass 1, so the blend factor stays
    // within 0 to 1.
    t = t + 1.0f / 60 > 1 ? 0 : t + 1.0f / 60;
    const Single f = t;
    for (TBenchJoint* joint : joints) {
      joint->Position()->SetPoint({1 + f, 0, 1});
      joint->SetQuaternion(Vector3DToQuaternion(QuaternionSlerp(f, QuaternionToVector3D(q0), QuaternionToVector3D(q1))));
      TMatrix3D m;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.M[r][c] = m0.M[r][c] + (m1.M[r][c] - m0.M[r][c]) * f;
      joint->SetTransformMatrix(m);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * BenchJoints * 3);
}
BENCHMARK(BM_DirectSetterTick)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Caching: a two-joint model whose mesh has CachingVertices vertices, one
// second of animation (60 frames), positions only. The player plays, skins
// and stores every frame; the definitions alone store the same frames from
// one prepared position buffer.

constexpr Integer CachingVertices = 30'000;

struct TCachingBench : Korvane::Test::TSkeletonScene {
  TKorvaneAnimation* Walk;
  TCachingBench() : TSkeletonScene(CachingVertices) {
    Build();
    Walk = AddKneeAnimation("walk", 1);
  }
};

void BM_CachingPlayer(benchmark::State& state) {
  TCachingBench s;
  TAnimationDef* def = s.Walk->Def();
  for (auto _ : state) {
    def->SetFrameRate(59);  // back to an uncached state
    def->SetFrameRate(60);
    TAnimationCaching player(s.Model.get(), {TAnimationCachingFlag::VertexPosition}, s.Root.get());
    // The player lives on the stack for one iteration, and CheckSynchronize, which runs calls
    // queued for the main thread, comes while it still exists. Both are part of the measured time.
    def->Cache(&player);
    CheckSynchronize();
  }
  state.SetItemsProcessed(state.iterations() * def->FrameCount());
}
BENCHMARK(BM_CachingPlayer)->Unit(benchmark::kMillisecond);

void BM_DefinitionFrameCaching(benchmark::State& state) {
  TCachingBench s;
  TAnimationDef* def = s.Walk->Def();
  TKorvaneMesh* mesh = s.SkinMesh();
  // Created once and stored unchanged for every frame, so neither playing nor skinning enters this
  // measurement.
  TObjectPtr<TVertexBuffer> positions(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, CachingVertices));
  TIndexBuffer* indices = mesh->MeshData()->IndexBuffer();
  const TAnimationCachingFlags flags{TAnimationCachingFlag::VertexPosition};
  for (auto _ : state) {
    def->SetFrameRate(59);
    def->SetFrameRate(60);
    // The order matters: prepare the data, open the caching for the model, store the frames, then
    // finalize. The rate change above makes each iteration store them anew.
    def->PrepareAnimationData();
    def->InitializeCaching(s.Model.get());
    for (Integer frame = 0; frame < def->FrameCount(); ++frame) {
      TAnimationBuffer* buffer = def->StartCaching(s.Mesh);
      def->CacheFrame(buffer, positions.get(), indices, flags);
      // Each frame gets its own StartCaching call, while StopCaching waits until the definition
      // reports that it is fully cached.
      if (def->BufferingState() == TAnimationBufferingState::Cached) def->StopCaching(buffer);
    }
    def->FinalizeCaching();
    CheckSynchronize();
  }
  state.SetItemsProcessed(state.iterations() * def->FrameCount());
}
BENCHMARK(BM_DefinitionFrameCaching)->Unit(benchmark::kMillisecond);

}  // namespace
