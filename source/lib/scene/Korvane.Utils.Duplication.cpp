#include "lib/scene/Korvane.Utils.Duplication.h"

#include <algorithm>

#include "platform/rtl/Log.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneDuplicator, "Korvane.Utils.Duplication")

TKorvaneDuplicator::TKorvaneDuplicator() { OnDuplicate = TOnKorvaneDuplicate(this, &TKorvaneDuplicator::DefaultDuplicate); }

bool TKorvaneDuplicator::ClassIgnored(TClass AClass) const {
  return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
                     [AClass](TClass c) { return AClass && AClass->InheritsFrom(c); });
}

void TKorvaneDuplicator::AddObjectMap(TObject* ASource, TObject* AClone) {
  FObjectMap.Add(ASource, AClone);
  RunLateResolve();
}

void TKorvaneDuplicator::RunLateResolve() {
  for (size_t i = 0; i < FLateResolve.size();) {
    TObject* copy = nullptr;
    const TLateResolve entry = FLateResolve[i];
    if (!FObjectMap.TryGetValue(entry.Source, copy)) {
      ++i;
      continue;
    }
    FLateResolve.erase(FLateResolve.begin() + static_cast<std::ptrdiff_t>(i));
    if (entry.Property->GetValue(entry.Ref).AsObject() != copy)
      entry.Property->SetValue(entry.Ref, TValue::From<TObject*>(copy));
  }
}

TComponent* TKorvaneDuplicator::Duplicate(TComponent* AObj, TComponent* AOwner, TDuplicationFlags AFlags) {
  if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials) &&
      std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), TMaterialSource::ClassInfo()) == FIgnoreClasses.end())
    FIgnoreClasses.push_back(TMaterialSource::ClassInfo());
  TComponent* result = RawDuplicate(AObj, AOwner, 0);
  RunLateResolve();
  for (const auto& entry : FResolveParent) {
    auto* copy = static_cast<TComponent*>(entry.Key);
    TObject* parentCopy = nullptr;
    auto* fmx = dynamic_cast<TFmxObject*>(copy);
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
    AddObjectMap(ASource, ASource);
    Log::d(Format("<WARNING> [RawDuplicate] Class ignored for duplication %s", {ASource->ClassName()}));
    return ASource;
  }
  TObject* existing = nullptr;
  if (FObjectMap.TryGetValue(ASource, existing)) {
    Log::d(Format("<WARNING> [RawDuplicate] Component already duplicated %s.%s", {ASource->ClassName(), ASource->Name()}));
    return static_cast<TComponent*>(existing);
  }
  if (ADepth >= MaxDepth) throw Exception(Format("duplication deeper than %d levels", {MaxDepth}));
  auto* copy = dynamic_cast<TComponent*>(ASource->ClassType()->CreateInstance(AOwner));
  if (!copy) throw EInvalidCast("Invalid class typecast");
  AddObjectMap(ASource, copy);
  // The values are taken over as a form reading would set them: setters
  // that load or start something when set by hand stay quiet.
  copy->SetReadingState(true);
  try {
    CopyProperties(copy, ASource);
  } catch (...) {
    copy->SetReadingState(false);
    throw;
  }
  copy->SetReadingState(false);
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
    if (FObjectMap.TryGetValue(fmx->Parent(), parentCopy))
      static_cast<TFmxObject*>(copy)->SetParent(dynamic_cast<TFmxObject*>(parentCopy));
    else
      FResolveParent.AddOrSetValue(copy, fmx->Parent());
  }
  DuplicateChildren(ASource, copy, ADepth);
  if (auto* control = dynamic_cast<TControl3D*>(copy)) TControl3DHelper::UpdateMatrix(control);
  if (OnDuplicate) OnDuplicate(ASource, copy, this);
  return copy;
}

void TKorvaneDuplicator::CopyProperties(TComponent* ACopy, TComponent* ASource) {
  for (const TPropInfo* p : ACopy->ClassType()->Properties()) {
    if (!p->IsWritable() || p->Name == "Name") continue;
    const TValue value = p->GetValue(ASource);
    if (!value.IsObject()) {
      p->SetValue(ACopy, value);
      continue;
    }
    TObject* object = value.AsObject();
    if (!object) continue;
    TObject* copy = nullptr;
    if (FObjectMap.TryGetValue(object, copy)) {
      p->SetValue(ACopy, TValue::From<TObject*>(copy));
    } else if (!dynamic_cast<TComponent*>(object)) {
      // A sub-object the copy made itself (positions, collections): its
      // setter takes the source's state.
      p->SetValue(ACopy, value);
    } else {
      FLateResolve.push_back({object, p, ACopy});
    }
  }
  if (auto* source = dynamic_cast<TKorvaneControl*>(ASource)) static_cast<TKorvaneControl*>(ACopy)->Def = source->Def;
}

void TKorvaneDuplicator::DuplicateChildren(TComponent* ASource, TComponent* ACopy, int ADepth) {
  // A copy of the list: copying may add to the source's owner.
  std::vector<TComponent*> owned;
  for (int i = 0; i < ASource->ComponentCount(); ++i) owned.push_back(ASource->Components(i));
  auto* control = dynamic_cast<TKorvaneControl*>(ACopy);
  for (TComponent* child : owned) {
    // A component the copy's constructor made already stands for the child.
    TComponent* counterpart = control ? control->ConstructedCounterpart(ASource, child) : nullptr;
    if (counterpart && counterpart != child) {
      if (ADepth + 1 >= MaxDepth) throw Exception(Format("duplication deeper than %d levels", {MaxDepth}));
      AddObjectMap(child, counterpart);
      DuplicateChildren(child, counterpart, ADepth + 1);
    } else {
      RawDuplicate(child, ACopy, ADepth + 1);
    }
  }
}

void TKorvaneDuplicator::DefaultDuplicate(TComponent* ASource, TComponent* AClone, TKorvaneDuplicator* ADuplicator) {
  if (auto* d = dynamic_cast<IDuplicatable*>(AClone)) d->DoDuplicate(ASource, ADuplicator);
}

}  // namespace Korvane
