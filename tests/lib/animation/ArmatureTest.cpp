/*
 * Builds a small hip-and-knee scene from definitions and checks the joint tree, the vertex weights
 * and the skinned vertices that come out of it. Where a case needs other definitions it changes
 * them first and then calls Build; poses are set afterwards with SetTransformMatrix, and
 * AnimateSkin brings the vertices up to the new pose. A joint moves a vertex by its inverse bind
 * matrix times its current absolute matrix, and a vertex with two joints gets the weighted mean.
 * Scenes are local to a test or a case, so no pose or changed definition carries over.
 */
#include "lib/animation/Korvane.Armature.h"

#include <gtest/gtest.h>

#include <functional>

#include "Expect3D.h"
#include "SkeletonFixture.h"
#include "lib/animation/Korvane.Animation.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using Korvane::Test::ExpectMatrix;
using Korvane::Test::ExpectPoint;
using Korvane::Test::TSkeletonScene;

namespace {

// Uses EXPECT because the ASSERT macros need a function returning void. A missing joint is
// reported here but null still comes back, so a caller that must not dereference it needs its own
// ASSERT, as the first test has.
TKorvaneJoint* JointOf(TKorvaneArmature* AArmature, TJointDef* ADef) {
  TKorvaneJoint* joint = AArmature->FindJoint(ADef);
  EXPECT_NE(nullptr, joint);
  return joint;
}

// The definitions list vertices per joint; the built mesh lists joints per vertex. The test
// follows both the tree and this turned-round weight table.
TEST(ArmatureTest, BuildsTheJointTreeAndWeightsTheTargetMesh) {
  TSkeletonScene s;
  s.Build();
  TKorvaneJoint* hip = JointOf(s.Rig, s.Hip);
  TKorvaneJoint* knee = JointOf(s.Rig, s.Knee);
  ASSERT_TRUE(hip && knee);
  ASSERT_EQ(1u, s.Rig->Skeletons().size());
  EXPECT_EQ(hip, s.Rig->Skeletons()[0]);
  EXPECT_EQ(knee->Parent(), hip);
  EXPECT_EQ(knee->Owner(), hip);
  EXPECT_EQ(std::vector<TKorvaneJoint*>{knee}, hip->Joints());
  EXPECT_EQ(s.Rig, knee->Armature());
  EXPECT_TRUE(hip->IsSkeletonRoot());
  EXPECT_FALSE(knee->IsSkeletonRoot());
  EXPECT_TRUE(knee->Skinned());
  EXPECT_EQ(knee, hip->FindJoint(s.Knee));
  // Absolute matrices chain the local ones: the hip stands at y = 1 and the knee 2 above it, which
  // gives y = 3.
  ExpectMatrix(TMatrix3D::CreateTranslation({0, 3, 0}), knee->AbsoluteMatrix());

  ASSERT_EQ(1u, s.Rig->Meshes().size());
  TKorvaneMesh* mesh = s.SkinMesh();
  EXPECT_EQ(mesh, s.Rig->Meshes()[0]);
  TVertexJointsList* list = mesh->VertexJoints();
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(3, list->Count());
  struct TExpected {
    Integer Vertex;
    std::vector<std::pair<TJointDef*, Single>> Joints;
  } expected[] = {{0, {{s.Hip, 1}}}, {1, {{s.Knee, 1}}}, {2, {{s.Hip, 0.5f}, {s.Knee, 0.5f}}}};
  for (const TExpected& e : expected) {
    const TVertexJoints& v = *list->GetItemPtr(e.Vertex);
    ASSERT_EQ(e.Joints.size(), v.JointsCount) << e.Vertex;
    for (size_t k = 0; k < e.Joints.size(); ++k) {
      // The list names joint definitions, not the built TKorvaneJoint objects. Vertex 2, shared by
      // both, also fixes the order: hip before knee.
      EXPECT_EQ(e.Joints[k].first, v.JointsArray[k]) << e.Vertex;
      EXPECT_EQ(e.Joints[k].second, v.WeightsArray[k]) << e.Vertex;
    }
  }
}

// Points are row vectors, so the knee's absolute matrix is knee times hip, and the inverse of that
// product takes a bind-pose point into knee space. A matrix given in the definition is taken as it
// stands: both joints expect the same scaling by 2, with nothing multiplied in from the hierarchy.
TEST(ArmatureTest, InverseBindMatricesComeFromTheHierarchyOrTheDefinition) {
  const TMatrix3D given = TMatrix3D::CreateScaling({2, 2, 2});
  struct TCase {
    const char* Name;
    bool GiveMatrix;
    TMatrix3D BindShape;
    TMatrix3D ExpectedHip;
    TMatrix3D ExpectedKnee;
  } cases[] = {
      {"from the hierarchy", false, TMatrix3D::Identity(), TSkeletonScene::HipMatrix().Inverse(),
       (TSkeletonScene::KneeMatrix() * TSkeletonScene::HipMatrix()).Inverse()},
      {"given in the definition", true, TMatrix3D::Identity(), given, given},
      // A bind shape that is not the identity makes the given ones ignored.
      {"bind shape not the identity", true, TMatrix3D::CreateTranslation({0, 0, 1}),
       TSkeletonScene::HipMatrix().Inverse(), (TSkeletonScene::KneeMatrix() * TSkeletonScene::HipMatrix()).Inverse()},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new scene per case, because the given matrices and the bind shape have to be in the
    // definitions before Build turns them into joints.
    TSkeletonScene s;
    if (c.GiveMatrix) {
      s.HipRef->SetInvBindMatrix(given);
      s.KneeRef->SetInvBindMatrix(given);
    }
    s.Controller->Skin()->SetBindShapeMatrix(c.BindShape);
    s.Build();
    ExpectMatrix(c.ExpectedHip, JointOf(s.Rig, s.Hip)->GetInverseBindTransform(s.Controller));
    ExpectMatrix(c.ExpectedKnee, JointOf(s.Rig, s.Knee)->GetInverseBindTransform(s.Controller));
  }
}

// A joint keeps its bind data per controller, in a slot chosen by the controller's index, 0 to 15.
// Outside that range storing a matrix and preparing a step raise, while the two getters answer the
// identity.
TEST(ArmatureTest, ControllerIndicesBeyondSixteenRaiseOnStoreAndReadAsIdentity) {
  TObjectPtr<TKorvaneJoint> joint(TKorvaneJoint::Create(nullptr));
  TObjectPtr<TControllerDef> controller(TControllerDef::Create());
  const TMatrix3D m = TMatrix3D::CreateTranslation({1, 2, 3});
  controller->SetIndex(15);
  joint->SetLocalBindTransformMatrix(controller.get(), m);
  ExpectMatrix(m, joint->GetLocalBindTransform(controller.get()));
  // One past the end and one before the start. Slot 15 still holds m from above, so an identity
  // from the getters also shows that a bad index is not clamped to the last slot.
  for (Integer index : {16, -1}) {
    controller->SetIndex(index);
    try {
      joint->SetLocalBindTransformMatrix(controller.get(), m);
      ADD_FAILURE() << index;
    } catch (const Exception& E) {
      EXPECT_EQ("invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed",
                E.Message());
    }
    ExpectMatrix(TMatrix3D::Identity(), joint->GetLocalBindTransform(controller.get()));
    ExpectMatrix(TMatrix3D::Identity(), joint->GetCurrentOffsetMatrix(controller.get()));
    EXPECT_THROW(joint->PrepareSkinAnimationStep(controller.get()), Exception);
  }
}

// With the knee moved, vertex 2 is half (1, 3, 0) from the hip and half (2, 3, 0) from the knee,
// hence (1.5, 3, 0). Taking the hip from y = 1 to 0 then lowers all three vertices by 1, since the
// knee's matrix is relative to the hip.
TEST(ArmatureTest, SkinsTheMeshFromTheJointsPose) {
  TSkeletonScene s;
  s.Build();
  s.Rig->AnimateSkin(nullptr);
  // The bind pose keeps every vertex.
  ExpectPoint({0, 0, 0}, s.SkinVertex(0));
  ExpectPoint({0, 3, 0}, s.SkinVertex(1));
  ExpectPoint({1, 3, 0}, s.SkinVertex(2));
  // The knee moves by (1, 0, 0): its vertex follows, the shared one halfway.
  JointOf(s.Rig, s.Knee)->SetTransformMatrix(TMatrix3D::CreateTranslation({1, 2, 0}));
  s.Rig->AnimateSkin(nullptr);
  ExpectPoint({0, 0, 0}, s.SkinVertex(0));
  ExpectPoint({1, 3, 0}, s.SkinVertex(1));
  ExpectPoint({1.5f, 3, 0}, s.SkinVertex(2));
  ExpectMatrix(TMatrix3D::CreateTranslation({1, 0, 0}),
               JointOf(s.Rig, s.Knee)->GetCurrentOffsetMatrix(s.Controller));
  // The hip carries the knee along.
  JointOf(s.Rig, s.Hip)->SetTransformMatrix(TMatrix3D::CreateTranslation({0, 0, 0}));
  s.Rig->AnimateSkin(nullptr);
  ExpectPoint({0, -1, 0}, s.SkinVertex(0));
  ExpectPoint({1, 2, 0}, s.SkinVertex(1));
  ExpectPoint({1.5f, 2, 0}, s.SkinVertex(2));
}

// Given target buffers, AnimateSkin writes there and the mesh keeps its bind pose. Twelve bytes
// are three floats, so a position is all that fits, and a third vertex would start at byte 24,
// where this buffer ends.
TEST(ArmatureTest, PositionOnlyTargetsArePackedAndBounded) {
  TSkeletonScene s;
  s.Build();
  JointOf(s.Rig, s.Knee)->SetTransformMatrix(TMatrix3D::CreateTranslation({1, 2, 0}));
  // Two vertices for a list of three: the third is not written.
  TObjectPtr<TVertexBuffer> packed(TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex}, 2));
  ASSERT_EQ(12, packed->VertexSize());
  TSkinTargetBuffers buffers;
  buffers.Add(s.Mesh, packed.get());
  s.Rig->AnimateSkin(&buffers);
  ExpectPoint({0, 0, 0}, packed->Vertices(0));
  ExpectPoint({1, 3, 0}, packed->Vertices(1));
  // The mesh's own buffer is left alone.
  ExpectPoint({0, 3, 0}, s.SkinVertex(1));
}

// The knee moves by 1 in x, so vertex 1 at x = 1 means the skin was computed and x = 0 that it was
// left alone. Skinning is needed while an uncached animation plays or while frames are still being
// recorded; with a finished cache it is skipped even when the animation runs.
TEST(ArmatureTest, TheCurrentAnimationDecidesWhetherToSkin) {
  struct TCase {
    const char* Name;
    TAnimationCachingFlags Caching;
    bool Ready;
    bool Running;
    bool Skins;
  } cases[] = {
      {"not cacheable, stopped", {}, false, false, false},
      {"not cacheable, running", {}, false, true, true},
      {"cacheable, frames being cached", {TAnimationCachingFlag::VertexPosition}, false, false, true},
      {"cacheable and ready", {TAnimationCachingFlag::VertexPosition}, true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSkeletonScene s;
    TAnimationDef* def = s.Model->AddEmptyAnimation("walk");
    s.Build();
    TKorvaneAnimationManager* manager = s.Root->AnimationManager();
    TKorvaneAnimation* animation = TKorvaneAnimation::CreateEx(manager);
    animation->SetParent(s.Root.get());
    // The first animation registered becomes the manager's current one, which is what the armature
    // goes by.
    manager->AddAnimation("walk", animation);
    animation->LoadFromAnimationDef(def);
    if (!c.Caching.IsEmpty()) {
      struct TPlayer : TCustomAnimationCaching {
        using TCustomAnimationCaching::TCustomAnimationCaching;
        bool Ready = false;
        // Finalizing closes the cache. Without it the definition stays in the middle of caching,
        // the state in which skinning has to go on.
        void Execute(TAnimationDef* ADef) override {
          if (Ready) ADef->FinalizeCaching();
        }
      } player(c.Caching);
      player.Ready = c.Ready;
      def->Cache(&player);
    }
    if (c.Running) {
      // Ten seconds keep it running up to the check below; an animation of zero length finishes as
      // it starts.
      animation->Skeleton()->SetDuration(10);
      animation->Start();
    }
    ASSERT_EQ(c.Running, animation->IsRunning());
    JointOf(s.Rig, s.Knee)->SetTransformMatrix(TMatrix3D::CreateTranslation({1, 2, 0}));
    s.Rig->AnimateSkin(nullptr);
    EXPECT_EQ(c.Skins ? 1.0f : 0.0f, s.SkinVertex(1).X);
    animation->Stop();
  }
}

// Both controllers name the same root, so there is one skeleton but two meshes. The second mesh
// puts the knee's vertex first and leaves its third without a joint: that vertex has a count of 0
// and stays where it is.
TEST(ArmatureTest, ASecondControllerOnTheSameRootWeightsThroughTheExistingJoint) {
  TSkeletonScene s;
  TMeshDef* second = Korvane::Test::TriangleMeshDef(s.Model.get(), {{0, 3, 0}, {0, 0, 0}, {5, 5, 5}});
  second->SetId("second");
  s.Model->AddChild(second);
  TControllerDef* controller = s.AddController(second);
  TJointRefDef* hip = controller->Skin()->LinkJoint(s.Hip);
  TJointRefDef* knee = controller->Skin()->LinkJoint(s.Knee);
  controller->Skin()->Skeletons().Add(hip);
  hip->Indices() = {1};
  hip->Weights() = {1};
  knee->Indices() = {0};
  knee->Weights() = {1};
  s.Build();
  ASSERT_EQ(1u, s.Rig->Skeletons().size());
  ASSERT_EQ(2u, s.Rig->Meshes().size());
  TKorvaneMesh* mesh = s.Rig->Meshes()[1];
  ASSERT_NE(nullptr, mesh->VertexJoints());
  EXPECT_EQ(s.Knee, mesh->VertexJoints()->GetItemPtr(0)->JointsArray[0]);
  EXPECT_EQ(s.Hip, mesh->VertexJoints()->GetItemPtr(1)->JointsArray[0]);
  EXPECT_EQ(0, mesh->VertexJoints()->GetItemPtr(2)->JointsCount);
  // Both controllers have their inverse bind matrices and skin.
  JointOf(s.Rig, s.Knee)->SetTransformMatrix(TMatrix3D::CreateTranslation({1, 2, 0}));
  s.Rig->AnimateSkin(nullptr);
  ExpectPoint({1, 3, 0}, mesh->MeshData()->VertexBuffer()->Vertices(0));
  ExpectPoint({5, 5, 5}, mesh->MeshData()->VertexBuffer()->Vertices(2));
  ExpectPoint({1, 3, 0}, s.SkinVertex(1));
}

TEST(ArmatureTest, LoadingFailuresRaiseAndMissingPartsLog) {
  struct TCase {
    const char* Name;
    std::function<void(TSkeletonScene&)> Break;
    const char* Message;
  };
  // A mesh definition that no control of the scene was built from.
  TObjectPtr<TMeshDef> ghost(Korvane::Test::TriangleMeshDef(nullptr, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  ghost->SetId("ghost");
  // The scene's mesh has vertices 0 to 2, so the index 3 in the second case is the first one
  // beyond it.
  const TCase cases[] = {
      {"target control missing",
       [&ghost](TSkeletonScene& s) { s.Controller->SetTarget(ghost.get()); },
       "failed to link target to armature - control `ghost` not found"},
      {"vertex beyond the mesh",
       [](TSkeletonScene& s) { s.KneeRef->Indices() = {1, 3}; },
       "invalid index on TVertexJointsList (1 / 3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSkeletonScene s;
    c.Break(s);
    try {
      s.Build();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& E) {
      EXPECT_EQ(c.Message, E.Message());
    }
  }

  TObjectPtr<TKorvaneJoint> joint(TKorvaneJoint::Create(nullptr));
  try {
    joint->LoadFromDefinition(static_cast<TJointDef*>(nullptr));
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ("failed to load joint instance - definition missing", E.Message());
  }

  // Neither controllers nor a root: a log line and no joints.
  TSkeletonScene s;
  TArmatureDef* empty = TArmatureDef::Create(s.Model.get());
  empty->SetId("empty");
  s.Model->AddArmature(empty);
  TLogCapture log;
  TObjectPtr<TKorvaneArmature> armature(TKorvaneArmature::Create(nullptr));
  armature->LoadFromDefinition(empty);
  EXPECT_EQ(std::vector<std::string>{"armature definition `empty` without controller or root joint"}, log.Lines());
  EXPECT_TRUE(armature->Skeletons().empty());
}

// A root joint without a controller is enough to build joints. Sibling components cannot share a
// name, so the second child gets a different Name, while QualifiedName still gives the sanitised
// id, a_b for both.
TEST(ArmatureTest, RootOnlyArmaturesNamesAndRunningIndex) {
  TSkeletonScene s;
  TArmatureDef* bare = TArmatureDef::Create(s.Model.get());
  bare->SetId("bare");
  s.Model->AddArmature(bare);
  TJointDef* root = TJointDef::Create(bare);
  root->SetId("root");
  bare->SetRoot(root);
  // Two child ids that sanitise to the same component name.
  for (const char* id : {"a b", "a_b"}) {
    TJointDef* child = TJointDef::Create(bare);
    child->SetId(id);
    child->SetParent(root);
    root->AddJoint(child);
  }
  TObjectPtr<TKorvaneArmature> first(TKorvaneArmature::Create(nullptr));
  TObjectPtr<TKorvaneArmature> second(TKorvaneArmature::Create(nullptr));
  EXPECT_EQ(first->ArmatureIndex + 1, second->ArmatureIndex);
  first->LoadFromDefinition(bare);
  ASSERT_EQ(1u, first->Skeletons().size());
  auto* rootJoint = dynamic_cast<TKorvaneJoint*>(first->Skeletons()[0]);
  ASSERT_NE(nullptr, rootJoint);
  ASSERT_EQ(2u, rootJoint->Joints().size());
  EXPECT_EQ("a_b", rootJoint->Joints()[0]->Name());
  EXPECT_NE("a_b", rootJoint->Joints()[1]->Name());
  EXPECT_EQ("a_b", rootJoint->Joints()[1]->QualifiedName());
  EXPECT_EQ(3, first->JointCount());

  // Show switches and colours reach every joint.
  EXPECT_FALSE(first->ShowJoints());
  first->SetShowJoints(true);
  first->SetJointsRenderColor(0xFF00FF00);
  for (TKorvaneJoint* j : rootJoint->Joints()) {
    EXPECT_TRUE(j->ShowJoint());
    EXPECT_EQ(0xFF00FF00u, j->JointRenderColor());
  }
  EXPECT_TRUE(first->ShowJoints());
  EXPECT_EQ(0xFFFFFFFFu, second->JointsRenderColor());

  // A joint freed by anyone leaves the lists that held it.
  TKorvaneJoint* gone = rootJoint->Joints()[0];
  gone->Free();
  // The freed joint takes itself off its parent's list, and the armature's count drops from 3 to 2
  // with it.
  EXPECT_EQ(1u, rootJoint->Joints().size());
  EXPECT_EQ(2, first->JointCount());
}

}  // namespace
