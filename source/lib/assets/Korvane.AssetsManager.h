// Asset packages: the asset manager owns named packages; a package keeps
// groups of assets (one group per asset class by default) in one zip archive,
// on disk or in memory, reached through a shared, reference-counted archive
// reference. Assets are models (definitions stored in the own model format),
// textures (stored as PNG) and raw bytes of other files; each asset may own
// sub-groups of its own. Every change reaches the archive at once.
//
// A decoded texture is limited by the texture limits of the loader at work on
// the thread (TKorvaneLoader's per-thread record).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/gameplay/Korvane.Utils.Inventory.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Json.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Component.h"
#include "platform/objects/Containers.h"
#include "platform/rtl/Kept.h"
#include "platform/objects/Persistent.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"

namespace Korvane {

class TKorvaneDialogueSystem;
class TKorvaneSkillSystem;
class TKorvaneAssetsGroup;
class TKorvaneAssetsGroupCollection;
class TKorvaneAssetsPackage;
class TKorvaneAssetsManager;
class TKorvaneArchiveReference;
class TKorvaneModelAsset;

enum class TAssetImportFlag { StrictFileName, Cached };
using TAssetImportFlags = TSet<TAssetImportFlag>;

// A class of assets (TKorvaneAsset or a descendant).
using TKorvaneAssetClass = TClass;

enum class TKorvanePackageEvent {
  PackageModified,
  PackageInitialize,
  PackageClear,
  PackageName,
  PackageLoad,
  PackageAssign,
  GroupsModified,
  GroupAssign,
  GroupAdd,
  GroupRemove,
  GroupClear,
  AssetsModified,
  AssetAdd,
  AssetRemove,
  AssetClear,
};
// (sender: the package, event, item)
using TOnPackageEvent = TEvent<void(TObject*, TKorvanePackageEvent, TObject*)>;

enum class TKorvaneLevelOfDetail { LowQuality, MediumQuality, HighQuality, ExcellentQuality };
KORVANE_ENUM(TKorvaneLevelOfDetail, "LowQuality", "MediumQuality", "HighQuality", "ExcellentQuality")

KORVANE_DECLARE_EXCEPTION(EKorvaneAssetsException, EAbort);

// One asset. Without a group it belongs to no package.
class TKorvaneAsset : public TPersistent {
  KORVANE_CLASS(TKorvaneAsset, TPersistent)
 public:
  // Stores the group (may be nil), creates the sub-group collection and makes
  // a new id.
  explicit TKorvaneAsset(TKorvaneAssetsGroup* AGroup = nullptr);
  ~TKorvaneAsset() override;

  TKorvaneAssetsGroup* Group() const { return FGroup; }
  TKorvaneAssetsGroupCollection* SubGroups() const { return FSubGroups; }
  const TGUID& Id() const { return FId; }
  void SetId(const TGUID& AValue) { FId = AValue; }
  const std::string& Filename() const { return FFilename; }
  const std::string& Extension() const { return FExtension; }
  void SetExtension(const std::string& AValue) { FExtension = AValue; }
  bool Cached() const { return FCached; }
  bool IsStandalone() const { return FIsStandalone; }
  void SetIsStandalone(bool AValue) { FIsStandalone = AValue; }

  // An asset of AClass (an asset class that can be instantiated) in AGroup;
  // nil for any other class.
  static TKorvaneAsset* CreateAsset(TKorvaneAssetClass AClass, TKorvaneAssetsGroup* AGroup);

  // The class-level answers of the asset classes: group id, group name and
  // supported extensions (lower case with the dot); -1, "" and none for a
  // class that is no concrete asset class.
  static int GetGroupId(TKorvaneAssetClass AClass);
  static std::string GetGroupDescr(TKorvaneAssetClass AClass);
  static const std::vector<std::string>& GetSupportedExtensions(TKorvaneAssetClass AClass);
  // Exact comparison with the class's list.
  static bool IsExtensionSupported(TKorvaneAssetClass AClass, const std::string& AExt);
  // The first class of AssetGroupClasses supporting AExt, or nil.
  static TKorvaneAssetClass GetSupportedAssetClass(const std::string& AExt);
  // The class registered under the qualified name ("Korvane.AssetsManager.
  // TKorvaneModelAsset") when it is an asset class, else nil.
  static TKorvaneAssetClass FindAssetClass(const std::string& AQualifiedName);
  // The class-level imports of AClass into AGroup (the new or found asset,
  // or nil): see the source file for each class.
  static TKorvaneAsset* ImportFromFile(TKorvaneAssetClass AClass, TKorvaneAssetsGroup* AGroup,
                                       const std::string& AFilename, TAssetImportFlags AFlags);
  static TKorvaneAsset* ImportFromStream(TKorvaneAssetClass AClass, TKorvaneAssetsGroup* AGroup,
                                         const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags);

  // The group's archive path, "/" and the braced GUID.
  virtual std::string GetArchivePath();
  // AFolder + "/asset.json".
  static std::string GetDescriptorPath(const std::string& AFolder);
  // Writes the descriptor (and the group's descriptor and assets first when
  // the group's is missing), then every sub-group.
  virtual void SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath);
  // Reads the data entry; nothing in the base.
  virtual void LoadDataFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AAssetPath);
  // Re-creates the asset of the descriptor below AAssetPath in AGroup (or
  // takes the one of that id already there), then its sub-groups' assets.
  static TKorvaneAsset* LoadFromArchive(TKorvaneArchiveReference* AArchive, TKorvaneAssetsGroup* AGroup,
                                        const std::string& AAssetPath);

  // Opens the file for reading and imports it with ImportFromStream; file
  // errors propagate.
  virtual void ImportFromFile(const std::string& AFilename, TAssetImportFlags AFlags);
  virtual void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) = 0;
  // Writes the asset into its package's archive now (nothing without one).
  void UpdateInArchive();
  // The object's size plus two bytes per character of Filename.
  virtual Int64 GetSize();
  // "Type", "Id" (braced GUID), "Version" "1.3", "Filename" (URL-encoded),
  // "Extension".
  virtual std::unique_ptr<TJSONObject> ToJSON();
  // "Id" must be present (else Exception "failed to load asset - id not
  // set") and GUID text (EConvertError); "Filename" (URL-decoded) and
  // "Extension" when present.
  virtual void FromJSON(const TJSONObject* AValue);

  // Sub-groups.
  TKorvaneAssetsGroup* AddSubGroup(TKorvaneAssetClass AClass);
  void RemoveSubGroup(int AIdx);
  void RemoveSubGroup(const std::string& ADescr);
  void ClearSubGroup(int AIdx);
  TKorvaneAssetsGroup* GetSubGroup(int AIdx) const;
  TKorvaneAssetsGroup* GetSubGroup(const std::string& ADescr) const;
  int GetSubGroupIndex(const std::string& ADescr) const;
  int GetSubGroupIndex(const TKorvaneAssetsGroup* ASubGroup) const;
  TKorvaneAssetsGroup* GetSubGroupByExtension(const std::string& AExt) const;
  TKorvaneAsset* FindSubAsset(const std::string& AFilename, bool AStrictFilename) const;
  bool SubAssetExists(const std::string& AFilename, bool AStrictFilename) const {
    return FindSubAsset(AFilename, AStrictFilename) != nullptr;
  }
  TKorvaneAsset* AddSubAssetFromFile(const std::string& AFilename);
  TKorvaneAsset* GetSubAssetFromId(int ASubGroup, const TGUID& AId);
  TKorvaneAsset* GetSubAssetFromFile(int ASubGroup, const std::string& AFilename);
  TKorvaneAsset* GetSubAssetFromStream(int ASubGroup, const std::string& AFilename, TStream* AStream);
  // "<indent><Filename> (<Extension>)\r\n", then the sub-groups indented
  // twice as far.
  std::string Log(const std::string& AIndent) const;

 protected:
  friend class TKorvaneAssetsGroup;
  // Whether the data entry is in the archive; a missing one is logged with
  // the asset, which then loads empty.
  bool DataEntryExists(TKorvaneArchiveReference* AArchive, const std::string& AEntry) const;

  TKept<TKorvaneAssetsGroup> FGroup;  // its group, which owns it
  TKorvaneAssetsGroupCollection* FSubGroups = nullptr;
  TGUID FId;
  std::string FFilename;
  std::string FExtension;
  bool FCached = false;
  bool FIsStandalone = false;
  Integer FReadingFromArchive = 0;
};

// A texture: a source file decoded on first use, or a bitmap handed over.
class TKorvaneTextureAsset : public TKorvaneAsset {
  KORVANE_CLASS(TKorvaneTextureAsset, TKorvaneAsset)
 public:
  explicit TKorvaneTextureAsset(TKorvaneAssetsGroup* AGroup = nullptr) : TKorvaneAsset(AGroup) {}
  ~TKorvaneTextureAsset() override;

  const std::string& OriginalFilename() const { return FOriginalFilename; }
  // The decoded bitmap (see GetBitmap); never nil.
  TBitmap* Bitmap() { return GetBitmap(); }
  // Flips applied to the decoded bitmap by texture definitions: recorded
  // with the asset, so that definitions sharing it agree.
  TTextureFlippings AppliedFlips() const { return FAppliedFlips; }
  void SetAppliedFlips(TTextureFlippings AValue) { FAppliedFlips = AValue; }

  // The cached bitmap when there is one; else the PNG data entry of the
  // package's archive; else decoded from the source file (by its extension,
  // then the bare file name in the current folder), limited by the loading
  // thread's texture limits and kept. When nothing can be decoded the
  // result is an empty bitmap owned by the asset (two log lines tell why),
  // never nil. An extension that is missing, malformed or not decodable
  // raises EKorvaneAssetsException.
  virtual TBitmap* GetBitmap();
  // The bitmap of the data entry below the asset's folder in AArchive, or
  // nil (no archive, no entry). The caller owns it.
  virtual TBitmap* LoadBitmapFromArchive(TKorvaneArchiveReference* AArchive);
  // Raises EKorvaneAssetsException "AssetsManager.TextureAsset - filename
  // empty" for an empty name; records OriginalFilename (the full path when
  // the name is that of an existing file) and Filename; outside a group
  // takes the extension when none is set; decodes AStream only with the
  // Cached flag; then, in a group of a package, writes the asset (with the
  // decoded bitmap as its data) unless its descriptor is there.
  void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) override;
  // Takes over ABitmap as the cached bitmap: Cached and IsStandalone.
  virtual void ImportFromCachedBitmap(const std::string& AFilename, TBitmap* ABitmap);
  // Nothing when the data entry is there; else the descriptor and the
  // bitmap as PNG.
  void SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath) override;

  // The base descriptor plus "OriginalFilename" (URL-encoded).
  std::unique_ptr<TJSONObject> ToJSON() override;
  void FromJSON(const TJSONObject* AValue) override;

 protected:
  std::string FOriginalFilename;
  TBitmap* FCachedBitmap = nullptr;
  TTextureFlippings FAppliedFlips;
};

// A model: a definition read once through the loader registry and stored in
// the archive in the own model format's JSON variant without options (the
// header, then the definition's compact JSON text); entries that earlier
// versions stored as BSON with number blocks still load.
class TKorvaneModelAsset : public TKorvaneAsset {
  KORVANE_CLASS(TKorvaneModelAsset, TKorvaneAsset)
 public:
  // The ten default sub-groups, in group id order.
  explicit TKorvaneModelAsset(TKorvaneAssetsGroup* AGroup = nullptr);
  ~TKorvaneModelAsset() override;

  TModelDef* Model() const { return FModel; }
  // Takes AValue (owned from now on; a previous different definition is
  // freed), names this asset in it and, unless the asset is being read
  // from the archive, writes the asset into the archive.
  virtual void SetModel(TModelDef* AValue);

  // Reads the definition from AStream through the loader registry, then
  // writes the asset into the package's archive.
  void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) override;
  // Extension ".kvn", the base steps, then the definition as the data entry.
  void SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath) override;
  void LoadDataFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AAssetPath) override;
  Int64 GetSize() override;
  // Options of the asset's own file and extension, this asset and its
  // package, or the package's user options with those filled in.
  TKorvaneLoadOptions GetModelLoadOptions();

 protected:
  TModelDef* FModel = nullptr;
  // While a save runs: its depth, and the definition's text once made.
  int FSaveDepth = 0;
  std::unique_ptr<TMemoryStream> FExported;
};

// Raw bytes of a file kept in memory.
class TKorvaneStreamAsset : public TKorvaneAsset {
  KORVANE_CLASS(TKorvaneStreamAsset, TKorvaneAsset)
 public:
  explicit TKorvaneStreamAsset(TKorvaneAssetsGroup* AGroup = nullptr);
  ~TKorvaneStreamAsset() override;

  TMemoryStream* Stream() const { return FStream; }
  // Checks the name and extension, copies AStream from its position to its
  // end (the stream's size becomes that length) and writes the asset into
  // the package's archive.
  void ImportFromStream(const std::string& AFilename, TStream* AStream, TAssetImportFlags AFlags) override;
  void SaveToArchive(TKorvaneArchiveReference* AArchive, const std::string& AGroupPath) override;
  void LoadDataFromArchive(TKorvaneArchiveReference* AArchive, const std::string& AAssetPath) override;
  Int64 GetSize() override;

 protected:
  TMemoryStream* FStream = nullptr;
};

#define KORVANE_STREAM_ASSET(Name)                                                  \
  class Name : public TKorvaneStreamAsset {                                         \
    KORVANE_CLASS(Name, TKorvaneStreamAsset)                                        \
   public:                                                                          \
    explicit Name(TKorvaneAssetsGroup* AGroup = nullptr) : TKorvaneStreamAsset(AGroup) {} \
  };
KORVANE_STREAM_ASSET(TKorvaneAudioAsset)
KORVANE_STREAM_ASSET(TKorvaneVideoAsset)
KORVANE_STREAM_ASSET(TKorvaneMiscAsset)
// The inventory of the file, made on first read (none for an empty stream)
// and kept; a failed load keeps nothing and raises again on the next read.
class TKorvaneInventoryAsset : public TKorvaneStreamAsset {
  KORVANE_CLASS(TKorvaneInventoryAsset, TKorvaneStreamAsset)
 public:
  explicit TKorvaneInventoryAsset(TKorvaneAssetsGroup* AGroup = nullptr) : TKorvaneStreamAsset(AGroup) {}
  ~TKorvaneInventoryAsset() override;
  TKorvaneInventory* Inventory();

 private:
  TKorvaneInventory* FInventory = nullptr;
};
KORVANE_STREAM_ASSET(TKorvaneScriptAsset)
KORVANE_STREAM_ASSET(TKorvanePrefabAsset)
#undef KORVANE_STREAM_ASSET

// Stream assets that also offer the gameplay system read from their bytes:
// made on the first read of the accessor (none while the stream is empty),
// kept and freed by the asset. A failed read frees what it made and raises
// again on the next read.
class TKorvaneDialogueAsset : public TKorvaneStreamAsset {
  KORVANE_CLASS(TKorvaneDialogueAsset, TKorvaneStreamAsset)
 public:
  explicit TKorvaneDialogueAsset(TKorvaneAssetsGroup* AGroup = nullptr) : TKorvaneStreamAsset(AGroup) {}
  ~TKorvaneDialogueAsset() override;
  TKorvaneDialogueSystem* DialogueSystem();

 private:
  TKorvaneDialogueSystem* FDialogueSystem = nullptr;
};

class TKorvaneSkillsAsset : public TKorvaneStreamAsset {
  KORVANE_CLASS(TKorvaneSkillsAsset, TKorvaneStreamAsset)
 public:
  explicit TKorvaneSkillsAsset(TKorvaneAssetsGroup* AGroup = nullptr) : TKorvaneStreamAsset(AGroup) {}
  ~TKorvaneSkillsAsset() override;
  TKorvaneSkillSystem* SkillSystem();

 private:
  TKorvaneSkillSystem* FSkillSystem = nullptr;
};

// The classes of the default groups in group id order (model 0 ... skills 9).
const std::vector<TKorvaneAssetClass>& AssetGroupClasses();
extern const char* const AssetGroupNames[10];
extern const char* const LegacyAssetGroupNames[10];

// The assets of a group by id, in insertion order; the group frees an asset
// that leaves it.
class TKorvaneAssetDictionary : public TObject, public TDictionary<TGUID, TKorvaneAsset*> {
 public:
  // The object's life (the dictionary's own ends with it).
  using TObject::Life;
  explicit TKorvaneAssetDictionary(TKorvaneAssetsGroup* AGroup) : FGroup(AGroup) {}
  ~TKorvaneAssetDictionary() override { Clear(); }

 protected:
  // The group frees a removed asset, also when a handler raised.
  void ValueNotify(TKorvaneAsset* const& AValue, TCollectionNotification AAction) override;
  // The assets are freed as they are let go of (by ValueNotify), also those
  // no handler was told of.
  bool OwnsValues() const override { return true; }

 private:
  TKorvaneAssetsGroup* FGroup;
};

// A group of assets of one class, keyed by id.
class TKorvaneAssetsGroup : public TCollectionItem {
  KORVANE_CLASS(TKorvaneAssetsGroup, TCollectionItem)
 public:
  explicit TKorvaneAssetsGroup(TCollection* ACollection);
  ~TKorvaneAssetsGroup() override;
  // A new group at the end of ACollection, initialised with AAssetClass.
  static TKorvaneAssetsGroup* CreateForAsset(TCollection* ACollection, TKorvaneAssetClass AAssetClass);

  void Assign(TPersistent* ASource) override;
  void SetDisplayName(const std::string& AValue) override { FDescr = AValue; }

  TKorvaneAsset* OwnerAsset() const { return FOwnerAsset; }
  void SetOwnerAsset(TKorvaneAsset* AValue) { FOwnerAsset = AValue; }
  TKorvaneAssetClass AssetClass() const { return FAssetClass; }
  void SetAssetClass(TKorvaneAssetClass AValue) { FAssetClass = AValue; }
  // The class's short name; a group without a class takes the default class
  // of its index among the package's groups (0 to 9), else TKorvaneAsset.
  std::string GetAssetClassName() const;
  // A registered asset class by short name; an unregistered name gives
  // TKorvaneAsset; a registered class that is no asset class changes nothing.
  void SetAssetClassName(const std::string& AValue);
  TKorvaneAssetDictionary* Assets() const { return FAssets.get(); }

  TKorvaneAssetsPackage* GetPackage() const;
  TKorvaneAssetsPackage* Package() const { return GetPackage(); }
  int GetGroupIndex() const;
  int GroupIndex() const { return GetGroupIndex(); }
  // The group's name; for a sub-group the owner asset's path, "/" and it.
  std::string GetArchivePath() const;
  static std::string GetDescriptorPath(const std::string& AFolder);
  void SaveToArchive(TKorvaneArchiveReference* AArchive);
  // A group made from the descriptor AFolder + "/group.json" whose
  // "AssetClass" names an asset class, at the end of ACollection; else nil.
  static TKorvaneAssetsGroup* LoadFromArchive(TCollection* ACollection, TKorvaneArchiveReference* AArchive,
                                              const std::string& AFolder);

  void Initialize(TKorvaneAssetClass AAssetClass);
  TKorvaneAsset* FindAssetByFilename(const std::string& AFilename, bool AStrictFilename) const;
  TKorvaneAsset* GetAssetFromId(const TGUID& AId) const;
  TKorvaneAsset* GetAssetFromFile(const std::string& AFilename, bool AStrictFilename);
  TKorvaneAsset* GetAssetFromStream(const std::string& AFilename, TStream* AStream, bool AStrictFilename);
  void Clear(bool ADeleteInArchive);
  void Delete() { Clear(true); }
  TKorvaneAsset* AddEmptyAsset(const std::string& AFileName, bool AStrictFileName);
  TKorvaneAsset* AddEmptyAsset(const TGUID& AId);
  // False for nil and for an id already present (logged); raises for an
  // asset whose class is not exactly the group's.
  bool AddAsset(TKorvaneAsset* AAsset);
  Int64 GetSize();
  std::unique_ptr<TJSONObject> ToJSON();
  void FromJSON(const TJSONObject* AValue);
  std::string Log(const std::string& AIndent) const;

  // Fires AEvent at the group's package, if any; false when the handler
  // freed the group (with its package or manager): touch nothing of it then.
  bool DoModify(bool ABefore, TKorvanePackageEvent AEvent, TObject* AItem) const;

 protected:
  std::string GetDisplayName() const override { return FDescr; }

 private:
  friend class TKorvaneAssetDictionary;
  friend class TKorvaneAsset;
  void DoAssetNotify(TKorvaneAsset* AItem, TCollectionNotification AAction);
  // Takes out of the group an asset freed while it holds it.
  void ForgetAsset(TKorvaneAsset* AAsset);
  // Frees an asset let go of by a group that a handler freed meanwhile.
  static void FreeOrphan(TKorvaneAsset* AAsset);
  // Clear; with AEntries the archive entries to remove are added there for
  // the caller to remove, else they are removed at once.
  void Clear(bool ADeleteInArchive, std::vector<std::string>* AEntries);

  std::string FDescr;
  TKorvaneAsset* FOwnerAsset = nullptr;
  mutable TKorvaneAssetClass FAssetClass = nullptr;
  std::unique_ptr<TKorvaneAssetDictionary> FAssets;
};

// The groups of a package or the sub-groups of an asset.
class TKorvaneAssetsGroupCollection : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneAssetsGroupCollection, TOwnedCollection)
 public:
  explicit TKorvaneAssetsGroupCollection(TPersistent* AOwner);
  TKorvaneAssetsGroup* Items(int AIndex) const { return static_cast<TKorvaneAssetsGroup*>(TCollection::Items(AIndex)); }
  // The owning package, or the package of the owning asset's group; raises
  // for anything else.
  TKorvaneAssetsPackage* Package() const;
};

// The packages of a manager.
class TKorvaneAssetsPackageCollection : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneAssetsPackageCollection, TOwnedCollection)
 public:
  explicit TKorvaneAssetsPackageCollection(TPersistent* AOwner);
  TKorvaneAssetsPackage* Items(int AIndex) const;
  TKorvaneAssetsManager* Manager() const;
};

// A named, GUID-identified set of groups kept in one archive.
class TKorvaneAssetsPackage : public TCollectionItem {
  KORVANE_CLASS(TKorvaneAssetsPackage, TCollectionItem)
 public:
  explicit TKorvaneAssetsPackage(TCollection* ACollection);
  ~TKorvaneAssetsPackage() override;

  void Assign(TPersistent* ASource) override;
  void SetDisplayName(const std::string& AValue) override;

  TKorvaneArchiveReference* Archive() { return GetArchive(); }
  // The reference, created when missing or closed by the manager (in
  // memory without a file name).
  TKorvaneArchiveReference* GetArchive();
  bool HasArchive() const { return FArchive != nullptr; }
  const std::string& GetFilename() const { return FFilename; }
  const std::string& Filename() const { return FFilename; }
  // Stores the name; a non-empty one is expanded, probed for write access
  // and loaded (an existing file) or created (a new file in an existing
  // folder).
  void SetFilename(const std::string& AValue);
  const TGUID& GUID() const { return FGUID; }
  TKorvaneAssetsGroupCollection* Groups() const { return FGroups; }
  void SetGroups(TKorvaneAssetsGroupCollection* AValue);
  TKorvaneAssetsManager* GetManager() const;
  TKorvaneAssetsManager* Manager() const { return GetManager(); }

  void Initialize();
  void Close();
  void Refresh();
  void Clear(bool ADeleteInArchive);
  void Delete() { Clear(true); }
  Int64 GetSize();
  void LoadFromFile(const std::string& AFilename);
  void LoadFromStream(TStream* AStream);
  void SaveToFile(const std::string& AFilename, bool AAutoReopen = false);
  void SaveToStream(TStream* AStream);

  void SetUserLoadOptions(const TKorvaneLoadOptions& AOpts);
  void UnsetUserLoadOptions();
  bool UserLoadOptionsActive() const { return FUserOptionsSet; }
  const TKorvaneLoadOptions& UserLoadOptions() const { return FUserOptions; }
  std::string Log();

  TKorvaneAssetsGroup* AddGroup(TKorvaneAssetClass AClass);
  void RemoveGroup(int AIdx);
  void RemoveGroup(const std::string& ADescr);
  void ClearGroup(int AIdx, bool ADeleteInArchive);
  // The group at AIdx; for 0 to 9 a name that is neither the default nor
  // the legacy name of that id is logged and the group of the default (or
  // legacy) name is returned.
  TKorvaneAssetsGroup* GetGroup(int AIdx) const;
  TKorvaneAssetsGroup* GetGroup(const std::string& ADescr) const;
  int GetGroupIndex(const std::string& ADescr) const;
  int GetGroupIndex(const TKorvaneAssetsGroup* AGroup) const;
  TKorvaneAssetsGroup* GetGroupByExtension(const std::string& AExt) const;

  TKorvaneAsset* FindAsset(const std::string& AFilename, bool AStrictFilename) const;
  bool AssetExists(const std::string& AFilename) const { return FindAsset(AFilename, false) != nullptr; }
  // Reads the file into an asset of the group its extension belongs to (a
  // model, a texture, a sound...), adding the group when the package has
  // none; a file held already gives its asset. An extension no asset class
  // takes raises EKorvaneAssetsException.
  TKorvaneAsset* AddAssetFromFile(const std::string& AFilename);
  TKorvaneAsset* GetAssetFromId(int AGroup, const TGUID& AId);
  TKorvaneAsset* GetOwnerAssetFromId(TKorvaneAsset* AOwner, int AGroup, const TGUID& AId);
  TKorvaneAsset* GetAssetFromFile(int AGroup, const std::string& AFilename);
  TKorvaneAsset* GetAssetFromFile(const std::string& AGroupName, const std::string& AFilename);
  TKorvaneAsset* GetOwnerAssetFromFile(TKorvaneAsset* AOwner, int AGroup, const std::string& AFilename);
  TKorvaneAsset* GetAssetFromStream(int AGroup, const std::string& AFilename, TStream* AStream);
  TKorvaneAsset* GetOwnerAssetFromStream(TKorvaneAsset* AOwner, int AGroup, const std::string& AFilename,
                                         TStream* AStream);
  // The asset of an archive path (group/id[/sub-group/id...][/file]), or nil.
  TKorvaneAsset* FindAssetByArchivePath(const std::string& APath) const;

  // Fires the handler of ABefore or after when assigned; false when the
  // handler freed the package (with its manager): touch nothing of it then.
  bool DoModify(bool ABefore, TKorvanePackageEvent AEvent, TObject* AItem);

  TOnPackageEvent OnModifyBefore;
  TOnPackageEvent OnModifyAfter;

 protected:
  std::string GetDisplayName() const override { return FDescr; }

 private:
  void LoadGroupsFromArchive();

  // One reference counted in; the manager's CloseArchive may free it
  // meanwhile, and it then reads as none.
  TKept<TKorvaneArchiveReference> FArchive;
  std::string FFilename;
  TGUID FGUID;
  std::string FDescr;
  TKorvaneAssetsGroupCollection* FGroups = nullptr;
  bool FUserOptionsSet = false;
  TKorvaneLoadOptions FUserOptions;
};

// A shared, reference-counted, self-locking handle on one package archive.
// Every operation opens the zip object over the stream, acts and closes it
// again, so each change reaches the stream at once. While a package save or
// load, an import or an asset's write holds the reference (a batch), the
// zip object stays open: removed entries leave gaps that the end of the
// batch closes in one pass, and the directory is written once; the bytes
// are those of the step-by-step way. Between operations the directory is
// kept in memory and used again as long as the stream ends with exactly the
// bytes it had then, so an operation costs no read of the whole directory.
// What one entry of a package may inflate to: the JSON descriptors
// ("group.json", "asset.json") and the data entries of assets (tests and
// fuzzing lower them).
inline int64_t PackageDescriptorBudget = int64_t{64} << 20;
inline int64_t PackageDataBudget = int64_t{1} << 30;
// The most a package loaded from a stream that cannot tell its size (a
// pipe, an inflating stream) reads: an archive of 4 GiB, the most its
// 32-bit offsets reach, with its directory (less where the process cannot
// hold that much, ReaderBudget).
inline int64_t PackageStreamBudget = (int64_t{1} << 32) + (int64_t{1} << 24);

class TKorvaneArchiveReference : public TObject {
  KORVANE_CLASS(TKorvaneArchiveReference, TObject)
 public:
  TKorvaneArchiveReference(TKorvaneAssetsManager* AMngr, const std::string& AId);
  ~TKorvaneArchiveReference() override;

  TKorvaneAssetsManager* Manager() const { return FManager; }
  const std::string& Id() const { return FId; }
  int RefCount() const { return FRefCount.load(); }
  TZipFile* Archive() const { return FArchive.get(); }
  TStream* Stream() { return GetStream(); }
  bool IsOpened() { return GetIsOpened(); }
  std::vector<std::string> FileNames();

  virtual TStream* GetStream() = 0;
  virtual bool GetIsOpened();
  virtual void Open();
  virtual void Close();
  void CloseArchive();
  // Whether the archive holds an entry of exactly that name.
  virtual bool FileExists(const std::string& AFile);
  // AStream from its position to its end as a new deflated entry.
  virtual void AddFromStream(TStream* AStream, const std::string& APath);
  // The entry's bytes into AStream at its position, AStream rewound after;
  // a missing entry, or one that inflates to more than AMaxSize bytes,
  // raises EZipException.
  virtual void ReadToStream(const std::string& APath, TStream* AStream, TZipHeader& AHeader, int64_t AMaxSize);
  // The same entry's bytes in a read-only stream of their own at position
  // 0, without the copy into another stream (a loader reads them in place).
  // A refusal names the archive's file (ArchiveFile).
  std::unique_ptr<TStream> ReadEntry(const std::string& APath, TZipHeader& AHeader, int64_t AMaxSize);
  // Removes the entry of that name (the first of repeated names), if any.
  virtual void DeleteFile(const std::string& AFile);
  // Removes the entries of these names in one pass over the archive.
  void DeleteFiles(const std::vector<std::string>& AFiles);
  // The names that begin with APrefix, in the archive's order.
  std::vector<std::string> FileNames(const std::string& APrefix);
  // Every group of APckg writes itself into the archive.
  virtual void SaveToFile(TKorvaneAssetsPackage* APckg, const std::string& AFilename);
  virtual void SaveToStream(TKorvaneAssetsPackage* APckg, TStream* AStream);

  void IncRef();
  // One holder fewer; the last one's release removes the reference from its
  // registry, which frees it.
  void DecRef();

  // Keeps the archive open until the matching EndBatch (see the class).
  void BeginBatch();
  void EndBatch();

  // The lock of the reference (re-entrant).
  std::recursive_mutex& Lock() { return FLock; }
  // The operation or batch under way failed: what it changed must not reach
  // the archive's file (the file variant drops its new file at the last
  // Close).
  void Abandon() { FAbandon = true; }
  bool Batching() const { return FBatch > 0; }

 protected:
  friend class TKorvaneArchiveReferences;
  // The file the archive is, which its refusals name; "" when in memory.
  virtual std::string ArchiveFile() const { return {}; }
  // Opens the zip object over AStream when it is not open.
  void OpenZip(TStream* AStream);
  // Closes gaps and writes the directory; the zip object is kept aside
  // (suspended) for the next operation.
  void CloseZip();
  // Copies the whole of ASource to the file AFilename, which is replaced
  // only once the copy is complete (WriteFileReplacing).
  static void CopyToFile(TStream* ASource, const std::string& AFilename);

  TKorvaneAssetsManager* FManager;
  std::string FId;
  std::atomic<int> FRefCount{0};
  std::atomic<int> FOpenCount{0};
  std::unique_ptr<TZipFile> FArchive;
  // The zip object of the last operation with its directory, taken up again
  // by the next one when the stream still ends with that directory.
  std::unique_ptr<TZipFile> FSuspended;
  std::recursive_mutex FLock;
  int FBatch = 0;
  bool FAbandon = false;
  std::vector<std::pair<int64_t, int64_t>> FGaps;  // removed entries while batching
  // The last entry of each name removed while batching (its bytes are in a
  // gap until the batch ends).
  std::unordered_map<std::string, TZipHeader> FRemoved;
};

namespace AssetsDetail {

// The stream of an archive file: reads the file as it is until the first
// write (or resize), which copies it whole into a TFileReplaceStream beside
// it and goes on there. Commit puts that new file in the old one's place;
// freeing the stream without Commit removes it. A name with no file behind
// it starts as an empty new file.
class TArchiveFileStream : public TStream {
 public:
  explicit TArchiveFileStream(const std::string& AFileName);
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;
  void SetSize(int64_t ANewSize) override;
  // Whether a new file is being written.
  bool Changed() const { return FNew != nullptr; }
  void Commit();

 private:
  TStream* Current() { return FNew ? static_cast<TStream*>(FNew.get()) : FOld.get(); }
  void BeginChange();
  std::string FFileName;
  std::unique_ptr<TFileStream> FOld;
  std::unique_ptr<TFileReplaceStream> FNew;
};

}  // namespace AssetsDetail

// An archive file on disk, open only during an operation. The file is never
// changed while an operation writes: the first write of an operation (or
// batch) copies it into a new file beside it, which replaces it at the last
// Close (or is copied into it there, where a new file cannot stand in for
// it: see TFileReplaceStream), so a failed or abandoned change leaves the
// file as it was; where no new file can be made beside it, a change raises
// EFCreateError.
class TKorvaneFileArchiveReference : public TKorvaneArchiveReference {
  KORVANE_CLASS(TKorvaneFileArchiveReference, TKorvaneArchiveReference)
 public:
  using TKorvaneArchiveReference::TKorvaneArchiveReference;
  ~TKorvaneFileArchiveReference() override;
  TStream* GetStream() override;
  void Open() override;
  void Close() override;
  void SaveToFile(TKorvaneAssetsPackage* APckg, const std::string& AFilename) override;
  void SaveToStream(TKorvaneAssetsPackage* APckg, TStream* AStream) override;

 protected:
  std::string ArchiveFile() const override { return FId; }

 private:
  // Lets go of the file and of any new file, keeping nothing of what the
  // operation changed.
  void Discard();
  std::unique_ptr<AssetsDetail::TArchiveFileStream> FStream;
};

// An archive in a memory stream kept for the reference's life.
class TKorvaneInMemoryArchiveReference : public TKorvaneArchiveReference {
  KORVANE_CLASS(TKorvaneInMemoryArchiveReference, TKorvaneArchiveReference)
 public:
  using TKorvaneArchiveReference::TKorvaneArchiveReference;
  ~TKorvaneInMemoryArchiveReference() override;
  TStream* GetStream() override { return FStream.get(); }
  void Open() override;
  void Close() override;
  void SaveToFile(TKorvaneAssetsPackage* APckg, const std::string& AFilename) override;
  void SaveToStream(TKorvaneAssetsPackage* APckg, TStream* AStream) override;
  // The memory stream becomes AStream from its position to its end (nothing
  // for nil).
  void ApplyStream(TStream* AStream);

 private:
  std::unique_ptr<TMemoryStream> FStream;
};

// The registry of archive references of one manager, by id; it owns them.
class TKorvaneArchiveReferences : public TObject {
  KORVANE_CLASS(TKorvaneArchiveReferences, TObject)
 public:
  explicit TKorvaneArchiveReferences(TKorvaneAssetsManager* AMngr = nullptr);
  ~TKorvaneArchiveReferences() override;

  bool ArchiveExists(const std::string& AId);
  TKorvaneArchiveReference* GetArchive(const std::string& AId);
  TKorvaneArchiveReference* CreateArchiveByFilename(const std::string& AFileName);
  TKorvaneArchiveReference* CreateArchiveByStream(const std::string& AId, TStream* AStream);
  TKorvaneArchiveReference* CreateArchiveInMemory(const std::string& AId);
  void CloseArchive(const std::string& AId);
  void ClearArchives();
  int Count();
  // One holder of ARef fewer; at none the reference is removed and freed.
  void ReleaseReference(TKorvaneArchiveReference* ARef);

 private:
  TKorvaneAssetsManager* FManager;
  // Lock order: a reference's lock, then the registry's (a holder may give
  // its reference back while it works in it). The registry never takes a
  // reference's lock under its own: it reads a stream into a new reference
  // and frees the references it lets go of outside it.
  std::recursive_mutex FLock;
  TDictionary<std::string, TKorvaneArchiveReference*> FItems;
};

// The non-visual component that owns the packages.
class TKorvaneAssetsManager : public TComponent {
  KORVANE_CLASS(TKorvaneAssetsManager, TComponent)
 public:
  explicit TKorvaneAssetsManager(TComponent* AOwner);
  ~TKorvaneAssetsManager() override;

  TKorvaneArchiveReferences* ArchiveReferences() const { return FArchiveReferences; }
  TKorvaneLevelOfDetail LOD() const { return FLOD; }
  void SetLOD(TKorvaneLevelOfDetail AValue) { FLOD = AValue; }
  TKorvaneAssetsPackageCollection* Packages() const { return FPackages; }
  void SetPackages(TKorvaneAssetsPackageCollection* AValue);

  void Refresh();
  Int64 GetSize();
  // A new package with no assets, named ADescr (GetPackage finds it by that
  // name); models and assets are added to it, SaveToFile writes it.
  TKorvaneAssetsPackage* AddEmptyPackage(const std::string& ADescr);
  int GetPackageIndex(const TGUID& AGUID) const;
  int GetPackageIndex(const std::string& ADescr) const;
  TKorvaneAssetsPackage* GetPackage(const TGUID& AGUID) const;
  TKorvaneAssetsPackage* GetPackage(const std::string& ADescr) const;
  void RemovePackage(const TGUID& AGUID);
  void RemovePackage(const std::string& ADescr);
  void ClearPackages();
  // A package read from a file its SaveToFile wrote, added under the file's
  // name; models load from its assets (TKorvaneModel::LoadFromFile with the
  // package and the asset's file name).
  TKorvaneAssetsPackage* LoadPackageFromFile(const std::string& AFilename);

 protected:
  void Construct() override;

 private:
  TKorvaneArchiveReferences* FArchiveReferences = nullptr;
  TKorvaneLevelOfDetail FLOD = TKorvaneLevelOfDetail::LowQuality;
  TKorvaneAssetsPackageCollection* FPackages = nullptr;
};

// "{HOME}" and the other folder placeholders of package file names replaced
// by their folders (each with a trailing "/"), then every "\" made "/".
std::string ExpandPathPlaceholders(const std::string& AName);
// The folder of one placeholder token (upper-cased first); an unknown token
// comes back upper-cased.
std::string ResolvePathPlaceholder(const std::string& AToken);
// Whether a new file can be made in AFolder (the current folder when
// empty): makes one there without a name (Native::CreateUnnamedFile), gone
// when it is closed.
bool HasWriteAccess(const std::string& AFolder);

}  // namespace Korvane
