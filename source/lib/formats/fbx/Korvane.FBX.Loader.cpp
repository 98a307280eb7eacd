#include "lib/formats/fbx/Korvane.FBX.Loader.h"

#include <memory>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "platform/rtl/Paths.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLoaderFBX, "Korvane.FBX.Loader")

std::atomic<uint32_t> FBXModelCounter{0};

namespace {

struct TRegisterFBXLoader {
  std::unique_ptr<TKorvaneLoaderFBX> Loader = std::make_unique<TKorvaneLoaderFBX>();
  TRegisterFBXLoader() { TKorvaneLoader::AddLoader(".fbx", Loader.get()); }
  ~TRegisterFBXLoader() { TKorvaneLoader::RemoveLoader(".fbx"); }
} GRegisterFBXLoader;

}  // namespace

TModelDef* TKorvaneLoaderFBX::LoadModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) {
  // A definition stored in the options' asset package is reused unread.
  TPackageLoad load(AOptions);
  if (TModelDef* stored = load.Stored()) return stored;
  // The definition owns the cache once it is handed over; until the load
  // has succeeded the loader owns the definition, so a failure frees both
  // and takes out the model asset the load added to the package.
  auto cache = std::unique_ptr<TFBXCache>(TFBXCache::Create());
  std::unique_ptr<TFBXModel> owned(TFBXModel::Create(nullptr, AOptions.Package));
  TFBXModel* def = owned.get();
  def->ApplyBitmapCache(AOptions.BitmapCache);
  def->SetFilename(AOptions.FileInfo.PathOrUID);
  def->SetId("FBXModel" + std::to_string(++FBXModelCounter));
  try {
    // The model's asset is there before the document is read: its textures
    // go below it.
    def->SetAsset(load.AddAsset());
    TFBXCache* c = cache.release();
    def->LoadFromStream(AStream, c);
    load.Store(def);
    if (AOptions.ImportAnimations) {
      bool added = false;
      for (const std::string& file : AOptions.AdditionalAnimations) {
        if (!FileExists(file)) continue;
        TFileStream stream(file, fmOpenRead | fmShareDenyNone);
        def->AddAnimationFromStream(&stream, file, c);
        added = true;
      }
      // The stored copy holds the added animations.
      if (added) load.Store(def);
    }
  } catch (...) {
    owned.release();
    load.Abandon(def);
    throw;
  }
  owned.release();
  return def;
}

TAnimationDef* TKorvaneLoaderFBX::LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName) {
  auto* model = dynamic_cast<TFBXModel*>(AModel);
  if (!model || !model->Cache()) throw Exception("failed to post-load animation - model cache not assigned");
  return model->AddAnimationFromStream(AStream, AFileName, model->Cache());
}

}  // namespace Korvane
