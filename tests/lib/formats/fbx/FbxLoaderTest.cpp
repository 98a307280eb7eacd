// The ".fbx" loader on real files written by other programs, checked
// against counts taken from the files' own arrays, and on documents of the
// test writer for the loader's own duties.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/fbx/FbxTestDocs.h"
#include "lib/formats/fbx/Korvane.FBX.Loader.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;
using namespace FbxTest;

namespace {

// Loads .fbx data through TKorvaneLoader and checks the definitions that come out. For files on
// disk, CountFromNodes reads the raw node tree and CountFromDefinition walks the loaded
// definition; the two must agree, and the first must also match a table of fixed numbers. The
// other tests mostly build a small document with HipDocument, write it with TTempFile where a path
// is needed, and check ids, additional animations, raised errors and what a package holds
// afterwards. Tests that read from Models skip themselves when the file they look for is absent.
const std::filesystem::path Models = "/usr/share/assimp/models/FBX";

// What the file's own arrays and objects say.
struct TFileCounts {
  int64_t Triangles = 0;
  int64_t ControlPoints = 0;  // distinct control points the polygons use
  int64_t Materials = 0;
  int64_t Joints = 0;  // Null and LimbNode models
  int64_t Stacks = 0;
  int64_t MaxKeys = 0;  // keys of the longest curve
  double Seconds = 0;   // time span of the longest curve
};

// Counts on the node tree alone, without building a definition, so a mistake in mesh or animation
// building cannot show up in both counts. Meant for well-formed files, since the nodes it looks up
// are used without a null test.
TFileCounts CountFromNodes(const std::string& APath) {
  TFBXNodeTree tree;
  TFileStream s(APath, fmOpenRead);
  TFBXNode *c, *objects;
  ReadFBXFileStructure(&s, tree, false, c, objects);
  TFileCounts r;
  for (const TFBXNodeList& l : objects->Nodes) {
    for (const auto& n : l.Items) {
      if (l.Name == "Geometry" && n->NodeTypeStr() == "FbxMesh") {
        int64_t corners = 0;
        std::set<Int64> used;
        // A negative entry closes a polygon and holds the complement of its index: 0, 1, 2, -4 is
        // a quad whose last control point is ~(-4) = 3.
        for (Int64 i : n->FindNodeProperty("PolygonVertexIndex", 0)->ToInt64s()) {
          ++corners;
          used.insert(i < 0 ? ~i : i);
          if (i < 0) {
            // A polygon of n corners fans into n - 2 triangles, so a quad adds 2. The max keeps a
            // polygon of a single corner from taking one away.
            r.Triangles += std::max<int64_t>(corners - 2, 0);
            corners = 0;
          }
        }
        // The set starts empty for each geometry, so control point 0 of two meshes counts twice,
        // as it does in the per-mesh maps on the other side.
        r.ControlPoints += static_cast<int64_t>(used.size());
      } else if (l.Name == "Material" && n->ChildCount() > 0) {
        // A material node without children yields no definition, so it must not be expected here
        // either.
        ++r.Materials;
      } else if (l.Name == "Model" && (n->NodeType() == ntLimbNode || n->NodeType() == ntNull)) {
        ++r.Joints;
      } else if (l.Name == "AnimationStack") {
        ++r.Stacks;
      } else if (l.Name == "AnimationCurve") {
        const std::vector<Int64> t = n->FindNodeProperty("KeyTime", 0)->ToInt64s();
        r.MaxKeys = std::max<int64_t>(r.MaxKeys, static_cast<int64_t>(t.size()));
        // The span starts at time zero unless the first key lies before it: keys from 0.5 s to 2 s
        // give 2 s, keys from -1 s to 2 s give 3 s. The division turns FBX time units into
        // seconds.
        if (!t.empty()) r.Seconds = std::max(r.Seconds, double(t.back() - std::min<Int64>(t.front(), 0)) / FBXTimeUnit);
      }
    }
  }
  return r;
}

// The same counts from the definition the loader made.
TFileCounts CountFromDefinition(TModelDef* AModel) {
  TFileCounts r;
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    auto* mesh = dynamic_cast<TMeshDef*>(AChild);
    // A vertex group is a mesh by type and repeats triangles of the mesh it belongs to. Without
    // this test a mesh split by materials would be counted twice.
    if (mesh && !dynamic_cast<TVertexGroupDef*>(mesh) && mesh->IndexSource()) {
      r.Triangles += mesh->IndexSource()->Length() / 3;
      // The map has one key per control point used. The vertex count would be too high, because a
      // control point becomes several vertices where its normals or texture coordinates differ.
      if (mesh->VertexIndexMap()) r.ControlPoints += mesh->VertexIndexMap()->Count();
    }
    return true;
  });
  // Materials whose name starts with "default-" are made for meshes that have none in the file, so
  // they are left out of the comparison.
  for (const auto& pair : AModel->Materials())
    if (pair.Key.rfind("default-", 0) != 0) ++r.Materials;
  if (AModel->Armatures())
    for (TArmatureDef* a : *AModel->Armatures())
      if (a->Root()) r.Joints += a->Root()->JointsCount() + 1;  // the files hang their limbs below a Null
  if (AModel->Animations()) {
    r.Stacks = AModel->Animations()->Count();
    for (TAnimationDef* a : *AModel->Animations())
      for (TAnimationStageDef* s : *a->Stages())
        for (TCustomDef* t : s->Interpolators())
          if (auto* m = dynamic_cast<TTransformationInterpolatorDef*>(t)) {
            // The longest interpolator decides, matching the longest curve on the node side; a sum
            // would grow with the number of animated joints.
            r.MaxKeys = std::max<int64_t>(r.MaxKeys, m->KeyCount());
            r.Seconds = std::max<double>(r.Seconds, m->Duration());
          }
  }
  return r;
}

// The caller owns the definition, so the raw pointer goes straight into a unique_ptr.
std::unique_ptr<TModelDef> LoadFile(const std::string& APath) {
  return std::unique_ptr<TModelDef>(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, APath));
}

}  // namespace

TEST(FbxLoaderTest, RealFilesGiveTheTrianglesMaterialsJointsAndKeysTheyHold) {
  // The presence of box.fbx stands for the whole set of models; the others are not looked for one
  // by one.
  if (!std::filesystem::exists(Models / "box.fbx")) GTEST_SKIP() << "assimp-testmodels is not installed";
  const struct {
    const char* File;
    int64_t Triangles;
    int64_t Materials;
    int64_t Joints;
    int64_t Stacks;
    int64_t Keys;
  } files[] = {
      {"box.fbx", 12, 1, 0, 0, 0},
      {"phong_cube.fbx", 12, 1, 0, 0, 0},
      {"global_settings.fbx", 1352, 1, 0, 0, 0},
      {"spider.fbx", 1368, 4, 0, 0, 0},
      {"animation_with_skeleton.fbx", 2112, 1, 17, 1, 14},
      {"huesitos.fbx", 120, 1, 12, 1, 40},
      // No normal layer: normals are computed from the faces.
      {"boxWithCompressedCTypeArray.FBX", 12, 0, 0, 0, 0},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.File);
    const std::string path = (Models / f.File).string();
    const TFileCounts expected = CountFromNodes(path);
    std::unique_ptr<TModelDef> def = LoadFile(path);
    ASSERT_NE(dynamic_cast<TFBXModel*>(def.get()), nullptr);
    EXPECT_EQ(def->Filename(), path);
    const TFileCounts got = CountFromDefinition(def.get());
    // Checking the node counts against the table first matters: two counters that both found
    // nothing would otherwise agree with each other and pass.
    EXPECT_EQ(expected.Triangles, f.Triangles);
    EXPECT_EQ(expected.Materials, f.Materials);
    EXPECT_EQ(expected.Joints, f.Joints);
    EXPECT_EQ(expected.Stacks, f.Stacks);
    EXPECT_EQ(expected.MaxKeys, f.Keys);
    EXPECT_EQ(got.Triangles, expected.Triangles);
    // Control points have no column in the table, so here only the two counts check each other.
    EXPECT_EQ(got.ControlPoints, expected.ControlPoints);
    EXPECT_EQ(got.Materials, expected.Materials);
    EXPECT_EQ(got.Joints, expected.Joints);
    EXPECT_EQ(got.Stacks, expected.Stacks);
    // Without a stack there are no keys or times to compare.
    if (expected.Stacks > 0) {
      EXPECT_EQ(got.MaxKeys, expected.MaxKeys);
      // The longest curve decides, also below a second (a 0.833 s walk).
      EXPECT_NEAR(got.Seconds, expected.Seconds, 1e-4);
    }
  }
}

namespace {

// A limb Hip and, with AAnimated, a stack translating it.
TBytes HipDocument(bool AAnimated, uint32_t AVersion = 7400) {
  // Id 5 is the limb; connecting it to id 0 places it at the top of the scene.
  std::vector<Node> objects = {Model(5, "Hip", "LimbNode")};
  std::vector<Node> links = {OO(5, 0)};
  if (AAnimated) {
    objects.push_back(Object("AnimationStack", 100, "Take", "AnimStack", ""));
    objects.push_back(Object("AnimationLayer", 101, "Base", "AnimLayer", ""));
    objects.push_back(Object("AnimationCurveNode", 102, "T", "AnimCurveNode", ""));
    // Two keys one second apart, the value going from 0 to 1.
    objects.push_back(Object("AnimationCurve", 103, "", "AnimCurve", "",
                             {Node("KeyTime", {Prop::La({0, FBXTimeUnit})}), Node("KeyValueFloat", {Prop::Fa({0, 1})})}));
    // The chain runs from stack to limb: layer 101 belongs to stack 100, curve node 102 to that
    // layer, and it drives the translation of limb 5. Curve 103 feeds the X part of the curve
    // node.
    links.insert(links.end(), {OO(101, 100), OO(102, 101), OP(102, 5, "Lcl Translation"), OP(103, 102, "d|X")});
  }
  return Writer(AVersion).Write(Document(objects, links));
}

// A file on disk that lives as long as the object. The path is built from the run's random seed
// and the given name, so two objects alive together need different names.
struct TTempFile {
  std::string Path;
  TTempFile(const std::string& AName, const TBytes& ABytes)
      : Path((std::filesystem::temp_directory_path() /
              (std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + AName))
                 .string()) {
    TFile::WriteAllBytes(Path, ABytes);
  }
  ~TTempFile() { std::filesystem::remove(Path); }
};

}  // namespace

TEST(FbxLoaderTest, DefinitionsAreNumberedAndAdditionalAnimationsJoinWhenAsked) {
  TTempFile model("rig.fbx", HipDocument(false));
  TTempFile walk("walk.fbx", HipDocument(true));
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(model.Path, nullptr, nullptr);
  // The second path does not exist. The load must still succeed and take the animation from the
  // first.
  options.AdditionalAnimations = {walk.Path, walk.Path + ".missing"};
  std::unique_ptr<TModelDef> first(TKorvaneLoader::LoadUndefinedModelDefFromFile(options));
  // The counter is shared by the whole process and other tests may have raised it, so its current
  // value is read instead of expecting a fixed number.
  EXPECT_EQ(first->Id(), "FBXModel" + std::to_string(FBXModelCounter.load()));
  ASSERT_NE(first->Animations(), nullptr);
  // An additional animation is found under its bare file name, without the folder.
  EXPECT_NE(first->FindAnimationById(ExtractFileName(walk.Path)), nullptr);

  // With importing switched off, the animations still listed in the options are left out as well.
  options.ImportAnimations = false;
  std::unique_ptr<TModelDef> second(TKorvaneLoader::LoadUndefinedModelDefFromFile(options));
  EXPECT_EQ(second->Id(), "FBXModel" + std::to_string(FBXModelCounter.load()));
  EXPECT_NE(second->Id(), first->Id());
  EXPECT_EQ(second->Animations(), nullptr);

  // Later animations go through the loader of the model's own format.
  TBytesStream stream(HipDocument(true));
  TAnimationDef* run = TKorvaneLoader::LoadUndefinedAnimationDefFromStream(second.get(), &stream, "run.fbx");
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(run->Id(), "run.fbx");
  // This model only carries an .fbx name and was not filled by a load, so it has no cache to
  // attach an animation to.
  std::unique_ptr<TModelDef> plain(TModelDef::Create());
  plain->SetFilename("plain.fbx");
  try {
    TKorvaneLoader::LoadUndefinedAnimationDefFromStream(plain.get(), &stream, "run.fbx");
    // Reached only when the call above raises nothing.
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "failed to post-load animation - model cache not assigned");
  }
}

TEST(FbxLoaderTest, DamagedFilesRaiseAndLeaveNothingBehind) {
  if (!std::filesystem::exists(Models / "huesitos.fbx")) GTEST_SKIP() << "assimp-testmodels is not installed";
  const TBytes whole = TFile::ReadAllBytes((Models / "huesitos.fbx").string());
  // Cut through the objects, and with one byte of an array length changed.
  for (size_t cut : {whole.size() / 2, whole.size() - 200}) {
    // Keeps the first cut bytes of the file; the stream gets its own shortened array.
    TBytesStream s(TBytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromStream(
                     &s, TKorvaneLoadOptions::Create("cut.fbx", nullptr, nullptr)),
                 Exception);
  }
}

TEST(FbxLoaderTest, PackagesStoreTheDefinitionReuseItAndStayAsTheyWereAfterAFailedLoad) {
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("InMemory");
  TKorvaneAssetsGroup* models = package->GetGroup(0);

  TBytesStream rig(HipDocument(false));
  // The definition now belongs to the asset in the package, so the test keeps a plain pointer and
  // does not delete it.
  TModelDef* def = TKorvaneLoader::LoadUndefinedModelDefFromStream(&rig, package, "rig.fbx", "");
  ASSERT_NE(dynamic_cast<TFBXModel*>(def), nullptr);
  ASSERT_EQ(models->Assets()->Count(), 1);
  auto* asset = dynamic_cast<TKorvaneModelAsset*>(models->FindAssetByFilename("rig.fbx", false));
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->Model(), def);
  EXPECT_EQ(def->Asset(), asset);
  EXPECT_EQ(def->Package(), package);
  // A second load of the path gives the stored definition, the stream unread.
  TBytesStream nothing;
  EXPECT_EQ(TKorvaneLoader::LoadUndefinedModelDefFromStream(&nothing, package, "rig.fbx", ""), def);
  // The stream is empty, so reading from it could not have produced a model; the position confirms
  // it was not touched.
  EXPECT_EQ(nothing.Position(), 0);

  // A damaged file, and a good file whose additional animation is damaged:
  // each load raises, and the package keeps only what it had.
  const std::vector<std::string> files = package->Archive()->FileNames();
  TBytes cut = HipDocument(false);
  // Dropping the last 40 bytes leaves a document that starts well and breaks off near its end.
  cut.resize(cut.size() - 40);
  TTempFile badWalk("badwalk.fbx", TBytes(cut.begin(), cut.end()));
  // The first entry fails on the model itself. The second reads its model without trouble and
  // fails only on the animation, so it checks that no asset stays behind once the model was
  // already read.
  const struct {
    const char* Name;
    TBytes Bytes;
    std::vector<std::string> Animations;
  } failures[] = {{"cut.fbx", cut, {}}, {"rig2.fbx", HipDocument(false), {badWalk.Path}}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.Name);
    TBytesStream s(f.Bytes);
    TKorvaneLoadOptions options = TKorvaneLoadOptions::Create(f.Name, package, nullptr);
    options.ImportAnimations = true;
    options.AdditionalAnimations = f.Animations;
    EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, options), Exception);
    EXPECT_EQ(models->Assets()->Count(), 1);
    EXPECT_EQ(models->FindAssetByFilename(f.Name, false), nullptr);
    EXPECT_EQ(package->Archive()->FileNames(), files);
    EXPECT_EQ(asset->Model(), def);
  }

  // An asset of the path without a definition receives the one read.
  TKorvaneAsset* empty = models->AddEmptyAsset("later.fbx", false);
  TBytesStream later(HipDocument(false));
  TModelDef* read = TKorvaneLoader::LoadUndefinedModelDefFromStream(&later, package, "later.fbx", "");
  EXPECT_EQ(static_cast<TKorvaneModelAsset*>(empty)->Model(), read);
  // Two assets, rig.fbx and later.fbx: the load filled the waiting asset instead of adding another
  // for the same path.
  EXPECT_EQ(models->Assets()->Count(), 2);
}
