// TComponent: named objects owned by other components, with notifications
// when components are inserted, removed or freed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/objects/Persistent.h"
#include "platform/rtl/Kept.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance,
};
using TComponentState = TSet<TComponentStateItem>;

enum TComponentStyleItem { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
using TComponentStyle = TSet<TComponentStyleItem>;

enum TOperation { opInsert, opRemove };

class TComponent;
using TGetChildProc = std::function<void(TComponent*)>;

class TComponent : public TPersistent {
  KORVANE_CLASS(TComponent, TPersistent)
  KORVANE_FIELDS(TComponent)
  friend class TReader;

 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  void BeforeDestruction() override;

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  // Raises EListError for an index outside 0..ComponentCount-1.
  TComponent* Components(int AIndex) const;
  // Position among the owner's components (-1 without owner); setting it
  // moves the component within that list.
  int ComponentIndex() const;
  void SetComponentIndex(int AValue);

  const std::string& Name() const { return FName; }
  // Checks the name (an identifier, or empty) and that the owner holds no
  // other component of that name; raises EComponentError otherwise.
  virtual void SetName(const std::string& ANewName);
  // The owned component of that name (ignoring case); nullptr when none.
  TComponent* FindComponent(std::string_view AName) const;

  TComponentState ComponentState() const { return FComponentState; }
  TComponentStyle ComponentStyle() const { return FComponentStyle; }
  void SetSubComponent(bool AIsSubComponent);
  // Sets or clears csDesigning, for the owned components too by default.
  void SetDesigning(bool AValue, bool ASetChildren = true);
  // Sets or clears csReading alone: for code that fills a new component
  // from another's values, so that setters behave as while a form is read.
  void SetReadingState(bool AValue) { SetComponentStateItem(csReading, AValue); }

  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  // Frees every owned component, the last one first.
  void DestroyComponents();
  // Marks this component and its owned components as being destroyed.
  void Destroying();

  // Asks for a Notification(AComponent, opRemove) when AComponent is freed
  // (and tells AComponent the same of this one). The pairing is kept
  // whatever the owners, so it holds when either moves to another owner;
  // while both share an owner, one that takes the owner's notifications
  // hears of the other's end from the owner alone.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  NativeInt Tag() const { return FTag; }
  void SetTag(NativeInt AValue) { FTag = AValue; }
  // The program's object tagged to this component, not owned: none once it
  // was freed.
  TObject* TagObject() const { return FTagObject; }
  void SetTagObject(TObject* AValue) { FTagObject = AValue; }

  std::string GetNamePath() const override { return FName; }
  TPersistent* GetOwner() const override { return FOwner; }

  // Form streaming: the components stored inside this one, and the
  // parent-child link that a reader restores.
  virtual void GetChildren(const TGetChildProc& AProc, TComponent* ARoot) {}
  virtual bool HasParent() const { return false; }
  virtual TComponent* GetParentComponent() const { return nullptr; }
  virtual void SetParentComponent(TComponent* AValue) {}

  // Runs once the whole form it belongs to has been read.
  virtual void Loaded();
  virtual void Notification(TComponent* AComponent, TOperation AOperation);

 protected:
  void Construct() override;
  virtual void ValidateRename(TComponent* AComponent, const std::string& ACurName,
                              const std::string& ANewName);
  virtual void ValidateInsert(TComponent* AComponent) {}
  void ChangeName(const std::string& ANewName);
  void SetComponentStateItem(TComponentStateItem AItem, bool AOn);
  // Whether this component hears of every component inserted into or
  // removed from its owner. A class that only cares for the components it
  // asked free notifications of says no: its owner then passes it by, and
  // it hears of those through their pairing (of one leaving the owner too).
  // Asked once, when the object is complete.
  virtual bool TakesOwnerNotifications() const { return true; }

 private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent);
  void RemoveFreeNotifications();
  // Tells the components of this owner that skip its notifications, and
  // asked for free notifications of AComponent, that it leaves.
  void NotifyQuietPartners(TComponent* AComponent);
  // A component paired with this one by free notifications. Told: it heard
  // that this one left the owner they shared, and forgot it then; this
  // one's end is not told to it again (it stays paired, since this one may
  // hold it).
  struct TFreeNotify {
    TComponent* Component;
    bool Told;
  };
  void RebuildListeners();
  // The free-notification list; a long one gets an index, so the
  // notifications every owned component hears stay cheap for the many that
  // are not in it.
  bool HasFreeNotify(TComponent* AComponent) const;
  TFreeNotify* FindFreeNotify(TComponent* AComponent);
  void AddFreeNotify(TComponent* AComponent);
  bool EraseFreeNotify(TComponent* AComponent);
  // The name index of the owned components (see FNameIndex).
  void IndexName(const std::string& AName, int ADelta);

  TComponent* FOwner = nullptr;
  TComponent* FCreateOwner = nullptr;  // joined in Construct
  std::string FName;
  std::vector<TComponent*> FComponents;
  // The owned components that take owner-wide notifications, in the order
  // of FComponents.
  std::vector<TComponent*> FListeners;
  bool FOwnerWide = true;
  std::vector<TFreeNotify> FFreeNotifies;
  std::unique_ptr<std::unordered_set<TComponent*>> FFreeNotifyIndex;
  // How many owned components bear each name (upper-cased, as names
  // compare), kept once there are many of them: a look-up of a name that
  // none bears, as every new name is, then walks no list.
  std::unique_ptr<std::unordered_map<std::string, int>> FNameIndex;
  TComponentState FComponentState;
  TComponentStyle FComponentStyle{csInheritable};
  NativeInt FTag = 0;
  TKept<TObject> FTagObject;
};

// Top-level components (forms) that can be found by name from anywhere.
void RegisterGlobalComponent(TComponent* AComponent);
void UnRegisterGlobalComponent(TComponent* AComponent);
// The registered top-level component of that name (ignoring case).
TComponent* FindGlobalComponent(std::string_view AName);
// Whether no global component uses the name; a designer may replace the
// check through IsUniqueGlobalComponentNameProc.
bool IsUniqueGlobalComponentName(std::string_view AName);
extern std::function<bool(std::string_view)> IsUniqueGlobalComponentNameProc;

}  // namespace Korvane::Platform
