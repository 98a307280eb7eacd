// Groups of assets and their collections.
#include <optional>

#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "platform/objects/Application.h"
#include "platform/rtl/Log.h"

namespace Korvane {

using namespace AssetsDetail;

KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsGroup, "Korvane.AssetsManager", [](TClassBuilder<TKorvaneAssetsGroup>& B) {
  B.Property("DisplayName", &TKorvaneAssetsGroup::DisplayName, &TKorvaneAssetsGroup::SetDisplayName).Default("");
  // Reading this property can fill FAssetClass from the group's index, and writing it passes over
  // classes that are not assets.
  B.Property("AssetClassName", &TKorvaneAssetsGroup::GetAssetClassName, &TKorvaneAssetsGroup::SetAssetClassName);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsGroupCollection, "Korvane.AssetsManager")

// ===========================================================================
// TKorvaneAssetDictionary

void TKorvaneAssetDictionary::ValueNotify(TKorvaneAsset* const& AValue, TCollectionNotification AAction) {
  // AValue is a reference that may point into the dictionary's own storage, so the pointer is
  // copied before a handler can free that storage.
  TKorvaneAsset* const asset = AValue;
  // Only the removal of a real asset goes on to free it. An extraction gets the inherited
  // notification alone, which lets ForgetAsset take an asset out without destroying it.
  if (AAction != cnRemoved || !asset) {
    TDictionary::ValueNotify(asset, AAction);
    return;
  }
  TKorvaneAssetsGroup* const group = FGroup;
  const TLifeWatch life = Life(), assetLife = asset->Life();
  // Runs when the method is left, even by an exception from the inherited notification. It
  // captures locals instead of "this", since the dictionary may be gone by then.
  const TFinally release([asset, group, &life, &assetLife] {
    // A handler that freed the asset itself leaves nothing to do. One that
    // freed the dictionary with its group leaves the asset it let go of
    // with nobody to free it.
    if (!assetLife.Alive()) return;
    if (!life.Alive()) TKorvaneAssetsGroup::FreeOrphan(asset);
    else group->DoAssetNotify(asset, cnRemoved);
  });
  TDictionary::ValueNotify(asset, AAction);
}

// ===========================================================================
// TKorvaneAssetsGroup

TKorvaneAssetsGroup::TKorvaneAssetsGroup(TCollection* ACollection)
    : TCollectionItem(ACollection), FAssets(std::make_unique<TKorvaneAssetDictionary>(this)) {}

TKorvaneAssetsGroup::~TKorvaneAssetsGroup() {
  try {
    // The archive's entries stay. FAssets must still exist here, because the events raised by
    // Clear hand it to the package.
    Clear(false);
  } catch (...) {
    // Events of a package being destroyed cannot stop the destruction: the
    // application reports what they raised.
    Application->HandleException(nullptr);
  }
  FAssets.reset();
}

TKorvaneAssetsGroup* TKorvaneAssetsGroup::CreateForAsset(TCollection* ACollection, TKorvaneAssetClass AAssetClass) {
  auto* group = TKorvaneAssetsGroup::Create(ACollection);
  group->Initialize(AAssetClass);
  return group;
}

void TKorvaneAssetsGroup::Initialize(TKorvaneAssetClass AAssetClass) {
  FAssetClass = AAssetClass;
  // The constructor has already made a dictionary, so one that holds assets is kept and only the
  // class changes.
  if (!FAssets) FAssets = std::make_unique<TKorvaneAssetDictionary>(this);
}

// Tells the package about a change and returns whether the caller may go on. False means that the
// group or the item went away during the event, so a caller has to return without touching its
// members again.
bool TKorvaneAssetsGroup::DoModify(bool ABefore, TKorvanePackageEvent AEvent, TObject* AItem) const {
  TKorvaneAssetsPackage* package = nullptr;
  try {
    package = GetPackage();
  } catch (const Exception&) {
    return true;  // a collection without package: nobody to tell
  }
  // The handler may free this group (with its package) or the item shown;
  // the package tells whether the item lives.
  bool itemLives = true;
  // Fire's result answers for the group and itemLives for the item. Both are needed: a handler can
  // free the item shown and leave the group standing.
  return !package || (Fire([&] { itemLives = package->DoModify(ABefore, AEvent, AItem); }, this) && itemLives);
}

void TKorvaneAssetsGroup::FreeOrphan(TKorvaneAsset* AAsset) {
  // Its sub-groups find no package through a group that is gone.
  AAsset->FGroup = nullptr;
  AAsset->Free();
}

// Takes over the source's description, owner asset and class, but none of its assets. The assets
// held so far are dropped, as they may not fit the new class. Each step stops once an event has
// cost the group its life.
void TKorvaneAssetsGroup::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneAssetsGroup*>(ASource);
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  if (!DoModify(true, TKorvanePackageEvent::GroupAssign, this)) return;
  FDescr = source->FDescr;
  FOwnerAsset = source->FOwnerAsset;
  FAssetClass = source->FAssetClass;
  if (!DoModify(true, TKorvanePackageEvent::AssetClear, FAssets.get())) return;
  if (FAssets && !Fire([this] { FAssets->Clear(); }, this)) return;
  if (!DoModify(false, TKorvanePackageEvent::AssetClear, FAssets.get())) return;
  DoModify(false, TKorvanePackageEvent::GroupAssign, this);
}

// For a sub-group this climbs through the owning asset and that asset's group until a package is
// reached. The result is nil outside a group collection, and Package raises for an unsuitable
// owner, which is why several callers here catch exceptions.
TKorvaneAssetsPackage* TKorvaneAssetsGroup::GetPackage() const {
  auto* collection = dynamic_cast<TKorvaneAssetsGroupCollection*>(Collection());
  return collection ? collection->Package() : nullptr;
}

int TKorvaneAssetsGroup::GetGroupIndex() const {
  TKorvaneAssetsPackage* package = nullptr;
  try {
    package = GetPackage();
  } catch (const Exception&) {
    return -1;
  }
  return package ? package->GetGroupIndex(FDescr) : -1;
}

// Without a class, the group's index in the package selects one from AssetGroupClasses and
// FAssetClass keeps it: index 2 takes the third entry. An index of -1 or past the end yields the
// base asset's name and stores nothing, so a later call tries again.
std::string TKorvaneAssetsGroup::GetAssetClassName() const {
  if (!FAssetClass) {
    const int index = GetGroupIndex();
    if (index >= 0 && index < static_cast<int>(AssetGroupClasses().size())) {
      FAssetClass = AssetGroupClasses()[static_cast<size_t>(index)];
    } else {
      return TKorvaneAsset::ClassInfo()->ClassName();
    }
  }
  return FAssetClass->ClassName();
}

// An unknown name falls back to the base asset class, while a known class that is no asset leaves
// the present one in place.
void TKorvaneAssetsGroup::SetAssetClassName(const std::string& AValue) {
  TClass cls = GetClass(AValue);
  if (!cls) {
    FAssetClass = TKorvaneAsset::ClassInfo();
  } else if (cls->InheritsFrom(TKorvaneAsset::ClassInfo())) {
    FAssetClass = cls;
  }
}

// A sub-group lies below its owner asset: with the asset at "Models/a" and the description
// "Textures", the path is "Models/a/Textures". A group without owner asset uses its description
// alone.
std::string TKorvaneAssetsGroup::GetArchivePath() const {
  if (FOwnerAsset) return FOwnerAsset->GetArchivePath() + "/" + FDescr;
  return FDescr;
}

std::string TKorvaneAssetsGroup::GetDescriptorPath(const std::string& AFolder) { return AFolder + "/group.json"; }

std::unique_ptr<TJSONObject> TKorvaneAssetsGroup::ToJSON() {
  auto o = std::make_unique<TJSONObject>();
  o->AddPair("Id", static_cast<int32_t>(ID()));
  o->AddPair("Descr", FDescr);
  o->AddPair("Version", AssetVersion);
  // LoadFromArchive needs this member to choose the class and returns nil for a descriptor without
  // it.
  if (FAssetClass) o->AddPair("AssetClass", FAssetClass->QualifiedClassName());
  return o;
}

// "Id" only has to be present; its value is not applied to this item. Without "Descr" the present
// description stays.
void TKorvaneAssetsGroup::FromJSON(const TJSONObject* AValue) {
  if (!AValue || !AValue->GetValue("Id"))
    throw EKorvaneAssetsException("failed to read group from json - missing \"Id\" field");
  if (const TJSONValue* descr = AValue->GetValue("Descr")) FDescr = descr->Value();
}

void TKorvaneAssetsGroup::SaveToArchive(TKorvaneArchiveReference* AArchive) {
  if (!AArchive) return;
  // Lives until the method returns, so it also spans what the assets write below.
  TArchiveBatch batch(AArchive);
  const std::string folder = GetArchivePath();
  std::unique_ptr<TJSONObject> descriptor = ToJSON();
  descriptor->AddPair("path", GetDescriptorPath(folder));
  WriteDescriptor(AArchive, GetDescriptorPath(folder), *descriptor);
  if (!FAssets) return;
  for (TKorvaneAsset* asset : FAssets->Values()) asset->SaveToArchive(AArchive, folder);
}

// Restores the group alone, from its descriptor; the assets are not read here. The class is
// settled before the group is created, so a missing descriptor or unknown class leaves ACollection
// unchanged.
TKorvaneAssetsGroup* TKorvaneAssetsGroup::LoadFromArchive(TCollection* ACollection, TKorvaneArchiveReference* AArchive,
                                                          const std::string& AFolder) {
  if (!AArchive || !ACollection) return nullptr;
  std::unique_ptr<TJSONObject> descriptor = ReadDescriptor(AArchive, GetDescriptorPath(AFolder));
  if (!descriptor) return nullptr;
  const TJSONValue* className = descriptor->GetValue("AssetClass");
  TKorvaneAssetClass cls = className ? TKorvaneAsset::FindAssetClass(className->Value()) : nullptr;
  if (!cls) return nullptr;
  TKorvaneAssetsGroup* group = CreateForAsset(ACollection, cls);
  try {
    group->FromJSON(descriptor.get());
  } catch (...) {
    // The group joined ACollection when it was created, and freeing it takes the half-read item
    // out again.
    group->Free();
    throw;
  }
  return group;
}

// Unless strict, only the given name is cut to its bare form, so "maps\wall.png" finds an asset
// stored as "wall.png". The comparison is exact, and among equal names the first in the
// dictionary's order wins.
TKorvaneAsset* TKorvaneAssetsGroup::FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const {
  if (!FAssets) return nullptr;
  const std::string name = AStrictFilename ? AFilename : BareFileName(AFilename);
  for (const auto& pair : *FAssets)
    if (pair.Value->Filename() == name) return pair.Value;
  return nullptr;
}

TKorvaneAsset* TKorvaneAssetsGroup::GetAssetFromId(const TGUID& AId) const {
  TKorvaneAsset* asset = nullptr;
  if (FAssets) FAssets->TryGetValue(AId, asset);
  return asset;
}

TKorvaneAsset* TKorvaneAssetsGroup::GetAssetFromFile(const std::string& AFilename, bool AStrictFilename) {
  TKorvaneAsset* found = FindAssetByFilename(AFilename, AStrictFilename);
  if (found || !FAssetClass) return found;
  if (!DoModify(true, TKorvanePackageEvent::AssetAdd, nullptr)) return nullptr;
  TAssetImportFlags flags;
  if (AStrictFilename) flags.Include(TAssetImportFlag::StrictFileName);
  // The import can run handlers that free this group, and the closing DoModify would then work on
  // a dead object.
  const TLifeWatch life = Life();
  TKorvaneAsset* asset = TKorvaneAsset::ImportFromFile(FAssetClass, this, AFilename, flags);
  if (!life.Alive()) return nullptr;
  return DoModify(false, TKorvanePackageEvent::AssetAdd, asset) ? asset : nullptr;
}

TKorvaneAsset* TKorvaneAssetsGroup::GetAssetFromStream(const std::string& AFilename, TStream* AStream,
                                                       bool AStrictFilename) {
  TKorvaneAsset* found = FindAssetByFilename(AFilename, AStrictFilename);
  if (found || !FAssetClass) return found;
  if (!DoModify(true, TKorvanePackageEvent::AssetAdd, nullptr)) return nullptr;
  TKorvaneAsset* asset = TKorvaneAsset::CreateAsset(FAssetClass, this);
  if (!asset) return nullptr;
  TAssetImportFlags flags;
  if (FAssetClass->InheritsFrom(TKorvaneTextureAsset::ClassInfo())) flags.Include(TAssetImportFlag::Cached);
  if (AStrictFilename) flags.Include(TAssetImportFlag::StrictFileName);
  try {
    asset->ImportFromStream(AFilename, AStream, flags);
  } catch (...) {
    // The dictionary does not hold the asset until the import has succeeded, so a failure has to
    // free it here.
    asset->Free();
    throw;
  }
  if (!Fire([&] { FAssets->Add(asset->Id(), asset); }, this)) return nullptr;
  return DoModify(false, TKorvanePackageEvent::AssetAdd, asset) ? asset : nullptr;
}

// Does not look for an asset of the same name first, so a second call with one name adds a second
// asset.
TKorvaneAsset* TKorvaneAssetsGroup::AddEmptyAsset(const std::string& AFileName, bool AStrictFileName) {
  if (!FAssetClass) return nullptr;
  if (!DoModify(true, TKorvanePackageEvent::AssetAdd, nullptr)) return nullptr;
  TKorvaneAsset* asset = TKorvaneAsset::CreateAsset(FAssetClass, this);
  if (!asset) return nullptr;
  asset->FFilename = AStrictFileName ? AFileName : BareFileName(AFileName);
  if (!Fire([&] { FAssets->Add(asset->Id(), asset); }, this)) return nullptr;
  return DoModify(false, TKorvanePackageEvent::AssetAdd, asset) ? asset : nullptr;
}

TKorvaneAsset* TKorvaneAssetsGroup::AddEmptyAsset(const TGUID& AId) {
  if (!FAssetClass) return nullptr;
  if (!DoModify(true, TKorvanePackageEvent::AssetAdd, nullptr)) return nullptr;
  TKorvaneAsset* asset = TKorvaneAsset::CreateAsset(FAssetClass, this);
  if (!asset) return nullptr;
  asset->FId = AId;
  // Tested after the event, whose handler may have added this id. The new asset is not in the
  // dictionary yet, so it is freed and the one already held is returned.
  if (FAssets->ContainsKey(AId)) {
    asset->Free();
    return GetAssetFromId(AId);
  }
  if (!Fire([&] { FAssets->Add(AId, asset); }, this)) return nullptr;
  return DoModify(false, TKorvanePackageEvent::AssetAdd, asset) ? asset : nullptr;
}

// The class must match exactly; a descendant of FAssetClass raises. True means that the asset was
// added, even if a handler of that addition then freed the group.
bool TKorvaneAssetsGroup::AddAsset(TKorvaneAsset* AAsset) {
  if (!AAsset) return false;
  if (AAsset->ClassType() != FAssetClass)
    throw EKorvaneAssetsException(Format("failed to add existing asset - invalid group class %s <> %s",
                                         {FAssetClass ? FAssetClass->QualifiedClassName() : std::string(),
                                          AAsset->QualifiedClassName()}));
  if (FAssets->ContainsKey(AAsset->Id())) {
    Log::d("asset \"%s\" already exists in group \"%s\" - could be an asset loaded implicitly by another asset "
           "(maybe a texture autoloaded by a model)",
           {AAsset->Filename(), FDescr});
    return false;
  }
  if (!DoModify(true, TKorvanePackageEvent::AssetAdd, AAsset)) return false;
  if (!Fire([&] { FAssets->Add(AAsset->Id(), AAsset); }, this)) return true;
  DoModify(false, TKorvanePackageEvent::AssetAdd, AAsset);
  return true;
}

// Comparing the pointer as well as the id protects the held asset when another object with the
// same id is being forgotten, such as the duplicate AddEmptyAsset can create.
void TKorvaneAssetsGroup::ForgetAsset(TKorvaneAsset* AAsset) {
  TKorvaneAsset* held = nullptr;
  if (FAssets && FAssets->TryGetValue(AAsset->Id(), held) && held == AAsset) FAssets->ExtractPair(AAsset->Id());
}

// The dictionary calls this once it has let go of an asset, so freeing it falls to this method. If
// the first event ends the group, a surviving asset is freed as an orphan.
void TKorvaneAssetsGroup::DoAssetNotify(TKorvaneAsset* AItem, TCollectionNotification AAction) {
  if (AAction != cnRemoved || !AItem) return;
  // The handler may free the asset itself, or this group.
  const TLifeWatch item = AItem->Life();
  if (!DoModify(true, TKorvanePackageEvent::AssetRemove, AItem)) {
    if (item.Alive()) FreeOrphan(AItem);
    return;
  }
  if (!Fire([AItem] { AItem->Free(); }, this)) return;
  // The asset no longer exists at this point, so the event carries nil.
  DoModify(false, TKorvanePackageEvent::AssetRemove, nullptr);
}

void TKorvaneAssetsGroup::Clear(bool ADeleteInArchive) { Clear(ADeleteInArchive, nullptr); }

// AEntries is nil for the outermost group. Sub-groups get its list and only append their names,
// leaving the archive to the outermost call.
void TKorvaneAssetsGroup::Clear(bool ADeleteInArchive, std::vector<std::string>* AEntries) {
  if (!DoModify(true, TKorvanePackageEvent::GroupClear, this)) return;
  TKorvaneAssetsPackage* package = nullptr;
  if (ADeleteInArchive) {
    try {
      package = GetPackage();
    } catch (const Exception&) {
      package = nullptr;
    }
  }
  if (ADeleteInArchive && FAssets && package && package->HasArchive()) {
    // The entries of this group and of every sub-group below it go in one
    // removal, made by the outermost group with the archive held.
    TKorvaneArchiveReference* archive = package->Archive();
    // Stays empty in a sub-group, whose outermost group already holds the batch.
    std::optional<TArchiveBatch> batch;
    std::vector<std::string> own;
    std::vector<std::string>& names = AEntries ? *AEntries : own;
    if (!AEntries) batch.emplace(archive);
    // A handler of a sub-group's events may free an asset or its sub-groups
    // and leave this group: an asset is named before its sub-groups are
    // cleared, and one that went meanwhile is passed by.
    for (const TKept<TKorvaneAsset>& kept : KeepAll(FAssets->Values())) {
      TKorvaneAsset* asset = kept;
      if (!asset) continue;
      const std::string path = asset->GetArchivePath();
      // Two entries belong to an asset: its descriptor and its data. At path "Textures/a" with
      // file name "maps/wall.png", the data entry is "Textures/a/wall.png".
      std::string entries[] = {TKorvaneAsset::GetDescriptorPath(path), path + "/" + BareFileName(asset->Filename())};
      if (TKorvaneAssetsGroupCollection* subs = asset->SubGroups()) {
        const TLives going(asset, subs);
        // Count is read again on each turn and only while asset and collection live, since
        // clearing one sub-group can change or free the rest.
        for (int i = 0; going.Alive() && i < subs->Count(); ++i)
          if (!Fire([&] { subs->Items(i)->Clear(true, &names); }, this)) return;
        if (going.Alive() && !Fire([subs] { subs->Clear(); }, this)) return;
      }
      for (std::string& entry : entries) names.push_back(std::move(entry));
    }
    names.push_back(GetDescriptorPath(GetArchivePath()));
    if (!AEntries) archive->DeleteFiles(names);
  }
  if (FAssets) {
    if (!DoModify(true, TKorvanePackageEvent::AssetClear, FAssets.get())) return;
    if (FAssets && !Fire([this] { FAssets->Clear(); }, this)) return;
    if (!DoModify(false, TKorvanePackageEvent::AssetClear, FAssets.get())) return;
  }
  DoModify(false, TKorvanePackageEvent::GroupClear, this);
}

// An estimate: the instance, the dictionary object, and 16 more than its own size for each asset.
// Assets of 100 and 200 add 116 + 216 = 332.
Int64 TKorvaneAssetsGroup::GetSize() {
  Int64 size = static_cast<Int64>(InstanceSize());
  if (FAssets) {
    size += static_cast<Int64>(sizeof(TKorvaneAssetDictionary));
    for (TKorvaneAsset* asset : FAssets->Values()) size += 16 + asset->GetSize();
  }
  return size;
}

std::string TKorvaneAssetsGroup::Log(const std::string& AIndent) const {
  std::string out = Format("%s%s (%s)\r\n", {AIndent, FDescr, GetAssetClassName()});
  // The indent doubles with each level, so two spaces become four for the assets, and an empty
  // indent stays empty.
  if (FAssets)
    for (TKorvaneAsset* asset : FAssets->Values()) out += asset->Log(AIndent + AIndent);
  return out;
}

// ===========================================================================
// TKorvaneAssetsGroupCollection

TKorvaneAssetsGroupCollection::TKorvaneAssetsGroupCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TKorvaneAssetsGroup::ClassInfo()) {}

// Finds the package from the owner, directly or through an asset's group, and so level by level
// for nested sub-groups.
TKorvaneAssetsPackage* TKorvaneAssetsGroupCollection::Package() const {
  TPersistent* owner = Owner();
  if (auto* package = dynamic_cast<TKorvaneAssetsPackage*>(owner)) return package;
  if (auto* asset = dynamic_cast<TKorvaneAsset*>(owner)) {
    // FreeOrphan brings about this state by clearing the asset's group. DoModify catches the
    // exception and carries on as if there were no package.
    if (!asset->Group())
      throw Exception("Unexpected group collection owner. Asset owner set, but group not assigned");
    return asset->Group()->GetPackage();
  }
  // Has to come before the last message, which asks the owner for its class name.
  if (!owner) throw Exception("Unexpected group collection owner. Only package or asset allowed, but not assigned");
  throw Exception(Format("Unexpected group collection owner. Only package or asset allowed, but %s found",
                         {owner->ClassName()}));
}

}  // namespace Korvane
