// A reader that refuses a file says which file: real files cut short (and
// damaged) refused by each reader of files name the file in the message;
// messages whose wording is fixed are kept, the file named after them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Utils.Zip.h"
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

// Produces broken files and checks that the exception each reader raises names the file it
// refused. Whole files come from the installed sample models or are written by the library itself
// into the fixture's folder; they are then cut in half or altered in a few bytes, saved under
// another name and read back through ErrorOf. The first two tests look for the quoted path
// anywhere in the message, while the last compares the whole text. Two of the tests are skipped
// when the sample models are absent.
const fs::path Models = "/usr/share/assimp/models";

// A file that cannot be opened gives an empty array and no error, so callers have to check the
// size before relying on the content.
TBytes ReadBytes(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary that closes at the end of the statement, so the file is complete on
// disk before a reader opens it. Empty content still creates the file.
void WriteBytes(const std::string& APath, const TBytes& ABytes) {
  std::ofstream(APath, std::ios::binary)
      .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

// The half is rounded down: 5 bytes give 2, and empty input stays empty.
TBytes FirstHalf(const TBytes& ABytes) { return TBytes(ABytes.begin(), ABytes.begin() + ABytes.size() / 2); }

// What ARead raised ("<read>" when it raised nothing).
std::string ErrorOf(const std::function<void()>& ARead) {
  // Only the platform's Exception is turned into text. Anything else thrown passes through and
  // fails the test, so a reader cannot get by with a foreign exception.
  try {
    ARead();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "<read>";
}

class FileErrors : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so whatever the messages still release goes
  // while Folder exists.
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
    // Every call writes to the same name and replaces the file before it. The bytes must therefore
    // be read before the next call, as the tests do by wrapping each call in ReadBytes.
    const std::string file = Folder / "whole.kvn";
    TKorvaneKVNExporter::SaveModelDefToFile(model->ModelDef(), file, AFormat, AOptions);
    return file;
  }

  TestFiles::TTempFolder Folder{"korvane-file-errors"};
};

TEST_F(FileErrors, ARefusedFileIsNamedInTheMessage) {
  // One file stands for the whole set of sample models. Without this the arrays read from them
  // would be empty and the test would fail for the wrong reason.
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
    // Read while the table is built, so all the sources are in memory before the loop writes its
    // first cut file.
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
         // The import is given a name and no stream, and asking for the bitmap makes sure the
         // picture is needed. The error counts whichever of the two calls raises it.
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
    // Half of nothing would be an empty file, a different case from one cut short.
    ASSERT_FALSE(c.Whole.empty());
    const std::string file = Folder / c.Name;
    WriteBytes(file, FirstHalf(c.Whole));
    const std::string error = ErrorOf([&] { c.Read(file); });
    EXPECT_NE("<read>", error);
    // Searches for the path together with its quotes, so a longer path that merely contains this
    // one does not count. The message is printed when the search fails.
    EXPECT_NE(std::string::npos, error.find("\"" + file + "\"")) << error;
  }
}

// A package whose descriptor of an asset is damaged names the package.
TEST_F(FileErrors, APackageWithADamagedDescriptorIsNamed) {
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
    // The streams are declared before the archives that work on them, so they are destroyed after
    // them.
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
      // The text has the same offsets as the bytes, so a position found in one is valid in the
      // other. Entries with other names, or without an id in braces, are copied unchanged.
      if (const size_t id = text.find("\"Id\":\"{"); name.ends_with("asset.json") && id != std::string::npos) {
        // The pattern is seven characters long with the brace at offset 6, so "{" becomes "#". The
        // length stays the same and the JSON stays well formed; only the id stops being a GUID.
        bytes[id + 6] = '#';
        damagedOne = true;
      }
      // Adding the altered bytes as a new entry gives them a matching CRC, so the archive itself
      // is sound and the refusal has to come from the descriptor.
      copy.Add(bytes, name);
    }
    // Closing writes the archive's directory, so it has to happen while the output stream is still
    // open.
    copy.Close();
    // Makes sure that an id was really altered, or the load below would be reading an undamaged
    // copy.
    ASSERT_TRUE(damagedOne);
  }
  const std::string refused = ErrorOf([&] {
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    manager->LoadPackageFromFile(damaged);
  });
  EXPECT_NE(std::string::npos, refused.find("\"" + damaged + "\"")) << refused;
}

// Texts of fixed wording, the zip archive's among them, are raised as they
// are, followed by the name of the file refused, whichever road reads it:
// the model readers, a package, the zip class opening or extracting a file.
TEST_F(FileErrors, FixedTextsAreKeptAndNameTheFile) {
  if (!fs::exists(Models / "FBX" / "spider.fbx")) GTEST_SKIP() << "assimp-testmodels is not installed";
  TBytes version8000 = ReadBytes(Models / "FBX" / "spider.fbx");
  // Indexes up to 26 are written below, so the file must be longer than that.
  ASSERT_GT(version8000.size(), 27u);
  // A binary FBX file holds its version as a 32-bit little-endian number at offset 23. 8000 is
  // 0x1F40, so the four bytes become 0x40, 0x1F, 0 and 0.
  version8000[23] = 8000 & 0xFF;
  version8000[24] = 8000 >> 8;
  version8000[25] = version8000[26] = 0;
  TBytes format2 = ReadBytes(DuckAsKVN(TKorvaneKVNFormat::BSONFormat, {}));
  ASSERT_GT(format2.size(), 32u);
  format2[24] = 2;
  const std::string model = Folder / "ship.kvn";
  {
    TObjectPtr<TModelDef> def(new TModelDef());
    def->SetId("ship");
    TKorvaneKVNExporter::SaveModelDefToFile(def.get(), model, TKorvaneKVNFormat::JSONFormat, {});
  }
  const std::string package = Folder / "whole.pkg";
  {
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* made = manager->AddEmptyPackage("ships");
    TKorvaneAsset::ImportFromFile(TKorvaneModelAsset::ClassInfo(), made->GetGroup(0), model, {});
    made->SaveToFile(package);
  }
  // An archive of one stored entry whose bytes no longer match its CRC.
  const std::string text = "the entry's own bytes";
  TBytes badCrc;
  {
    TBytesStream out;
    TZipFile zip;
    zip.Open(&out, zmWrite);
    // Stored, not deflated, so that the text stands in the archive byte for byte and the search
    // below can find it.
    zip.Add(TBytes(text.begin(), text.end()), "entry.txt", zcStored);
    zip.Close();
    badCrc = out.Bytes();
    // The first byte of the text then turns from "t" into "T". No length or offset changes, so the
    // archive still opens and the mismatch shows only when the entry is read.
    const auto at = std::search(badCrc.begin(), badCrc.end(), text.begin(), text.end());
    ASSERT_NE(badCrc.end(), at);
    *at = 'T';
  }
  // Shared by the cut and the empty file, which fail in the same call but with different texts.
  const auto openZip = [](const std::string& F) {
    TKorvaneZipFile zip;
    zip.Open(F, zmRead);
  };
  const std::string extracted = Folder / "extracted";
  struct TCase {
    const char* Road;
    TBytes Bytes;       // the file's content
    const char* Name;   // the name it is read under
    std::function<void(const std::string&)> Read;
    // Without the file name, which the loop appends. The CRC case shows that a fixed text may
    // itself carry a detail, here the entry's name.
    std::string Fixed;  // the text of fixed wording it is refused with
  } cases[] = {
      {"FBX model", version8000, "future.fbx", LoadModel,
       "version 8000 of FBX format not supported (only v7.1 - v7.7)"},
      {"KVN model, bad before its view is made", format2, "format2.kvn", LoadModel, "invalid KVN format set"},
      {"KVN model, bad in its view", FirstHalf(ReadBytes(DuckAsKVN(TKorvaneKVNFormat::JSONFormat, {}))), "cut.kvn",
       LoadModel, "failed to read json data"},
      {"package cut short", FirstHalf(ReadBytes(package)), "cut.pkg",
       [](const std::string& F) {
         TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
         manager->LoadPackageFromFile(F);
       },
       std::string(SZipErrorRead)},
      {"zip class, a file cut short", FirstHalf(ReadBytes(package)), "cut.zip", openZip, std::string(SZipErrorRead)},
      {"zip class, an empty file", {}, "empty.zip", openZip, std::string(SZipStreamReadError)},
      {"zip class, extracting an entry whose CRC fails", badCrc, "crc.zip",
       [&](const std::string& F) { TKorvaneZipFile::ExtractZipFile(F, extracted); },
       std::string(SZipErrorRead) + ": CRC-32 of \"entry.txt\" does not match"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Road);
    const std::string file = Folder / c.Name;
    WriteBytes(file, c.Bytes);
    // Full equality, stricter than a search: format2.kvn has to give "invalid KVN format set",
    // then its path in quotes within the added brackets, and nothing more. A file named twice on
    // its way up through nested readers would fail here.
    EXPECT_EQ(c.Fixed + " (file \"" + file + "\")", ErrorOf([&] { c.Read(file); }));
  }
}

}  // namespace
