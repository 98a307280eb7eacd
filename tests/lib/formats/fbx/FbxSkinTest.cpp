// Skeletons, armatures, skin controllers and their clusters.
#include <gtest/gtest.h>

#include "lib/formats/fbx/FbxTestDocs.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace FbxTest;

namespace {

// Loads small scenes of limb nodes, Nulls, meshes and skin deformers, and checks the armatures,
// joints and controllers the importer makes of them. The helpers build the object and connection
// lists, and SkinnedObjects and SkinnedConnections supply a common mesh and limb chain to which a
// test adds its own deformers. Links go by numeric id, so an id in a connection has to match the
// one given to its object. LoadDoc returns the finished model and LoadDocError the message of a
// load that fails; the last two tests look below the model at the node cache and its skeleton
// records.
std::vector<double> Matrix(double ATranslateX = 0) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ATranslateX, 0, 0, 1};
}

// The name stays empty, as tests tell clusters apart by id and by the limb connected to them.
// Indexes, weights and matrices are passed in as child nodes, so a test can leave any of them out.
Node Cluster(int64_t AId, std::vector<Node> AChildren) {
  return Object("Deformer", AId, "", "SubDeformer", "Cluster", std::move(AChildren));
}
Node Skin(int64_t AId, const std::string& AName) { return Object("Deformer", AId, AName, "Deformer", "Skin"); }

// A mesh "Body" (1, geometry 2, four control points in two triangles) and
// two chained limbs Hip (5) > Knee (6) under no Null.
std::vector<Node> SkinnedObjects(std::vector<Node> AMore) {
  // A negative index closes a polygon and stands for -v - 1: {0, 1, -3} is the triangle 0, 1, 2
  // and {1, 2, -4} is 1, 2, 3. The six corners need the six normals.
  std::vector<Node> o = {Model(1, "Body", "Mesh"),
                         Geometry(2, "BodyGeo", {Vertices(GridPoints(4)), PolygonVertexIndex({0, 1, -3, 1, 2, -4}),
                                                 CornerNormals(6)}),
                         Model(5, "Hip", "LimbNode"), Model(6, "Knee", "LimbNode")};
  for (Node& n : AMore) o.push_back(std::move(n));
  return o;
}
std::vector<Node> SkinnedConnections(std::vector<Node> AMore) {
  // Each pair names the child first and then its parent, with 0 for the scene root: the geometry
  // hangs on the mesh, the mesh and Hip on the scene, and Knee on Hip.
  std::vector<Node> c = {OO(2, 1), OO(1, 0), OO(5, 0), OO(6, 5)};
  for (Node& n : AMore) c.push_back(std::move(n));
  return c;
}

}  // namespace

TEST(FbxSkinTest, RootLimbChainsShareOneSkeletonUnderASyntheticRoot) {
  // Hip and Spine both hang on the scene directly, and there is no Null to hold them.
  auto m = LoadDoc({Model(5, "Hip", "LimbNode"), Model(6, "Knee", "LimbNode"), Model(7, "Spine", "LimbNode")},
                   {OO(5, 0), OO(6, 5), OO(7, 0)});
  ASSERT_NE(m->Armatures(), nullptr);
  ASSERT_EQ(m->Armatures()->Count(), 1);
  TArmatureDef* a = m->Armatures()->Items(0);
  EXPECT_EQ(a->Id(), "Armature_0");
  ASSERT_NE(a->Root(), nullptr);
  EXPECT_EQ(a->Root()->Id(), "Armature");
  EXPECT_EQ(a->Root()->Transform(), TMatrix3D::Identity());
  ASSERT_NE(a->Root()->Joints(), nullptr);
  // Counts direct children only: Hip and Spine. Knee is below Hip and is found by the id lookup
  // instead.
  EXPECT_EQ(a->Root()->Joints()->Count(), 2);
  TJointDef* knee = m->FindJointById("Knee");
  ASSERT_NE(knee, nullptr);
  EXPECT_EQ(knee->Parent(), m->FindJointById("Hip"));
  // Limb nodes also become segments of the node tree.
  EXPECT_NE(m->FindChildById("Hip_Seg", false), nullptr);
}

TEST(FbxSkinTest, EveryRootNullMakesAnArmatureOfItsOwn) {
  // Rig carries a translation, to show that the armature's root takes the Null's own transform
  // instead of the identity a synthetic root has. Dummy has no limbs at all.
  auto m = LoadDoc({Model(4, "Rig", "Null", {P3("Lcl Translation", "Lcl Translation", 1, 2, 3)}),
                    Model(5, "Hip", "LimbNode"), Model(6, "Knee", "LimbNode"), Model(8, "Dummy", "Null")},
                   {OO(4, 0), OO(5, 4), OO(6, 5), OO(8, 0)});
  ASSERT_EQ(m->Armatures()->Count(), 2);
  TArmatureDef* rig = m->Armatures()->Items(0);
  EXPECT_EQ(rig->Id(), "Armature_0");
  EXPECT_EQ(rig->Root()->Id(), "Rig");
  EXPECT_EQ(rig->Root()->Transform(), TMatrix3D::CreateTranslation({1, 2, 3}));
  // JointsCount covers the whole subtree without the root itself: Hip, and Knee below it.
  EXPECT_EQ(rig->Root()->JointsCount(), 2);
  TArmatureDef* dummy = m->Armatures()->Items(1);
  EXPECT_EQ(dummy->Id(), "Armature_1");
  EXPECT_EQ(dummy->Root()->Id(), "Dummy");
  // A Null without limbs still gets an armature, but its root has no joint list, so code that
  // walks the joints has to test for null first.
  EXPECT_EQ(dummy->Root()->Joints(), nullptr);
}

TEST(FbxSkinTest, SkeletonCyclesAndSharedChildrenJoinOnce) {
  // Knee and Foot are each other's parents below Hip; Foot also hangs below Hip.
  auto m = LoadDoc({Model(5, "Hip", "LimbNode"), Model(6, "Knee", "LimbNode"), Model(7, "Foot", "LimbNode")},
                   {OO(5, 0), OO(6, 5), OO(7, 6), OO(6, 7), OO(7, 5)});
  TArmatureDef* a = m->Armatures()->Items(0);
  // Hip, Knee and Foot count once each, although Foot can be reached by two ways. Following the
  // links without remembering visited limbs would never end here, since Knee and Foot lead to each
  // other.
  EXPECT_EQ(a->Root()->JointsCount(), 3);
}

TEST(FbxSkinTest, SkinDeformersBecomeControllersWithBindPosesWeightsAndIndices) {
  // Cluster 21 is complete, while 22 lacks matrices and has one weight too many. Skins 30 and 31
  // repeat the name "Body" on the same geometry to provoke a clash of ids.
  auto m = LoadDoc(SkinnedObjects({Skin(20, "Body"),
                                   Cluster(21, {Node("Indexes", {Prop::Ia({0, 1, 2})}),
                                                Node("Weights", {Prop::Da({1, 0.5, 1})}),
                                                Node("Transform", {Prop::Da(Matrix(3))}),
                                                Node("TransformLink", {Prop::Da(Matrix(4))})}),
                                   Cluster(22, {Node("Indexes", {Prop::Ia({1, 3})}), Node("Weights", {Prop::Da({0.5, 1, 9})})}),
                                   Skin(30, "Body"), Skin(31, "Body")}),
                   SkinnedConnections({OO(20, 2), OO(21, 20), OO(5, 21), OO(22, 20), OO(6, 22), OO(30, 2), OO(31, 2)}));
  TControllerDef* c = m->FindControllerById("BodyDeformer", true);
  // The deformer is connected to the geometry, but the controller's target is the mesh model that
  // owns this geometry.
  EXPECT_EQ(c->Target(), m->FindChildById("Body", true));
  TSkinDef* skin = c->Skin();
  EXPECT_EQ(skin->Id(), "BodyDeformerSkin");
  // The synthetic root first, then one link per cluster.
  ASSERT_EQ(skin->LinkedJoints().Count(), 3);
  EXPECT_EQ(skin->LinkedJoints()[0]->Joint()->Id(), "Armature");
  // The cast is needed because the two file matrices are members of the FBX joint reference, not
  // of the type GetJointRef returns.
  auto* hip = dynamic_cast<TFBXJointRefDef*>(skin->GetJointRef("Hip"));
  ASSERT_NE(hip, nullptr);
  EXPECT_EQ(hip->Indices(), (std::vector<Integer>{0, 1, 2}));
  EXPECT_EQ(hip->Weights()[1], 0.5f);
  // The file's column-major matrices: the translation in values 12 to 14
  // becomes the fourth row.
  EXPECT_EQ(hip->FBXTransform, TMatrix3D::CreateTranslation({3, 0, 0}));
  // LinkIndex is the joint's place in BindPoses. The bind pose and the inverse bind matrix both
  // come from "Transform"; "TransformLink" is kept on the reference, and its different
  // translation, 4 against 3, would reveal a mix-up.
  EXPECT_EQ(skin->BindPoses()[static_cast<size_t>(hip->LinkIndex())], hip->FBXTransform);
  EXPECT_EQ(hip->InvBindMatrix(), hip->FBXTransform);
  EXPECT_EQ(hip->FBXTransformLink, TMatrix3D::CreateTranslation({4, 0, 0}));
  auto* knee = dynamic_cast<TFBXJointRefDef*>(skin->GetJointRef("Knee"));
  // Weights and indexes of different lengths: the shorter counts; no
  // "Transform" gives the identity.
  EXPECT_EQ(knee->Indices(), (std::vector<Integer>{1, 3}));
  // Two indexes meet three weights, so the surplus 9 is dropped and both lists stay the same
  // length.
  EXPECT_EQ(knee->Weights().size(), 2u);
  EXPECT_EQ(knee->FBXTransform, TMatrix3D::Identity());
  // Controller ids stay unique: _1, then _2.
  EXPECT_NE(m->FindControllerById("BodyDeformer_1", false), nullptr);
  EXPECT_NE(m->FindControllerById("BodyDeformer_2", false), nullptr);
  // All three controllers are registered with the one armature.
  EXPECT_EQ(m->Armatures()->Items(0)->Controllers().Count(), 3);
}

TEST(FbxSkinTest, UnnamedSkinsAreCountedAndClustersWithoutDataHaveNoIndices) {
  // Both skins have an empty name, so their ids come from a counter that starts at 1. Cluster 21
  // has no children at all.
  auto m = LoadDoc(SkinnedObjects({Skin(20, ""), Cluster(21, {}),
                                   Cluster(22, {Node("Indexes", {Prop::Ia({0, 1, 2, 3})}),
                                                Node("Weights", {Prop::Da({1, 1, 1, 1})})}),
                                   Skin(30, "")}),
                   SkinnedConnections({OO(20, 2), OO(21, 20), OO(5, 21), OO(22, 20), OO(6, 22), OO(30, 2)}));
  TControllerDef* first = m->FindControllerById("Controller1Deformer", true);
  EXPECT_NE(m->FindControllerById("Controller2Deformer", false), nullptr);
  // A cluster without data still links its joint; the reference exists and merely holds empty
  // lists.
  auto* hip = first->Skin()->GetJointRef("Hip");
  ASSERT_NE(hip, nullptr);
  EXPECT_TRUE(hip->Indices().empty());
  EXPECT_TRUE(hip->Weights().empty());
}

TEST(FbxSkinTest, BadClustersAndTargetsStopTheLoad) {
  // Each case adds its objects and connections to the shared skinned scene, so the added deformer
  // is the only cause of the failure. Index 4 is the first invalid one, as four control points
  // allow 0 to 3. The numeric lists have to be stored as floating point: integer arrays are
  // refused and not converted.
  const struct {
    const char* What;
    std::vector<Node> Objects;
    std::vector<Node> Connections;
    std::string Message;
  } cases[] = {
      {"no target", {Skin(20, "Body")}, {}, Named("target not found for deformer Body")},
      {"cluster on no joint",
       // A limb object outside the objects list is no joint.
       {Skin(20, "Body"), Cluster(21, {Model(9, "Loose", "LimbNode")})},
       {OO(20, 2), OO(21, 20), OO(9, 21)},
       Named("deformer joint id not found")},
      {"index outside the control points",
       {Skin(20, "Body"), Cluster(21, {Node("Indexes", {Prop::Ia({4})}), Node("Weights", {Prop::Da({1})})})},
       {OO(20, 2), OO(21, 20), OO(5, 21)},
       Named("cluster index 4 outside the 4 control points of \"Body\"")},
      {"short matrix",
       {Skin(20, "Body"), Cluster(21, {Node("Transform", {Prop::Da({1, 0, 0})})})},
       {OO(20, 2), OO(21, 20), OO(5, 21)},
       Named("\"Transform\" property of deformer holds 3 values instead of 16")},
      {"matrix of integers",
       {Skin(20, "Body"), Cluster(21, {Node("TransformLink", {Prop::Ia({1})})})},
       {OO(20, 2), OO(21, 20), OO(5, 21)},
       Named("invalid data type in \"TransformLink\" property of deformer")},
      {"weights of integers",
       {Skin(20, "Body"), Cluster(21, {Node("Weights", {Prop::Ia({1})})})},
       {OO(20, 2), OO(21, 20), OO(5, 21)},
       Named("invalid data type in \"Weights\" property of deformer")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadDocError(SkinnedObjects(c.Objects), SkinnedConnections(c.Connections)), c.Message) << c.What;
}

TEST(FbxSkinTest, SkinsWithoutArmatureOrMeshTargetOnlyLog) {
  TLogCapture log;
  // The scene has neither a Null nor a limb, so no armature comes into being and the skin has
  // nothing to bind to. The load still succeeds, with no controller list made.
  auto m = LoadDoc({Model(1, "Body", "Mesh"),
                    Geometry(2, "BodyGeo", {Vertices(GridPoints(3)), PolygonVertexIndex({0, 1, -3}), CornerNormals(3)}),
                    Skin(20, "Body")},
                   {OO(2, 1), OO(1, 0), OO(20, 2)});
  EXPECT_EQ(m->Controllers(), nullptr);
  bool logged = false;
  // The comparison binds tighter than the assignment, so the flag stays set once any line matches;
  // other log lines do not matter.
  for (const auto& l : log.Lines()) logged |= l == "cannot find armature for animation controller \"BodyDeformer\"";
  EXPECT_TRUE(logged);
}

TEST(FbxSkinTest, ALimbsParentIsTheLimbOfItsFirstModelLink) {
  // Knee hangs below Hip; Foot below the Null Rig and then Knee; the Null
  // has no parent, and the mesh none either.
  auto m = LoadDoc({Model(4, "Rig", "Null"), Model(5, "Hip", "LimbNode"), Model(6, "Knee", "LimbNode"),
                    Model(7, "Foot", "LimbNode"), Model(8, "Body", "Null")},
                   {OO(4, 0), OO(5, 4), OO(6, 5), OO(7, 4), OO(7, 6), OO(8, 5)});
  TFBXNodeTree& tree = *m->Cache();
  // Foot (7) is connected to the Null first and to Knee second and gets Knee, so a link to a Null
  // is passed over. Hip (5) hangs only on a Null and has no parent. Node 8 hangs on the limb Hip
  // and has none either, because it is not a limb itself.
  const struct {
    Int64 Node;
    Int64 Parent;  // 0: none
  } cases[] = {{6, 5}, {7, 6}, {5, 0}, {4, 0}, {8, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Node);
    TFBXNode* parent = tree.NodeByHash.at(c.Node)->GetParent(m->Cache());
    if (c.Parent == 0)
      EXPECT_EQ(parent, nullptr);
    else
      EXPECT_EQ(parent, tree.NodeByHash.at(c.Parent));
  }
  // Knee has a parent when the cache is given; without the cache the links cannot be followed, and
  // the answer is null instead of a crash.
  EXPECT_EQ(tree.NodeByHash.at(6)->GetParent(nullptr), nullptr);
}

TEST(FbxSkinTest, SkeletonRecordsFindTheirJointsAndCacheTheSyntheticRoot) {
  auto m = LoadDoc({Model(4, "Rig", "Null"), Model(5, "Hip", "LimbNode"), Model(6, "Knee", "LimbNode"),
                    Model(7, "Arm", "LimbNode")},
                   {OO(4, 0), OO(5, 4), OO(6, 5), OO(7, 0)});
  TFBXCache* cache = m->Cache();
  ASSERT_EQ(cache->Skeletons.size(), 2u);
  TFBXNodeTree& tree = *cache;
  // The Null's own skeleton, and the default one of the root limb Arm.
  TFBXSkeleton* rig = cache->Skeletons[0].get();
  // DefaultSkeleton is a plain pointer to an entry that the Skeletons list owns, so it is valid
  // only as long as that list keeps the entry.
  TFBXSkeleton* loose = cache->DefaultSkeleton;
  ASSERT_EQ(loose, cache->Skeletons[1].get());
  // The record keeps the raw object name with its separator and class part, not the shortened name
  // that the finished joint has as its id.
  EXPECT_EQ(rig->FindJoint(tree.NodeByHash.at(6))->Name, ObjName("Knee", "Model"));
  // The search stays within one skeleton: Arm belongs to the default one, so Rig's does not find
  // it.
  EXPECT_EQ(rig->FindJoint(tree.NodeByHash.at(7)), nullptr);
  ASSERT_NE(loose->FindJoint(tree.NodeByHash.at(7)), nullptr);
  ASSERT_EQ(loose->Cached.size(), 1u);
  // The synthetic root has no node in the file, so it is cached under a null node. Arm was joined
  // to the skeleton as well, but being joined does not put it in the cache.
  EXPECT_EQ(loose->IsCached(nullptr), loose->Root.get());
  EXPECT_EQ(loose->IsCached(tree.NodeByHash.at(7)), nullptr);
  // A skeleton that was never filled has no joints to search, and sorting or printing it must
  // simply do nothing harmful.
  TFBXSkeleton empty;
  EXPECT_EQ(empty.FindJoint(tree.NodeByHash.at(7)), nullptr);
  empty.Sort();
  empty.Print();
}
