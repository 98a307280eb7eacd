// TKorvaneInventory: the item catalogue of a game (templates sorted into
// groups, manufacturers with their recipes, visual items) and the items a
// player holds (collectables), with the XML file form, collecting and
// dropping within limits, and timed manufacturing runs.
//
// Ownership: the inventory owns its five collections; each collection owns
// its entries; a manufacturer owns its ingredient lists and its runs; a run
// owns the collectables it consumed. Templates, groups and manufacturers
// taken out of the catalogue are destroyed once every reference the
// inventory holds to them (collectables, also those consumed by runs;
// ingredient, dependency and result entries; other templates' group,
// upgrade and downgrade links) has been cleared.
//
// Locking: every public operation of the inventory and of its entries holds
// the inventory's monitor (one lock for the whole catalogue, so there is a
// single lock order). Runs are driven by platform timers on the main thread.
//
// Host events (OnItemNotify, OnAddManufacturing, a manufacturer's OnNotify
// and OnProduced) may free, clear or change what raised them: the inventory,
// the entry they report, a run. Across every host event the run-time watches
// the inventory, the entries and the runs it still touches (their Life) and
// goes on only with those that live.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/KorvaneBase.h"
#include "lib/gameplay/Korvane.Utils.Language.h"
#include "lib/gameplay/Korvane.Utils.Parameters.h"
#include "lib/gameplay/Korvane.Xml.Node.h"
#include "platform/objects/Collections.h"
#include "platform/objects/Component.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Timers.h"
#include "platform/objects/Value.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Kept.h"
#include "platform/graphics/ImageList.h"
#include "platform/graphics/Types3D.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

class TKorvaneInventory;
class TKorvaneInventoryItemTemplate;
class TKorvaneInventoryCollectable;
class TKorvaneInventoryGroup;
class TKorvaneInventoryManufacturer;
class TKorvaneInventoryManufacturingProcess;
class TKorvaneInventoryLoadingCache;
class TKorvaneInventoryVisualItem;

enum class TKorvaneInventoryCollectState { None, Allowed, Collected, QuantityExceeded, Disabled, NotFound, Missing };
enum class TManufacturingProcessKind { NewItem, Upgrading, Downgrading };
KORVANE_ENUM(TManufacturingProcessKind, "NewItem", "Upgrading", "Downgrading")
// mntResultRefused: a result of a completed run could not be collected.
enum TManufacturingNotificationType { mntStarted, mntPaused, mntAborted, mntCompleted, mntProcessing, mntResultRefused };

using TKorvaneInventoryCollectables = std::vector<TKorvaneInventoryCollectable*>;

using TOnInventoryItemNotify =
    TEvent<void(TKorvaneInventory* AInventory, TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction)>;
using TOnInventoryAddManufacturing =
    TEvent<void(TKorvaneInventory* AInventory, TKorvaneInventoryManufacturingProcess* AProcess)>;
// Fills ADestBitmap with the image of AItem at level AResIdx; when assigned
// it alone loads images.
using TOnInventoryLoadResource =
    TEvent<void(TKorvaneInventory* AInventory, Integer AResIdx, const std::string& AResource,
                TKorvaneInventoryVisualItem* AItem, TBitmap* ADestBitmap)>;
using TOnManufacturingNotify = TEvent<void(TKorvaneInventoryManufacturer* AManufacturer,
                                           TKorvaneInventoryManufacturingProcess* AProcess,
                                           TManufacturingNotificationType AType)>;
using TOnManufacturingProduced = TEvent<void(TKorvaneInventoryManufacturer* AManufacturer,
                                             TKorvaneInventoryManufacturingProcess* AProcess,
                                             TKorvaneInventoryCollectable* AItem)>;

// Multilingual name of an entry: "lang" children written straight into the
// entry's "name" element.
class TKorvaneInventoryLanguageMap : public TKorvaneLanguageMap {
  KORVANE_CLASS(TKorvaneInventoryLanguageMap, TKorvaneLanguageMap)
 public:
  TKorvaneInventoryLanguageMap() = default;
  void ToXml(TQv_XmlElement* AParent);
};

// Typed parameters of an item: one "param" element per pair, the value as
// text; the text "(empty)" stands for the empty value.
class TKorvaneInventoryParameters : public TKorvaneParametersMap {
  KORVANE_CLASS(TKorvaneInventoryParameters, TKorvaneParametersMap)
 public:
  TKorvaneInventoryParameters() = default;
  void ToXml(TQv_XmlElement* AParent);
  void FromXml(TQv_XmlElement* ANode);
};

// A template and a quantity (an ingredient, dependency or result entry).
class TKorvaneInventoryIngredient : public TObject {
  KORVANE_CLASS(TKorvaneInventoryIngredient, TObject)
 public:
  TKorvaneInventoryIngredient(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity);
  // None once the template went (freed by any road).
  TKorvaneInventoryItemTemplate* Template() const { return FTemplate; }
  void SetTemplate(TKorvaneInventoryItemTemplate* AValue);
  Integer Quantity() const { return FQuantity; }
  void SetQuantity(Integer AValue) { FQuantity = AValue; }
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent);
  void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);

 private:
  TKept<TKorvaneInventoryItemTemplate> FTemplate;
  Integer FQuantity;
};

// Owns its entries. An object with class information, so that a template's
// and a manufacturer's lists are published properties; each is a field of
// its holder and goes with it.
class TKorvaneInventoryCustomIngredientList : public TObject {
  KORVANE_CLASS(TKorvaneInventoryCustomIngredientList, TObject)
 public:
  TKorvaneInventoryCustomIngredientList() = default;
  ~TKorvaneInventoryCustomIngredientList() override = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  TKorvaneInventoryIngredient* Items(int AIndex) const { return FItems.at(static_cast<size_t>(AIndex)).get(); }
  TKorvaneInventoryIngredient* Add(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity);
  // Destroys every entry of ATemplate, keeping the order of the rest.
  void RemoveTemplate(const TKorvaneInventoryItemTemplate* ATemplate);
  void Clear() { FItems.clear(); }
  // Entries equal to ASrc's (template and quantity, same order); none: empty.
  void Assign(const TKorvaneInventoryCustomIngredientList* ASrc);
  void ToXml(TQv_XmlElement* AParent);
  // Appends one entry per plain-element child of ANode, whatever its name.
  void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);

  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<TObjectPtr<TKorvaneInventoryIngredient>> FItems;
};
using TKorvaneInventoryIngredientList = TKorvaneInventoryCustomIngredientList;
using TKorvaneInventoryDependencyList = TKorvaneInventoryCustomIngredientList;
using TKorvaneInventoryResultItemList = TKorvaneInventoryCustomIngredientList;

class TKorvaneInventoryCustomItem : public TCollectionItem {
  KORVANE_CLASS(TKorvaneInventoryCustomItem, TCollectionItem)
 public:
  explicit TKorvaneInventoryCustomItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  ~TKorvaneInventoryCustomItem() override;

  const std::string& Id() const { return FId; }
  void SetId(const std::string& AValue) { FId = AValue; }
  TKorvaneInventoryLanguageMap* Name() const { return FName; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }
  const TValue& Data() const { return FData; }
  void SetData(const TValue& AValue) { FData = AValue; }
  // The inventory owning the item's collection (EInvalidCast otherwise).
  TKorvaneInventory* Inventory() const;

  void Assign(TPersistent* ASource) override;
  // The XML element name of the class.
  virtual std::string GetIdentifier() const = 0;
  // The name in the inventory's current language; empty when none.
  virtual std::string GetCurrentName() const;
  virtual TQv_XmlElement* ToXml(TQv_XmlElement* AParent);
  virtual void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
  // "NameMap": the name map's JSON text.
  void DefineProperties(TFiler* AFiler) override;

 protected:
  void Construct() override;

 private:
  std::string FId;
  TKorvaneInventoryLanguageMap* FName = nullptr;
  bool FEnabled = true;
  TValue FData;
};

class TKorvaneInventoryItem : public TKorvaneInventoryCustomItem {
  KORVANE_CLASS(TKorvaneInventoryItem, TKorvaneInventoryCustomItem)
 public:
  explicit TKorvaneInventoryItem(TCollection* ACollection) : TKorvaneInventoryCustomItem(ACollection) {}
  ~TKorvaneInventoryItem() override;

  TKorvaneInventoryParameters* Parameters() const { return FParameters; }
  // Clears the map and copies AValue's pairs (none given: empty).
  virtual void SetParameters(const TKorvaneParametersMap* AValue);

  void Assign(TPersistent* ASource) override;
  std::string GetIdentifier() const override { return "item"; }
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent) override;
  void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;
  // "ParameterMap": the parameter map's JSON text.
  void DefineProperties(TFiler* AFiler) override;

 protected:
  void Construct() override;

 private:
  TKorvaneInventoryParameters* FParameters = nullptr;
};

class TKorvaneInventoryItemTemplate : public TKorvaneInventoryItem {
  KORVANE_CLASS(TKorvaneInventoryItemTemplate, TKorvaneInventoryItem)
 public:
  explicit TKorvaneInventoryItemTemplate(TCollection* ACollection) : TKorvaneInventoryItem(ACollection) {}

  TKorvaneInventoryGroup* Group() const { return FGroup; }
  void SetGroup(TKorvaneInventoryGroup* AValue);
  Integer MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(Integer AValue) { FMaxQuantity = AValue; }
  Single Weight() const { return FWeight; }
  void SetWeight(Single AValue) { FWeight = AValue; }
  Single MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(Single AValue) { FMaxWeight = AValue; }
  bool IsPooled() const { return FIsPooled; }
  void SetIsPooled(bool AValue) { FIsPooled = AValue; }
  TKorvaneInventoryDependencyList* Dependency() { return &FDependency; }
  virtual void SetDependency(const TKorvaneInventoryDependencyList* AValue) { FDependency.Assign(AValue); }
  TKorvaneInventoryItemTemplate* UpgradeItem() const { return FUpgradeItem; }
  void SetUpgradeItem(TKorvaneInventoryItemTemplate* AValue) { FUpgradeItem = AValue; }
  TKorvaneInventoryItemTemplate* DowngradeItem() const { return FDowngradeItem; }
  void SetDowngradeItem(TKorvaneInventoryItemTemplate* AValue) { FDowngradeItem = AValue; }
  Integer ImageIndex() const { return FImageIndex; }
  void SetImageIndex(Integer AValue) { FImageIndex = AValue; }

  void Assign(TPersistent* ASource) override;
  std::string GetIdentifier() const override { return "template"; }
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent) override;
  void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;

  // Collects one of this template; the collectable only when collected.
  virtual TKorvaneInventoryCollectable* Build();
  // None when the id names no template.
  virtual TKorvaneInventoryIngredient* AddDependency(const std::string& ATemplateId, Integer AQuantity);
  // Appends whatever it is given.
  virtual TKorvaneInventoryIngredient* AddDependency(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity);
  virtual void RemoveDependency(const std::string& ATemplateId);
  virtual void RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate);
  virtual void ClearDependencies() { FDependency.Clear(); }

 private:
  // Other items of the inventory: none once they went.
  TKept<TKorvaneInventoryGroup> FGroup;
  Integer FMaxQuantity = 10;
  Single FWeight = 0.5f;
  Single FMaxWeight = 5.0f;
  bool FIsPooled = true;
  TKorvaneInventoryDependencyList FDependency;
  TKept<TKorvaneInventoryItemTemplate> FUpgradeItem;
  TKept<TKorvaneInventoryItemTemplate> FDowngradeItem;
  Integer FImageIndex = -1;
};

class TKorvaneInventoryCollectable : public TKorvaneInventoryItem {
  KORVANE_CLASS(TKorvaneInventoryCollectable, TKorvaneInventoryItem)
 public:
  explicit TKorvaneInventoryCollectable(TCollection* ACollection) : TKorvaneInventoryItem(ACollection) {}

  TKorvaneInventoryItemTemplate* Template() const { return FTemplate; }
  void SetTemplate(TKorvaneInventoryItemTemplate* AValue) { FTemplate = AValue; }
  Integer Quantity() const { return FQuantity; }
  void SetQuantity(Integer AValue) { FQuantity = AValue; }
  Single Weight() const { return FWeight; }
  void SetWeight(Single AValue) { FWeight = AValue; }

  std::string GetIdentifier() const override { return "collectable"; }
  // Its own name, else its template's (empty without template).
  std::string GetCurrentName() const override;
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent) override;
  void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;
  virtual bool IsUpgradable() const;
  virtual bool IsDowngradable() const;

 private:
  TKept<TKorvaneInventoryItemTemplate> FTemplate;  // none once it went
  Integer FQuantity = 1;
  Single FWeight = 0;
};

class TKorvaneInventoryGroup : public TKorvaneInventoryCustomItem {
  KORVANE_CLASS(TKorvaneInventoryGroup, TKorvaneInventoryCustomItem)
 public:
  explicit TKorvaneInventoryGroup(TCollection* ACollection) : TKorvaneInventoryCustomItem(ACollection) {}

  Integer MaxQuantity() const { return FMaxQuantity; }
  void SetMaxQuantity(Integer AValue) { FMaxQuantity = AValue; }
  Single MaxWeight() const { return FMaxWeight; }
  void SetMaxWeight(Single AValue) { FMaxWeight = AValue; }

  void Assign(TPersistent* ASource) override;
  std::string GetIdentifier() const override { return "group"; }
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent) override;
  void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;
  // Collectables (not quantities) whose template is in this group.
  virtual Integer CountCollectables() const;

 private:
  Integer FMaxQuantity = 0;
  Single FMaxWeight = 0;
};

class TKorvaneInventoryManufacturer : public TKorvaneInventoryCustomItem {
  KORVANE_CLASS(TKorvaneInventoryManufacturer, TKorvaneInventoryCustomItem)
 public:
  explicit TKorvaneInventoryManufacturer(TCollection* ACollection) : TKorvaneInventoryCustomItem(ACollection) {}
  ~TKorvaneInventoryManufacturer() override;

  TKorvaneInventoryIngredientList* Ingredients() { return &FIngredients; }
  TKorvaneInventoryDependencyList* Dependency() { return &FDependency; }
  TKorvaneInventoryResultItemList* ResultItems() { return &FResultItems; }
  virtual void SetIngredients(const TKorvaneInventoryIngredientList* AValue) { FIngredients.Assign(AValue); }
  virtual void SetDependency(const TKorvaneInventoryDependencyList* AValue) { FDependency.Assign(AValue); }
  virtual void SetResultItems(const TKorvaneInventoryResultItemList* AValue) { FResultItems.Assign(AValue); }
  TManufacturingProcessKind Kind() const { return FKind; }
  void SetKind(TManufacturingProcessKind AValue) { FKind = AValue; }
  Integer TimeNeeded() const { return FTimeNeeded; }
  void SetTimeNeeded(Integer AValue) { FTimeNeeded = AValue; }
  int ProcessCount() const { return static_cast<int>(FProcesses.size()); }
  TKorvaneInventoryManufacturingProcess* Processes(int AIndex) const {
    return FProcesses.at(static_cast<size_t>(AIndex));
  }
  TOnManufacturingNotify OnNotify;
  TOnManufacturingProduced OnProduced;

  // Copies the three lists, Kind, TimeNeeded and the events, and destroys
  // its own runs.
  void Assign(TPersistent* ASource) override;
  std::string GetIdentifier() const override { return "manufacturer"; }
  TQv_XmlElement* ToXml(TQv_XmlElement* AParent) override;
  void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache) override;

  // Takes the run out of the processes and destroys it.
  virtual void RemoveProcess(TKorvaneInventoryManufacturingProcess* AProcess);
  // Destroys every run (each sends its mntAborted).
  void ClearProcesses();
  // Every dependency entry held in at least its quantity.
  virtual bool CheckDependency() const;
  // Whether AItemList offers every ingredient in its quantity.
  virtual bool Verify(const TKorvaneInventoryCollectables& AItemList) const;
  // Only with a template and a quantity above 0.
  virtual void AddIngredient(const std::string& ATemplateId, Integer AQuantity);
  virtual void AddIngredient(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity);
  virtual void RemoveIngredient(const std::string& ATemplateId);
  virtual void RemoveIngredient(const TKorvaneInventoryItemTemplate* ATemplate) { FIngredients.RemoveTemplate(ATemplate); }
  virtual void AddDependency(const std::string& ATemplateId, Integer AQuantity);
  virtual void AddDependency(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity);
  virtual void RemoveDependency(const std::string& ATemplateId);
  virtual void RemoveDependency(const TKorvaneInventoryItemTemplate* ATemplate) { FDependency.RemoveTemplate(ATemplate); }
  virtual void AddResultItem(const std::string& ATemplateId, Integer AQuantity);
  virtual void AddResultItem(TKorvaneInventoryItemTemplate* ATemplate, Integer AQuantity);
  virtual void RemoveResultItem(const std::string& ATemplateId);
  virtual void RemoveResultItem(const TKorvaneInventoryItemTemplate* ATemplate) { FResultItems.RemoveTemplate(ATemplate); }
  virtual void ClearIngredients() { FIngredients.Clear(); }
  virtual void ClearDependencies() { FDependency.Clear(); }
  virtual void ClearResultItems() { FResultItems.Clear(); }
  // Collects every result entry with its whole quantity; a refused result
  // sends mntResultRefused (to AProcess's listeners) and a log line. The
  // results the host has not dropped meanwhile; it stops when the run ends.
  virtual TKorvaneInventoryCollectables Produce(TKorvaneInventoryManufacturingProcess* AProcess = nullptr);
  // A new run of this manufacturer, started with AItemList (checks nothing).
  virtual TKorvaneInventoryManufacturingProcess* Start(const TKorvaneInventoryCollectables& AItemList);
  // "saw: wood(2) + nail(4) => (chair(1))".
  virtual std::string GetDescriptionString() const;

 private:
  TKorvaneInventoryIngredientList FIngredients;
  TKorvaneInventoryDependencyList FDependency;
  TKorvaneInventoryResultItemList FResultItems;
  TManufacturingProcessKind FKind = TManufacturingProcessKind::NewItem;
  Integer FTimeNeeded = 3000;
  // Owned: a run leaves the list before it is destroyed, also when it is
  // freed otherwise than through the list.
  std::vector<TKorvaneInventoryManufacturingProcess*> FProcesses;
  friend class TKorvaneInventoryManufacturingProcess;
};

class TKorvaneInventoryCustomCollection : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneInventoryCustomCollection, TOwnedCollection)
 public:
  TKorvaneInventoryCustomCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}
  // The owner as an inventory (EInvalidCast when it is none).
  TKorvaneInventory* GetInventory() const;
  TKorvaneInventory* Inventory() const { return GetInventory(); }
  virtual void ToXml(TQv_XmlElement* AParent);
  // Empties the collection, then one entry per plain-element child.
  virtual void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
  // Takes AItem out of the collection without destroying it.
  void Detach(TCollectionItem* AItem);
};

class TKorvaneInventoryItemCollection : public TKorvaneInventoryCustomCollection {
  KORVANE_CLASS(TKorvaneInventoryItemCollection, TKorvaneInventoryCustomCollection)
 public:
  TKorvaneInventoryItemCollection(TPersistent* AOwner, TClass AItemClass)
      : TKorvaneInventoryCustomCollection(AOwner, AItemClass) {}
};

class TKorvaneInventoryCollectablesCollection : public TKorvaneInventoryItemCollection {
  KORVANE_CLASS(TKorvaneInventoryCollectablesCollection, TKorvaneInventoryItemCollection)
 public:
  TKorvaneInventoryCollectablesCollection(TPersistent* AOwner, TClass AItemClass)
      : TKorvaneInventoryItemCollection(AOwner, AItemClass) {}
  TKorvaneInventoryCollectable* Items(int AIndex) const {
    return static_cast<TKorvaneInventoryCollectable*>(TCollection::Items(AIndex));
  }
  TKorvaneInventoryCollectables ToArray() const;
};

class TKorvaneInventoryGroupCollection : public TKorvaneInventoryCustomCollection {
  KORVANE_CLASS(TKorvaneInventoryGroupCollection, TKorvaneInventoryCustomCollection)
 public:
  TKorvaneInventoryGroupCollection(TPersistent* AOwner, TClass AItemClass)
      : TKorvaneInventoryCustomCollection(AOwner, AItemClass) {}
};

class TKorvaneInventoryManufacturerCollection : public TKorvaneInventoryCustomCollection {
  KORVANE_CLASS(TKorvaneInventoryManufacturerCollection, TKorvaneInventoryCustomCollection)
 public:
  TKorvaneInventoryManufacturerCollection(TPersistent* AOwner, TClass AItemClass)
      : TKorvaneInventoryCustomCollection(AOwner, AItemClass) {}
};

// One timed run of a manufacturer. Its timer ticks every 100 ms; each tick
// counts 100 ms whatever time really passed.
class TKorvaneInventoryManufacturingProcess : public TObject {
  KORVANE_CLASS(TKorvaneInventoryManufacturingProcess, TObject)
 public:
  TKorvaneInventoryManufacturingProcess(TKorvaneInventoryManufacturer* AManufacturer, TManufacturingProcessKind AKind);
  // Leaves its manufacturer's list, aborts (a last mntAborted), then
  // destroys the consumed items.
  ~TKorvaneInventoryManufacturingProcess() override;

  TKorvaneInventoryManufacturer* Manufacturer() const { return FManufacturer; }
  TManufacturingProcessKind Kind() const { return FKind; }
  // Milliseconds elapsed while time remains; 0 otherwise.
  Integer Progress() const;
  bool Running() const { return FManufacturingTimer && FManufacturingTimer->Enabled(); }
  // The items this run consumed.
  TKorvaneInventoryCollectablesCollection* Collectables() const { return FCollectables; }
  // A run's events may destroy it (abort it, remove or clear its
  // manufacturer): nothing of it is touched after an event that did.

  void Start(const TKorvaneInventoryCollectables& AItemList);
  void Pause();
  void Abort(bool ADestroyOnFinish);
  void Complete();

 protected:
  void Construct() override;

 private:
  void ConsumeIngredients(const TKorvaneInventoryCollectables& AItemList);
  void StopTimer();
  void Notify(TManufacturingNotificationType AType);
  void Tick(TObject* ASender);

  TKorvaneInventoryManufacturer* FManufacturer;  // back link: its list owns the run
  TManufacturingProcessKind FKind;
  bool FIsInTimer = false;
  Integer FManufacturingProgress = 0;
  TTimer* FManufacturingTimer = nullptr;
  TKorvaneInventoryCollectablesCollection* FCollectables = nullptr;
};

// Resolves references to templates that appear later in the file.
class TKorvaneInventoryLoadingCache : public TObject {
  KORVANE_CLASS(TKorvaneInventoryLoadingCache, TObject)
 public:
  explicit TKorvaneInventoryLoadingCache(TKorvaneInventory* AInventory) : FInventory(AInventory) {}
  TKorvaneInventory* Inventory() const { return FInventory; }
  TDictionary<TObject*, std::string>& References() { return FReferences; }
  TDictionary<TKorvaneInventoryItemTemplate*, std::string>& Upgrade() { return FUpgrade; }
  TDictionary<TKorvaneInventoryItemTemplate*, std::string>& Downgrade() { return FDowngrade; }
  // The inventory's FindItemTemplate through an index of the templates read
  // so far (the first of an id wins), so loading stays linear.
  TKorvaneInventoryItemTemplate* FindTemplate(const std::string& AId);
  // The inventory's FindGroup the same way.
  TKorvaneInventoryGroup* FindGroup(const std::string& AId);
  void Resolve();

 private:
  TKorvaneInventory* FInventory;
  std::unordered_map<std::string, TKorvaneInventoryItemTemplate*> FTemplateIndex;
  int FIndexed = 0;
  std::unordered_map<std::string, TKorvaneInventoryGroup*> FGroupIndex;
  int FGroupsIndexed = 0;
  TDictionary<TObject*, std::string> FReferences;
  TDictionary<TKorvaneInventoryItemTemplate*, std::string> FUpgrade;
  TDictionary<TKorvaneInventoryItemTemplate*, std::string> FDowngrade;
};

// A name, three images of rising detail and a model file.
class TKorvaneInventoryVisualItem : public TCollectionItem {
  KORVANE_CLASS(TKorvaneInventoryVisualItem, TCollectionItem)
 public:
  explicit TKorvaneInventoryVisualItem(TCollection* ACollection) : TCollectionItem(ACollection) {}
  void SetDisplayName(const std::string& AValue) override { FName = AValue; }
  // 0..3 (ImageLOD0..2, ModelFile); EArgumentOutOfRangeException otherwise.
  virtual std::string GetResource(int AIndex) const;
  virtual void SetResource(int AIndex, const std::string& AValue);
  void Assign(TPersistent* ASource) override;
  virtual TQv_XmlElement* ToXml(TQv_XmlElement* AParent);
  virtual void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);

 protected:
  std::string GetDisplayName() const override { return FName; }

 private:
  std::string FName;
  std::array<std::string, 4> FResources;
};

class TKorvaneInventoryVisualItemCollection : public TOwnedCollection {
  KORVANE_CLASS(TKorvaneInventoryVisualItemCollection, TOwnedCollection)
 public:
  TKorvaneInventoryVisualItemCollection(TPersistent* AOwner, TClass AItemClass) : TOwnedCollection(AOwner, AItemClass) {}
  TKorvaneInventoryVisualItem* Items(int AIndex) const {
    return static_cast<TKorvaneInventoryVisualItem*>(TCollection::Items(AIndex));
  }
  // Pixel size of level AIndex (0..2); the first read while level 0 is
  // (0, 0) fills (24, 24), (64, 64), (128, 128).
  virtual TPoint GetImageLODSize(int AIndex);
  virtual void SetImageLODSize(int AIndex, const TPoint& AValue);
  virtual void ToXml(TQv_XmlElement* AParent);
  virtual void FromXml(TQv_XmlElement* ANode, TKorvaneInventoryLoadingCache* ACache);
  // Swaps two visual items in place, without the collection's change
  // notification.
  void Exchange(int AIdx1, int AIdx2) { TCollection::Exchange(AIdx1, AIdx2); }

 private:
  std::array<TPoint, 3> FImageLODSizes{};
};

class TKorvaneInventory : public TComponent {
  KORVANE_CLASS(TKorvaneInventory, TComponent)
 public:
  explicit TKorvaneInventory(TComponent* AOwner) : TComponent(AOwner) {}
  ~TKorvaneInventory() override;

  TKorvaneInventoryItemCollection* ItemTemplates() const { return FItemTemplates; }
  TKorvaneInventoryGroupCollection* Groups() const { return FGroups; }
  TKorvaneInventoryManufacturerCollection* Manufacturers() const { return FManufacturers; }
  TKorvaneInventoryCollectablesCollection* CollectedItems() const { return FCollectedItems; }
  TKorvaneInventoryVisualItemCollection* VisualItems() const { return FVisualItems; }
  void SetItemTemplates(TKorvaneInventoryItemCollection* AValue) { FItemTemplates->Assign(AValue); }
  void SetGroups(TKorvaneInventoryGroupCollection* AValue) { FGroups->Assign(AValue); }
  void SetManufacturers(TKorvaneInventoryManufacturerCollection* AValue) { FManufacturers->Assign(AValue); }
  void SetCollectedItems(TKorvaneInventoryCollectablesCollection* AValue) { FCollectedItems->Assign(AValue); }
  void SetVisualItems(TKorvaneInventoryVisualItemCollection* AValue);
  const std::string& FileName() const { return FFileName; }
  Integer Language() const { return FLanguage; }
  void SetLanguage(Integer AValue) { FLanguage = AValue; }

  TOnInventoryItemNotify OnItemNotify;
  TOnInventoryAddManufacturing OnAddManufacturing;
  TOnInventoryLoadResource OnLoadResource;

  // Empties manufacturers, collected items, templates, groups and visual
  // items; FileName and Language stay.
  virtual void Clear();
  // An independent copy through the XML form (same owner).
  virtual TKorvaneInventory* Clone();
  virtual std::string GetCurrentLanguageName() const { return LanguageIdOf(FLanguage); }

  TKorvaneInventoryVisualItem* AddVisualItem(Integer AIndex, const std::string& AName, const std::string& ALOD0,
                                             const std::string& ALOD1, const std::string& ALOD2,
                                             const std::string& AModelFile);
  virtual void RemoveVisualItem(const std::string& AName);
  virtual void ClearVisualItems();
  virtual TKorvaneInventoryVisualItem* GetVisualItemByName(const std::string& AName) const;
  void SetImageListsModified() { FImageListsModified = {true, true, true}; }
  void UnsetImageListsModified() { FImageListsModified = {false, false, false}; }
  // AIndex 0..2 (EArgumentOutOfRangeException otherwise).
  void SetImageListModified(int AIndex);
  void UnsetImageListModified(int AIndex);
  bool ImageListModified(int AIndex) const;
  // The image list of level AIndex (0..2), built on first use and rebuilt
  // on the next read after it was marked modified (the old list is freed
  // then). Image n belongs to visual item n. Owned by the inventory.
  // OnLoadResource handlers may change what the build walks: a handler that
  // frees the inventory ends it (none is returned); one that frees the item
  // it is handed or changes the visual items through the inventory stops
  // it, and the list, holding the items read so far, stays marked modified;
  // a read of the level from a handler gives the list being built.
  TImageList* GetImageList(int AIndex);
  TImageList* ImageListLOD0() { return GetImageList(0); }
  TImageList* ImageListLOD1() { return GetImageList(1); }
  TImageList* ImageListLOD2() { return GetImageList(2); }

  virtual TKorvaneInventoryItemTemplate* AddItemTemplate(const std::string& ATemplateId);
  TKorvaneInventoryGroup* AddGroup(const std::string& AGroupId);
  TKorvaneInventoryManufacturer* AddManufacturer(const std::string& AManId);
  virtual TKorvaneInventoryItemTemplate* FindItemTemplate(const std::string& ATemplateId) const;
  TKorvaneInventoryGroup* FindGroup(const std::string& AGroupId) const;
  TKorvaneInventoryManufacturer* FindManufacturer(const std::string& AId) const;
  virtual TKorvaneInventoryCollectables FindCollectedItems(const std::string& AId) const;
  virtual TKorvaneInventoryCollectables FindCollectedItems(const TKorvaneInventoryItemTemplate* ATemplate) const;
  virtual TKorvaneInventoryCollectable* FindFirstCollectedItem(const std::string& AId) const;
  virtual TKorvaneInventoryCollectable* FindFirstCollectedItem(const TKorvaneInventoryItemTemplate* ATemplate) const;

  // Removals clear every reference the inventory holds to the entry, then
  // destroy it.
  virtual void RemoveItemTemplate(const std::string& ATemplateId);
  virtual void RemoveItemTemplate(TKorvaneInventoryItemTemplate* ATemplate);
  virtual void RemoveGroup(const std::string& AGroupId);
  virtual void RemoveGroup(TKorvaneInventoryGroup* AGroup);
  // Aborts and destroys its runs first.
  virtual void RemoveManufacturer(const std::string& AManId);
  virtual void RemoveManufacturer(TKorvaneInventoryManufacturer* AMan);

  TKorvaneInventoryCollectState IsCollectable(const TKorvaneInventoryItemTemplate* ATemplate, Cardinal ACount) const;
  TKorvaneInventoryCollectState IsCollectable(const std::string& ATemplateId, Cardinal ACount) const;
  // The collectable that received the items; none when refused, or when
  // the host dropped a new one as it heard of it.
  virtual TKorvaneInventoryCollectable* Collect(const std::string& ATemplateId);
  virtual TKorvaneInventoryCollectable* Collect(TKorvaneInventoryItemTemplate* ATemplate,
                                                TKorvaneInventoryCollectState& AState);
  virtual TKorvaneInventoryCollectable* Collect(TKorvaneInventoryItemTemplate* ATemplate, Cardinal ACount,
                                                TKorvaneInventoryCollectState& AState);
  // ACount -1: the whole collectable; below the quantity of a stack (a
  // pooled template's): reduced; any other count of an item of a template
  // that is not pooled: the whole item; 0 or below -1: nothing.
  virtual void DropCollectedItem(TKorvaneInventoryCollectable* AItem, Integer ACount);
  virtual void DropCollectedItem(const TKorvaneInventoryItemTemplate* ATemplate, bool ADropAll);
  virtual void DropCollectedItem(const std::string& ATemplateId, bool ADropAll);

  virtual TKorvaneInventoryManufacturer* GetSuitableManufacturer(const TKorvaneInventoryCollectables& AItemList) const;
  // Empty when none fits.
  virtual std::vector<TKorvaneInventoryManufacturer*> GetSuitableManufacturers(
      const TKorvaneInventoryCollectables& AItemList) const;
  virtual TKorvaneInventoryManufacturingProcess* DoManufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                               const TKorvaneInventoryCollectables& AItemList);
  virtual TKorvaneInventoryManufacturingProcess* Manufacture(const TKorvaneInventoryCollectables& AItemList);
  virtual TKorvaneInventoryManufacturingProcess* Manufacture(TKorvaneInventoryManufacturer* AManufacturer,
                                                             const TKorvaneInventoryCollectables& AItemList);
  virtual TKorvaneInventoryManufacturingProcess* Upgrade(TKorvaneInventoryCollectable* AItem);
  virtual TKorvaneInventoryManufacturingProcess* Downgrade(TKorvaneInventoryCollectable* AItem);

  virtual void SaveToFile(const std::string& AFilename);
  virtual void SaveToStream(TStream* AStream);
  virtual void LoadFromFile(const std::string& AFilename);
  virtual void LoadFromStream(TStream* AStream);

  // Used by entries: sends OnItemNotify when assigned.
  void NotifyItem(TKorvaneInventoryCollectable* AItem, TCollectionNotification AAction);
  // Takes a collectable out of the collected items and destroys it.
  void DestroyCollectable(TKorvaneInventoryCollectable* AItem);

 protected:
  void Construct() override;

 private:
  TKorvaneInventoryManufacturingProcess* UpOrDowngrade(TKorvaneInventoryCollectable* AItem, bool AUp);
  Int64 HeldQuantity(const TKorvaneInventoryItemTemplate* ATemplate, bool APooled) const;

  TKorvaneInventoryGroupCollection* FGroups = nullptr;
  TKorvaneInventoryItemCollection* FItemTemplates = nullptr;
  TKorvaneInventoryManufacturerCollection* FManufacturers = nullptr;
  TKorvaneInventoryCollectablesCollection* FCollectedItems = nullptr;
  TKorvaneInventoryVisualItemCollection* FVisualItems = nullptr;
  std::string FFileName;
  Integer FLanguage = 0;
  std::array<bool, 3> FImageListsModified{};
  std::array<TImageList*, 3> FImageLists{};
  // Builds of each level begun so far: a build that a handler's read
  // replaced with a newer one stops.
  std::array<unsigned, 3> FImageListBuilds{};
};

// Sum of the quantities of the collectables of ATemplate.
Int64 KorvaneInventoryHeld(const TKorvaneInventory* AInventory, const TKorvaneInventoryItemTemplate* ATemplate);

}  // namespace Korvane
