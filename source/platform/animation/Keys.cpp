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
  if (auto* keys = dynamic_cast<TKeys*>(Collection())) {
    keys->FOrderKnown = false;
    ++keys->FVersion;
  }
}

void TKey::ValuesChanged() {
  if (auto* keys = dynamic_cast<TKeys*>(Collection())) ++keys->FVersion;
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
  ++FVersion;
  inherited::Update(AItem);
}

void TKeys::Notify(TCollectionItem* AItem, TCollectionNotification AAction) {
  FOrderKnown = false;
  ++FVersion;
  inherited::Notify(AItem, AAction);
}

bool TKeys::FindKeys(Single ATime, TKey*& AKey1, TKey*& AKey2) const {
  int index = 0;
  if (!FindKeyIndex(ATime, index)) return false;
  AKey1 = Keys(index);
  AKey2 = Keys(index + 1);
  return true;
}

bool TKeys::FindKeyIndex(Single ATime, int& AIndex) const {
  Single key1 = 0, key2 = 0;
  return FindKeyIndex(ATime, AIndex, key1, key2);
}

bool TKeys::LookUpKeyIndex(Single ATime, int& AIndex, Single& AKey1, Single& AKey2) const {
  const int n = Count();
  if (n < 2 || std::isnan(ATime)) return false;
  if (!FOrderKnown || FTimes.size() != static_cast<size_t>(n)) {
    FTimes.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) FTimes[static_cast<size_t>(i)] = Keys(i)->Key();
    FOrdered = std::is_sorted(FTimes.begin(), FTimes.end());
    FOrderKnown = true;
  }
  const Single* times = FTimes.data();
  if (FOrdered) {
    // Time mostly moves on within the pair found last or into the next one:
    // pair c is the answer when ATime lies after its first key (or on key
    // 0) and not after its second, exactly as the bisection below finds.
    for (int c = FCursor; c <= FCursor + 1 && c + 1 < n; ++c) {
      if ((times[c] < ATime || (c == 0 && times[0] == ATime)) && ATime <= times[c + 1]) {
        FCursor = c;
        AIndex = c;
        AKey1 = times[c];
        AKey2 = times[c + 1];
        return true;
      }
    }
    // The first key at or after ATime: the pair ending there is the first
    // that encloses ATime (an earlier pair ends before ATime).
    int lo = 0, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (times[mid] < ATime)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == n) return false;
    int first = lo == 0 ? 0 : lo - 1;
    if (times[first] > ATime) return false;
    FCursor = first;
    AIndex = first;
    AKey1 = times[first];
    AKey2 = times[first + 1];
    return true;
  }
  for (int i = 0; i + 1 < n; ++i) {
    if (ATime >= times[i] && ATime <= times[i + 1]) {
      AIndex = i;
      AKey1 = times[i];
      AKey2 = times[i + 1];
      return true;
    }
  }
  return false;
}

}  // namespace Korvane::Platform
