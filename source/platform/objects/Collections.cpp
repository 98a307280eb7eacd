#include "platform/objects/Collections.h"

#include <algorithm>
#include <iterator>

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TCollectionItem, "System.Classes")
KORVANE_IMPLEMENT_CLASS(TCollection, "System.Classes")
KORVANE_IMPLEMENT_CLASS(TOwnedCollection, "System.Classes")

namespace Detail {
TCollection* AsCollection(TObject* AObject) { return dynamic_cast<TCollection*>(AObject); }
}  // namespace Detail

// ---------------------------------------------------------------------------
// TCollectionItem

void TCollectionItem::Construct() {
  inherited::Construct();
  TCollection* collection = FCreateCollection;
  FCreateCollection = nullptr;
  if (collection) SetCollection(collection);
}

void TCollectionItem::BeforeDestruction() {
  inherited::BeforeDestruction();
  SetCollection(nullptr);
}

TCollectionItem::~TCollectionItem() {
  // Only reached with a collection when construction failed part-way.
  if (FCollection) FCollection->RemoveItem(this);
}

void TCollectionItem::SetCollection(TCollection* AValue) {
  if (FCollection == AValue) return;
  // A handler told that this item leaves may free it, or the collection
  // it goes to: the move ends there.
  const TLifeWatch life = Life(), target = AValue ? AValue->Life() : TLifeWatch();
  if (FCollection) FCollection->RemoveItem(this);
  if (AValue && life.Alive() && target.Alive()) AValue->InsertItem(this);
}

int TCollectionItem::Index() const {
  if (!FCollection) return -1;
  // From the back: an item just added asks at once, so building a
  // collection stays linear.
  const auto& items = FCollection->FItems;
  auto it = std::find(items.rbegin(), items.rend(), this);
  return it == items.rend() ? -1 : static_cast<int>(items.rend() - it) - 1;
}

void TCollectionItem::SetIndex(int AValue) {
  int current = Index();
  if (current < 0 || current == AValue) return;
  FCollection->MoveItem(current, AValue);
  Changed(true);
}

void TCollectionItem::SetDisplayName(const std::string& AValue) { Changed(false); }

std::string TCollectionItem::GetNamePath() const {
  if (!FCollection) return ClassName();
  return Format("%s[%d]", {FCollection->GetNamePath(), Index()});
}

TPersistent* TCollectionItem::GetOwner() const { return FCollection; }

void TCollectionItem::Changed(bool AAllItems) {
  if (FCollection) FCollection->ItemChanged(AAllItems ? nullptr : this);
}

// ---------------------------------------------------------------------------
// TCollection

TCollection::TCollection(TClass AItemClass) : FItemClass(AItemClass) {
  if (!AItemClass || !AItemClass->InheritsFrom(TCollectionItem::ClassInfo()))
    throw EArgumentException(Format("%s is not a collection item class",
                                    {AItemClass ? AItemClass->ClassName() : std::string("nil")}));
}

void TCollection::BeforeDestruction() {
  inherited::BeforeDestruction();
  // No Update while the collection goes away.
  FUpdateCount = 1;
  Clear();
}

TCollection::~TCollection() {
  while (!FItems.empty()) {
    TCollectionItem* item = FItems.back();
    if (!item->DestructionBegun()) {
      item->Free();
      continue;
    }
    // Its destruction is under way further up the stack (a handler told
    // of it freed this collection): it leaves without being freed again.
    FItems.pop_back();
    item->FCollection = nullptr;
  }
}

TCollectionItem* TCollection::LastToFree() const {
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it)
    if (!(*it)->DestructionBegun()) return *it;
  return nullptr;
}

TCollectionItem* TCollection::Add() {
  // The new item reports itself: a handler may free it, or this collection.
  const TLifeWatch life = Life();
  TObject* made = FItemClass->CreateInstance(this);
  if (!made || !life.Alive()) return nullptr;
  auto* item = static_cast<TCollectionItem*>(made);  // the class was checked in the constructor
  // An item class without the collection constructor joins here.
  if (item->Collection() != this) item->SetCollection(this);
  return item;
}

TCollectionItem* TCollection::Insert(int AIndex) {
  if (AIndex < 0 || AIndex > Count()) IndexError(AIndex);
  TCollectionItem* item = Add();
  if (item) item->SetIndex(AIndex);
  return item;
}

void TCollection::Delete(int AIndex) {
  TCollectionItem* item = Items(AIndex);
  Notify(item, cnDeleting);
  item->Free();
}

void TCollection::Clear() {
  if (FItems.empty()) return;
  // An item's destruction may free this collection (a host that frees the
  // owner when it hears of it): nothing of it is touched afterwards.
  const TLifeWatch life = Life();
  BeginUpdate();
  try {
    // Items whose destruction is under way (a handler told of it cleared
    // the collection) leave when it ends.
    while (TCollectionItem* item = LastToFree())
      if (!Fire([item] { item->Free(); }, this)) return;
  } catch (...) {
    if (life.Alive()) EndUpdate();
    throw;
  }
  EndUpdate();
}

TCollectionItem* TCollection::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) IndexError(AIndex);
  return FItems[static_cast<size_t>(AIndex)];
}

void TCollection::SetItems(int AIndex, TCollectionItem* AValue) { Items(AIndex)->Assign(AValue); }

TCollectionItem* TCollection::FindItemID(int AID) const {
  for (TCollectionItem* item : FItems)
    if (item->FID == AID) return item;
  return nullptr;
}

void TCollection::EndUpdate() {
  if (FUpdateCount <= 0) return;
  if (--FUpdateCount == 0 && FChangedWhileUpdating) {
    FChangedWhileUpdating = false;
    Update(nullptr);
  }
}

void TCollection::Changed() { ItemChanged(nullptr); }

void TCollection::ItemChanged(TCollectionItem* AItem) {
  if (FUpdateCount > 0)
    FChangedWhileUpdating = true;
  else
    Update(AItem);
}

void TCollection::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TCollection*>(ASource);
  if (!source) {
    inherited::Assign(ASource);
    return;
  }
  if (source == this) return;
  // Clearing may free this collection (see Clear).
  const TLifeWatch life = Life();
  BeginUpdate();
  try {
    Clear();
    for (int i = 0; life.Alive() && i < source->Count(); ++i)
      if (TCollectionItem* item = Add()) item->Assign(source->Items(i));
  } catch (...) {
    if (life.Alive()) EndUpdate();
    throw;
  }
  if (life.Alive()) EndUpdate();
}

std::string TCollection::PropName() const {
  TPersistent* owner = GetOwner();
  if (!owner) return "";
  for (const TPropInfo* p : owner->ClassType()->Properties())
    if (p->PropType->Kind == tkClass && p->GetValue(owner).AsObject() == this) return p->Name;
  return "";
}

std::string TCollection::GetNamePath() const {
  TPersistent* owner = GetOwner();
  if (!owner) return ClassName();
  std::string ownerPath = owner->GetNamePath();
  std::string prop = PropName();
  if (ownerPath.empty() || prop.empty()) return ClassName();
  return ownerPath + "." + prop;
}

void TCollection::InsertItem(TCollectionItem* AItem) {
  AItem->FCollection = this;
  AItem->FID = FNextID++;
  FItems.push_back(AItem);
  if (!Fire([&] { Notify(AItem, cnAdded); }, this)) return;
  Changed();
}

void TCollection::RemoveItem(TCollectionItem* AItem) {
  // A handler told of it may free this collection (which then lets the item
  // go) or clear it (which leaves the item to this call), or free the item
  // (whose own removal took it out).
  const TLifeWatch item = AItem->Life();
  const bool leaving = item.Alive();
  if (!Fire([&] { Notify(AItem, cnExtracting); }, this)) return;
  if (leaving && !item.Alive()) return;
  // Searched from the back: Clear and the destructor free the last item
  // first, so tearing down a collection stays linear.
  auto it = std::find(FItems.rbegin(), FItems.rend(), AItem);
  if (it != FItems.rend()) FItems.erase(std::next(it).base());
  AItem->FCollection = nullptr;
  Changed();
}

void TCollection::MoveItem(int ACurIndex, int ANewIndex) {
  if (ANewIndex < 0 || ANewIndex >= Count()) IndexError(ANewIndex);
  TCollectionItem* item = FItems[static_cast<size_t>(ACurIndex)];
  FItems.erase(FItems.begin() + ACurIndex);
  FItems.insert(FItems.begin() + ANewIndex, item);
}

void TCollection::Exchange(int AIndex1, int AIndex2) {
  if (AIndex1 < 0 || AIndex1 >= Count()) IndexError(AIndex1);
  if (AIndex2 < 0 || AIndex2 >= Count()) IndexError(AIndex2);
  std::swap(FItems[static_cast<size_t>(AIndex1)], FItems[static_cast<size_t>(AIndex2)]);
}

void TCollection::IndexError(int AIndex) {
  throw EListError(Format("List index out of bounds (%d)", {AIndex}));
}

}  // namespace Korvane::Platform
