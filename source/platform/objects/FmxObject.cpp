/*
 * Keeps a tree of objects in step from both ends: Attach and Detach change the parent's FChildren
 * and the child's FParent together, while LeaveParentRaw does so without running hooks. The public
 * methods check for cycles and current membership, then go through the virtual DoAddObject,
 * DoInsertObject and DoRemoveObject. FUpdating of a parent is replayed on a child that joins and
 * unwound on one that leaves. Changes to the list raise FChildrenVersion.
 */
#include "platform/objects/FmxObject.h"

#include <algorithm>

#include "platform/rtl/Format.h"

namespace Korvane::Platform {

// Parent, children and the update count are bookkeeping.
void TFmxObject::KorvaneDescribeFields(TClassBuilder<TFmxObject>& B) {
  B.Field("FStyleName", &TFmxObject::FStyleName).Field("FStored", &TFmxObject::FStored);
}

KORVANE_IMPLEMENT_CLASS(TFmxObject, "Korvane.Platform")

TFmxObject::~TFmxObject() {
  // Normally BeforeDestruction has left the parent already; a failed
  // construction comes here directly.
  LeaveParentRaw();
  DeleteChildren();
}

void TFmxObject::BeforeDestruction() {
  // The parent hears of it while both sides are whole; a parent that is
  // being destroyed itself is left without its hooks.
  if (FParent) {
    if (FParent->ComponentState().Contains(csDestroying))
      LeaveParentRaw();
    else
      FParent->RemoveObject(this);
  }
  inherited::BeforeDestruction();
}

void TFmxObject::LeaveParentRaw() {
  if (!FParent) return;
  // A child is in the list once; searched from the back, as a parent being
  // destroyed loses its children last one first.
  auto& list = FParent->FChildren;
  // A reverse iterator's base() points one past its element, so it is advanced once before the
  // conversion. For the last of four children, rbegin().base() is end(), and next(it).base() is
  // position 3, the child itself.
  if (auto it = std::find(list.rbegin(), list.rend(), this); it != list.rend()) list.erase(std::next(it).base());
  ++FParent->FChildrenVersion;
  FParent = nullptr;
}

void TFmxObject::SetParent(TFmxObject* AValue) {
  if (AValue == FParent) return;
  // Checked before the old parent is left, so a refused move leaves the tree as it was.
  if (AValue) AValue->CheckNotAncestor(this);
  if (FParent) FParent->RemoveObject(this);
  if (AValue) AValue->AddObject(this);
}

void TFmxObject::SetParentComponent(TComponent* AValue) {
  // A component that is not a TFmxObject casts to nil, which takes this object out of its present
  // parent.
  SetParent(dynamic_cast<TFmxObject*>(AValue));
}

void TFmxObject::CheckNotAncestor(TFmxObject* AObject) const {
  // The walk starts at this object itself, so adding an object to itself is caught too. With A
  // over B over C, adding A to C visits C, B and then A, and raises.
  for (const TFmxObject* p = this; p; p = p->FParent)
    if (p == AObject) throw EInvalidOpException("Cannot create circular dependence between objects");
}

TFmxObject* TFmxObject::Children(int AIndex) const {
  if (AIndex < 0 || AIndex >= ChildrenCount())
    throw EListError(Format("List index out of bounds (%d)", {AIndex}));
  return FChildren[static_cast<size_t>(AIndex)];
}

int TFmxObject::Index() const {
  if (!FParent) return -1;
  auto& list = FParent->FChildren;
  auto it = std::find(list.begin(), list.end(), this);
  return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

void TFmxObject::SetIndex(int AValue) {
  int current = Index();
  if (current < 0) return;
  auto& list = FParent->FChildren;
  AValue = std::clamp(AValue, 0, static_cast<int>(list.size()) - 1);
  if (AValue == current) return;
  // Erasing first makes AValue the final position: moving A to 2 in A B C D gives B C D, then B C
  // A D. The clamp to size - 1 keeps the insertion point valid in the shortened list.
  list.erase(list.begin() + current);
  list.insert(list.begin() + AValue, this);
  ++FParent->FChildrenVersion;
  ChangeOrder();
}

void TFmxObject::AddObject(TFmxObject* AObject) {
  if (!AObject || AObject->FParent == this) return;
  CheckNotAncestor(AObject);
  if (AObject->FParent) AObject->FParent->RemoveObject(AObject);
  DoAddObject(AObject);
}

void TFmxObject::InsertObject(int AIndex, TFmxObject* AObject) {
  if (!AObject) return;
  if (AObject->FParent == this) {
    // A child already here can at most become the last one. With three children, index 5 means
    // position 2 for one of them but position 3, the end, for a newcomer.
    AObject->SetIndex(std::min(AIndex, ChildrenCount() - 1));
    return;
  }
  CheckNotAncestor(AObject);
  if (AObject->FParent) AObject->FParent->RemoveObject(AObject);
  DoInsertObject(std::clamp(AIndex, 0, ChildrenCount()), AObject);
}

void TFmxObject::RemoveObject(TFmxObject* AObject) {
  if (!AObject || AObject->FParent != this) return;
  DoRemoveObject(AObject);
}

void TFmxObject::RemoveObject(int AIndex) {
  if (AIndex >= 0 && AIndex < ChildrenCount()) RemoveObject(FChildren[static_cast<size_t>(AIndex)]);
}

void TFmxObject::DoAddObject(TFmxObject* AObject) { Attach(ChildrenCount(), AObject); }

void TFmxObject::DoInsertObject(int AIndex, TFmxObject* AObject) {
  Attach(std::clamp(AIndex, 0, ChildrenCount()), AObject);
}

void TFmxObject::DoRemoveObject(TFmxObject* AObject) { Detach(AObject); }

void TFmxObject::Attach(int AIndex, TFmxObject* AObject) {
  if (AObject->FParent == this) return;
  // Reached when the object still has a parent at this point, as when a derived class calls
  // DoAddObject directly. Without it the object would stand in two lists.
  if (AObject->FParent) AObject->LeaveParentRaw();
  FChildren.insert(FChildren.begin() + AIndex, AObject);
  ++FChildrenVersion;
  AObject->FParent = this;
  // Replays the brackets open here: with FUpdating at 2 the child gets two BeginUpdate calls,
  // which it passes on to its own children. ParentChanged runs after that, with list, parent and
  // count settled.
  for (int i = 0; i < FUpdating; ++i) AObject->BeginUpdate();
  AObject->ParentChanged();
}

void TFmxObject::Detach(TFmxObject* AObject) {
  if (AObject->FParent != this) return;
  // A child is in the list once; searched from the back, as children mostly
  // go last one first.
  if (auto it = std::find(FChildren.rbegin(), FChildren.rend(), AObject); it != FChildren.rend())
    FChildren.erase(std::next(it).base());
  ++FChildrenVersion;
  AObject->FParent = nullptr;
  // Closes just the brackets this parent holds open; those the child opened itself stay open.
  for (int i = 0; i < FUpdating; ++i) AObject->EndUpdate();
  AObject->ParentChanged();
}

void TFmxObject::DeleteChildren() {
  const bool destroying = ComponentState().Contains(csDestroying);
  while (!FChildren.empty()) {
    TFmxObject* child = FChildren.back();
    // While this object is destroyed its hooks are not run any more.
    if (!destroying) RemoveObject(child);
    // True when the child was not removed above, because this object is being destroyed or an
    // overridden DoRemoveObject left it in place. Clearing FParent before Free keeps the child's
    // BeforeDestruction from reaching back into this list.
    if (!FChildren.empty() && FChildren.back() == child) {
      FChildren.pop_back();
      ++FChildrenVersion;
      child->FParent = nullptr;
    }
    child->Free();
  }
}

void TFmxObject::BeginUpdate() {
  ++FUpdating;
  for (TFmxObject* child : FChildren) child->BeginUpdate();
}

void TFmxObject::EndUpdate() {
  // Returning before the loop keeps an unmatched call from closing brackets the children opened on
  // their own.
  if (FUpdating == 0) return;
  // The children end first, the reverse of BeginUpdate, so they still find this object updating.
  for (TFmxObject* child : FChildren) child->EndUpdate();
  --FUpdating;
}

void TFmxObject::GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {
  inherited::GetChildren(AProc, ARoot);
  for (TFmxObject* child : FChildren)
    if (child->FStored) AProc(child);
}

}  // namespace Korvane::Platform
