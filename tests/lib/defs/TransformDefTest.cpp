/*
 * Builds small trees of definitions, by hand or from JSON text, and checks what they write, who
 * frees whom, how ids and owners are resolved, and which matrices and component names come out.
 * Node links a new definition to its parent twice, as owner and as child, and freeing the root
 * then frees the tree. A definition that was never added to a child list is freed by the test
 * itself, even when it has an owner. GFreed outlives a test, so the test that counts with it sets
 * it to zero first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DefTestHelpers.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/objects/Component.h"

using namespace Korvane;
using DefTest::IdentityText;
using DefTest::ParseObject;
using DefTest::Q;

namespace {

// Exposes the member readers.
class TReaderProbe : public TCustomDef {
 public:
  using TCustomDef::GetJSONBoolean;
  using TCustomDef::GetJSONColor;
  using TCustomDef::GetJSONFloat;
  using TCustomDef::GetJSONGUID;
  using TCustomDef::GetJSONInteger;
  using TCustomDef::GetJSONMatrix3D;
  using TCustomDef::GetJSONPoint3D;
  using TCustomDef::GetJSONString;
  using TCustomDef::GetJSONValueText;
  using TCustomDef::HasJSONValue;
  using TCustomDef::IsJSONValueOfClass;
};

// Counts the nodes freed.
int GFreed = 0;
class TCountedNode : public TTransformDef {
 public:
  using TTransformDef::TTransformDef;
  ~TCountedNode() override { ++GFreed; }
};

// Passing the parent to Create sets the owner and no more; the node enters the child list by
// AddChild. With a parent the result belongs to that list and must not be freed by the caller,
// without one the caller frees it.
TTransformDef* Node(const std::string& AId, TTransformDef* AParent = nullptr) {
  TTransformDef* n = TTransformDef::Create(AParent);
  n->SetId(AId);
  if (AParent) AParent->AddChild(n);
  return n;
}

TEST(CustomDefTest, JsonOfTheBase) {
  TCustomDef* d = TCustomDef::Create();
  EXPECT_EQ("", d->Id());
  d->SetId("a\"b\\c/d");
  std::string text = d->ToJSON()->ToJSON();
  // The C++ literal holds a\'b\\c\/d, and Q turns the single quotes into double ones, so the
  // quote, the backslash and the slash are each written with a backslash in front.
  EXPECT_EQ(Q("{'Type':'Korvane.DefTypes.TCustomDef','Id':'a\\'b\\\\c\\/d'}"), text);
  TCustomDef* back = TCustomDef::Create();
  back->FromJSON(nullptr, ParseObject(text).get());
  EXPECT_EQ("a\"b\\c/d", back->Id());
  // An absent or non-string "Id" keeps the current id.
  back->FromJSON(nullptr, ParseObject(Q("{'Type':'x'}")).get());
  EXPECT_EQ("a\"b\\c/d", back->Id());
  back->FromJSON(nullptr, ParseObject(Q("{'Id':12}")).get());
  EXPECT_EQ("a\"b\\c/d", back->Id());
  EXPECT_TRUE(back->LateResolveFromJSON(nullptr, nullptr));
  // The id has seven characters, and each counts as two bytes on top of the instance: 14 more than
  // InstanceSize.
  EXPECT_EQ(static_cast<Int64>(d->InstanceSize()) + 2 * 7, d->GetSize());
  try {
    d->GetAssetsPackage();
    FAIL();
  } catch (const Exception& E) {
    EXPECT_STREQ("Exception", E.ClassName());
    EXPECT_EQ("TODO: override TCustomDef.GetAssetsPackage() in TCustomDef", E.Message());
  }
  d->Free();
  back->Free();
}

// An absent member or one of another JSON kind gives the caller's default, while a value of the
// right kind that does not convert throws. The text of s read as an integer gives -1, but read as
// a GUID, which JSON holds as a string, it throws.
TEST(CustomDefTest, MemberReaders) {
  auto o = ParseObject(Q("{'s':'text','n':42,'f':2.5,'big':3000000000,'w':3.0,'t':true,'z':null,"
                         "'p':'1,2,3','c':'0.1 0.2 0.3 0.4','m':'','g':'{00000001-0002-0003-0405-060708090A0B}',"
                         "'a':[1],'e':''}"));
  const TJSONObject* j = o.get();
  EXPECT_EQ("text", TReaderProbe::GetJSONString(j, "s", "d"));
  EXPECT_EQ("d", TReaderProbe::GetJSONString(j, "n", "d"));  // a number is no string
  EXPECT_EQ("d", TReaderProbe::GetJSONString(j, "absent", "d"));
  EXPECT_EQ("42", TReaderProbe::GetJSONValueText(j, "n", "d"));
  EXPECT_EQ("null", TReaderProbe::GetJSONValueText(j, "z", "d"));
  EXPECT_EQ("true", TReaderProbe::GetJSONValueText(j, "t", "d"));
  EXPECT_EQ(42, TReaderProbe::GetJSONInteger(j, "n", 0));
  EXPECT_EQ(-1, TReaderProbe::GetJSONInteger(j, "s", -1));
  // 3000000000 is above 2147483647, the largest 32-bit integer, and 3.0 is a number that is not
  // written as an integer. Both throw instead of being cut or replaced by the default.
  EXPECT_THROW(TReaderProbe::GetJSONInteger(j, "big", 0), EConvertError);
  EXPECT_THROW(TReaderProbe::GetJSONInteger(j, "w", 0), EConvertError);
  EXPECT_EQ(2.5, TReaderProbe::GetJSONFloat(j, "f", 0));
  EXPECT_EQ(7.0, TReaderProbe::GetJSONFloat(j, "s", 7));
  EXPECT_TRUE(TReaderProbe::GetJSONBoolean(j, "t", false));
  EXPECT_TRUE(TReaderProbe::GetJSONBoolean(j, "n", true));
  EXPECT_EQ((TPoint3D{1, 2, 3}), TReaderProbe::GetJSONPoint3D(j, "p", {}));
  EXPECT_EQ((TPoint3D{9, 9, 9}), TReaderProbe::GetJSONPoint3D(j, "e", {9, 9, 9}));
  TAlphaColorF c = TReaderProbe::GetJSONColor(j, "c", {});
  EXPECT_FLOAT_EQ(0.4f, c.A);
  EXPECT_FLOAT_EQ(0.1f, c.R);
  EXPECT_EQ(TMatrix3D::CreateScaling({2, 2, 2}), TReaderProbe::GetJSONMatrix3D(j, "m", TMatrix3D::CreateScaling({2, 2, 2})));
  EXPECT_EQ(1u, TReaderProbe::GetJSONGUID(j, "g", {}).D1);
  EXPECT_THROW(TReaderProbe::GetJSONGUID(j, "s", {}), EConvertError);
  EXPECT_TRUE(TReaderProbe::HasJSONValue(j, "z"));
  EXPECT_FALSE(TReaderProbe::HasJSONValue(j, "absent"));
  EXPECT_TRUE(TReaderProbe::IsJSONValueOfClass<TJSONString>(j, "s"));
  EXPECT_FALSE(TReaderProbe::IsJSONValueOfClass<TJSONString>(j, "n"));
  EXPECT_TRUE(TReaderProbe::IsJSONValueOfClass<TJSONNumber>(j, "n"));
  EXPECT_TRUE(TReaderProbe::IsJSONValueOfClass<TJSONArray>(j, "a"));
  EXPECT_FALSE(TReaderProbe::IsJSONValueOfClass<TJSONArray>(j, "absent"));
}

TEST(TransformDefTest, GoldenJsonWithChildren) {
  TTransformDef* root = Node("root");
  root->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
  Node("c", root);
  // Sixteen numbers with seven decimals, row by row: the translation 1, 2, 3 stands in the fourth
  // row, as the 13th to 15th number.
  std::string t = "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 "
                  "0.0000000 0.0000000 1.0000000 0.0000000 1.0000000 2.0000000 3.0000000 1.0000000";
  EXPECT_EQ(Q("{'Type':'Korvane.DefTypes.TTransformDef','Id':'root','Owner':null,'Transform':'" + t +
              "','Children':[{'Type':'Korvane.DefTypes.TTransformDef','Id':'c','Owner':'root','Transform':'" +
              IdentityText + "'}]}"),
            root->ToJSON()->ToJSON());
  // An empty list is still written.
  TTransformDef* leaf = root->Children()->Items(0);
  // These calls leave c with a list that holds nothing, which is not the same as no list: in the
  // text above c had none yet, and no Children member was written. ClearChildren also frees x.
  leaf->AddChild(Node("x"));
  leaf->ClearChildren();
  EXPECT_NE(std::string::npos, root->ToJSON()->ToJSON().find("\"Children\":[]"));
  root->Free();
}

// The class of a child comes from its Type. A type the reader does not know, such as TDAEMesh, or
// none at all gives a TMeshDef, as the second and third entry of the class list show.
TEST(TransformDefTest, ReadBackWithChildrenOfEachClass) {
  auto o = ParseObject(Q("{'Type':'Korvane.DefTypes.TTransformDef','Id':'root','Owner':null,'Transform':'2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1',"
                         "'Children':["
                         "{'Type':'Korvane.DefTypes.TVertexGroupDef','Id':'g','Owner':'elsewhere'},"
                         "{'Type':'Korvane.DAE.Model.TDAEMesh','Id':'reader'},"
                         "{'Id':'untyped'},"
                         "{'Type':'Korvane.DefTypes.TLightDef','Id':'lamp'},"
                         "{'Type':'Korvane.DefTypes.TCameraDef','Id':'cam'},"
                         "{'Type':'Korvane.DefTypes.TArmatureDef'},"
                         "{'Type':'Korvane.DefTypes.TSegmentDef','Id':'seg'},"
                         "{'Type':'Korvane.DefTypes.TJointDef','Id':'j'},"
                         "{'Type':'Korvane.DefTypes.TSkinDef','Id':'s'},"
                         "{'Type':'Korvane.DefTypes.TTransformDef','Id':'t'},"
                         "{'Type':'Korvane.DefTypes.TMeshDef','Id':'m'}]}"));
  TTransformDef* root = TTransformDef::Create();
  root->FromJSON(nullptr, o.get());
  EXPECT_EQ("root", root->Id());
  EXPECT_EQ(nullptr, root->Owner());
  EXPECT_EQ(TMatrix3D::CreateScaling({2, 2, 2}), root->Transform());
  ASSERT_EQ(11, root->Children()->Count());
  const char* classes[] = {"TVertexGroupDef", "TMeshDef", "TMeshDef",     "TLightDef",     "TCameraDef",   "TArmatureDef",
                           "TSegmentDef",     "TJointDef", "TSkinDef", "TTransformDef", "TMeshDef"};
  for (int i = 0; i < 11; ++i) {
    TTransformDef* child = root->Children()->Items(i);
    EXPECT_EQ(classes[i], child->ClassName()) << i;
    EXPECT_EQ(root, child->Owner()) << i;  // the parent, whatever "Owner" says
    EXPECT_EQ("root", child->OwnerId()) << i;
  }
  // Children get their class's own defaults.
  auto* lamp = dynamic_cast<TLightDef*>(root->Children()->Items(3));
  EXPECT_EQ(100.0f, lamp->Intensity());
  EXPECT_EQ(1.0f, lamp->ConstantAttenuation());
  EXPECT_EQ(180.0f, lamp->SpotCutOff());
  auto* cam = dynamic_cast<TCameraDef*>(root->Children()->Items(4));
  EXPECT_EQ(45.0f, cam->FOV());
  EXPECT_EQ(1000.0f, cam->FarPlane());
  EXPECT_EQ("default", root->Children()->Items(5)->Id());
  // Written and read again: the same text.
  std::string text = root->ToJSON()->ToJSON();
  // The measure is the text written by the first tree, not the input, because the input leaves out
  // members and names a foreign type, which the writer replaces by the class really made.
  TTransformDef* again = TTransformDef::Create();
  again->FromJSON(nullptr, ParseObject(text).get());
  EXPECT_EQ(text, again->ToJSON()->ToJSON());
  root->Free();
  again->Free();
}

TEST(TransformDefTest, ChildrenThatAreNoObjectsAndNoArrays) {
  TTransformDef* n = TTransformDef::Create();
  EXPECT_THROW(n->FromJSON(nullptr, ParseObject(Q("{'Children':[{'Id':'a'},3]}")).get()), EInvalidCast);
  ASSERT_NE(nullptr, n->Children());
  EXPECT_EQ(1, n->Children()->Count());  // read up to the failure
  TTransformDef* m = TTransformDef::Create();
  m->FromJSON(nullptr, ParseObject(Q("{'Children':{'Id':'a'}}")).get());
  EXPECT_EQ(nullptr, m->Children());
  // A failing child is not listed (and not leaked).
  TTransformDef* k = TTransformDef::Create();
  // The inner list fails on the number 1 while its own node is still being read, so that node
  // never reaches k, whose list is made with the first child added.
  EXPECT_THROW(k->FromJSON(nullptr, ParseObject(Q("{'Children':[{'Children':[1]}]}")).get()), EInvalidCast);
  EXPECT_EQ(nullptr, k->Children());
  n->Free();
  m->Free();
  k->Free();
}

TEST(TransformDefTest, NestingIsCapped) {
  // Wraps an empty object in ADepth one-element arrays: a depth of 2 gives
  // {"Children":[{"Children":[{}]}]}. That is ADepth + 1 objects, the outermost included, so
  // MaxDefinitionNesting - 1 makes exactly MaxDefinitionNesting of them, which must still be read.
  auto nested = [](int ADepth, const char* AMember) {
    std::string s;
    for (int i = 0; i < ADepth; ++i) s += std::string("{\"") + AMember + "\":[";
    s += "{}";
    for (int i = 0; i < ADepth; ++i) s += "]}";
    return s;
  };
  TTransformDef* ok = TTransformDef::Create();
  ok->FromJSON(nullptr, ParseObject(nested(MaxDefinitionNesting - 1, "Children")).get());
  ok->Free();
  for (const char* member : {"Children", "Meshes"}) {
    TMeshDef* deep = TMeshDef::Create();
    EXPECT_THROW(deep->FromJSON(nullptr, ParseObject(nested(MaxDefinitionNesting + 5, member)).get()),
                 EDefinitionReadError)
        << member;
    deep->Free();
  }
}

TEST(TransformDefTest, ARefusedTransformLeavesTheOldOneAndStillWrites) {
  // 2.2e59 overflows a Single: the read fails and nothing non-finite stays.
  TTransformDef* node = TTransformDef::Create();
  EXPECT_THROW(node->FromJSON(nullptr, ParseObject(R"({"Id":"n","Transform":"3 0 0 2.2e59 0 2 0 0 0 0 2 0 5 6 7 1"})").get()),
               EDefinitionReadError);
  // The text starts with 3, a valid m11, yet m11 is still the 1 of the identity: a matrix is taken
  // over as a whole or not at all. The refused fourth number belongs to m14.
  EXPECT_TRUE(SameValue(node->Transform().m11, 1.0f));
  EXPECT_TRUE(SameValue(node->Transform().m14, 0.0f));
  EXPECT_NO_THROW(node->ToJSON());
  node->Free();
}

TEST(TransformDefTest, AddRemoveAndClearChildren) {
  GFreed = 0;
  TTransformDef* root = Node("root");
  EXPECT_EQ(nullptr, root->Children());
  TTransformDef* a = TTransformDef::Create<TCountedNode>(root);
  // AddChild returns the index of the child, or -1 for a node that is listed already. A second
  // entry would be freed a second time, since the list frees what it holds.
  EXPECT_EQ(0, root->AddChild(a));
  EXPECT_EQ(-1, root->AddChild(a));
  EXPECT_EQ(1, root->Children()->Count());
  TTransformDef* b = TTransformDef::Create<TCountedNode>(root);
  EXPECT_EQ(1, root->AddChild(b));
  root->RemoveChild(a);
  EXPECT_EQ(1, GFreed);
  EXPECT_EQ(1, root->Children()->Count());
  root->AddChild(TTransformDef::Create<TCountedNode>(root));
  root->ClearChildren();
  // One node freed by RemoveChild and two by ClearChildren make 3. The list itself stays for the
  // next node, which goes with root; root is a plain TTransformDef and is not counted in the 4.
  EXPECT_EQ(3, GFreed);
  EXPECT_NE(nullptr, root->Children());
  root->AddChild(TTransformDef::Create<TCountedNode>(root));
  root->Free();
  EXPECT_EQ(4, GFreed);
}

TEST(TransformDefTest, FindChildByIdIgnoresCaseAndHash) {
  TTransformDef* root = Node("Root");
  TTransformDef* a = Node("Arm", root);
  TTransformDef* hand = Node("Hand", a);
  Node("Leg", root);
  for (const char* id : {"hand", "#HAND", "Hand", "#hand"}) EXPECT_EQ(hand, root->FindChildById(id, false)) << id;
  EXPECT_EQ(nullptr, root->FindChildById("Root", false));
  // One leading # is dropped before the ids are compared, so ##hand becomes #hand and matches
  // nothing. The search covers the nodes below root, not root itself, which is why Root is not
  // found.
  EXPECT_EQ(nullptr, root->FindChildById("##hand", false));
  try {
    root->FindChildById("nothing", true);
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ("transform with id \"nothing\" not found", E.Message());
  }
  // A later match in an enclosing loop wins.
  Node("hand", root);
  // The search meets Hand under Arm first, but the loop over the children of root runs on to index
  // 2, and the match there replaces the earlier one.
  EXPECT_EQ(root->Children()->Items(2), root->FindChildById("HAND", false));
  root->Free();
}

TEST(TransformDefTest, TraverseStopsOnlyTheLoopOfTheParent) {
  TTransformDef* root = Node("root");
  TTransformDef* a = Node("a", root);
  Node("a1", a);
  Node("a2", a);
  TTransformDef* b = Node("b", root);
  Node("b1", b);
  std::vector<std::string> seen;
  // The callback sees a node before the nodes below it, with its parent and its index in that
  // parent's list. Returning false for a1 skips its sibling a2, while the loop one level up goes
  // on to b.
  root->Traverse(true, [&](TTransformDef* AParent, Integer AIndex, TTransformDef* AChild) {
    seen.push_back(AParent->Id() + "/" + std::to_string(AIndex) + ":" + AChild->Id());
    return AChild->Id() != "a1";
  });
  EXPECT_EQ((std::vector<std::string>{"root/0:a", "a/0:a1", "root/1:b", "b/0:b1"}), seen);
  seen.clear();
  root->Traverse(false, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    seen.push_back(AChild->Id());
    return true;
  });
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), seen);
  root->Traverse(true, nullptr);
  root->Free();
}

TEST(TransformDefTest, QualifiedComponentNames) {
  TTransformDef* n = Node("3dNode");
  EXPECT_EQ("_3dNode", n->GetQualifiedComponentName());
  n->IncCopyCount();
  n->IncCopyCount();
  EXPECT_EQ(2, n->CopyCount());
  EXPECT_EQ("_3dNode_Copy2", n->GetQualifiedComponentName());
  TComponent* global = TComponent::Create(nullptr);
  global->SetName("_3dNode");
  RegisterGlobalComponent(global);
  // The clash is looked for on the name without the copy suffix: _3dNode is taken by the global
  // component, so _1 is put in before _Copy2. The component is unregistered before it is freed, so
  // no later name can clash with it.
  EXPECT_EQ("_3dNode_1_Copy2", n->GetQualifiedComponentName());
  UnRegisterGlobalComponent(global);
  global->Free();
  n->Free();
}

TEST(TransformDefTest, OwnersModelsAndTransforms) {
  TModelDef* model = TModelDef::Create();
  model->SetId("model");
  TTransformDef* a = Node("a", model);
  a->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
  TTransformDef* b = Node("b", a);
  b->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
  model->SetTransform(TMatrix3D::CreateTranslation({0, 5, 0}));
  EXPECT_EQ(model, b->GetModel());
  EXPECT_EQ(nullptr, model->GetModel());
  // The product runs from the outermost owner inwards, model * a * b. The order matters, since
  // scaling before or after a translation gives different matrices.
  EXPECT_EQ(TMatrix3D::CreateTranslation({0, 5, 0}) * TMatrix3D::CreateTranslation({1, 0, 0}) *
                TMatrix3D::CreateScaling({2, 2, 2}),
            b->GetAbsoluteTransformation());
  EXPECT_EQ(b->Transform(), b->EvaluateGlobalTransformation());
  // An owner that is no transform definition.
  TMaterialDef* material = TMaterialDef::Create(model);
  // The material is a stranger in the owner chain: GetOwner and the matrix product throw on it,
  // while GetModel gives null and does not go on to the model that owns the material.
  TTransformDef* odd = TTransformDef::Create(material);
  EXPECT_THROW(odd->GetOwner(), EInvalidCast);
  EXPECT_THROW(odd->GetAbsoluteTransformation(), EInvalidCast);
  EXPECT_EQ(nullptr, odd->GetModel());
  odd->SetOwner(a);
  EXPECT_EQ("a", odd->OwnerId());
  odd->SetOwnerDef(nullptr);
  EXPECT_EQ("", odd->OwnerId());
  odd->Free();
  material->Free();
  model->Free();
}

TEST(TransformDefTest, OwnerReadFromJson) {
  TModelDef* model = TModelDef::Create();
  model->SetId("m");
  Node("target", model);
  TTransformDef* n = TTransformDef::Create();
  // Owner is looked up in the model passed in, without regard to case, and OwnerId keeps the
  // spelling of the JSON. The link is a reference only: target does not list n, so n is freed on
  // its own.
  n->FromJSON(model, ParseObject(Q("{'Id':'n','Owner':'TARGET'}")).get());
  EXPECT_EQ("TARGET", n->OwnerId());
  EXPECT_EQ(model->Children()->Items(0), n->GetOwnerRef());
  // A node may not become its own owner (the owner chain would loop).
  model->FromJSON(model, ParseObject(Q("{'Id':'m','Owner':'m'}")).get());
  EXPECT_EQ(nullptr, model->GetOwnerRef());
  EXPECT_EQ("m", model->OwnerId());
  EXPECT_EQ(TMatrix3D::Identity(), model->GetAbsoluteTransformation());
  // Owner null, or no model: no owner object.
  TTransformDef* lone = TTransformDef::Create();
  lone->FromJSON(nullptr, ParseObject(Q("{'Owner':'target'}")).get());
  EXPECT_EQ(nullptr, lone->GetOwnerRef());
  lone->FromJSON(model, ParseObject(Q("{'Owner':null}")).get());
  EXPECT_EQ("", lone->OwnerId());
  // With an owner object and no owner id, the id is the owner's.
  TModelDef* unnamed = TModelDef::Create();
  TTransformDef* child = TTransformDef::Create(unnamed);
  EXPECT_EQ("", child->OwnerId());
  unnamed->SetId("later");
  // The name x matches no node of the model, and the owner given at creation stays. OwnerId then
  // gives that owner's id, not x.
  child->FromJSON(model, ParseObject(Q("{'Owner':'x'}")).get());
  EXPECT_EQ("later", child->OwnerId());
  EXPECT_EQ(unnamed, child->GetOwnerRef());
  unnamed->Free();
  n->Free();
  lone->Free();
  child->Free();
  model->Free();
}

}  // namespace
