// Asset packages: descriptors, groups and assets in archives, round trips,
// the manager in forms, package file names.
#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EventHandlers.h"
#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/context/Korvane.Context.Texturing.h"
#include "lib/scene/Korvane.Model.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "platform/UnsizedStreams.h"
#include "platform/ZipCheck.h"
#include "platform/graphics/Bitmap.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;
using ZipCheck::TEntry;

namespace {

// A model "reef" with one child mesh "rock": a single triangle of three positions and the indices
// 0, 1, 2. Tests look up both names, so they have to change together.
const char* const ModelJson =
    R"({"Type":"Korvane.DefTypes.TModelDef","Id":"reef","Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"rock",)"
    R"("VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},)"
    R"("IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2]}]})";

// A model file in the own format.
TBytes ModelFile() {
  // The text goes through a definition and the exporter, so the tests get a real file of the
  // current format and no stored bytes that could grow old.
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(ModelJson));
  TObjectPtr<TModelDef> def(new TModelDef());
  def->FromJSON(dynamic_cast<TJSONObject*>(v.get()));
  TKorvaneKVNExporter writer;
  writer.SetOptions({});
  TBytesStream s;
  writer.SaveToStream(def.get(), &s);
  return s.Bytes();
}

// The definition's content as text, for comparing two definitions. Id and Filename are taken out
// first, so that definitions which differ in nothing else compare equal.
std::string ModelText(TModelDef* ADef) {
  std::unique_ptr<TJSONObject> json = ADef->ToJSON();
  json->RemovePair("Id");
  json->RemovePair("Filename");
  return json->ToJSON();
}

// Makes an opaque picture whose red grows by 40 with x and whose green grows by 60 with y, blue
// being 7. Pixel (2, 1) is 0xFF503C07. Swapped axes or channels therefore show. It suits widths up
// to 7 and heights up to 5: at x = 7 the red would be 280 and spill into the alpha bits.
TBytes PngFile(int AWidth, int AHeight) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(AWidth, AHeight));
  TBitmapData data;
  bitmap->Map(TMapAccess::Write, data);
  for (int y = 0; y < AHeight; ++y)
    for (int x = 0; x < AWidth; ++x)
      data.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 40) << 16 | static_cast<uint32_t>(y * 60) << 8 | 7u);
  // The mapped pixels are given back before the bitmap is saved, so that the save sees what was
  // written.
  bitmap->Unmap(data);
  TBytesStream s;
  bitmap->SaveToStream(&s, ".png");
  return s.Bytes();
}

// The names in AFolder, sorted.
std::vector<std::string> ListNames(const std::filesystem::path& AFolder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(AFolder)) names.push_back(entry.path().filename());
  // The iterator gives names in no particular order, and the callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture with one manager, a temporary folder and a fixed clock for each test. Most tests fill a
// package, save it to a stream or file and load it through another package or manager, so that
// what they check comes from the archive and not from objects still in memory. Groups are
// addressed by number: 0 holds models, 1 textures, 2 sounds and 4 miscellaneous files. Packages
// and their assets belong to the manager, so pointers to them end with it.
class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With time standing still, two ways of writing the same package can be compared byte for
    // byte. The 0.25 is a quarter of a day, six in the morning.
    SetClock(std::make_shared<TManualClock>(0, EncodeDate(2025, 6, 1) + 0.25));
    Manager.reset(TKorvaneAssetsManager::Create(nullptr));
  }
  void TearDown() override {
    // Frees the packages while their clock and folder still exist; the folder goes later, with the
    // fixture's members.
    Manager.reset();
    SetClock(nullptr);
  }

  // Gives back the full path, so that the call can stand directly as the argument of an import. A
  // name with folders in it needs those folders made before.
  std::string Write(const std::string& AName, const TBytes& AData) {
    const std::string path = Folder / AName;
    ZipCheck::WriteFile(path, AData);
    return path;
  }
  // Passes the text on as its plain bytes, without a terminating zero.
  std::string Write(const std::string& AName, const std::string& AData) {
    return Write(AName, TBytes(AData.begin(), AData.end()));
  }

  // A package in memory with a text file, a sound, a texture and a model.
  TKorvaneAssetsPackage* Filled() {
    // The new package already has its ten default groups, so the imports below can go straight to
    // a group by number.
    TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
    TStringStream text("notes with some text");
    package->GetAssetFromStream(4, "dir/Notes ü +%.TXT", &text);
    TStringStream sound("RIFF....WAVE");
    package->GetAssetFromStream(2, "Wave.WAV", &sound);
    package->AddAssetFromFile(Write("tex.png", PngFile(3, 2)));
    // The model goes through the class-level import with its target group given, and not by file
    // name as the texture does. No model file is left in the folder.
    TBytesStream model(ModelFile());
    TKorvaneAsset::ImportFromStream(TKorvaneModelAsset::ClassInfo(), package->GetGroup(0), "reef.kvn", &model, {});
    return package;
  }

  // Declared before the manager, so it is destroyed after it.
  ZipCheck::TTempFolder Folder;
  TObjectPtr<TKorvaneAssetsManager> Manager;
};

// Descriptors and data entries inflate within their budgets; a package
// whose entry is larger fails to load with the zip error naming the entry.
TEST_F(PackageTest, EntriesLargerThanTheirBudgetFailTheLoad) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  // 1000 bytes, chosen to sit exactly on the data budget of the first case and one byte over that
  // of the last.
  TStringStream text(std::string(1000, 'x'));
  TKorvaneAsset* asset = package->GetAssetFromStream(4, "notes.txt", &text);
  ASSERT_NE(nullptr, asset);
  // Data entries are named by group, asset id in braces and bare file name.
  const std::string dataEntry = "MISC/" + GUIDToString(asset->Id()) + "/notes.txt";
  TBytesStream saved;
  package->SaveToStream(&saved);
  // The budgets are global. They are kept here to be put back after each case, and the package is
  // saved before they change, so the small values meet the load alone.
  const int64_t descriptorBudget = PackageDescriptorBudget;
  const int64_t dataBudget = PackageDataBudget;
  struct TCase {
    const char* Name;
    int64_t Descriptors, Data;
    std::string Error;  // a part of the message; empty: loads
  };
  // A budget is the largest size still accepted: 1000 bytes pass with 1000 and fail with 999. With
  // 16 bytes for descriptors the load already fails at a group's descriptor.
  const std::vector<TCase> cases = {
      {"within", 4096, 1000, ""},
      {"descriptors", 16, 1000, "group.json\" is larger than 16 bytes"},
      {"data", 4096, 999, "\"" + dataEntry + "\" is larger than 999 bytes"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PackageDescriptorBudget = c.Descriptors;
    PackageDataBudget = c.Data;
    // A new manager for each case, so a load that fails half-way leaves nothing for the next one.
    TObjectPtr<TKorvaneAssetsManager> reader(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* loaded = reader->AddEmptyPackage("loaded");
    // The stream is shared by the cases, and the load before left its position somewhere else.
    saved.SetPosition(0);
    std::string error;
    try {
      loaded->LoadFromStream(&saved);
    } catch (const EZipException& e) {
      error = e.Message();
    }
    // Put back before the checks, so the next case starts from the usual values.
    PackageDescriptorBudget = descriptorBudget;
    PackageDataBudget = dataBudget;
    if (c.Error.empty())
      EXPECT_EQ("", error);
    else
      EXPECT_NE(std::string::npos, error.find(c.Error)) << error;
  }
}

TEST_F(PackageTest, DescriptorsHaveTheirMembersInOrderAsEscapedASCII) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  TStringStream text("x");
  // The name brings together what the descriptor has to treat: a folder, a letter outside ASCII, a
  // space, a plus, a percent sign and an upper-case extension.
  TKorvaneAsset* asset = package->GetAssetFromStream(4, "dir/Notes ü +%.TXT", &text);
  ASSERT_NE(nullptr, asset);
  TKorvaneArchiveReference* archive = package->Archive();
  const std::string id = GUIDToString(asset->Id());
  TStringStream descriptor;
  TZipHeader header;
  archive->ReadToStream("MISC/" + id + "/asset.json", &descriptor, header, PackageDescriptorBudget);
  // The whole text is compared, so the order of the members counts. The folder is dropped, the
  // letter ü becomes its UTF-8 bytes %C3%BC, the space becomes a plus, the plus %2B and the
  // percent sign %25. The name keeps .TXT while Extension is in lower case, and slashes are
  // escaped.
  EXPECT_EQ("{\"Type\":\"Korvane.AssetsManager.TKorvaneMiscAsset\",\"Id\":\"" + id +
                "\",\"Version\":\"1.3\",\"Filename\":\"Notes+%C3%BC+%2B%25.TXT\",\"Extension\":\".txt\","
                "\"path\":\"MISC\\/" + id + "\\/asset.json\"}",
            descriptor.DataString());
  TStringStream group;
  archive->ReadToStream("MISC/group.json", &group, header, PackageDescriptorBudget);
  // The group's Id is written as a number, unlike the asset's, which is a quoted GUID.
  EXPECT_EQ("{\"Id\":" + std::to_string(package->GetGroup(4)->ID()) +
                ",\"Descr\":\"MISC\",\"Version\":\"1.3\",\"AssetClass\":\"Korvane.AssetsManager.TKorvaneMiscAsset\","
                "\"path\":\"MISC\\/group.json\"}",
            group.DataString());
  // The data entry keeps the plain bare name.
  EXPECT_TRUE(archive->FileExists("MISC/" + id + "/Notes ü +%.TXT"));

  TJSONObject o;
  o.AddPair("Descr", "Ä\t\"\\/\x01");
  o.AddPair("Id", static_cast<int32_t>(7));
  EXPECT_EQ(R"({"Descr":"\u00C4\t\"\\\/\u0001","Id":7})", AssetsDetail::DescriptorText(o));
  // Read from the left: "%%" gives a percent sign, "+" a space and "%2B" a plus.
  EXPECT_EQ("100% sure+", AssetsDetail::DescriptorDecode("100%%+sure%2B"));
  // G is no hexadecimal digit, so the text is refused and not taken over as it stands.
  EXPECT_THROW(AssetsDetail::DescriptorDecode("bad%G1"), EConvertError);
}

TEST_F(PackageTest, SavedPackagesLoadBackWithTheirGroupsAssetsAndData) {
  TKorvaneAssetsPackage* package = Filled();
  const std::string file = Folder / "saved.zip";
  package->SaveToFile(file);
  std::vector<TEntry> entries = ZipCheck::IndependentRead(file);
  ASSERT_FALSE(entries.empty());

  // A manager of its own, so that nothing loaded can come from the first package's objects.
  TObjectPtr<TKorvaneAssetsManager> other(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* loaded = other->LoadPackageFromFile(file);
  ASSERT_EQ(package->Groups()->Count(), loaded->Groups()->Count());
  for (int g = 0; g < package->Groups()->Count(); ++g) {
    TKorvaneAssetsGroup* a = package->Groups()->Items(g);
    // Groups are matched by display name and assets by id, so this test does not depend on their
    // order after the load.
    TKorvaneAssetsGroup* b = loaded->GetGroup(a->DisplayName());
    ASSERT_NE(nullptr, b) << a->DisplayName();
    EXPECT_EQ(a->AssetClass(), b->AssetClass());
    ASSERT_EQ(a->Assets()->Count(), b->Assets()->Count()) << a->DisplayName();
    for (TKorvaneAsset* asset : a->Assets()->Values()) {
      TKorvaneAsset* copy = b->GetAssetFromId(asset->Id());
      ASSERT_NE(nullptr, copy);
      EXPECT_EQ(asset->ClassType(), copy->ClassType());
      EXPECT_EQ(asset->Filename(), copy->Filename());
      EXPECT_EQ(asset->Extension(), copy->Extension());
    }
  }
  auto* notes = dynamic_cast<TKorvaneStreamAsset*>(loaded->GetGroup(4)->FindAssetByFilename("Notes ü +%.TXT", false));
  ASSERT_NE(nullptr, notes);
  EXPECT_EQ(".txt", notes->Extension());
  TStringStream bytes;
  // A count of 0 makes CopyFrom rewind the source and copy all of it.
  bytes.CopyFrom(notes->Stream(), 0);
  EXPECT_EQ("notes with some text", bytes.DataString());
  auto* wave = loaded->GetGroup(2)->FindAssetByFilename("Wave.WAV", false);
  ASSERT_NE(nullptr, wave);
  EXPECT_EQ(".wav", wave->Extension());

  auto* model = dynamic_cast<TKorvaneModelAsset*>(loaded->GetGroup(0)->FindAssetByFilename("reef.kvn", false));
  ASSERT_NE(nullptr, model);
  ASSERT_NE(nullptr, model->Model());
  auto* original = dynamic_cast<TKorvaneModelAsset*>(package->GetGroup(0)->FindAssetByFilename("reef.kvn", false));
  // Compares the definitions' contents without their ids and file names.
  EXPECT_EQ(ModelText(original->Model()), ModelText(model->Model()));
  // The links from the definition back to its asset and package have to be set anew on loading, to
  // the loaded objects and not to the first ones.
  EXPECT_EQ(model, model->Model()->Asset());
  EXPECT_EQ(loaded, model->Model()->Package());
  // A model asset carries ten groups of its own, as many as a package.
  EXPECT_EQ(10, model->SubGroups()->Count());

  // The texture decodes from its PNG data once its source file is gone.
  ASSERT_TRUE(DeleteFile(Folder / "tex.png"));
  // The file is deleted before the bitmap is first asked for, so the pixels can only come from the
  // archive.
  auto* texture = dynamic_cast<TKorvaneTextureAsset*>(loaded->GetGroup(1)->FindAssetByFilename("tex.png", false));
  ASSERT_NE(nullptr, texture);
  TBitmap* bitmap = texture->Bitmap();
  ASSERT_EQ(3, bitmap->Width());
  ASSERT_EQ(2, bitmap->Height());
  TBitmapData data;
  bitmap->Map(TMapAccess::Read, data);
  // This pixel has different coordinates and a different value in each channel: red 2 * 40 = 80,
  // green 1 * 60 = 60, blue 7.
  EXPECT_EQ(0xFF000000u | 80u << 16 | 60u << 8 | 7u, data.GetPixel(2, 1));
  bitmap->Unmap(data);
}

TEST_F(PackageTest, ModelAssetsStoreTheOwnFormatUnderTheSourceName) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  TBytesStream model(ModelFile());
  TKorvaneAsset* asset =
      TKorvaneAsset::ImportFromStream(TKorvaneModelAsset::ClassInfo(), package->GetGroup(0), "reef.kvn", &model, {});
  ASSERT_NE(nullptr, asset);
  EXPECT_EQ(".kvn", asset->Extension());
  const std::string folder = "MODEL/" + GUIDToString(asset->Id());
  std::vector<std::string> names = package->Archive()->FileNames();
  // The import also writes a descriptor for each group below the model, though these are still
  // empty.
  for (const char* sub : {"MODEL", "TEXTURE", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB",
                          "SKILLS"})
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), folder + "/" + sub + "/group.json")) << sub;
  TBytesStream stored;
  TZipHeader header;
  package->Archive()->ReadToStream(folder + "/reef.kvn", &stored, header, PackageDataBudget);
  // The own format's JSON variant without options: header, then the
  // definition's compact JSON text.
  ASSERT_GT(stored.Size(), 36);
  // Byte 24 holds the format and byte 28 is zero when no options are set; the text starts at byte
  // 32. The size check above keeps these positions inside the data.
  EXPECT_EQ(static_cast<uint8_t>(TKorvaneKVNFormat::JSONFormat), stored.Bytes()[24]);
  EXPECT_EQ(0, stored.Bytes()[28]);
  const std::string text(stored.Bytes().begin() + 32, stored.Bytes().end());
  // Here the text must match completely, Id and Filename included.
  EXPECT_EQ(static_cast<TKorvaneModelAsset*>(asset)->Model()->ToJSON()->ToJSON(), text);

  // An import through the group fills the group's new asset: no second
  // asset shares its definition.
  TBytesStream again(ModelFile());
  TKorvaneAsset* other = package->GetGroup(0)->GetAssetFromStream("other.kvn", &again, false);
  ASSERT_NE(nullptr, other);
  // One for reef.kvn and one for other.kvn; a third would mean that the loader had made an asset
  // beside the group's own.
  EXPECT_EQ(2, package->GetGroup(0)->Assets()->Count());
  EXPECT_EQ(other, static_cast<TKorvaneModelAsset*>(other)->Model()->Asset());

  // A second load of the path reuses the stored definition unread.
  TModelDef* def = static_cast<TKorvaneModelAsset*>(asset)->Model();
  // An empty stream, so an attempt to read it could not yield a model. Getting the same pointer
  // shows that the path alone was enough.
  TBytesStream nothing;
  EXPECT_EQ(def, TKorvaneLoader::LoadUndefinedModelDefFromStream(&nothing, package, "reef.kvn", ""));
}

TEST_F(PackageTest, AFailedModelLoadLeavesThePackageAsItWas) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  TBytes broken = ModelFile();
  // Half a file still starts like a model, so the failure comes while reading it and not from its
  // name.
  broken.resize(broken.size() / 2);
  // The entry names before the attempt, compared with those after it to show that a failure adds
  // and removes nothing.
  const std::vector<std::string> before = package->Archive()->FileNames();
  TBytesStream stream(broken);
  EXPECT_ANY_THROW(TKorvaneLoader::LoadUndefinedModelDefFromStream(&stream, package, "broken.kvn", ""));
  EXPECT_EQ(0, package->GetGroup(0)->Assets()->Count());
  EXPECT_EQ(before, package->Archive()->FileNames());
}

// A model file imported below another model asset: the loader keeps models
// in the package's model group, so the import fails; the definition has one
// owner throughout and the package is left as it was.
TEST_F(PackageTest, AFailedModelImportIntoAnotherGroupLeavesThePackageAsItWas) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  TBytesStream model(ModelFile());
  auto* owner = dynamic_cast<TKorvaneModelAsset*>(
      TKorvaneAsset::ImportFromStream(TKorvaneModelAsset::ClassInfo(), package->GetGroup(0), "reef.kvn", &model, {}));
  ASSERT_NE(nullptr, owner);
  const std::vector<std::string> before = package->Archive()->FileNames();
  const std::string file = Write("x.kvn", ModelFile());
  try {
    // The owner is itself a model asset, so the file would belong in the model group below it and
    // not in the package's own.
    owner->AddSubAssetFromFile(file);
    ADD_FAILURE() << "no error";
  } catch (const Exception& E) {
    EXPECT_EQ("autocreated asset not found for " + file, E.Message());
  }
  EXPECT_EQ(1, package->GetGroup(0)->Assets()->Count());
  // Neither the package's model group nor the one below the owner keeps a half-made asset.
  EXPECT_EQ(0, owner->GetSubGroup(0)->Assets()->Count());
  EXPECT_EQ(before, package->Archive()->FileNames());
  // The owner must still have its own definition and not the one from the failed import.
  EXPECT_EQ("reef", owner->Model()->Id());
  // A second try fails the same way (nothing of the first was left over).
  EXPECT_THROW(owner->AddSubAssetFromFile(file), Exception);
  EXPECT_EQ(before, package->Archive()->FileNames());
  Manager.reset();  // frees every definition once
}

// A strict import of the model group finds the asset the loader made under
// the full name.
TEST_F(PackageTest, AStrictModelImportFindsTheAssetTheLoaderMade) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  const std::string file = Write("x.kvn", ModelFile());
  // With true the full path is the name, both for the search and for the asset that is made.
  TKorvaneAsset* asset = package->GetGroup(0)->GetAssetFromFile(file, true);
  ASSERT_NE(nullptr, asset);
  EXPECT_EQ(file, asset->Filename());
  auto* model = dynamic_cast<TKorvaneModelAsset*>(asset);
  ASSERT_NE(nullptr, model);
  ASSERT_NE(nullptr, model->Model());
  EXPECT_EQ(asset, model->Model()->Asset());
  EXPECT_EQ(1, package->GetGroup(0)->Assets()->Count());
  // Asking again finds the asset under its full path, so nothing is imported twice.
  EXPECT_EQ(asset, package->GetGroup(0)->GetAssetFromFile(file, true));
}

TEST_F(PackageTest, StreamImportsCheckNamesAndTakeTheRestOfTheStream) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  TKorvaneAssetsGroup* audio = package->GetGroup(2);
  struct TCase {
    std::string Name;
    std::string Message;
  };
  // Three refusals with a message each: no name, a name without an extension, and an extension the
  // sound class does not take. The texts are compared exactly.
  const std::vector<TCase> refused = {
      {"", "AssetsManager.AudioAsset - filename empty"},
      {"noext", "AssetsManager.AudioAsset exception - invalid file extension"},
      {"letter.doc", "AssetsManager.AudioAsset - unsupported file format \".doc\""},
  };
  for (const TCase& c : refused) {
    SCOPED_TRACE(c.Name);
    TStringStream data("x");
    try {
      audio->GetAssetFromStream(c.Name, &data, false);
      ADD_FAILURE() << "imported";
    } catch (const EKorvaneAssetsException& e) {
      EXPECT_EQ(c.Message, e.Message());
    }
  }
  // The refusals come before an asset is added to the group.
  EXPECT_EQ(0, audio->Assets()->Count());
  TStringStream data("skip|keep");
  // Position 5 is just behind "skip|", so the four bytes of "keep" are what the import takes.
  data.SetPosition(5);
  auto* asset = static_cast<TKorvaneStreamAsset*>(audio->GetAssetFromStream("a.ogg", &data, false));
  EXPECT_EQ(4, asset->Stream()->Size());
  // A file already in the group is found, not imported again.
  EXPECT_EQ(asset, audio->GetAssetFromStream("other/a.ogg", &data, false));
  // The strict search compares the whole name. The asset is called a.ogg, so other/a.ogg finds
  // nothing, though the import above matched it by its bare name.
  EXPECT_EQ(nullptr, audio->FindAssetByFilename("other/a.ogg", true));
  // Assets go only into groups of their own class.
  TObjectPtr<TKorvaneTextureAsset> texture(TKorvaneTextureAsset::Create(nullptr));
  // Group 0 takes models, so a texture is refused.
  EXPECT_THROW(package->GetGroup(0)->AddAsset(texture.get()), EKorvaneAssetsException);
  // The extension alone decides the class. One that no class takes gives null and does not raise.
  EXPECT_EQ(TKorvaneTextureAsset::ClassInfo(), TKorvaneAsset::GetSupportedAssetClass(".png"));
  EXPECT_EQ(TKorvaneSkillsAsset::ClassInfo(), TKorvaneAsset::GetSupportedAssetClass(".ssf"));
  EXPECT_EQ(nullptr, TKorvaneAsset::GetSupportedAssetClass(".xyz"));
}

// A save keeps the archive open, leaves the removed entries as gaps and
// closes them once; the bytes are those of writing every group step by step.
TEST_F(PackageTest, ASaveGivesTheBytesOfWritingEveryGroupStepByStep) {
  TKorvaneAssetsPackage* package = Filled();
  // Applying a stream belongs to the in-memory class, hence the cast; the package is not on disk.
  auto* archive = static_cast<TKorvaneInMemoryArchiveReference*>(package->Archive());
  TBytesStream before;
  archive->SaveToStream(nullptr, &before);
  // Writes each group as a change of its own, so each removal is closed at once. This gives the
  // bytes that the save has to match.
  for (int i = 0; i < package->Groups()->Count(); ++i) package->Groups()->Items(i)->SaveToArchive(archive);
  TBytesStream stepwise;
  archive->SaveToStream(nullptr, &stepwise);
  // Puts the archive back to its state before the stepwise writing, so both ways start from the
  // same bytes. The stream is rewound because applying starts at its position.
  before.SetPosition(0);
  archive->ApplyStream(&before);
  TBytesStream saved;
  package->SaveToStream(&saved);
  EXPECT_EQ(stepwise.Bytes(), saved.Bytes());
  // Makes sure that the save changed something; otherwise the comparison above would prove little.
  // The imports had already written four group descriptors, so the save adds those of the other
  // six.
  EXPECT_NE(before.Bytes(), saved.Bytes());
  // Every group, also an empty one, now has its descriptor.
  EXPECT_EQ(ZipCheck::IndependentRead(before.Bytes()).size() + 6, ZipCheck::IndependentRead(saved.Bytes()).size());
}

TEST_F(PackageTest, ClearWithArchiveDeletionEmptiesTheArchive) {
  TKorvaneAssetsPackage* package = Filled();
  // Sets out what Clear(false) must keep: it empties the package's groups but leaves the archive's
  // entries, while Clear(true) below removes both.
  ASSERT_FALSE(package->Archive()->FileNames().empty());
  package->Clear(false);
  EXPECT_FALSE(package->Archive()->FileNames().empty());
  TKorvaneAssetsPackage* second = Filled();
  second->Clear(true);
  EXPECT_TRUE(second->Archive()->FileNames().empty());
  // The groups themselves are gone, the default ones included, so the save that follows has no
  // descriptor to write and gives an empty archive.
  EXPECT_EQ(0, second->Groups()->Count());
  TBytesStream copy;
  second->SaveToStream(&copy);
  EXPECT_TRUE(ZipCheck::IndependentRead(copy.Bytes()).empty());
}

// Imports one by one into a package file: after each one the file is a
// complete archive holding every entry so far, also when an import fails
// half-way (what it wrote before the failure stays, as written).
TEST_F(PackageTest, EachImportLeavesTheFileACompleteArchive) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("OnDisk");
  const std::string file = Folder / "imports.zip";
  package->SetFilename(file);
  // Grows with each import and is compared in order: an import may append entries but not move or
  // lose earlier ones.
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "note" + std::to_string(i) + ".txt";
    TKorvaneAsset* asset = package->AddAssetFromFile(Write(name, "text " + std::to_string(i)));
    ASSERT_NE(nullptr, asset);
    // The group's descriptor comes with the first import into it. Each import then adds the
    // asset's descriptor and its data, which makes 1 + 3 * 2 = 7 entries at the end.
    if (i == 0) expected.push_back("MISC/group.json");
    expected.push_back("MISC/" + GUIDToString(asset->Id()) + "/asset.json");
    expected.push_back("MISC/" + GUIDToString(asset->Id()) + "/" + name);
    std::vector<std::string> names;
    for (const TEntry& e : ZipCheck::IndependentRead(file)) {
      names.push_back(e.Name);
      // Only the newest entry's data is compared here; the older ones were checked in their own
      // rounds.
      if (e.Name.ends_with(name)) {
        EXPECT_EQ("text " + std::to_string(i), e.Data);
      }
    }
    EXPECT_EQ(expected, names);
  }
  // A texture whose file cannot be decoded: its descriptor is written, then
  // the decoding fails, and the failed import leaves the file as it was.
  const std::vector<uint8_t> before = ZipCheck::ReadFile(file);
  // The extension is one that textures accept, so the import gets as far as decoding the content.
  EXPECT_THROW(package->GetAssetFromFile(1, Write("paint.psd", "not an image")), EKorvaneAssetsException);
  EXPECT_EQ(0, package->GetGroup(1)->Assets()->Count());
  EXPECT_EQ(before, ZipCheck::ReadFile(file));
  // The package reads back from the file.
  TObjectPtr<TKorvaneAssetsManager> other(TKorvaneAssetsManager::Create(nullptr));
  EXPECT_EQ(3, other->LoadPackageFromFile(file)->GetGroup(4)->Assets()->Count());
}

// Clearing the model group with its entries removes everything below the
// models (their sub-groups and the textures imported there) and nothing
// else; the package saves and loads without them.
TEST_F(PackageTest, ClearingTheModelGroupRemovesTheEntriesBelowItsModels) {
  TKorvaneAssetsPackage* package = Filled();
  auto* model = package->GetGroup(0)->FindAssetByFilename("reef.kvn", false);
  ASSERT_NE(nullptr, model);
  TBytesStream png(PngFile(2, 2));
  // The texture goes into the texture group below the model, so its entries have the model's
  // folder in front of them.
  ASSERT_NE(nullptr, model->GetSubAssetFromStream(1, "skin.png", &png));
  TBytesStream second(ModelFile());
  ASSERT_NE(nullptr, package->GetGroup(0)->GetAssetFromStream("other.kvn", &second, false));
  TBytesStream before;
  package->SaveToStream(&before);
  // What must remain: the entries outside the MODEL folder, in their old order. The group's own
  // descriptor lies inside that folder and goes as well.
  std::vector<TEntry> kept;
  for (const TEntry& e : ZipCheck::IndependentRead(before.Bytes()))
    if (!e.Name.starts_with("MODEL/")) kept.push_back(e);
  package->GetGroup(0)->Clear(true);
  EXPECT_EQ(0, package->GetGroup(0)->Assets()->Count());
  TBytesStream raw;
  // Saves the archive itself and not the package, because a package's save would write the model
  // group's descriptor again.
  static_cast<TKorvaneInMemoryArchiveReference*>(package->Archive())->SaveToStream(nullptr, &raw);
  EXPECT_EQ(kept, ZipCheck::IndependentRead(raw.Bytes()));
  TBytesStream after;
  package->SaveToStream(&after);
  TObjectPtr<TKorvaneAssetsManager> other(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* loaded = other->AddEmptyPackage("Copy");
  after.SetPosition(0);
  loaded->LoadFromStream(&after);
  EXPECT_EQ(0, loaded->GetGroup(0)->Assets()->Count());
  // The texture in the package's own group stays; just the one below the model went.
  EXPECT_EQ(1, loaded->GetGroup(1)->Assets()->Count());
  EXPECT_EQ(1, loaded->GetGroup(4)->Assets()->Count());
}

TEST_F(PackageTest, GroupsLoadInTheOrderOfTheDirectoryAndAreFoundByName) {
  // An archive made by the zip command whose texture entries come first.
  const std::string id = "{00000000-0000-0000-0000-0000000000AA}";
  ASSERT_TRUE(ForceDirectories(Folder / ("TEXTURES/" + id)));
  ASSERT_TRUE(ForceDirectories(Folder / "MISC"));
  // The folder is called TEXTURES where the default group is TEXTURE, so the load has to keep it
  // as a group of its own.
  Write("TEXTURES/group.json", std::string(R"({"Id":5,"Descr":"TEXTURES","AssetClass":"Korvane.AssetsManager.TKorvaneTextureAsset"})"));
  Write("TEXTURES/" + id + "/asset.json",
        R"({"Type":"Korvane.AssetsManager.TKorvaneTextureAsset","Id":")" + id +
            R"(","Version":"0.9","Filename":"gone.png","Extension":".png","OriginalFilename":"%2Fnowhere%2Fgone.png"})");
  Write("MISC/group.json", std::string(R"({"Descr":"MISC","AssetClass":"Korvane.AssetsManager.TKorvaneMiscAsset"})"));
  Write("readme.txt", std::string("top-level text"));
  // The names are listed for the command in the order wanted in the directory, with a top-level
  // file in front that belongs to no group. Its error output is joined in, to be shown if it
  // fails.
  const auto [code, output] = ZipCheck::Run("cd " + ZipCheck::Quote(Folder.Path().string()) +
                                            " && zip -q -r made.zip readme.txt TEXTURES 2>&1");
  ASSERT_EQ(0, code) << output;
  TKorvaneAssetsPackage* package = Manager->LoadPackageFromFile(Folder / "made.zip");
  ASSERT_EQ("TEXTURES", package->Groups()->Items(0)->DisplayName());
  EXPECT_EQ(11, package->Groups()->Count());  // then the ten defaults ("TEXTURE" is new)
  // Started just before the lookup, so that it holds the lookup's message and none from the load.
  TLogCapture log;
  // The first place is taken by TEXTURES, so the number does not lead to the model group directly.
  // The lookup notes the mismatch once and finds the group by its name.
  TKorvaneAssetsGroup* models = package->GetGroup(0);
  ASSERT_NE(nullptr, models);
  EXPECT_EQ("MODEL", models->DisplayName());
  EXPECT_EQ(std::vector<std::string>{"invalid group id <> name correlation found for \"TEXTURES\""}, log.Lines());
  TKorvaneAsset* texture = package->Groups()->Items(0)->GetAssetFromId(StringToGUID(id));
  ASSERT_NE(nullptr, texture);
  // The stored path has its slashes written as %2F, and these are decoded on loading.
  EXPECT_EQ("/nowhere/gone.png", static_cast<TKorvaneTextureAsset*>(texture)->OriginalFilename());
  // Neither archive nor source file: an empty bitmap, never nil.
  EXPECT_TRUE(static_cast<TKorvaneTextureAsset*>(texture)->Bitmap()->IsEmpty());
  EXPECT_EQ(texture, package->FindAssetByArchivePath("TEXTURES/" + id + "/asset.json"));

  // A group descriptor without "Id" is refused.
  TBytesStream bad;
  {
    TZipFile zip;
    zip.Open(&bad, zmWrite);
    // This descriptor names a group and a valid class, so the missing Id is the one reason to
    // refuse it.
    const std::string text = R"({"Descr":"MISC","AssetClass":"Korvane.AssetsManager.TKorvaneMiscAsset"})";
    zip.Add(TBytes(text.begin(), text.end()), "MISC2/group.json");
    zip.Close();
  }
  bad.SetPosition(0);
  TKorvaneAssetsPackage* refused = Manager->AddEmptyPackage("bad");
  try {
    refused->LoadFromStream(&bad);
    ADD_FAILURE() << "loaded";
  } catch (const EKorvaneAssetsException& e) {
    EXPECT_EQ("failed to read group from json - missing \"Id\" field", e.Message());
  }
}

// What a load accepts, its save writes, and the next load gives the same
// package: groups, assets and whether each asset holds data.
std::string PackageShape(TKorvaneAssetsPackage* APackage) {
  // One line for each group, such as "AUDIO: Wave.WAV(12 bytes)". Models show whether they have a
  // definition and stream assets show their size. Other assets, such as textures, show just their
  // name.
  std::string out;
  for (int i = 0; i < APackage->Groups()->Count(); ++i) {
    TKorvaneAssetsGroup* group = APackage->Groups()->Items(i);
    out += group->GetArchivePath() + ":";
    for (const auto& pair : *group->Assets()) {
      out += " " + pair.Value->Filename();
      if (auto* model = dynamic_cast<TKorvaneModelAsset*>(pair.Value)) out += model->Model() ? "(model)" : "(empty)";
      if (auto* stream = dynamic_cast<TKorvaneStreamAsset*>(pair.Value))
        out += "(" + std::to_string(stream->Stream()->Size()) + " bytes)";
    }
    out += "\n";
  }
  return out;
}

// Loads AFirst, saves the package and loads that save into a second one. AShape1 and AShape2
// receive the shapes of the two packages, and the bytes of the save in between are returned. Both
// packages stay in the manager.
TBytes SaveLoadSave(TKorvaneAssetsManager* AManager, const TBytes& AFirst, std::string& AShape1, std::string& AShape2) {
  TBytesStream first(AFirst);
  TKorvaneAssetsPackage* once = AManager->AddEmptyPackage("once");
  once->LoadFromStream(&first);
  AShape1 = PackageShape(once);
  TBytesStream saved;
  once->SaveToStream(&saved);
  // The save leaves the position at the end of what it wrote, so the stream is rewound for the
  // second load.
  saved.SetPosition(0);
  TKorvaneAssetsPackage* twice = AManager->AddEmptyPackage("twice");
  twice->LoadFromStream(&saved);
  AShape2 = PackageShape(twice);
  return saved.Bytes();
}

// A package read from a pipe, an inflating stream or one that reads
// forward only loads as from memory.
TEST_F(PackageTest, APackageLoadsFromStreamsThatCannotTellTheirSize) {
  TBytesStream saved;
  Filled()->SaveToStream(&saved);
  saved.SetPosition(0);
  TKorvaneAssetsPackage* fromMemory = Manager->AddEmptyPackage("from memory");
  fromMemory->LoadFromStream(&saved);
  const std::string shape = PackageShape(fromMemory);
  // The reference shape must contain the model with its definition, or equal shapes below could
  // mean equally empty packages.
  ASSERT_NE(std::string::npos, shape.find("reef.kvn(model)")) << shape;
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    // Each kind turns the same bytes into a stream of its own sort and lends it to the function
    // for the length of the call.
    kind.Through(saved.Bytes(), [&](TStream* AStream) {
      TKorvaneAssetsPackage* package = Manager->AddEmptyPackage(std::string("from ") + kind.Name);
      package->LoadFromStream(AStream);
      EXPECT_EQ(shape, PackageShape(package));
    });
  }
}

// Two threads load one archive from its stream and close it, over and over:
// each reads it while holding it (the archive's lock) and there takes and
// gives back a second hold, as a package's handler closing its package does
// (the registry's lock inside the archive's), while the other may be making
// the archive anew from the stream. Under the thread sanitizer the two locks
// are always taken in one order.
TEST_F(PackageTest, TwoThreadsLoadAndCloseOneArchive) {
  TBytesStream saved;
  Filled()->SaveToStream(&saved);
  TKorvaneArchiveReferences* references = Manager->ArchiveReferences();
  // The registry already holds the archive of the package made above, so the check at the end
  // compares with this number and not with zero.
  const int before = references->Count();
  // Both threads run this body. They share the registry and read the saved bytes; each round has
  // its own stream over a copy of them.
  auto loadAndClose = [&saved, references] {
    for (int i = 0; i < 40; ++i) {
      TBytesStream bytes(saved.Bytes());
      TKorvaneArchiveReference* archive = references->CreateArchiveByStream("shared", &bytes);
      // From here to EndBatch this thread holds the archive, so the other one cannot change it
      // while the names are read.
      archive->BeginBatch();
      const size_t entries = archive->FileNames().size();
      TKorvaneArchiveReference* again = references->CreateArchiveByStream("shared", &bytes);
      EXPECT_EQ(archive, again);
      // Cannot be the last hold, as the first request's is still there, so the archive does not go
      // while its batch is open.
      again->DecRef();
      // The batch ends before the hold is given back; after that DecRef the archive may no longer
      // exist.
      archive->EndBatch();
      archive->DecRef();
      EXPECT_GE(entries, 4u);
    }
  };
  // The second thread runs against the calling thread, and is joined before the count is compared.
  std::thread other(loadAndClose);
  loadAndClose();
  other.join();
  EXPECT_EQ(before, references->Count());
}

TEST_F(PackageTest, AssetsWithoutDataLoadEmptyAndTheRestLoads) {
  TKorvaneAssetsPackage* package = Filled();
  auto* model = dynamic_cast<TKorvaneModelAsset*>(package->GetGroup(0)->FindAssetByFilename("reef.kvn", false));
  ASSERT_NE(nullptr, model);
  // A model asset that lost its definition is written without data.
  model->SetModel(nullptr);
  // Writes the asset again after its definition was taken away, which leaves the descriptor and
  // drops the data entry.
  model->UpdateInArchive();
  const std::string modelData = "MODEL/" + GUIDToString(model->Id()) + "/reef.kvn";
  EXPECT_FALSE(package->Archive()->FileExists(modelData));
  TKorvaneAsset* sound = package->GetGroup(2)->FindAssetByFilename("Wave.WAV", false);
  ASSERT_NE(nullptr, sound);
  TBytesStream written;
  package->SaveToStream(&written);
  // The saved package without the sound's data entry.
  const std::string soundData = "AUDIO/" + GUIDToString(sound->Id()) + "/Wave.WAV";
  TBytesStream saved;
  {
    // Copies the saved archive entry by entry and leaves the sound's data out. Its descriptor
    // stays, so the asset is announced but has nothing to read.
    TZipFile zip;
    zip.Open(&saved, zmWrite);
    for (const TEntry& e : ZipCheck::IndependentRead(written.Bytes()))
      if (e.Name != soundData) zip.Add(TBytes(e.Data.begin(), e.Data.end()), e.Name);
    zip.Close();
  }

  TLogCapture log;
  std::string once, twice;
  // The two assets without data have to load as empty ones, and the complete ones beside them as
  // usual; the text, for example, keeps its 20 bytes.
  SaveLoadSave(Manager.get(), saved.Bytes(), once, twice);
  EXPECT_NE(std::string::npos, once.find("MODEL: reef.kvn(empty)\n")) << once;
  EXPECT_NE(std::string::npos, once.find("AUDIO: Wave.WAV(0 bytes)\n")) << once;
  EXPECT_NE(std::string::npos, once.find("MISC: Notes ü +%.TXT(20 bytes)\n")) << once;
  EXPECT_NE(std::string::npos, once.find("TEXTURE: tex.png\n")) << once;
  EXPECT_EQ(once, twice);
  for (const std::string& entry : {modelData, soundData}) {
    // Each missing entry has to be named in some line of the log, so that the loss can be traced
    // to its asset.
    bool named = false;
    for (const std::string& line : log.Lines()) named = named || line.find("\"" + entry + "\" missing") != std::string::npos;
    EXPECT_TRUE(named) << entry;
  }
}

// A package as fuzzing found it: a model descriptor in a MODEL folder with
// neither the group's descriptor nor the asset's data.
TEST_F(PackageTest, ADefaultGroupsFolderWithoutItsDescriptorLoadsTheSameAfterASave) {
  const std::string id = "{00000000-0000-0000-0000-0000000000B1}";
  TBytesStream built;
  {
    TZipFile zip;
    zip.Open(&built, zmWrite);
    const std::string text = R"({"Type":"Korvane.AssetsManager.TKorvaneModelAsset","Id":")" + id +
                             R"(","Version":"1.3","Filename":"lost.kvn","Extension":".kvn"})";
    zip.Add(TBytes(text.begin(), text.end()), "MODEL/" + id + "/asset.json");
    // The same kind of entry in a folder that is no default group and has no descriptor either.
    // Nothing says what group it would be.
    const std::string odd = R"({"Type":"Korvane.AssetsManager.TKorvaneMiscAsset","Id":")" + id +
                            R"(","Filename":"a.txt","Extension":".txt"})";
    zip.Add(TBytes(odd.begin(), odd.end()), "ELSEWHERE/" + id + "/asset.json");
    zip.Close();
  }
  std::string once, twice;
  const TBytes saved = SaveLoadSave(Manager.get(), built.Bytes(), once, twice);
  // Position 0, since the models are the first of the default groups.
  EXPECT_EQ(0u, once.find("MODEL: lost.kvn(empty)\n")) << once;
  // A folder that names no group stays unread, the same way each time.
  EXPECT_EQ(std::string::npos, once.find("ELSEWHERE"));
  EXPECT_EQ(once, twice);
  bool described = false;
  // The save supplies the descriptor that was missing, and the package still keeps its shape.
  for (const TEntry& e : ZipCheck::IndependentRead(saved)) described = described || e.Name == "MODEL/group.json";
  EXPECT_TRUE(described);
}

// A textured model read into a package takes its texture into the package
// (below the model's asset), so the package alone rebuilds the model once
// the image and the model file are gone.
TEST_F(PackageTest, ATexturedModelRebuildsFromThePackageAloneAfterItsImageIsGone) {
  const std::string png = Write("tex.png", PngFile(3, 2));
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(ModelJson));
  TObjectPtr<TModelDef> source(new TModelDef());
  source->FromJSON(dynamic_cast<TJSONObject*>(v.get()));
  TMaterialDef* paint = TMaterialDef::Create(source.get(), "paint");
  // The texture asset is made without a group, so it belongs to no package when the model is
  // written to its file.
  auto* image = TKorvaneTextureAsset::Create(nullptr);
  image->ImportFromStream(png, nullptr, {});
  // The wrap mode is not the image's but the texture's in this material. It is set here so that
  // the end of the test can tell whether it came through as well.
  paint->AddTexture(TColorChannelDef::Diffuse, image, true)->SetWrapS(TKorvaneTextureWrap::MirroredRepeat);
  dynamic_cast<TMeshDef*>(source->FindChildById("rock", true))->SetMaterialReference(paint);
  const std::string file = Folder / "boat.kvn";
  TKorvaneKVNExporter::SaveModelDefToFile(source.get(), file, TKorvaneKVNFormat::JSONFormat, {});

  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  auto* model = dynamic_cast<TKorvaneModelAsset*>(package->GetGroup(0)->GetAssetFromFile(file, false));
  ASSERT_NE(nullptr, model);
  ASSERT_NE(nullptr, model->Model());
  TTextureDef* texture = model->Model()->GetMaterial("paint")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(nullptr, texture);
  // The asset now belongs to the package's group, so the texture just refers to it and must not
  // free it.
  EXPECT_FALSE(texture->IsAssetOwner());
  auto* stored = dynamic_cast<TKorvaneTextureAsset*>(texture->AssetRef());
  ASSERT_NE(nullptr, stored);
  // The texture lies in the texture group below the model and not in the package's own texture
  // group, so it goes when the model goes.
  EXPECT_EQ(model->GetSubGroup(1), stored->Group());
  // The id from the model file is kept, which lets the stored definition find its asset again
  // after a load.
  EXPECT_EQ(image->Id(), stored->Id());
  TBytesStream saved;
  package->SaveToStream(&saved);
  ASSERT_TRUE(DeleteFile(png));
  ASSERT_TRUE(DeleteFile(file));

  // Image and model file are deleted by now, so whatever this manager finds has to come from the
  // saved package.
  TObjectPtr<TKorvaneAssetsManager> other(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* copy = other->AddEmptyPackage("Copy");
  saved.SetPosition(0);
  copy->LoadFromStream(&saved);
  auto* back = dynamic_cast<TKorvaneModelAsset*>(copy->GetGroup(0)->FindAssetByFilename("boat.kvn", false));
  ASSERT_NE(nullptr, back);
  ASSERT_NE(nullptr, back->Model());
  TTextureDef* again = back->Model()->GetMaterial("paint")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(nullptr, again);
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(again->AssetRef());
  ASSERT_NE(nullptr, asset);
  EXPECT_EQ(back->GetSubGroup(1), asset->Group());
  // Rebuilding the definition must find the stored texture and not add a second one beside it.
  EXPECT_EQ(1, back->GetSubGroup(1)->Assets()->Count());
  // Builds a whole model from the loaded definition, which makes it use its material and texture.
  TObjectPtr<TKorvaneModel> built(TKorvaneLoader::LoadModelFromDef(nullptr, back->Model(), TAnimationCachingFlags{}));
  ASSERT_NE(nullptr, built.get());
  // The pixels come from the package's archive.
  TBitmap* bitmap = again->GetAssetBitmapInstance(false);
  ASSERT_NE(nullptr, bitmap);
  EXPECT_EQ(3, bitmap->Width());
  EXPECT_EQ(2, bitmap->Height());
  // The wrap mode is a member of this bitmap class, so the cast comes before the check of the mode
  // set at the start.
  auto* textureBitmap = dynamic_cast<TKorvaneTextureBitmap*>(bitmap);
  ASSERT_NE(nullptr, textureBitmap);
  EXPECT_EQ(TKorvaneTextureWrap::MirroredRepeat, textureBitmap->WrapS);
}

TEST_F(PackageTest, ArchivePathsLeadToNestedAssets) {
  TKorvaneAssetsPackage* package = Filled();
  auto* model = package->GetGroup(0)->FindAssetByFilename("reef.kvn", false);
  ASSERT_NE(nullptr, model);
  TKorvaneAsset* inner = model->GetSubGroup(1)->AddEmptyAsset("skin.png", false);
  const std::string modelPath = "MODEL/" + GUIDToString(model->Id());
  EXPECT_EQ(model, package->FindAssetByArchivePath(modelPath + "/asset.json"));
  // Any entry in the asset's folder leads to the asset, its data as well as its descriptor. The
  // path descends through the model's folder into the group below it.
  EXPECT_EQ(inner, package->FindAssetByArchivePath(modelPath + "/TEXTURE/" + GUIDToString(inner->Id()) + "/skin.png"));
  // A group by itself is no asset, and an unknown group has none, so both give null. Where an id
  // is expected, a text that is no GUID raises instead.
  EXPECT_EQ(nullptr, package->FindAssetByArchivePath("MODEL"));
  EXPECT_EQ(nullptr, package->FindAssetByArchivePath("NOPE/" + GUIDToString(model->Id()) + "/asset.json"));
  EXPECT_THROW(package->FindAssetByArchivePath("MODEL/not-a-guid/asset.json"), EConvertError);
}

// Descriptors name classes by text: only asset classes are ever made.
TEST_F(PackageTest, DescriptorsNamingOtherClassesCreateNothing) {
  auto text = [](const std::string& AText) { return TBytes(AText.begin(), AText.end()); };
  const std::string id = "{0000000A-0000-0000-0000-00000000000B}";
  struct TCase {
    const char* Name;
    std::string GroupClass, AssetType;
    int Assets;
  } cases[] = {
      {"asset class", "Korvane.AssetsManager.TKorvaneMiscAsset", "Korvane.AssetsManager.TKorvaneMiscAsset", 1},
      {"thread as the asset", "Korvane.AssetsManager.TKorvaneMiscAsset", "System.Classes.TThread", 0},
      {"thread as the group's class", "System.Classes.TThread", "Korvane.AssetsManager.TKorvaneMiscAsset", 0},
      {"unknown", "Korvane.AssetsManager.TKorvaneMiscAsset", "No.Such.TClass", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream archive;
    {
      TZipFile zip;
      zip.Open(&archive, zmWrite);
      // The group's name is none of the default ones, so its class has to come from the
      // descriptor.
      zip.Add(text(R"({"Id":7,"Descr":"SPARE","Version":"1.3","AssetClass":")" + c.GroupClass + R"("})"),
              "SPARE/group.json");
      zip.Add(text(R"({"Type":")" + c.AssetType + R"(","Id":")" + id +
                   R"(","Version":"1.3","Filename":"a.txt","Extension":".txt"})"),
              "SPARE/" + id + "/asset.json");
      zip.Add(text("data"), "SPARE/" + id + "/a.txt");
      zip.Close();
    }
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("InMemory");
    archive.SetPosition(0);
    package->LoadFromStream(&archive);
    // Counted over all groups, so an asset that ended up in another group would be noticed too.
    int assets = 0;
    for (int i = 0; i < package->Groups()->Count(); ++i) {
      TKorvaneAssetsGroup* group = package->Groups()->Items(i);
      EXPECT_NE("TThread", group->GetAssetClassName());
      assets += group->Assets()->Count();
    }
    EXPECT_EQ(c.Assets, assets);
  }
}

TEST_F(PackageTest, TheManagerWithItsPackageRoundTripsThroughFormText) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  package->RemoveGroup("SKILLS");
  // The classes are taken away before writing. The copy has to get them back from the groups'
  // names, which is checked after reading.
  for (int i = 0; i < package->Groups()->Count(); ++i) package->Groups()->Items(i)->SetAssetClass(nullptr);
  Manager->SetLOD(TKorvaneLevelOfDetail::HighQuality);
  Manager->SetName("AssetManager");
  const std::string text = WriteComponentToText(Manager.get());
  TObjectPtr<TKorvaneAssetsManager> read(TKorvaneAssetsManager::Create(nullptr));
  ReadComponentFromText(text, read.get());
  EXPECT_EQ(TKorvaneLevelOfDetail::HighQuality, read->LOD());
  TKorvaneAssetsPackage* copy = read->GetPackage("InMemory");
  ASSERT_NE(nullptr, copy);
  // Ten default groups less the removed one. SKILLS is the last of them, so the other nine keep
  // their index into the tables of names and classes.
  ASSERT_EQ(9, copy->Groups()->Count());
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(AssetGroupNames[i], copy->Groups()->Items(i)->DisplayName());
    EXPECT_EQ(AssetGroupClasses()[static_cast<size_t>(i)]->ClassName(), copy->Groups()->Items(i)->GetAssetClassName());
  }
  EXPECT_EQ("InMemory", copy->Archive()->Id());
  // Writing the copy gives the same text again, so nothing was lost or added on the way.
  EXPECT_EQ(text, WriteComponentToText(read.get()));
}

TEST_F(PackageTest, PlaceholdersExpandToTheTestFolders) {
  const std::string home = Folder / "home";
  // Points the home folder into the temporary one, so the expected paths do not depend on who runs
  // the test. It holds beyond this test and is therefore reset at the end.
  TPath::SetFolderOverride(sfHome, home);
  struct TCase {
    std::string Name;
    std::string Expanded;
  };
  // Known names are found in any case and stand for a folder with its closing slash, so two in a
  // row give two paths joined. Backslashes become slashes. An unknown name stays, but in upper
  // case, and so does the text after a brace that is not closed.
  const std::vector<TCase> cases = {
      {"{ASSETS}packs/reef\\main.zip", home + "/assets/packs/reef/main.zip"},
      {"{home}a.zip", home + "/a.zip"},
      {"{HOME}{HOME}", home + "/" + home + "/"},
      {"x/{unknown}/y", "x/{UNKNOWN}/y"},
      {"x/{open end", "x/{OPEN END"},
      {"plain/name.zip", "plain/name.zip"},
  };
  for (const TCase& c : cases) EXPECT_EQ(c.Expanded, ExpandPathPlaceholders(c.Name)) << c.Name;
  TPath::ResetFolderOverrides();
}

TEST_F(PackageTest, AWriteAccessProbeKilledAtAnyPointLeavesNothing) {
  // Empties the output buffer before the forks, so that no child starts with a copy of pending
  // output.
  std::fflush(stdout);
  for (int kill = 0; kill < 40; ++kill) {
    // The child says when it probes, so that each kill lands among its
    // probes, not while it is still being made.
    int probing[2];
    ASSERT_EQ(0, ::pipe(probing));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(probing[0]);
      // The first successful probe is reported with one byte, then the child probes until it is
      // killed. It leaves by _exit, so that it does not run the parent's clean-up and delete the
      // folder both of them use.
      if (!HasWriteAccess(Folder.Path().string()) || ::write(probing[1], "p", 1) != 1) ::_exit(1);
      for (;;)
        if (!HasWriteAccess(Folder.Path().string())) ::_exit(1);
    }
    ::close(probing[1]);
    char said = 0;
    // The parent's own writing end is closed by now, so if the child ends early the read returns 0
    // and does not wait for ever.
    const bool probes = ::read(probing[0], &said, 1) == 1;
    ::close(probing[0]);
    // The waits spread over 0 to 1499 microseconds: kill 1 waits 97, kill 15 waits 1455 and kill
    // 16 wraps to 52. The kills thus fall at different points of a probe.
    if (probes) std::this_thread::sleep_for(std::chrono::microseconds(97 * kill % 1500));
    ASSERT_EQ(0, ::kill(child, SIGKILL));
    int status = 0;
    // A signal may interrupt the wait; it is repeated until the child has been collected, so that
    // no ended child is left over.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that found the folder closed has exited by itself with 1 and was not ended by the
    // signal, which fails here.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the probe found the folder read-only";
  }
  // Checked after all the kills, so a file left by any one of them is found.
  EXPECT_EQ(std::vector<std::string>{}, ListNames(Folder.Path()));
  EXPECT_TRUE(HasWriteAccess(Folder.Path().string()));
}

TEST_F(PackageTest, FileNamesProbeWriteAccessAndCreateNewArchives) {
  EXPECT_TRUE(HasWriteAccess(Folder.Path().string()));
  // The probe itself leaves nothing behind.
  EXPECT_TRUE(ListNames(Folder.Path()).empty());
  // A file of any name in the folder is in no probe's way (as one an older
  // probe left).
  Write("chk.tmp", std::string());
  EXPECT_TRUE(HasWriteAccess(Folder.Path().string()));
  EXPECT_EQ(std::vector<std::string>{"chk.tmp"}, ListNames(Folder.Path()));
  // A folder that exists but in which no file can be made; the next line asks about one that does
  // not exist. Both give false and do not raise.
  EXPECT_FALSE(HasWriteAccess("/proc/self"));
  EXPECT_FALSE(HasWriteAccess(Folder / "missing"));
  TKorvaneAssetsPackage* beside = Manager->AddEmptyPackage("beside");
  // Giving a name creates the archive file at once, before anything is imported.
  beside->SetFilename(Folder / "beside.zip");
  EXPECT_TRUE(FileExists(Folder / "beside.zip"));

  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("onDisk");
  const std::string file = Folder / "sub/new.zip";
  // Made by the test, since a package does not create the folder for its file.
  ASSERT_TRUE(ForceDirectories(Folder / "sub"));
  package->SetFilename(file);
  EXPECT_EQ(file, package->Filename());
  EXPECT_TRUE(FileExists(file));
  // The new file is already a readable archive without entries, not a file of zero meaning.
  EXPECT_TRUE(ZipCheck::IndependentRead(file).empty());
  try {
    package->SetFilename(Folder / "missing/x.zip");
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    // The message names the folder that is at fault, without the file's name.
    EXPECT_EQ("Failed to read/write package - missing write-access in folder: " + (Folder / "missing"), e.Message());
  }
  // After the refusal the package has no file name at all; it does not fall back to the one
  // before.
  EXPECT_EQ("", package->Filename());
}

// The manager may close an archive a package holds: the package's archive
// then reads as none. Closing the package passes it by, and asking for the
// archive again opens the package's file anew (or a new one in memory).
TEST_F(PackageTest, AnArchiveTheManagerClosedReadsAsNoneToItsPackage) {
  for (bool onDisk : {true, false}) {
    SCOPED_TRACE(onDisk ? "file" : "memory");
    TKorvaneAssetsPackage* package = Manager->AddEmptyPackage(onDisk ? "onDisk" : "inMemory");
    if (onDisk) package->SetFilename(Folder / "closed.zip");
    package->AddAssetFromFile(Write("tex.png", PngFile(3, 2)));
    TKorvaneArchiveReference* archive = package->Archive();
    // Copied while the archive is open, because the pointer must not be used after the close
    // below.
    const std::vector<std::string> names = archive->FileNames();
    ASSERT_FALSE(names.empty());
    // Closes by id, whatever holds the package still has.
    Manager->ArchiveReferences()->CloseArchive(archive->Id());
    EXPECT_FALSE(package->HasArchive());
    package->Close();
    // Asks for the archive after both the manager and the package closed it. The object is a new
    // one, so the old pointer stays out of use.
    TKorvaneArchiveReference* again = package->Archive();
    ASSERT_NE(nullptr, again);
    EXPECT_TRUE(package->HasArchive());
    // A file still has its entries and shows them again. What was in memory went with the closed
    // archive, so the new one starts empty.
    EXPECT_EQ(onDisk ? names : std::vector<std::string>(), again->FileNames());
    // Closed once more, so that freeing the package also meets an archive that is already gone.
    Manager->ArchiveReferences()->CloseArchive(again->Id());
    package->Free();
  }
}

// Each package event whose handler (before or after the change; a member
// function or a lambda) frees the manager, frees the package or clears the
// manager's packages: the change stops at once and nothing touches what went
// (the sanitizer watches); a manager that lives on is whole.
struct TPackageEventCase {
  const char* Name;
  // The event at which the handler strikes. The same change may raise others before it, and these
  // pass.
  TKorvanePackageEvent Event;
  // Makes the change. It gets the watched package, a second one to assign from and a stream with a
  // filled package to load.
  std::function<void(TKorvaneAssetsPackage*, TKorvaneAssetsPackage* AOther, TBytesStream* ASaved)> Run;
};

const TTabledEvents kPackageEvents{"TKorvaneAssetsPackage.OnModifyBefore", "TKorvaneAssetsPackage.OnModifyAfter"};

TEST_F(PackageTest, AHandlerThatFreesThePackageOrItsManagerEndsTheChangeAtOnce) {
  using P = TKorvaneAssetsPackage;
  // An import into the miscellaneous group, the plainest way to raise the event for an added
  // asset.
  const auto addText = [](P* APackage, P*, TBytesStream*) {
    TStringStream text("x");
    APackage->GetAssetFromStream(4, "x.txt", &text);
  };
  const std::vector<TPackageEventCase> cases = {
      {"name", TKorvanePackageEvent::PackageName, [](P* A, P*, TBytesStream*) { A->SetDisplayName("renamed"); }},
      {"initialize", TKorvanePackageEvent::PackageInitialize, [](P* A, P*, TBytesStream*) { A->Initialize(); }},
      {"clear", TKorvanePackageEvent::PackageClear, [](P* A, P*, TBytesStream*) { A->Clear(false); }},
      {"load", TKorvanePackageEvent::PackageLoad, [](P* A, P*, TBytesStream* S) {
         // The stream may have been read before, so it is rewound ahead of each load.
         S->SetPosition(0);
         A->LoadFromStream(S);
       }},
      // Each asset the archive holds is added as it is read.
      {"load an asset", TKorvanePackageEvent::AssetAdd, [](P* A, P*, TBytesStream* S) {
         S->SetPosition(0);
         A->LoadFromStream(S);
       }},
      {"assign", TKorvanePackageEvent::PackageAssign, [](P* A, P* O, TBytesStream*) { A->Assign(O); }},
      {"assign groups", TKorvanePackageEvent::GroupAssign, [](P* A, P* O, TBytesStream*) { A->SetGroups(O->Groups()); }},
      {"add a group", TKorvanePackageEvent::GroupAdd, [](P* A, P*, TBytesStream*) {
         // The default groups exist already, so one is removed to make room. Its own event is not
         // the one waited for, so the handler acts at the addition.
         A->RemoveGroup(4);
         A->AddGroup(AssetGroupClasses()[4]);
       }},
      {"remove a group", TKorvanePackageEvent::GroupRemove, [](P* A, P*, TBytesStream*) { A->RemoveGroup(4); }},
      {"clear a group", TKorvanePackageEvent::GroupClear, [](P* A, P*, TBytesStream*) { A->GetGroup(4)->Clear(false); }},
      {"add an asset", TKorvanePackageEvent::AssetAdd, addText},
      {"add an empty asset", TKorvanePackageEvent::AssetAdd, [](P* A, P*, TBytesStream*) {
         A->GetGroup(4)->AddEmptyAsset("empty.txt", false);
       }},
      {"remove an asset", TKorvanePackageEvent::AssetRemove, [](P* A, P*, TBytesStream*) { A->GetGroup(4)->Clear(false); }},
      {"clear the assets", TKorvanePackageEvent::AssetClear, [](P* A, P*, TBytesStream*) { A->GetGroup(4)->Clear(false); }},
  };
  // Item: the handler frees the asset, group or other package it is shown.
  enum class TWhat { Manager, Package, Packages, Item };
  // Runs 14 changes, each before and after, with four things to free and two kinds of handler: 224
  // combinations.
  for (const TPackageEventCase& c : cases)
    for (bool before : {true, false})
      for (TWhat what : {TWhat::Manager, TWhat::Package, TWhat::Packages, TWhat::Item})
        for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
          SCOPED_TRACE(std::string(c.Name) + (before ? " before, " : " after, ") +
                       (what == TWhat::Manager    ? "frees the manager, "
                        : what == TWhat::Package  ? "frees the package, "
                        : what == TWhat::Packages ? "clears the packages, "
                                                  : "frees what it is shown, ") +
                       HandlerKindName(kind));
          // The last round may have freed the manager or its packages, so each starts with new
          // ones.
          Manager.reset(TKorvaneAssetsManager::Create(nullptr));
          TBytesStream saved;
          Filled()->SaveToStream(&saved);
          TKorvaneAssetsPackage* other = Manager->AddEmptyPackage("Other");
          TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("Watched");
          TStringStream text("notes");
          package->GetAssetFromStream(4, "notes.txt", &text);
          THandlerHost<TOnPackageEvent> host;
          (before ? package->OnModifyBefore : package->OnModifyAfter) = host.Event(kind);
          const TKorvanePackageEvent event = c.Event;
          TObject* shown = nullptr;
          // Taken while the package lives, so that its state can be asked for later without
          // touching an object that may be gone.
          const TLifeWatch packageLife = package->Life();
          // The second function decides whether an event is the one, and the first then does the
          // freeing. The item shown is freed only if it is an asset, a group or another package;
          // the watched package itself is left to the case made for it.
          host.Arm(
              [&, what, package] {
                if (what == TWhat::Manager) Manager.reset();
                else if (what == TWhat::Package) package->Free();
                else if (what == TWhat::Packages) Manager->ClearPackages();
                else if (shown != package && (dynamic_cast<TKorvaneAsset*>(shown) ||
                                              dynamic_cast<TKorvaneAssetsGroup*>(shown) ||
                                              dynamic_cast<TKorvaneAssetsPackage*>(shown)))
                  shown->Free();
              },
              [event, &shown](TObject*, TKorvanePackageEvent AEvent, TObject* AItem) {
                // Remembers the item of the latest event, so that at the match the freeing
                // function finds the one belonging to it.
                shown = AItem;
                return AEvent == event;
              });
          c.Run(package, other, &saved);
          // Without this a change that did not raise the event would pass unnoticed.
          EXPECT_TRUE(host.Ran());
          if (what == TWhat::Item) {
            // The package goes on, whole: it saves and loads back.
            ASSERT_TRUE(packageLife.Alive());
            TBytesStream again;
            package->SaveToStream(&again);
            again.SetPosition(0);
            package->LoadFromStream(&again);
          } else if (Manager) {
            // The package was freed by itself or with all the others. Either way the manager must
            // no longer list it, and must still answer questions about itself.
            EXPECT_EQ(-1, Manager->GetPackageIndex("Watched"));
            EXPECT_GT(Manager->GetSize(), 0);
          }
        }
}

// Clearing the model group with its entries clears each model's sub-groups
// first: a handler told of a sub-group's clearing (before or after) that
// frees the model holding it ends the work on that model only; the other
// model is cleared and the package goes on, whole.
TEST_F(PackageTest, AHandlerThatFreesAModelWhileItsSubGroupsAreClearedLeavesTheRestToTheGroup) {
  for (bool before : {true, false})
    for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
      SCOPED_TRACE(std::string(before ? "before, " : "after, ") + HandlerKindName(kind));
      Manager.reset(TKorvaneAssetsManager::Create(nullptr));
      TKorvaneAssetsPackage* package = Filled();
      TKorvaneAssetsGroup* models = package->GetGroup(0);
      TBytesStream second(ModelFile());
      // A second model, so that there is something left to clear once the handler has freed the
      // first.
      ASSERT_NE(nullptr, models->GetAssetFromStream("other.kvn", &second, false));
      THandlerHost<TOnPackageEvent> host;
      (before ? package->OnModifyBefore : package->OnModifyAfter) = host.Event(kind);
      TKorvaneAsset* holder = nullptr;
      host.Arm([&] { holder->Free(); },
               [&](TObject*, TKorvanePackageEvent AEvent, TObject* AItem) {
                 auto* group = dynamic_cast<TKorvaneAssetsGroup*>(AItem);
                 // The event for the outer model group comes as well and is passed over; the
                 // handler waits for that of a group below a model.
                 if (AEvent != TKorvanePackageEvent::GroupClear || !group || group == models) return false;
                 // The group's collection belongs to the model asset, which leads from the group
                 // that is shown to the object to free.
                 holder = dynamic_cast<TKorvaneAsset*>(group->Collection()->Owner());
                 return holder != nullptr;
               });
      models->Clear(true);
      EXPECT_TRUE(host.Ran());
      // The freed model must not stop the outer clearing, so the other one has to be gone too.
      EXPECT_EQ(0, models->Assets()->Count());
      TBytesStream saved;
      package->SaveToStream(&saved);
      saved.SetPosition(0);
      package->LoadFromStream(&saved);
      // The reloaded package shows that no entry of either model stayed in the archive.
      EXPECT_EQ(0, package->GetGroup(0)->Assets()->Count());
    }
}

TEST_F(PackageTest, EventsFireBeforeAndAfterEachChange) {
  TKorvaneAssetsPackage* package = Manager->AddEmptyPackage("InMemory");
  std::vector<std::string> seen;
  // Writes each event down as its tag and number, such as "b12", so that one list holds the order
  // across both handlers.
  struct TListener : TObject {
    std::vector<std::string>* Seen;
    std::string Tag;
    void Handle(TObject*, TKorvanePackageEvent AEvent, TObject*) {
      Seen->push_back(Tag + std::to_string(static_cast<int>(AEvent)));
    }
  };
  TListener before, after;
  // Both listeners write into the same list, which is what makes the order between them visible.
  before.Seen = after.Seen = &seen;
  before.Tag = "b";
  after.Tag = "a";
  package->OnModifyBefore = TOnPackageEvent(&before, &TListener::Handle);
  package->OnModifyAfter = TOnPackageEvent(&after, &TListener::Handle);
  TStringStream data("x");
  package->GetAssetFromStream(4, "x.txt", &data);
  package->GetGroup(4)->Clear(false);
  // The import gives the pair b12, a12. The clearing raises three changes, one inside the other,
  // so their after events come in reverse: 10 opens first and closes last, with 14 and then 13
  // inside it.
  EXPECT_EQ((std::vector<std::string>{"b12", "a12", "b10", "b14", "b13", "a13", "a14", "a10"}), seen);
}

}  // namespace
