// Key frames of animations: TKey (a collection item holding a normalised
// time) and TKeys, the collection with the look-up of the pair of keys
// around a time.
#pragma once

#include <vector>

#include "platform/objects/Collections.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TKey : public TCollectionItem {
  KORVANE_CLASS(TKey, TCollectionItem)
 public:
  explicit TKey(TCollection* ACollection) : TCollectionItem(ACollection) {}

  Single Key() const { return FKey; }
  // Clamped to 0..1; NaN gives 0.
  void SetKey(Single AValue);

  void Assign(TPersistent* ASource) override;
  void SetIndex(int AValue) override;

 protected:
  // For descendants that keep values: a value changed (see TKeys::Version).
  void ValuesChanged();

 private:
  void OrderChanged();
  Single FKey = 0;
};

class TKeys : public TCollection {
  KORVANE_CLASS(TKeys, TCollection)
  friend class TKey;

 public:
  // AItemClass: TKey or a descendant.
  explicit TKeys(TClass AItemClass);

  TKey* Keys(int AIndex) const { return static_cast<TKey*>(Items(AIndex)); }

  // The first consecutive pair with AKey1.Key <= ATime <= AKey2.Key; false
  // (the outputs left alone) with fewer than two keys or without such a
  // pair. When the key times are in order the pair is found by bisection.
  bool FindKeys(Single ATime, TKey*& AKey1, TKey*& AKey2) const;
  // As FindKeys, giving the index of the pair's first key.
  bool FindKeyIndex(Single ATime, int& AIndex) const;
  // As FindKeyIndex, also giving the times of the pair's two keys (read
  // from the look-up's own table, so the key items are not touched).
  bool FindKeyIndex(Single ATime, int& AIndex, Single& AKey1, Single& AKey2) const {
    // Inline, the common case of an animation's tick: ordered keys and the
    // time within the pair found last or within the next one (as the full
    // look-up tests them).
    const size_t n = FTimes.size();
    const int c = FCursor;
    if (FOrderKnown && FOrdered && n == static_cast<size_t>(Count()) && static_cast<size_t>(c) + 1 < n) {
      const Single* times = FTimes.data();
      if (ATime <= times[c + 1]) {
        if (times[c] < ATime || (c == 0 && times[0] == ATime)) {
          AIndex = c;
          AKey1 = times[c];
          AKey2 = times[c + 1];
          return true;
        }
      } else if (static_cast<size_t>(c) + 2 < n && ATime <= times[c + 2]) {
        FCursor = c + 1;
        AIndex = c + 1;
        AKey1 = times[c + 1];
        AKey2 = times[c + 2];
        return true;
      }
    }
    return LookUpKeyIndex(ATime, AIndex, AKey1, AKey2);
  }
  // Changes with every change of the keys: their number, order and times,
  // and the values descendants of TKey report through ValuesChanged. What
  // is read from the keys may be kept as long as it stays the same.
  UInt64 Version() const { return FVersion; }

 protected:
  void Update(TCollectionItem* AItem) override;
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;

 private:
  bool LookUpKeyIndex(Single ATime, int& AIndex, Single& AKey1, Single& AKey2) const;
  // The key times and whether they are in order; taken again after a
  // change.
  mutable std::vector<Single> FTimes;
  mutable bool FOrderKnown = false;
  mutable bool FOrdered = false;
  // The first key of the pair found last among ordered keys.
  mutable int FCursor = 0;
  UInt64 FVersion = 0;
};

}  // namespace Korvane::Platform
