// Asset packages, the asset manager, and package file names.
#include "lib/assets/Korvane.AssetsManager.Detail.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Utils.Dialogs.h"
#include "platform/objects/Application.h"
#include "platform/native/Os.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

using namespace AssetsDetail;

// Keeps packages of asset groups and ties a package to an archive that is opened on demand or by a
// load. The manager owns the package collection and the archive references, and a package reaches
// it through its collection's owner, so loading needs a manager. A load closes the old archive,
// clears the groups, reads those found in the new archive and then adds the missing default
// groups. Before and after events frame the changes; their handlers may free the package, hence
// the life checks that follow. The path helpers at the end expand folder placeholders and test for
// write access.
KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsPackage, "Korvane.AssetsManager", [](TClassBuilder<TKorvaneAssetsPackage>& B) {
  B.Property("DisplayName", &TKorvaneAssetsPackage::DisplayName, &TKorvaneAssetsPackage::SetDisplayName).Default("");
  B.Property("Filename", &TKorvaneAssetsPackage::GetFilename, &TKorvaneAssetsPackage::SetFilename).Default("");
  B.Property("Groups", &TKorvaneAssetsPackage::Groups, &TKorvaneAssetsPackage::SetGroups);
  B.Property("OnModifyBefore", &TKorvaneAssetsPackage::OnModifyBefore, &TKorvaneAssetsPackage::OnModifyBefore);
  B.Property("OnModifyAfter", &TKorvaneAssetsPackage::OnModifyAfter, &TKorvaneAssetsPackage::OnModifyAfter);
  // A second name for OnModifyAfter: both use the same field, and Stored(false) keeps the handler
  // from being streamed twice.
  B.Property("OnModify", &TKorvaneAssetsPackage::OnModifyAfter, &TKorvaneAssetsPackage::OnModifyAfter).Stored(false);
})
KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsPackageCollection, "Korvane.AssetsManager")
KORVANE_IMPLEMENT_CLASS(TKorvaneAssetsManager, "Korvane.AssetsManager", [](TClassBuilder<TKorvaneAssetsManager>& B) {
  B.Property("LOD", &TKorvaneAssetsManager::LOD, &TKorvaneAssetsManager::SetLOD)
      .Default(TKorvaneLevelOfDetail::LowQuality);
  B.Property("Packages", &TKorvaneAssetsManager::Packages, &TKorvaneAssetsManager::SetPackages);
})

// ===========================================================================
// TKorvaneAssetsPackageCollection

TKorvaneAssetsPackageCollection::TKorvaneAssetsPackageCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TKorvaneAssetsPackage::ClassInfo()) {}

// The static cast holds because the constructor hands TKorvaneAssetsPackage's class info to the
// base as the item class.
TKorvaneAssetsPackage* TKorvaneAssetsPackageCollection::Items(int AIndex) const {
  return static_cast<TKorvaneAssetsPackage*>(TCollection::Items(AIndex));
}

// Null when the collection's owner is not an assets manager; callers have to check.
TKorvaneAssetsManager* TKorvaneAssetsPackageCollection::Manager() const {
  return dynamic_cast<TKorvaneAssetsManager*>(Owner());
}

// ===========================================================================
// TKorvaneAssetsPackage

TKorvaneAssetsPackage::TKorvaneAssetsPackage(TCollection* ACollection) : TCollectionItem(ACollection) {
  // Gives a new package its GUID, group collection and default groups. Initialize can run again
  // later, as AddEmptyPackage and the load methods do.
  Initialize();
}

TKorvaneAssetsPackage::~TKorvaneAssetsPackage() {
  // A destructor cannot pass on what a handler raises: the application
  // reports it (the package, going, is no sender).
  try {
    Close();
  } catch (...) {
    Application->HandleException(nullptr);
  }
  if (FGroups) {
    FGroups->Clear();
    FGroups->Free();
    FGroups = nullptr;
  }
}

// Returns false when the package or the item shown did not outlive the handler. After false a
// caller must return at once, without touching a member. If the item is the package itself, the
// result of Fire already covers it, so no second watch is taken.
bool TKorvaneAssetsPackage::DoModify(bool ABefore, TKorvanePackageEvent AEvent, TObject* AItem) {
  // The handler may free this package or the item shown.
  const TLifeWatch item = AItem && AItem != this ? AItem->Life() : TLifeWatch();
  if (!Fire(ABefore ? OnModifyBefore : OnModifyAfter, this, this, AEvent, AItem)) return false;
  return !AItem || AItem == this || item.Alive();
}

// Can be repeated: the GUID and the collection are made only while FGroups is null, and AddGroup
// returns a group that already exists. A later call therefore adds just the default groups that
// are missing.
void TKorvaneAssetsPackage::Initialize() {
  if (!DoModify(true, TKorvanePackageEvent::PackageInitialize, this)) return;
  if (!FGroups) {
    FGUID = TGUID::NewGuid();
    FGroups = TKorvaneAssetsGroupCollection::Create(this);
  }
  // AddGroup raises events of its own, so a handler can end the package between two groups; the
  // loop must then stop before it uses a member again.
  const TLifeWatch life = Life();
  for (TKorvaneAssetClass c : AssetGroupClasses()) {
    AddGroup(c);
    if (!life.Alive()) return;
  }
  DoModify(false, TKorvanePackageEvent::PackageInitialize, this);
}

TKorvaneAssetsManager* TKorvaneAssetsPackage::GetManager() const {
  auto* collection = dynamic_cast<TKorvaneAssetsPackageCollection*>(Collection());
  return collection ? collection->Manager() : nullptr;
}

void TKorvaneAssetsPackage::SetDisplayName(const std::string& AValue) {
  if (!DoModify(true, TKorvanePackageEvent::PackageName, this)) return;
  FDescr = AValue;
  DoModify(false, TKorvanePackageEvent::PackageName, this);
}

// Opens the archive on first use and keeps it in FArchive until Close. A package without a file
// name gets an archive in memory under its display name. Raises an exception when there is no
// manager or the manager has no archive references.
TKorvaneArchiveReference* TKorvaneAssetsPackage::GetArchive() {
  if (FArchive) return FArchive;
  TKorvaneAssetsManager* manager = GetManager();
  if (!manager) throw Exception("missing assets manager reference in package");
  if (!manager->ArchiveReferences()) throw Exception("missing archive references in assets manager");
  FArchive = FFilename.empty() ? manager->ArchiveReferences()->CreateArchiveInMemory(FDescr)
                               : manager->ArchiveReferences()->CreateArchiveByFilename(FFilename);
  return FArchive;
}

void TKorvaneAssetsPackage::Close() {
  if (!FArchive) return;
  TKorvaneArchiveReference* archive = FArchive;
  // The member is emptied before DecRef, so code that runs during the release finds no archive
  // here, and a second Close does nothing.
  FArchive = nullptr;
  archive->DecRef();
}

// Setting the name also loads the package. An empty name is just stored, and without a manager the
// name is kept but nothing is loaded. The name stays as given, placeholders included; the expanded
// form serves for the checks and the load.
void TKorvaneAssetsPackage::SetFilename(const std::string& AValue) {
  FFilename = AValue;
  if (AValue.empty()) return;
  const std::string working = ExpandPathPlaceholders(AValue);
  const std::string folder = ExtractFileDir(working);
  if (!HasWriteAccess(folder)) {
    // The name is dropped before the exception, so a refused file name is not left in the property
    // and Refresh will not try it again.
    FFilename.clear();
    throw Exception("Failed to read/write package - missing write-access in folder: " + folder);
  }
  TKorvaneAssetsManager* manager = GetManager();
  if (!manager) return;
  // At design time an existing file is loaded from within a progress form. The other cases go on
  // to the direct load below, which also takes a file that does not exist yet, provided its folder
  // exists or the name has no folder part.
  if (FileExists(working) && manager->ComponentState().Contains(csDesigning)) {
    TProgressForm::Open("Please wait, loading package ...", [this, working](TProgressForm*) { LoadFromFile(working); });
    return;
  }
  if (FileExists(working) || folder.empty() || DirectoryExists(folder)) LoadFromFile(working);
}

void TKorvaneAssetsPackage::Refresh() {
  // SetFilename writes FFilename while it still reads its argument, so it is handed a copy and not
  // the member itself.
  if (!FFilename.empty()) SetFilename(std::string(FFilename));
}

namespace {

// The asset class of the default group of that name, nil for other names.
TKorvaneAssetClass DefaultGroupClass(const std::string& AName) {
  for (TKorvaneAssetClass c : AssetGroupClasses())
    if (TKorvaneAsset::GetGroupDescr(c) == AName) return c;
  return nullptr;
}

}  // namespace

// Goes through the archive's file names and rebuilds groups and assets from them. The first name
// in a folder brings its group in, from group.json or as a default group; later names find that
// group by its index. Names in a folder that is neither are skipped. Does nothing without an open
// archive.
void TKorvaneAssetsPackage::LoadGroupsFromArchive() {
  if (!FArchive) return;
  TKorvaneArchiveReference* archive = FArchive;
  // The archive stays open for the whole load. A handler told of an added
  // group or asset may free this package or the archive: the load ends.
  const TLifeWatch life = Life(), archiveLife = archive->Life();
  archive->BeginBatch();
  try {
    for (const std::string& name : archive->FileNames()) {
      if (!life.Alive() || !archiveLife.Alive()) break;
      const std::vector<std::string> parts = SplitArchivePath(name);
      const std::string& first = parts[0];
      TKorvaneAssetsGroup* group = nullptr;
      const int index = GetGroupIndex(first);
      if (index >= 0) {
        group = FGroups->Items(index);
      } else if (archive->FileExists(first + "/group.json")) {
        group = TKorvaneAssetsGroup::LoadFromArchive(FGroups, archive, first);
      } else if (TKorvaneAssetClass cls = DefaultGroupClass(first)) {
        // A default group's folder without its descriptor: the group would
        // be added (and its descriptor written) anyway, so its assets are
        // read now rather than turning up after a save.
        group = AddGroup(cls);
      }
      if (!life.Alive() || !archiveLife.Alive()) break;
      if (!group) continue;
      // Matches names of the form group/id/asset.json: "Images/<id>/asset.json" splits into three
      // parts, and the asset is loaded from "Images/<id>". Deeper names, such as those of assets
      // in sub-groups, have more parts and are passed over here.
      if (parts.size() == 3 && name.find('.') != std::string::npos && parts[2] == "asset.json")
        TKorvaneAsset::LoadFromArchive(archive, group, parts[0] + "/" + parts[1]);
    }
  } catch (...) {
    // A failure while ending the batch is swallowed, so that the throw below passes on the error
    // that stopped the load.
    try {
      if (archiveLife.Alive()) archive->EndBatch();
    } catch (...) {
    }
    throw;
  }
  if (archiveLife.Alive()) archive->EndBatch();
}

// Replaces the content of the package by that of the file. The old archive is closed first, and
// Clear(false) empties the groups without deleting files in an archive. The life checks follow the
// steps whose handlers may free the package.
void TKorvaneAssetsPackage::LoadFromFile(const std::string& AFilename) {
  if (!DoModify(true, TKorvanePackageEvent::PackageLoad, this)) return;
  const TLifeWatch life = Life();
  Close();
  Clear(false);
  if (!life.Alive()) return;
  // A name with placeholders is kept if it expands to the file being loaded. With "{DOCS}a.pkg"
  // set and the documents folder's a.pkg loaded, FFilename remains "{DOCS}a.pkg"; for a different
  // file it takes on the new path.
  if (ExpandPathPlaceholders(FFilename) != AFilename) FFilename = AFilename;
  TKorvaneAssetsManager* manager = GetManager();
  if (!manager) throw Exception("missing assets manager reference in package on loading from file");
  if (!manager->ArchiveReferences())
    throw Exception("missing archive references in assets manager on loading from file");
  ReadingFile(AFilename, [&] {
    // FArchive has to be set before the groups are read, since LoadGroupsFromArchive works on that
    // member and returns at once when it is null.
    FArchive = manager->ArchiveReferences()->CreateArchiveByFilename(AFilename);
    LoadGroupsFromArchive();
  });
  if (!life.Alive()) return;
  // Comes after the load so that it adds only default groups the archive did not supply. Run
  // earlier, it would create them empty, GetGroupIndex would find them, and their group.json would
  // not be read.
  Initialize();
  if (!life.Alive()) return;
  DoModify(false, TKorvanePackageEvent::PackageLoad, this);
}

// Follows the same order as LoadFromFile, but the archive is opened from the stream under the
// display name, and FFilename is left as it was.
void TKorvaneAssetsPackage::LoadFromStream(TStream* AStream) {
  if (!DoModify(true, TKorvanePackageEvent::PackageLoad, this)) return;
  const TLifeWatch life = Life();
  Close();
  Clear(false);
  if (!life.Alive()) return;
  TKorvaneAssetsManager* manager = GetManager();
  if (!manager) throw Exception("missing assets manager reference in package on loading from stream");
  if (!manager->ArchiveReferences())
    throw Exception("missing archive references in assets manager on loading from stream");
  FArchive = manager->ArchiveReferences()->CreateArchiveByStream(FDescr, AStream);
  LoadGroupsFromArchive();
  if (!life.Alive()) return;
  Initialize();
  if (!life.Alive()) return;
  DoModify(false, TKorvanePackageEvent::PackageLoad, this);
}

// Writes through the open archive; if none is open, nothing is written. The second argument has no
// effect.
void TKorvaneAssetsPackage::SaveToFile(const std::string& AFilename, bool) {
  if (FArchive) FArchive->SaveToFile(this, AFilename);
}

void TKorvaneAssetsPackage::SaveToStream(TStream* AStream) {
  if (FArchive) FArchive->SaveToStream(this, AStream);
}

// Empties the groups and, if asked, first deletes the files of the open archive. The deletion runs
// as one batch, which is ended on failure too; an error from EndBatch is then dropped in favour of
// the first one.
void TKorvaneAssetsPackage::Clear(bool ADeleteInArchive) {
  if (!DoModify(true, TKorvanePackageEvent::PackageClear, this)) return;
  if (ADeleteInArchive && FArchive) {
    TKorvaneArchiveReference* archive = FArchive;
    archive->BeginBatch();
    try {
      archive->DeleteFiles(archive->FileNames());
    } catch (...) {
      try {
        archive->EndBatch();
      } catch (...) {
      }
      throw;
    }
    archive->EndBatch();
  }
  if (FGroups && !Fire([this] { FGroups->Clear(); }, this)) return;
  DoModify(false, TKorvanePackageEvent::PackageClear, this);
}

// Copies the GUID, the display name and the groups, but neither the file name nor the archive. As
// the GUID is shared afterwards, GetPackage with that GUID returns whichever of the two comes
// first in the collection. Sources of another class go to the inherited method.
void TKorvaneAssetsPackage::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TKorvaneAssetsPackage*>(ASource);
  if (!source) {
    TCollectionItem::Assign(ASource);
    return;
  }
  if (!DoModify(true, TKorvanePackageEvent::PackageAssign, source)) return;
  FGUID = source->FGUID;
  if (!Fire([&] { SetDisplayName(source->FDescr); }, this)) return;
  if (FGroups && source->FGroups && !Fire([&] { FGroups->Assign(source->FGroups); }, this)) return;
  DoModify(false, TKorvanePackageEvent::PackageAssign, source);
}

// Copies the given groups into the package's own collection and does not take over the pointer.
// Passing the package's own collection raises the events but changes nothing.
void TKorvaneAssetsPackage::SetGroups(TKorvaneAssetsGroupCollection* AValue) {
  if (!DoModify(true, TKorvanePackageEvent::GroupAssign, FGroups)) return;
  if (!FGroups && !Fire([this] { Initialize(); }, this)) return;
  if (AValue != FGroups && !Fire([&] { FGroups->Assign(AValue); }, this)) return;
  DoModify(false, TKorvanePackageEvent::GroupAssign, FGroups);
}

// Adds up the instance sizes of the package and its collection and what each group reports. The
// open archive is not counted.
Int64 TKorvaneAssetsPackage::GetSize() {
  Int64 size = static_cast<Int64>(InstanceSize());
  if (FGroups) {
    size += static_cast<Int64>(FGroups->InstanceSize());
    for (int i = 0; i < FGroups->Count(); ++i) size += FGroups->Items(i)->GetSize();
  }
  return size;
}

void TKorvaneAssetsPackage::SetUserLoadOptions(const TKorvaneLoadOptions& AOpts) {
  FUserOptions = AOpts;
  FUserOptionsSet = true;
}

// Clears the flag and also resets the options, so that no earlier values linger behind an unset
// flag.
void TKorvaneAssetsPackage::UnsetUserLoadOptions() {
  FUserOptionsSet = false;
  FUserOptions = TKorvaneLoadOptions();
}

std::string TKorvaneAssetsPackage::Log() {
  std::string out = Format("%s (%s)\r\n", {FDescr, FFilename});
  if (FGroups)
    for (int i = 0; i < FGroups->Count(); ++i) out += FGroups->Items(i)->Log("    ");
  return out;
}

// Returns the group of the class's default name, creating it if needed. The before event is raised
// even if the group exists, but the after event only for a new one. Null means that a handler
// freed the package or the new group, or that there is no collection.
TKorvaneAssetsGroup* TKorvaneAssetsPackage::AddGroup(TKorvaneAssetClass AClass) {
  if (!DoModify(true, TKorvanePackageEvent::GroupAdd, nullptr)) return nullptr;
  if (!FGroups) return nullptr;
  const std::string name = TKorvaneAsset::GetGroupDescr(AClass);
  const int index = GetGroupIndex(name);
  if (index >= 0) return FGroups->Items(index);
  TKorvaneAssetsGroup* group = TKorvaneAssetsGroup::CreateForAsset(FGroups, AClass);
  group->SetDisplayName(name);
  return DoModify(false, TKorvanePackageEvent::GroupAdd, group) ? group : nullptr;
}

// The index goes through GetGroup, so for low values the name decides which group is freed. Both
// events are raised even if no group was found, and they show no item.
void TKorvaneAssetsPackage::RemoveGroup(int AIdx) {
  if (!DoModify(true, TKorvanePackageEvent::GroupRemove, nullptr)) return;
  if (TKorvaneAssetsGroup* g = GetGroup(AIdx); g && !Fire([g] { g->Free(); }, this)) return;
  DoModify(false, TKorvanePackageEvent::GroupRemove, nullptr);
}

void TKorvaneAssetsPackage::RemoveGroup(const std::string& ADescr) {
  if (!DoModify(true, TKorvanePackageEvent::GroupRemove, nullptr)) return;
  if (TKorvaneAssetsGroup* g = GetGroup(ADescr); g && !Fire([g] { g->Free(); }, this)) return;
  DoModify(false, TKorvanePackageEvent::GroupRemove, nullptr);
}

void TKorvaneAssetsPackage::ClearGroup(int AIdx, bool ADeleteInArchive) {
  if (TKorvaneAssetsGroup* g = GetGroup(AIdx)) g->Clear(ADeleteInArchive);
}

// Returns null for an index out of range. Positions 0 to 9 are also fixed ids: the group there
// must bear the current or the legacy name for that id, otherwise the group is looked up by those
// names. If group 2 is gone and group 3 has moved up, index 2 does not return the wrong group.
TKorvaneAssetsGroup* TKorvaneAssetsPackage::GetGroup(int AIdx) const {
  if (!FGroups || AIdx < 0 || AIdx >= FGroups->Count()) return nullptr;
  TKorvaneAssetsGroup* group = FGroups->Items(AIdx);
  if (AIdx < 10) {
    const std::string name = group->DisplayName();
    if (name != AssetGroupNames[AIdx] && name != LegacyAssetGroupNames[AIdx]) {
      Log::d("invalid group id <> name correlation found for \"%s\"", {name});
      if (TKorvaneAssetsGroup* current = GetGroup(AssetGroupNames[AIdx])) return current;
      return GetGroup(LegacyAssetGroupNames[AIdx]);
    }
  }
  return group;
}

TKorvaneAssetsGroup* TKorvaneAssetsPackage::GetGroup(const std::string& ADescr) const {
  const int index = GetGroupIndex(ADescr);
  return index < 0 ? nullptr : FGroups->Items(index);
}

// Names are compared exactly, case included, and the first match wins. Returns -1 if there is none
// or no collection exists, which GetGroup relies on before it uses FGroups.
int TKorvaneAssetsPackage::GetGroupIndex(const std::string& ADescr) const {
  if (!FGroups) return -1;
  for (int i = 0; i < FGroups->Count(); ++i)
    if (FGroups->Items(i)->DisplayName() == ADescr) return i;
  return -1;
}

int TKorvaneAssetsPackage::GetGroupIndex(const TKorvaneAssetsGroup* AGroup) const {
  if (!FGroups) return -1;
  for (int i = 0; i < FGroups->Count(); ++i)
    if (FGroups->Items(i) == AGroup) return i;
  return -1;
}

// The extension is lower-cased before the test. Where several groups support it, the first in the
// collection is returned.
TKorvaneAssetsGroup* TKorvaneAssetsPackage::GetGroupByExtension(const std::string& AExt) const {
  if (!FGroups) return nullptr;
  const std::string ext = LowerCase(AExt);
  for (int i = 0; i < FGroups->Count(); ++i)
    if (TKorvaneAsset::IsExtensionSupported(FGroups->Items(i)->AssetClass(), ext)) return FGroups->Items(i);
  return nullptr;
}

// Searches just the group that handles the file's extension; an asset held in a different group is
// not found. Unlike AddAssetFromFile, it creates no group.
TKorvaneAsset* TKorvaneAssetsPackage::FindAsset(const std::string& AFilename, bool AStrictFilename) const {
  TKorvaneAssetsGroup* group = GetGroupByExtension(FileExtension(AFilename));
  return group ? group->FindAssetByFilename(AFilename, AStrictFilename) : nullptr;
}

// Prefers an existing group that supports the extension and otherwise adds the default group of
// the matching asset class. An unsupported extension raises an exception.
TKorvaneAsset* TKorvaneAssetsPackage::AddAssetFromFile(const std::string& AFilename) {
  if (!FGroups) return nullptr;
  const std::string ext = LowerCase(FileExtension(AFilename));
  TKorvaneAssetsGroup* group = GetGroupByExtension(ext);
  if (!group) {
    TKorvaneAssetClass cls = TKorvaneAsset::GetSupportedAssetClass(ext);
    if (!cls)
      throw EKorvaneAssetsException(
          Format("no valid asset group for this media type found: %s [\"%s\"]", {AFilename, ext}));
    group = AddGroup(cls);
    // Null can mean that a handler freed this package, so the message is built from the argument
    // and a local, not from members.
    if (!group)
      throw EKorvaneAssetsException(
          Format("no valid asset group for this media type added: %s [\"%s\"]", {AFilename, ext}));
  }
  return group->GetAssetFromFile(AFilename, false);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromId(int AGroup, const TGUID& AId) {
  TKorvaneAssetsGroup* g = GetGroup(AGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AGroup, GUIDToString(AId)}));
  return g->GetAssetFromId(AId);
}

// With an owner, the group number refers to the owner's sub-groups; without one, to the package's
// groups. A missing group raises an exception either way.
TKorvaneAsset* TKorvaneAssetsPackage::GetOwnerAssetFromId(TKorvaneAsset* AOwner, int AGroup, const TGUID& AId) {
  if (!AOwner) return GetAssetFromId(AGroup, AId);
  TKorvaneAssetsGroup* g = AOwner->GetSubGroup(AGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AGroup, GUIDToString(AId)}));
  return g->GetAssetFromId(AId);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromFile(int AGroup, const std::string& AFilename) {
  TKorvaneAssetsGroup* g = GetGroup(AGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AGroup, AFilename}));
  return g->GetAssetFromFile(AFilename, false);
}

// An unknown group name yields null here, whereas the overload that takes a group number raises an
// exception.
TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename) {
  TKorvaneAssetsGroup* g = GetGroup(AGroupName);
  return g ? g->GetAssetFromFile(AFilename, false) : nullptr;
}

TKorvaneAsset* TKorvaneAssetsPackage::GetOwnerAssetFromFile(TKorvaneAsset* AOwner, int AGroup,
                                                            const std::string& AFilename) {
  if (!AOwner) return GetAssetFromFile(AGroup, AFilename);
  TKorvaneAssetsGroup* g = AOwner->GetSubGroup(AGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AGroup, AFilename}));
  return g->GetAssetFromFile(AFilename, false);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetAssetFromStream(int AGroup, const std::string& AFilename, TStream* AStream) {
  TKorvaneAssetsGroup* g = GetGroup(AGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AGroup, AFilename}));
  return g->GetAssetFromStream(AFilename, AStream, false);
}

TKorvaneAsset* TKorvaneAssetsPackage::GetOwnerAssetFromStream(TKorvaneAsset* AOwner, int AGroup,
                                                              const std::string& AFilename, TStream* AStream) {
  if (!AOwner) return GetAssetFromStream(AGroup, AFilename, AStream);
  TKorvaneAssetsGroup* g = AOwner->GetSubGroup(AGroup);
  if (!g) throw EKorvaneAssetsException(Format("invalid group name \"%d\" for asset \"%s\"", {AGroup, AFilename}));
  return g->GetAssetFromStream(AFilename, AStream, false);
}

// Descends two parts at a time, a group name and an asset id. For group/id/sub/id2/file the first
// round finds the outer asset with five parts left, drops two, and the second round returns the
// inner asset with three left. A path must have something after the last id: with two parts or
// fewer remaining, the result is null.
TKorvaneAsset* TKorvaneAssetsPackage::FindAssetByArchivePath(const std::string& APath) const {
  std::vector<std::string> parts = SplitArchivePath(APath);
  TKorvaneAsset* container = nullptr;
  for (;;) {
    // Groups and sub-groups are found by their names.
    TKorvaneAssetsGroup* group = container ? container->GetSubGroup(parts[0]) : GetGroup(parts[0]);
    if (!group || parts.size() <= 2) return nullptr;
    TKorvaneAsset* asset = group->GetAssetFromId(StringToGUID(parts[1]));
    if (!asset || parts.size() <= 3) return asset;
    parts.erase(parts.begin(), parts.begin() + 2);
    container = asset;
  }
}

// ===========================================================================
// TKorvaneAssetsManager

TKorvaneAssetsManager::TKorvaneAssetsManager(TComponent* AOwner) : TComponent(AOwner) {}

// The archive references are created before the packages, because packages obtain their archives
// through them.
void TKorvaneAssetsManager::Construct() {
  inherited::Construct();
  FArchiveReferences = TKorvaneArchiveReferences::Create(this);
  FPackages = TKorvaneAssetsPackageCollection::Create(this);
}

TKorvaneAssetsManager::~TKorvaneAssetsManager() {
  // Packages go before the archive references: the destructor of a package calls Close, which
  // still uses an archive obtained from them.
  if (FPackages) {
    FPackages->Clear();
    FPackages->Free();
    FPackages = nullptr;
  }
  if (FArchiveReferences) FArchiveReferences->Free();
  FArchiveReferences = nullptr;
}

void TKorvaneAssetsManager::SetPackages(TKorvaneAssetsPackageCollection* AValue) {
  if (AValue != FPackages) FPackages->Assign(AValue);
}

void TKorvaneAssetsManager::Refresh() {
  for (int i = 0; i < FPackages->Count(); ++i) FPackages->Items(i)->Refresh();
}

Int64 TKorvaneAssetsManager::GetSize() {
  if (!FPackages) return 0;
  Int64 size = static_cast<Int64>(InstanceSize()) + static_cast<Int64>(FPackages->InstanceSize());
  for (int i = 0; i < FPackages->Count(); ++i) size += FPackages->Items(i)->GetSize();
  return size;
}

// Adds a package to the collection, names it and initializes it. Naming and initializing raise
// events, so the package is watched throughout, and null is returned if a handler freed it.
TKorvaneAssetsPackage* TKorvaneAssetsManager::AddEmptyPackage(const std::string& ADescr) {
  if (!FPackages) return nullptr;
  auto* package = static_cast<TKorvaneAssetsPackage*>(FPackages->Add());
  const TLifeWatch life = package->Life();
  package->SetDisplayName(ADescr);
  if (!life.Alive()) return nullptr;
  package->Initialize();
  return life.Alive() ? package : nullptr;
}

int TKorvaneAssetsManager::GetPackageIndex(const TGUID& AGUID) const {
  if (!FPackages) return -1;
  for (int i = 0; i < FPackages->Count(); ++i)
    if (FPackages->Items(i)->GUID() == AGUID) return i;
  return -1;
}

// Display names need not be unique; the first package with the name is returned, and -1 if there
// is none. GetPackage and RemovePackage follow this choice.
int TKorvaneAssetsManager::GetPackageIndex(const std::string& ADescr) const {
  if (!FPackages) return -1;
  for (int i = 0; i < FPackages->Count(); ++i)
    if (FPackages->Items(i)->DisplayName() == ADescr) return i;
  return -1;
}

TKorvaneAssetsPackage* TKorvaneAssetsManager::GetPackage(const TGUID& AGUID) const {
  const int index = GetPackageIndex(AGUID);
  return index < 0 ? nullptr : FPackages->Items(index);
}

TKorvaneAssetsPackage* TKorvaneAssetsManager::GetPackage(const std::string& ADescr) const {
  const int index = GetPackageIndex(ADescr);
  return index < 0 ? nullptr : FPackages->Items(index);
}

void TKorvaneAssetsManager::RemovePackage(const TGUID& AGUID) {
  if (TKorvaneAssetsPackage* p = GetPackage(AGUID)) p->Free();
}

void TKorvaneAssetsManager::RemovePackage(const std::string& ADescr) {
  if (TKorvaneAssetsPackage* p = GetPackage(ADescr)) p->Free();
}

void TKorvaneAssetsManager::ClearPackages() {
  if (FPackages) FPackages->Clear();
}

// The new package is named after the file without its folder: "data/a.pkg" gives "a.pkg". Null
// means that a handler freed the package before the load was done.
TKorvaneAssetsPackage* TKorvaneAssetsManager::LoadPackageFromFile(const std::string& AFilename) {
  TKorvaneAssetsPackage* package = AddEmptyPackage(ExtractFileName(AFilename));
  if (!package) return nullptr;
  const TLifeWatch life = package->Life();
  package->LoadFromFile(AFilename);
  return life.Alive() ? package : nullptr;
}

// ===========================================================================
// Package file names

std::string ResolvePathPlaceholder(const std::string& AToken) {
  // Upper-casing makes the tokens case-insensitive. The folders returned end in a path delimiter,
  // so a file name can follow the token directly, as in "{DOCS}a.pkg".
  const std::string token = UpperCase(AToken);
  auto folder = [](const std::string& APath) { return IncludeTrailingPathDelimiter(APath); };
  if (token == "{HOME}") return folder(TPath::GetHomePath());
  // The inner call puts the delimiter before "assets", the outer one the delimiter after it:
  // "/home/u" becomes "/home/u/assets/".
  if (token == "{ASSETS}") return folder(folder(TPath::GetHomePath()) + "assets");
  if (token == "{DOCS}") return folder(TPath::GetDocumentsPath());
  if (token == "{LIB}") return folder(TPath::GetLibraryPath());
  if (token == "{PUBLIC}") return folder(TPath::GetSharedPath());
  if (token == "{DOWNLOADS}") return folder(TPath::GetDownloadsPath());
  if (token == "{SHARED_DOCS}") return folder(TPath::GetSharedDocumentsPath());
  if (token == "{SHARED_DOWNLOADS}") return folder(TPath::GetSharedDownloadsPath());
  // An unknown token is returned with its braces but in upper case: "{foo}" gives "{FOO}".
  return token;
}

std::string ExpandPathPlaceholders(const std::string& AName) {
  std::string name = AName;
  size_t i = 0;
  while (i < name.size()) {
    if (name[i] != '{') {
      ++i;
      continue;
    }
    const size_t close = name.find('}', i);
    // Without a closing brace the whole rest of the name is the token, and the scan ends after
    // this round.
    const std::string token = name.substr(i, close == std::string::npos ? std::string::npos : close - i + 1);
    const std::string folder = ResolvePathPlaceholder(token);
    // Every occurrence of the token, this one included; the scan goes on
    // behind the inserted text.
    std::string replaced = name.substr(0, i) + folder;
    // With "/l/" for {LIB}, "{LIB}a{LIB}b" starts with "/l/" and rest 5, finds the next token at
    // 6, appends "a/l/" and then "b", giving "/l/a/l/b". The search is case-sensitive; a "{lib}"
    // further on is resolved when the scan gets there.
    size_t rest = i + token.size();
    size_t next;
    while ((next = name.find(token, rest)) != std::string::npos) {
      replaced += name.substr(rest, next - rest) + folder;
      rest = next + token.size();
    }
    replaced += name.substr(rest);
    name = std::move(replaced);
    // Skipping the inserted text also guarantees an end: an unknown token comes back with its
    // braces and would otherwise be found at the same place again and again.
    i += folder.size();
  }
  // Runs last so that backslashes from the inserted folders are converted too. SetFilename hands
  // this form to LoadFromFile, which compares it with a fresh expansion of FFilename.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// Tests by really creating a file in the folder, with an empty name standing for the current
// directory. A failed creation and an exception both count as no access, so callers get a plain
// yes or no.
bool HasWriteAccess(const std::string& AFolder) {
  try {
    // A file without a name: nothing is left when the process ends
    // meanwhile, and no name of the folder's is in the way.
    int error = 0;
    const int handle = Native::CreateUnnamedFile(AFolder.empty() ? std::string(".") : AFolder, error);
    if (handle < 0) return false;
    Native::CloseFile(handle);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace Korvane
