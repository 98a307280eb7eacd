// A small skinned model made in memory: a model definition with one
// triangle mesh "skin" and an armature "rig" of two joints, Hip (at (0, 1, 0))
// and its child Knee (2 above it), bound to the mesh by one controller.
// Vertex 0 (0, 0, 0) follows Hip, vertex 1 (0, 3, 0) follows Knee, vertex 2
// (1, 3, 0) half each.
#pragma once

#include <string>
#include <vector>

#include "lib/animation/Korvane.Animation.h"
#include "lib/animation/Korvane.Armature.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Model.h"
#include "lib/scene/Korvane.Segment.h"

namespace Korvane::Test {

inline TMeshDef* TriangleMeshDef(TCustomDef* AOwner, const std::vector<TPoint3D>& APositions) {
  TMeshDef* m = TMeshDef::Create(AOwner);
  m->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  m->VertexSource()->SetLength(static_cast<Integer>(APositions.size()));
  for (size_t i = 0; i < APositions.size(); ++i) {
    m->VertexSource()->SetVertices(static_cast<Integer>(i), APositions[i]);
    m->VertexSource()->SetNormals(static_cast<Integer>(i), {0, 0, 1});
  }
  std::vector<UInt32> indices;
  for (size_t i = 0; i + 2 < APositions.size(); i += 3)
    indices.insert(indices.end(), {UInt32(i), UInt32(i + 1), UInt32(i + 2)});
  m->CreateIndexSource(TIndexFormat::UInt32);
  m->AddIndices(indices, 0, static_cast<Integer>(indices.size()), 0);
  return m;
}

struct TSkeletonDefs {
  TObjectPtr<TModelDef> Model{TModelDef::Create(nullptr)};
  TMeshDef* Mesh = nullptr;
  TArmatureDef* Armature = nullptr;
  TJointDef* Hip = nullptr;
  TJointDef* Knee = nullptr;
  TControllerDef* Controller = nullptr;
  TJointRefDef* HipRef = nullptr;
  TJointRefDef* KneeRef = nullptr;

  static TMatrix3D HipMatrix() { return TMatrix3D::CreateTranslation({0, 1, 0}); }
  static TMatrix3D KneeMatrix() { return TMatrix3D::CreateTranslation({0, 2, 0}); }

  // AVertexCount above 3 adds vertices along x at height 3 that follow
  // both joints by half (for benchmarks).
  explicit TSkeletonDefs(Integer AVertexCount = 3) {
    Model->SetId("model");
    std::vector<TPoint3D> positions{{0, 0, 0}, {0, 3, 0}, {1, 3, 0}};
    for (Integer i = 3; i < AVertexCount; ++i) positions.push_back({static_cast<Single>(i) / AVertexCount, 3, 0});
    Mesh = TriangleMeshDef(Model.get(), positions);
    Mesh->SetId("skin");
    Model->AddChild(Mesh);

    Armature = TArmatureDef::Create(Model.get());
    Armature->SetId("rig");
    Model->AddArmature(Armature);
    Hip = TJointDef::Create(Armature);
    Hip->SetId("Hip");
    Hip->SetTransform(HipMatrix());
    Knee = TJointDef::Create(Armature);
    Knee->SetId("Knee");
    Knee->SetTransform(KneeMatrix());
    Knee->SetParent(Hip);
    Hip->AddJoint(Knee);
    Armature->SetRoot(Hip);

    Controller = AddController(Mesh);
    HipRef = Controller->Skin()->LinkJoint(Hip);
    KneeRef = Controller->Skin()->LinkJoint(Knee);
    Controller->Skin()->Skeletons().Add(HipRef);
    HipRef->Indices() = {0, 2};
    HipRef->Weights() = {1, 0.5f};
    KneeRef->Indices() = {1, 2};
    KneeRef->Weights() = {1, 0.5f};
    for (Integer i = 3; i < AVertexCount; ++i)
      for (TJointRefDef* ref : {HipRef, KneeRef}) {
        ref->Indices().push_back(i);
        ref->Weights().push_back(0.5f);
      }
  }

  // A definition of ASeconds moving the knee along x (x = time, looping).
  TAnimationDef* AddKneeAnimationDef(const std::string& AId, Single ASeconds) {
    TAnimationDef* def = Model->AddEmptyAnimation(AId);
    auto* stage = TAnimationStageDef::Create(def);
    stage->SetId(AId + "-knee");
    stage->SetReference(Knee);
    auto* track = TTransformationInterpolatorDef::Create(stage);
    track->SetDuration(ASeconds);
    track->SetLoop(true);
    track->AddKey(0, KneeMatrix(), TInterpolationType::Linear);
    track->AddKey(1, TMatrix3D::CreateTranslation({ASeconds, 2, 0}), TInterpolationType::Linear);
    stage->AddInterpolator(track);
    def->AddStage(stage);
    return def;
  }

  // A controller with an empty skin on ATarget, listed by the model and the
  // armature.
  TControllerDef* AddController(TTransformDef* ATarget) {
    TControllerDef* controller = TControllerDef::Create(ATarget);
    controller->SetId("ctrl" + std::to_string(Model->Controllers() ? Model->Controllers()->Count() : 0));
    Model->AddController(controller);
    controller->SetSkin(TSkinDef::Create(controller));
    Armature->AddController(controller);
    return controller;
  }
};

// The scene built from TSkeletonDefs: a model with the skinned mesh below it,
// then the armature; built step by step (Build) or by the model's own
// LoadFromDefinition (BuildThroughModel).
struct TSkeletonScene : TSkeletonDefs {
  explicit TSkeletonScene(Integer AVertexCount = 3) : TSkeletonDefs(AVertexCount) {}
  TObjectPtr<TKorvaneModel> Root{TKorvaneModel::Create(nullptr)};
  TKorvaneArmature* Rig = nullptr;

  TKorvaneMesh* SkinMesh() const { return dynamic_cast<TKorvaneMesh*>(Root->FindControlByDeepSearch("skin")); }

  void Build() {
    Root->Def = Model.get();
    Root->LoadChildrenFromDefinition(Model.get());
    Rig = TKorvaneArmature::Create(Root.get());
    Rig->SetStored(false);
    Rig->SetParent(Root.get());
    Rig->LoadFromDefinition(Armature);
  }

  // Everything the definition holds (its animations too) built by the
  // model; the definition stays this fixture's.
  void BuildThroughModel() {
    Model->SetIsStandalone(true);
    Root->LoadFromDefinition(Model.get());
    Rig = dynamic_cast<TKorvaneArmature*>(Root->GetFirstArmature());
  }

  // AddKneeAnimationDef and its model animation, registered with the
  // model's manager.
  TKorvaneAnimation* AddKneeAnimation(const std::string& AId, Single ASeconds) {
    TAnimationDef* def = AddKneeAnimationDef(AId, ASeconds);
    TKorvaneAnimationManager* manager = Root->AnimationManager();
    TKorvaneAnimation* animation = TKorvaneAnimation::CreateEx(manager);
    animation->SetParent(Root.get());
    manager->AddAnimation(AId, animation);
    animation->LoadFromAnimationDef(def);
    return animation;
  }

  TPoint3D SkinVertex(Integer AIndex) const { return SkinMesh()->MeshData()->VertexBuffer()->Vertices(AIndex); }
};

}  // namespace Korvane::Test
