#include "platform/animation/Keys.h"

#include <algorithm>
#include <cmath>

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TKey, "Korvane.Platform", [](TClassBuilder<TKey>& B) {
  B.Property("Key", &TKey::Key, &TKey::SetKey);
})
KORVANE_IMPLEMENT_CLASS(TKeys, "Korvane.Platform")

void TKey::SetKey(Single AValue) {
  if (!(AValue > 0))
    AValue = 0;
  else if (AValue > 1)
    AValue = 1;
  if (AValue == FKey) return;
  FKey = AValue;
  OrderChanged();
  Changed(false);
}

void TKey::SetIndex(int AValue) {
  inherited::SetIndex(AValue);
  OrderChanged();
}

void TKey::OrderChanged() {
  // Also while the collection is inside BeginUpdate, which defers Update.
  if (auto* keys = dynamic_cast<TKeys*>(Collection())) keys->FOrderKnown = false;
}

void TKey::Assign(TPersistent* ASource) {
  if (auto* source = dynamic_cast<TKey*>(ASource)) {
    SetKey(source->Key());
    return;
  }
  inherited::Assign(ASource);
}

TKeys::TKeys(TClass AItemClass) : TCollection(AItemClass) {
  if (!AItemClass || !AItemClass->InheritsFrom(TKey::ClassInfo()))
    throw EArgumentException("TKeys needs a TKey item class");
}

void TKeys::Update(TCollectionItem* AItem) {
  FOrderKnown = false;
  inherited::Update(AItem);
}

void TKeys::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
  FOrderKnown = false;
  inherited::Notify(AItem, AAction);
}

bool TKeys::FindKeys(Single ATime, TKey*& AKey1, TKey*& AKey2) const {
  const int n = Count();
  if (n < 2 || std::isnan(ATime)) return false;
  if (!FOrderKnown) {
    FOrdered = true;
    for (int i = 1; i < n && FOrdered; ++i) FOrdered = Keys(i - 1)->Key() <= Keys(i)->Key();
    FOrderKnown = true;
  }
  if (FOrdered) {
    // The first key at or after ATime: the pair ending there is the first
    // that encloses ATime (an earlier pair ends before ATime).
    int lo = 0, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (Keys(mid)->Key() < ATime)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == n) return false;
    int first = lo == 0 ? 0 : lo - 1;
    if (Keys(first)->Key() > ATime) return false;
    AKey1 = Keys(first);
    AKey2 = Keys(first + 1);
    return true;
  }
  for (int i = 0; i + 1 < n; ++i) {
    TKey* k1 = Keys(i);
    TKey* k2 = Keys(i + 1);
    if (ATime >= k1->Key() && ATime <= k2->Key()) {
      AKey1 = k1;
      AKey2 = k2;
      return true;
    }
  }
  return false;
}

}  // namespace Korvane::Platform
