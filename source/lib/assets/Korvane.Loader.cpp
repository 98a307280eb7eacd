#include "lib/assets/Korvane.Loader.h"

#include "lib/assets/Korvane.AssetsManager.h"

#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneLoader, "Korvane.Loader")

namespace {

// The stream of a file or download by the options' open format.
std::unique_ptr<TStream> OpenByFormat(const TKorvaneLoadOptions& AOptions, Word AMode, const char* AOperation) {
  switch (AOptions.FileInfo.OpenFormat) {
    case TKorvaneFileOpenFormat::fofLocal:
      return std::make_unique<TFileStream>(AOptions.FileInfo.PathOrUID, AMode);
    case TKorvaneFileOpenFormat::fofDownload:
      return std::make_unique<TMemoryStream>();
  }
  throw Exception(Format("%s : open format not supported", {std::string(AOperation)}));
}

std::string ExtensionOf(const std::string& APath) {
  TKorvaneLoadOptions o;
  o.FileInfo.PathOrUID = APath;
  return o.GetExtension();
}

}  // namespace

TModelDef* TKorvaneLoader::LoadModelDefFromStream(TStream*, const TKorvaneLoadOptions&) {
  throw EAbstractError("Abstract Error");
}

TModelDef* TKorvaneLoader::LoadModelDefFromFile(const TKorvaneLoadOptions& AOptions) {
  std::unique_ptr<TStream> stream =
      OpenByFormat(AOptions, fmOpenRead | fmShareDenyNone, "TKorvaneLoader.LoadModelDefFromFile");
  return LoadModelDefFromStream(stream.get(), AOptions);
}

TAnimationDef* TKorvaneLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
  return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

TAnimationDef* TKorvaneLoader::LoadAnimationDefFromStream(TModelDef*, TStream*, const std::string&) {
  return nullptr;
}

TModelDef* TKorvaneLoader::LoadModelDefFromStream(TStream* AStream, TObject* APackage, const std::string& APath) {
  return LoadModelDefFromStream(AStream, TKorvaneLoadOptions::Create(APath, APackage, nullptr));
}

TModelDef* TKorvaneLoader::LoadModelDefFromFile(TObject* APackage, const std::string& AFilename) {
  return LoadModelDefFromFile(TKorvaneLoadOptions::Create(AFilename, APackage, nullptr));
}

std::map<std::string, TKorvaneLoader*>& TKorvaneLoader::GetLoaderRegistry() {
  static std::map<std::string, TKorvaneLoader*> registry;
  return registry;
}

void TKorvaneLoader::AddLoader(const std::string& AExt, TKorvaneLoader* ALoader) {
  if (!GetLoaderRegistry().emplace(AExt, ALoader).second) throw EListError("Duplicates not allowed");
}

void TKorvaneLoader::RemoveLoader(const std::string& AExt) { GetLoaderRegistry().erase(AExt); }

TKorvaneLoader* TKorvaneLoader::GetLoaderByExtension(const std::string& AExt) {
  auto& registry = GetLoaderRegistry();
  auto it = registry.find(LowerCase(AExt));
  return it == registry.end() ? nullptr : it->second;
}

TKorvaneModelAsset* TKorvaneLoader::FindExistingAssetInPackage(const TKorvaneLoadOptions& AOptions) {
  if (auto* asset = dynamic_cast<TKorvaneModelAsset*>(AOptions.Asset)) return asset;
  auto* package = dynamic_cast<TKorvaneAssetsPackage*>(AOptions.Package);
  if (!package) return nullptr;
  if (!package->HasArchive()) package->Refresh();
  return dynamic_cast<TKorvaneModelAsset*>(
      package->FindAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
}

TKorvaneLoader::TPackageLoad::TPackageLoad(const TKorvaneLoadOptions& AOptions) : FOptions(AOptions) {
  if (AOptions.Package) {
    FPackage = dynamic_cast<TKorvaneAssetsPackage*>(AOptions.Package);
    if (!FPackage) throw EInvalidCast("Invalid class typecast");
  }
  if (!FPackage) return;
  FAsset = dynamic_cast<TKorvaneModelAsset*>(AOptions.Asset);
  if (FAsset) return;
  if (TKorvaneAssetsGroup* models = FPackage->GetGroup(0)) {
    TKorvaneAsset* found = models->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
    if (found) {
      FAsset = dynamic_cast<TKorvaneModelAsset*>(found);
      if (!FAsset) throw EInvalidCast("Invalid class typecast");
    }
  }
}

TModelDef* TKorvaneLoader::TPackageLoad::Stored() const { return FAsset ? FAsset->Model() : nullptr; }

void TKorvaneLoader::TPackageLoad::Store(TModelDef* ADef) {
  if (!FPackage || !ADef) return;
  if (!FAsset) {
    TKorvaneAssetsGroup* models = FPackage->GetGroup(0);
    TKorvaneAsset* added = models ? models->AddEmptyAsset(FOptions.FileInfo.PathOrUID, FOptions.FileInfo.StrictFilename)
                                  : nullptr;
    FAsset = dynamic_cast<TKorvaneModelAsset*>(added);
    if (!FAsset) {
      if (added) models->Assets()->Remove(added->Id());
      throw EInvalidCast("Invalid class typecast");
    }
    FAdded = true;
  }
  ADef->SetPackage(FPackage);
  FAsset->SetModel(ADef);
}

void TKorvaneLoader::TPackageLoad::Abandon(TModelDef* ADef) {
  if (FAsset && FAsset->Model() == ADef && ADef) {
    // The asset lets go of the definition without writing anything.
    FAsset->SetModel(nullptr);
    ADef = nullptr;
  }
  if (ADef) ADef->Free();
  if (FAdded && FAsset && FAsset->Group() && FAsset->Group()->Assets()) {
    FAsset->Group()->Assets()->Remove(FAsset->Id());
    FAsset = nullptr;
    FAdded = false;
  }
}

TModelDef* TKorvaneLoader::LoadUndefinedModelDefFromFile(TObject* APackage, const std::string& AFilename) {
  return LoadUndefinedModelDefFromFile(TKorvaneLoadOptions::Create(AFilename, APackage, nullptr));
}

TModelDef* TKorvaneLoader::LoadUndefinedModelDefFromFile(const TKorvaneLoadOptions& AOptions) {
  std::unique_ptr<TStream> stream = OpenByFormat(AOptions, fmOpenRead | fmShareDenyNone,
                                                 "TKorvaneLoader.LoadUndefinedModelDefFromFile");
  return LoadUndefinedModelDefFromStream(stream.get(), AOptions);
}

TModelDef* TKorvaneLoader::LoadUndefinedModelDefFromStream(TStream* AStream, TObject* APackage,
                                                           const std::string& APath, const std::string& AExt) {
  return LoadUndefinedModelDefFromStream(AStream, TKorvaneLoadOptions::Create(APath, AExt, APackage, nullptr));
}

TModelDef* TKorvaneLoader::LoadUndefinedModelDefFromStream(TStream* AStream, const TKorvaneLoadOptions& AOptions) {
  // A definition stored in the package is reused without reading.
  TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
  if (asset && asset->Model()) return asset->Model();
  const std::string ext = AOptions.GetExtension();
  TKorvaneLoader* loader = GetLoaderByExtension(ext);
  if (!loader)
    throw EKorvaneLoaderException(Format("model format not supported: %s - check if unit is included \"Korvane%s.Loader",
                                         {AOptions.FileInfo.PathOrUID, ext}));
  TKorvaneLoadOptions options = AOptions;
  options.FileInfo.Ext = ext;
  TModelDef* def = loader->LoadModelDefFromStream(AStream, options);
  // A found asset without a definition keeps the new one.
  if (asset && def && asset->Model() != def) asset->SetModel(def);
  return def;
}

TAnimationDef* TKorvaneLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  TKorvaneLoader* loader = GetLoaderByExtension(ExtensionOf(AFilename));
  if (!loader) throw EKorvaneLoaderException(Format("model format not supported: %s", {AFilename}));
  return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TKorvaneLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                   const std::string& AFileName) {
  const std::string modelFile = AModel ? AModel->Filename() : std::string();
  TKorvaneLoader* loader = AModel ? GetLoaderByExtension(ExtensionOf(modelFile)) : nullptr;
  if (!loader) throw EKorvaneLoaderException(Format("model format not supported: %s", {modelFile}));
  return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

}  // namespace Korvane
