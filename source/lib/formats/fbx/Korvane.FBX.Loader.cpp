#include "lib/formats/fbx/Korvane.FBX.Loader.h"

#include <memory>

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
  // The definition owns the cache once it is handed over; until the load
  // has succeeded the loader owns both, so a failure frees them.
  auto cache = std::unique_ptr<TFBXCache>(TFBXCache::Create());
  std::unique_ptr<TFBXModel> def(TFBXModel::Create(nullptr, AOptions.Package));
  def->ApplyBitmapCache(AOptions.BitmapCache);
  def->SetAsset(AOptions.Asset);
  def->SetFilename(AOptions.FileInfo.PathOrUID);
  def->SetId("FBXModel" + std::to_string(++FBXModelCounter));
  TFBXCache* c = cache.release();
  def->LoadFromStream(AStream, c);
  if (AOptions.ImportAnimations) {
    for (const std::string& file : AOptions.AdditionalAnimations) {
      if (!FileExists(file)) continue;
      TFileStream stream(file, fmOpenRead | fmShareDenyNone);
      def->AddAnimationFromStream(&stream, file, c);
    }
  }
  return def.release();
}

TAnimationDef* TKorvaneLoaderFBX::LoadAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                             const std::string& AFileName) {
  auto* model = dynamic_cast<TFBXModel*>(AModel);
  if (!model || !model->Cache()) throw Exception("failed to post-load animation - model cache not assigned");
  return model->AddAnimationFromStream(AStream, AFileName, model->Cache());
}

}  // namespace Korvane
