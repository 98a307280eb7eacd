// The demo's committed model files load through the loader registry and
// hold what the demo's scene needs of them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "lib/formats/fbx/Korvane.FBX.Model.h"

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
