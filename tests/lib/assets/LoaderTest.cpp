#include "lib/assets/Korvane.Loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <functional>
#include <string>

#include "lib/formats/kvn/Korvane.KVN.Loader.h"

using namespace Korvane;

namespace {

// A loader that records what it was given.
class TRecordingLoader : public TKorvaneLoader {
 public:
  std::string Ext;
  std::string AnimationFile;
  TModelDef* LoadModelDefFromStream(TStream*, const TKorvaneLoadOptions& AOptions) override {
    Ext = AOptions.FileInfo.Ext;
    return new TModelDef();
  }
  using TKorvaneLoader::LoadModelDefFromStream;
  TAnimationDef* LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string& AFileName) override {
    AnimationFile = AFileName;
    return nullptr;
  }
};

class LoaderRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { TKorvaneLoader::AddLoader(".rec", &FLoader); }
  void TearDown() override { TKorvaneLoader::RemoveLoader(".rec"); }
  TRecordingLoader FLoader;
};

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
  EXPECT_EQ(TKorvaneLoader::GetLoaderByExtension("rec"), nullptr);
  EXPECT_NE(dynamic_cast<TKorvaneLoaderKVN*>(TKorvaneLoader::GetLoaderByExtension(".kvn")), nullptr);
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
  std::unique_ptr<TModelDef> c(TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, options));
  EXPECT_EQ(options.FileInfo.Ext, "");
}

TEST_F(LoaderRegistryTest, UnknownFormatsRaiseTheLoaderException) {
  TMemoryStream s;
  EXPECT_EQ(LoaderError([&] { delete TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, nullptr, "dir/model", ""); }),
            "model format not supported: dir/model - check if unit is included \"Korvane.Loader");
  EXPECT_EQ(LoaderError([&] { delete TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, nullptr, "m.xyz", ""); }),
            "model format not supported: m.xyz - check if unit is included \"Korvane.xyz.Loader");
  EXPECT_EQ(LoaderError([&] { TKorvaneLoader::LoadUndefinedAnimationDefFromFile(nullptr, "walk.xyz"); }),
            "model format not supported: walk.xyz");
  EXPECT_EQ(LoaderError([&] { TKorvaneLoader::LoadUndefinedAnimationDefFromStream(nullptr, &s, "walk.rec"); }),
            "model format not supported: ");
}

TEST_F(LoaderRegistryTest, AnimationStreamsGoToTheModelsFormat) {
  TModelDef model;
  model.SetFilename("hero.rec");
  TMemoryStream s;
  EXPECT_EQ(TKorvaneLoader::LoadUndefinedAnimationDefFromStream(&model, &s, "run.dae"), nullptr);
  EXPECT_EQ(FLoader.AnimationFile, "run.dae");
  // A model from a format without a loader (".dae" has one now).
  model.SetFilename("hero.xyz");
  EXPECT_EQ(LoaderError([&] { TKorvaneLoader::LoadUndefinedAnimationDefFromStream(&model, &s, "run.rec"); }),
            "model format not supported: hero.xyz");
}

TEST_F(LoaderRegistryTest, OpenFormats) {
  TKorvaneLoadOptions options = TKorvaneLoadOptions::Create("nowhere/missing.rec", nullptr, nullptr);
  EXPECT_THROW(delete TKorvaneLoader::LoadUndefinedModelDefFromFile(options), EFOpenError);
  // A download hands an empty stream to the loader.
  options.FileInfo.OpenFormat = TKorvaneFileOpenFormat::fofDownload;
  std::unique_ptr<TModelDef> d(TKorvaneLoader::LoadUndefinedModelDefFromFile(options));
  EXPECT_NE(d, nullptr);
  options.FileInfo.OpenFormat = static_cast<TKorvaneFileOpenFormat>(7);
  try {
    delete TKorvaneLoader::LoadUndefinedModelDefFromFile(options);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TKorvaneLoader.LoadUndefinedModelDefFromFile : open format not supported");
  }
  TKorvaneLoader base;
  TMemoryStream s;
  EXPECT_THROW(base.LoadModelDefFromStream(&s, options), EAbstractError);
  EXPECT_EQ(base.LoadAnimationDefFromStream(nullptr, &s, "x"), nullptr);
}
