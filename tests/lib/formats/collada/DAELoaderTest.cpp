// The ".dae" loader on sample documents that no one here wrote, plain and
// zipped, and the loader's own steps.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "DAETestHelpers.h"
#include "platform/UnsizedStreams.h"
#include "lib/assets/Korvane.Utils.Zip.h"
#include "lib/formats/collada/Korvane.DAE.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace DAETest;

namespace {

// Loads without a package, so the caller owns the result. If the definition is of another class it
// is freed here and the returned pointer is null, which callers have to check.
TObjectPtr<TDAEModel> LoadSample(const std::string& AName) {
  TModelDef* def = TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, SampleFolder + AName);
  auto* model = dynamic_cast<TDAEModel*>(def);
  if (!model && def) def->Free();
  return TObjectPtr<TDAEModel>(model);
}

// Walks the whole model and adds up index counts divided by three. A vertex group also passes the
// cast to TMeshDef, so it is excluded by a second cast.
Integer Triangles(TDAEModel* AModel) {
  Integer n = 0;
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    if (auto* mesh = dynamic_cast<TMeshDef*>(AChild); mesh && !dynamic_cast<TVertexGroupDef*>(AChild))
      n += IndexCount(mesh) / 3;
    // Keeps the traversal going.
    return true;
  });
  return n;
}

// A model may have no list at all for a kind of object; that counts as zero.
Integer CountOf(const auto* AList) { return AList ? AList->Count() : 0; }

// A folder that lives as long as the object. Its name holds the process id, which keeps test
// processes running side by side apart. Two objects alive at once in one process would share the
// folder, and the first one destroyed would delete it for both.
class TTempFolder {
 public:
  TTempFolder() : Path(TPath::Combine(TPath::GetTempPath(), "dae-loader-" + std::to_string(::getpid()))) {
    TDirectory::CreateDirectory(Path);
  }
  ~TTempFolder() { TDirectory::Delete(Path, true); }
  std::string File(const std::string& AName) const { return TPath::Combine(Path, AName); }
  std::string Path;
};

// A matrix channel animating the joint "bone" over one second.
const char* const BoneAnimation =
    "<library_animations><animation id='a'><source id='i'><float_array count='2'>0 1</float_array></source>"
    "<source id='o'><float_array count='32'>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 1 0 0 2 0 1 0 0 0 0 1 0 0 0 0 1"
    "</float_array><technique_common><accessor stride='16'/></technique_common></source>"
    "<sampler id='s'><input semantic='INPUT' source='#i'/><input semantic='OUTPUT' source='#o'/></sampler>"
    "<channel source='#s' target='bone/transform'/></animation></library_animations>";

// A quad textured with "tex.png" (next to the document), a joint "bone" and
// its animation. ATriangles replaces the quad's primitive (a broken one
// makes the load fail after the texture was imported).
std::string TexturedDocument(const std::string& ATriangles = "<triangles count='2' material='m'>"
                                                             "<input semantic='VERTEX' source='#g-v'/>"
                                                             "<p>0 1 2 0 2 3</p></triangles>") {
  // The texture is reached in steps: the diffuse channel names sampler "smp", which names surface
  // "surf", which names image "img" and so tex.png. The triangles use the symbol "m", which the
  // scene binds to material "mat".
  return Doc("<library_images><image id='img'><init_from>tex.png</init_from></image></library_images>"
             "<library_effects><effect id='fx'><profile_COMMON>"
             "<newparam sid='surf'><surface type='2D'><init_from>img</init_from></surface></newparam>"
             "<newparam sid='smp'><sampler2D><source>surf</source></sampler2D></newparam>"
             "<technique sid='common'><phong><diffuse><texture texture='smp'/></diffuse></phong></technique>"
             "</profile_COMMON></effect></library_effects>"
             "<library_materials><material id='mat'><instance_effect url='#fx'/></material></library_materials>" +
             QuadGeometry(ATriangles) + BoneAnimation +
             "<library_visual_scenes><visual_scene id='s'>"
             "<node id='n'><instance_geometry url='#g'><bind_material><technique_common>"
             "<instance_material symbol='m' target='#mat'/></technique_common></bind_material>"
             "</instance_geometry></node><node id='bone' sid='bone' type='JOINT'/>"
             "</visual_scene></library_visual_scenes>");
}

// Nothing is drawn on the bitmap, since the tests need only an image file that loads.
void WritePng(const std::string& APath) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(2, 2));
  bitmap->SaveToFile(APath);
}

// The definition stored for AAsset in its package's archive, as JSON.
std::unique_ptr<TJSONObject> StoredJSON(TKorvaneAssetsPackage* APackage, TKorvaneModelAsset* AAsset) {
  // The trailing slash keeps the prefix test from accepting a folder whose name merely begins with
  // this path.
  const std::string folder = AAsset->GetArchivePath() + "/";
  for (const std::string& name : APackage->Archive()->FileNames()) {
    // Takes the first file lying directly in the asset's folder. Another slash after the prefix
    // means a subfolder, and asset.json describes the asset rather than the model.
    if (!name.starts_with(folder) || name.find('/', folder.size()) != std::string::npos ||
        name.ends_with("asset.json"))
      continue;
    TBytesStream data;
    TZipHeader header;
    APackage->Archive()->ReadToStream(name, &data, header, PackageDataBudget);
    data.SetPosition(0);
    return TKorvaneLoaderKVN::ReadJSON(&data);
  }
  // Tells the caller that the asset has no stored definition.
  return nullptr;
}

}  // namespace

TEST(DAESamples, CountsFromTheFilesThemselves) {
  // A triangle count of -1 means that it is not checked. Stages are those of the current
  // animation, so 0 stands both for no current animation and for one without stages.
  struct {
    const char* File;
    Integer Triangles, Lights, Cameras, Images, Stages;
  } cases[] = {
      {"duck.dae", 4212, 1, 1, 1, 0},
      {"sphere.dae", 760, 0, 0, 0, 0},
      {"cube_UTF8BOM.dae", 12, 2, 2, 0, 0},
      {"cube_UTF16LE.dae", 12, 2, 2, 0, 0},
      {"cameras.dae", 0, 0, 3, 0, 0},
      {"lights.dae", 0, 5, 0, 0, 0},
      {"box_nested_animation.dae", 12, 0, 0, 0, 1},
      {"library_animation_clips.dae", -1, 0, 0, 0, 12},
      {"anims_with_full_rotations_between_keys.DAE", -1, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    TObjectPtr<TDAEModel> m;
    ASSERT_NO_THROW(m = LoadSample(c.File)) << c.File;
    ASSERT_NE(m, nullptr) << c.File;
    EXPECT_EQ(m->Filename(), SampleFolder + c.File);
    // The guard belongs to this check only; the other counts are compared for each sample.
    if (c.Triangles >= 0) {
      EXPECT_EQ(Triangles(m.get()), c.Triangles) << c.File;
    }
    EXPECT_EQ(CountOf(m->Lights()), c.Lights) << c.File;
    EXPECT_EQ(CountOf(m->Cameras()), c.Cameras) << c.File;
    EXPECT_EQ(static_cast<Integer>(m->ImageList().size()), c.Images) << c.File;
    const Integer stages = m->CurrentAnimation() ? CountOf(m->CurrentAnimation()->Stages()) : 0;
    EXPECT_EQ(stages, c.Stages) << c.File;
  }
}

TEST(DAESamples, LightsAndCamerasOfTheSamples) {
  TObjectPtr<TDAEModel> lights = LoadSample("lights.dae");
  const TLightType types[] = {TLightType::Point, TLightType::Directional, TLightType::Spot, TLightType::Point,
                              TLightType::Point};
  // The list keeps a fixed order, so lights can be compared by position; below, two of them are
  // looked up by their id instead.
  for (Integer i = 0; i < 5; ++i) EXPECT_EQ(lights->GetLight(i)->LightType(), types[i]) << i;
  TLightDef* spot = lights->FindLightById("Spot-light");
  EXPECT_FLOAT_EQ(spot->SpotExponent(), 45);
  EXPECT_FLOAT_EQ(spot->SpotCutOff(), 0.15f);
  EXPECT_FLOAT_EQ(lights->FindLightById("Lamp-light")->QuadraticAttenuation(), 0.00111109f);
  // The cube's lights have no <extra>: opaque black.
  TObjectPtr<TDAEModel> cube = LoadSample("cube_UTF8BOM.dae");
  EXPECT_EQ(cube->GetLight(0)->Diffuse().ToAlphaColor(), 0xFF000000u);
  TObjectPtr<TDAEModel> cameras = LoadSample("cameras.dae");
  EXPECT_FLOAT_EQ(cameras->GetCamera(0)->FOV(), 49.13434f);
  EXPECT_EQ(cameras->GetCamera(1)->CameraType(), TCameraType::OrthographicCamera);
  EXPECT_FLOAT_EQ(cameras->GetCamera(1)->FOV(), 3);
  EXPECT_FLOAT_EQ(cameras->GetCamera(2)->FarPlane(), 50);
}

TEST(DAESamples, TheDuckIsTexturedAndPlaced) {
  TObjectPtr<TDAEModel> duck = LoadSample("duck.dae");
  ASSERT_EQ(duck->ImageList().size(), 1u);
  // The document's image path has been resolved against the folder of the document itself.
  EXPECT_EQ(duck->ImageList()[0]->Asset()->OriginalFilename(), SampleFolder + "duckCM.tga");
  auto* mesh = dynamic_cast<TDAEMesh*>(duck->Children()->Items(0));
  ASSERT_NE(mesh->Material(), nullptr);
  TMaterialDef* material = mesh->Material()->Reference();
  // The mesh holds a reference to its material, and here it has to be resolved to the definition.
  ASSERT_NE(material, nullptr);
  EXPECT_TRUE(material->TextureChannelExists(TColorChannelDef::Diffuse));
  EXPECT_EQ(VertexCount(mesh) > 0, true);
}

// A zip archive of the given entries (name, content).
TBytes ZipOf(const std::vector<std::pair<std::string, std::string>>& AEntries) {
  TBytesStream stream;
  TKorvaneZipFile zip;
  zip.Open(&stream, zmWrite);
  for (const auto& [name, text] : AEntries) zip.Add(TBytes(text.begin(), text.end()), name);
  // Closing writes the central directory at the end of the archive. The bytes taken from the
  // stream before that would not be a readable zip file.
  zip.Close();
  return stream.Bytes();
}

TEST(DAELoader, AZippedDocumentIsTheEntryDaeElseTheOneTopLevelDaeFile) {
  // A quad of two triangles; the other entries would not read.
  const std::string quad = Doc(QuadGeometry("<triangles count='2'><input semantic='VERTEX' source='#g-v'/>"
                                            "<p>0 1 2 0 2 3</p></triangles>") +
                               "<library_visual_scenes><visual_scene id='s'><node id='n'>"
                               "<instance_geometry url='#g'/></node></visual_scene></library_visual_scenes>");
  // Put into the entries that should be passed over. If the loader picked one of them, parsing
  // would fail and the test with it.
  const std::string broken = "not a document";
  struct TCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Entries;
    std::string Error;  // empty: the quad loads
  };
  const std::vector<TCase> cases = {
      {"the entry .dae first", {{"model.dae", broken}, {".DAE", quad}}, ""},
      {"one top-level document in any case", {{"readme.txt", broken}, {"Model.Dae", quad}}, ""},
      {"documents in folders do not count", {{"sub/other.dae", broken}, {"model.dae", quad}}, ""},
      {"none", {{"readme.txt", broken}, {"sub/model.dae", quad}},
       "zip archive \"a.zip\" holds no COLLADA document (.dae)"},
      {"several", {{"a.dae", quad}, {"b.DAE", quad}},
       "zip archive \"a.zip\" holds several COLLADA documents: a.dae, b.DAE"},
  };
  // The error cases compare the whole message; the others must give the quad. In the first one
  // ".DAE" wins although model.dae comes before it, so the choice does not follow the order of
  // entries.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(ZipOf(c.Entries));
    if (!c.Error.empty()) {
      EXPECT_EQ(c.Error, ErrorOf<EZipException>([&] {
                  TObjectPtr<TModelDef> m(TKorvaneLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "a.zip", ".dae"));
                }));
      continue;
    }
    // The extension is passed separately because the stream's name ends in ".zip".
    TObjectPtr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(&stream, nullptr, "a.zip", ".dae"));
    auto* model = dynamic_cast<TDAEModel*>(def.get());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(2, Triangles(model));
  }
}

TEST(DAELoader, AZippedDocumentIsBoundedByTheBudget) {
  // The padding gives the document a size well above that of its few tags. The limit is compared
  // with this unpacked size.
  const std::string document = Doc(std::string(2000, ' '));
  const auto size = static_cast<int64_t>(document.size());
  TBytesStream stream(ZipOf({{"model.dae", document}}));
  std::unique_ptr<TStream> holder;
  // The limit is inclusive: one byte less than the document is refused, while the exact size
  // passes further down.
  EXPECT_EQ(Format(SZipEntryTooLarge, {"model.dae", size - 1}), ErrorOf<EZipException>([&] {
              TKorvaneLoaderDAE::DocumentStream(&stream, "a.zip", holder, size - 1);
            }));
  // A refused entry leaves nothing in the caller's holder.
  EXPECT_EQ(nullptr, holder);
  // The same stream is used again, so the refused attempt must leave it readable. The holder has
  // to outlive the returned pointer, because it may own the stream behind it.
  TStream* read = TKorvaneLoaderDAE::DocumentStream(&stream, "a.zip", holder, size);
  ASSERT_NE(nullptr, read);
  EXPECT_EQ(size, read->Size());
}

// Plain and zipped documents load from streams that cannot seek as from
// memory: the loader reads their first bytes ahead rather than going back.
// An archive from such a stream is read into memory within the budget; a
// larger one, and a stream that is not at its start, are refused naming
// the stream.
TEST(DAELoader, DocumentsLoadFromStreamsThatCannotSeek) {
  const std::string quad = Doc(QuadGeometry("<triangles count='2'><input semantic='VERTEX' source='#g-v'/>"
                                            "<p>0 1 2 0 2 3</p></triangles>") +
                               "<library_visual_scenes><visual_scene id='s'><node id='n'>"
                               "<instance_geometry url='#g'/></node></visual_scene></library_visual_scenes>");
  const TBytes archive = ZipOf({{"model.dae", quad}});
  // The same quad as plain text and as an archive, so both ways of reading meet each kind of
  // stream.
  const TBytes forms[] = {TBytes(quad.begin(), quad.end()), archive};
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    for (const TBytes& bytes : forms) {
      // Comparing addresses tells the two forms apart. It works because the array's elements are
      // not the archive object itself, so only the plain wording can appear for them.
      SCOPED_TRACE(testing::Message() << kind.Name << (&bytes == &archive ? ", zipped" : ", plain"));
      kind.Through(bytes, [&](TStream* S) {
        TObjectPtr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(S, nullptr, "a.dae", ".dae"));
        auto* model = dynamic_cast<TDAEModel*>(def.get());
        ASSERT_NE(model, nullptr);
        EXPECT_EQ(2, Triangles(model));
      });
    }
  }
  const auto size = static_cast<int64_t>(archive.size());
  TestStreams::ThroughPipe(archive, [&](TStream* S) {
    std::unique_ptr<TStream> holder;
    // The budget here applies to the archive's own bytes, not to the document in it, and is set
    // one byte too small.
    EXPECT_EQ(Format("zip archive \"a.zip\" read from a stream that cannot seek is larger than %d bytes", {size - 1}),
              ErrorOf<EZipException>([&] { TKorvaneLoaderDAE::DocumentStream(S, "a.zip", holder, size - 1); }));
    EXPECT_EQ(nullptr, holder);
  });
  // This stream reports its position but is given no means of going back, so the loader can detect
  // the bytes already read without being able to undo that.
  TestStreams::TTrickleStream moved(TBytes(quad.begin(), quad.end()), 7, TestStreams::TTrickleStream::TSeeking::PositionOnly);
  char first[3];
  // Moves the stream to byte 3, the position the error has to name.
  moved.ReadBuffer(first, 3);
  EXPECT_EQ("COLLADA stream \"a.dae\" cannot go back to its start (it is at byte 3)", ErrorOf<EStreamError>([&] {
              TObjectPtr<TModelDef> m(TKorvaneLoader::LoadUndefinedModelDefFromStream(&moved, nullptr, "a.dae", ".dae"));
            }));
}

TEST(DAELoader, ZippedSampleDocumentsReadAsTheirPlainForm) {
  // human.dae with its textures, read as plain XML and re-zipped as ".dae".
  TTempFolder folder;
  TKorvaneZipFile::ExtractZipFile(SampleFolder + "human.zae", folder.Path);
  const std::string plainPath = TPath::Combine(folder.Path, "human.dae");
  TObjectPtr<TModelDef> plain(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, plainPath));
  // The new archive lies in the extraction folder, beside the textures.
  const std::string zipped = TPath::Combine(folder.Path, "human.zip");
  {
    // The inner block ends the zip object before the archive is opened again for reading.
    TKorvaneZipFile zip;
    zip.Open(zipped, zmWrite);
    // Stores the document under the bare name ".dae", the entry that the loader prefers.
    zip.Add(plainPath, ".dae");
    zip.Close();
  }
  TFileStream file(zipped, fmOpenRead);
  TObjectPtr<TModelDef> fromZip(TKorvaneLoader::LoadUndefinedModelDefFromStream(&file, nullptr, zipped, ".dae"));
  auto* a = dynamic_cast<TDAEModel*>(plain.get());
  auto* b = dynamic_cast<TDAEModel*>(fromZip.get());
  ASSERT_TRUE(a && b);
  // Without this check two models with no triangles would count as equal.
  EXPECT_GT(Triangles(a), 0);
  EXPECT_EQ(Triangles(a), Triangles(b));
  EXPECT_EQ(CountOf(a->Armatures()), CountOf(b->Armatures()));
  EXPECT_EQ(CountOf(a->Controllers()), CountOf(b->Controllers()));
  // No loader reads ".zae".
  EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".zae"), nullptr);
}

TEST(DAELoader, AdditionalAnimationsAndFailedLoads) {
  TTempFolder folder;
  // One key at time 1 with an identity matrix, aimed at the joint "bone". It has no scene of its
  // own, so the joint must come from the model it is added to.
  const std::string anim = Doc(
      "<library_animations><animation id='a'><source id='i'><float_array count='1'>1</float_array></source>"
      "<source id='o'><float_array count='16'>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</float_array>"
      "<technique_common><accessor stride='16'/></technique_common></source>"
      "<sampler id='s'><input semantic='INPUT' source='#i'/><input semantic='OUTPUT' source='#o'/></sampler>"
      "<channel source='#s' target='bone/transform'/></animation></library_animations>");
  TFile::WriteAllText(TPath::Combine(folder.Path, "wave.dae"), anim);
  // Ends in the middle of a tag, so the XML reader fails.
  TFile::WriteAllText(TPath::Combine(folder.Path, "broken.dae"), "<COLLADA><");
  const std::string model = Doc("<library_visual_scenes><visual_scene><node id='bone' sid='bone' type='JOINT'/>"
                                "</visual_scene></library_visual_scenes>");
  TFile::WriteAllText(TPath::Combine(folder.Path, "m.dae"), model);
  TKorvaneLoadOptions options = Options(TPath::Combine(folder.Path, "m.dae"));
  // The broken file comes first, to show that its failure is logged and does not keep the next one
  // from being added.
  options.AdditionalAnimations = {TPath::Combine(folder.Path, "broken.dae"), TPath::Combine(folder.Path, "wave.dae")};
  TLogCapture log;
  TObjectPtr<TModelDef> m(TKorvaneLoader::LoadUndefinedModelDefFromFile(options));
  ASSERT_NE(m->Animations(), nullptr);
  ASSERT_EQ(m->Animations()->Count(), 1);
  // An added animation takes the file's name as its id, not the id "a" from inside the document.
  EXPECT_EQ(m->Animations()->Items(0)->Id(), "wave.dae");
  // The stage must point to the joint of this model, which proves that the target was resolved
  // across the two documents.
  EXPECT_EQ(m->Animations()->Items(0)->Stages()->Items(0)->Reference(), m->FindJointById("bone"));
  EXPECT_EQ(log.Lines().at(0), "failed to load animation from file implicitly:\r\n" +
                                   TPath::Combine(folder.Path, "broken.dae"));
  // The files are added whether or not the document's own animations are
  // asked for.
  options.ImportAnimations = false;
  TObjectPtr<TModelDef> without(TKorvaneLoader::LoadUndefinedModelDefFromFile(options));
  ASSERT_NE(without->Animations(), nullptr);
  EXPECT_EQ(without->Animations()->Count(), 1);
  // Animations go only onto COLLADA models.
  TObjectPtr<TModelDef> other(TModelDef::Create());
  TBytesStream stream(TBytes(anim.begin(), anim.end()));
  const std::string message = ErrorOf<Exception>([&] {
    TKorvaneLoader::GetLoaderByExtension(".dae")->LoadAnimationDefFromStream(other.get(), &stream, "x.dae");
  });
  // Only the start is compared, because the text after the warning's number is not fixed here.
  EXPECT_TRUE(message.starts_with(
      "TKorvaneLoaderDAE.LoadAnimationDefFromStream() failed - TModelDef is not compatible with TDAEModel\r\n\r\n"
      "WARNING #1:"))
      << message;
  // A failed load leaves nothing behind (the sanitizer's leak check) and
  // reports the reader's error.
  const std::string bad = Doc(QuadGeometry("<triangles count='9'><input semantic='VERTEX' source='#g-v'/>"
                                           "<p>0 1 2</p></triangles>"));
  // Nine triangles need 27 indices and the document gives three, so the load fails in the middle
  // of building the mesh.
  TBytesStream badStream(TBytes(bad.begin(), bad.end()));
  EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromStream(&badStream, nullptr, "bad.dae", ""), Exception);
  // Only "PK\3\4" makes a zip archive; anything else is XML (and fails as
  // such).
  for (const std::string& text : {std::string("PK\x03\x04 broken"), std::string("PK\x05\x06"), std::string("")}) {
    // The first text has the archive signature and then no archive, the second is the signature of
    // an empty zip file, and the third is an empty stream.
    TBytesStream s(TBytes(text.begin(), text.end()));
    EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, nullptr, "x.dae", ""), Exception);
  }
}

TEST(DAELoader, APackageKeepsTheDefinitionWithItsTexturesAndAddedAnimations) {
  TTempFolder folder;
  WritePng(folder.File("tex.png"));
  TFile::WriteAllText(folder.File("m.dae"), TexturedDocument());
  TFile::WriteAllText(folder.File("wave.dae"), Doc(BoneAnimation));
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("InMemory");
  // The last argument names an existing asset to load into. With null the loader creates one in
  // the package.
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(folder.File("m.dae"), package, nullptr);
  options.AdditionalAnimations = {folder.File("wave.dae")};
  // Held as a plain pointer because the package's asset owns the definition; freeing it here as
  // well would destroy it twice.
  TModelDef* def = TKorvaneLoader::LoadUndefinedModelDefFromFile(options);

  TKorvaneAssetsGroup* models = package->GetGroup(0);
  // Only the model is counted in this group. Its texture belongs to a subgroup of the model's
  // asset and must not appear beside it.
  ASSERT_EQ(1, models->Assets()->Count());
  auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->FindAssetByFilename(folder.File("m.dae"), false));
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->Model(), def);
  EXPECT_EQ(def->Asset(), asset);
  EXPECT_EQ(def->Package(), package);
  // The texture lives below the model's asset, held by the package.
  auto* dae = dynamic_cast<TDAEModel*>(def);
  ASSERT_NE(dae, nullptr);
  ASSERT_EQ(dae->ImageList().size(), 1u);
  const TDAETexture* image = dae->ImageList()[0].get();
  // With a package, the texture object merely refers to the asset. Without this, both it and the
  // package would release the same one.
  EXPECT_FALSE(image->IsAssetOwner());
  ASSERT_NE(image->Asset(), nullptr);
  EXPECT_EQ(image->Asset()->Group(), asset->GetSubGroup(1));
  EXPECT_EQ(image->Asset()->OriginalFilename(), folder.File("tex.png"));
  EXPECT_TRUE(def->GetMaterial("mat")->TextureChannelExists(TColorChannelDef::Diffuse));
  // The stored copy was written again after the added animation.
  ASSERT_EQ(def->Animations()->Count(), 2);
  std::unique_ptr<TJSONObject> stored = StoredJSON(package, asset);
  ASSERT_NE(stored, nullptr);
  auto* animations = dynamic_cast<TJSONArray*>(stored->GetValue("Animations"));
  ASSERT_NE(animations, nullptr);
  // One animation comes from m.dae and one from wave.dae. A definition stored before the extra
  // file was added would hold just the first.
  EXPECT_EQ(animations->Count(), 2);

  // The loader reuses the stored definition without reading the stream, and
  // so does the registry's road.
  TBytesStream nothing;
  // An empty stream cannot be parsed as a document, so getting the same pointer back shows that
  // the lookup by file name came first.
  EXPECT_EQ(def, TKorvaneLoader::GetLoaderByExtension(".dae")
                     ->LoadModelDefFromStream(&nothing, TKorvaneLoadOptions::Create(folder.File("m.dae"), package,
                                                                                     nullptr)));
  EXPECT_EQ(def, TKorvaneLoader::LoadUndefinedModelDefFromStream(&nothing, package, folder.File("m.dae"), ""));
  // Neither of the two repeated loads added a second asset.
  EXPECT_EQ(1, models->Assets()->Count());
}

TEST(DAELoader, AMissingTextureFileIsLoggedAndTheModelLoadsWithoutIt) {
  TTempFolder folder;
  TFile::WriteAllText(folder.File("m.dae"), TexturedDocument());  // no tex.png beside it
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  // The same expectations hold with and without a package, although the textures are kept in
  // different places.
  for (TKorvaneAssetsPackage* package : {static_cast<TKorvaneAssetsPackage*>(nullptr),
                                         manager->AddEmptyPackage("InMemory")}) {
    SCOPED_TRACE(package ? "package" : "no package");
    TLogCapture log;
    TModelDef* def = TKorvaneLoader::LoadUndefinedModelDefFromFile(package, folder.File("m.dae"));
    // Without a package the caller must free the definition. With one, the package does so, and
    // this pointer stays empty.
    TObjectPtr<TModelDef> owned(package ? nullptr : def);
    auto* dae = dynamic_cast<TDAEModel*>(def);
    ASSERT_NE(dae, nullptr);
    EXPECT_EQ(Triangles(dae), 2);
    // The missing image keeps its entry in the list, marked as missing and without an asset, while
    // the material loses its diffuse channel.
    ASSERT_EQ(dae->ImageList().size(), 1u);
    EXPECT_TRUE(dae->ImageList()[0]->IsMissing());
    EXPECT_EQ(dae->ImageList()[0]->Asset(), nullptr);
    EXPECT_FALSE(def->GetMaterial("mat")->TextureChannelExists(TColorChannelDef::Diffuse));
    const auto lines = log.Lines();
    // The line may stand anywhere in the log, since other messages can come before it. It has to
    // hold the full quoted path and the words "not found".
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& L) {
      return L.find("\"" + folder.File("tex.png") + "\"") != std::string::npos && L.find("not found") != std::string::npos;
    }));
  }
}

TEST(DAELoader, AFailedPackageLoadLeavesThePackageAsItWas) {
  TTempFolder folder;
  WritePng(folder.File("tex.png"));
  // The texture imports, then the primitive's count is more than <p> holds.
  const std::string broken = TexturedDocument("<triangles count='9' material='m'>"
                                              "<input semantic='VERTEX' source='#g-v'/><p>0 1 2</p></triangles>");
  // The texture exists on disk this time, so the failure comes after something has already been
  // put into the package.
  TFile::WriteAllText(folder.File("bad.dae"), broken);
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("InMemory");
  // A snapshot of the archive's file names. Comparing it after the failure also catches texture
  // files left behind, which the asset count of the model group alone would not show.
  const std::vector<std::string> before = package->Archive()->FileNames();
  EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromFile(package, folder.File("bad.dae")), Exception);
  EXPECT_EQ(0, package->GetGroup(0)->Assets()->Count());
  EXPECT_EQ(before, package->Archive()->FileNames());

  // An asset the caller named stays, without a definition.
  TKorvaneAsset* own = package->GetGroup(0)->AddEmptyAsset(folder.File("bad.dae"), false);
  // The loader is called directly this time, with the caller's own asset as the place to load
  // into. Only assets that a load created itself may be removed when it fails.
  TBytesStream stream(TBytes(broken.begin(), broken.end()));
  EXPECT_THROW(TKorvaneLoader::GetLoaderByExtension(".dae")
                   ->LoadModelDefFromStream(&stream, TKorvaneLoadOptions::Create(folder.File("bad.dae"), package, own)),
               Exception);
  ASSERT_EQ(1, package->GetGroup(0)->Assets()->Count());
  // The asset must not keep a pointer to the definition that was destroyed with the failed load.
  EXPECT_EQ(nullptr, static_cast<TKorvaneModelAsset*>(own)->Model());
}

TEST(DAELoader, BuiltModelsCacheTheirAnimationsWhenAsked) {
  // A mesh is needed besides the animated joint, because the flag used below caches vertex
  // positions.
  const std::string text = Doc(QuadGeometry("<triangles count='2'><input semantic='VERTEX' source='#g-v'/>"
                                            "<p>0 1 2 0 2 3</p></triangles>") +
                               BoneAnimation +
                               "<library_visual_scenes><visual_scene id='s'><node id='n'>"
                               "<instance_geometry url='#g'/></node><node id='bone' sid='bone' type='JOINT'/>"
                               "</visual_scene></library_visual_scenes>");
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  const TAnimationCachingFlags flags{TAnimationCachingFlag::VertexPosition};
  // Counts the log lines that begin with "Caching ", adding the comparison's result as 0 or 1. It
  // serves to tell one caching pass from none or from a repeated one.
  auto cachingLines = [](const TLogCapture& ALog) {
    int n = 0;
    for (const std::string& line : ALog.Lines()) n += line.starts_with("Caching ");
    return n;
  };
  // Both ways of building, into an existing model and as a new one, are run with flags and with an
  // empty set. The empty set must cache nothing.
  struct {
    bool Existing;
    TAnimationCachingFlags Caching;
    bool Cached;
  } cases[] = {{false, flags, true}, {true, flags, true}, {false, {}, false}, {true, {}, false}};
  for (const auto& c : cases) {
    // A fresh stream for each case, since a load reads it to its end.
    TBytesStream stream(TBytes(text.begin(), text.end()));
    TLogCapture log;
    TKorvaneModel* model;
    if (c.Existing) {
      // The caller creates this model and the loader only fills it; in the other branch the loader
      // creates it under the same owner.
      model = TKorvaneModel::Create(owner.get());
      TKorvaneLoader::LoadUndefinedExistingModelFromStream(model, nullptr, &stream, "m.dae", c.Caching);
    } else {
      model = TKorvaneLoader::LoadUndefinedModelFromStream(owner.get(), nullptr, &stream, "m.dae", c.Caching);
    }
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->ModelDef()->CurrentAnimation(), nullptr);
    EXPECT_EQ(model->ModelDef()->CurrentAnimation()->IsCached(), c.Cached) << c.Existing;
    // Exactly one line when caching was asked for, so the animation is not cached a second time on
    // the way.
    EXPECT_EQ(cachingLines(log), c.Cached ? 1 : 0) << c.Existing;
    // Freed before the next case rather than left to the owner, which lives until the test ends.
    model->Free();
  }

  // A stored definition whose current animation is cached caches nothing,
  // although another animation is not cached.
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("InMemory");
  TBytesStream first(TBytes(text.begin(), text.end()));
  TKorvaneModel* built = TKorvaneLoader::GetLoaderByExtension(".dae")->LoadModelFromStream(
      owner.get(), package, &first, "m.dae", flags);
  TModelDef* def = built->ModelDef();
  ASSERT_TRUE(def->CurrentAnimation()->IsCached());
  // Added after the first load, so it has no cache. It would be cached by the second load if the
  // loader looked at more than the current animation.
  TAnimationDef* other = def->AddEmptyAnimation("other");
  TBytesStream nothing;
  TLogCapture log;
  // The stream is empty, so this works only because the definition is found in the package under
  // "m.dae". The flags are the same as before.
  TKorvaneModel* again =
      TKorvaneLoader::GetLoaderByExtension(".dae")->LoadModelFromStream(owner.get(), package, &nothing, "m.dae", flags);
  EXPECT_EQ(again->ModelDef(), def);
  EXPECT_FALSE(other->IsCached());
  EXPECT_EQ(cachingLines(log), 0);
  // Both models share one definition, which the package keeps, so freeing one does not take it
  // away from the other.
  again->Free();
  built->Free();
}
