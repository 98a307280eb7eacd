// Textures in asset packages: every way a texture reaches a package (the
// COLLADA and FBX readers with files beside the model, FBX content embedded
// in the model file, the own model format, a texture added by hand) leaves
// its data in the package, so that the package saved, its sources gone and
// read again, still gives the models their textures.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/TexturesOf.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/fbx/FbxTestDocs.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/TempFolder.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

const fs::path Samples = "/usr/share/assimp/models";

// A COLLADA or FBX model read into a package: its textures live below the
// model's asset, each with its descriptor and its data.
class PackageTextures : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(std::make_shared<TManualClock>(1'000'000'000));
    ASSERT_TRUE(fs::create_directory(Source));
  }
  void TearDown() override {
    Application->ProcessMessages();
    SetClock(nullptr);
  }

  // The sample files, copied into the source folder; false when the sample
  // package is not installed.
  bool CopySamples(const std::vector<fs::path>& AFiles) {
    for (const fs::path& f : AFiles) {
      if (!fs::exists(f)) return false;
      fs::copy_file(f, Source / f.filename());
    }
    return true;
  }

  // AFill adds what the package is to hold; the package is saved, the
  // source folder removed and the package read back by another manager.
  TKorvaneAssetsPackage* SaveAndReadBack(const std::function<void(TKorvaneAssetsPackage*)>& AFill) {
    {
      TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
      TKorvaneAssetsPackage* package = manager->AddEmptyPackage("Textures");
      AFill(package);
      package->SaveToFile(PackageFile);
    }
    fs::remove_all(Source);
    Reader.reset(TKorvaneAssetsManager::Create(nullptr));
    return Reader->LoadPackageFromFile(PackageFile);
  }

  // Every texture asset of the model ADef of APackage: below the model's
  // texture sub-group with its descriptor and a data entry of its file's
  // name, and decoded.
  void ExpectTexturesStoredBelowTheModel(TKorvaneAssetsPackage* APackage, TModelDef* ADef, size_t ACount) {
    const std::vector<TKorvaneTextureAsset*> textures = TexturesOf(ADef);
    ASSERT_EQ(ACount, textures.size());
    auto* model = dynamic_cast<TKorvaneAsset*>(ADef->Asset());
    ASSERT_NE(nullptr, model);
    const std::string below = model->GetArchivePath() + "/TEXTURE/";
    TKorvaneArchiveReference* archive = APackage->Archive();
    for (TKorvaneTextureAsset* t : textures) {
      SCOPED_TRACE(t->Filename());
      EXPECT_EQ(0u, t->GetArchivePath().find(below)) << t->GetArchivePath();
      EXPECT_TRUE(archive->FileExists(t->GetArchivePath() + "/asset.json"));
      EXPECT_TRUE(archive->FileExists(t->GetArchivePath() + "/" + t->Filename()));
      TBitmap* bitmap = t->Bitmap();
      ASSERT_NE(nullptr, bitmap);
      EXPECT_FALSE(bitmap->IsEmpty());
    }
  }

  // A model loaded from AFile into a package, read back without the source
  // folder: the model builds (its meshes ask their textures for bitmaps) and
  // each texture is in the package.
  void ExpectModelReadsBack(const std::string& AFile, size_t ATextures) {
    TKorvaneAssetsPackage* package = SaveAndReadBack([&](TKorvaneAssetsPackage* APackage) {
      TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
      model->LoadFromFile(APackage, AFile, {});
      ASSERT_NE(nullptr, model->ModelDef());
      // The package holds the textures as soon as the model is read.
      ExpectTexturesStoredBelowTheModel(APackage, model->ModelDef(), ATextures);
    });
    ASSERT_NE(nullptr, package);
    ASSERT_FALSE(fs::exists(AFile));
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->LoadFromFile(package, AFile, {});
    ASSERT_NE(nullptr, model->ModelDef());
    EXPECT_FALSE(model->Meshes().empty());
    ExpectTexturesStoredBelowTheModel(package, model->ModelDef(), ATextures);
  }

  TestFiles::TTempFolder Folder{"korvane-package-textures"};
  const fs::path Source = Folder.Path() / "source";
  const std::string PackageFile = Folder / "saved.zip";
  TObjectPtr<TKorvaneAssetsManager> Reader;
};

TEST_F(PackageTextures, ModelsReadFromFilesKeepTheirTexturesInThePackage) {
  const struct {
    const char* Model;
    std::vector<fs::path> Files;
    size_t Textures;
  } cases[] = {
      {"duck.dae", {Samples / "Collada/duck.dae", Samples / "Collada/duckCM.tga"}, 1},
      {"spider.fbx",
       {Samples / "FBX/spider.fbx", Samples / "OBJ/SpiderTex.jpg", Samples / "OBJ/drkwood2.jpg",
        Samples / "OBJ/engineflare1.jpg", Samples / "OBJ/wal67ar_small.jpg"},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model);
    fs::create_directories(Source);
    if (!CopySamples(c.Files)) GTEST_SKIP() << "assimp-testmodels is not installed";
    ExpectModelReadsBack((Source / c.Model).string(), c.Textures);
  }
}

// A model in the own format, written from a COLLADA model outside any
// package, names its texture file; read into a package the texture is
// imported there.
TEST_F(PackageTextures, AModelOfTheOwnFormatKeepsItsTexturesInThePackage) {
  if (!CopySamples({Samples / "Collada/duck.dae", Samples / "Collada/duckCM.tga"}))
    GTEST_SKIP() << "assimp-testmodels is not installed";
  const std::string kvn = (Source / "duck.kvn").string();
  {
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->LoadFromFile(nullptr, (Source / "duck.dae").string(), {});
    TKorvaneKVNExporter::SaveModelDefToFile(model->ModelDef(), kvn, TKorvaneKVNFormat::JSONFormat, {});
  }
  ExpectModelReadsBack(kvn, 1);
}

// A 2x1 TGA image (blue, then red) embedded as the content of a "Video"
// whose texture names a file that is not there.
TEST_F(PackageTextures, EmbeddedFBXTexturesKeepTheirDataInThePackage) {
  using namespace FbxTest;
  const TBytes tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 32, 8, 255, 0, 0, 255, 0, 0, 255, 255};
  const TBytes document = Writer(7400).Write(Document(
      {Model(1, "Tile", "Mesh"),
       Geometry(2, "TileGeo",
                {Vertices({0, 0, 0, 1, 0, 0, 0, 1, 0}), PolygonVertexIndex({0, 1, -3}), CornerNormals(3),
                 MaterialLayer({0})}),
       Material(10, "Skin"),
       Object("Texture", 20, "Tex", "Texture", "", {Node("RelativeFilename", {Prop::S("gone.tga")})}),
       Object("Video", 30, "Vid", "Video", "Clip", {Node("Content", {Prop::R(tga)})})},
      {OO(1, 0), OO(2, 1), OO(10, 1), OP(20, 10, "DiffuseColor"), OO(30, 20)}));
  const std::string file = (Source / "tile.fbx").string();
  {
    TFileStream out(file, fmCreate);
    out.WriteBuffer(document.data(), static_cast<int64_t>(document.size()));
  }
  ExpectModelReadsBack(file, 1);
  TKorvaneAssetsPackage* package = Reader->Packages()->Items(0);
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->LoadFromFile(package, file, {});
  TBitmap* bitmap = TexturesOf(model->ModelDef()).at(0)->Bitmap();
  ASSERT_EQ(2, bitmap->Width());
  ASSERT_EQ(1, bitmap->Height());
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Read, data));
  EXPECT_EQ(0xFF0000FFu, data.GetPixel(0, 0));
  EXPECT_EQ(0xFFFF0000u, data.GetPixel(1, 0));
  bitmap->Unmap(data);
}

// Textures added by hand: to the package's texture group and below a
// model's asset.
TEST_F(PackageTextures, TexturesAddedByHandKeepTheirDataInThePackage) {
  if (!CopySamples({Samples / "Collada/duck.dae", Samples / "Collada/duckCM.tga", Samples / "OBJ/SpiderTex.jpg"}))
    GTEST_SKIP() << "assimp-testmodels is not installed";
  TGUID loose{}, below{}, owner{};
  TKorvaneAssetsPackage* package = SaveAndReadBack([&](TKorvaneAssetsPackage* APackage) {
    TKorvaneAsset* texture = APackage->AddAssetFromFile((Source / "SpiderTex.jpg").string());
    ASSERT_NE(nullptr, texture);
    loose = texture->Id();
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->LoadFromFile(APackage, (Source / "duck.dae").string(), {});
    auto* asset = dynamic_cast<TKorvaneAsset*>(model->ModelDef()->Asset());
    ASSERT_NE(nullptr, asset);
    owner = asset->Id();
    TKorvaneAsset* sub = asset->GetSubAssetFromFile(1, (Source / "SpiderTex.jpg").string());
    ASSERT_NE(nullptr, sub);
    below = sub->Id();
  });
  ASSERT_NE(nullptr, package);
  TKorvaneAsset* model = package->GetGroup(0)->GetAssetFromId(owner);
  ASSERT_NE(nullptr, model);
  for (TKorvaneAsset* asset : {package->GetAssetFromId(1, loose), package->GetOwnerAssetFromId(model, 1, below)}) {
    auto* texture = dynamic_cast<TKorvaneTextureAsset*>(asset);
    ASSERT_NE(nullptr, texture);
    SCOPED_TRACE(texture->GetArchivePath());
    EXPECT_TRUE(package->Archive()->FileExists(texture->GetArchivePath() + "/SpiderTex.jpg"));
    EXPECT_FALSE(texture->Bitmap()->IsEmpty());
  }
}

}  // namespace
