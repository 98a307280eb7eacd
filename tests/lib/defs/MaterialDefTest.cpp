// Texture and material definitions and the standalone texture assets they
// resolve.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "DefTestHelpers.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NetEncoding.h"

using namespace Korvane;
using DefTest::ParseObject;
using DefTest::Q;
namespace fs = std::filesystem;

namespace {

// Keeps the members in the order they are stored, so the tests can pin the order in which
// definitions are written.
std::vector<std::string> MemberNames(const TJSONObject* AObject) {
  std::vector<std::string> names;
  for (const TJSONPair* p : *AObject) names.push_back(p->JsonString()->Value());
  return names;
}

// A folder of its own with a 4 x 2 PNG "tex.png" (left half red).
class TTextureFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the string has to be writable and holds
    // the real folder name afterwards.
    std::string pattern = (fs::temp_directory_path() / "korvane-defs-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    Folder = pattern;
    fs::create_directories(Folder / "textures");
    TBitmap* b = TBitmap::Create(4, 2);
    TBitmapData d;
    // The pixels may be touched only between Map and Unmap, and the bitmap is unmapped before it
    // is saved.
    ASSERT_TRUE(b->Map(TMapAccess::Write, d));
    // Columns 0 and 1 are opaque red and columns 2 and 3 opaque blue. The left and right edges
    // differ, so one corner pixel shows whether the image was flipped horizontally.
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) d.SetPixel(x, y, x < 2 ? 0xFFFF0000u : 0xFF0000FFu);
    b->Unmap(d);
    b->SaveToFile((Folder / "textures" / "tex.png").string());
    b->Free();
  }
  void TearDown() override { fs::remove_all(Folder); }
  std::string Path(const char* AName) const { return (Folder / AName).string(); }
  fs::path Folder;
};

// Returns text with single quotes that still has to go through Q before parsing. The original name
// is URL-encoded here, while the tests expect the plain path back from the asset.
std::string AssetJson(const std::string& AOriginal) {
  return "{'Type':'Korvane.AssetsManager.TKorvaneTextureAsset','Id':'{00000000-0000-0000-0000-000000000007}',"
         "'Version':'1.3','Filename':'tex.png','Extension':'.png','OriginalFilename':'" +
         TNetEncoding::URL.Encode(AOriginal) + "'}";
}

TEST_F(TTextureFolder, TextureDefinitionsResolveStandaloneAssetsFromImageFiles) {
  TModelDef* model = TModelDef::Create();
  // The file name has to be set before the definitions are read, because their relative paths are
  // resolved against it at that point.
  model->SetFilename(Path("model.kvn"));
  TMaterialDef* material = TMaterialDef::Create(model, "mat");
  // Relative names are taken from the folder of the model's file.
  const std::string texture = "{'Type':'Korvane.DefTypes.TTextureDef','Id':'t','Channel':4,'Asset':" +
                              AssetJson("textures/tex.png") + "}";
  TTextureDef* a = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  a->FromJSON(model, ParseObject(Q(texture)).get());
  // Channel 4 in the JSON replaces the Diffuse channel the texture was added with.
  EXPECT_EQ(TColorChannelDef::Normal, a->Channel());
  EXPECT_TRUE(a->Flipping().IsEmpty());  // absent "Flipping": no flip
  // The definition that created the asset while reading becomes its owner, and the model lists the
  // asset so that others can find it.
  EXPECT_TRUE(a->IsAssetOwner());
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(a->AssetRef());
  ASSERT_NE(nullptr, asset);
  EXPECT_TRUE(asset->IsStandalone());
  EXPECT_EQ(Path("textures/tex.png"), asset->OriginalFilename());
  ASSERT_EQ(1, model->TextureAssets()->Count());
  // A second definition naming the same file shares the registered asset.
  TTextureDef* b = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  b->FromJSON(model, ParseObject(Q("{'Asset':" + AssetJson("textures/tex.png") + "}")).get());
  EXPECT_EQ(asset, b->AssetRef());
  // Only the first definition owns the asset. A second owner would mean freeing it twice.
  EXPECT_FALSE(b->IsAssetOwner());
  EXPECT_EQ(1, model->TextureAssets()->Count());

  // A standalone asset that holds its bitmap hands out copies.
  TBitmap* copy = a->GetAssetBitmapInstance(false);
  EXPECT_NE(asset->Bitmap(), copy);
  EXPECT_EQ(4, copy->Width());
  copy->Free();

  // A shared asset (not standalone): flips are recorded with the asset, so a
  // second definition wanting the same flip does not undo it, and another
  // Flipping flips back.
  auto* shared = TKorvaneTextureAsset::Create(nullptr);
  // Imported directly and not through a definition, so this asset is not standalone and its bitmap
  // is handed out itself.
  shared->ImportFromStream(Path("textures/tex.png"), nullptr, {});
  // The material has no model and is reachable only through its texture, which is why it is freed
  // below by way of Material(). Passing false leaves the asset's ownership with the test.
  TTextureDef* c = TMaterialDef::Create(nullptr)->AddTexture(TColorChannelDef::Diffuse, shared, false);
  TTextureDef* d = TMaterialDef::Create(nullptr)->AddTexture(TColorChannelDef::Diffuse, shared, false);
  c->SetFlipping({TTextureFlipping::Horizontal});
  d->SetFlipping({TTextureFlipping::Horizontal});
  TBitmap* bitmap = c->GetAssetBitmapInstance(false);
  // Both definitions work on this one bitmap, so a flip made for one is visible to the other.
  EXPECT_EQ(shared->Bitmap(), bitmap);
  // Reads the top left pixel: red as saved, blue once the image is flipped horizontally. The
  // bitmap is mapped afresh on each call because its pixels change in between.
  auto left = [&] {
    TBitmapData data;
    EXPECT_TRUE(bitmap->Map(TMapAccess::Read, data));
    TAlphaColor color = data.GetPixel(0, 0);
    bitmap->Unmap(data);
    return color;
  };
  EXPECT_EQ(0xFF0000FFu, left());
  // The asset is already flipped as d wants it. Flipping again would bring red back to the corner.
  d->GetAssetBitmapInstance(false);
  EXPECT_EQ(0xFF0000FFu, left());
  d->SetFlipping({});
  // Asking for no flip has to undo the recorded one, so the corner turns red again.
  d->GetAssetBitmapInstance(false);
  EXPECT_EQ(0xFFFF0000u, left());
  // The definitions refer to the shared asset without owning it, so they go first and the asset is
  // freed separately.
  c->Material()->Free();
  d->Material()->Free();
  shared->Free();
  model->Free();  // frees the standalone asset once
}

TEST_F(TTextureFolder, AssetsJsonImportAndMissingFiles) {
  TKorvaneTextureAsset* asset = TKorvaneTextureAsset::Create(nullptr);
  EXPECT_THROW(asset->ImportFromStream("", nullptr, {}), EKorvaneAssetsException);
  asset->ImportFromStream(Path("textures/tex.png"), nullptr, {});
  // Importing does not decode the image. The bitmap is made by the first call to Bitmap below,
  // after which the asset reports itself as cached.
  EXPECT_FALSE(asset->Cached());
  EXPECT_EQ("tex.png", asset->Filename());
  EXPECT_EQ(".png", asset->Extension());
  EXPECT_EQ(2, asset->Bitmap()->Height());
  EXPECT_TRUE(asset->Cached());
  auto o = asset->ToJSON();
  // Pins both the set of members and their order in the written text.
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Version", "Filename", "Extension", "OriginalFilename"}),
            MemberNames(o.get()));
  EXPECT_EQ("Korvane.AssetsManager.TKorvaneTextureAsset", o->GetValue("Type")->Value());
  TKorvaneTextureAsset* back = TKorvaneTextureAsset::Create(nullptr);
  back->FromJSON(o.get());
  EXPECT_EQ(asset->Id(), back->Id());
  EXPECT_EQ(asset->OriginalFilename(), back->OriginalFilename());
  // An object that holds nothing but a file name is refused instead of giving a half-filled asset.
  EXPECT_THROW(back->FromJSON(ParseObject(Q("{'Filename':'x'}")).get()), Exception);
  // Nothing to decode: an empty bitmap, never nil.
  TLogCapture log;
  TKorvaneTextureAsset* missing = TKorvaneTextureAsset::Create(nullptr);
  // Importing a missing file does not raise. The problem shows only as log lines, two by the time
  // the bitmap has been asked for.
  missing->ImportFromStream(Path("nothere/none.png"), nullptr, {});
  TBitmap* empty = missing->Bitmap();
  ASSERT_NE(nullptr, empty);
  EXPECT_TRUE(empty->IsEmpty());
  EXPECT_EQ(2u, log.Lines().size());
  TKorvaneTextureAsset* odd = TKorvaneTextureAsset::Create(nullptr);
  odd->ImportFromStream(Path("textures/tex.png"), nullptr, {});
  // The file itself is still a good PNG, so it is the extension that makes decoding raise. An
  // unsupported extension is an error, while a missing file only gives an empty bitmap.
  odd->SetExtension(".pcx");
  EXPECT_THROW(odd->GetBitmap(), EKorvaneAssetsException);
  // None of these assets belongs to a model, so the test frees each one itself.
  for (TKorvaneTextureAsset* a : {asset, back, missing, odd}) a->Free();
}

TEST_F(TTextureFolder, ATextureDefinitionOverAMissingFileRaisesInsteadOfCrashing) {
  TLogCapture log;
  TModelDef* model = TModelDef::Create();
  model->SetFilename(Path("model.kvn"));
  TMaterialDef* material = TMaterialDef::Create(model, "mat");
  TTextureDef* t = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  // Reading succeeds even though the file does not exist. The failure is put off until the bitmap
  // is asked for.
  t->FromJSON(model, ParseObject(Q("{'Asset':" + AssetJson("textures/gone.png") + "}")).get());
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(t->AssetRef());
  ASSERT_NE(nullptr, asset);
  // The asset answers with an empty bitmap; the definition refuses to hand
  // it out, with or without a copy.
  ASSERT_NE(nullptr, asset->Bitmap());
  EXPECT_TRUE(asset->Bitmap()->IsEmpty());
  // Both modes are tried because one hands out the asset's bitmap and the other a copy, and
  // neither may pass on an empty image.
  for (bool clone : {false, true}) EXPECT_THROW(t->GetAssetBitmapInstance(clone), Exception);
  model->Free();
}

// Readers make one owned asset per texture reference; two of them naming the
// same file are both listed with the model, which frees each once.
TEST_F(TTextureFolder, OwnedAssetsSharingAFileNameAreFreedByTheModel) {
  TModelDef* model = TModelDef::Create();
  TKorvaneTextureAsset* assets[3];
  // The loop variable is a reference to the pointer, so the array itself is filled. The three
  // assets are separate objects with the same file name.
  for (TKorvaneTextureAsset*& a : assets) {
    a = TKorvaneTextureAsset::Create(nullptr);
    a->ImportFromStream(Path("textures/tex.png"), nullptr, {});
  }
  TMaterialDef* first = TMaterialDef::Create(model, "first");
  TMaterialDef* second = TMaterialDef::Create(model, "second");
  first->AddTexture(TColorChannelDef::Diffuse, assets[0], true);
  second->AddTexture(TColorChannelDef::Diffuse, assets[1], true);
  second->AddTexture(TColorChannelDef::Normal, assets[1], true);  // the same object: listed once
  // Two owned objects with one name give two entries, since the model has to free both. The asset
  // used by two textures counts once.
  ASSERT_EQ(2, model->TextureAssets()->Count());
  EXPECT_EQ(assets[1], model->TextureAssets()->Items(1));
  // Look-ups by name still answer the first one.
  EXPECT_EQ(assets[0], model->TryGetTextureAsset(assets[2]));
  // An asset the model does not own is listed by name only.
  model->RegisterTextureAsset(assets[2]);
  EXPECT_EQ(2, model->TextureAssets()->Count());
  // Registering found the name already present and added nothing, so the model will not free this
  // asset and the test has to.
  assets[2]->Free();
  model->Free();  // the leak checker sees any owned asset left over
}

TEST(TextureDefTest, WrapsFlipsAndForeignAssets) {
  TMaterialDef* material = TMaterialDef::Create(nullptr);
  TTextureDef* t = material->AddTexture(TColorChannelDef::Diffuse, nullptr, false);
  // A texture made in code starts with a vertical flip, whereas reading JSON without a Flipping
  // member clears it.
  EXPECT_EQ(TTextureFlippings{TTextureFlipping::Vertical}, t->Flipping());
  t->FromJSON(nullptr, ParseObject(Q("{'WrapS':'MIRRORED_REPEAT','WrapT':'wrap','Flipping':'Vertical,Horizontal'}")).get());
  EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, t->WrapS());
  // "wrap" is no known mode, and the result is ClampToEdge instead of an error.
  EXPECT_EQ(TKorvaneTextureWrap::ClampToEdge, t->WrapT());
  EXPECT_EQ((TTextureFlippings{TTextureFlipping::Vertical, TTextureFlipping::Horizontal}), t->Flipping());
  t->FromJSON(nullptr, ParseObject(Q("{}")).get());
  EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, t->WrapS());  // absent: kept
  auto o = t->ToJSON();
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Channel", "Flipping", "WrapS", "WrapT", "Asset"}),
            MemberNames(o.get()));
  // Written as a try block so that the message can be checked too. ADD_FAILURE is reached only if
  // nothing was thrown.
  try {
    t->FromJSON(nullptr, ParseObject(Q("{'Asset':{'Type':'Korvane.AssetsManager.TKorvaneModelAsset'}}")).get());
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("TextureDef contains a not compatible asset: Korvane.AssetsManager.TKorvaneModelAsset", E.Message());
  }
  // Without a Type the reader cannot tell which class of asset to make, so it raises.
  EXPECT_THROW(t->FromJSON(nullptr, ParseObject(Q("{'Asset':{'Id':'x'}}")).get()), Exception);
  // A channel number outside the known ones is reported as a read error and not stored.
  EXPECT_THROW(t->FromJSON(nullptr, ParseObject(Q("{'Channel':15}")).get()), EDefinitionReadError);
  // Without a model an owned asset is freed by its definition.
  auto* asset = TKorvaneTextureAsset::Create(nullptr);
  material->AddTexture(TColorChannelDef::Normal, asset, true);
  TTextureDef* orphan = TTextureDef::Create(nullptr, TColorChannelDef::Diffuse, nullptr, false);
  // A texture definition made without a parent has no way to reach an assets package, so asking
  // for one raises.
  EXPECT_THROW(orphan->GetAssetsPackage(), Exception);
  orphan->Free();
  material->Free();
}

TEST(MaterialDefTest, JsonOrderKindsAndClipping) {
  TModelDef* model = TModelDef::Create();
  model->SetId("model");
  TMaterialDef* m = TMaterialDef::Create(model, "phong");
  EXPECT_EQ(m, model->GetMaterial("phong"));
  m->SetKind(mkPhong);
  // The shading model and UseTexturing are set away from their defaults, yet neither appears in
  // the members below. Reading the text into a new material therefore gives the defaults back.
  m->SetShadingModel(smPBR);
  m->UseTexturing = false;
  auto o = m->ToJSON();
  EXPECT_EQ((std::vector<std::string>{"Type", "Id", "Model", "Kind", "UseOpacity", "Opacity", "DoubleSided",
                                      "Diffuse", "Ambient", "Emissive", "Specular", "SpecPow", "ReflectionColor",
                                      "ReflectionPower", "UseReflection", "RefractionColor", "RefractionPower",
                                      "UseRefraction", "Metallic", "Roughness", "AO", "UseClipping", "Clipping",
                                      "UseAlphaCutoff", "AlphaCutoff"}),
            MemberNames(o.get()));
  EXPECT_EQ("model", o->GetValue("Model")->Value());
  // Read with no model, so the Model member in the text is not resolved and Model() stays null.
  TMaterialDef* back = TMaterialDef::Create(nullptr);
  back->FromJSON(nullptr, o.get());
  EXPECT_EQ(smLambert, back->ShadingModel());  // only custom materials carry it
  EXPECT_TRUE(back->UseTexturing);
  EXPECT_EQ("", back->ToJSON()->GetValue("Model")->Value());  // no model
  EXPECT_EQ(nullptr, back->Model());

  // Setting kind 9 by reading also switches off texturing and lighting, although the JSON names
  // neither.
  back->FromJSON(nullptr, ParseObject(Q("{'Kind':9}")).get());
  EXPECT_FALSE(back->UseTexturing);
  EXPECT_FALSE(back->UseLighting);
  // PBR materials store UseLighting, true when older files lack it.
  back->FromJSON(nullptr, ParseObject(Q("{'Kind':10}")).get());
  // Lighting was off after the previous read, so true here comes from this read and not from an
  // old value.
  EXPECT_TRUE(back->UseLighting);
  back->UseLighting = false;
  auto pbr = back->ToJSON();
  // UseLighting follows directly after Type, Id, Model and Kind, so its index is 4.
  EXPECT_EQ("UseLighting", MemberNames(pbr.get())[4]);
  // A new material is used so that false can only have come from the text.
  TMaterialDef* again = TMaterialDef::Create(nullptr);
  again->FromJSON(nullptr, pbr.get());
  EXPECT_FALSE(again->UseLighting);

  // UseClipping is absent, so it is derived from the plane. The fourth number decides: 2.5
  // switches clipping on, while a plane with only its first number set leaves it off.
  back->FromJSON(nullptr, ParseObject(Q("{'Clipping':'0 0 0 2.5'}")).get());
  EXPECT_TRUE(back->UseClipping);
  back->FromJSON(nullptr, ParseObject(Q("{'Clipping':'1 0 0 0'}")).get());
  EXPECT_FALSE(back->UseClipping);
  EXPECT_THROW(back->FromJSON(nullptr, ParseObject(Q("{'Kind':11}")).get()), EDefinitionReadError);
  // 1e39 is a valid JSON number but lies beyond the largest single, about 3.4e38, so it is refused
  // instead of becoming infinity.
  EXPECT_THROW(back->FromJSON(nullptr, ParseObject(Q("{'SpecPow':1e39}")).get()), EDefinitionReadError);
  // These two were made without a model and are freed here, while the material made with the model
  // goes with it.
  for (TMaterialDef* d : {back, again}) d->Free();
  model->Free();
}

TEST(MaterialDefTest, LayeredSubMaterialsAreOwnedOnce) {
  TModelDef* model = TModelDef::Create();
  TMaterialDef* plain = TMaterialDef::Create(model, "plain");
  TMaterialDef* sub = TMaterialDef::Create(model, "sub");
  // Only a layered material takes sub-materials. The refused call leaves no empty list behind, and
  // sub still belongs to the model.
  EXPECT_THROW(plain->AddLayeredMaterial(sub), Exception);
  EXPECT_EQ(nullptr, plain->Materials());
  TMaterialDef* layered = TMaterialDef::Create(model, "layered");
  layered->SetKind(mkLayered);
  // Ownership moves from the model to the layered material. Staying in both would free sub twice
  // when the model goes.
  layered->AddLayeredMaterial(sub);
  EXPECT_EQ(nullptr, model->GetMaterial("sub"));  // out of the dictionary
  auto o = ParseObject(Q("{'Id':'L2','Kind':7,'Materials':[{'Id':'inner','Kind':1}],"
                         "'Textures':[{'Id':'t'}],'Shaders':[{'Id':'s'}]}"));
  // Created with an empty id. Reading gives it the id L2, and the model has to find it under that
  // name afterwards.
  TMaterialDef* read = TMaterialDef::Create(model, std::string());
  read->FromJSON(model, o.get());
  EXPECT_EQ(read, model->GetMaterial("L2"));
  // The inner material is read with the same model but belongs to its parent, so it must not turn
  // up in the model's dictionary.
  EXPECT_EQ(nullptr, model->GetMaterial("inner"));
  ASSERT_EQ(1, read->Materials()->Count());
  EXPECT_EQ(mkColor, read->Materials()->Items(0)->Kind());
  EXPECT_EQ(1, read->Shaders()->Count());
  const std::vector<std::string> names = MemberNames(read->ToJSON().get());
  // The three lists are written last and in this order, although the text that was read had
  // Materials first.
  EXPECT_EQ((std::vector<std::string>{"Textures", "Shaders", "Materials"}),
            std::vector<std::string>(names.end() - 3, names.end()));
  TMaterialDef* wrong = TMaterialDef::Create(nullptr);
  // The list is empty, yet its mere presence on a material that is not layered raises.
  EXPECT_THROW(wrong->FromJSON(nullptr, ParseObject(Q("{'Kind':0,'Materials':[]}")).get()), Exception);
  wrong->Free();
  // Nesting is capped.
  std::string deep = "{'Kind':7}";
  // The loop wraps the innermost material MaxDefinitionNesting + 1 times, which goes past the cap
  // whether or not the outermost level is counted.
  for (int i = 0; i <= MaxDefinitionNesting; ++i) deep = "{'Kind':7,'Materials':[" + deep + "]}";
  TMaterialDef* nested = TMaterialDef::Create(nullptr);
  EXPECT_THROW(nested->FromJSON(nullptr, ParseObject(Q(deep)).get()), EDefinitionReadError);
  // The failed read leaves the object with its creator, so it still has to be freed here.
  nested->Free();
  model->Free();
}

}  // namespace
