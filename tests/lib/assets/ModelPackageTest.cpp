// A scene model in package mode: Source loads through the package named by
// AssetsManager and PackageName, stores the definition in the package's
// model asset, and later models (and the package read back) reuse it
// without reading the file again.
#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/formats/kvn/KVNEarlierLayout.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/ZipCheck.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

const char* const ShipJson =
    R"({"Type":"Korvane.DefTypes.TModelDef","Id":"ship","Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"hull",)"
    R"("VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},)"
    R"("IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2]}]})";

class ModelPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(std::make_shared<TManualClock>(1'000'000'000));
    std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(ShipJson));
    TObjectPtr<TModelDef> def(new TModelDef());
    def->FromJSON(dynamic_cast<TJSONObject*>(v.get()));
    File = Folder / "ship.kvn";
    TKorvaneKVNExporter::SaveModelDefToFile(def.get(), File, TKorvaneKVNFormat::BSONFormat, {});
    Manager.reset(TKorvaneAssetsManager::Create(nullptr));
    Package = Manager->AddEmptyPackage("InMemory");
  }
  void TearDown() override {
    Models.clear();
    Manager.reset();
    Application->ProcessMessages();
    SetClock(nullptr);
  }
  TKorvaneModel* Model(TKorvaneAssetsManager* AManager, const std::string& APackage) {
    Models.emplace_back(TKorvaneModel::Create(nullptr));
    TKorvaneModel* model = Models.back().get();
    model->SetAssetsManager(AManager);
    model->SetPackageName(APackage);
    return model;
  }
  TKorvaneModelAsset* StoredAsset(TKorvaneAssetsPackage* APackage) {
    return dynamic_cast<TKorvaneModelAsset*>(APackage->GetGroup(0)->FindAssetByFilename(File, true));
  }

  ZipCheck::TTempFolder Folder;
  std::string File;
  TObjectPtr<TKorvaneAssetsManager> Manager;
  TKorvaneAssetsPackage* Package = nullptr;
  std::vector<TObjectPtr<TKorvaneModel>> Models;
};

TEST_F(ModelPackage, SourceStoresTheDefinitionOnceAndLaterModelsReuseItWithoutTheFile) {
  TMessageBoxCapture messages;
  TKorvaneModel* first = Model(Manager.get(), "InMemory");
  EXPECT_EQ(Package, first->Package());
  first->SetSource(File);
  ASSERT_NE(nullptr, first->ModelDef());
  ASSERT_EQ(1u, first->Meshes().size());
  TKorvaneModelAsset* asset = StoredAsset(Package);
  ASSERT_NE(nullptr, asset);
  EXPECT_EQ(first->ModelDef(), asset->Model());
  EXPECT_EQ(".kvn", asset->Extension());
  EXPECT_EQ(1, Package->GetGroup(0)->Assets()->Count());
  // The definition went into the archive as the own format under the file's name.
  const std::vector<std::string> names = Package->Archive()->FileNames();
  EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "MODEL/" + GUIDToString(asset->Id()) + "/ship.kvn"));

  // The file is gone: a second model takes the stored definition.
  ASSERT_TRUE(DeleteFile(File));
  TKorvaneModel* second = Model(Manager.get(), "InMemory");
  second->SetSource(File);
  EXPECT_EQ(asset->Model(), second->ModelDef());
  ASSERT_EQ(1u, second->Meshes().size());
  EXPECT_NE(first->Meshes()[0], second->Meshes()[0]);
  EXPECT_EQ(1, Package->GetGroup(0)->Assets()->Count());

  // The package owns the definition: the first model goes, the second keeps working.
  Models.front().reset();
  ASSERT_EQ(asset->Model(), second->ModelDef());
  EXPECT_EQ("hull", second->Meshes()[0]->Def->Id());
  EXPECT_TRUE(messages.Messages().empty());
}

// A model keeps its package only while the package lives: one freed from
// its manager reads as none, and one made later under the name is found.
TEST_F(ModelPackage, AModelForgetsAPackageFreedFromItsManager) {
  TKorvaneModel* model = Model(Manager.get(), "InMemory");
  ASSERT_EQ(Package, model->Package());
  Package->Free();
  Package = nullptr;
  EXPECT_EQ(nullptr, model->Package());
  TKorvaneAssetsPackage* again = Manager->AddEmptyPackage("InMemory");
  EXPECT_EQ(again, model->Package());
}

TEST_F(ModelPackage, APackageReadBackGivesModelsTheStoredDefinition) {
  TKorvaneModel* first = Model(Manager.get(), "InMemory");
  first->SetSource(File);
  ASSERT_NE(nullptr, first->ModelDef());
  TBytesStream saved;
  Package->SaveToStream(&saved);
  ASSERT_TRUE(DeleteFile(File));

  TObjectPtr<TKorvaneAssetsManager> other(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* copy = other->AddEmptyPackage("Copy");
  saved.SetPosition(0);
  copy->LoadFromStream(&saved);
  TKorvaneModel* model = Model(other.get(), "Copy");
  model->SetSource(File);
  ASSERT_NE(nullptr, model->ModelDef());
  ASSERT_EQ(1u, model->Meshes().size());
  EXPECT_EQ("hull", model->Meshes()[0]->Def->Id());
  TKorvaneModelAsset* asset = StoredAsset(copy);
  ASSERT_NE(nullptr, asset);
  EXPECT_EQ(asset->Model(), model->ModelDef());
  EXPECT_EQ(1, copy->GetGroup(0)->Assets()->Count());
  Models.clear();
}

// A model asset's entry holds the own format's JSON variant without options
// (the header, then the definition's compact JSON text), as every archive
// reader sees it; a package whose entry holds the BSON with number blocks
// that earlier versions stored reads to the same definition.
TEST_F(ModelPackage, ModelEntriesHoldCompactJSONTextAndEntriesOfEarlierVersionsStillLoad) {
  TKorvaneModel* first = Model(Manager.get(), "InMemory");
  first->SetSource(File);
  TKorvaneModelAsset* asset = StoredAsset(Package);
  ASSERT_NE(nullptr, asset);
  const std::string expected = asset->Model()->ToJSON()->ToJSON();
  const std::string entry = "MODEL/" + GUIDToString(asset->Id()) + "/ship.kvn";
  TBytesStream saved;
  Package->SaveToStream(&saved);
  std::string stored;
  for (const ZipCheck::TEntry& e : ZipCheck::IndependentRead(saved.Bytes()))
    if (e.Name == entry) stored = e.Data;
  ASSERT_GE(stored.size(), 33u);
  EXPECT_EQ(stored.substr(0, 10), "Korvane3D ");
  EXPECT_EQ(static_cast<char>(TKorvaneKVNFormat::JSONFormat), stored[24]);
  EXPECT_EQ(0, stored[28]);  // no options
  EXPECT_EQ(expected, stored.substr(32));

  TBytesStream old(KVNEarlierLayout::Save(asset->Model()));
  Package->Archive()->DeleteFile(entry);
  Package->Archive()->AddFromStream(&old, entry);
  TBytesStream resaved;
  Package->SaveToStream(&resaved);
  TObjectPtr<TKorvaneAssetsManager> other(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* copy = other->AddEmptyPackage("Copy");
  resaved.SetPosition(0);
  copy->LoadFromStream(&resaved);
  TKorvaneModelAsset* back = StoredAsset(copy);
  ASSERT_NE(nullptr, back);
  ASSERT_NE(nullptr, back->Model());
  EXPECT_EQ(expected, back->Model()->ToJSON()->ToJSON());
}

TEST_F(ModelPackage, AMissingFileLeavesThePackageAsItWas) {
  const std::vector<std::string> before = Package->Archive()->FileNames();
  TKorvaneModel* model = Model(Manager.get(), "InMemory");
  try {
    model->SetSource(Folder / "missing.kvn");
  } catch (const Exception&) {
    // the load's failure may reach the caller; the package must not change
  }
  EXPECT_EQ(nullptr, model->ModelDef());
  EXPECT_EQ(0, Package->GetGroup(0)->Assets()->Count());
  EXPECT_EQ(before, Package->Archive()->FileNames());
}

TEST_F(ModelPackage, WhileDesigningTheLoadOptionsWindowEditsTheOptionsOfANewAsset) {
  TKorvaneModel* model = Model(Manager.get(), "InMemory");
  model->SetDesigning(true);
  std::string shown;
  TThread::ForceQueue(nullptr, [&] {
    auto* form = dynamic_cast<TLoadOptionsForm*>(ActiveModalForm());
    ASSERT_NE(nullptr, form);
    shown = form->FilenameEdit()->Text();
    form->OKButton()->Click();
  });
  model->SetSource(File);
  EXPECT_EQ(File, shown);
  ASSERT_NE(nullptr, model->ModelDef());
  EXPECT_EQ(StoredAsset(Package)->Model(), model->ModelDef());

  // With the asset stored no window is shown.
  ASSERT_TRUE(DeleteFile(File));
  TKorvaneModel* again = Model(Manager.get(), "InMemory");
  again->SetDesigning(true);
  again->SetSource(File);
  EXPECT_EQ(nullptr, ActiveModalForm());
  EXPECT_EQ(model->ModelDef(), again->ModelDef());
}

// Runs the file accesses of the calling thread as another user, so that
// even root is held to the files' permissions.
class TAsOtherUser {
 public:
  TAsOtherUser() : FPrevious(setfsuid(65534)) {}
  ~TAsOtherUser() { setfsuid(static_cast<uid_t>(FPrevious)); }

 private:
  int FPrevious;
};

TEST_F(ModelPackage, ReadOnlyModelAndTextureFilesLoad) {
  TObjectPtr<TBitmap> pixels(TBitmap::Create(3, 2));
  pixels->Clear(0xFF336699u);
  const std::string texture = Folder / "paint.png";
  pixels->SaveToFile(texture);
  ASSERT_EQ(0, ::chmod(Folder.Path().c_str(), 0755));
  ASSERT_EQ(0, ::chmod(File.c_str(), 0444));
  ASSERT_EQ(0, ::chmod(texture.c_str(), 0444));
  TKorvaneModel* model = Model(Manager.get(), "InMemory");
  TKorvaneAsset* asset = nullptr;
  {
    TAsOtherUser user;
    // The files cannot be written now (what a writing open would meet).
    ASSERT_FALSE(std::ofstream(File, std::ios::app).is_open());
    model->SetSource(File);
    asset = Package->AddAssetFromFile(texture);
  }
  ASSERT_NE(nullptr, model->ModelDef());
  EXPECT_EQ(1u, model->Meshes().size());
  auto* textureAsset = dynamic_cast<TKorvaneTextureAsset*>(asset);
  ASSERT_NE(nullptr, textureAsset);
  EXPECT_EQ(3, textureAsset->Bitmap()->Width());
}

}  // namespace
