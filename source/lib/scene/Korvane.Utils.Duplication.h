// Deep copies of components, driven by the classes' field tables: each source
// component gets a new instance of its class, its fields are copied one by
// one, references to objects that are copied too are redirected to their
// copies (at once or as soon as the copy exists), sub-objects the copy's
// constructor made take the source's state, owned components are copied and
// parented like their sources, and every copy offering IDuplicatable fixes
// itself up at the end.
#pragma once

#include <vector>

#include "lib/scene/Korvane.Control.h"

namespace Korvane {

enum class TDuplicationFlag { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = TSet<TDuplicationFlag>;

class TKorvaneDuplicator;
using TOnKorvaneDuplicate = TEvent<void(TComponent*, TComponent*, TKorvaneDuplicator*)>;

// A field of Ref waiting for the copy of Source. Field is set for a field of
// the field table, Property for a published property of a class without one.
struct TKorvaneLateResolveEntry {
  TObject* Source = nullptr;
  const TFieldInfo* Field = nullptr;
  TObject* Ref = nullptr;
  const TPropInfo* Property = nullptr;
};

class TKorvaneDuplicator : public TObject {
  KORVANE_CLASS(TKorvaneDuplicator, TObject)
 public:
  TKorvaneDuplicator();

  std::vector<TClass>& IgnoreClasses() { return FIgnoreClasses; }
  // Source object -> its copy, or -> itself for a shared object.
  TDictionary<TObject*, TObject*>& ObjectMap() { return FObjectMap; }
  // Copy -> its source's parent, for parents not copied yet.
  TDictionary<TObject*, TObject*>& ResolveParent() { return FResolveParent; }
  const std::vector<TKorvaneLateResolveEntry>& LateResolve() const { return FLateResolve; }
  // Called once per copy; the default calls the copy's DoDuplicate. A
  // handler may free the duplicator (Duplicate stops and returns the copy
  // if it still lives), a copy or the owner of copies: what was freed is
  // neither touched nor handed out again, and the copying goes on with the
  // copies that live.
  TOnKorvaneDuplicate OnDuplicate;

  bool ClassIgnored(TClass AClass) const;
  // Raises the dictionary's duplicate-key error for a source mapped already.
  void AddObjectMap(TObject* ASource, TObject* AClone);
  void AddLateResolve(TObject* ASource, const TFieldInfo* AField, TObject* AClone);
  void RunLateResolve();
  // The copy of AObj, owned by AOwner and not parented; none when an
  // OnDuplicate handler freed it.
  TComponent* Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags);

  // How deep the owned tree is followed.
  static constexpr int MaxDepth = 128;

 private:
  // The copy; none when it was freed meanwhile.
  TComponent* RawDuplicate(TComponent* ASource, TComponent* AOwner, int ADepth);
  // Fires OnDuplicate for ACopy; false when the duplicator was freed.
  // Copies freed by the handler are forgotten.
  bool ReportCopy(TComponent* ASource, TComponent* ACopy);
  void ForgetFreedCopies();
  // Every field of ACopy's class takes ASource's value by its kind; a class
  // of the chain without a field table copies its own published properties.
  void CopyFieldsByRtti(TComponent* ACopy, TComponent* ASource);
  void CopyField(TComponent* ACopy, TComponent* ASource, const TFieldInfo* AField);
  void CopyOwnProperties(TComponent* ACopy, TComponent* ASource, TClass AClass);
  void CopyOwnPropertiesOf(TComponent* ACopy, TComponent* ASource, TClass AClass);
  void DuplicateChildren(TComponent* ASource, TComponent* ACopy, int ADepth);
  // Maps AChild to the object that ACopy's constructor made in its place:
  // the value of the first object field that holds AChild in ASourceOwner
  // and another object in ACopy.
  bool MapConstructedChild(TComponent* ACopy, TComponent* ASourceOwner, TComponent* AChild);
  void DefaultDuplicate(TComponent* ASource, TComponent* AClone, TKorvaneDuplicator* ADuplicator);

  std::vector<TClass> FIgnoreClasses;
  TDictionary<TObject*, TObject*> FObjectMap;
  TDictionary<TObject*, TObject*> FResolveParent;
  std::vector<TKorvaneLateResolveEntry> FLateResolve;
  // The objects mapped as copies, each with its life.
  std::vector<std::pair<TObject*, TLifeWatch>> FCopies;
};

}  // namespace Korvane
