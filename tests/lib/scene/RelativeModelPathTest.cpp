// A model opened by a name relative to the working folder: its textures are
// recorded by their full paths, so that what is written from it (a file of
// the own model format) reads back from anywhere; files written with
// relative texture names still read where the texture is found.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/TexturesOf.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/TempFolder.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/NetEncoding.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

const fs::path Samples = "/usr/share/assimp/models";

std::string ReadAll(const fs::path& AFile) {
  TFileStream in(AFile.string(), fmOpenRead);
  std::string text(static_cast<size_t>(in.Size()), '\0');
  in.ReadBuffer(text.data(), in.Size());
  return text;
}

void WriteAll(const fs::path& AFile, const std::string& AText) {
  TFileStream out(AFile.string(), fmCreate);
  out.WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
}

// The working folder is a temporary folder holding "models/" with the
// sample files; it is restored afterwards.
class RelativeModelPath : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(std::make_shared<TManualClock>(1'000'000'000));
    const fs::path files[] = {Samples / "Collada/duck.dae", Samples / "Collada/duckCM.tga",
                              Samples / "FBX/spider.fbx",   Samples / "OBJ/SpiderTex.jpg",
                              Samples / "OBJ/drkwood2.jpg", Samples / "OBJ/engineflare1.jpg",
                              Samples / "OBJ/wal67ar_small.jpg"};
    for (const fs::path& f : files)
      if (!fs::exists(f)) GTEST_SKIP() << "assimp-testmodels is not installed";
    fs::create_directories(Folder.Path() / "models");
    fs::create_directories(Folder.Path() / "out");
    fs::create_directories(Folder.Path() / "elsewhere");
    for (const fs::path& f : files) fs::copy_file(f, Folder.Path() / "models" / f.filename());
    Previous = fs::current_path();
    fs::current_path(Folder.Path());
  }
  void TearDown() override {
    if (!Previous.empty()) fs::current_path(Previous);
    Application->ProcessMessages();
    SetClock(nullptr);
  }

  // A scene model loaded from AFile without a package; every texture of it
  // decoded (the build asks each for its bitmap).
  static void ExpectLoadsWithTextures(const std::string& AFile, size_t ATextures) {
    SCOPED_TRACE(AFile + " from " + fs::current_path().string());
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->LoadFromFile(nullptr, AFile, {});
    ASSERT_NE(nullptr, model->ModelDef());
    EXPECT_FALSE(model->Meshes().empty());
    const std::vector<TKorvaneTextureAsset*> textures = TexturesOf(model->ModelDef());
    ASSERT_EQ(ATextures, textures.size());
    for (TKorvaneTextureAsset* t : textures) EXPECT_FALSE(t->Bitmap()->IsEmpty()) << t->OriginalFilename();
  }

  TestFiles::TTempFolder Folder{"korvane-relative"};
  fs::path Previous;
};

TEST_F(RelativeModelPath, AModelOpenedByARelativeNameReadsBackFromItsKVNFileFromAnywhere) {
  const struct {
    const char* Model;
    size_t Textures;
  } cases[] = {{"models/duck.dae", 1}, {"./models/duck.dae", 1}, {"models/spider.fbx", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Model);
    fs::current_path(Folder.Path());
    {
      TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
      model->LoadFromFile(nullptr, c.Model, {});
      ASSERT_NE(nullptr, model->ModelDef());
      for (TKorvaneTextureAsset* t : TexturesOf(model->ModelDef())) {
        EXPECT_EQ(ExpandFileName(t->OriginalFilename()), t->OriginalFilename());
        EXPECT_TRUE(FileExists(t->OriginalFilename())) << t->OriginalFilename();
      }
      TKorvaneKVNExporter::SaveModelDefToFile(model->ModelDef(), "out/m.kvn", TKorvaneKVNFormat::JSONFormat, {});
    }
    ExpectLoadsWithTextures("out/m.kvn", c.Textures);
    fs::current_path(Folder.Path() / "elsewhere");
    ExpectLoadsWithTextures("../out/m.kvn", c.Textures);
    fs::current_path("/");
    ExpectLoadsWithTextures((Folder.Path() / "out/m.kvn").string(), c.Textures);
  }
}

// Textures imported by a relative name outside any model reader: a texture
// asset of its own, one added to a package and one below a model's asset.
TEST_F(RelativeModelPath, TexturesImportedByARelativeNameRecordTheirFullPath) {
  const std::string full = (Folder.Path() / "models/duckCM.tga").string();
  TObjectPtr<TKorvaneTextureAsset> alone(TKorvaneTextureAsset::Create());
  alone->ImportFromFile("models/duckCM.tga", {});
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("Relative");
  auto* added = dynamic_cast<TKorvaneTextureAsset*>(package->AddAssetFromFile("./models/duckCM.tga"));
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->LoadFromFile(package, "models/duck.dae", {});
  auto* owner = dynamic_cast<TKorvaneAsset*>(model->ModelDef()->Asset());
  ASSERT_NE(nullptr, owner);
  auto* below = dynamic_cast<TKorvaneTextureAsset*>(owner->GetSubAssetFromFile(1, "models/../models/duckCM.tga"));
  for (TKorvaneTextureAsset* t : {alone.get(), added, below}) {
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(full, t->OriginalFilename());
  }
  // Decoded on demand from the file it names, wherever the program is.
  fs::current_path("/");
  EXPECT_FALSE(alone->Bitmap()->IsEmpty());
}

// Files of the own format written with relative texture names: a name is
// taken against the folder of the model file the body names, or else (as
// earlier versions wrote it for a model opened by a relative name) against
// the working folder.
TEST_F(RelativeModelPath, KVNFilesWithRelativeTextureNamesStillRead) {
  const std::string duck = (Folder.Path() / "models/duck.dae").string();
  const std::string written = (Folder.Path() / "out/full.kvn").string();
  {
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->LoadFromFile(nullptr, duck, {});
    TKorvaneKVNExporter::SaveModelDefToFile(model->ModelDef(), written, TKorvaneKVNFormat::JSONFormat, {});
  }
  const std::string text = ReadAll(written);
  const std::string texture = AssetsDetail::DescriptorEncode((Folder.Path() / "models/duckCM.tga").string());
  const std::string model = TNetEncoding::URL.Encode(duck);
  ASSERT_NE(std::string::npos, text.find(texture));
  ASSERT_NE(std::string::npos, text.find(model));
  // Names as written (URL-encoded); the working folder while reading is
  // absolute or below the test's folder.
  const struct {
    const char* Model;  // the model file the body names; nil: as written above
    const char* Texture;
    const char* From;
  } cases[] = {
      {nullptr, "duckCM.tga", "/"},
      {nullptr, "..%2Fmodels%2FduckCM.tga", "/"},
      {"duck.dae", "duckCM.tga", "models"},
      {"models%2Fduck.dae", "models%2FduckCM.tga", "."},
      {".%2Fmodels%2Fduck.dae", ".%2Fmodels%2FduckCM.tga", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Texture);
    std::string old = text;
    old.replace(old.find(texture), texture.size(), c.Texture);
    if (c.Model) old.replace(old.find(model), model.size(), c.Model);
    const fs::path file = Folder.Path() / "out/old.kvn";
    WriteAll(file, old);
    fs::current_path(c.From[0] == '/' ? fs::path(c.From) : Folder.Path() / c.From);
    ExpectLoadsWithTextures(file.string(), 1);
  }
}

}  // namespace
