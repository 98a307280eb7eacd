// The model root: collections, look-ups, the whole-model reader and writer.
#include <gtest/gtest.h>

#include "DefTestHelpers.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.h"

using namespace Korvane;
using DefTest::ParseObject;
using DefTest::Q;

namespace {

// Names are gathered in stored order with repeats kept, so comparing the result with a literal
// list checks the order of the members as well as their presence.
std::vector<std::string> MemberNames(const TJSONObject* AObject) {
  std::vector<std::string> names;
  for (const TJSONPair* p : *AObject) names.push_back(p->JsonString()->Value());
  return names;
}

// The lists of lights and armatures stay null until a model has some, while the materials and the
// meta data exist from the start. The written text follows the same split: no "Lights" or
// "Armatures" member, but "Materials" and "MetaData" even when they are empty.
TEST(ModelDefTest, AnEmptyModelReadsAndWritesItsGoldenOrder) {
  TModelDef* model = TModelDef::Create();
  model->FromJSON(ParseObject(Q("{'Type':'Korvane.DefTypes.TModelDef','Id':'m'}")).get());
  EXPECT_EQ("m", model->Id());
  EXPECT_EQ(nullptr, model->Lights());
  EXPECT_EQ(nullptr, model->Armatures());
  EXPECT_EQ(0, model->Materials().Count());
  EXPECT_EQ(0, model->MetaData()->Tags().Count());
  auto o = model->ToJSON();
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Owner", "Transform", "IsStatic", "VertexFormat", "VertexCount",
                                      "VerticesDataType", "Vertices", "IndexFormat", "IndexCount", "IndicesDataType",
                                      "Indices", "VertexIndexMap", "FaceOrientation", "Material", "Filename",
                                      "Materials", "MetaData"}),
            MemberNames(o.get()));
  model->Free();
}

// Every section, each depending on the ones read before it: the mesh on the
// material, the skin on the armature's joints, the stage on a joint, the
// armature's controller list, the light's owner and the segment on later
// nodes.
const char* FullModel =
    "{'Type':'Korvane.DefTypes.TModelDef','Id':'model','Filename':'%2Fmodels%2Fwalker%20one.dae',"
    "'Materials':[{'Id':'skin-mat','Kind':2},{'Kind':1}],"
    "'Children':[{'Type':'Korvane.DefTypes.TMeshDef','Id':'Body','Material':'skin-mat','VertexFormat':'Vertex',"
    "'VertexCount':3,'VerticesDataType':'Values','Vertices':{'Positions':[0,0,0,1,0,0,0,1,0]},'IndexFormat':1,"
    "'IndexCount':3,'IndicesDataType':'Values','Indices':[0,1,2]},"
    "{'Type':'Korvane.DefTypes.TSegmentDef','Id':'seg','Reference':'tail'},"
    "{'Type':'Korvane.DefTypes.TTransformDef','Id':'tail'}],"
    "'Lights':[{'Id':'sun','Owner':'tail','LightType':'Directional'}],"
    "'Cameras':[{'Id':'cam','Owner':'Body','Type':'Orthographic'}],"
    "'Humanoids':[{'Id':'arm','Root':{'Id':'hip','Joints':[{'Id':'knee'}]},'Controllers':['#CTRL']}],"
    "'Controllers':[{'Id':'ctrl','Mesh':'#body','Skin':{'Id':'s','LinkedJoints':[{'Joint':'knee','Weights':'1',"
    "'Indices':'0'}],'Skeleton':'hip'}}],"
    "'Animations':[{'Id':'walk','Stages':[{'Id':'st','Reference':'knee'}]}],"
    "'MetaData':{'Title':'Walker','Polygons':1}}";

// One read of FullModel is checked section by section, then the model is written and read twice
// more. References to nodes that come later in the text have to be settled by the time FromJSON
// returns.
TEST(ModelDefTest, WholeModelReadOrderAndLateResolution) {
  TModelDef* model = TModelDef::Create();
  model->FromJSON(ParseObject(Q(FullModel)).get());
  // Reading undoes the percent encoding, so %2F becomes a slash and %20 a space. The writer gives
  // the space back as "+", which is why the text checked further down is not the text that was
  // read.
  EXPECT_EQ("/models/walker one.dae", model->Filename());
  EXPECT_EQ(1, model->Materials().Count());  // a material without id has no place
  // The mesh was written as "Body" and is found as "body": children are looked up without regard
  // to case.
  auto* body = dynamic_cast<TMeshDef*>(model->FindChildById("body", true));
  ASSERT_NE(nullptr, body->Material());
  EXPECT_EQ(model->GetMaterial("skin-mat"), body->Material()->Reference());
  // A light keeps the model as its owner; a camera takes its "Owner".
  EXPECT_EQ(model, model->FindLightById("sun")->GetOwnerRef());
  EXPECT_EQ(body, model->FindCameraById("cam")->GetOwnerRef());
  EXPECT_EQ(TCameraType::OrthographicCamera, model->FindCameraById("cam")->CameraType());
  ASSERT_NE(nullptr, model->Armatures());  // read from "Humanoids"
  TArmatureDef* arm = model->FindArmatureById("arm");
  // A leading "#" and the case of the letters are ignored, so "#Ctrl" finds the controller "ctrl".
  TControllerDef* ctrl = model->FindControllerById("#Ctrl", true);
  // This target came from the member "Mesh" with the value "#body". Controllers elsewhere in these
  // tests name it with "Target", and both spellings have to be read.
  EXPECT_EQ(body, ctrl->Target());
  // Two ways lead to this controller: the armature's own list names "#CTRL", and the skin's
  // skeleton "hip" belongs to the armature. It must still be listed once.
  EXPECT_EQ(1, arm->Controllers().Count());
  EXPECT_EQ(ctrl, arm->Controllers()[0]);
  EXPECT_EQ(model->FindJointById("knee"), model->FindAnimationById("walk")->FindStageById("st")->Reference());
  EXPECT_EQ(model->FindChildById("tail", true),
            dynamic_cast<TSegmentDef*>(model->FindChildById("seg", true))->Reference());
  EXPECT_EQ("Walker", model->MetaData()->Title());
  // The bookkeeping for references that wait for later nodes exists only during the read and is
  // gone once it succeeds.
  EXPECT_EQ(nullptr, model->LateResolution());

  auto o = model->ToJSON();
  const std::vector<std::string> names = MemberNames(o.get());
  // The last eight names are the model's own sections, after the inherited mesh members. The
  // section read as "Humanoids" is written as "Armatures".
  EXPECT_EQ((std::vector<std::string>{"Filename", "Materials", "Lights", "Cameras", "Armatures", "Controllers",
                                      "Animations", "MetaData"}),
            std::vector<std::string>(names.end() - 8, names.end()));
  EXPECT_EQ("%2Fmodels%2Fwalker+one.dae", o->GetValue("Filename")->Value());
  // Read back, the meta data also holds its "Type" and "Id" tags; from
  // then on the text stays the same.
  TModelDef* again = TModelDef::Create();
  // The second model reads the written object itself, without a detour through text. The third one
  // below is parsed from text, so both ways in are covered.
  again->FromJSON(o.get());
  EXPECT_EQ(model->GetSize(), again->GetSize());
  // The first ToJSON builds an object, the second turns it into text. The text is kept in a string
  // because the object dies at the end of this statement.
  const std::string text = again->ToJSON()->ToJSON();
  TModelDef* third = TModelDef::Create();
  third->FromJSON(ParseObject(text).get());
  EXPECT_EQ(text, third->ToJSON()->ToJSON());
  third->Free();
  again->Free();
  model->Free();
}

// Each case makes FromJSON throw at a different section. A failed read must still leave a model
// that can be queried and freed.
TEST(ModelDefTest, ControllerTargetsAndSectionKinds) {
  struct TCase {
    const char* Json;
    const char* Message;
  };
  const TCase cases[] = {
      {"{'Controllers':[{'Id':'c'}]}", "failed to load controller c - mesh id not set"},
      {"{'Controllers':[{'Id':'c','Target':'ghost'}]}", "transform with id \"ghost\" not found"},
      {"{'Lights':{}}", "Invalid class typecast"},
      {"{'Cameras':[3]}", "Invalid class typecast"},
      {"{'MetaData':[]}", "Invalid class typecast"},
      {"{'Armatures':[{'Id':'a','Controllers':['nope']}]}", "controller with id \"nope\" not found"},
  };
  for (const TCase& c : cases) {
    TModelDef* model = TModelDef::Create();
    try {
      model->FromJSON(ParseObject(Q(c.Json)).get());
      // Reached only when the read did not throw, which is a failure for each of these cases.
      ADD_FAILURE() << c.Json;
    } catch (const Exception& E) {
      // The whole message is compared, not a part of it, so rewording an error in the reader
      // breaks this test.
      EXPECT_EQ(c.Message, E.Message()) << c.Json;
    }
    // The failing path has to drop the late-resolution state too; otherwise it would outlive the
    // read that made it.
    EXPECT_EQ(nullptr, model->LateResolution());
    model->Free();
  }
  // "Armatures" of another kind counts as absent.
  TModelDef* model = TModelDef::Create();
  // The number 5 is passed over and "Humanoids" is read in its place. This is more lenient than
  // "Lights" above, where a value of the wrong kind throws.
  model->FromJSON(ParseObject(Q("{'Armatures':5,'Humanoids':[{'Id':'h'}]}")).get());
  EXPECT_NE(nullptr, model->FindArmatureById("h"));
  model->Free();
}

// The look-ups do not share one rule for ids: children and controllers ignore case and a leading
// "#", lights compare exactly. FindDefById has to combine the kinds and returns the same objects
// as the single look-ups.
TEST(ModelDefTest, LookUps) {
  TModelDef* model = TModelDef::Create();
  model->FromJSON(ParseObject(Q(FullModel)).get());
  EXPECT_EQ(model, model->FindDefById("model"));
  EXPECT_EQ(nullptr, model->FindDefById("skin-mat"));  // materials are not searched
  EXPECT_EQ(model->FindChildById("Body", true), model->FindDefById("#BODY"));
  EXPECT_EQ(model->FindLightById("sun"), model->FindDefById("sun"));
  EXPECT_EQ(model->FindAnimationById("walk"), model->FindDefById("walk"));
  EXPECT_EQ(model->FindControllerById("ctrl", false), model->FindDefById("#CTRL"));
  EXPECT_EQ(model->FindJointById("hip"), model->FindDefById("hip"));
  // The light is stored as "sun", and lights match by exact case, unlike the mesh found as "#BODY"
  // above.
  EXPECT_EQ(nullptr, model->FindLightById("SUN"));
  // An index out of range gives null rather than an exception. With one light, -1 and 1 are the
  // nearest wrong indexes on either side.
  EXPECT_EQ(nullptr, model->GetLight(-1));
  EXPECT_EQ(nullptr, model->GetLight(1));
  EXPECT_EQ(model->FindLightById("sun"), model->GetLight(0));
  TJointDef* hip = model->FindJointById("hip");
  EXPECT_EQ(model->FindArmatureById("arm"), model->GetArmatureBySkeleton(hip));
  // The humanoid name is the same look-up.
  EXPECT_EQ(model->FindArmatureById("arm"), model->GetHumanoidBySkeleton(hip));
  EXPECT_EQ(nullptr, model->GetHumanoidBySkeleton(nullptr));
  EXPECT_EQ(nullptr, model->FindArmatureById(""));
  // Adding a definition that is already listed must not list it again, since the model would then
  // free the same object twice.
  model->AddArmature(model->FindArmatureById("arm"));
  EXPECT_EQ(1, model->Armatures()->Count());
  model->AddLight(model->GetLight(0));
  EXPECT_EQ(1, model->Lights()->Count());  // owned once
  TTransformDef* tail = model->FindChildById("tail", true);
  // The second argument decides how a miss is reported: false returns null, true throws.
  EXPECT_EQ(nullptr, model->FindControllerByTransform(tail, false));
  try {
    model->FindControllerByTransform(tail, true);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("controller for mesh \"tail\" not found", E.Message());
  }
  // A model without any controllers reports the miss in other words than one whose controllers do
  // not match: "transform" here, "mesh" above. The node asked for may belong to another model.
  TModelDef* empty = TModelDef::Create();
  try {
    empty->FindControllerByTransform(tail, true);
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("controller for transform \"tail\" not found", E.Message());
  }
  // The new animation comes back already tied to the model and listed in it, so the test has
  // nothing more to add or free.
  TAnimationDef* added = empty->AddEmptyAnimation("idle");
  EXPECT_EQ(empty, added->Model());
  EXPECT_EQ(added, empty->FindAnimationById("idle"));
  empty->Free();
  model->Free();
}

TEST(ModelDefTest, TextureAssetsMatchByNormalisedNamesAndBitmapCaches) {
  TModelDef* model = TModelDef::Create();
  auto* listed = TKorvaneTextureAsset::Create(nullptr);
  listed->ImportFromStream("C:/models//textures/wood.png", nullptr, {});
  listed->SetIsStandalone(true);
  model->RegisterTextureAsset(listed);
  auto* probe = TKorvaneTextureAsset::Create(nullptr);
  probe->ImportFromStream("C:\\models\\textures\\wood.png", nullptr, {});
  // The two names differ in the kind of slash and in one doubled slash. They compare equal once
  // both are normalised.
  EXPECT_EQ(listed, model->TryGetTextureAsset(probe));
  // Listed by the same bare file name, without normalising the path.
  EXPECT_TRUE(model->TextureAssetExists(probe));
  auto* renamed = TKorvaneTextureAsset::Create(nullptr);
  renamed->ImportFromStream("C:/models//textures/Wood.png", nullptr, {});
  // Only the first letter of the file name differs, so bare names are compared with case.
  EXPECT_FALSE(model->TextureAssetExists(renamed));
  renamed->Free();
  // A definition that is no texture asset, here the model itself, gives null.
  EXPECT_EQ(nullptr, model->TryGetTextureAsset(model));
  model->RegisterTextureAsset(listed);
  EXPECT_EQ(1, model->TextureAssets()->Count());
  probe->Free();

  // A bitmap cache: references to the assets' bitmaps one way, standalone
  // assets that take the pixels over the other.
  TKorvaneBitmapCache cache;
  model->RequestBitmapCache(&cache);
  ASSERT_EQ(1, cache.Count());
  // The cache is still alive when the model is freed at the end of the test, so an entry that
  // owned the bitmap would free it a second time.
  EXPECT_TRUE(cache.Items(0)->IsOnlyRef());
  EXPECT_EQ("C:/models//textures/wood.png", cache.Items(0)->Filename());
  TKorvaneBitmapCache other;
  TKorvaneBitmapCacheEntry* entry = other.AddEntry();
  entry->SetFilename("/tmp/stone.png");
  // A fresh entry already has a bitmap of its own, which can be sized at once.
  entry->Bitmap()->SetSize(2, 2);
  TModelDef* target = TModelDef::Create();
  // Ownership moves here: before the call the entry owns the bitmap, afterwards the new asset does
  // and the entry merely points at it. The pixels are not copied, as the pointer comparison below
  // shows.
  target->ApplyBitmapCache(&other);
  ASSERT_EQ(1, target->TextureAssets()->Count());
  TKorvaneTextureAsset* made = target->TextureAssets()->Items(0);
  EXPECT_TRUE(made->Cached() && made->IsStandalone());
  EXPECT_EQ(entry->Bitmap(), made->Bitmap());
  EXPECT_TRUE(entry->IsOnlyRef());
  target->Free();  // frees the asset and its bitmap; the entry only refers
  // The bitmap is gone by now, so clearing may only drop the entry's pointer and must not touch
  // what it points to.
  other.Clear();
  model->Free();
}

}  // namespace
