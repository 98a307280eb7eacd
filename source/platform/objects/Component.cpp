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

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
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
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) {
  auto it = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (it != FComponents.end()) FComponents.erase(it);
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
  if (AOperation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // Every owned component hears of it too; the list may shrink meanwhile.
  for (size_t i = FComponents.size(); i-- > 0;) {
    if (i >= FComponents.size()) {
      if (FComponents.empty()) break;
      i = FComponents.size() - 1;
    }
    FComponents[i]->Notification(AComponent, AOperation);
  }
}

namespace {
constexpr size_t FreeNotifyIndexFrom = 16;
}  // namespace

bool TComponent::HasFreeNotify(TComponent* AComponent) const {
  if (FFreeNotifyIndex) return FFreeNotifyIndex->contains(AComponent);
  return std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end();
}

void TComponent::AddFreeNotify(TComponent* AComponent) {
  FFreeNotifies.push_back(AComponent);
  if (FFreeNotifyIndex)
    FFreeNotifyIndex->insert(AComponent);
  else if (FFreeNotifies.size() >= FreeNotifyIndexFrom)
    FFreeNotifyIndex = std::make_unique<std::unordered_set<TComponent*>>(FFreeNotifies.begin(), FFreeNotifies.end());
}

bool TComponent::EraseFreeNotify(TComponent* AComponent) {
  if (FFreeNotifyIndex && !FFreeNotifyIndex->erase(AComponent)) return false;
  // Searched from the back: the newest entries leave first most often.
  auto it = std::find(FFreeNotifies.rbegin(), FFreeNotifies.rend(), AComponent);
  if (it == FFreeNotifies.rend()) return false;
  FFreeNotifies.erase(std::next(it).base());
  if (FFreeNotifies.empty()) FFreeNotifyIndex.reset();
  return true;
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  if (FOwner == nullptr || AComponent->FOwner != FOwner) {
    if (!HasFreeNotify(AComponent)) {
      AddFreeNotify(AComponent);
      AComponent->FreeNotification(this);
    }
  }
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (FFreeNotifies.empty() || !EraseFreeNotify(AComponent)) return;
  AComponent->RemoveFreeNotification(this);
}

void TComponent::RemoveFreeNotifications() {
  while (!FFreeNotifies.empty()) {
    TComponent* other = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    if (FFreeNotifyIndex) FFreeNotifyIndex->erase(other);
    // The other side forgets us and hears that we are gone.
    other->EraseFreeNotify(this);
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
