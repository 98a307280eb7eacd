/*
 * Checks the loader registry and the static entry points that pick a loader, fill meshes, shrink
 * textures and build models. A recording loader registered under ".rec" shows which extension or
 * file name reaches a loader, and a recording cache shows the order in which a mesh asks for its
 * material. The texture tests go from a bitmap to a file, a folder and finally the limits kept per
 * thread while a loader is at work. The closing test covers who frees what when a build fails.
 */
#include "lib/assets/Korvane.Loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

// A loader that records what it was given.
class TRecordingLoader : public TKorvaneLoader {
 public:
  // Extension seen by the latest model load, exactly as it was passed in, so tests can tell ".REC"
  // from ".rec".
  std::string Ext;
  std::string AnimationFile;
  TModelDef* LoadModelDefFromStream(TStream*, const TKorvaneLoadOptions& AOptions) override {
    Ext = AOptions.FileInfo.Ext;
    // The caller owns this definition, which is why the tests hold the result in a unique_ptr or
    // delete it.
    return new TModelDef();
  }
  using TKorvaneLoader::LoadModelDefFromStream;
  // Null is a valid result here, so a test has to read AnimationFile to know that the call
  // arrived.
  TAnimationDef* LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string& AFileName) override {
    AnimationFile = AFileName;
    return nullptr;
  }
};

class LoaderRegistryTest : public ::testing::Test {
 protected:
  // The registry gets a plain pointer to a member of the fixture, so TearDown must remove the
  // entry before FLoader is destroyed.
  void SetUp() override { TKorvaneLoader::AddLoader(".rec", &FLoader); }
  void TearDown() override { TKorvaneLoader::RemoveLoader(".rec"); }
  TRecordingLoader FLoader;
};

// Turns a loader exception into its message for comparison. Other exception types pass through and
// fail the test, and "<no error>" marks a call that returned normally.
std::string LoaderError(const std::function<void()>& ACall) {
  try {
    ACall();
  } catch (const EKorvaneLoaderException& e) {
    return e.Message();
  }
  return "<no error>";
}

}  // namespace

TEST_F(LoaderRegistryTest, LookupsLowerCaseTheExtensionOnly) {
  EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".rec"), &FLoader);
  EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension(".REC"), &FLoader);
  // The key includes the dot, so a bare "rec" finds nothing.
  EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension("rec"), nullptr);
  EXPECT_NE(dynamic_cast<TKorvaneLoaderKVN*>(TKorvaneLoader::GetLoaderByExtension(".kvn")), nullptr);
  // A second entry under a taken extension raises instead of replacing the first.
  EXPECT_THROW(TKorvaneLoader::AddLoader(".rec", &FLoader), EListError);
}

TEST_F(LoaderRegistryTest, TheLoaderGetsTheResolvedExtension) {
  TMemoryStream s;
  // The path decides, not lower-cased.
  std::unique_ptr<TModelDef> a(TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, nullptr, "dir/m.REC", ""));
  EXPECT_EQ(FLoader.Ext, ".REC");
  // An explicit extension wins over the path's.
  std::unique_ptr<TModelDef> b(TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, nullptr, "dir/m.kvn", ".rec"));
  EXPECT_EQ(FLoader.Ext, ".rec");
  // The caller's options stay unchanged.
  const TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("x.rec", nullptr, nullptr);
  // The options name "x.rec" but leave Ext empty. The extension is resolved for the loader alone,
  // so one options record can serve several loads.
  std::unique_ptr<TModelDef> c(TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, options));
  EXPECT_EQ(options.FileInfo.Ext, "");
}

TEST_F(LoaderRegistryTest, UnknownFormatsRaiseTheLoaderException) {
  TMemoryStream s;
  // The extension goes into the unit name together with its dot: ".xyz" gives
  // "Korvane.xyz.Loader", while a path without one gives "Korvane.Loader".
  EXPECT_EQ(LoaderError([&] { delete TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, nullptr, "dir/model", ""); }),
            "model format not supported: dir/model - check if unit is included \"Korvane.Loader");
  EXPECT_EQ(LoaderError([&] { delete TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, nullptr, "m.xyz", ""); }),
            "model format not supported: m.xyz - check if unit is included \"Korvane.xyz.Loader");
  EXPECT_EQ(LoaderError([&] { TKorvaneLoader::LoadUndefinedAnimationDefFromFile(nullptr, "walk.xyz"); }),
            "model format not supported: walk.xyz");
  // Without a model there is no format to look up, so the message ends empty even though ".rec"
  // itself is registered.
  EXPECT_EQ(LoaderError([&] { TKorvaneLoader::LoadUndefinedAnimationDefFromStream(nullptr, &s, "walk.rec"); }),
            "model format not supported: ");
}

TEST_F(LoaderRegistryTest, AnimationStreamsGoToTheModelsFormat) {
  TModelDef model;
  model.SetFilename("hero.rec");
  TMemoryStream s;
  // The model's file name "hero.rec" picks the loader; "run.dae" is merely handed on to it,
  // although ".dae" has a loader of its own.
  EXPECT_EQ(TKorvaneLoader::LoadUndefinedAnimationDefFromStream(&model, &s, "run.dae"), nullptr);
  EXPECT_EQ(FLoader.AnimationFile, "run.dae");
  // A model from a format without a loader (".dae" has one now).
  model.SetFilename("hero.xyz");
  EXPECT_EQ(LoaderError([&] { TKorvaneLoader::LoadUndefinedAnimationDefFromStream(&model, &s, "run.rec"); }),
            "model format not supported: hero.xyz");
}

TEST_F(LoaderRegistryTest, OpenFormats) {
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("nowhere/missing.rec", nullptr, nullptr);
  // The file is opened before the loader is asked, so a missing one raises the open error. The
  // delete frees the result should the call return after all.
  EXPECT_THROW(delete TKorvaneLoader::LoadUndefinedModelDefFromFile(options), EFOpenError);
  // A download hands an empty stream to the loader.
  options.FileInfo.OpenFormat = TKorvaneFileOpenFormat::fofDownload;
  std::unique_ptr<TModelDef> d(TKorvaneLoader::LoadUndefinedModelDefFromFile(options));
  EXPECT_NE(d, nullptr);
  // A value with no matching open format has to raise rather than fall into one of the handled
  // branches.
  options.FileInfo.OpenFormat = static_cast<TKorvaneFileOpenFormat>(7);
  try {
    delete TKorvaneLoader::LoadUndefinedModelDefFromFile(options);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TKorvaneLoader.LoadUndefinedModelDefFromFile : open format not supported");
  }
  TKorvaneLoader base;
  TMemoryStream s;
  // The base class treats the two loads differently: a model load must be overridden, while an
  // animation load defaults to null.
  EXPECT_THROW(base.LoadModelDefFromStream(&s, options), EAbstractError);
  EXPECT_EQ(base.LoadAnimationDefFromStream(nullptr, &s, "x"), nullptr);
}

namespace {

// A reader's cache: makes one material for the mesh it fills and records
// the hooks' calls.
class TRecordingCache : public TVertexCache {
 public:
  TModelDef Model;
  std::vector<std::string> Calls;
  TMaterialDef* DoOnCreateDefaultMaterial(TCustomDef* ADef) override {
    Calls.push_back("material " + ADef->Id());
    // The id uses the size after the push, so the first material is "mat1". A second load would
    // get "mat3", because the reference call in between is counted too.
    return TMaterialDef::Create(&Model, "mat" + std::to_string(Calls.size()));
  }
  TMaterialRefDef* DoOnCreateMaterialRef(TMeshDef* AMeshDef, TMaterialDef* AMaterialDef) override {
    Calls.push_back("reference " + AMeshDef->Id() + " " + AMaterialDef->Id());
    // The reference has to be set before Material() is read, since that is what this hook returns.
    AMeshDef->SetMaterialReference(AMaterialDef);
    return AMeshDef->Material();
  }
};

TVertexData Corner(Single AX, Single AY) {
  TVertexData v = TVertexData::Create();
  // Position and texture coordinate share the same numbers, so a value read back tells which
  // corner it came from: (0, 1) is the fourth.
  v.Position = {AX, AY, 0};
  v.TexCoords = {{AX, AY}};
  return v;
}

}  // namespace

TEST(LoadDefFromDataTest, MovesTheCacheIntoOneMeshThenAsksForItsMaterial) {
  TRecordingCache cache;
  cache.Vertices() = {Corner(0, 0), Corner(1, 0), Corner(1, 1), Corner(0, 1)};
  // Two triangles share the diagonal from corner 0 to corner 2, so four vertices serve six
  // indices.
  cache.Indices() = {{0, 1, 2}, {0, 2, 3}};
  TMeshDef* mesh = TMeshDef::Create();
  mesh->SetId("quad");
  TKorvaneLoader::LoadDefFromData(mesh, &cache);
  ASSERT_NE(nullptr, mesh->VertexSource());
  ASSERT_EQ(4, mesh->VertexSource()->Length());
  EXPECT_EQ((TPoint3D{1, 1, 0}), mesh->VertexSource()->Vertices(2));
  EXPECT_EQ((TPointF{0, 1}), mesh->VertexSource()->TexCoord0(3));
  ASSERT_NE(nullptr, mesh->IndexSource());
  ASSERT_EQ(6, mesh->IndexSource()->Length());
  const Integer expected[] = {0, 1, 2, 0, 2, 3};
  for (Integer i = 0; i < 6; ++i) EXPECT_EQ(expected[i], mesh->IndexSource()->Indices(i)) << i;
  // The material is made first and then referenced, once per mesh.
  EXPECT_EQ((std::vector<std::string>{"material quad", "reference quad mat1"}), cache.Calls);
  ASSERT_NE(nullptr, mesh->Material());
  EXPECT_EQ(cache.Model.GetMaterial("mat1"), mesh->Material()->Reference());

  // The long form takes the lists given, not the cache's; copies or not,
  // the mesh gets the same content.
  cache.SetUseBuffersAsArray(true);
  TKorvaneLoader::LoadDefFromData(mesh, &cache, {Corner(5, 5), Corner(6, 5), Corner(6, 6)}, {{2, 1, 0}});
  ASSERT_EQ(3, mesh->VertexSource()->Length());
  EXPECT_EQ((TPoint3D{6, 5, 0}), mesh->VertexSource()->Vertices(1));
  ASSERT_EQ(3, mesh->IndexSource()->Length());
  // The reversed triangle starts with index 2, whereas the cache's own list starts with 0, so this
  // shows which list was used.
  EXPECT_EQ(2, mesh->IndexSource()->Indices(0));
  // Two hook calls per load, after two loads.
  EXPECT_EQ(4u, cache.Calls.size());
  mesh->Free();
}

TEST(LoadDefFromDataTest, NothingWithoutAMeshACacheOrVertices) {
  TRecordingCache cache;
  TMeshDef* mesh = TMeshDef::Create();
  TKorvaneLoader::LoadDefFromData(mesh, &cache);  // no vertices
  // Indices alone are not enough: without vertices the mesh stays untouched.
  TKorvaneLoader::LoadDefFromData(mesh, &cache, {}, {{0, 1, 2}});
  EXPECT_EQ(nullptr, mesh->VertexSource());
  EXPECT_EQ(nullptr, mesh->Material());
  // From here on the cache has a vertex, so the calls below do nothing because of the null
  // argument and not because of an empty list.
  cache.Vertices() = {Corner(0, 0)};
  TKorvaneLoader::LoadDefFromData(nullptr, &cache);
  TKorvaneLoader::LoadDefFromData(mesh, nullptr);
  TKorvaneLoader::LoadDefFromData(mesh, nullptr, cache.Vertices(), cache.Indices());
  EXPECT_EQ(nullptr, mesh->VertexSource());
  EXPECT_TRUE(cache.Calls.empty());
  EXPECT_EQ(0, cache.Model.Materials().Count());
  mesh->Free();
}

TEST(TextureLimitTest, OneLimitPerCall) {
  struct TCase {
    Integer W, H;
    TPoint Limits;
    Integer NewW, NewH;
    bool Resized;
  };
  // One ratio scales both sides. For 4000 x 1000 the width is too large, 1024 / 4000 is 0.256, and
  // the height becomes 1000 x 0.256 = 256. When both sides are too large the width decides, so
  // 4000 x 8000 ends at 1024 x 2048. With limits (0, 500) the height gives 0.5 and the width 2000.
  for (const TCase& c : {TCase{4000, 1000, {1024, 1024}, 1024, 256, true},
                         TCase{1000, 4000, {1024, 1024}, 256, 1024, true},
                         TCase{4000, 8000, {1024, 1024}, 1024, 2048, true},  // height left above its limit
                         TCase{800, 600, {1024, 1024}, 800, 600, false},
                         TCase{1024, 1024, {1024, 1024}, 1024, 1024, false},
                         // The ratio is a Single: 0.7 rounds down to 0.69999999, so 10 x 0.7 floors to 6.
                         TCase{30, 21, {10, 10}, 10, 6, true},
                         // A side never scales below one pixel.
                         TCase{4000, 1, {1024, 1024}, 1024, 1, true},
                         // A limit of 0 leaves its side free.
                         TCase{4000, 1000, {0, 500}, 2000, 500, true}, TCase{4000, 1000, {0, 0}, 4000, 1000, false}}) {
    TBitmap* b = TBitmap::Create(c.W, c.H);
    EXPECT_EQ(c.Resized, TKorvaneLoader::LimitTextureSize(b, c.Limits)) << c.W << " x " << c.H;
    EXPECT_EQ(c.NewW, b->Width()) << c.W << " x " << c.H;
    EXPECT_EQ(c.NewH, b->Height()) << c.W << " x " << c.H;
    b->Free();
  }
  // The cast selects the bitmap overload, since a bare null could also mean the file name form. A
  // null bitmap counts as not resized.
  EXPECT_FALSE(TKorvaneLoader::LimitTextureSize(static_cast<TBitmap*>(nullptr), {1, 1}));
}

namespace {

// A folder of its own, removed afterwards.
class TImageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "korvane-loader-XXXXXX").string();
    // mkdtemp writes the real name over the X characters in place, so it needs a writable buffer,
    // and Folder can be set only afterwards.
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    Folder = pattern;
    fs::create_directories(Folder / "sub" / "deeper");
  }
  void TearDown() override { fs::remove_all(Folder); }
  std::string Path(const std::string& AName) const { return (Folder / AName).string(); }
  // An opaque bitmap of AW x AH saved as AName (format by extension).
  std::string Save(const std::string& AName, Integer AW, Integer AH) const {
    TBitmap* b = TBitmap::Create(AW, AH);
    b->Clear(0xFF3366CCu);
    b->SaveToFile(Path(AName));
    b->Free();
    return Path(AName);
  }
  // Decodes the file again, so the tests compare what is on disk and not a bitmap still in memory.
  static std::pair<Integer, Integer> SizeOf(const std::string& AFile) {
    TBitmap* b = TBitmap::Create();
    b->LoadFromFile(AFile);
    const std::pair<Integer, Integer> size{b->Width(), b->Height()};
    b->Free();
    return size;
  }
  fs::path Folder;
};

}  // namespace

TEST_F(TImageFolder, TheFileFormSavesOnlyWhatItResized) {
  const std::string wide = Save("wide.png", 40, 10);
  EXPECT_TRUE(TKorvaneLoader::LimitTextureSize(wide, {8, 8}));
  // 8 / 40 is 0.2, which takes the height from 10 to 2.
  EXPECT_EQ((std::pair<Integer, Integer>{8, 2}), SizeOf(wide));
  const std::string small = Save("small.png", 4, 4);
  const TBytes before = TFile::ReadAllBytes(small);
  // Moved back an hour so that a rewrite shows up even where the file system keeps coarse times.
  fs::last_write_time(small, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto stamp = fs::last_write_time(small);
  EXPECT_FALSE(TKorvaneLoader::LimitTextureSize(small, {8, 8}));
  EXPECT_EQ(before, TFile::ReadAllBytes(small));
  EXPECT_EQ(stamp, fs::last_write_time(small));  // not written again
  EXPECT_THROW(TKorvaneLoader::LimitTextureSize(Path("missing.png"), {8, 8}), Exception);
}

TEST_F(TImageFolder, TheFolderFormTakesJpegAndPngFilesInEverySubFolder) {
  const std::string png = Save("a.png", 40, 10);
  const std::string jpg = Save("sub/b.jpg", 6, 24);
  const std::string upper = Save("sub/deeper/c.JPEG", 32, 32);
  // At 40 x 10 it exceeds the limits, so its unchanged size proves that it was skipped and not
  // that it already fitted.
  const std::string bmp = Save("sub/d.bmp", 40, 10);
  TKorvaneLoader::LimitTextureSizes(Folder.string(), {8, 8});
  EXPECT_EQ((std::pair<Integer, Integer>{8, 2}), SizeOf(png));
  // Here the height decides: 8 / 24 is a third, so a width of 6 becomes 2.
  EXPECT_EQ((std::pair<Integer, Integer>{2, 8}), SizeOf(jpg));
  EXPECT_EQ((std::pair<Integer, Integer>{8, 8}), SizeOf(upper));
  EXPECT_EQ((std::pair<Integer, Integer>{40, 10}), SizeOf(bmp));  // not one of the masks
}

TEST_F(TImageFolder, DecodedTexturesFollowTheLimitsOfTheLoaderAtWork) {
  const std::string file = Save("tex.png", 40, 10);
  // Makes a new asset on every call, so a bitmap decoded under earlier limits cannot be returned
  // again.
  auto decode = [&] {
    TKorvaneTextureAsset* asset = TKorvaneTextureAsset::Create(nullptr);
    TFileStream stream(file, fmOpenRead);
    asset->ImportFromStream(file, &stream, {TAssetImportFlag::Cached});
    const std::pair<Integer, Integer> size{asset->Bitmap()->Width(), asset->Bitmap()->Height()};
    asset->Free();
    return size;
  };
  TKorvaneLoader loader;
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("m.kvn", nullptr, nullptr);
  options.TextureLimits = {8, 8};
  // The import below is given no limits; it finds them in the record that this call sets for the
  // current thread.
  TKorvaneLoader::SetCurrentThreadLoader(&loader, options);
  EXPECT_EQ((std::pair<Integer, Integer>{8, 2}), decode());
  // The record is the thread's own.
  TKorvaneLoaderThreadInfo other;
  // The join comes before any read of other, so the two threads do not touch it at the same time.
  std::thread([&] { other = TKorvaneLoader::GetCurrentLoaderThreadInfo(); }).join();
  EXPECT_EQ(nullptr, other.Loader);
  EXPECT_EQ((TPoint{0, 0}), other.Options.TextureLimits);
  // Unset clears the loader only; without a loader nothing is limited.
  TKorvaneLoader::UnsetCurrentThreadLoader();
  const TKorvaneLoaderThreadInfo info = TKorvaneLoader::GetCurrentLoaderThreadInfo();
  EXPECT_EQ(nullptr, info.Loader);
  EXPECT_EQ((TPoint{8, 8}), info.Options.TextureLimits);
  EXPECT_EQ("m.kvn", info.Options.FileInfo.PathOrUID);
  EXPECT_EQ((std::pair<Integer, Integer>{40, 10}), decode());
  // A loader with limits (0, 0) limits nothing.
  TKorvaneLoader::SetCurrentThreadLoader(&loader, TKorvaneLoadOptions::Create("m.kvn", nullptr, nullptr));
  EXPECT_EQ((std::pair<Integer, Integer>{40, 10}), decode());
  // The record points at the local loader, so it has to be cleared before that goes out of scope.
  TKorvaneLoader::UnsetCurrentThreadLoader();
}

namespace {

// A model whose building fails half-way: a vertex group with no mesh above.
TModelDef* UnbuildableModelDef() {
  // The caller owns the whole tree through this root and releases it with a single Free.
  TModelDef* def = TModelDef::Create();
  def->SetId("broken");
  TSegmentDef* segment = TSegmentDef::Create(def);
  segment->SetId("seg");
  def->AddChild(segment);
  TVertexGroupDef* group = TVertexGroupDef::Create(segment);
  group->SetId("group");
  segment->AddChild(group);
  return def;
}

// A model that fails to build goes, with or without an owner; the caller
// keeps its definition (the leak checker sees a model left over).
TEST(LoadModelFromDefTest, AFailedBuildFreesTheNewModelAndLeavesTheDefinition) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  // The null needs the cast so that both list entries have the same type.
  for (TComponent* o : {static_cast<TComponent*>(nullptr), owner.get()}) {
    TModelDef* def = UnbuildableModelDef();
    EXPECT_THROW(TKorvaneLoader::LoadModelFromDef(o, def, TAnimationCachingFlags{}), Exception);
    // A half-built model must not stay registered with the owner. In the pass without an owner the
    // count is zero anyway, and a leftover would show as a leak.
    EXPECT_EQ(0, owner->ComponentCount());
    EXPECT_EQ("broken", def->Id());  // still there for the caller to free
    def->Free();
  }
}

}  // namespace
