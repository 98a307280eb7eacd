// Armatures, joints, skin controllers, joint references and skin weights.
#include <gtest/gtest.h>

#include <algorithm>

#include "DefTestHelpers.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using DefTest::ParseObject;
using DefTest::Q;

namespace {

std::vector<std::string> MemberNames(const TJSONObject* AObject) {
  // The order of the members is part of what the tests below compare, so the names are not sorted.
  std::vector<std::string> names;
  for (const TJSONPair* p : *AObject) names.push_back(p->JsonString()->Value());
  return names;
}

// A model with an armature "arm" (root, first with a child, second) and a
// mesh "body" of AVertices vertices.
struct TSkinnedModel {
  // The model owns all that hangs below it; the other fields are plain pointers into it and are
  // valid only as long as it lives.
  TModelDef* Model = TModelDef::Create();
  TArmatureDef* Armature = nullptr;
  TMeshDef* Body = nullptr;
  TControllerDef* Controller = nullptr;
  TSkinDef* Skin = nullptr;

  // The steps build on each other: the armature has to exist before the skin can refer to its
  // root, the mesh before the controller that is created on it, and the controller before its
  // skin.
  explicit TSkinnedModel(Integer AVertices = 4) {
    Model->SetId("model");
    // The armature is read from JSON rather than built by calls, because the tests check the joint
    // numbers that reading assigns.
    Model->FromJSON(ParseObject(Q("{'Armatures':[{'Type':'Korvane.DefTypes.TArmatureDef','Id':'arm','Root':{'Id':'root',"
                                  "'Joints':[{'Id':'first','Joints':[{'Id':'grandchild'}]},{'Id':'second'}]}}]}"))
                        .get());
    Armature = Model->Armatures()->Items(0);
    Body = TMeshDef::Create(Model);
    Body->SetId("body");
    Model->AddChild(Body);
    Body->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::TexCoord0});
    Body->VertexSource()->SetLength(AVertices);
    Body->CreateIndexSource(TIndexFormat::UInt32);
    Controller = TControllerDef::Create(Body);
    Controller->SetId("ctrl");
    Model->AddController(Controller);
    Skin = TSkinDef::Create(Controller);
    Controller->SetSkin(Skin);
    // The root is the skin's one skeleton, which is what makes it, and not "first", a skeleton
    // root in the tests below.
    Skin->Skeletons().Add(TJointRefDef::Create(Armature->Root(), Controller, true));
  }
  ~TSkinnedModel() { Model->Free(); }
  TJointDef* Joint(const char* AId) { return Model->FindJointById(AId); }
  // The arrays are stored as given, without a check of their lengths or ranges. Tests use this to
  // pass vertex indices that the mesh does not have.
  TJointRefDef* Link(const char* AJoint, std::vector<Integer> AIndices, std::vector<Single> AWeights) {
    // A joint that is linked already gives its existing reference, so a second call for the same
    // joint replaces the arrays instead of adding a link.
    TJointRefDef* r = Skin->LinkJoint(Joint(AJoint));
    r->Indices() = std::move(AIndices);
    r->Weights() = std::move(AWeights);
    return r;
  }
};

TEST(ArmatureDefTest, ReadNumbersJointsDepthFirstAndWritesGoldenOrder) {
  TSkinnedModel m;
  // Numbers start at 1 and a joint comes before its children, which come before its next sibling:
  // root 1, first 2, grandchild 3, second 4.
  EXPECT_EQ(1, m.Joint("root")->ArmatureIndex());
  EXPECT_EQ(2, m.Joint("first")->ArmatureIndex());
  EXPECT_EQ(3, m.Joint("grandchild")->ArmatureIndex());
  EXPECT_EQ(4, m.Joint("second")->ArmatureIndex());
  EXPECT_EQ(4, m.Armature->JointsCounter());
  // The count takes in all joints below, not just the direct children, and leaves out the joint
  // itself: first, grandchild and second make 3.
  EXPECT_EQ(3, m.Joint("root")->JointsCount());
  EXPECT_EQ(1, m.Joint("first")->JointsCount());
  EXPECT_EQ(0, m.Joint("second")->JointsCount());
  EXPECT_EQ(m.Joint("root"), m.Armature->FindJointById("root"));
  // A joint searches only what is below it, so it does not find itself. The armature's search
  // above includes the root.
  EXPECT_EQ(nullptr, m.Joint("root")->FindJointById("root"));
  EXPECT_EQ(m.Joint("first"), m.Joint("grandchild")->Parent());
  EXPECT_EQ(m.Armature, m.Joint("grandchild")->Armature());

  auto o = m.Armature->ToJSON();
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Root", "Controllers"}), MemberNames(o.get()));
  auto* root = dynamic_cast<const TJSONObject*>(o->GetValue("Root"));
  ASSERT_NE(nullptr, root);
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Parent", "Joints"}), MemberNames(root));
  // The owner written for a joint is the armature, while the joint above it goes under "Parent".
  EXPECT_EQ("arm", root->GetValue("Owner")->Value());

  // Duplicate sibling ids are dropped (and freed), not leaked.
  TModelDef* dup = TModelDef::Create();
  dup->FromJSON(ParseObject(Q("{'Armatures':[{'Root':{'Id':'r','Joints':[{'Id':'a'},{'Id':'a'}]}}]}")).get());
  EXPECT_EQ(1, dup->FindJointById("r")->JointsCount());
  dup->Free();
}

// The hierarchy is walked upwards for the global transform and downwards for counting and writing.
// Both directions have to stop at the nesting cap instead of running out of stack.
TEST(ArmatureDefTest, GlobalTransformAndNestingCap) {
  TArmatureDef* armature = TArmatureDef::Create(nullptr);
  TJointDef* parent = TJointDef::Create(armature);
  armature->SetRoot(parent);
  parent->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
  TJointDef* child = TJointDef::Create(armature);
  // Both links have to be set by hand: the transform follows the parent, while the count and the
  // writer follow the list of joints.
  child->SetParent(parent);
  child->SetTransform(TMatrix3D::CreateTranslation({0, 2, 0}));
  parent->AddJoint(child);
  // The child's own move (0, 2, 0) and the parent's (1, 0, 0) add up to (1, 2, 0).
  EXPECT_EQ(TMatrix3D::CreateTranslation({1, 2, 0}), child->EvaluateGlobalTransformation());
  // A chain deeper than the cap is refused by the reader and the walks.
  std::string text = "{'Id':'j0'}";
  // Each turn wraps the text so far in another joint, so "j0" ends up innermost and the chain is
  // MaxDefinitionNesting + 2 joints long.
  for (int i = 1; i <= MaxDefinitionNesting + 1; ++i) text = "{'Id':'j" + std::to_string(i) + "','Joints':[" + text + "]}";
  TJointDef* deep = TJointDef::Create(armature);
  EXPECT_THROW(deep->ReadJoint(nullptr, ParseObject(Q(text)).get()), EDefinitionReadError);
  // The read stopped halfway, and the joint with whatever it had taken in by then must still be
  // freeable.
  deep->Free();
  TJointDef* p = child;
  // This chain is built by calls and does not pass through the reader, so the walks need a check
  // of their own.
  for (int i = 0; i <= MaxDefinitionNesting; ++i) {
    TJointDef* j = TJointDef::Create(armature);
    j->SetId("n" + std::to_string(i));
    j->SetParent(p);
    p->AddJoint(j);
    p = j;
  }
  // The transform starts at the deepest joint and goes up, whereas the two calls after it start
  // near the top and go down.
  EXPECT_THROW(p->EvaluateGlobalTransformation(), EDefinitionReadError);
  EXPECT_THROW(parent->JointsCount(), EDefinitionReadError);
  EXPECT_THROW(parent->ToJSON(), EDefinitionReadError);
  armature->Free();
}

// Covers how joints are linked once, how a reference is found by its own id or by its joint, and
// how bind poses reach the linked joints by position.
TEST(SkinDefTest, LinkingLookUpsAndBindPoses) {
  TSkinnedModel m;
  TJointRefDef* a = m.Skin->LinkJoint(m.Joint("first"));
  // Linking the same joint again returns the first reference and adds nothing.
  EXPECT_EQ(a, m.Skin->LinkJoint(m.Joint("first")));
  EXPECT_EQ(1, m.Skin->LinkedJoints().Count());
  TJointRefDef* b = TJointRefDef::Create(m.Joint("second"), m.Controller, false);
  // A reference made beforehand can be linked as well. It gets the next position, 1, and the skin
  // takes it over.
  m.Skin->LinkJoint(b);
  EXPECT_EQ(1, b->LinkIndex());
  // By id: the reference's own id for the index, the joint's for the look-up.
  b->SetId("renamed");
  EXPECT_EQ(1, m.Skin->GetJointIndex("renamed"));
  EXPECT_EQ(-1, m.Skin->GetJointIndex("second"));
  EXPECT_EQ(b, m.Skin->GetJointRef("second"));
  EXPECT_EQ(nullptr, m.Skin->GetJointRef("renamed"));
  EXPECT_EQ(b, m.Controller->GetJointRef(m.Joint("second")));
  // A controller without target, model or skin has to answer the look-ups and be writable: the
  // target becomes an empty text and the skin a JSON null.
  TControllerDef* bare = TControllerDef::Create(nullptr);
  EXPECT_EQ(-1, bare->Index());
  EXPECT_EQ(nullptr, bare->GetJointRef("x"));  // no skin: none
  EXPECT_EQ("", bare->ToJSON()->GetValue("Target")->Value());
  EXPECT_NE(nullptr, dynamic_cast<const TJSONNull*>(bare->ToJSON()->GetValue("Skin")));
  bare->Free();

  // The argument is the highest index that has to fit, so 4 gives a length of 5.
  // SetBindPosesArrayLength below takes the length itself.
  m.Skin->AdjustBindPosesArrayLength(4);
  EXPECT_EQ(5u, m.Skin->BindPoses().size());
  EXPECT_EQ(TMatrix3D{}, m.Skin->BindPoses()[4]);
  m.Skin->SetBindPosesArrayLength(2);
  m.Skin->BindPoses()[0] = TMatrix3D::CreateTranslation({1, 0, 0});
  m.Skin->BindPoses()[1] = TMatrix3D::CreateTranslation({0, 1, 0});
  b->SetId("second");
  // Each pose goes to the linked joint at the same position and marks its matrix as available, so
  // the second pose ends up in b.
  m.Skin->ApplyBindPoses();
  EXPECT_TRUE(a->IsInvBindMatrixAvailable() && b->IsInvBindMatrixAvailable());
  EXPECT_EQ(m.Skin->BindPoses()[1], b->InvBindMatrix());
  EXPECT_TRUE(m.Skin->BindShapeMatrixIsIdentity());
  TMatrix3D shape = TMatrix3D::Identity();
  // Far too small to move a vertex visibly, yet the matrix no longer counts as the identity: the
  // comparison is exact, without a tolerance.
  shape.m12 = 1e-30f;
  m.Skin->SetBindShapeMatrix(shape);
  EXPECT_FALSE(m.Skin->BindShapeMatrixIsIdentity());
  EXPECT_THROW(m.Skin->CalculateInverseBindTransformMatrix(shape), Exception);
  // The root is linked only now, as the third joint. It counts as a skeleton root because the
  // fixture put it among the skin's skeletons.
  EXPECT_TRUE(m.Skin->LinkJoint(m.Joint("root"))->IsSkeletonRoot(m.Skin));
  EXPECT_FALSE(a->IsSkeletonRoot(m.Skin));
  EXPECT_THROW(a->IsSkeletonRoot(nullptr), Exception);
  // The names come in the order of linking, not in that of the hierarchy, where root would be
  // first.
  EXPECT_EQ("first, second, root", m.Skin->LinkedJointsToString());
}

// A controller with a full skin is read, its members are checked in written order, and then the
// whole model goes through text twice.
TEST(SkinDefTest, JsonRoundTripWithGoldenOrder) {
  auto o = ParseObject(Q(
      "{'Armatures':[{'Id':'arm','Root':{'Id':'hip','Joints':[{'Id':'knee'}]}}],"
      "'Children':[{'Type':'Korvane.DefTypes.TMeshDef','Id':'body','VertexFormat':'Vertex','VertexCount':3,"
      "'VerticesDataType':'Values','Vertices':{'Positions':[0,0,0,1,0,0,0,1,0]}}],"
      "'Controllers':[{'Id':'ctrl','Target':'#BODY','Skin':{'Id':'skin','LinkedJoints':["
      "{'Joint':'hip','Weights':'0.5 0.5 1','Indices':'0 1 2','InvBindMatrix':'1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1'},"
      "{'Joint':'knee','Weights':'0.5 0.5','Indices':'0 1','InvBindMatAvail':true}],"
      "'Skeleton':'hip','Skeletons':['hip','knee'],"
      "'BindPoses':['1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1','1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1']}}]}"));
  TModelDef* model = TModelDef::Create();
  model->FromJSON(o.get());
  TControllerDef* c = model->Controllers()->Items(0);
  // The position of the controller in its model's list; a controller outside a model has -1.
  EXPECT_EQ(0, c->Index());
  EXPECT_EQ(model->FindChildById("body", true), c->Target());
  TSkinDef* skin = c->Skin();
  ASSERT_EQ(2, skin->LinkedJoints().Count());
  EXPECT_FALSE(skin->LinkedJoints()[0]->IsInvBindMatrixAvailable());  // matrix but no flag
  EXPECT_TRUE(skin->LinkedJoints()[1]->IsInvBindMatrixAvailable());
  // The single "Skeleton" comes first and the entries of "Skeletons" follow, with the repeat kept:
  // hip, hip, knee.
  ASSERT_EQ(3, skin->Skeletons().Count());
  EXPECT_EQ("hip", skin->Skeletons()[1]->Id());
  // The armatures of the skeletons list the controller.
  EXPECT_EQ(c, model->Armatures()->Items(0)->FindControllerByTransform(c->Target()));

  auto written = c->ToJSON();
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Target", "Skin"}), MemberNames(written.get()));
  // The skin is written inside its controller, so its members are reached through the controller's
  // object.
  auto* s = dynamic_cast<const TJSONObject*>(written->GetValue("Skin"));
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Controller", "LinkedJoints", "Skeletons",
                                      "BindShapeMatrix", "BindPoses"}),
            MemberNames(s));
  auto* r = dynamic_cast<const TJSONObject*>(dynamic_cast<const TJSONArray*>(s->GetValue("LinkedJoints"))->Items(0));
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Joint", "Controller", "Weights", "Indices", "LowerLimit",
                                      "UpperLimit", "InvBindMatrix", "InvBindMatAvail"}),
            MemberNames(r));
  // The whole model writes and reads back to the same text (once the meta
  // data holds its "Type" and "Id" tags, which a read adds).
  TModelDef* again = TModelDef::Create();
  again->FromJSON(ParseObject(model->ToJSON()->ToJSON()).get());
  const std::string text = again->ToJSON()->ToJSON();
  TModelDef* third = TModelDef::Create();
  third->FromJSON(ParseObject(text).get());
  EXPECT_EQ(text, third->ToJSON()->ToJSON());
  again->Free();
  third->Free();
  model->Free();
}

// Each skin breaks one rule: a joint that is not in the model, a value of the wrong kind, weights
// and indices of unequal number, a vertex outside the mesh, a pose count that differs from the
// joint count, or a weight that overflows.
TEST(SkinDefTest, HostileSkinsFailWithTheSkinMessage) {
  // The text around the skin is sound, so that an error can come only from the part put in for %s.
  // The mesh has two vertices, which makes 0 and 1 the valid indices.
  const char* model = "{'Armatures':[{'Id':'arm','Root':{'Id':'hip'}}],'Children':[{'Type':'Korvane.DefTypes.TMeshDef',"
                      "'Id':'body','VertexFormat':'Vertex','VertexCount':2,'VerticesDataType':'Values',"
                      "'Vertices':{'Positions':[0,0,0,1,0,0]}}],'Controllers':[{'Id':'c','Target':'body','Skin':%s}]}";
  struct TCase {
    const char* Skin;
    const char* Message;
  };
  const TCase cases[] = {
      {"{'Id':'s','LinkedJoints':[{'Joint':'nobody'}]}", "failed to load skin definition s - joint nobody not found in model"},
      {"{'Id':'s','LinkedJoints':[3]}", "failed to load skin definition s - invalid json value"},
      {"{'Id':'s','LinkedJoints':[{'Joint':5}]}", "failed to load skin definition s - invalid json value for \"Joint\""},
      {"{'Id':'s','Skeletons':['ghost']}", "failed to load skin definition s - skeleton joint ghost not found in model"},
      {"{'Id':'s','LinkedJoints':[{'Joint':'hip','Weights':'1 1','Indices':'0'}]}", "weights for"},
      {"{'Id':'s','LinkedJoints':[{'Joint':'hip','Weights':'1','Indices':'7'}]}", "outside the 2 vertices"},
      {"{'Id':'s','LinkedJoints':[{'Joint':'hip','Weights':'1','Indices':'-1'}]}", "negative vertex index"},
      {"{'Id':'s','LinkedJoints':[{'Joint':'hip','Weights':'1','Indices':'0'}],'BindPoses':['1','1']}",
       "2 bind poses for 1 linked joints"},
      {"{'Id':'s','LinkedJoints':[{'Joint':'hip','Weights':'1e39','Indices':'0'}]}", "non-finite"},
  };
  for (const TCase& c : cases) {
    TModelDef* m = TModelDef::Create();
    try {
      m->FromJSON(ParseObject(Q(Format(model, {c.Skin}))).get());
      ADD_FAILURE() << c.Skin;
    } catch (const Exception& E) {
      // Only a part of the message is looked for, since some cases give just the telling words.
      EXPECT_NE(std::string::npos, E.Message().find(c.Message)) << E.Message();
    }
    // The model is freed after the failure, when the skin is only partly read.
    m->Free();
  }
}

// A vertex has sixteen places for joints. A second weight for a joint it already has is dropped,
// and neither added nor put in place of the first.
TEST(VertexJointsTest, AddKeepsTheFirstWeightAndCapsAtSixteen) {
  TVertexJoints v = TVertexJoints::Create(0);
  std::vector<std::unique_ptr<TJointDef, void (*)(TJointDef*)>> joints;
  // Seventeen joints are one more than fit. They belong to no armature, so the deleter frees them,
  // and it calls Free because that is how definitions are released.
  for (int i = 0; i < 17; ++i) joints.emplace_back(TJointDef::Create(nullptr), [](TJointDef* J) { J->Free(); });
  v.Add(joints[0].get(), 0.25f);
  v.Add(joints[0].get(), 0.75f);
  EXPECT_EQ(1, v.JointsCount);
  EXPECT_EQ(0.25f, v.WeightsArray[0]);
  // Free places hold null, so asking for null tells whether there is room left: true with one
  // joint, false once all sixteen places are taken.
  EXPECT_TRUE(v.JointExists(nullptr));
  for (int i = 1; i < 16; ++i) v.Add(joints[i].get(), 0.1f);
  EXPECT_FALSE(v.JointExists(nullptr));
  EXPECT_THROW(v.Add(joints[16].get(), 0.1f), Exception);
  // The refused joint must not have raised the count.
  EXPECT_EQ(16, v.JointsCount);
}

// The skin's indices refer to vertices as they were before splitting, and the map tells which mesh
// vertices each became. A weight has to reach all of them.
TEST(VertexJointsTest, ApplyRelationThroughTheVertexIndexMap) {
  TSkinnedModel m(6);
  // A null map has to be accepted without an error.
  m.Body->AddVertexIndexMap(nullptr, 0);
  TVertexIndexMap map;
  // Vertex 0 became the mesh vertices 0 and 5, while vertex 1 stayed as it was.
  map.AddIndex(0, 0);
  map.AddIndex(0, 5);
  map.AddIndex(1, 1);
  m.Body->AddVertexIndexMap(&map, 0);
  // Index 9 lies outside both the map and the six vertices, and must be passed over without an
  // error.
  m.Link("first", {0, 1, 9}, {0.5f, 1, 1});
  TVertexJointsList* list = m.Skin->GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(6, list->Count());
  m.Skin->ApplyVertexJointsRelation(list);
  EXPECT_EQ(1, list->GetItem(0).JointsCount);
  EXPECT_EQ(1, list->GetItem(5).JointsCount);
  // The copy at vertex 5 gets the full weight of 0.5, not a share of it.
  EXPECT_EQ(0.5f, list->GetItem(5).WeightsArray[0]);
  EXPECT_EQ(1, list->GetItem(1).JointsCount);
  EXPECT_EQ(0, list->GetItem(2).JointsCount);
  // Six entries end at index 5, so 6 is the first one refused.
  EXPECT_THROW(list->GetItem(6), EArgumentOutOfRangeException);
  // The generated list is the caller's to free.
  list->Free();
}

TEST(SkinWeightsTest, NormalizeInReferenceOrderWithTolerances) {
  TSkinnedModel m(4);
  // The entries are not in vertex order: the first weight of each reference belongs to vertex 3.
  // Its sum is 0.25 + 0.25 = 0.5, so both weights double to 0.5, while vertex 0 with 0.5 + 0.5 is
  // right already.
  TJointRefDef* a = m.Link("first", {3, 0, 1, 2}, {0.25f, 0.5f, 0.6f, 1});
  TJointRefDef* b = m.Link("second", {3, 0, 1}, {0.25f, 0.5f, 0.395f});
  m.Skin->NormalizeJointVertexWeights(0.01f);
  EXPECT_EQ(0.5f, a->Weights()[0]);
  EXPECT_EQ(0.5f, b->Weights()[0]);
  EXPECT_EQ(0.6f, a->Weights()[2]);  // 0.995 counts as normalised at 0.01
  // Without a tolerance the sum 0.6 + 0.395 = 0.995 no longer passes, and each weight of vertex 1
  // is divided by it, which turns 0.6 into about 0.603.
  m.Skin->NormalizeJointVertexWeights(0);
  EXPECT_FLOAT_EQ(0.6f / 0.995f, a->Weights()[2]);
  // A vertex without weights cannot be normalised.
  a->Indices() = {0, 1, 2};
  // Vertex 3 is left out here and the second reference is emptied below, so nothing remains to
  // scale for it: its sum is 0.
  a->Weights() = {1, 1, 1};
  b->Indices().clear();
  b->Weights().clear();
  try {
    m.Skin->NormalizeJointVertexWeights(0.01f);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 3", E.Message());
  }
}

TEST(SkinWeightsTest, CheckReportsTheWorstCode) {
  TSkinnedModel m(3);
  // The capture has to be in place before the checks run, as their reports are read from the log
  // at the end.
  TLogCapture log;
  TSkinDef* orphan = TSkinDef::Create(nullptr);
  EXPECT_NE(0, orphan->CheckMeshVerticesToBeAttachedCorrectly(0.01f));  // no target
  orphan->Free();
  EXPECT_EQ(6, m.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.01f));  // nothing linked
  // Vertex 0 is wrong, the last one right: the worst code, not the last.
  m.Link("first", {0, 1, 2}, {0.5f, 1, 1});
  // The code for a wrong sum is 2. Vertices 1 and 2 are right and are checked after vertex 0, so a
  // result taken from the last vertex would hide the fault.
  EXPECT_EQ(2, m.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.01f));
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "vertex #0 - invalid weight = 0.50 (error = 2)"));
}

TEST(SkinWeightsTest, WeightMapsSaturateTheRedChannel) {
  TSkinnedModel m(2);
  // Both vertices share one spot of the texture. In a bitmap of 4 by 4, the coordinate 0.5 falls
  // on pixel 2, so all the weights meet at (2, 2).
  m.Body->VertexSource()->SetTexCoord0(0, {0.5f, 0.5f});
  m.Body->VertexSource()->SetTexCoord0(1, {0.5f, 0.5f});
  // Vertex 0 is listed twice, and both entries count. Index 7 is beyond the two vertices and must
  // not be drawn or read.
  TJointRefDef* r = m.Link("first", {0, 1, 0, 7}, {1, 1, 0.5f, 1});
  TBitmap* bitmap = TBitmap::Create(4, 4);
  m.Skin->DrawJointWeights(r, bitmap);
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  // Without the limit the sum would run over the eight bits of the red channel and spoil the
  // result.
  EXPECT_EQ(0xFFFF0000u, data.GetPixel(2, 2));  // 255 + 255 + 127 stays 255
  // A pixel that no vertex falls on is opaque black, not transparent.
  EXPECT_EQ(0xFF000000u, data.GetPixel(0, 0));
  bitmap->Unmap(data);
  bitmap->Free();
}

}  // namespace
