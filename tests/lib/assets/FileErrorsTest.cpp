// A reader that refuses a file says which file: real files cut short (and
// damaged) refused by each reader of files name the file in the message;
// messages whose wording is fixed stay word for word.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/gameplay/Korvane.Utils.Dialogue.System.h"
#include "lib/gameplay/Korvane.Utils.SkillSystem.h"
#include "lib/scene/Korvane.Model.h"
#include "lib/scene/Korvane.SkyBox.h"
#include "platform/TempFolder.h"
#include "platform/graphics/Bitmap.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"

using namespace Korvane;
namespace fs = std::filesystem;

namespace {

const fs::path Models = "/usr/share/assimp/models";

TBytes ReadBytes(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& APath, const TBytes& ABytes) {
  std::ofstream(APath, std::ios::binary)
      .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

TBytes FirstHalf(const TBytes& ABytes) { return TBytes(ABytes.begin(), ABytes.begin() + ABytes.size() / 2); }

// What ARead raised ("<read>" when it raised nothing).
std::string ErrorOf(const std::function<void()>& ARead) {
  try {
    ARead();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "<read>";
}

class FileErrors : public ::testing::Test {
 protected:
  void TearDown() override { Application->ProcessMessages(); }

  // The model in AFile loaded into a new scene model, as a program does.
  static void LoadModel(const std::string& AFile) {
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->LoadFromFile(nullptr, AFile, {});
  }

  // The definition of the COLLADA duck, written as a KVN file.
  std::string DuckAsKVN(TKorvaneKVNFormat AFormat, TKorvaneKVNOptions AOptions) {
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->LoadFromFile(nullptr, (Models / "Collada" / "duck.dae").string(), {});
    const std::string file = Folder / "whole.kvn";
    TKorvaneKVNExporter::SaveModelDefToFile(model->ModelDef(), file, AFormat, AOptions);
    return file;
  }

  TestFiles::TTempFolder Folder{"korvane-file-errors"};
};

TEST_F(FileErrors, ARefusedFileIsNamedInTheMessage) {
  if (!fs::exists(Models / "FBX" / "spider.fbx")) GTEST_SKIP() << "assimp-testmodels is not installed";
  // Gameplay and sky files as the framework writes them.
  const std::string dialogues = Folder / "whole-dialogues.xml";
  {
    TObjectPtr<TKorvaneDialogueSystem> system(TKorvaneDialogueSystem::Create(nullptr));
    system->Dialogues()->Add()->Items()->Add()->Text()->AddOrSetValue("en-us", "Hello, diver");
    system->SaveToFile(dialogues);
  }
  const std::string skills = Folder / "whole-skills.xml";
  {
    TObjectPtr<TKorvaneSkillSystem> system(TKorvaneSkillSystem::Create(nullptr));
    system->AddGroup()->AddSkill()->SetName("Swim");
    system->SaveToFile(skills);
  }
  const std::string sky = Folder / "whole-sky.json";
  {
    TObjectPtr<TKorvaneSkyBox> box(TKorvaneSkyBox::Create(nullptr));
    box->SaveToFile(sky);
  }
  struct TCase {
    const char* Reader;
    TBytes Whole;       // the real file, cut to its first half
    const char* Name;   // the name the cut file is read under
    std::function<void(const std::string&)> Read;
  } cases[] = {
      {"COLLADA", ReadBytes(Models / "Collada" / "duck.dae"), "duck.dae", LoadModel},
      {"FBX", ReadBytes(Models / "FBX" / "spider.fbx"), "spider.fbx", LoadModel},
      {"KVN, BSON", ReadBytes(DuckAsKVN(TKorvaneKVNFormat::BSONFormat, {})), "duck-bson.kvn", LoadModel},
      {"KVN, zipped", ReadBytes(DuckAsKVN(TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Zipped})),
       "duck-zipped.kvn", LoadModel},
      {"image", ReadBytes(Models / "Collada" / "duck_sample.jpg"), "duck.jpg",
       [](const std::string& F) {
         TObjectPtr<TBitmap> bitmap(new TBitmap());
         bitmap->LoadFromFile(F);
       }},
      {"texture asset", ReadBytes(Models / "Collada" / "duck_sample.jpg"), "texture.jpg",
       [](const std::string& F) {
         TObjectPtr<TKorvaneTextureAsset> asset(TKorvaneTextureAsset::Create(nullptr));
         asset->ImportFromStream(F, nullptr, {});
         asset->GetBitmap();
       }},
      {"dialogue XML", ReadBytes(dialogues), "dialogues.xml",
       [](const std::string& F) {
         TObjectPtr<TKorvaneDialogueSystem> system(TKorvaneDialogueSystem::Create(nullptr));
         system->LoadFromFile(F);
       }},
      {"skill XML", ReadBytes(skills), "skills.xml",
       [](const std::string& F) {
         TObjectPtr<TKorvaneSkillSystem> system(TKorvaneSkillSystem::Create(nullptr));
         system->LoadFromFile(F);
       }},
      {"sky configuration", ReadBytes(sky), "sky.json",
       [](const std::string& F) {
         TObjectPtr<TKorvaneSkyBox> box(TKorvaneSkyBox::Create(nullptr));
         box->LoadFromFile(F);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Reader);
    ASSERT_FALSE(c.Whole.empty());
    const std::string file = Folder / c.Name;
    WriteBytes(file, FirstHalf(c.Whole));
    const std::string error = ErrorOf([&] { c.Read(file); });
    EXPECT_NE("<read>", error);
    EXPECT_NE(std::string::npos, error.find("\"" + file + "\"")) << error;
  }
}

// A package whose descriptor of an asset is damaged names the package; a
// package cut short raises the zip archive's own message, unchanged.
TEST_F(FileErrors, APackageIsNamedUnlessTheZipArchiveRefusesIt) {
  const std::string model = Folder / "ship.kvn";
  {
    TObjectPtr<TModelDef> def(new TModelDef());
    def->SetId("ship");
    TKorvaneKVNExporter::SaveModelDefToFile(def.get(), model, TKorvaneKVNFormat::JSONFormat, {});
  }
  const std::string whole = Folder / "whole.pkg";
  {
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("ships");
    TKorvaneAsset::ImportFromFile(TKorvaneModelAsset::ClassInfo(), package->GetGroup(0), model, {});
    package->SaveToFile(whole);
  }
  // The package with the id in every asset's descriptor ("asset.json") no
  // GUID any more.
  const std::string damaged = Folder / "damaged.pkg";
  {
    TFileStream in(whole, fmOpenRead);
    TZipFile source;
    source.Open(&in, zmRead);
    TFileStream out(damaged, fmCreate);
    TZipFile copy;
    copy.Open(&out, zmWrite);
    bool damagedOne = false;
    for (int i = 0; i < source.FileCount(); ++i) {
      TBytes bytes;
      source.Read(i, bytes, int64_t{1} << 20);
      const std::string name = source.FileName(i);
      std::string text(bytes.begin(), bytes.end());
      if (const size_t id = text.find("\"Id\":\"{"); name.ends_with("asset.json") && id != std::string::npos) {
        bytes[id + 6] = '#';
        damagedOne = true;
      }
      copy.Add(bytes, name);
    }
    copy.Close();
    ASSERT_TRUE(damagedOne);
  }
  const std::string truncated = Folder / "truncated.pkg";
  WriteBytes(truncated, FirstHalf(ReadBytes(whole)));
  const auto load = [](const std::string& F) {
    return ErrorOf([&] {
      TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
      manager->LoadPackageFromFile(F);
    });
  };
  const std::string refused = load(damaged);
  EXPECT_NE(std::string::npos, refused.find("\"" + damaged + "\"")) << refused;
  EXPECT_EQ(std::string(SZipErrorRead), load(truncated));
}

// Texts with a fixed wording are raised as they are, whatever file they are
// read from.
TEST_F(FileErrors, FixedTextsStayWordForWord) {
  if (!fs::exists(Models / "FBX" / "spider.fbx")) GTEST_SKIP() << "assimp-testmodels is not installed";
  TBytes version8000 = ReadBytes(Models / "FBX" / "spider.fbx");
  ASSERT_GT(version8000.size(), 27u);
  version8000[23] = 8000 & 0xFF;
  version8000[24] = 8000 >> 8;
  version8000[25] = version8000[26] = 0;
  const std::string fbx = Folder / "future.fbx";
  WriteBytes(fbx, version8000);
  EXPECT_EQ("version 8000 of FBX format not supported (only v7.1 - v7.7)", ErrorOf([&] { LoadModel(fbx); }));
  const std::string kvn = Folder / "cut.kvn";
  WriteBytes(kvn, FirstHalf(ReadBytes(DuckAsKVN(TKorvaneKVNFormat::JSONFormat, {}))));
  EXPECT_EQ("failed to read json data", ErrorOf([&] { LoadModel(kvn); }));
}

}  // namespace
