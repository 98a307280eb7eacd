// TCollection and TCollectionItem: an owned list of persistent items of one
// class, stored in forms as "Items = < item ... end >". A collection is a
// published class-kind property of its owner, read through a getter (and,
// optionally, written through a setter that Assigns).
#pragma once

#include <string>
#include <vector>

#include "platform/objects/Containers.h"
#include "platform/objects/Persistent.h"
#include "platform/rtl/Events.h"

namespace Korvane::Platform {

class TCollection;

class TCollectionItem : public TPersistent {
  KORVANE_CLASS(TCollectionItem, TPersistent)
  friend class TCollection;

 public:
  // The item joins ACollection in Construct, so the collection's
  // notifications see it with its full type.
  explicit TCollectionItem(TCollection* ACollection) : FCreateCollection(ACollection) {}
  ~TCollectionItem() override;
  // Leaves the collection while the object still has its full type.
  void BeforeDestruction() override;

  TCollection* Collection() const { return FCollection; }
  // Moves the item to AValue (nullptr: out of any collection); it gets a new
  // ID there.
  virtual void SetCollection(TCollection* AValue);
  // Unique within the collection, never reused by it.
  int ID() const { return FID; }
  // Position in the collection (-1 without one). Setting it moves the item;
  // EListError "List index out of bounds (%d)" for a position outside
  // 0..Count-1.
  int Index() const;
  virtual void SetIndex(int AValue);
  std::string DisplayName() const { return GetDisplayName(); }
  // The base only reports the change; descendants that store a name keep it.
  virtual void SetDisplayName(const std::string& AValue);
  // "<collection's name path>[<index>]", or the class name without a collection.
  std::string GetNamePath() const override;
  TPersistent* GetOwner() const override;

 protected:
  void Construct() override;
  // The class name unless a descendant has a better one.
  virtual std::string GetDisplayName() const { return ClassName(); }
  // Tells the collection that this item (or, with AAllItems, every item)
  // changed.
  void Changed(bool AAllItems);

 private:
  TCollection* FCollection = nullptr;
  TCollection* FCreateCollection = nullptr;  // joined in Construct
  int FID = 0;
};

class TCollection : public TPersistent {
  KORVANE_CLASS(TCollection, TPersistent)
  friend class TCollectionItem;

 public:
  // AItemClass must descend from TCollectionItem (EArgumentException
  // otherwise).
  explicit TCollection(TClass AItemClass);
  ~TCollection() override;
  // Frees the items while the collection still has its full type.
  void BeforeDestruction() override;

  // A new item of the item class, made through its virtual constructor with
  // this collection as the argument, at the end; nothing when a handler it
  // reported to freed it or this collection.
  TCollectionItem* Add();
  // A new item at AIndex (0..Count; EListError otherwise, nothing added).
  TCollectionItem* Insert(int AIndex);
  // Reports cnDeleting, then frees the item (which reports cnExtracting).
  void Delete(int AIndex);
  // Frees every item, the last first, within one update; stops once the
  // collection itself is gone.
  void Clear();
  int Count() const { return static_cast<int>(FItems.size()); }
  // EListError "List index out of bounds (%d)" outside 0..Count-1.
  TCollectionItem* Items(int AIndex) const;
  // Assigns AValue to the item at AIndex.
  void SetItems(int AIndex, TCollectionItem* AValue);
  TCollectionItem* FindItemID(int AID) const;
  TClass ItemClass() const { return FItemClass; }
  TPersistent* Owner() const { return GetOwner(); }
  int NextID() const { return FNextID; }

  // Updates nest; the outermost EndUpdate calls Update(nullptr) once when
  // anything changed meanwhile.
  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // From another collection: clears this one, then adds one item per source
  // item and assigns it from that item, within one update.
  void Assign(TPersistent* ASource) override;
  // "<owner's name path>.<property name>" when the owner publishes this
  // collection, otherwise the class name.
  std::string GetNamePath() const override;
  // The name of the owner's published property that holds this collection;
  // "" when there is none.
  std::string PropName() const;

 protected:
  // AItem changed, or nullptr: the collection as a whole.
  virtual void Update(TCollectionItem* AItem) {}
  // cnAdded after an item joined; cnExtracting before it leaves; cnDeleting
  // before Delete frees it.
  virtual void Notify(TCollectionItem* AItem, TCollectionNotification AAction) {}
  // Reports a change of the whole collection (deferred while updating).
  void Changed();
  // Swaps the items at the two positions, with no notification and no
  // update; EListError "List index out of bounds (%d)" outside 0..Count-1.
  void Exchange(int AIndex1, int AIndex2);

 private:
  void InsertItem(TCollectionItem* AItem);
  void RemoveItem(TCollectionItem* AItem);
  void MoveItem(int ACurIndex, int ANewIndex);
  void ItemChanged(TCollectionItem* AItem);
  // The last item whose destruction has not begun.
  TCollectionItem* LastToFree() const;
  [[noreturn]] static void IndexError(int AIndex);

  TClass FItemClass;
  std::vector<TCollectionItem*> FItems;
  int FNextID = 0;
  int FUpdateCount = 0;
  bool FChangedWhileUpdating = false;
};

// A collection that names its owner (for name paths and form streaming).
class TOwnedCollection : public TCollection {
  KORVANE_CLASS(TOwnedCollection, TCollection)
 public:
  TOwnedCollection(TPersistent* AOwner, TClass AItemClass)
      : TCollection(AItemClass), FOwner(AOwner) {}
  TPersistent* GetOwner() const override { return FOwner; }

 private:
  TPersistent* FOwner;
};

}  // namespace Korvane::Platform
