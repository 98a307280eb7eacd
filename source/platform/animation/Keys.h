// Key frames of animations: TKey (a collection item holding a normalised
// time) and TKeys, the collection with the look-up of the pair of keys
// around a time.
#pragma once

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

 protected:
  void Update(TCollectionItem* AItem) override;
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override;

 private:
  // Whether the key times are in order; recomputed after a change.
  mutable bool FOrderKnown = false;
  mutable bool FOrdered = false;
};

}  // namespace Korvane::Platform
