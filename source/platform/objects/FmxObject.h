// TFmxObject: the base of every visual object, 2D or 3D. Besides being a
// component (owned and named) it has a parent and an ordered list of
// children. A parent owns its children: freeing it frees them, the last one
// first; freeing a child takes it out of its parent's list first.
#pragma once

#include <string>
#include <vector>

#include "platform/objects/Component.h"

namespace Korvane::Platform {

class TFmxObject : public TComponent {
  KORVANE_CLASS(TFmxObject, TComponent)
  KORVANE_FIELDS(TFmxObject)

 public:
  explicit TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}
  ~TFmxObject() override;
  void BeforeDestruction() override;

  TFmxObject* Parent() const { return FParent; }
  // Leaves the old parent (RemoveObject) and joins the new one (AddObject).
  // Raises EInvalidOpException when AValue is this object or one of its
  // descendants.
  virtual void SetParent(TFmxObject* AValue);
  // Clears the parent reference alone: the parent's list keeps the object
  // and nobody is told. Only for callers whose parent is already gone.
  void UnsetParentRaw() { FParent = nullptr; }

  int ChildrenCount() const { return static_cast<int>(FChildren.size()); }
  // Raises EListError for an index outside 0..ChildrenCount-1.
  TFmxObject* Children(int AIndex) const;
  const std::vector<TFmxObject*>& Children() const { return FChildren; }
  // Position in the parent's children (-1 without parent); setting it moves
  // the object within that list (clamped to the list) and runs ChangeOrder.
  int Index() const;
  void SetIndex(int AValue);
  // Changes with every change of the children list (an object joining,
  // leaving or moving), so what is derived from the list may be kept as
  // long as it stays the same.
  uint64_t ChildrenVersion() const { return FChildrenVersion; }

  // Appends AObject (taking it from its old parent); nothing for nil or an
  // object that is a child here already.
  void AddObject(TFmxObject* AObject);
  // Inserts AObject before position AIndex (clamped to 0..ChildrenCount); a
  // child of this object moves to that position.
  void InsertObject(int AIndex, TFmxObject* AObject);
  // Takes AObject out of the children; nothing when it is not a child here.
  void RemoveObject(TFmxObject* AObject);
  void RemoveObject(int AIndex);
  // Frees every child, the last first.
  void DeleteChildren();

  // Whether form streaming writes this object (true after construction).
  bool Stored() const { return FStored; }
  void SetStored(bool AValue) { FStored = AValue; }
  const std::string& StyleName() const { return FStyleName; }
  void SetStyleName(const std::string& AValue) { FStyleName = AValue; }

  // Nested update brackets, passed on to the children; a child that joins
  // an updating parent takes part in the parent's open brackets and leaves
  // them when it leaves. An EndUpdate without BeginUpdate does nothing.
  virtual void BeginUpdate();
  virtual void EndUpdate();
  bool IsUpdating() const { return FUpdating > 0; }

  // Form streaming: the stored children, and the parent as the parent
  // component.
  void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) override;
  bool HasParent() const override { return FParent != nullptr; }
  TComponent* GetParentComponent() const override { return FParent; }
  void SetParentComponent(TComponent* AValue) override;

 protected:
  // The steps of adding, inserting and removing a child, run on the parent.
  // The base puts the child into (or takes it out of) the list, sets its
  // parent reference and runs its ParentChanged.
  virtual void DoAddObject(TFmxObject* AObject);
  virtual void DoInsertObject(int AIndex, TFmxObject* AObject);
  virtual void DoRemoveObject(TFmxObject* AObject);
  // Runs on an object after its parent reference changed.
  virtual void ParentChanged() {}
  // Runs on an object after its position among its siblings changed.
  virtual void ChangeOrder() {}
  int UpdateCount() const { return FUpdating; }

 private:
  void CheckNotAncestor(TFmxObject* AObject) const;
  void Attach(int AIndex, TFmxObject* AObject);
  void Detach(TFmxObject* AObject);
  // Takes the object out of its parent's list without telling anybody.
  void LeaveParentRaw();

  TFmxObject* FParent = nullptr;
  std::vector<TFmxObject*> FChildren;
  uint64_t FChildrenVersion = 0;
  std::string FStyleName;
  int FUpdating = 0;
  bool FStored = true;
};

}  // namespace Korvane::Platform
