// Scene objects: building the instance array of a mesh (adds one by one,
// adds under one update, one rebuild), bounding-box queries of a loaded mesh
// per frame, and duplicating a group tree against a hand-written clone.
#include <benchmark/benchmark.h>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Utils.Duplication.h"

using namespace Korvane;

namespace {

TMatrix3D Offset(int I) { return TMatrix3D::CreateTranslation({static_cast<Single>(I), 0, 0}); }

// Every add rebuilds the whole array: quadratic.
void BM_InstanceAddsEachRebuilding(benchmark::State& AState) {
  const int count = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
    for (int i = 0; i < count; ++i) mesh->AddInstanceItem("", Offset(i));
    benchmark::DoNotOptimize(mesh->Instances()->CachedInstancesPtr());
  }
}
BENCHMARK(BM_InstanceAddsEachRebuilding)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same adds inside one update: one rebuild at the end.
void BM_InstanceAddsUnderOneUpdate(benchmark::State& AState) {
  const int count = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
    mesh->Instances()->BeginUpdate();
    for (int i = 0; i < count; ++i) mesh->AddInstanceItem("", Offset(i));
    mesh->Instances()->EndUpdate();
    benchmark::DoNotOptimize(mesh->Instances()->CachedInstancesPtr());
  }
}
BENCHMARK(BM_InstanceAddsUnderOneUpdate)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same items in a collection that keeps no array: what the adds cost
// without any rebuild, so the difference to the adds under one update is
// the rebuild's share.
void BM_InstanceItemsWithoutArray(benchmark::State& AState) {
  const int count = static_cast<int>(AState.range(0));
  for (auto _ : AState) {
    TObjectPtr<TOwnedCollection> items(TOwnedCollection::Create(nullptr, TKorvaneMeshInstance::ClassInfo()));
    items->BeginUpdate();
    for (int i = 0; i < count; ++i) static_cast<TKorvaneMeshInstance*>(items->Add())->SetTransform(Offset(i));
    items->EndUpdate();
    benchmark::DoNotOptimize(items->Count());
  }
}
BENCHMARK(BM_InstanceItemsWithoutArray)->Arg(10000)->Unit(benchmark::kMillisecond);

// One rebuild of a 10k-item array.
void BM_InstanceOneRebuild(benchmark::State& AState) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  mesh->Instances()->BeginUpdate();
  for (int i = 0; i < 10000; ++i) mesh->AddInstanceItem("", Offset(i));
  mesh->Instances()->EndUpdate();
  for (auto _ : AState) {
    mesh->Instances()->Changed();
    benchmark::DoNotOptimize(mesh->Instances()->CachedInstancesPtr());
  }
}
BENCHMARK(BM_InstanceOneRebuild)->Unit(benchmark::kMicrosecond);

// The box of a 10k-vertex mesh, asked once a frame.
void BM_MeshBoundingBoxPerFrame(benchmark::State& AState) {
  TObjectPtr<TKorvaneMesh> mesh(TKorvaneMesh::Create(nullptr));
  TMeshDef* def = TMeshDef::Create();
  def->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal});
  def->VertexSource()->SetLength(10000);
  for (int i = 0; i < 10000; ++i) def->VertexSource()->SetVertices(i, {Single(i % 100), Single(i / 100), 0});
  mesh->LoadFromDefinition(def);
  for (auto _ : AState) benchmark::DoNotOptimize(mesh->GetAbsoluteBoundingBox());
}
BENCHMARK(BM_MeshBoundingBoxPerFrame)->Unit(benchmark::kMicrosecond);

TKorvaneGroup* GroupTree(TComponent* AOwner, int ACount) {
  TKorvaneGroup* root = TKorvaneGroup::Create(AOwner);
  root->SetName("Root");
  for (int i = 0; i < ACount - 1; ++i) {
    TKorvaneGroup* g = TKorvaneGroup::Create(root);
    g->SetName("G" + std::to_string(i));
    g->SetParent(root);
    g->Position()->SetX(Single(i));
  }
  return root;
}

void BM_DuplicateGroupTree(benchmark::State& AState) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneGroup* root = GroupTree(owner.get(), 1000);
  for (auto _ : AState) {
    TObjectPtr<TComponent> target(TComponent::Create(nullptr));
    benchmark::DoNotOptimize(root->Duplicate(target.get(), false));
  }
}
BENCHMARK(BM_DuplicateGroupTree)->Unit(benchmark::kMillisecond);

// The same copy written out by hand.
void BM_HandCloneGroupTree(benchmark::State& AState) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneGroup* root = GroupTree(owner.get(), 1000);
  for (auto _ : AState) {
    TObjectPtr<TComponent> target(TComponent::Create(nullptr));
    TKorvaneGroup* copy = TKorvaneGroup::Create(target.get());
    copy->SetName(root->Name());
    for (int i = 0; i < root->ComponentCount(); ++i) {
      auto* s = static_cast<TKorvaneGroup*>(root->Components(i));
      TKorvaneGroup* c = TKorvaneGroup::Create(copy);
      c->SetName(s->Name());
      c->SetParent(copy);
      c->Position()->SetPoint(s->Position()->Point());
    }
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_HandCloneGroupTree)->Unit(benchmark::kMillisecond);

}  // namespace
