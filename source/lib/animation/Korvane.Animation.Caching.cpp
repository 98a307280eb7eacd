#include "lib/animation/Korvane.Animation.Caching.h"

#include <utility>

#include "lib/animation/Korvane.Animation.h"
#include "lib/animation/Korvane.Armature.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/objects/Threads.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TAnimationCaching, "Korvane.DefTypes.Cache")

namespace {
// The definitions reach the player through their factory.
[[maybe_unused]] const bool GAnimationCachingRegistered = [] {
  AnimationCachingClass = [](TModelDef* ADef, TAnimationCachingFlags AFlags,
                             TObject* AModel) -> TCustomAnimationCaching* {
    return TAnimationCaching::Create(ADef, AFlags, AModel);
  };
  return true;
}();
}  // namespace

TKorvaneModel* TAnimationCaching::CreateModel(TModelDef* ADef) {
  TKorvaneModel* model = TKorvaneModel::Create(nullptr);
  try {
    model->LoadFromDefinition(ADef);
  } catch (...) {
    model->DetachDefinition();
    model->Free();
    throw;
  }
  return model;
}

Double CachingFrameTime(Double ADuration, Integer AFrameCount) {
  if (AFrameCount < 2) return 0;
  return ADuration / (AFrameCount - 1);
}

TAnimationCaching::TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, TObject* AModel)
    : TCustomAnimationCaching(AFlags), FModelDef(ADef) {
  FModel = dynamic_cast<TKorvaneModel*>(AModel);
  if (AModel && !FModel) throw Exception("failed to cache model animations - model not a valid TKorvaneModel");
  if (!FModel) {
    FModel = CreateModel(ADef);
    FTemporaryModel = true;
  }
}

TAnimationCaching::~TAnimationCaching() {
  FMeshBuffers.reset();
  if (FTemporaryModel && FModel) {
    // The definition whose animations are being cached outlives the model
    // made to play them: the model lets go of it before it is freed.
    FModel->DetachDefinition();
    FreeAndNil(FModel);
  }
}

void TAnimationCaching::BeginFrame(Integer ACurrent, Integer ATotal) { OnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal); }

void TAnimationCaching::EndFrame(Integer ACurrent, Integer ATotal) {
  if (!CacheMeshFrames(FModel, ACurrent, 0)) return;
  FTotalTime += FFrameTime;
  OnEndFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::Run(const std::function<void()>& AWork) {
  if (!IsMainThread() && FModel->Parent()) {
    TThread::Synchronize(nullptr, FModel, AWork);
    return;
  }
  AWork();
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef) {
  if (!AAnimDef || !FModel) return;
  FAnimDef = AAnimDef;
  AAnimDef->PrepareAnimationData();
  TKorvaneAnimationManager* manager = FModel->AnimationManager();
  FAnimation = manager ? manager->GetAnimation(AAnimDef) : nullptr;
  if (!FAnimation) return;
  FLastTime = 0;
  FTotalTime = 0;
  FStoredFrames = 0;
  FFrameTime = CachingFrameTime(AAnimDef->Duration(), AAnimDef->FrameCount());

  FAnimation->Start();
  TSkeletonKeyAnimation* group = FAnimation->Skeleton();
  // A handler may free this player, the model that plays (with its
  // animation), the animation it is shown or the definition: the run stops
  // then, touching only what still lives; the definition's caching is
  // still finished.
  const TLifeWatch self = Life(), model = FModel->Life(), def = AAnimDef->Life(), played = FAnimation->Life();
  const TLives live(this, FModel, AAnimDef, FAnimation);
  TKorvaneAnimation* const animation = FAnimation;
  Integer stored = 0;  // the frames stored, known here when the player goes
  {
    // The main thread must not advance the animation meanwhile; pauses
    // count, so loaders caching at once never leave the timer stopped.
    TAnimationTimerPause pause;
    TFinally stop([&] {
      if (model.Alive() && played.Alive()) animation->Stop();
      if (self.Alive() && !model.Alive()) FModel = nullptr;
      if (self.Alive() && !played.Alive()) FAnimation = nullptr;
    });

    OnBeginAnimation(AAnimDef, FAnimation, TAnimationCachingState::Started);
    if (!live.Alive()) return;
    PrepareCaching();
    TFinally finish([&] {
      if (!def.Alive()) return;
      if (self.Alive()) {
        FinishCaching(model.Alive() && played.Alive());
        return;
      }
      // The player went: the rest of FinishCaching, without it.
      if (TSkeletonKeyAnimation* tracks = model.Alive() && played.Alive() ? animation->Skeleton() : nullptr)
        for (TPropertyKeyAnimation* track : tracks->Interpolators()) track->ResetCaching();
      if (stored > 0) AAnimDef->FinalizeCaching();
    });
    if (group)
      for (TPropertyKeyAnimation* track : group->Interpolators()) track->ResetCaching();
    const Integer total = AAnimDef->FrameCount();
    for (Integer current = 0; current < total && live.Alive(); ++current) {
      BeginFrame(current, total);
      if (!live.Alive()) break;
      // A frame that raised is still stored.
      TFinally end([&, current, total] {
        if (!live.Alive()) return;
        EndFrame(current, total);
        if (self.Alive()) stored = FStoredFrames;
      });
      if (group) group->ProcessAnimationRemote(static_cast<Single>(FLastTime), static_cast<Single>(FFrameTime));
      for (int i = 0; i < FModel->ComponentCount(); ++i)
        if (auto* armature = dynamic_cast<TKorvaneArmature*>(FModel->Components(i)))
          armature->AnimateSkin(FMeshBuffers.get());
      FLastTime += FFrameTime;
    }
  }
  if (!live.Alive()) return;
  OnEndAnimation(AAnimDef, FAnimation, TAnimationCachingState::Finished);
}

void TAnimationCaching::PrepareCaching() {
  // Position-only copies, skinned and stored 12 bytes a vertex; without
  // VertexPosition the frames hold every attribute of the meshes' own
  // buffers, which the skinning then writes.
  if (FFlags.Contains(TAnimationCachingFlag::VertexPosition)) {
    FMeshBuffers = std::make_unique<TMeshBuffers>(TDictionaryOwnerships{doOwnsValues});
    CopyMeshPositions(FModel, 0);
  }
  FAnimDef->InitializeCaching(FModelDef);
}

void TAnimationCaching::CopyMeshPositions(TKorvaneMesh* AMesh, int ADepth) {
  if (!AMesh || ADepth > MaxDefinitionNesting) return;
  TMeshDef* def = AMesh->MeshDef();
  TVertexBuffer* own = AMesh->MeshData() ? AMesh->MeshData()->VertexBuffer() : nullptr;
  if (def && own && own->Length() > 0 && own->HasAttribute(TVertexFormat::Vertex) && !FMeshBuffers->ContainsKey(def)) {
    auto* copy = TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, own->Length());
    for (Integer i = 0; i < own->Length(); ++i) copy->SetVertices(i, own->Vertices(i));
    FMeshBuffers->Add(def, copy);
  }
  for (TKorvaneMesh* sub : AMesh->Meshes()) CopyMeshPositions(sub, ADepth + 1);
}

void TAnimationCaching::FinishCaching(bool AAnimationAlive) {
  if (TSkeletonKeyAnimation* group = AAnimationAlive && FAnimation ? FAnimation->Skeleton() : nullptr)
    for (TPropertyKeyAnimation* track : group->Interpolators()) track->ResetCaching();
  FMeshBuffers.reset();
  // Only a cache that holds frames claims to be ready; otherwise the model
  // keeps skinning on every drawing.
  if (FStoredFrames > 0) FAnimDef->FinalizeCaching();
}

bool TAnimationCaching::CacheMeshFrames(TKorvaneMesh* AMesh, Integer AFrame, int ADepth) {
  if (!AMesh || !FAnimDef || ADepth > MaxDefinitionNesting) return true;
  if (TAnimationBuffer* buffer = FAnimDef->StartCaching(AMesh->MeshDef())) {
    const TLifeWatch self = Life(), model = FModel->Life(), def = FAnimDef->Life(), mesh = AMesh->Life(),
                     played = FAnimation ? FAnimation->Life() : TLifeWatch();
    TAnimationDef* const animDef = FAnimDef;
    TFinally stop([&def, animDef, buffer] {
      if (def.Alive() && animDef->BufferingState() == TAnimationBufferingState::Cached) animDef->StopCaching(buffer);
    });
    TVertexBuffer* vertices = nullptr;
    if (FMeshBuffers) FMeshBuffers->TryGetValue(AMesh->MeshDef(), vertices);
    TMeshData* data = AMesh->MeshData();
    if (!vertices && data) vertices = data->VertexBuffer();
    if (vertices && data && data->IndexBuffer()) {
      FAnimDef->CacheFrame(buffer, vertices, data->IndexBuffer(), FFlags);
      ++FStoredFrames;
      OnCached(FAnimDef, FAnimation, AFrame, buffer);
      if (!self.Alive() || !model.Alive() || !def.Alive() || !played.Alive()) return false;
      if (!mesh.Alive()) return true;  // the handler freed the mesh: its sub-meshes went with it
    }
  }
  // A handler may free a sub-mesh (or a later one) while its frame is cached.
  const std::vector<TKorvaneMesh*> subs = AMesh->Meshes();
  std::vector<TLifeWatch> lives;
  lives.reserve(subs.size());
  for (TKorvaneMesh* sub : subs) lives.push_back(sub->Life());
  for (size_t i = 0; i < subs.size(); ++i)
    if (lives[i].Alive() && !CacheMeshFrames(subs[i], AFrame, ADepth + 1)) return false;
  return true;
}

}  // namespace Korvane
