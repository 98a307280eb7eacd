/*
 * Copies a component together with the components it owns, and redirects references between the
 * originals to their copies. RawDuplicate creates a copy, enters it in the object map, copies its
 * state, walks the owned components and then fires OnDuplicate. References and parents whose
 * target has no copy yet wait in lists that are settled as the map grows or at the end of
 * Duplicate. Handlers may free copies or the duplicator itself, so life watches are checked before
 * members are used again.
 */
#include "lib/scene/Korvane.Utils.Duplication.h"

#include <algorithm>
#include <unordered_set>

#include "platform/objects/Persistent.h"
#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDuplicator, "Korvane.Utils.Duplication")

TKorvaneDuplicator::TKorvaneDuplicator() { OnDuplicate = TOnKorvaneDuplicate(this, &TKorvaneDuplicator::DefaultDuplicate); }

// Descendants of a listed class count as ignored too; a null class does not.
bool TKorvaneDuplicator::ClassIgnored(TClass AClass) const {
  return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
                     [AClass](TClass c) { return AClass && AClass->InheritsFrom(c); });
}

void TKorvaneDuplicator::AddObjectMap(TObject* ASource, TObject* AClone) {
  FObjectMap.Add(ASource, AClone);
  // An ignored object is mapped to itself and is no copy, so its life is not watched.
  if (AClone && AClone != ASource) FCopies.emplace_back(AClone, AClone->Life());
  // The new pair may be what earlier references were waiting for.
  RunLateResolve();
}

void TKorvaneDuplicator::AddLateResolve(TObject* ASource, const TFieldInfo* AField, TObject* AClone) {
  FLateResolve.push_back({ASource, AField, AClone, nullptr});
}

void TKorvaneDuplicator::RunLateResolve() {
  for (size_t i = 0; i < FLateResolve.size();) {
    TObject* copy = nullptr;
    // The entry is copied and erased before its setter runs, because a setter may run code that
    // changes the list.
    const TKorvaneLateResolveEntry entry = FLateResolve[i];
    if (!FObjectMap.TryGetValue(entry.Source, copy)) {
      ++i;
      continue;
    }
    // The index stays put after an erase: with entries A, B, C and B settled at 1, C moves to 1
    // and is examined next.
    FLateResolve.erase(FLateResolve.begin() + static_cast<std::ptrdiff_t>(i));
    if (entry.Field) {
      // An entry without a field refers to a property. In both cases the setter is skipped if the
      // copy is already in place, which avoids its side effects.
      if (entry.Field->GetObject(entry.Ref) != copy) entry.Field->SetObject(entry.Ref, copy);
    } else if (entry.Property->GetValue(entry.Ref).AsObject() != copy) {
      entry.Property->SetValue(entry.Ref, TValue::From<TObject*>(copy));
    }
  }
}

TComponent* TKorvaneDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags) {
  // The class is added once and stays in the ignore list for later calls on this duplicator.
  if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials) &&
      std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), TMaterialSource::ClassInfo()) == FIgnoreClasses.end())
    FIgnoreClasses.push_back(TMaterialSource::ClassInfo());
  const TLifeWatch life = Life();
  TComponent* result = RawDuplicate(AObj, AOwner, 0);
  // The handlers may have freed the duplicator, so no member may be touched from here on if it is
  // gone.
  if (!life.Alive()) return result;
  RunLateResolve();
  for (const auto& entry : FResolveParent) {
    auto* copy = static_cast<TComponent*>(entry.Key);
    TObject* parentCopy = nullptr;
    auto* fmx = dynamic_cast<TFmxObject*>(copy);
    // By now the whole tree has been walked. A parent outside it has no copy, as is usual for the
    // root's own parent, so that copy stays without a parent and a warning is logged.
    if (FObjectMap.TryGetValue(entry.Value, parentCopy) && fmx) {
      fmx->SetParent(dynamic_cast<TFmxObject*>(parentCopy));
    } else {
      Log::d(Format("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                    {copy->ClassName(), copy->Name()}));
    }
  }
  return result;
}

TComponent* TKorvaneDuplicator::RawDuplicate(TComponent* ASource, TComponent* AOwner, int ADepth) {
  if (ClassIgnored(ASource->ClassType())) {
    // Mapping the source to itself makes references to it in the copies point at the shared
    // original.
    AddObjectMap(ASource, ASource);
    Log::d(Format("<WARNING> [RawDuplicate] Class ignored for duplication %s", {ASource->ClassName()}));
    return ASource;
  }
  TObject* existing = nullptr;
  // A component reached a second time yields the first copy, which also ends cycles.
  if (FObjectMap.TryGetValue(ASource, existing)) {
    Log::d(Format("<WARNING> [RawDuplicate] Component already duplicated %s.%s", {ASource->ClassName(), ASource->Name()}));
    return static_cast<TComponent*>(existing);
  }
  if (ADepth >= MaxDepth) throw Exception(Format("duplication deeper than %d levels", {MaxDepth}));
  auto* copy = dynamic_cast<TComponent*>(ASource->ClassType()->CreateInstance(AOwner));
  if (!copy) throw EInvalidCast("Invalid class typecast");
  const TLifeWatch life = Life(), copyLife = copy->Life();
  // The map entry has to exist before any state is copied, so that fields pointing back at the
  // source, its own or those of its children, find this copy.
  AddObjectMap(ASource, copy);
  CopyFieldsByRtti(copy, ASource);
  // The source's name; where the owner holds it already, a control takes a
  // free one by the clash rule and other components stay unnamed.
  if (!AOwner || AOwner->FindComponent(ASource->Name()) == nullptr || dynamic_cast<TKorvaneControl*>(copy))
    copy->SetName(ASource->Name());
  if (AOwner) {
    // To the end of the owner's list.
    AOwner->RemoveComponent(copy);
    AOwner->InsertComponent(copy);
  }
  if (auto* fmx = dynamic_cast<TFmxObject*>(ASource); fmx && fmx->Parent()) {
    TObject* parentCopy = nullptr;
    // The parent is not necessarily the owner and may be copied later in the walk; such a copy
    // waits in FResolveParent for Duplicate.
    if (FObjectMap.TryGetValue(fmx->Parent(), parentCopy))
      static_cast<TFmxObject*>(copy)->SetParent(dynamic_cast<TFmxObject*>(parentCopy));
    else
      FResolveParent.AddOrSetValue(copy, fmx->Parent());
  }
  DuplicateChildren(ASource, copy, ADepth);
  // The handlers of the copies below may have freed the duplicator or this
  // copy (with its owner); the callers check the duplicator.
  if (!life.Alive() || !copyLife.Alive()) return copyLife.Alive() ? copy : nullptr;
  if (auto* control = dynamic_cast<TControl3D*>(copy)) TControl3DHelper::UpdateMatrix(control);
  // Reported after the owned components, so a handler sees a filled copy and children are reported
  // before their owner. The handler may free the copy, hence the second life check.
  ReportCopy(ASource, copy);
  return copyLife.Alive() ? copy : nullptr;
}

bool TKorvaneDuplicator::ReportCopy(TComponent* ASource, TComponent* ACopy) {
  // When Fire returns false the members are left alone, since a handler may have freed the
  // duplicator.
  if (!Fire(OnDuplicate, this, ASource, ACopy, this)) return false;
  ForgetFreedCopies();
  return true;
}

void TKorvaneDuplicator::ForgetFreedCopies() {
  // Holds addresses for comparison only; the objects behind them are gone and must not be
  // dereferenced.
  std::unordered_set<TObject*> freed;
  std::erase_if(FCopies, [&freed](const std::pair<TObject*, TLifeWatch>& ACopy) {
    if (ACopy.second.Alive()) return false;
    freed.insert(ACopy.first);
    return true;
  });
  if (freed.empty()) return;
  // Keys are gathered first and removed afterwards, because removing while iterating would disturb
  // the iteration. Without the removal, later fields could be given a dead pointer.
  std::vector<TObject*> keys;
  for (const auto& entry : FObjectMap)
    if (freed.count(entry.Value)) keys.push_back(entry.Key);
  for (TObject* key : keys) FObjectMap.Remove(key);
  keys.clear();
  for (const auto& entry : FResolveParent)
    if (freed.count(entry.Key)) keys.push_back(entry.Key);
  for (TObject* key : keys) FResolveParent.Remove(key);
  // A waiting reference inside a freed copy would otherwise be written into released memory.
  std::erase_if(FLateResolve, [&freed](const TKorvaneLateResolveEntry& AEntry) { return freed.count(AEntry.Ref) > 0; });
}

void TKorvaneDuplicator::CopyFieldsByRtti(TComponent* ACopy, TComponent* ASource) {
  std::vector<TClass> chain;
  for (TClass c = ACopy->ClassType(); c; c = c->ClassParent()) chain.push_back(c);
  const std::vector<const TFieldInfo*>& fields = ACopy->ClassType()->Fields();
  size_t next = 0;  // the table lists the fields class by class, base first
  // Walks from the base class to the most derived one, with next moving through the shared table.
  // If the base has 2 fields, the middle class no table and the last class 3, next goes from 0 to
  // 2, stays there while properties are copied, then goes to 5. A table in another order would
  // stall next and leave the remaining fields uncopied.
  for (auto c = chain.rbegin(); c != chain.rend(); ++c) {
    if (!(*c)->HasFieldTable()) {
      CopyOwnProperties(ACopy, ASource, *c);
      continue;
    }
    for (; next < fields.size() && fields[next]->Owner == *c; ++next) CopyField(ACopy, ASource, fields[next]);
  }
}

void TKorvaneDuplicator::CopyField(TComponent* ACopy, TComponent* ASource, const TFieldInfo* AField) {
  // The owner comes from the constructor call and the parent is resolved by RawDuplicate; copying
  // either would tie the copy to the source's place in the tree.
  if (AField->Name == "FOwner" || AField->Name == "FParent") return;
  switch (AField->Kind) {
    case fkDynArray:
      Log::d(Format("<NOTICE> DynArray field ignored %s.%s", {ACopy->ClassName(), AField->Name}));
      return;
    case fkValue:
      if (AField->CopyValue) AField->CopyValue(ACopy, ASource);
      return;
    case fkObject:
      break;
  }
  // A container stays the copy's own.
  if (AField->Generic || !AField->GetObject) return;
  TObject* value = AField->GetObject(ASource);
  // Tested before the null check and the map, so a null definition is taken over as well.
  if (AField->Name == "FDef") {  // definitions are shared, not copied
    AField->SetObject(ACopy, value);
    return;
  }
  // Nothing to take over; an Assign of nil would only fail.
  if (!value) return;
  TObject* copy = nullptr;
  if (FObjectMap.TryGetValue(value, copy)) {
    AField->SetObject(ACopy, copy);
    return;
  }
  TObject* own = AField->GetObject(ACopy);
  const TClass declared = AField->DeclaredClass();
  // Fields with these attributes refer to an object held elsewhere. Assigning into it would change
  // that object's state, so they are redirected instead.
  const bool reference = AField->Attributes.Contains(TFieldAttribute::Unsafe) ||
                         AField->Attributes.Contains(TFieldAttribute::Weak) ||
                         AField->Attributes.Contains(TFieldAttribute::Ref) ||
                         AField->Attributes.Contains(TFieldAttribute::Volatile);
  if (!reference && own && own != value && declared && !ClassIgnored(declared) && declared->CanAssign()) {
    // The copy keeps its own sub-object, which takes the source's state.
    auto* target = dynamic_cast<TPersistent*>(own);
    if (!target) throw EInvalidCast("Invalid class typecast");
    target->Assign(dynamic_cast<TPersistent*>(value));
    return;
  }
  // The target may still be copied later in the walk. If it never gets a map entry, the field
  // keeps what the copy's constructor put there.
  AddLateResolve(value, AField, ACopy);
}

void TKorvaneDuplicator::CopyOwnProperties(TComponent* ACopy, TComponent* ASource, TClass AClass) {
  // The copy takes the values like a component read from a form: setters
  // that would load or rebuild (a model's Source) stay quiet, and what they
  // stand for comes with the copied fields and DoDuplicate.
  const bool wasReading = ACopy->ComponentState().Contains(csReading);
  ACopy->SetReadingState(true);
  try {
    CopyOwnPropertiesOf(ACopy, ASource, AClass);
  } catch (...) {
    ACopy->SetReadingState(wasReading);
    throw;
  }
  ACopy->SetReadingState(wasReading);
}

void TKorvaneDuplicator::CopyOwnPropertiesOf(TComponent* ACopy, TComponent* ASource, TClass AClass) {
  for (const TPropInfo* p : ACopy->ClassType()->Properties()) {
    // Properties of other classes in the chain are left to their own turn, and Name is set by
    // RawDuplicate under its clash rule.
    if (p->Owner != AClass || !p->IsWritable() || p->Name == "Name") continue;
    const TValue value = p->GetValue(ASource);
    if (!value.IsObject()) {
      p->SetValue(ACopy, value);
      continue;
    }
    TObject* object = value.AsObject();
    // A null in the source leaves the copy's own value as it is.
    if (!object) continue;
    TObject* copy = nullptr;
    if (FObjectMap.TryGetValue(object, copy)) {
      p->SetValue(ACopy, TValue::From<TObject*>(copy));
    } else if (!dynamic_cast<TComponent*>(object)) {
      // A sub-object the copy made itself: its setter takes the source's
      // state.
      p->SetValue(ACopy, value);
    } else {
      // A component without a copy yet waits like a field does, with the property in place of the
      // field.
      FLateResolve.push_back({object, nullptr, ACopy, p});
    }
  }
}

// Finds the field through which the source holds the child and takes the object in the copy's same
// field as its counterpart. Both are read through the copy's field table, so the source must have
// those fields too. A null there, or the child itself, is no counterpart, and the search goes on.
bool TKorvaneDuplicator::MapConstructedChild(TComponent* ACopy, TComponent* ASourceOwner, TComponent* AChild) {
  for (const TFieldInfo* f : ACopy->ClassType()->Fields()) {
    if (f->Kind != fkObject || f->Generic || !f->GetObject) continue;
    if (f->GetObject(ASourceOwner) != AChild) continue;
    TObject* own = f->GetObject(ACopy);
    if (!own || own == AChild) continue;
    AddObjectMap(AChild, own);
    return true;
  }
  return false;
}

void TKorvaneDuplicator::DuplicateChildren(TComponent* ASource, TComponent* ACopy, int ADepth) {
  // The recursive calls below skip RawDuplicate and its limit, so the depth is checked here as
  // well.
  if (ADepth >= MaxDepth) throw Exception(Format("duplication deeper than %d levels", {MaxDepth}));
  // A copy of the list: copying may add to the source's owner.
  std::vector<TComponent*> owned;
  std::vector<TLifeWatch> ownedLives;
  for (int i = 0; i < ASource->ComponentCount(); ++i) {
    owned.push_back(ASource->Components(i));
    ownedLives.push_back(owned.back()->Life());
  }
  auto* control = dynamic_cast<TKorvaneControl*>(ACopy);
  // OnDuplicate handlers may free the duplicator, this copy (or its owner)
  // or sources: the walk goes on only while the first two live.
  const TLifeWatch life = Life(), copyLife = ACopy->Life();
  for (size_t i = 0; i < owned.size(); ++i) {
    if (!life.Alive() || !copyLife.Alive()) return;
    // A handler may have freed this source since the list was taken; its pointer must not be used
    // then.
    if (!ownedLives[i].Alive()) continue;
    TComponent* child = owned[i];
    // A sub-component the copy's constructor made takes the child's place;
    // only the child's own components are copied into it.
    if (!FObjectMap.ContainsKey(child) && MapConstructedChild(ACopy, ASource, child)) {
      TObject* own = nullptr;
      FObjectMap.TryGetValue(child, own);
      // The counterpart itself gets no field copy and no OnDuplicate of its own, while components
      // copied into it by RawDuplicate do.
      if (auto* ownComponent = dynamic_cast<TComponent*>(own)) DuplicateChildren(child, ownComponent, ADepth + 1);
      continue;
    }
    // A control may name such a component itself.
    TComponent* counterpart = control ? control->ConstructedCounterpart(ASource, child) : nullptr;
    // A child that is already mapped falls through to RawDuplicate, which returns the existing
    // copy.
    if (counterpart && counterpart != child && !FObjectMap.ContainsKey(child)) {
      AddObjectMap(child, counterpart);
      DuplicateChildren(child, counterpart, ADepth + 1);
      continue;
    }
    RawDuplicate(child, ACopy, ADepth + 1);
  }
}

// The constructor installs this as OnDuplicate, so a handler set in its place must call it if
// DoDuplicate is still to run. By then the copy's fields, owned components and matrix are in
// place, though some references may still be waiting.
void TKorvaneDuplicator::DefaultDuplicate(TComponent* ASource, TComponent* AClone, TKorvaneDuplicator* ADuplicator) {
  if (auto* d = dynamic_cast<IDuplicatable*>(AClone)) d->DoDuplicate(ASource, ADuplicator);
}

}  // namespace Korvane
