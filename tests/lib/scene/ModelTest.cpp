#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/animation/Korvane.Animation.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/BsonLayout.h"
#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/scene/Korvane.Camera.h"
#include "lib/scene/Korvane.Group.h"
#include "lib/scene/Korvane.Light.h"
#include "lib/scene/Korvane.Model.h"
#include "lib/scene/Korvane.Utils.Duplication.h"
#include "platform/objects/Filer.h"
#include "platform/objects/Threads.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"

namespace ModelTestTypes {

using namespace Korvane;
namespace fs = std::filesystem;

// A model with two cameras, three lights (one hanging under a node), a quad
// mesh with a sub-mesh, a segment and an animation.
const char* const ShipText = R"KVN({"Type":"Korvane.DefTypes.TModelDef","Id":"ship","Filename":"ship.kvn",
"Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"hull","VertexFormat":"Vertex,Normal","VertexCount":4,"VerticesDataType":"Values","Vertices":{"Positions":[-1,-1,0,1,-1,0,1,1,0,-1,1,0],"Normals":[0,0,1,0,0,1,0,0,1,0,0,1]},"IndexFormat":1,"IndexCount":6,"IndicesDataType":"Values","Indices":[0,1,2,0,2,3],
  "Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"mast","VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0]},"IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2]}]},
 {"Type":"Korvane.DefTypes.TSegmentDef","Id":"deck"}],
"Cameras":[{"Type":"Korvane.DefTypes.TCameraDef","Id":"bow","Owner":"ship","FOV":50},{"Type":"Korvane.DefTypes.TCameraDef","Id":"stern","Owner":"ship"}],
"Lights":[{"Type":"Korvane.DefTypes.TLightDef","Id":"lamp1","Owner":"ship"},{"Type":"Korvane.DefTypes.TLightDef","Id":"lamp2","Owner":"ship"},{"Type":"Korvane.DefTypes.TLightDef","Id":"lamp3","Owner":"ship"}],
"Animations":[{"Type":"Korvane.DefTypes.TAnimationDef","Id":"sail","Stages":[]}]})KVN";

std::atomic<int> GFreedDefs{0};

// A model definition that counts its destruction.
class TCountedDef : public TModelDef {
 public:
  ~TCountedDef() override { ++GFreedDefs; }
};

TModelDef* ShipDef(TModelDef* ADef = new TCountedDef()) {
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(ShipText));
  auto* o = dynamic_cast<TJSONObject*>(v.get());
  EXPECT_NE(o, nullptr);
  ADef->FromJSON(o);
  return ADef;
}

TAlphaColor PixelOf(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) return 0;
  const TAlphaColor result = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return result;
}

std::vector<std::string> ChildClasses(TFmxObject* AObject) {
  std::vector<std::string> result;
  for (TFmxObject* c : AObject->Children()) result.push_back(c->ClassName());
  return result;
}

// A folder of its own with the ship saved as a KVN file, removed afterwards.
// Setting Source loads through the progress window, which waits a second of
// the clock inside its modal loop: under the manual clock that loop runs the
// load without waiting in real time.
class ModelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    SetClock(std::make_shared<TManualClock>(1'000'000'000));
    std::string pattern = (fs::temp_directory_path() / "korvane-model-XXXXXX").string();
    ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
    Folder = pattern;
    TObjectPtr<TModelDef> def(ShipDef(new TModelDef()));
    TKorvaneKVNExporter::SaveModelDefToFile(def.get(), Path("ship.kvn"), TKorvaneKVNFormat::BSONFormat,
                                            {TKorvaneKVNOption::Zipped});
  }
  void TearDown() override {
    fs::remove_all(Folder);
    SetClock(nullptr);
  }
  std::string Path(const std::string& AName) const { return (Folder / AName).string(); }
  fs::path Folder;
};

// A model that records on which thread it was built.
class TProbeModel : public TKorvaneModel {
 public:
  explicit TProbeModel(TComponent* AOwner) : TKorvaneModel(AOwner) {}
  std::atomic<int> Builds{0};
  std::atomic<bool> OnMainThread{false};

 protected:
  void DoLoadFromDefinition(TModelDef* ADef) override {
    OnMainThread = IsMainThread();
    ++Builds;
    TKorvaneModel::DoLoadFromDefinition(ADef);
  }
};

// ---------------------------------------------------------------------------
// Building and clearing

TEST(ModelTest, BuildsCamerasLightsMeshesThenAnimationsWithoutGrowingTheDefinition) {
  GFreedDefs = 0;
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TModelDef* def = ShipDef();
  TKorvaneModel* model = TKorvaneModel::Create(owner.get());
  model->LoadFromDefinition(def);

  EXPECT_EQ(def, model->Def);
  EXPECT_EQ("ship", model->Name());
  EXPECT_EQ("ship", model->QualifiedName());
  EXPECT_EQ((std::vector<std::string>{"TKorvaneCamera", "TKorvaneCamera", "TKorvaneLight", "TKorvaneLight",
                                      "TKorvaneLight", "TKorvaneMesh", "TKorvaneSegment", "TKorvaneAnimation",
                                      "TSkeletonKeyAnimation"}),
            ChildClasses(model));
  for (TFmxObject* child : model->Children()) EXPECT_FALSE(child->Stored()) << child->Name();
  EXPECT_EQ(50, static_cast<TKorvaneCamera*>(model->Children()[0])->FOV());
  ASSERT_EQ(1u, model->Meshes().size());
  EXPECT_EQ("hull", model->Meshes()[0]->Name());
  ASSERT_EQ(1u, model->Meshes()[0]->Meshes().size());
  EXPECT_EQ(model, model->Meshes()[0]->Meshes()[0]->GetModel());
  ASSERT_NE(nullptr, model->AnimationManager()->GetAnimation("sail"));
  // Building adds no definitions of the built cameras and lights.
  EXPECT_EQ(2, def->Cameras()->Count());
  EXPECT_EQ(3, def->Lights()->Count());

  // A second model of the same definition is named as its copy, and the
  // definition lives until the last model lets go of it.
  TKorvaneModel* second = TKorvaneModel::LoadNewModelFromDef(owner.get(), def, TAnimationCachingFlags{});
  EXPECT_EQ("ship_Copy1", second->Name());
  EXPECT_EQ("ship", second->QualifiedName());
  EXPECT_EQ(2, def->Cameras()->Count());
  model->Free();
  EXPECT_EQ(0, GFreedDefs);
  EXPECT_EQ("hull", second->Meshes()[0]->Def->Id());
  second->Free();
  EXPECT_EQ(1, GFreedDefs);
  EXPECT_EQ(nullptr, TKorvaneModel::LoadNewModelFromDef(owner.get(), nullptr, TAnimationCachingFlags{}));
}

TEST(ModelTest, ClearAndDestructionFreeOnlyDefinitionsTheModelOwns) {
  struct Case {
    const char* Name;
    bool Standalone;
    bool InPackage;
    int FreedByClear;
  };
  const Case cases[] = {{"own", false, false, 1}, {"standalone", true, false, 0}, {"package", false, true, 0}};
  TObjectPtr<TComponent> package(TComponent::Create(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GFreedDefs = 0;
    TModelDef* def = ShipDef();
    def->SetIsStandalone(c.Standalone);
    if (c.InPackage) def->SetPackage(package.get());
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    TMaterialSource* wireframe = model->WireframeMaterial();
    TKorvaneAnimationManager* manager = model->AnimationManager();
    model->LoadFromDefinition(def);
    model->Clear();
    EXPECT_EQ(c.FreedByClear, GFreedDefs);
    EXPECT_EQ(nullptr, model->Def);
    EXPECT_TRUE(model->Children().empty());
    EXPECT_TRUE(model->Meshes().empty());
    EXPECT_EQ(0, model->Controls().Count());
    EXPECT_EQ(wireframe, model->WireframeMaterial());
    EXPECT_EQ(manager, model->AnimationManager());
    EXPECT_EQ(0, manager->Animations()->Count());
    // Built again after the clear, destruction treats it the same way.
    if (c.FreedByClear == 0) {
      model->LoadFromDefinition(def);
      model.reset();
      EXPECT_EQ(0, GFreedDefs);
      def->Free();
    }
  }
}

TEST(ModelTest, InterpolatorRegistryTakesPartInDeepSearches) {
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->LoadFromDefinition(ShipDef());
  TPoint3DKeyAnimation* key = TPoint3DKeyAnimation::Create(model.get());
  model->AddInterpolator("sway", key);
  try {
    model->AddInterpolator("sway", key);
    FAIL() << "a second interpolator of one name was accepted";
  } catch (const Exception& E) {
    EXPECT_EQ("interpolator sway already exists in ship", E.Message());
  }
  EXPECT_EQ(1, model->Interpolators()->Count());
  EXPECT_EQ(key, model->FindControlByDeepSearch("sway"));
  EXPECT_EQ(model->Meshes()[0], model->FindControlByDeepSearch("hull"));
  TDictionary<TComponent*, bool> found;
  model->FindControlsByDeepSearch("sway", &found);
  EXPECT_TRUE(found.ContainsKey(key));
  EXPECT_THROW(model->FindControlsByDeepSearch("sway", nullptr), Exception);
  model->FindControlsByDeepSearch("", nullptr);
}

// The registry does not own its animations: one the program freed keeps
// its name, which stays taken, and reads as none to every search.
TEST(ModelTest, AnInterpolatorFreedByTheProgramStaysRegisteredAsNone) {
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->LoadFromDefinition(ShipDef());
  TPoint3DKeyAnimation* sway = TPoint3DKeyAnimation::Create(model.get());
  model->AddInterpolator("sway", sway);
  TPoint3DKeyAnimation* roll = TPoint3DKeyAnimation::Create(model.get());
  model->AddInterpolator("roll", roll);
  sway->Free();
  EXPECT_EQ(2, model->Interpolators()->Count());
  EXPECT_THROW(model->AddInterpolator("sway", roll), Exception);
  EXPECT_EQ(nullptr, model->FindInterpolator("sway"));
  EXPECT_EQ(roll, model->FindInterpolator("roll"));
  EXPECT_EQ(nullptr, model->FindControlByDeepSearch("sway"));
  TKorvaneMesh* hull = model->Meshes()[0];
  EXPECT_EQ(hull, model->FindControlByDefDeepSearch(hull->Def));
  EXPECT_EQ(nullptr, model->FindInterpolatorByDef(hull->Def));
  TDictionary<TComponent*, bool> found;
  model->FindControlsByDeepSearch("sway", &found);
  EXPECT_EQ(0, found.Count());
  model->Clear();
  EXPECT_EQ(0, model->Interpolators()->Count());
}

// A model read from a form clears itself when its asset link is set and
// finds no package, which frees the children read with it: the reading
// sets nothing on them afterwards and does not load them.
TEST(ModelTest, ChildrenItsAssetLinkFreedWhileAFormIsReadAreNotTouched) {
  std::string text;
  for (const char* line : {"object Scene: TDummy", "  object Manager: TKorvaneAssetsManager", "  end",
                           "  object Ship: TKorvaneModel", "    AssetsManager = Manager", "    object Eye: TCamera",
                           "      Target = Ship", "    end", "  end", "end"})
    text += std::string(line) + sLineBreak;
  TObjectPtr<TComponent> scene(ReadComponentFromText(text, nullptr));
  ASSERT_NE(nullptr, scene);
  auto* ship = dynamic_cast<TKorvaneModel*>(scene->FindComponent("Ship"));
  ASSERT_NE(nullptr, ship);
  EXPECT_EQ(scene->FindComponent("Manager"), ship->GetAssetsManager());
  EXPECT_EQ(nullptr, scene->FindComponent("Eye"));
}

TEST(ModelTest, WireframeMaterialFromOutsideIsWatchedAndNeverFreed) {
  TObjectPtr<TColorMaterialSource> outside(TColorMaterialSource::Create(nullptr));
  {
    TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
    model->SetWireframeMaterial(outside.get());
    EXPECT_EQ(outside.get(), model->WireframeMaterial());
  }
  // The model is gone and the source still works.
  outside->SetColor(0xFF00FF00);
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->SetWireframeMaterial(outside.get());
  outside.reset();
  EXPECT_EQ(nullptr, model->WireframeMaterial());
}

// ---------------------------------------------------------------------------
// Loading through the registry

TEST_F(ModelFiles, LoadEntryPointsGoThroughTheRegistryByExtension) {
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneModel* model = TKorvaneModel::Create(owner.get());
  model->LoadFromFile(nullptr, Path("ship.kvn"), TAnimationCachingFlags{});
  ASSERT_NE(nullptr, model->ModelDef());
  EXPECT_EQ("ship", model->ModelDef()->Id());
  EXPECT_EQ(1u, model->Meshes().size());

  TKorvaneModel* created = TKorvaneModel::LoadNewModelFromFile(owner.get(), nullptr, Path("ship.kvn"), {});
  EXPECT_EQ(owner.get(), created->Owner());
  EXPECT_EQ(1u, created->Meshes().size());

  // The same bytes under another extension: an explicit ".kvn" chooses the
  // loader, except on the road that loads a file into an existing model.
  fs::copy_file(Path("ship.kvn"), Path("ship.xyz"));
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(Path("ship.xyz"), ".kvn", nullptr, nullptr);
  EXPECT_NE(nullptr, TKorvaneModel::LoadNewModelFromFile(owner.get(), options));
  try {
    model->LoadFromFile(options);
    FAIL() << "the explicit extension was not dropped";
  } catch (const EKorvaneLoaderException& E) {
    EXPECT_EQ("model format not supported: " + Path("ship.xyz"), E.Message());
  }
  TFileStream stream(Path("ship.xyz"), fmOpenRead);
  TKorvaneModel* fromStream = TKorvaneModel::Create(owner.get());
  fromStream->LoadFromStream(&stream, options);
  EXPECT_EQ(1u, fromStream->Meshes().size());
}

TEST_F(ModelFiles, ALoaderThreadBuildsAModelInASceneOnTheMainThread) {
  struct Case {
    const char* Name;
    bool Parented;
    bool OnMain;
  };
  for (const Case& c : {Case{"in a scene", true, true}, Case{"alone", false, false}}) {
    SCOPED_TRACE(c.Name);
    TObjectPtr<TKorvaneGroup> scene(TKorvaneGroup::Create(nullptr));
    auto* model = FinishConstruction(new TProbeModel(scene.get()));
    if (c.Parented) model->SetParent(scene.get());
    std::atomic<bool> done{false};
    std::string error;
    std::thread loader([&] {
      try {
        model->LoadFromFile(nullptr, Path("ship.kvn"), {});
      } catch (const std::exception& E) {
        error = E.what();
      }
      done = true;
    });
    // The main thread keeps serving while the loader works (frames would
    // be drawn here).
    while (!done) CheckSynchronize(10);
    loader.join();
    EXPECT_EQ("", error);
    EXPECT_EQ(1, model->Builds);
    EXPECT_EQ(c.OnMain, model->OnMainThread);
    EXPECT_EQ(1u, model->Meshes().size());
  }
}

// ---------------------------------------------------------------------------
// Stored data and forms

// The stored data is the own format's zipped BSON of the definition's JSON
// form as every reader of BSON reads it: numbers as double elements, vertex
// index maps as objects.
TEST_F(ModelFiles, StoredDataHoldsTheDefinitionAsZippedBSONElementByElement) {
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->SetSource(Path("ship.kvn"));
  ASSERT_NE(nullptr, model->ModelDef());
  ASSERT_NE(nullptr, model->GetBinaryData());
  const TBytes& data = model->GetBinaryData()->Bytes();
  ASSERT_GT(data.size(), 32u);
  EXPECT_EQ(0, data[24]);     // BSON
  EXPECT_EQ(0x02, data[28]);  // zipped, not indented
  const TBytes body = BsonLayout::Inflate(data.data() + 32, data.size() - 32);
  const BsonLayout::TElement document = BsonLayout::Decode(body);
  EXPECT_EQ("", BsonLayout::FirstDeparture(document));
  const BsonLayout::TElement* children = document.Member("Children");
  ASSERT_NE(nullptr, children);
  ASSERT_FALSE(children->Elements.empty());
  const BsonLayout::TElement* hull = &children->Elements[0];
  EXPECT_EQ("hull", hull->Member("Id")->Text);
  ASSERT_NE(nullptr, hull->Member("VertexIndexMap"));
  EXPECT_EQ(0x03, hull->Member("VertexIndexMap")->Type);
  EXPECT_EQ(0x01, hull->Member("VertexCount")->Type);
  EXPECT_EQ(4.0, hull->Member("VertexCount")->Double);
  EXPECT_EQ(0x04, hull->Member("Indices")->Type);
  TBytesStream elements;
  {
    TKorvaneBSONWriter writer(&elements);
    writer.WriteJsonObject(model->ModelDef()->ToJSON().get());
  }
  EXPECT_EQ(body, elements.Bytes());
}

TEST_F(ModelFiles, FormRoundTripRebuildsFromStoredDataWithoutTheFile) {
  TMessageBoxCapture messages;
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->SetName("Ship");
  model->SetSource(Path("ship.kvn"));
  ASSERT_NE(nullptr, model->ModelDef());
  ASSERT_NE(nullptr, model->GetBinaryData());
  EXPECT_GT(model->GetBinaryData()->Size(), 32);
  // A texture of the definition goes with the stored data.
  TBitmap* pixels = TBitmap::Create(2, 2);
  pixels->Clear(0xFF112233u);
  auto* texture = TKorvaneTextureAsset::Create(nullptr);
  texture->ImportFromCachedBitmap("paint.png", pixels);
  model->ModelDef()->RegisterTextureAsset(texture);
  model->UpdateBinaryData();
  ASSERT_EQ(1, model->TextureCache()->Count());

  const std::string text = WriteComponentToText(model.get());
  EXPECT_NE(std::string::npos, text.find("  TextureCache = <\r\n    item\r\n      Filename = 'paint.png'\r\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("      Bitmap.PNG = {")) << text;
  EXPECT_NE(std::string::npos, text.find("  BinaryData = {")) << text;
  EXPECT_LT(text.find("TextureCache"), text.find("BinaryData"));

  fs::remove(Path("ship.kvn"));
  TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr));
  auto* copy = dynamic_cast<TKorvaneModel*>(read.get());
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(Path("ship.kvn"), copy->Source());
  ASSERT_NE(nullptr, copy->ModelDef());
  EXPECT_EQ("ship", copy->ModelDef()->Id());
  EXPECT_EQ(1u, copy->Meshes().size());
  ASSERT_NE(nullptr, copy->ModelDef()->TextureAssets());
  ASSERT_EQ(1, copy->ModelDef()->TextureAssets()->Count());
  TBitmap* restored = copy->ModelDef()->TextureAssets()->Items(0)->Bitmap();
  ASSERT_EQ(2, restored->Width());
  EXPECT_EQ(0xFF112233u, PixelOf(restored, 1, 1));
  // The same source again rebuilds from the stored data: the texture cache
  // outlives the definition that used its bitmaps.
  copy->SetSource(copy->Source());
  ASSERT_NE(nullptr, copy->ModelDef());
  EXPECT_EQ(0xFF112233u, PixelOf(copy->ModelDef()->TextureAssets()->Items(0)->Bitmap(), 0, 0));
  EXPECT_EQ(text, WriteComponentToText(copy));
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(ModelFiles, StoredDataEdgeCases) {
  TMessageBoxCapture messages;
  TObjectPtr<TKorvaneModel> source(TKorvaneModel::Create(nullptr));
  source->SetSource(Path("ship.kvn"));
  TBytesStream data(source->GetBinaryData()->Bytes());

  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  // Without Source the data is copied, not loaded; the given stream keeps
  // its position.
  data.SetPosition(7);
  model->SetBinaryData(&data);
  EXPECT_EQ(7, data.Position());
  EXPECT_EQ(data.Size(), model->GetBinaryData()->Size());
  EXPECT_EQ(nullptr, model->Def);
  // Nil empties it and loads nothing.
  model->SetBinaryData(nullptr);
  EXPECT_EQ(0, model->GetBinaryData()->Size());

  // A source whose file fails: one message, nothing stored.
  model->SetSource(Path("missing.kvn"));
  ASSERT_EQ(1u, messages.Messages().size());
  EXPECT_EQ(0u, messages.Messages()[0].find("Failed to load model data: ")) << messages.Messages()[0];
  EXPECT_EQ(nullptr, model->GetBinaryData());
  EXPECT_EQ(nullptr, model->Def);

  // With Source set, the data rebuilds the model; an empty Source clears it
  // and drops the data.
  model->SetBinaryData(&data);
  ASSERT_NE(nullptr, model->ModelDef());
  EXPECT_EQ(1u, model->Meshes().size());
  model->SetSource("");
  EXPECT_EQ(nullptr, model->Def);
  EXPECT_EQ(nullptr, model->GetBinaryData());
  EXPECT_EQ(1u, messages.Messages().size());
}

TEST_F(ModelFiles, DuplicateSharesTheDefinitionAndCopiesTheStoredData) {
  TMessageBoxCapture messages;
  TObjectPtr<TComponent> owner(TComponent::Create(nullptr));
  TKorvaneModel* model = TKorvaneModel::Create(owner.get());
  model->SetName("Ship");
  model->SetSource(Path("ship.kvn"));
  model->SetWireframe(true);
  fs::remove(Path("ship.kvn"));  // a copy must not load again

  auto* copy = static_cast<TKorvaneModel*>(model->Duplicate(owner.get(), false));
  ASSERT_NE(nullptr, copy);
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(model->Source(), copy->Source());
  EXPECT_TRUE(copy->Wireframe());
  EXPECT_EQ(model->Def, copy->Def);
  ASSERT_NE(nullptr, copy->GetBinaryData());
  EXPECT_EQ(model->GetBinaryData()->Bytes(), copy->GetBinaryData()->Bytes());
  // The manager the copy's constructor made stands for the source's.
  int managers = 0;
  for (int i = 0; i < copy->ComponentCount(); ++i)
    if (dynamic_cast<TKorvaneAnimationManager*>(copy->Components(i))) ++managers;
  EXPECT_EQ(1, managers);
  EXPECT_NE(model->AnimationManager(), copy->AnimationManager());
  ASSERT_EQ(1u, copy->Meshes().size());
  EXPECT_NE(model->Meshes()[0], copy->Meshes()[0]);
  EXPECT_EQ(copy, copy->Meshes()[0]->GetModel());

  // The copy keeps working after its source went.
  model->Free();
  ASSERT_NE(nullptr, copy->ModelDef());
  EXPECT_EQ("hull", copy->Meshes()[0]->Def->Id());
  copy->Clear();
  EXPECT_EQ(nullptr, copy->Def);
}

// Loading does not clear the model first: a second load of the same file
// raises on the first name it repeats (a camera's name is not made unique)
// and leaves what it built before that beside the first load's objects;
// after Clear() the file loads again as the first time.
TEST(ModelTest, ASecondLoadWithoutClearRaisesAndKeepsWhatItBuiltBefore) {
  const std::string duck = "/usr/share/assimp/models/Collada/duck.dae";
  if (!fs::exists(duck)) GTEST_SKIP() << "assimp-testmodels is not installed";
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  model->LoadFromFile(nullptr, duck, {});
  const std::vector<std::string> once = ChildClasses(model.get());
  ASSERT_FALSE(once.empty());
  std::string error = "<loaded>";
  try {
    model->LoadFromFile(nullptr, duck, {});
  } catch (const Exception& E) {
    error = E.Message();
  }
  EXPECT_EQ("A component named cameraShape1 already exists", error);
  const std::vector<std::string> after = ChildClasses(model.get());
  ASSERT_GT(after.size(), once.size());
  EXPECT_EQ(once, std::vector<std::string>(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(once.size())));
  model->Clear();
  model->LoadFromFile(nullptr, duck, {});
  EXPECT_EQ(once, ChildClasses(model.get()));
}

TEST(ModelTest, RemovingTheAssetsManagerUnlinksAndClears) {
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  auto* manager = TKorvaneAssetsManager::Create(nullptr);
  model->SetAssetsManager(manager);
  EXPECT_EQ(manager, model->AssetsManager());
  model->LoadFromDefinition(ShipDef());
  manager->Free();
  EXPECT_EQ(nullptr, model->AssetsManager());
  EXPECT_EQ("", model->PackageName());
  EXPECT_EQ(nullptr, model->Def);
  EXPECT_TRUE(model->Children().empty());
}

}  // namespace ModelTestTypes
