// The model root: collections, look-ups, texture assets, caching and the
// whole-model JSON.
#include <algorithm>

#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/defs/Korvane.DefTypes.JsonAccess.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/NetEncoding.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// Builds and serves the root of a model definition, which owns its materials, lights, cameras,
// animations, armatures and controllers and finds them by id. Texture assets are only listed, and
// the list frees just the standalone ones. Most lists are made on first use, so a null list means
// an empty one. Reading JSON takes two passes: FromJSON opens a late-resolution list, the sections
// create definitions and enter them there, and at the end each entry links itself to whatever was
// read after it. The order of the sections matters, because controllers look up their target in a
// node tree that must already be read.
KORVANE_IMPLEMENT_CLASS(TModelDef, "Korvane.DefTypes")

namespace {

using DefJson::AsArray;
using DefJson::AsObject;
using DefJson::Member;

// The new list is created as owner of its entries. A null item still creates the list but adds
// nothing to it.
template <class T>
void AppendTo(std::unique_ptr<TObjectList<T>>& AList, T* AItem) {
  if (!AList) AList = std::make_unique<TObjectList<T>>(true);
  if (AItem && AList->IndexOf(AItem) < 0) AList->Add(AItem);
}

// "/" becomes "\", then "\\", "//" and "\/" become one "\" (each once over
// the whole text, in that order).
std::string NormalizeAssetPath(const std::string& APath) {
  // For example, "tex/wood//oak.png" first becomes "tex\wood\\oak.png" and then
  // "tex\wood\oak.png".
  std::string s = StringReplace(APath, "/", "\\", {rfReplaceAll});
  s = StringReplace(s, "\\\\", "\\", {rfReplaceAll});
  s = StringReplace(s, "//", "\\", {rfReplaceAll});
  return StringReplace(s, "\\/", "\\", {rfReplaceAll});
}

// The text after the last "\" or drive colon.
std::string AssetFilePart(const std::string& APath) {
  // Both "C:\tex\wood.png" and "C:wood.png" give "wood.png", and a path that ends in a separator
  // gives "". Pass a normalized path, since "/" is not looked for here.
  const size_t p = APath.find_last_of("\\:");
  return p == std::string::npos ? APath : APath.substr(p + 1);
}

}  // namespace

// The texture list is created with false and so never frees its entries, while the material
// dictionary owns its values. The other lists stay null until something is added.
TModelDef::TModelDef(TMeshDef* AOwner, TObject* APackage)
    : TMeshDef(AOwner),
      FPackage(APackage),
      FTextureAssets(std::make_unique<TObjectList<TKorvaneTextureAsset>>(false)),
      FMaterials(std::make_unique<TObjectDictionary<std::string, TMaterialDef*>>(TDictionaryOwnerships{doOwnsValues})),
      FMetaData(std::unique_ptr<TModelMetaDef>(TModelMetaDef::Create())) {}

// Everything is released here in a fixed order, before the base destructor runs. reset() nulls the
// pointer before it deletes the list, so an UnlistNode call made while a listed light or camera is
// being freed finds no list and does nothing.
TModelDef::~TModelDef() {
  FLateResolution.reset();
  FMetaData.reset();
  FMaterials.reset();
  // The list does not own its entries, so dropping it without this call would leave the standalone
  // assets unfreed.
  ClearTextureAssets();
  FControllers.reset();
  FArmatures.reset();
  FAnimations.reset();
  FLights.reset();
  FCameras.reset();
}

// --- collections ------------------------------------------------------------------

void TModelDef::AddMaterial(const std::string& AId, TMaterialDef* AMaterial) { FMaterials->Add(AId, AMaterial); }

TMaterialDef* TModelDef::GetMaterial(const std::string& AId) const {
  TMaterialDef* m = nullptr;
  return FMaterials->TryGetValue(AId, m) ? m : nullptr;
}

// Takes the material out without freeing it, although the dictionary owns its values: from here on
// the caller must free it or add it elsewhere. An unknown id gives null.
TMaterialDef* TModelDef::ExtractMaterial(const std::string& AId) {
  if (!FMaterials->ContainsKey(AId)) return nullptr;
  return FMaterials->ExtractPair(AId).Value;
}

// The lists own their entries: an entry listed twice would be freed twice.
void TModelDef::AddLight(TLightDef* ALight) { AppendTo(FLights, ALight); }
void TModelDef::AddCamera(TCameraDef* ACamera) { AppendTo(FCameras, ACamera); }
void TModelDef::AddAnimation(TAnimationDef* AAnimation) { AppendTo(FAnimations, AAnimation); }

// Extract removes the node without freeing it, which Remove on an owning list would do. The caller
// therefore becomes responsible for the node. Nodes that are neither lights nor cameras pass
// through untouched.
void TModelDef::UnlistNode(TTransformDef* ANode) {
  if (auto* light = dynamic_cast<TLightDef*>(ANode); light && FLights) FLights->Extract(light);
  if (auto* camera = dynamic_cast<TCameraDef*>(ANode); camera && FCameras) FCameras->Extract(camera);
}

// An index outside the list, or a list not yet created, gives null instead of a range error.
TLightDef* TModelDef::GetLight(Integer AIndex) const {
  return FLights && AIndex >= 0 && AIndex < FLights->Count() ? FLights->Items(AIndex) : nullptr;
}

TCameraDef* TModelDef::GetCamera(Integer AIndex) const {
  return FCameras && AIndex >= 0 && AIndex < FCameras->Count() ? FCameras->Items(AIndex) : nullptr;
}

// The comparison is exact and the first match wins, so an empty id finds the first light that has
// none.
TLightDef* TModelDef::FindLightById(const std::string& AId) const {
  if (FLights)
    for (TLightDef* l : *FLights)
      if (l->Id() == AId) return l;
  return nullptr;
}

TCameraDef* TModelDef::FindCameraById(const std::string& AId) const {
  if (FCameras)
    for (TCameraDef* c : *FCameras)
      if (c->Id() == AId) return c;
  return nullptr;
}

TAnimationDef* TModelDef::FindAnimationById(const std::string& AId) const {
  if (FAnimations)
    for (TAnimationDef* a : *FAnimations)
      if (a->Id() == AId) return a;
  return nullptr;
}

void TModelDef::AddArmature(TArmatureDef* AArmature) {
  if (!FArmatures) FArmatures = std::make_unique<TObjectList<TArmatureDef>>(true);
  if (FArmatures->IndexOf(AArmature) < 0) FArmatures->Add(AArmature);
}

// The joint's own link to an armature wins. Without one, only an armature whose root is this very
// joint matches, so a deeper joint with no link gives null.
TArmatureDef* TModelDef::GetArmatureBySkeleton(TJointDef* ASkeletonJoint) const {
  if (!ASkeletonJoint) return nullptr;
  if (TArmatureDef* own = ASkeletonJoint->Armature()) return own;
  if (FArmatures)
    for (TArmatureDef* a : *FArmatures)
      if (a->Root() == ASkeletonJoint) return a;
  return nullptr;
}

TArmatureDef* TModelDef::FindArmatureById(const std::string& AId) const {
  if (AId.empty() || !FArmatures) return nullptr;
  for (TArmatureDef* a : *FArmatures)
    if (a->Id() == AId) return a;
  return nullptr;
}

// Each controller must be added only once: the list owns it, and its index is the position that
// Add returned. Taking out an earlier controller would make the stored indices of the later ones
// stale.
void TModelDef::AddController(TControllerDef* AController) {
  if (!FControllers) FControllers = std::make_unique<TObjectList<TControllerDef>>(true);
  AController->SetIndex(FControllers->Add(AController));
}

// The model's list owns the new animation, so the caller may fill it but must not free it.
TAnimationDef* TModelDef::AddEmptyAnimation(const std::string& AId) {
  TAnimationDef* a = TAnimationDef::Create(this);
  a->SetId(AId);
  AddAnimation(a);
  return a;
}

// Case is ignored and a leading "#" is optional, as in a reference: both "#Skin1" and "skin1" find
// the controller with the id "skin1".
TControllerDef* TModelDef::FindControllerById(const std::string& AName, bool AThrowException) {
  if (FControllers)
    for (TControllerDef* c : *FControllers)
      if (SameText("#" + c->Id(), AName) || SameText(c->Id(), AName)) return c;
  if (AThrowException) throw Exception::CreateFmt("controller with id \"%s\" not found", {AName});
  return nullptr;
}

// Targets are compared as objects, not by id, and the first match wins. When nothing matches, the
// error text depends on whether the model has a controller list at all.
TControllerDef* TModelDef::FindControllerByTransform(TTransformDef* ATransform, bool AThrowException) {
  if (FControllers)
    for (TControllerDef* c : *FControllers)
      if (c->Target() == ATransform) return c;
  if (!AThrowException) return nullptr;
  const std::string id = ATransform ? ATransform->Id() : std::string();
  if (FControllers) throw Exception::CreateFmt("controller for mesh \"%s\" not found", {id});
  throw Exception::CreateFmt("controller for transform \"%s\" not found", {id});
}

TJointDef* TModelDef::FindJointById(const std::string& AName) {
  if (FArmatures)
    for (TArmatureDef* a : *FArmatures)
      if (TJointDef* j = a->FindJointById(AName)) return j;
  return nullptr;
}

// The order of the look-ups decides which definition wins when several kinds share an id: the
// model itself, then the node tree, and joints last. Materials are not searched.
TCustomDef* TModelDef::FindDefById(const std::string& AId) {
  if (FId == AId) return this;
  if (TCustomDef* d = FindChildById(AId, false)) return d;
  if (TCustomDef* d = FindLightById(AId)) return d;
  if (TCustomDef* d = FindCameraById(AId)) return d;
  if (TCustomDef* d = FindAnimationById(AId)) return d;
  if (TCustomDef* d = FindControllerById(AId, false)) return d;
  if (TCustomDef* d = FindArmatureById(AId)) return d;
  return FindJointById(AId);
}

// Hands the work to the direct children that are meshes; the model's own geometry is not touched
// here. The two methods below work the same way.
void TModelDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices) {
  if (FChildren)
    for (TTransformDef* child : *FChildren)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true);
}

void TModelDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon) {
  if (FChildren)
    for (TTransformDef* child : *FChildren)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->CalcSmoothNormals(Method, WeldEpsilon, true);
}

void TModelDef::CalcTangentBinormals() {
  if (FChildren)
    for (TTransformDef* child : *FChildren)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child)) mesh->CalcTangentBinormals(true);
}

// --- texture assets --------------------------------------------------------------

TKorvaneTextureAsset* TModelDef::TryGetTextureAsset(TObject* AAsset) const {
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(AAsset);
  if (!asset || !FTextureAssets) return nullptr;
  // The passes run from the strongest match to the weakest: the same object, then the same
  // original path, then the same bare file name. Merged into one loop, an early asset that shares
  // only the file name could win over a later exact match.
  for (TKorvaneTextureAsset* a : *FTextureAssets)
    if (a == asset) return a;
  // Normalizing both sides makes "tex/wood.png" and "tex\wood.png" equal.
  const std::string original = NormalizeAssetPath(asset->OriginalFilename());
  for (TKorvaneTextureAsset* a : *FTextureAssets)
    if (NormalizeAssetPath(a->OriginalFilename()) == original) return a;
  // Folders no longer count in this pass: "a\wood.png" and "b\wood.png" both compare as
  // "wood.png".
  const std::string name = AssetFilePart(NormalizeAssetPath(asset->Filename()));
  for (TKorvaneTextureAsset* a : *FTextureAssets)
    if (AssetFilePart(NormalizeAssetPath(a->Filename())) == name) return a;
  return nullptr;
}

// Compares the names as they are written, without normalizing them, so it is stricter than
// TryGetTextureAsset.
bool TModelDef::TextureAssetExists(TObject* AAsset) const {
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(AAsset);
  if (!asset || !FTextureAssets) return false;
  for (TKorvaneTextureAsset* a : *FTextureAssets)
    if (a == asset || a->OriginalFilename() == asset->OriginalFilename() || a->Filename() == asset->Filename())
      return true;
  return false;
}

void TModelDef::RegisterTextureAsset(TObject* AAsset) {
  auto* asset = dynamic_cast<TKorvaneTextureAsset*>(AAsset);
  if (!asset) return;
  // ClearTextureAssets leaves the list null, so it may have to be made again.
  if (!FTextureAssets) FTextureAssets = std::make_unique<TObjectList<TKorvaneTextureAsset>>(false);
  // A standalone asset is freed through this list: it is listed even when
  // another asset of the same name is, only never twice.
  const bool listed = asset->IsStandalone() ? FTextureAssets->IndexOf(asset) >= 0 : TextureAssetExists(asset);
  if (!listed) FTextureAssets->Add(asset);
}

// With a package set, the package supplies the asset and nothing is listed here. Without one, the
// model creates a standalone asset, lists it and later frees it. A stream, when given, is the
// source of the data, and AFilename then only names it.
TKorvaneTextureAsset* TModelDef::ImportTextureAsset(const std::string& AFilename, TStream* AStream) {
  if (FPackage) {
    auto* package = dynamic_cast<TKorvaneAssetsPackage*>(FPackage.Get());
    // A package object of another class gives null; there is no fallback to a standalone asset.
    if (!package) return nullptr;
    auto* owner = dynamic_cast<TKorvaneAsset*>(FAsset.Get());
    TKorvaneAsset* asset = AStream ? package->GetOwnerAssetFromStream(owner, 1, AFilename, AStream)
                                   : package->GetOwnerAssetFromFile(owner, 1, AFilename);
    return dynamic_cast<TKorvaneTextureAsset*>(asset);
  }
  // The pointer owns the asset until release(), so the asset is freed if the import throws or if
  // an already listed asset is returned instead.
  TObjectPtr<TKorvaneTextureAsset> asset(TKorvaneTextureAsset::Create());
  if (AStream)
    asset->ImportFromStream(AFilename, AStream, {TAssetImportFlag::Cached});
  else
    asset->ImportFromFile(AFilename, {});
  // One asset per file: a texture named again shares the listed one.
  if (TKorvaneTextureAsset* listed = TryGetTextureAsset(asset.get())) return listed;
  // The flag must be set before registering: RegisterTextureAsset chooses its duplicate test by
  // it, and ClearTextureAssets frees only flagged assets.
  asset->SetIsStandalone(true);
  RegisterTextureAsset(asset.get());
  return asset.release();
}

void TModelDef::ClearTextureAssets() {
  if (!FTextureAssets) return;
  // The list is moved out first, so code that runs while an asset is being freed finds a null
  // member and not a list of dying entries.
  std::unique_ptr<TObjectList<TKorvaneTextureAsset>> list = std::move(FTextureAssets);
  for (TKorvaneTextureAsset* a : *list)
    if (a->IsStandalone()) a->Free();
}

// --- caching and bitmaps --------------------------------------------------------------

void TModelDef::CacheAnimations(const std::vector<std::string>& ASelected, TAnimationCachingFlags AFlags,
                                TObject* AModel) {
  if (!AnimationCachingClass) {
    Log::d("Caching animations: no animation caching player registered");
    return;
  }
  const Int64 start = TStopwatch::GetTimeStamp();
  std::unique_ptr<TCustomAnimationCaching, void (*)(TCustomAnimationCaching*)> player(
      AnimationCachingClass(this, AFlags, AModel), [](TCustomAnimationCaching* P) {
        if (P) P->Free();
      });
  Integer count = 0;
  if (FAnimations && player)
    player->Run([&] {
      for (TAnimationDef* a : *FAnimations) {
        // An empty selection means every animation.
        const bool selected =
            ASelected.empty() || std::find(ASelected.begin(), ASelected.end(), a->Id()) != ASelected.end();
        // An animation whose buffering has already begun is left alone and not counted, so calling
        // this again does not cache it twice.
        if (!selected || a->BufferingState() != TAnimationBufferingState::None) continue;
        a->Cache(player.get());
        ++count;
      }
    });
  // Freed before the clock is read, so the logged time includes the player's clean-up.
  player.reset();
  // The cast comes first so that the division keeps fractions: 25,000 ticks at 10,000,000 ticks a
  // second give 2.5 ms.
  const double ms = static_cast<double>(TStopwatch::GetTimeStamp() - start) * 1000 / TStopwatch::Frequency;
  Log::d("Caching %d animations: elapsed time %n ms", {count, ms});
}

void TModelDef::RequestBitmapCache(TKorvaneBitmapCache* ACache) {
  if (!ACache) return;
  ACache->Clear();
  if (!FTextureAssets) return;
  for (TKorvaneTextureAsset* a : *FTextureAssets) {
    TKorvaneBitmapCacheEntry* entry = ACache->AddEntry();
    // The entry only refers to the asset's bitmap, so the cache must not be used after the assets
    // have been freed.
    entry->SetBitmapReference(a->OriginalFilename(), a->Bitmap());
  }
}

void TModelDef::ApplyBitmapCache(TKorvaneBitmapCache* ACache) {
  if (!ACache) return;
  if (!FTextureAssets) FTextureAssets = std::make_unique<TObjectList<TKorvaneTextureAsset>>(false);
  for (int i = 0; i < ACache->Count(); ++i) {
    TKorvaneBitmapCacheEntry* entry = ACache->Items(i);
    auto* asset = TKorvaneTextureAsset::Create(nullptr);
    try {
      asset->ImportFromCachedBitmap(entry->Filename(), entry->Bitmap());
    } catch (...) {
      // Not yet listed, the asset has no other owner. The entry still owns its bitmap, because the
      // flag below is set only after a successful import.
      asset->Free();
      throw;
    }
    // The asset owns the pixels now.
    entry->SetIsOnlyRef(true);
    FTextureAssets->Add(asset);
  }
}

// --- size and JSON -----------------------------------------------------------------

Int64 TModelDef::GetSize() {
  // The result is an estimate: sizeof counts the list objects themselves, not the storage they
  // allocate.
  Int64 size = TMeshDef::GetSize() + StringByteSize(FFilename);
  size += static_cast<Int64>(sizeof(*FMaterials));
  for (const auto& pair : *FMaterials) size += StringByteSize(pair.Key) + pair.Value->GetSize();
  auto add = [&size](auto& AList) {
    if (!AList) return;
    size += static_cast<Int64>(sizeof(*AList));
    for (auto* item : *AList) size += item->GetSize();
  };
  add(FArmatures);
  add(FControllers);
  add(FAnimations);
  return size;
}

std::unique_ptr<TJSONObject> TModelDef::ToJSON() {
  std::unique_ptr<TJSONObject> o = TMeshDef::ToJSON();
  // Encoded here and decoded in FromJSON, so the two calls must change together.
  o->AddPair("Filename", TNetEncoding::URL.Encode(FFilename));
  auto materials = std::make_unique<TJSONArray>();
  for (const auto& pair : *FMaterials) materials->Add(pair.Value->ToJSON());
  o->AddPair("Materials", std::move(materials));
  auto list = [&o](const char* AName, auto& AList) {
    // A list that was never created leaves its key out, while an existing empty list writes an
    // empty array. FromJSON accepts both.
    if (!AList) return;
    auto a = std::make_unique<TJSONArray>();
    for (auto* item : *AList) a->Add(item->ToJSON());
    o->AddPair(AName, std::move(a));
  };
  list("Lights", FLights);
  list("Cameras", FCameras);
  list("Armatures", FArmatures);
  list("Controllers", FControllers);
  list("Animations", FAnimations);
  if (FMetaData) o->AddPair("MetaData", FMetaData->ToJSON());
  return o;
}

void TModelDef::FromJSON(const TJSONObject* AValue) {
  BeginLateResolution();
  // Runs on a normal return and on an exception alike. The late entries point into AValue and must
  // not outlive it.
  const TFinally end([this] { EndLateResolution(); });
  // Reads each element of a section: AProc(element).
  auto section = [&](const TJSONValue* ASection, auto&& AProc) {
    if (!ASection) return;
    for (const TJSONValue* element : *AsArray(ASection)) AProc(AsObject(element));
  };
  FFilename = TNetEncoding::URL.Decode(GetJSONString(AValue, "Filename", ""));
  section(Member(AValue, "Materials"), [&](const TJSONObject* E) {
    TMaterialDef* m = TMaterialDef::Create(this, std::string());
    try {
      m->FromJSON(this, E);
    } catch (...) {
      // If reading fails after the material has entered the dictionary, the dictionary owns it and
      // freeing it here would free it twice.
      if (GetMaterial(m->Id()) != m) m->Free();
      throw;
    }
    // A material without an id has no place in the dictionary.
    if (GetMaterial(m->Id()) != m) {
      m->Free();
      // Returning here also keeps the freed material out of the late-resolution list, which would
      // otherwise hold a dangling key.
      return;
    }
    AddLateResolution(m, E);
  });
  TMeshDef::FromJSON(this, AValue);
  section(Member(AValue, "Lights"), [&](const TJSONObject* E) {
    // Created with the model as owner, the light lists itself in its constructor. If FromJSON
    // throws, the list still owns it. Cameras work the same way.
    TLightDef* l = TLightDef::Create(this);
    l->FromJSON(this, E);
    AddLateResolution(l, E);
  });
  section(Member(AValue, "Cameras"), [&](const TJSONObject* E) {
    TCameraDef* c = TCameraDef::Create(this);
    c->FromJSON(this, E);
    AddLateResolution(c, E);
  });
  const TJSONValue* armatures = dynamic_cast<const TJSONArray*>(Member(AValue, "Armatures"));
  // "Humanoids" is accepted as another key for the same section when "Armatures" is missing or not
  // an array.
  if (!armatures) armatures = dynamic_cast<const TJSONArray*>(Member(AValue, "Humanoids"));
  section(armatures, [&](const TJSONObject* E) {
    TArmatureDef* a = TArmatureDef::Create(this);
    // Listed before it is read, so an armature whose reading throws is still freed with the model.
    // Controllers and animations follow the same order.
    AddArmature(a);
    a->FromJSON(this, E);
    AddLateResolution(a, E);
  });
  section(Member(AValue, "Controllers"), [&](const TJSONObject* E) {
    // The target id may stand under "Target" or, failing that, under "Mesh". A controller with
    // neither stops the whole read.
    std::string target = GetJSONString(E, "Target", "");
    if (target.empty()) target = GetJSONString(E, "Mesh", "");
    if (target.empty())
      throw Exception::CreateFmt("failed to load controller %s - mesh id not set", {GetJSONValueText(E, "Id", "")});
    TControllerDef* c = TControllerDef::Create(FindChildById(target, true));
    AddController(c);
    c->FromJSON(this, E);
    AddLateResolution(c, E);
  });
  section(Member(AValue, "Animations"), [&](const TJSONObject* E) {
    TAnimationDef* a = TAnimationDef::Create(this);
    AddAnimation(a);
    a->FromJSON(this, E);
    AddLateResolution(a, E);
  });
  if (!FMetaData) FMetaData.reset(TModelMetaDef::Create());
  if (const TJSONValue* meta = Member(AValue, "MetaData")) FMetaData->FromJSON(this, AsObject(meta));
  // Must stay last: every section has been read by now, so an id can be found wherever its
  // definition stood in the file.
  ResolveLateReferences();
}

// Does nothing unless a read is in progress. A definition added twice keeps one entry, with the
// later JSON object.
void TModelDef::AddLateResolution(TCustomDef* ADef, const TJSONObject* AValue) {
  if (FLateResolution && ADef) FLateResolution->AddOrSetValue(ADef, AValue);
}

void TModelDef::BeginLateResolution() { FLateResolution = std::make_unique<TLateResolutionList>(); }

void TModelDef::ResolveLateReferences() {
  if (!FLateResolution) return;
  // Moving the list out turns AddLateResolution calls made during the loop into no-ops, so the
  // list being walked cannot change. A second call to this method returns at once.
  std::unique_ptr<TLateResolutionList> list = std::move(FLateResolution);
  for (const auto& pair : *list) pair.Key->LateResolveFromJSON(this, pair.Value);
}

}  // namespace Korvane
