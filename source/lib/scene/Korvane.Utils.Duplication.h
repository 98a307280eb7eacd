// Deep copies of components: each source component gets a new instance of
// its class, its published properties are copied, references to objects that
// are copied too are redirected to their copies (at once or as soon as the
// copy exists), owned components are copied and parented like their sources,
// and every copy offering IDuplicatable fixes itself up at the end.
#pragma once

#include <vector>

#include "lib/scene/Korvane.Control.h"

namespace Korvane {

enum class TDuplicationFlag { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = TSet<TDuplicationFlag>;

class TKorvaneDuplicator;
using TOnKorvaneDuplicate = TEvent<void(TComponent*, TComponent*, TKorvaneDuplicator*)>;

class TKorvaneDuplicator : public TObject {
  KORVANE_CLASS(TKorvaneDuplicator, TObject)
 public:
  TKorvaneDuplicator();

  std::vector<TClass>& IgnoreClasses() { return FIgnoreClasses; }
  // Source object -> its copy, or -> itself for a shared object.
  TDictionary<TObject*, TObject*>& ObjectMap() { return FObjectMap; }
  // Copy -> its source's parent, for parents not copied yet.
  TDictionary<TObject*, TObject*>& ResolveParent() { return FResolveParent; }
  // Called once per copy; the default calls the copy's DoDuplicate.
  TOnKorvaneDuplicate OnDuplicate;

  bool ClassIgnored(TClass AClass) const;
  void AddObjectMap(TObject* ASource, TObject* AClone);
  // The copy of AObj, owned by AOwner and not parented.
  TComponent* Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags);

  // How deep the owned tree is followed.
  static constexpr int MaxDepth = 128;

 private:
  struct TLateResolve {
    TObject* Source;
    const TPropInfo* Property;
    TObject* Ref;
  };
  TComponent* RawDuplicate(TComponent* ASource, TComponent* AOwner, int ADepth);
  void CopyProperties(TComponent* ACopy, TComponent* ASource);
  void DuplicateChildren(TComponent* ASource, TComponent* ACopy, int ADepth);
  void RunLateResolve();
  void DefaultDuplicate(TComponent* ASource, TComponent* AClone, TKorvaneDuplicator* ADuplicator);

  std::vector<TClass> FIgnoreClasses;
  TDictionary<TObject*, TObject*> FObjectMap;
  TDictionary<TObject*, TObject*> FResolveParent;
  std::vector<TLateResolve> FLateResolve;
};

}  // namespace Korvane
