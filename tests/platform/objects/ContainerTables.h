// The tables of the owning containers' notifications (TObjectList.OnNotify,
// TDictionary.OnKeyNotify and OnValueNotify), run on every class of list and
// dictionary: on each road that adds or lets go of an item (the
// container's own and those its class adds), a handler (a member function
// and a lambda) frees the container (or the owner that frees it) or raises.
// Either way every object the container owned is freed once, by the
// container or with it, an object it does not own outlives it, and the
// sanitizer sees no access to freed memory. A program lists the classes it
// runs with TTabledClasses and calls RunList / RunDictionary per class.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "EventHandlers.h"
#include "platform/objects/Application.h"
#include "platform/objects/Containers.h"
#include "platform/objects/Object.h"

namespace ContainerTables {

using namespace Korvane::Platform;

// The objects a case made or met: each is watched, and those the container
// owned must be gone once the case ends, the others must live.
class TLives {
 public:
  // AObject (a TObject pointer, or one kept; anything else is not watched),
  // owned by the container or not.
  template <class T>
  void Watch(const T& AObject, bool AOwned) {
    if constexpr (requires { AObject.Get(); }) {
      Watch(AObject.Get(), AOwned);
    } else if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
      if (!AObject) return;
      for (TLife& l : FLives)
        if (l.Object == AObject && l.Life.Alive()) {
          l.Owned = AOwned;  // handed on
          return;
        }
      FLives.push_back({AObject->Life(), AOwned, AObject});
    }
  }
  // Checks every watched object, then frees those that live and were not
  // the container's (the test made them).
  void CheckAndFree() {
    for (const TLife& l : FLives) {
      if (l.Owned)
        EXPECT_FALSE(l.Life.Alive()) << "an owned object outlived its container";
      else if (l.Life.Alive())
        l.Object->Free();
      else
        ADD_FAILURE() << "an object the container did not own went with it";
    }
    FLives.clear();
  }

 private:
  struct TLife {
    TLifeWatch Life;
    bool Owned;
    TObject* Object;
  };
  std::vector<TLife> FLives;
};

// What a handler does.
enum class TAnswer { FreeContainer, Raise };

inline const char* AnswerName(TAnswer AAnswer) {
  return AAnswer == TAnswer::FreeContainer ? "frees the container" : "raises";
}

// ---------------------------------------------------------------------------
// Lists

// A list of the class with three items, and what frees it.
template <class L>
struct TListScene {
  L* List = nullptr;
  // Frees the list (or the owner that frees it).
  std::function<void()> Free;
};

template <class L, class T>
struct TListSubject {
  std::string ClassName;
  // A scene whose list holds three items.
  std::function<TListScene<L>()> Make;
  // A new item for the list, not yet in it.
  std::function<T*(const TListScene<L>&)> MakeItem;
};

// A road: the action the handler answers (the first notification of it)
// and what is done to the list.
template <class L, class T>
struct TListCase {
  std::string Name;
  TCollectionNotification Action;
  // AScene's list; AMake makes a new item (watched as owned by the list).
  std::function<void(TListScene<L>& AScene, const std::function<T*()>& AMake)> Run;
  // The road cannot pass an error on (a destructor): it reports it to the
  // application.
  bool Reports = false;
};

// The roads every object list has.
template <class L, class T>
std::vector<TListCase<L, T>> ListCases() {
  using TMake = const std::function<T*()>&;
  return {
      {"Add", cnAdded, [](TListScene<L>& S, TMake M) { S.List->Add(M()); }},
      {"Insert", cnAdded, [](TListScene<L>& S, TMake M) { S.List->Insert(1, M()); }},
      {"Delete", cnRemoved, [](TListScene<L>& S, TMake) { S.List->Delete(0); }},
      {"Remove", cnRemoved, [](TListScene<L>& S, TMake) { S.List->Remove(S.List->Items(1)); }},
      {"Extract", cnExtracted,
       [](TListScene<L>& S, TMake) {
         // The caller owns what it extracted (unless it went with what the
         // handler freed).
         T* item = S.List->Items(0);
         const TLifeWatch life = item->Life();
         S.List->Extract(item);
         if (life.Alive()) item->Free();
       }},
      {"Clear", cnRemoved, [](TListScene<L>& S, TMake) { S.List->Clear(); }},
      {"RemoveIf", cnRemoved, [](TListScene<L>& S, TMake) { S.List->RemoveIf([](T*) { return true; }); }},
  };
}

// Runs ACases on ASubject: each with a handler of each kind that frees the
// list or raises. Raised, the error reaches the caller, and the list is
// freed afterwards.
template <class L, class T>
void RunList(const TListSubject<L, T>& ASubject, const std::vector<TListCase<L, T>>& ACases) {
  for (const TListCase<L, T>& c : ACases)
    for (TAnswer answer : {TAnswer::FreeContainer, TAnswer::Raise})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(ASubject.ClassName + ", " + c.Name + ", " + AnswerName(answer) + ", " + HandlerKindName(kind));
        TListScene<L> scene = ASubject.Make();
        ASSERT_EQ(3, scene.List->Count());
        TLives lives;
        for (T* item : *scene.List) lives.Watch(item, true);
        const TLifeWatch list = scene.List->Life();
        THandlerHost<typename L::TNotifyEvent> host;
        scene.List->OnNotify = host.Event(kind);
        host.Arm(answer == TAnswer::Raise ? RaiseHandler() : scene.Free,
                 [&c](T* const&, TCollectionNotification AAction) { return AAction == c.Action; });
        const auto make = [&] {
          T* item = ASubject.MakeItem(scene);
          lives.Watch(item, true);
          return item;
        };
        if (answer == TAnswer::Raise && c.Reports) {
          THandlerHost<TExceptionEvent> failure;
          Application->SetOnException(failure.Event(kind));
          c.Run(scene, make);
          Application->SetOnException(nullptr);
          EXPECT_EQ(1, failure.Calls());
          EXPECT_TRUE(list.Alive());
        } else if (answer == TAnswer::Raise) {
          EXPECT_THROW(c.Run(scene, make), EHandlerRaised);
          EXPECT_TRUE(list.Alive());
        } else {
          c.Run(scene, make);
          EXPECT_FALSE(list.Alive());
        }
        EXPECT_TRUE(host.Ran());
        if (list.Alive()) scene.Free();
        lives.CheckAndFree();
      }
}

// ---------------------------------------------------------------------------
// Dictionaries

template <class D>
struct TDictionaryScene {
  D* Dictionary = nullptr;
  std::function<void()> Free;
};

template <class D, class K, class V>
struct TDictionarySubject {
  std::string ClassName;
  // Whether the dictionary frees the keys / values it lets go of.
  bool OwnsKeys;
  bool OwnsValues;
  // A scene whose dictionary holds three pairs.
  std::function<TDictionaryScene<D>()> Make;
  // A new key not in the dictionary, and a new value.
  std::function<K(const TDictionaryScene<D>&)> MakeKey;
  std::function<V(const TDictionaryScene<D>&)> MakeValue;
};

template <class D, class K, class V>
struct TDictionaryCase {
  std::string Name;
  bool OnKey;  // the key's handler answers, else the value's
  TCollectionNotification Action;
  // AMakeKey and AMakeValue make a new key and value (watched as the
  // dictionary's when it owns them); ATook is told of a pair the caller
  // now owns.
  std::function<void(TDictionaryScene<D>& AScene, const std::function<K()>& AMakeKey,
                     const std::function<V()>& AMakeValue, const std::function<void(const TPair<K, V>&)>& ATook)>
      Run;
};

// The roads every dictionary has, told to either handler.
template <class D, class K, class V>
std::vector<TDictionaryCase<D, K, V>> DictionaryCases() {
  using TScene = TDictionaryScene<D>;
  using TKey = const std::function<K()>&;
  using TValue = const std::function<V()>&;
  using TTook = const std::function<void(const TPair<K, V>&)>&;
  std::vector<TDictionaryCase<D, K, V>> cases;
  for (bool onKey : {true, false}) {
    cases.push_back({"Add", onKey, cnAdded, [](TScene& S, TKey K_, TValue V_, TTook) { S.Dictionary->Add(K_(), V_()); }});
    cases.push_back({"Remove", onKey, cnRemoved,
                     [](TScene& S, TKey, TValue, TTook) { S.Dictionary->Remove(S.Dictionary->Keys()[1]); }});
    cases.push_back({"Clear", onKey, cnRemoved, [](TScene& S, TKey, TValue, TTook) { S.Dictionary->Clear(); }});
    cases.push_back({"ExtractPair", onKey, cnExtracted, [](TScene& S, TKey, TValue, TTook ATook) {
                       ATook(S.Dictionary->ExtractPair(S.Dictionary->Keys()[0]));
                     }});
  }
  cases.push_back({"AddOrSetValue", false, cnRemoved, [](TScene& S, TKey, TValue V_, TTook) {
                     S.Dictionary->AddOrSetValue(S.Dictionary->Keys()[0], V_());
                   }});
  return cases;
}

template <class D, class K, class V>
void RunDictionary(const TDictionarySubject<D, K, V>& ASubject, const std::vector<TDictionaryCase<D, K, V>>& ACases) {
  for (const TDictionaryCase<D, K, V>& c : ACases)
    for (TAnswer answer : {TAnswer::FreeContainer, TAnswer::Raise})
      for (THandlerKind kind : {THandlerKind::Member, THandlerKind::Lambda}) {
        SCOPED_TRACE(ASubject.ClassName + ", " + c.Name + (c.OnKey ? ", key, " : ", value, ") + AnswerName(answer) +
                     ", " + HandlerKindName(kind));
        TDictionaryScene<D> scene = ASubject.Make();
        ASSERT_EQ(3, scene.Dictionary->Count());
        TLives lives;
        for (const auto& pair : *scene.Dictionary) {
          lives.Watch(pair.Key, ASubject.OwnsKeys);
          lives.Watch(pair.Value, ASubject.OwnsValues);
        }
        const TLifeWatch dictionary = scene.Dictionary->Life();
        THandlerHost<typename D::TKeyNotifyEvent> keyHost;
        THandlerHost<typename D::TValueNotifyEvent> valueHost;
        const std::function<void()> action = answer == TAnswer::Raise ? RaiseHandler() : scene.Free;
        if (c.OnKey) {
          scene.Dictionary->OnKeyNotify = keyHost.Event(kind);
          keyHost.Arm(action, [&c](const K&, TCollectionNotification AAction) { return AAction == c.Action; });
        } else {
          scene.Dictionary->OnValueNotify = valueHost.Event(kind);
          valueHost.Arm(action, [&c](const V&, TCollectionNotification AAction) { return AAction == c.Action; });
        }
        const auto makeKey = [&] {
          K key = ASubject.MakeKey(scene);
          lives.Watch(key, ASubject.OwnsKeys);
          return key;
        };
        const auto makeValue = [&] {
          V value = ASubject.MakeValue(scene);
          lives.Watch(value, ASubject.OwnsValues);
          return value;
        };
        // An extracted pair is the caller's: it frees what of it is an
        // object, as the test does with what the dictionary does not own.
        const auto took = [&](const TPair<K, V>& APair) {
          lives.Watch(APair.Key, false);
          lives.Watch(APair.Value, false);
        };
        if (answer == TAnswer::Raise) {
          EXPECT_THROW(c.Run(scene, makeKey, makeValue, took), EHandlerRaised);
          EXPECT_TRUE(dictionary.Alive());
        } else {
          c.Run(scene, makeKey, makeValue, took);
          EXPECT_FALSE(dictionary.Alive());
        }
        EXPECT_TRUE(keyHost.Ran() && valueHost.Ran());
        if (dictionary.Alive()) scene.Free();
        lives.CheckAndFree();
      }
}

}  // namespace ContainerTables
