// The generic containers the framework's classes use: an owning object
// list and insertion-ordered dictionaries.
//
// TList<T> is std::vector<T>: the framework uses it as a plain growable
// array, and std::vector already has what it needs (push_back for Add,
// insert, erase, size for Count, std::sort). Only the containers whose
// ownership and notifications matter are classes of their own here.
//
// Handlers of OnNotify, OnKeyNotify and OnValueNotify receive the item and
// the action. The containers are not TObjects, so no sender is passed; a
// handler that needs the container captures it. Enumerating a container
// while it changes is not allowed. A handler may free the container: the
// container fires its notifications through Fire (Events.h) and stops at
// once then; items it let go of and owned are still freed, unreported. A
// handler may raise: the error passes on, and what the container let go of
// and owned is freed as well (also what it was extracting: the call hands
// nothing back).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Kept.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// What happens to an item. The generic containers report cnAdded,
// cnRemoved (the container lets go of it; an owning container frees it) and
// cnExtracted (it is handed back to the caller). TCollection reports
// cnAdded, cnExtracting and cnDeleting.
enum TCollectionNotification { cnAdded, cnRemoved, cnExtracted, cnExtracting, cnDeleting };

template <class T>
using TCollectionNotifyEvent = TEvent<void(const T& AItem, TCollectionNotification AAction)>;

template <class T>
using TList = std::vector<T>;

namespace Detail {
// True when T is a pointer to a TObject descendant (T must be complete).
template <class T>
constexpr bool IsOwnableObject() {
  if constexpr (std::is_pointer_v<T>)
    return std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<T>>>;
  else
    return false;
}

// True when T is a TKept (a value that points at an object not owned).
template <class T>
constexpr bool IsKept = false;
template <class T>
constexpr bool IsKept<TKept<T>> = true;

template <class T>
void FreeOwned(const T& AValue) {
  if constexpr (IsOwnableObject<T>()) {
    if (AValue) const_cast<TObject*>(static_cast<const TObject*>(AValue))->Free();
  }
}

// A watch of AValue's life when it is a TObject (none otherwise).
template <class T>
TLifeWatch LifeOf(const T& AValue) {
  if constexpr (IsOwnableObject<T>()) {
    if (AValue) return static_cast<const TObject*>(AValue)->Life();
  }
  return TLifeWatch();
}

// Kept before a handler is told that an owned AValue goes (AWatch: when
// one may be told): reads nullptr once the handler freed it, so that the
// owner neither frees it again nor hands it out. A value that is no
// TObject, or that no handler is told of, is not kept: nothing frees it
// meanwhile.
template <class T>
std::optional<TKept<const TObject>> KeepLetGo(const T& AValue, bool AWatch) {
  if constexpr (IsOwnableObject<T>())
    if (AWatch) return TKept<const TObject>(AValue);
  return std::nullopt;
}

[[noreturn]] inline void ArgumentOutOfRange() {
  throw EArgumentOutOfRangeException("Argument out of range");
}
}  // namespace Detail

// ---------------------------------------------------------------------------
// TObjectList<T>: a list of T* that by default owns its objects, freeing
// each one it lets go of (Delete, Remove, Clear, its own destruction) unless
// it is extracted.

template <class T>
class TObjectList {
 public:
  using TNotifyEvent = TCollectionNotifyEvent<T*>;
  using const_iterator = typename std::vector<T*>::const_iterator;

  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) {}
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  // Lets go of every item (freeing them when owning). Overrides of Notify
  // in descendants no longer run at this point.
  virtual ~TObjectList() {
    FLife.End();
    Clear();
  }

  // Ends when the list's destruction begins.
  TLifeWatch Life() const { return FLife.Watch(); }

  bool OwnsObjects() const { return FOwnsObjects; }
  void SetOwnsObjects(bool AValue) { FOwnsObjects = AValue; }

  int Count() const { return static_cast<int>(FItems.size()); }
  // Raise EArgumentOutOfRangeException "Argument out of range" for an index
  // outside 0..Count-1.
  T* Items(int AIndex) const {
    CheckIndex(AIndex);
    return FItems[static_cast<size_t>(AIndex)];
  }
  T* operator[](int AIndex) const { return Items(AIndex); }

  // Appends AValue and returns its index.
  int Add(T* AValue) {
    const int index = Count();
    FItems.push_back(AValue);
    Report(AValue, cnAdded);
    return index;
  }
  // AIndex may be 0..Count.
  void Insert(int AIndex, T* AValue) {
    if (AIndex < 0 || AIndex > Count()) Detail::ArgumentOutOfRange();
    FItems.insert(FItems.begin() + AIndex, AValue);
    Report(AValue, cnAdded);
  }
  void Delete(int AIndex) {
    CheckIndex(AIndex);
    T* item = FItems[static_cast<size_t>(AIndex)];
    FItems.erase(FItems.begin() + AIndex);
    Report(item, cnRemoved);
  }
  // Deletes the first occurrence of AValue; returns the index it had, or -1.
  int Remove(T* AValue) {
    int index = IndexOf(AValue);
    if (index >= 0) Delete(index);
    return index;
  }
  // Takes the first occurrence of AValue out of the list without freeing
  // it; nullptr when the list does not hold it, or when the handler freed
  // it. When the handler raises the item is handed to nobody: an owning
  // list frees it.
  T* Extract(T* AValue) {
    int index = IndexOf(AValue);
    if (index < 0) return nullptr;
    FItems.erase(FItems.begin() + index);
    const bool owns = FOwnsObjects;
    const auto item = Detail::KeepLetGo(AValue, true);
    try {
      Report(AValue, cnExtracted);
    } catch (...) {
      if (owns && (!item || item->Get())) Detail::FreeOwned(AValue);
      throw;
    }
    return !item || item->Get() ? AValue : nullptr;
  }
  int IndexOf(const T* AValue) const {
    auto it = std::find(FItems.begin(), FItems.end(), AValue);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
  }
  // Empties the list, then reports each former item, first to last.
  void Clear() {
    std::vector<T*> old;
    old.swap(FItems);
    // Cleared by a RemoveIf handler: the items already let go of are not
    // the list's any more.
    if (FHoleEnd > FHoleBegin)
      old.erase(old.begin() + static_cast<std::ptrdiff_t>(FHoleBegin),
                old.begin() + static_cast<std::ptrdiff_t>(FHoleEnd));
    FHoleBegin = FHoleEnd = 0;
    const bool owns = FOwnsObjects;
    // An item may also be another's (a component of an owner that a
    // handler frees): one that went meanwhile is not freed again.
    std::vector<TLifeWatch> lives;
    if (owns && OnNotify.Assigned()) {
      lives.reserve(old.size());
      for (T* item : old) lives.push_back(Detail::LifeOf(item));
    }
    size_t next = 0;
    // A handler freed the list or raised: the rest goes unreported (and is
    // freed when owned).
    const TFinally rest([&] {
      if (owns)
        for (; next < old.size(); ++next)
          if (lives.empty() || lives[next].Alive()) Detail::FreeOwned(old[next]);
    });
    while (next < old.size())
      if (!Report(old[next++], cnRemoved)) return;
  }
  // Room reserved for items; never below Count (a smaller value is raised
  // to it).
  int Capacity() const { return static_cast<int>(FItems.capacity()); }
  void SetCapacity(int AValue) {
    if (AValue < Count()) AValue = Count();
    if (AValue > Capacity()) FItems.reserve(static_cast<size_t>(AValue));
    else if (AValue < Capacity()) {
      std::vector<T*> items;
      items.reserve(static_cast<size_t>(AValue));
      items.assign(FItems.begin(), FItems.end());
      FItems.swap(items);
    }
  }
  // Removes every item for which APredicate(item) holds, in one pass that
  // keeps the order of the others, and returns how many went. Each removed
  // item is reported (cnRemoved, freed when owning) when the pass meets it,
  // in list order; handlers must not look into the list meanwhile. When the
  // predicate or a handler raises, the items not yet visited stay, after the
  // kept ones, and the error passes on.
  template <class F>
  int RemoveIf(F APredicate) {
    size_t keep = 0;
    size_t next = 0;
    int removed = 0;
    bool gone = false;  // a handler freed the list
    const TFinally compact([&] {
      if (gone) return;
      FHoleBegin = FHoleEnd = 0;
      if (keep == next) return;
      std::move(FItems.begin() + static_cast<std::ptrdiff_t>(next), FItems.end(),
                FItems.begin() + static_cast<std::ptrdiff_t>(keep));
      FItems.resize(FItems.size() - (next - keep));
    });
    while (next < FItems.size()) {
      T* item = FItems[next];
      if (APredicate(item)) {
        ++next;
        ++removed;
        FHoleBegin = keep;  // the items let go of so far, this one included
        FHoleEnd = next;
        if (!Report(item, cnRemoved)) {
          gone = true;
          return removed;
        }
      } else {
        FItems[keep++] = item;
        ++next;
      }
    }
    return removed;
  }
  // Sorts stably by ACompare(A, B), which returns either a bool (A comes
  // before B) or an int (negative, zero or positive, like CompareText).
  template <class F>
  void Sort(F ACompare) {
    std::stable_sort(FItems.begin(), FItems.end(), [&ACompare](T* A, T* B) {
      if constexpr (std::is_same_v<std::invoke_result_t<F&, T*, T*>, bool>)
        return ACompare(A, B);
      else
        return ACompare(A, B) < 0;
    });
  }

  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }

  TNotifyEvent OnNotify;

 protected:
  // Calls OnNotify, then frees a removed item when the list owns it (also
  // when the handler freed the list or raised; not when the item went with
  // what the handler freed).
  virtual void Notify(T* const& AItem, TCollectionNotification AAction) {
    const bool free = FOwnsObjects && AAction == cnRemoved;
    T* const item = AItem;
    const auto kept = Detail::KeepLetGo(item, free && OnNotify.Assigned());
    const TFinally release([free, item, &kept] {
      if (free && (!kept || kept->Get())) Detail::FreeOwned(item);
    });
    OnNotify(item, AAction);
  }

 private:
  // Notify; false when a handler freed the list.
  bool Report(T* AItem, TCollectionNotification AAction) {
    return Fire([&] { Notify(AItem, AAction); }, this);
  }

  void CheckIndex(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) Detail::ArgumentOutOfRange();
  }

  std::vector<T*> FItems;
  bool FOwnsObjects;
  // While RemoveIf runs: the slots of the items it let go of.
  size_t FHoleBegin = 0, FHoleEnd = 0;
  TLifeToken FLife;
};

// ---------------------------------------------------------------------------
// TDictionary<K, V>: unique keys with values. Look-ups are hashed (constant
// time on average) once the dictionary has held more than a handful of
// pairs; until then the few pairs are searched in order, which costs no
// allocation per pair (most dictionaries stay that small). Enumeration
// (range-for, Keys, Values) follows insertion order, so what is written from
// a dictionary never depends on hashing. Removed entries leave holes in the
// ordered storage that are closed once they outnumber the live entries. Hash
// and KeyEqual play the part of an equality comparer (for example a
// case-insensitive one for names).

template <class K, class V>
struct TPair {
  K Key;
  V Value;
};

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class TDictionary {
  using TEntries = std::vector<std::optional<TPair<K, V>>>;

 public:
  using TPairType = TPair<K, V>;
  using TKeyNotifyEvent = TCollectionNotifyEvent<K>;
  using TValueNotifyEvent = TCollectionNotifyEvent<V>;

  // Walks the live entries in insertion order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TPairType;
    using difference_type = std::ptrdiff_t;
    using pointer = const TPairType*;
    using reference = const TPairType&;

    const_iterator() = default;
    const_iterator(typename TEntries::const_iterator APos, typename TEntries::const_iterator AEnd)
        : FPos(APos), FEnd(AEnd) {
      SkipHoles();
    }
    reference operator*() const { return **FPos; }
    pointer operator->() const { return &**FPos; }
    const_iterator& operator++() {
      ++FPos;
      SkipHoles();
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const const_iterator& A, const const_iterator& B) {
      return A.FPos == B.FPos;
    }

   private:
    void SkipHoles() {
      while (FPos != FEnd && !FPos->has_value()) ++FPos;
    }
    typename TEntries::const_iterator FPos, FEnd;
  };

  TDictionary() = default;
  TDictionary(const TDictionary&) = delete;
  TDictionary& operator=(const TDictionary&) = delete;
  // Descendants that react to removals (TObjectDictionary) clear themselves
  // in their own destructor, while their overrides still run.
  virtual ~TDictionary() {
    FLife.End();
    Clear();
  }

  // Ends when the dictionary's destruction begins.
  TLifeWatch Life() const { return FLife.Watch(); }

  int Count() const { return static_cast<int>(FEntries.size() - FHoles); }

  // Raises EListError "Duplicates not allowed" when AKey is present.
  void Add(const K& AKey, const V& AValue) {
    if (Find(AKey) != kNone) throw EListError("Duplicates not allowed");
    Append(AKey, AValue);
  }
  // Adds the pair, or replaces the value of a present key: the old value is
  // reported removed (and freed when owned), then the new one added.
  // Setting the object a key already points at changes nothing.
  void AddOrSetValue(const K& AKey, const V& AValue) {
    const size_t at = Find(AKey);
    if (at == kNone) {
      Append(AKey, AValue);
      return;
    }
    V& slot = FEntries[at]->Value;
    if constexpr (std::is_pointer_v<V>) {
      if (slot == AValue) return;
    } else if constexpr (Detail::IsKept<V>) {
      if (slot.Get() == AValue.Get()) return;
    }
    V value = AValue;  // AValue may refer to the slot itself
    V old = std::exchange(slot, value);
    if (!Fire([&] { ValueNotify(old, cnRemoved); }, this)) return;
    Fire([&] { ValueNotify(value, cnAdded); }, this);
  }
  bool TryGetValue(const K& AKey, V& AValue) const {
    const size_t at = Find(AKey);
    if (at == kNone) return false;
    AValue = FEntries[at]->Value;
    return true;
  }
  bool ContainsKey(const K& AKey) const { return Find(AKey) != kNone; }
  // Exchanges the pairs (in their order) of the two dictionaries without
  // copying them; the handlers stay and no notification is sent.
  void SwapPairs(TDictionary& AOther) noexcept {
    FEntries.swap(AOther.FEntries);
    FIndex.swap(AOther.FIndex);
    std::swap(FHoles, AOther.FHoles);
    std::swap(FIndexed, AOther.FIndexed);
  }
  // Raises EListError "Item not found" when AKey is absent.
  const V& Items(const K& AKey) const {
    const size_t at = Find(AKey);
    if (at == kNone) throw EListError("Item not found");
    return FEntries[at]->Value;
  }
  // Removes the pair (nothing when absent); key and value are reported
  // removed, so owned ones are freed.
  void Remove(const K& AKey) {
    std::optional<TPairType> pair = Take(AKey);
    if (!pair) return;
    LetGo(pair->Key, pair->Value, cnRemoved);
  }
  // Removes the pair without freeing anything and returns it; for an absent
  // key, the key with a default value. When a handler raises the pair is
  // handed to nobody: what the dictionary owns of it is freed.
  TPairType ExtractPair(const K& AKey) {
    std::optional<TPairType> pair = Take(AKey);
    if (!pair) return TPairType{AKey, V{}};
    const bool ownsKeys = OwnsKeys(), ownsValues = OwnsValues();
    const TLifeWatch life = Life();
    try {
      LetGo(pair->Key, pair->Value, cnExtracted);
    } catch (...) {
      if (ownsKeys) Detail::FreeOwned(pair->Key);
      if (ownsValues) life.Alive() ? FreeUnreported(pair->Value) : Detail::FreeOwned(pair->Value);
      throw;
    }
    return std::move(*pair);
  }
  // Empties the dictionary, then reports each former pair in order.
  void Clear() {
    TEntries old;
    old.swap(FEntries);
    FIndex.clear();
    FIndexed = false;
    FHoles = 0;
    const bool ownsKeys = OwnsKeys(), ownsValues = OwnsValues();
    const TLifeWatch life = Life();
    size_t next = 0;
    // A handler freed the dictionary or raised: the rest goes unreported
    // (and what is owned of it is freed).
    const TFinally rest([&] {
      for (; next < old.size(); ++next) {
        if (!old[next]) continue;
        if (ownsKeys) Detail::FreeOwned(old[next]->Key);
        if (ownsValues) life.Alive() ? FreeUnreported(old[next]->Value) : Detail::FreeOwned(old[next]->Value);
      }
    });
    while (next < old.size()) {
      const size_t i = next++;
      if (old[i] && !LetGo(old[i]->Key, old[i]->Value, cnRemoved)) return;
    }
  }

  std::vector<K> Keys() const {
    std::vector<K> result;
    result.reserve(static_cast<size_t>(Count()));
    for (const auto& pair : *this) result.push_back(pair.Key);
    return result;
  }
  std::vector<V> Values() const {
    std::vector<V> result;
    result.reserve(static_cast<size_t>(Count()));
    for (const auto& pair : *this) result.push_back(pair.Value);
    return result;
  }

  const_iterator begin() const { return const_iterator(FEntries.begin(), FEntries.end()); }
  const_iterator end() const { return const_iterator(FEntries.end(), FEntries.end()); }

  TKeyNotifyEvent OnKeyNotify;
  TValueNotifyEvent OnValueNotify;

 protected:
  // The stored value of AKey for changing in place (nil when absent); no
  // notification is sent, so only descendants that send none may use it.
  V* ValuePtr(const K& AKey) {
    const size_t at = Find(AKey);
    return at == kNone ? nullptr : &FEntries[at]->Value;
  }
  virtual void KeyNotify(const K& AKey, TCollectionNotification AAction) {
    OnKeyNotify(AKey, AAction);
  }
  virtual void ValueNotify(const V& AValue, TCollectionNotification AAction) {
    OnValueNotify(AValue, AAction);
  }
  // Whether the dictionary frees the keys / values it lets go of.
  virtual bool OwnsKeys() const { return false; }
  virtual bool OwnsValues() const { return false; }
  // Frees an owned value let go of that ValueNotify was not told of (the
  // key's handler, or an earlier one, raised) while the dictionary lives;
  // a descendant that lets go of its values in ValueNotify does the same
  // here. Once a handler freed the dictionary, such a value is only freed.
  virtual void FreeUnreported(const V& AValue) { Detail::FreeOwned(AValue); }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Pairs searched in order before the hash index is built.
  static constexpr size_t kLinearLimit = 8;

  // The slot of AKey, kNone when absent.
  size_t Find(const K& AKey) const {
    if (FIndexed) {
      auto it = FIndex.find(AKey);
      return it == FIndex.end() ? kNone : it->second;
    }
    const KeyEqual equal{};
    for (size_t i = 0; i < FEntries.size(); ++i)
      if (FEntries[i] && equal(FEntries[i]->Key, AKey)) return i;
    return kNone;
  }

  void Append(const K& AKey, const V& AValue) {
    FEntries.push_back(TPairType{AKey, AValue});
    if (FIndexed) {
      try {
        FIndex.emplace(AKey, FEntries.size() - 1);
      } catch (...) {
        FEntries.pop_back();
        throw;
      }
    } else if (static_cast<size_t>(Count()) > kLinearLimit) {
      // Once indexed, the dictionary stays so until it is cleared; without
      // memory for the index it goes on searching in order.
      try {
        for (size_t i = 0; i < FEntries.size(); ++i)
          if (FEntries[i]) FIndex.emplace(FEntries[i]->Key, i);
        FIndexed = true;
      } catch (...) {
        FIndex.clear();
      }
    }
    if (!Fire([&] { KeyNotify(AKey, cnAdded); }, this)) return;
    Fire([&] { ValueNotify(AValue, cnAdded); }, this);
  }

  // Reports a pair the dictionary let go of, key then value; false when a
  // handler freed the dictionary. An owned value the key's handler kept from
  // being reported (it freed the dictionary or raised) is freed all the same.
  bool LetGo(const K& AKey, const V& AValue, TCollectionNotification AAction) {
    const bool freeValue = AAction == cnRemoved && OwnsValues();
    bool valueReported = false;
    const TLifeWatch life = freeValue ? Life() : TLifeWatch();
    const TFinally value([&] {
      // Nothing of a dictionary a handler freed is called.
      if (freeValue && !valueReported) life.Alive() ? FreeUnreported(AValue) : Detail::FreeOwned(AValue);
    });
    if (!Fire([&] { KeyNotify(AKey, AAction); }, this)) return false;
    valueReported = true;
    return Fire([&] { ValueNotify(AValue, AAction); }, this);
  }

  // Unlinks the pair of AKey and returns it.
  std::optional<TPairType> Take(const K& AKey) {
    const size_t slot = Find(AKey);
    if (slot == kNone) return std::nullopt;
    if (FIndexed) FIndex.erase(FEntries[slot]->Key);
    std::optional<TPairType> pair = std::move(FEntries[slot]);
    FEntries[slot].reset();
    ++FHoles;
    // Holes at the end go at once; the others once they outnumber the rest.
    while (!FEntries.empty() && !FEntries.back()) {
      FEntries.pop_back();
      --FHoles;
    }
    if (FHoles > 8 && FHoles * 2 > FEntries.size()) Compact();
    return pair;
  }

  void Compact() {
    size_t to = 0;
    for (size_t from = 0; from < FEntries.size(); ++from) {
      if (!FEntries[from]) continue;
      if (to != from) {
        FEntries[to] = std::move(FEntries[from]);
        FEntries[from].reset();
        if (FIndexed) FIndex.find(FEntries[to]->Key)->second = to;
      }
      ++to;
    }
    FEntries.resize(to);
    FHoles = 0;
  }

  TEntries FEntries;
  std::unordered_map<K, size_t, Hash, KeyEqual> FIndex;
  size_t FHoles = 0;
  bool FIndexed = false;
  TLifeToken FLife;
};

// ---------------------------------------------------------------------------
// TObjectDictionary<K, V>: a dictionary that frees its keys (doOwnsKeys)
// and/or values (doOwnsValues) when it lets go of them: Remove, Clear,
// replacement by AddOrSetValue, its own destruction; never on ExtractPair.
// Ownership of a key or value type that is not a TObject pointer raises
// EInvalidCast "Invalid class typecast" at construction. K and V must be
// complete where the dictionary is constructed.

enum TDictionaryOwnership { doOwnsKeys, doOwnsValues };
using TDictionaryOwnerships = TSet<TDictionaryOwnership>;

template <class K, class V, class Hash = std::hash<K>, class KeyEqual = std::equal_to<K>>
class TObjectDictionary : public TDictionary<K, V, Hash, KeyEqual> {
  using inherited = TDictionary<K, V, Hash, KeyEqual>;

 public:
  explicit TObjectDictionary(TDictionaryOwnerships AOwnerships) : FOwnerships(AOwnerships) {
    if ((AOwnerships.Contains(doOwnsKeys) && !Detail::IsOwnableObject<K>()) ||
        (AOwnerships.Contains(doOwnsValues) && !Detail::IsOwnableObject<V>()))
      throw EInvalidCast("Invalid class typecast");
  }
  ~TObjectDictionary() override { this->Clear(); }

  TDictionaryOwnerships Ownerships() const { return FOwnerships; }

 protected:
  // The handler may free the dictionary: ownership is read before it runs.
  // What is removed is freed also when the handler raises, unless the
  // handler freed it itself.
  void KeyNotify(const K& AKey, TCollectionNotification AAction) override {
    const bool free = AAction == cnRemoved && OwnsKeys();
    const auto key = Detail::KeepLetGo(AKey, free && this->OnKeyNotify.Assigned());
    const TFinally release([&] {
      if (free && (!key || key->Get())) Detail::FreeOwned(AKey);
    });
    inherited::KeyNotify(AKey, AAction);
  }
  void ValueNotify(const V& AValue, TCollectionNotification AAction) override {
    const bool free = AAction == cnRemoved && OwnsValues();
    const auto value = Detail::KeepLetGo(AValue, free && this->OnValueNotify.Assigned());
    const TFinally release([&] {
      if (free && (!value || value->Get())) Detail::FreeOwned(AValue);
    });
    inherited::ValueNotify(AValue, AAction);
  }
  bool OwnsKeys() const override { return FOwnerships.Contains(doOwnsKeys); }
  bool OwnsValues() const override { return FOwnerships.Contains(doOwnsValues); }

 private:
  TDictionaryOwnerships FOwnerships;
};

}  // namespace Korvane::Platform
