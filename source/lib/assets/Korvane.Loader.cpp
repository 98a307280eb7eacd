/*
 * Turns model files, streams and ready-made definitions into models and definitions, choosing a
 * format-specific loader by file extension from a shared registry. The "Undefined" entry points
 * first ask the package for a stored definition and otherwise look up a loader, hand it a copy of
 * the options, and give the result to a found asset that had none. A concrete loader supplies
 * LoadModelDefFromStream, to which the default file and stream methods lead before a model is
 * filled from the definition. TPackageLoad lets one load add its definition to a package and undo
 * that if it fails. Loaders must be registered before a lookup, and each thread keeps its own
 * record of the current loader.
 */
#include "lib/assets/Korvane.Loader.h"

#include <algorithm>
#include <cmath>

#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/scene/Korvane.Model.h"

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
    // A download starts from a newly created memory stream: neither the path nor AMode plays a
    // part here. Formats other than these two end in the exception below, which carries the name
    // of the calling operation.
    case TKorvaneFileOpenFormat::fofDownload:
      return std::make_unique<TMemoryStream>();
  }
  throw Exception(Format("%s : open format not supported", {std::string(AOperation)}));
}

// One record per thread, so loads running in parallel do not see each other's loader or options.
thread_local TKorvaneLoaderThreadInfo GLoaderThreadInfo;

// The side scaled to ALimit with the other side's ratio to it, divided in
// double precision and rounded to a Single; never below one pixel.
Integer ScaledSide(Integer ALimit, Integer AOther, Integer ASide) {
  // ASide must not be zero; LimitTextureSize guarantees this by calling only when the side exceeds
  // a positive limit. The Single rounding affects the result: limit 1000 with sides 1400 and 2000
  // gives 0.7, stored as about 0.69999999, so the product is just under 700 and floor yields 699.
  // A 4096 by 1 image limited to 1024 gives 0.25, which floor makes 0 and the last step raises to
  // 1.
  const auto r = static_cast<Single>(static_cast<double>(AOther) / ASide);
  const double side = std::floor(static_cast<double>(ALimit) * r);
  return side < 1 ? 1 : static_cast<Integer>(side);
}

// Goes through the options' own GetExtension, so a bare file name is split by the same rule as a
// full set of load options.
std::string ExtensionOf(const std::string& APath) {
  TKorvaneLoadOptions o;
  o.FileInfo.PathOrUID = APath;
  return o.GetExtension();
}

}  // namespace

// The base class knows no format. A loader that relies on the default file or stream methods has
// to provide its own version, or the load ends in this exception rather than in a null definition.
TModelDef* TKorvaneLoader::LoadModelDefFromStream(TStream*, const TKorvaneLoadOptions&) {
  throw EAbstractError("Abstract Error");
}

TModelDef* TKorvaneLoader::LoadModelDefFromFile(const TKorvaneLoadOptions& AOptions) {
  // The stream is closed when this method returns or throws, so a definition must not keep a
  // pointer to it for later reading.
  std::unique_ptr<TStream> stream =
      OpenByFormat(AOptions, fmOpenRead | fmShareDenyNone, "TKorvaneLoader.LoadModelDefFromFile");
  return LoadModelDefFromStream(stream.get(), AOptions);
}

TKorvaneModel* TKorvaneLoader::LoadModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions) {
  // With the flag off the loader receives a null stream and has to find its data through AOptions
  // alone. Its LoadModelFromStream must therefore accept null.
  if (!FLoadFromStreamAllowed) return LoadModelFromStream(AOwner, nullptr, AOptions);
  std::unique_ptr<TStream> stream =
      OpenByFormat(AOptions, fmOpenRead | fmShareDenyNone, "TKorvaneLoader.LoadModelFromFile");
  return LoadModelFromStream(AOwner, stream.get(), AOptions);
}

void TKorvaneLoader::LoadExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage, const std::string& AFilename,
                                               TAnimationCachingFlags ACaching) {
  LoadExistingModelFromFile(AModel, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

void TKorvaneLoader::LoadExistingModelFromFile(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions) {
  // Unlike the other file methods, this one refuses other writers while the file is open.
  std::unique_ptr<TStream> stream =
      OpenByFormat(AOptions, fmOpenRead | fmShareDenyWrite, "TKorvaneLoader.LoadExistingModelFromFile");
  LoadExistingModelFromStream(AModel, stream.get(), AOptions);
}

TKorvaneModel* TKorvaneLoader::LoadModelFromStream(TComponent* AOwner, TStream* AStream,
                                                   const TKorvaneLoadOptions& AOptions) {
  // The definition is read before the model is created, so a failed read leaves no model to clean
  // up.
  TModelDef* def = LoadModelDefFromStream(AStream, AOptions);
  TKorvaneModel* model = TKorvaneModel::Create(AOwner);
  try {
    model->LoadFromDefinition(def);
  } catch (...) {
    // The caller never sees this model: it goes, and with it a definition
    // of no package.
    model->Free();
    throw;
  }
  return model;
}

void TKorvaneLoader::LoadExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                 const TKorvaneLoadOptions& AOptions) {
  // Reading comes first: if it throws, AModel has not yet been given anything and keeps its former
  // content.
  TModelDef* def = LoadModelDefFromStream(AStream, AOptions);
  AModel->LoadFromDefinition(def);
}

// Packs the loose arguments into load options with no preset asset, so a later package lookup goes
// by file name. The overloads below do the same.
TKorvaneModel* TKorvaneLoader::LoadModelFromFile(TComponent* AOwner, TObject* APackage, const std::string& AFilename,
                                                 TAnimationCachingFlags ACaching) {
  return LoadModelFromFile(AOwner, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneLoader::LoadModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                   const std::string& APath, TAnimationCachingFlags ACaching) {
  return LoadModelFromStream(AOwner, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TKorvaneLoader::LoadExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage, TStream* AStream,
                                                 const std::string& APath, TAnimationCachingFlags ACaching) {
  LoadExistingModelFromStream(AModel, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TAnimationDef* TKorvaneLoader::LoadAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  TFileStream stream(AFilename, fmOpenRead | fmShareDenyNone);
  return LoadAnimationDefFromStream(AModel, &stream, AFilename);
}

// A format without separate animations simply yields null here, whereas a missing model reader
// throws. Code calling the animation methods has to expect a null result.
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
  // A function-local static is built on first use, so loaders can register during static
  // initialization of other units whatever order those run in. The map holds plain pointers and
  // does not delete the loaders; a registered loader must outlive its entry.
  static std::map<std::string, TKorvaneLoader*> registry;
  return registry;
}

void TKorvaneLoader::AddLoader(const std::string& AExt, TKorvaneLoader* ALoader) {
  // The first registration of an extension wins and stays in place when a second one throws. The
  // key is stored as given while GetLoaderByExtension searches in lower case, so it has to be
  // registered in lower case: a key "ABC" would not be matched by a search for "abc".
  if (!GetLoaderRegistry().emplace(AExt, ALoader).second) throw EListError("Duplicates not allowed");
}

// Needs the key exactly as it was registered; an unknown key is ignored. The loader object itself
// is not freed.
void TKorvaneLoader::RemoveLoader(const std::string& AExt) { GetLoaderRegistry().erase(AExt); }

TKorvaneLoader* TKorvaneLoader::GetLoaderByExtension(const std::string& AExt) {
  auto& registry = GetLoaderRegistry();
  // Returns null for an unknown extension and leaves the error to the caller, which can name the
  // file in its message.
  auto it = registry.find(LowerCase(AExt));
  return it == registry.end() ? nullptr : it->second;
}

// An asset named in the options wins over a search of the package. Null means no asset, no usable
// package, or a found asset that is not a model asset; this lookup does not throw for a wrong
// class, as TPackageLoad does.
TKorvaneModelAsset* TKorvaneLoader::FindExistingAssetInPackage(const TKorvaneLoadOptions& AOptions) {
  if (auto* asset = dynamic_cast<TKorvaneModelAsset*>(AOptions.Asset)) return asset;
  auto* package = dynamic_cast<TKorvaneAssetsPackage*>(AOptions.Package);
  if (!package) return nullptr;
  // A package that has no archive yet is refreshed before it is searched.
  if (!package->HasArchive()) package->Refresh();
  return dynamic_cast<TKorvaneModelAsset*>(
      package->FindAsset(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename));
}

// Ties one load to a package. A loader can ask Stored for a definition to reuse, call Store once
// it has built one, and call Abandon if the load fails. A package object of the wrong class is an
// error here, not treated as absent.
TKorvaneLoader::TPackageLoad::TPackageLoad(const TKorvaneLoadOptions& AOptions) : FOptions(AOptions) {
  if (AOptions.Package) {
    FPackage = dynamic_cast<TKorvaneAssetsPackage*>(AOptions.Package);
    if (!FPackage) throw EInvalidCast("Invalid class typecast");
  }
  // Without a package the asset in the options is ignored too, and Store later returns without
  // doing anything.
  if (!FPackage) return;
  FAsset = dynamic_cast<TKorvaneModelAsset*>(AOptions.Asset);
  if (FAsset) return;
  // Models live in group 0, the same group AddAsset adds to. A file name already taken there by an
  // asset of another class is refused at once, before any reading is done.
  if (TKorvaneAssetsGroup* models = FPackage->GetGroup(0)) {
    TKorvaneAsset* found = models->FindAssetByFilename(AOptions.FileInfo.PathOrUID, AOptions.FileInfo.StrictFilename);
    if (found) {
      FAsset = dynamic_cast<TKorvaneModelAsset*>(found);
      if (!FAsset) throw EInvalidCast("Invalid class typecast");
    }
  }
}

// Null covers both no asset and an asset still waiting for its definition; in either case the
// loader has to read the data.
TModelDef* TKorvaneLoader::TPackageLoad::Stored() const { return FAsset ? FAsset->Model() : nullptr; }

TKorvaneModelAsset* TKorvaneLoader::TPackageLoad::AddAsset() {
  if (!FPackage || FAsset) return FAsset;
  // The entry names must be noted before the empty asset is added, because Abandon treats whatever
  // is not in this list as written by the load.
  if (FPackage->HasArchive()) FEntriesBefore = FPackage->Archive()->FileNames();
  TKorvaneAssetsGroup* models = FPackage->GetGroup(0);
  TKorvaneAsset* added =
      models ? models->AddEmptyAsset(FOptions.FileInfo.PathOrUID, FOptions.FileInfo.StrictFilename) : nullptr;
  FAsset = dynamic_cast<TKorvaneModelAsset*>(added);
  // Reached when there is no group 0, when nothing was added, or when the new asset has another
  // class. In the last case it is removed again before the throw, so the package does not keep it,
  // and FAdded stays unset.
  if (!FAsset) {
    if (added) models->Assets()->Remove(added->Id());
    throw EInvalidCast("Invalid class typecast");
  }
  // Marks the asset as created by this load. Abandon removes only such an asset; one that was
  // already in the package stays.
  FAdded = true;
  return FAsset;
}

void TKorvaneLoader::TPackageLoad::Store(TModelDef* ADef) {
  // The null check comes before AddAsset, so a load without a result leaves no empty asset behind.
  if (!FPackage || !ADef) return;
  AddAsset();
  // The definition learns its package before the asset takes it. If AddAsset threw above, neither
  // step has happened and the definition is still loose, for Abandon to free.
  ADef->SetPackage(FPackage);
  FAsset->SetModel(ADef);
}

// Undoes a failed load and takes over ADef, which the caller must not use afterwards. Null is
// accepted, and the asset and archive are still cleaned up.
void TKorvaneLoader::TPackageLoad::Abandon(TModelDef* ADef) {
  // A definition held by the asset is given up through the asset, and the pointer is then cleared
  // so that the Free below does not run on it a second time. The final test keeps a null ADef from
  // matching an empty asset.
  if (FAsset && FAsset->Model() == ADef && ADef) {
    // The asset lets go of the definition without writing anything.
    FAsset->SetModel(nullptr);
    ADef = nullptr;
  }
  if (ADef) ADef->Free();
  if (FAdded && FAsset && FAsset->Group() && FAsset->Group()->Assets()) {
    // Lives to the end of this block, so it spans both rounds of archive deletions and the removal
    // of the asset between them.
    AssetsDetail::TArchiveBatch batch(FPackage && FPackage->HasArchive() ? FPackage->Archive() : nullptr);
    // What the asset wrote into the archive (its descriptor, its sub-groups
    // and the stored model) goes with it.
    if (FPackage && FPackage->HasArchive()) {
      // These paths come from the asset itself, so the entries have to be deleted before Remove
      // takes the asset out of its collection.
      TKorvaneArchiveReference* archive = FPackage->Archive();
      if (TKorvaneAssetsGroupCollection* subs = FAsset->SubGroups())
        for (int i = 0; i < subs->Count(); ++i) subs->Items(i)->Clear(true);
      archive->DeleteFile(TKorvaneAsset::GetDescriptorPath(FAsset->GetArchivePath()));
      archive->DeleteFile(FAsset->GetArchivePath() + "/" + AssetsDetail::BareFileName(FAsset->Filename()));
    }
    FAsset->Group()->Assets()->Remove(FAsset->Id());
    // Forgetting the asset makes a second Abandon skip this block.
    FAsset = nullptr;
    FAdded = false;
    // What the load wrote for the asset (its descriptor, the textures it
    // imported) goes too.
    if (FPackage && FPackage->HasArchive()) {
      TKorvaneArchiveReference* archive = FPackage->Archive();
      // Sorted because binary_search requires it. With "b" and "a" noted before and "a", "b" and
      // "c" present now, only "c" is collected. The names are gathered first and deleted together,
      // so the list is not changed while it is being walked. Every entry added since the snapshot
      // counts, whoever wrote it.
      std::vector<std::string> before = FEntriesBefore;
      std::sort(before.begin(), before.end());
      std::vector<std::string> added;
      for (const std::string& name : archive->FileNames())
        if (!std::binary_search(before.begin(), before.end(), name)) added.push_back(name);
      archive->DeleteFiles(added);
    }
  }
}

// Meant for a model that already has its definition. It does nothing without caching flags or a
// current animation, and takes a cached current animation as the sign that the work is done, so
// repeated calls do not cache again.
void TKorvaneLoader::CacheBuiltModel(TKorvaneModel* AModel, const TKorvaneLoadOptions& AOptions) {
  TModelDef* def = AModel ? AModel->ModelDef() : nullptr;
  if (!def || AOptions.Caching.IsEmpty()) return;
  TAnimationDef* current = def->CurrentAnimation();
  if (!current || current->IsCached()) return;
  def->CacheAnimations({}, AOptions.Caching, AModel);
}

TModelDef* TKorvaneLoader::LoadUndefinedModelDefFromFile(TObject* APackage, const std::string& AFilename) {
  return LoadUndefinedModelDefFromFile(TKorvaneLoadOptions::Create(AFilename, APackage, nullptr));
}

TModelDef* TKorvaneLoader::LoadUndefinedModelDefFromFile(const TKorvaneLoadOptions& AOptions) {
  // The stream is opened before the package is asked, so the file must be readable even if a
  // stored definition ends up being returned.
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
  // This is the asset's own definition, not a copy; the asset still holds it, so the caller must
  // not free it.
  if (asset && asset->Model()) return asset->Model();
  const std::string ext = AOptions.GetExtension();
  TKorvaneLoader* loader = GetLoaderByExtension(ext);
  if (!loader)
    throw EKorvaneLoaderException(Format("model format not supported: %s - check if unit is included \"Korvane%s.Loader",
                                         {AOptions.FileInfo.PathOrUID, ext}));
  // The loader gets a copy whose Ext holds the extension that selected it, while the caller's
  // options stay unchanged.
  TKorvaneLoadOptions options = AOptions;
  options.FileInfo.Ext = ext;
  TModelDef* def = loader->LoadModelDefFromStream(AStream, options);
  // A found asset without a definition keeps the new one.
  if (asset && def && asset->Model() != def) asset->SetModel(def);
  return def;
}

namespace {

// The loader of the options' extension and the copy of the options it is
// handed (FileInfo.Ext set to that extension); "model format not supported"
// without one.
TKorvaneLoader* ModelLoader(const TKorvaneLoadOptions& AOptions, TKorvaneLoadOptions& ACopy) {
  ACopy = AOptions;
  const std::string ext = AOptions.GetExtension();
  TKorvaneLoader* loader = TKorvaneLoader::GetLoaderByExtension(ext);
  if (!loader) throw EKorvaneLoaderException(Format("model format not supported: %s", {AOptions.FileInfo.PathOrUID}));
  ACopy.FileInfo.Ext = ext;
  return loader;
}

// A found asset without a definition keeps the model's.
void FillFoundAsset(TKorvaneModelAsset* AAsset, TKorvaneModel* AModel) {
  // Checked after the load, since the loader may have filled the asset meanwhile. A definition
  // already there is not replaced.
  if (!AAsset || AAsset->Model() || !AModel) return;
  if (TModelDef* def = AModel->ModelDef()) AAsset->SetModel(def);
}

}  // namespace

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromFile(TComponent* AOwner, TObject* APackage,
                                                          const std::string& AFilename,
                                                          TAnimationCachingFlags ACaching) {
  return LoadUndefinedModelFromFile(AOwner, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromFile(TComponent* AOwner, const TKorvaneLoadOptions& AOptions) {
  TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
  // With a stored definition neither the file nor a loader is needed, so this works even for an
  // extension with no registered loader.
  if (asset && asset->Model()) return LoadModelFromDef(AOwner, asset->Model(), AOptions);
  TKorvaneLoadOptions options;
  TKorvaneLoader* loader = ModelLoader(AOptions, options);
  TKorvaneModel* model = loader->LoadModelFromFile(AOwner, options);
  FillFoundAsset(asset, model);
  return model;
}

void TKorvaneLoader::LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, TObject* APackage,
                                                        const std::string& AFilename,
                                                        TAnimationCachingFlags ACaching) {
  LoadUndefinedExistingModelFromFile(AModel, TKorvaneLoadOptions::Create(AFilename, ACaching, APackage, nullptr));
}

// The options are taken by value because Ext may be cleared below; the caller's copy keeps its
// value.
void TKorvaneLoader::LoadUndefinedExistingModelFromFile(TKorvaneModel* AModel, TKorvaneLoadOptions AOptions) {
  TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
  if (asset && asset->Model()) {
    LoadExistingModelFromDef(AModel, asset->Model(), AOptions);
    return;
  }
  // The stored-data road presets ".kvn"; for a file the path's own
  // extension decides.
  if (AOptions.FileInfo.Ext == ".kvn") AOptions.FileInfo.Ext.clear();
  TKorvaneLoadOptions options;
  TKorvaneLoader* loader = ModelLoader(AOptions, options);
  loader->LoadExistingModelFromFile(AModel, options);
  FillFoundAsset(asset, AModel);
}

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TObject* APackage, TStream* AStream,
                                                            const std::string& APath,
                                                            TAnimationCachingFlags ACaching) {
  return LoadUndefinedModelFromStream(AOwner, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

TKorvaneModel* TKorvaneLoader::LoadUndefinedModelFromStream(TComponent* AOwner, TStream* AStream,
                                                            const TKorvaneLoadOptions& AOptions) {
  TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
  // On this path AStream is not read and its position does not move. The stream stays the caller's
  // in both cases.
  if (asset && asset->Model()) return LoadModelFromDef(AOwner, asset->Model(), AOptions);
  TKorvaneLoadOptions options;
  TKorvaneLoader* loader = ModelLoader(AOptions, options);
  TKorvaneModel* model = loader->LoadModelFromStream(AOwner, AStream, options);
  FillFoundAsset(asset, model);
  return model;
}

void TKorvaneLoader::LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TObject* APackage,
                                                          TStream* AStream, const std::string& APath,
                                                          TAnimationCachingFlags ACaching) {
  LoadUndefinedExistingModelFromStream(AModel, AStream, TKorvaneLoadOptions::Create(APath, ACaching, APackage, nullptr));
}

void TKorvaneLoader::LoadUndefinedExistingModelFromStream(TKorvaneModel* AModel, TStream* AStream,
                                                          const TKorvaneLoadOptions& AOptions) {
  TKorvaneModelAsset* asset = FindExistingAssetInPackage(AOptions);
  if (asset && asset->Model()) {
    LoadExistingModelFromDef(AModel, asset->Model(), AOptions);
    return;
  }
  TKorvaneLoadOptions options;
  TKorvaneLoader* loader = ModelLoader(AOptions, options);
  // The loader fills the caller's model in place, so the asset can take the definition from AModel
  // afterwards.
  loader->LoadExistingModelFromStream(AModel, AStream, options);
  FillFoundAsset(asset, AModel);
}

TKorvaneModel* TKorvaneLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, TAnimationCachingFlags ACaching) {
  return LoadModelFromDef(AOwner, ADef, TKorvaneLoadOptions::Create("", ACaching, nullptr, nullptr));
}

TKorvaneModel* TKorvaneLoader::LoadModelFromDef(TComponent* AOwner, TModelDef* ADef, const TKorvaneLoadOptions&) {
  // No definition gives a null model instead of an exception, so the caller has to check the
  // result.
  if (!ADef) return nullptr;
  TKorvaneModel* model = TKorvaneModel::Create(AOwner);
  try {
    model->LoadFromDefinition(ADef);
  } catch (...) {
    // The caller never sees this model; the definition stays the caller's.
    model->DetachDefinition();
    model->Free();
    throw;
  }
  return model;
}

void TKorvaneLoader::LoadExistingModelFromDef(TKorvaneModel* AModel, TModelDef* ADef,
                                              TAnimationCachingFlags ACaching) {
  LoadExistingModelFromDef(AModel, ADef, TKorvaneLoadOptions::Create("", ACaching, nullptr, nullptr));
}

void TKorvaneLoader::LoadExistingModelFromDef(TKorvaneModel* AModel, TModelDef* ADef, const TKorvaneLoadOptions&) {
  // A null model or definition is silently skipped, and the model keeps what it had.
  if (ADef && AModel) AModel->LoadFromDefinition(ADef);
}

TAnimationDef* TKorvaneLoader::LoadUndefinedAnimationDefFromFile(TModelDef* AModel, const std::string& AFilename) {
  // Here the animation file's own extension picks the loader, not that of the model it belongs to.
  TKorvaneLoader* loader = GetLoaderByExtension(ExtensionOf(AFilename));
  if (!loader) throw EKorvaneLoaderException(Format("model format not supported: %s", {AFilename}));
  return loader->LoadAnimationDefFromFile(AModel, AFilename);
}

TAnimationDef* TKorvaneLoader::LoadUndefinedAnimationDefFromStream(TModelDef* AModel, TStream* AStream,
                                                                   const std::string& AFileName) {
  // For a stream the model's file name picks the loader, and AFileName is only passed on. A null
  // model therefore ends in the same exception as an unknown format, with an empty name in its
  // message.
  const std::string modelFile = AModel ? AModel->Filename() : std::string();
  TKorvaneLoader* loader = AModel ? GetLoaderByExtension(ExtensionOf(modelFile)) : nullptr;
  if (!loader) throw EKorvaneLoaderException(Format("model format not supported: %s", {modelFile}));
  return loader->LoadAnimationDefFromStream(AModel, AStream, AFileName);
}

void TKorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache) {
  // Tested here because the lists are fetched from the cache before the other overload can check
  // anything.
  if (!ACache) return;
  LoadDefFromData(ADef, ACache, ACache->Vertices(), ACache->Indices());
}

void TKorvaneLoader::LoadDefFromData(TMeshDef* ADef, TVertexCache* ACache, const std::vector<TVertexData>& AVertices,
                                     const std::vector<TTriangleIndex>& AIndices) {
  // The cache is required even when the lists are passed separately, since it supplies the
  // material below. Empty indices are accepted; empty vertices end the call before any material is
  // made.
  if (!ADef || !ACache || AVertices.empty()) return;
  // The definition copies what it is given, so the lists are handed over
  // as they are whether or not the cache asks for copies (UseBuffersAsArray).
  ADef->AddVertices(AVertices, 0, static_cast<Integer>(AVertices.size()));
  ADef->AddIndices(std::span<const TTriangleIndex>(AIndices), 0, static_cast<Integer>(AIndices.size()), 0);
  // The default material is created first because the reference is made to that very object.
  TMaterialDef* material = ACache->DoOnCreateDefaultMaterial(ADef);
  ACache->DoOnCreateMaterialRef(ADef, material);
}

// A limit of zero or less leaves that side unrestricted. At most one resize is made: width is
// tested first, and height only if the width did not trigger. With both limits 1024, a 4096 by
// 2048 bitmap becomes 1024 by 512, and one of 1000 by 3000 becomes 341 by 1024. The result tells
// whether the bitmap was changed.
bool TKorvaneLoader::LimitTextureSize(TBitmap* ABitmap, const TPoint& ALimits) {
  if (!ABitmap) return false;
  const Integer w = ABitmap->Width(), h = ABitmap->Height();
  if (ALimits.X > 0 && w > ALimits.X) {
    ABitmap->Resize(ALimits.X, ScaledSide(ALimits.X, h, w));
    return true;
  }
  if (ALimits.Y > 0 && h > ALimits.Y) {
    ABitmap->Resize(ScaledSide(ALimits.Y, w, h), ALimits.Y);
    return true;
  }
  return false;
}

bool TKorvaneLoader::LimitTextureSize(const std::string& AFileName, const TPoint& ALimits) {
  // The deleter releases the bitmap through Free, also when loading or saving throws.
  std::unique_ptr<TBitmap, void (*)(TBitmap*)> bitmap(TBitmap::Create(), [](TBitmap* B) { B->Free(); });
  bitmap->LoadFromFile(AFileName);
  // Files within the limits are not written back, which spares JPEG images a needless lossy
  // re-encoding. A resized one replaces the original under the same name.
  if (!LimitTextureSize(bitmap.get(), ALimits)) return false;
  bitmap->SaveToFile(AFileName);
  return true;
}

void TKorvaneLoader::LimitTextureSizes(const std::string& ADir, const TPoint& ALimits) {
  // An exception from one file ends the run; files resized before it stay resized.
  for (const std::string& file : TDirectory::GetFiles(ADir, "*.jpg;*.jpeg;*.png", true))
    LimitTextureSize(file, ALimits);
}

void TKorvaneLoader::SetCurrentThreadLoader(TKorvaneLoader* ALoader, const TKorvaneLoadOptions& AOptions) {
  // Replaces whatever was set on this thread; earlier values are not stacked, so after a nested
  // use the outer loader has to be set again.
  GLoaderThreadInfo.Loader = ALoader;
  GLoaderThreadInfo.Options = AOptions;
}

// Only the loader is cleared and the options keep their last values, so readers should test Loader
// before relying on Options.
void TKorvaneLoader::UnsetCurrentThreadLoader() { GLoaderThreadInfo.Loader = nullptr; }

// Returns a copy, which later set or unset calls do not change.
TKorvaneLoaderThreadInfo TKorvaneLoader::GetCurrentLoaderThreadInfo() { return GLoaderThreadInfo; }

}  // namespace Korvane
