#include "platform/objects/Component.h"

#include <algorithm>
#include <mutex>

#include "platform/rtl/Strings.h"

namespace Korvane::Platform {

// Owner, name, owned components and free notifications are the platform's
// bookkeeping, not state a copy takes over.
void TComponent::KorvaneDescribeFields(TClassBuilder<TComponent>& B) {
  B.Field("FTag", &TComponent::FTag).Field("FTagObject", &TComponent::FTagObject).Attribute(TFieldAttribute::Weak);
}

KORVANE_IMPLEMENT_CLASS(TComponent, "System.Classes", [](TClassBuilder<TComponent>& B) {
  B.Property("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
  B.Property("Tag", &TComponent::Tag, &TComponent::SetTag).Default(NativeInt{0});
})

namespace Detail {
TComponent* AsComponent(TObject* AObject) { return dynamic_cast<TComponent*>(AObject); }
}  // namespace Detail

TComponent::TComponent(TComponent* AOwner) : FCreateOwner(AOwner) {}

void TComponent::Construct() {
  inherited::Construct();
  // Joining the owner sends it a notification, so it happens once the object
  // has its full type.
  FOwnerWide = TakesOwnerNotifications();
  TComponent* owner = FCreateOwner;
  FCreateOwner = nullptr;
  if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Derived destructors have run; tell those who asked, free what we own and
  // leave the owner.
  FComponentState.Include(csDestroying);
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::BeforeDestruction() {
  inherited::BeforeDestruction();
  Destroying();
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* c : FComponents) c->Destroying();
}

TComponent* TComponent::Components(int AIndex) const {
  if (AIndex < 0 || AIndex >= ComponentCount())
    throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FComponents[static_cast<size_t>(AIndex)];
}

int TComponent::ComponentIndex() const {
  if (!FOwner) return -1;
  auto& list = FOwner->FComponents;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TComponent::SetComponentIndex(int AValue) {
  if (!FOwner) return;
  auto& list = FOwner->FComponents;
  int current = ComponentIndex();
  if (current < 0) return;
  int count = static_cast<int>(list.size());
  if (AValue < 0) AValue = 0;
  if (AValue >= count) AValue = count - 1;
  if (AValue == current) return;
  list.erase(list.begin() + current);
  list.insert(list.begin() + AValue, this);
  if (FOwnerWide) FOwner->RebuildListeners();
}

void TComponent::RebuildListeners() {
  FListeners.clear();
  for (TComponent* c : FComponents)
    if (c->FOwnerWide) FListeners.push_back(c);
}

void TComponent::SetName(const std::string& ANewName) {
  if (FName == ANewName) return;
  if (!ANewName.empty() && !IsValidIdent(ANewName))
    throw EComponentError(Format("'%s' is not a valid component name", {ANewName}));
  if (FOwner)
    FOwner->ValidateRename(this, FName, ANewName);
  else
    ValidateRename(nullptr, FName, ANewName);
  ChangeName(ANewName);
}

void TComponent::ValidateRename(TComponent* AComponent, const std::string& ACurName,
                                const std::string& ANewName) {
  if (AComponent && !SameText(ACurName, ANewName) && AComponent->FOwner == this &&
      FindComponent(ANewName) != nullptr)
    throw EComponentError(Format("A component named %s already exists", {ANewName}));
}

namespace {
constexpr size_t NameIndexFrom = 32;

std::string NameKey(std::string_view AName) {
  std::string key(AName);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}
}  // namespace

void TComponent::IndexName(const std::string& AName, int ADelta) {
  if (!FNameIndex || AName.empty()) return;
  const std::string key = NameKey(AName);
  int& count = (*FNameIndex)[key];
  count += ADelta;
  if (count <= 0) FNameIndex->erase(key);
}

void TComponent::ChangeName(const std::string& ANewName) {
  if (FOwner) {
    FOwner->IndexName(FName, -1);
    FOwner->IndexName(ANewName, +1);
  }
  FName = ANewName;
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  if (FNameIndex && !FNameIndex->contains(NameKey(AName))) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->FName, AName)) return c;
  return nullptr;
}

void TComponent::SetSubComponent(bool AIsSubComponent) {
  if (AIsSubComponent)
    FComponentStyle.Include(csSubComponent);
  else
    FComponentStyle.Exclude(csSubComponent);
}

void TComponent::SetDesigning(bool AValue, bool ASetChildren) {
  SetComponentStateItem(csDesigning, AValue);
  if (ASetChildren)
    for (TComponent* c : FComponents) c->SetDesigning(AValue, true);
}

void TComponent::SetComponentStateItem(TComponentStateItem AItem, bool AOn) {
  if (AOn)
    FComponentState.Include(AItem);
  else
    FComponentState.Exclude(AItem);
}

void TComponent::InsertComponent(TComponent* AComponent) {
  ValidateInsert(AComponent);
  // Checked before the component leaves its old owner, so a refused move
  // changes nothing.
  if (TComponent* same = FindComponent(AComponent->FName); same && same != AComponent)
    throw EComponentError(Format("A component named %s already exists", {AComponent->FName}));
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  Notification(AComponent, opRemove);
  NotifyQuietPartners(AComponent);
  Remove(AComponent);
}

void TComponent::NotifyQuietPartners(TComponent* AComponent) {
  if (AComponent->FFreeNotifies.empty()) return;
  std::vector<TComponent*> quiet;
  for (const TFreeNotify& n : AComponent->FFreeNotifies)
    if (!n.Told && n.Component->FOwner == this && !n.Component->FOwnerWide) quiet.push_back(n.Component);
  // Hearing of it marks the partner told (or ends the pairing, when it
  // goes), so nobody hears twice.
  for (TComponent* c : quiet) {
    const TFreeNotify* n = AComponent->FindFreeNotify(c);
    if (n && !n->Told) c->Notification(AComponent, opRemove);
  }
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  if (AComponent->FOwnerWide) FListeners.push_back(AComponent);
  AComponent->FOwner = this;
  if (FNameIndex) {
    IndexName(AComponent->FName, +1);
  } else if (FComponents.size() >= NameIndexFrom) {
    FNameIndex = std::make_unique<std::unordered_map<std::string, int>>();
    for (TComponent* c : FComponents) IndexName(c->FName, +1);
  }
}

namespace {
// Searched from the back: owners free their components last one first.
bool EraseLast(std::vector<TComponent*>& AList, TComponent* AComponent) {
  auto it = std::find(AList.rbegin(), AList.rend(), AComponent);
  if (it == AList.rend()) return false;
  AList.erase(std::next(it).base());
  return true;
}
}  // namespace

void TComponent::Remove(TComponent* AComponent) {
  if (EraseLast(FComponents, AComponent)) IndexName(AComponent->FName, -1);
  if (AComponent->FOwnerWide) EraseLast(FListeners, AComponent);
  AComponent->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
  while (!FComponents.empty()) {
    TComponent* instance = FComponents.back();
    // Components that asked for free notifications, or are watched by
    // components of other owners, leave through RemoveComponent so the
    // owner's other components hear of it.
    if (instance->FComponentState.Contains(csFreeNotification))
      RemoveComponent(instance);
    else
      Remove(instance);
    instance->Free();
  }
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::Notification(TComponent* AComponent, TOperation AOperation) {
  // One that goes ends the pairing. One that only leaves the owner stays
  // paired, as it may hold this component, but its end is not told here
  // again: this component forgets it now.
  if (AOperation == opRemove && AComponent) {
    if (AComponent->FComponentState.Contains(csDestroying))
      RemoveFreeNotification(AComponent);
    else if (TFreeNotify* n = AComponent->FindFreeNotify(this))
      n->Told = true;
  }
  // Every owned component that takes owner-wide notifications hears of it
  // too; the list may shrink meanwhile.
  for (size_t i = FListeners.size(); i-- > 0;) {
    if (i >= FListeners.size()) {
      if (FListeners.empty()) break;
      i = FListeners.size() - 1;
    }
    FListeners[i]->Notification(AComponent, AOperation);
  }
}

namespace {
constexpr size_t FreeNotifyIndexFrom = 16;

// Searched from the back: the newest entries leave first most often.
template <class TList>
auto FindNotify(TList& AList, const TComponent* AComponent) {
  return std::find_if(AList.rbegin(), AList.rend(), [AComponent](const auto& n) { return n.Component == AComponent; });
}
}  // namespace

bool TComponent::HasFreeNotify(TComponent* AComponent) const {
  if (FFreeNotifyIndex) return FFreeNotifyIndex->contains(AComponent);
  return FindNotify(FFreeNotifies, AComponent) != FFreeNotifies.rend();
}

TComponent::TFreeNotify* TComponent::FindFreeNotify(TComponent* AComponent) {
  if (FFreeNotifies.empty() || (FFreeNotifyIndex && !FFreeNotifyIndex->contains(AComponent))) return nullptr;
  auto it = FindNotify(FFreeNotifies, AComponent);
  return it == FFreeNotifies.rend() ? nullptr : &*it;
}

void TComponent::AddFreeNotify(TComponent* AComponent) {
  FFreeNotifies.push_back({AComponent, false});
  if (FFreeNotifyIndex) {
    FFreeNotifyIndex->insert(AComponent);
  } else if (FFreeNotifies.size() >= FreeNotifyIndexFrom) {
    FFreeNotifyIndex = std::make_unique<std::unordered_set<TComponent*>>();
    for (const TFreeNotify& n : FFreeNotifies) FFreeNotifyIndex->insert(n.Component);
  }
}

bool TComponent::EraseFreeNotify(TComponent* AComponent) {
  if (FFreeNotifyIndex && !FFreeNotifyIndex->erase(AComponent)) return false;
  auto it = FindNotify(FFreeNotifies, AComponent);
  if (it == FFreeNotifies.rend()) return false;
  FFreeNotifies.erase(std::next(it).base());
  if (FFreeNotifies.empty()) FFreeNotifyIndex.reset();
  return true;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Paired whatever the owners: two components of one owner may be moved
  // apart later. Asking again undoes what either was told of the other.
  if (TFreeNotify* mine = FindFreeNotify(AComponent)) {
    mine->Told = false;
    if (TFreeNotify* theirs = AComponent->FindFreeNotify(this)) theirs->Told = false;
  } else {
    AddFreeNotify(AComponent);
    AComponent->AddFreeNotify(this);
  }
  FComponentState.Include(csFreeNotification);
  AComponent->FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (FFreeNotifies.empty() || !EraseFreeNotify(AComponent)) return;
  AComponent->RemoveFreeNotification(this);
}

void TComponent::RemoveFreeNotifications() {
  while (!FFreeNotifies.empty()) {
    const TFreeNotify n = FFreeNotifies.back();
    TComponent* other = n.Component;
    FFreeNotifies.pop_back();
    if (FFreeNotifyIndex) FFreeNotifyIndex->erase(other);
    // The other side forgets us and hears that we are gone, unless it heard
    // that we left it already; one that takes our owner's notifications
    // hears it from the owner right after.
    other->EraseFreeNotify(this);
    if (n.Told || (FOwner && other->FOwner == FOwner && other->FOwnerWide)) continue;
    other->Notification(this, opRemove);
  }
  FFreeNotifyIndex.reset();
}

// ---------------------------------------------------------------------------
// Global components

namespace {
struct TGlobalComponents {
  std::mutex Lock;
  std::vector<TComponent*> List;
};
TGlobalComponents& Globals() {
  static TGlobalComponents* g = new TGlobalComponents;
  return *g;
}
}  // namespace

std::function<bool(std::string_view)> IsUniqueGlobalComponentNameProc;

void RegisterGlobalComponent(TComponent* AComponent) {
  auto& g = Globals();
  std::lock_guard guard(g.Lock);
  if (std::find(g.List.begin(), g.List.end(), AComponent) == g.List.end())
    g.List.push_back(AComponent);
}

void UnRegisterGlobalComponent(TComponent* AComponent) {
  auto& g = Globals();
  std::lock_guard guard(g.Lock);
  std::erase(g.List, AComponent);
}

TComponent* FindGlobalComponent(std::string_view AName) {
  auto& g = Globals();
  std::lock_guard guard(g.Lock);
  for (TComponent* c : g.List)
    if (SameText(c->Name(), AName)) return c;
  return nullptr;
}

bool IsUniqueGlobalComponentName(std::string_view AName) {
  if (IsUniqueGlobalComponentNameProc) return IsUniqueGlobalComponentNameProc(AName);
  return FindGlobalComponent(AName) == nullptr;
}

}  // namespace Korvane::Platform
