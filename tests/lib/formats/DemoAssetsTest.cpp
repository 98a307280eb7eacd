// The demo's committed model files load through the loader registry and
// hold what the demo's scene needs of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/animation/Korvane.Animation.h"
#include "lib/animation/Korvane.Armature.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/scene/Korvane.Model.h"

using namespace Korvane;

namespace {

const std::string Assets = KORVANE_DEMO_ASSETS;

struct TMeshCounts {
  int Meshes = 0;
  Integer Triangles = 0;
};

TMeshCounts Count(TModelDef* AModel) {
  TMeshCounts r;
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    auto* mesh = dynamic_cast<TMeshDef*>(AChild);
    if (mesh && !dynamic_cast<TVertexGroupDef*>(mesh) && mesh->IndexSource() && mesh->VertexSource()) {
      ++r.Meshes;
      r.Triangles += mesh->IndexSource()->Length() / 3;
    }
    return true;
  });
  return r;
}

std::unique_ptr<TModelDef> Load(const std::string& APath) {
  return std::unique_ptr<TModelDef>(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, APath));
}

}  // namespace

TEST(DemoAssetsTest, TheReefLoadsAsCOLLADAWithItsMeshes) {
  std::unique_ptr<TModelDef> reef = Load(Assets + "/reef/reef-mod.dae");
  ASSERT_NE(dynamic_cast<TDAEModel*>(reef.get()), nullptr);
  const TMeshCounts c = Count(reef.get());
  // The floor, two rocks and two corals.
  EXPECT_EQ(c.Meshes, 5);
  EXPECT_GT(c.Triangles, 100);
}

TEST(DemoAssetsTest, TheFishLoadsAsFBXWithMeshJointsSkinAndOneAnimation) {
  std::unique_ptr<TModelDef> fish = Load(Assets + "/fish/fish.fbx");
  ASSERT_NE(dynamic_cast<TFBXModel*>(fish.get()), nullptr);
  EXPECT_EQ(Count(fish.get()).Meshes, 1);
  EXPECT_NE(fish->FindJointById("Spine"), nullptr);
  EXPECT_NE(fish->FindJointById("Tail"), nullptr);

  // One skin whose clusters link the two bones.
  ASSERT_NE(fish->Armatures(), nullptr);
  ASSERT_EQ(fish->Armatures()->Count(), 1);
  TArmatureDef* armature = fish->Armatures()->Items(0);
  ASSERT_EQ(armature->Controllers().Count(), 1);
  TSkinDef* skin = armature->Controllers()[0]->Skin();
  ASSERT_NE(skin, nullptr);
  ASSERT_NE(skin->GetJointRef("Spine"), nullptr);
  ASSERT_NE(skin->GetJointRef("Tail"), nullptr);
  EXPECT_FALSE(skin->GetJointRef("Tail")->Indices().empty());

  ASSERT_NE(fish->Animations(), nullptr);
  ASSERT_EQ(fish->Animations()->Count(), 1);
  TAnimationDef* swim = fish->Animations()->Items(0);
  EXPECT_EQ(swim->Id(), "Swim");
  Single longest = 0;
  for (TAnimationStageDef* s : *swim->Stages())
    for (TCustomDef* t : s->Interpolators())
      if (auto* m = dynamic_cast<TTransformationInterpolatorDef*>(t)) longest = std::max(longest, m->Duration());
  EXPECT_GT(longest, 0.0f);
}

namespace {

// The fish built as a scene model, its skinned mesh and the bind positions
// the mesh was loaded with.
struct TFishScene {
  std::unique_ptr<TModelDef> Def = Load(Assets + "/fish/fish.fbx");
  TObjectPtr<TKorvaneModel> Root{TKorvaneModel::Create(nullptr)};
  TKorvaneArmature* Rig = nullptr;
  TKorvaneMesh* Skin = nullptr;
  std::vector<TPoint3D> Bind;

  TFishScene() {
    Def->SetIsStandalone(true);
    Root->LoadFromDefinition(Def.get());
    Rig = dynamic_cast<TKorvaneArmature*>(Root->GetFirstArmature());
    if (!Rig || Rig->Meshes().size() != 1) return;
    Skin = Rig->Meshes()[0];
    for (Integer i = 0; i < Skin->MeshData()->VertexBuffer()->Length(); ++i)
      Bind.push_back(Skin->MeshData()->VertexBuffer()->Vertices(i));
  }
  TPoint3D Vertex(size_t AIndex) const {
    return Skin->MeshData()->VertexBuffer()->Vertices(static_cast<Integer>(AIndex));
  }
};

Single Distance(const TPoint3D& A, const TPoint3D& B) {
  return std::sqrt((A.X - B.X) * (A.X - B.X) + (A.Y - B.Y) * (A.Y - B.Y) + (A.Z - B.Z) * (A.Z - B.Z));
}

}  // namespace

// The whole body follows its bones: at rest every skinned vertex stays
// where it was modelled, head to tail, and the tail's swing turns the rear
// about the tail bone while the head holds still.
TEST(DemoAssetsTest, TheFishSkinsItsWholeBodyAtRestAndSwingsOnlyTheTail) {
  TFishScene s;
  ASSERT_NE(s.Skin, nullptr);
  ASSERT_GT(s.Bind.size(), 100u);
  s.Rig->AnimateSkin(nullptr);
  Single front = 0, rear = 0;
  for (size_t i = 0; i < s.Bind.size(); ++i) {
    EXPECT_LT(Distance(s.Vertex(i), s.Bind[i]), 1e-3f) << "vertex " << i << " at z " << s.Bind[i].Z;
    front = std::max(front, s.Vertex(i).Z);
    rear = std::min(rear, s.Vertex(i).Z);
  }
  EXPECT_NEAR(front, 25, 0.01);
  EXPECT_NEAR(rear, -25, 0.01);

  // A quarter of the swim: the tail stands at its widest, 25 degrees about Y.
  TKorvaneAnimation* swim = s.Root->AnimationManager()->GetAnimation("Swim");
  ASSERT_NE(swim, nullptr);
  swim->Start();
  swim->Skeleton()->ProcessAnimationRemote(0, 0.25f);
  s.Rig->AnimateSkin(nullptr);
  swim->Stop();
  const TPoint3D tailJoint{0, 0, -5};
  Single tipSide = 0;
  for (size_t i = 0; i < s.Bind.size(); ++i) {
    const TPoint3D& b = s.Bind[i];
    if (b.Z >= 5) {
      EXPECT_LT(Distance(s.Vertex(i), b), 1e-3f) << "head vertex " << i;
    }
    if (b.Z <= -10) {
      EXPECT_NEAR(Distance(s.Vertex(i), tailJoint), Distance(b, tailJoint), 1e-3f) << "tail vertex " << i;
      EXPECT_NEAR(s.Vertex(i).Y, b.Y, 1e-3f) << "tail vertex " << i;
    }
    if (b.Z < -24.99f) tipSide = s.Vertex(i).X;
  }
  EXPECT_NEAR(std::fabs(tipSide), 20 * std::sin(25 * 3.14159265 / 180), 0.01);
}
