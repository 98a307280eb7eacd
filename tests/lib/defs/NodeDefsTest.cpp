// Lights, cameras, segments, meta data, the bitmap cache and load options.
#include <gtest/gtest.h>

#include <cmath>

#include "DefTestHelpers.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;
using DefTest::ParseObject;
using DefTest::Q;

namespace {

// The member names of a JSON object in order.
std::vector<std::string> MemberNames(const TJSONObject* AObject) {
  std::vector<std::string> names;
  // Repeated names stay in the result, which is how the lists below can show "Owner" or "Type"
  // twice.
  for (const TJSONPair* p : *AObject) names.push_back(p->JsonString()->Value());
  return names;
}

// A light is written, read into a second light and written again. The two texts must be identical,
// which covers every written member without naming each one.
TEST(LightDefTest, JsonMemberOrderRoundTripAndRegistration) {
  TModelDef* model = TModelDef::Create();
  model->SetId("model");
  // Creating a light with a model as its argument already adds it to the model's lights. No
  // separate call is needed, and freeing the model frees the light.
  TLightDef* light = TLightDef::Create(model);
  ASSERT_EQ(1, model->Lights()->Count());
  light->SetId("sun");
  light->SetLightType(TLightType::Spot);
  light->SetIntensity(5);
  light->SetDiffuse({0.5f, 0.25f, 1, 1});
  auto o = light->ToJSON();
  // "Owner" stands twice because the light writes its own after the members shared with other
  // nodes. A reader or a comparison must not rely on unique names.
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Owner", "LightType", "Direction", "Diffuse",
                                      "Ambient", "Specular", "Intensity", "ConstantAttenuation", "LinearAttenuation",
                                      "QuadraticAttenuation", "ScatteringIntensity", "ScatteringExposure",
                                      "ScatteringDecay", "ScatteringDensity", "SpotCutOff", "SpotExponent"}),
            MemberNames(o.get()));
  EXPECT_EQ("Spot", o->GetValue("LightType")->Value());
  // Colours are written as four numbers with four decimals, so values finer than that would not
  // survive a round trip. The ones chosen here do.
  EXPECT_EQ("0.5000 0.2500 1.0000 1.0000", o->GetValue("Diffuse")->Value());

  TLightDef* back = TLightDef::Create(model);
  back->FromJSON(model, o.get());
  EXPECT_EQ(TLightType::Spot, back->LightType());
  EXPECT_EQ(5.0f, back->Intensity());
  EXPECT_EQ(o->ToJSON(), back->ToJSON()->ToJSON());
  // Without "LightType" a light is a point light, whatever it was.
  back->FromJSON(model, ParseObject(Q("{'Id':'x'}")).get());
  EXPECT_EQ(TLightType::Point, back->LightType());
  model->Free();
}

// Without an id the name is made up from a prefix for the kind of node. With one, the id is turned
// into an identifier.
TEST(LightDefTest, ComponentNames) {
  TLightDef* light = TLightDef::Create();
  // find returns 0 only when the name begins with the prefix; a missing prefix gives npos, and one
  // further in gives its position.
  EXPECT_EQ(0u, light->GetQualifiedComponentName().find("Light_"));
  light->SetId("2nd lamp");
  // The space becomes an underscore, and another goes in front because an identifier cannot start
  // with a digit: "2nd lamp" gives "_2nd_lamp".
  EXPECT_EQ("_2nd_lamp", light->GetQualifiedComponentName());
  light->Free();
  TCameraDef* camera = TCameraDef::Create();
  EXPECT_EQ(0u, camera->GetQualifiedComponentName().find("Camera_"));
  camera->Free();
}

TEST(CameraDefTest, TypeFromTheLastTypeMemberAndOwnerAtLateResolution) {
  TModelDef* model = TModelDef::Create();
  model->SetId("model");
  TMeshDef* body = TMeshDef::Create(model);
  body->SetId("body");
  // The mesh has to be among the model's children before the late resolution below, which looks
  // the owner up by id.
  model->AddChild(body);
  TCameraDef* camera = TCameraDef::Create(model);
  camera->SetCameraType(TCameraType::OrthographicCamera);
  auto o = camera->ToJSON();
  // A default camera writes the double of the single 1.777778.
  EXPECT_EQ("1.77777802944183", o->GetValue("AspectRatio")->Value());
  // "Type" is written twice, first with the class name and then with the kind of camera. The
  // reader therefore has to take the last one.
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Owner", "Transform", "Owner", "Type", "Target", "FOV",
                                      "AspectRatio", "NearPlane", "FarPlane"}),
            MemberNames(o.get()));

  TCameraDef* back = TCameraDef::Create(model);
  back->FromJSON(model, o.get());
  EXPECT_EQ(TCameraType::OrthographicCamera, back->CameraType());
  // The only "Type" here is the class name, which names no kind of camera, so the reader falls
  // back to perspective although this camera was orthographic. Of the two "Owner" members the
  // first counts.
  back->FromJSON(model, ParseObject(Q("{'Type':'Korvane.DefTypes.TCameraDef','Owner':'body','Owner':'model'}")).get());
  EXPECT_EQ(TCameraType::PerspectiveCamera, back->CameraType());
  // Reading stores just the id of the owner. The reference stays null until the late step, as the
  // owner may not have been read yet.
  EXPECT_EQ(nullptr, back->GetOwnerRef());
  EXPECT_EQ("body", back->OwnerId());
  // The id was kept during the read, so this step works without the JSON object.
  back->LateResolveFromJSON(model, nullptr);
  EXPECT_EQ(body, back->GetOwnerRef());
  model->Free();
}

TEST(NonFiniteTest, ReadersRefuseAndWritersNameTheMember) {
  TModelDef* model = TModelDef::Create();
  TLightDef* light = TLightDef::Create(model);
  // The number is valid JSON and fits a double, but it is beyond the largest single, about 3.4e38,
  // and would turn into infinity.
  EXPECT_THROW(light->FromJSON(model, ParseObject(Q("{'Intensity':1e39}")).get()), EDefinitionReadError);
  // The setter takes infinity without complaint, so the check has to come from the writer, as the
  // last point before the value reaches a file.
  light->SetIntensity(INFINITY);
  try {
    (void)light->ToJSON();
    ADD_FAILURE() << "no error";
  } catch (const EDefinitionWriteError& E) {
    EXPECT_NE(std::string::npos, E.Message().find("TLightDef"));
  }
  TTransformDef* node = TTransformDef::Create();
  node->SetId("n");
  // One bad element among the sixteen is enough to refuse the matrix.
  EXPECT_THROW(node->FromJSON(nullptr, ParseObject(Q("{'Transform':'1e39 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1'}")).get()),
               EDefinitionReadError);
  TMatrix3D m = TMatrix3D::Identity();
  // 3e38 still fits a single. Scaling by 10 gives 3e39, which does not, so the infinity arises
  // from arithmetic on finite values and not from input.
  m.m41 = 3e38f;
  node->SetTransform(m * TMatrix3D::CreateScaling({10, 10, 10}));  // overflows
  try {
    (void)node->ToJSON();
    ADD_FAILURE() << "no error";
  } catch (const EDefinitionWriteError& E) {
    // The error gives both the id of the node and the member, so the bad value can be found in a
    // large model.
    EXPECT_NE(std::string::npos, E.Message().find("\"n\""));
    EXPECT_NE(std::string::npos, E.Message().find("Transform"));
  }
  // One mesh serves both texts, so a refused read must leave it fit for the next. The second text
  // has sound positions and a bad normal, which shows that the check covers more than positions.
  TMeshDef* mesh = TMeshDef::Create();
  for (const char* text : {"{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Values',"
                           "'Vertices':{'Positions':[1e39,0,0]}}",
                           "{'VertexFormat':'Vertex,Normal','VertexCount':1,'VerticesDataType':'Values',"
                           "'Vertices':{'Positions':[0,0,0],'Normals':[0,-1e300,0]}}"})
    EXPECT_THROW(mesh->FromJSON(nullptr, ParseObject(Q(text)).get()), EDefinitionReadError) << text;
  // The node and the mesh were created without a model and have to be freed by hand; the light
  // goes with its model.
  node->Free();
  mesh->Free();
  model->Free();
}

// The segment stands before the node it refers to, so the reference cannot be settled while the
// segment itself is being read.
TEST(SegmentDefTest, ReferenceLaterInTheFileResolvesLate) {
  auto o = ParseObject(Q("{'Type':'Korvane.DefTypes.TModelDef','Id':'m','Children':["
                         "{'Type':'Korvane.DefTypes.TSegmentDef','Id':'seg','Reference':'target'},"
                         "{'Type':'Korvane.DefTypes.TTransformDef','Id':'Target'}]}"));
  TModelDef* model = TModelDef::Create();
  model->FromJSON(o.get());
  auto* seg = dynamic_cast<TSegmentDef*>(model->FindChildById("seg", true));
  ASSERT_NE(nullptr, seg);
  EXPECT_EQ("target", seg->ReferenceId());
  EXPECT_EQ(model->FindChildById("Target", true), seg->Reference());
  // The id is written as it was read, "target", and not in the spelling of the node found,
  // "Target".
  EXPECT_EQ("target", seg->ToJSON()->GetValue("Reference")->Value());
  model->Free();
}

// Tags keep the kind of their JSON value, and their names lose surrounding blanks and quotes. The
// two members of the definition itself must stay apart from them in both directions.
TEST(MetaDefTest, TagsFromJsonKindsAndRoundTrip) {
  TModelMetaDef* meta = TModelMetaDef::Create();
  meta->FromJSON(nullptr, ParseObject(Q("{'Type':'Korvane.DefTypes.TModelMetaDef','Id':'meta',' \\\"Id\\\" ':'tag','Polygons':12,"
                                        "'Scale':1.5,'Mobile':true,'Big':5000000000,'Exp':1e3,"
                                        "'Huge':99999999999999999999999,' \\\"Quoted\\\" ':'x','Nothing':null}"))
                          .get());
  // "Type" and "Id" (however quoted) are the definition's members, not tags.
  EXPECT_TRUE(meta->GetTag("Type").IsEmpty());
  // An absent tag gives an empty value rather than an error.
  EXPECT_TRUE(meta->GetTag("Id").IsEmpty());
  // The odd key with blanks and quotes also comes down to "Id", yet its value "tag" does not
  // replace "meta".
  EXPECT_EQ("meta", meta->Id());
  EXPECT_EQ(12, meta->Polygons());
  // Whole numbers are kept as 64-bit integers even when they are as small as 12.
  EXPECT_EQ(tkInt64, meta->GetTag("Polygons").Kind());
  EXPECT_DOUBLE_EQ(1.5, meta->GetTagAsFloat("Scale"));
  EXPECT_TRUE(meta->GetTagAsBool("Mobile"));
  EXPECT_EQ(5000000000, meta->GetTagAsInt64("Big"));  // 64-bit both ways
  EXPECT_EQ(tkFloat, meta->GetTag("Exp").Kind());     // exponent form reads as a float
  EXPECT_DOUBLE_EQ(1000, meta->GetTagAsFloat("Exp"));
  // This number is too large for a 64-bit integer, whose limit is about 9.2e18, so it is read as a
  // float instead of failing.
  EXPECT_DOUBLE_EQ(1e23, meta->GetTagAsFloat("Huge"));
  EXPECT_EQ("x", meta->GetTagAsString("Quoted"));
  EXPECT_TRUE(meta->GetTag("Nothing").IsEmpty());

  auto o = meta->ToJSON();
  // Tags are written in the order in which they were read. "Nothing" is missing because a null
  // leaves no tag with a value.
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Polygons", "Scale", "Mobile", "Big", "Exp", "Huge", "Quoted"}),
            MemberNames(o.get()));
  EXPECT_EQ("meta", o->GetValue("Id")->Value());
  EXPECT_EQ("5000000000", o->GetValue("Big")->Value());
  TModelMetaDef* back = TModelMetaDef::Create();
  back->FromJSON(nullptr, o.get());
  EXPECT_EQ(5000000000, back->GetTagAsInt64("Big"));
  // A record such as a point is refused when it is set, so the writer does not meet it later.
  EXPECT_THROW(meta->SetTag("bad", TValue::From(TPoint3D{})), Exception);
  // A tag set under a member's name is not written over the member.
  meta->SetTagAsString("Type", "other");
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Polygons", "Scale", "Mobile", "Big", "Exp", "Huge", "Quoted"}),
            MemberNames(meta->ToJSON().get()));
  EXPECT_EQ("Korvane.DefTypes.TModelMetaDef", meta->ToJSON()->GetValue("Type")->Value());
  meta->Free();
  back->Free();
}

TEST(BitmapCacheTest, FindBitmapByFullThenBareName) {
  TKorvaneBitmapCache cache;
  TKorvaneBitmapCacheEntry* bare = cache.AddEntry();
  bare->SetFilename("wood.png");
  TKorvaneBitmapCacheEntry* full = cache.AddEntry();
  full->SetFilename("/models/wood.png");
  // The full name wins even though the entry with the bare name was added first.
  EXPECT_EQ(full, cache.FindBitmap("/models/wood.png"));
  // No entry has this path, so the search falls back to the file name alone and gives the entry
  // stored as "wood.png".
  EXPECT_EQ(bare, cache.FindBitmap("/other/wood.png"));
  EXPECT_EQ(nullptr, cache.FindBitmap("/models/Wood.png"));
  // A reference-only entry does not own (nor free) its bitmap.
  TBitmap* shared = TBitmap::Create(2, 2);
  // The entry gets a new name along with the reference, and from here on the bitmap remains the
  // test's to free.
  full->SetBitmapReference("shared.png", shared);
  EXPECT_TRUE(full->IsOnlyRef());
  full->SetBitmap(nullptr);  // ignored
  EXPECT_EQ(shared, full->Bitmap());
  cache.Clear();
  // Reading the width after Clear shows that the bitmap outlived its entry.
  EXPECT_EQ(2, shared->Width());
  shared->Free();
}

// The extension can come from the file name or be given outright. Animations and storages report a
// refusal with -1 and otherwise leave the options as they were.
TEST(LoadOptionsTest, ExtensionAnimationsAndStorage) {
  TKorvaneLoadOptions a = TKorvaneLoadOptions::Create("dir.v2/model.dae", nullptr, nullptr);
  EXPECT_EQ(".dae", a.GetExtension());
  EXPECT_TRUE(a.ImportLights && a.ImportCameras && a.ImportAnimations);
  EXPECT_EQ(".kvn", TKorvaneLoadOptions::Create("model.dae", ".kvn", nullptr, nullptr).GetExtension());
  // The dot in the folder name does not count: only the part after the last slash can hold an
  // extension.
  EXPECT_EQ("", TKorvaneLoadOptions::Create("dir.v2/model", nullptr, nullptr).GetExtension());
  EXPECT_EQ(DefaultAnimationCaching, TKorvaneLoadOptions::Create("m", DefaultAnimationCaching, nullptr, nullptr).Caching);

  // Switched off first, so that the check below can tell whether a failed AddAnimation turned it
  // back on.
  a.ImportAnimations = false;
  EXPECT_EQ(-1, a.AddAnimation("/nonexistent/walk.dae"));
  EXPECT_FALSE(a.ImportAnimations);
  TMemoryStream s1, s2;
  EXPECT_EQ(-1, a.AddStorage("x", nullptr));
  // The refused null stream took no place, so the first real one gets index 0.
  EXPECT_EQ(0, a.AddStorage("tex", &s1));
  EXPECT_EQ(1, a.AddStorage("tex", &s2));
  // A name may be added twice, and the look-up then gives the earlier stream. Both streams live on
  // the stack, so the options must not free them.
  EXPECT_EQ(&s1, a.GetStorage("tex"));
  EXPECT_EQ(nullptr, a.GetStorage("Tex"));
}

}  // namespace
