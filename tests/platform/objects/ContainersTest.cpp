/*
 * Exercises object lists and dictionaries through their public calls and compares what they free,
 * report and enumerate with expected sequences. Tracked objects append their name to a vector as
 * they are destroyed, so a test can check both whether and in what order a container let go of
 * them. That vector is declared before the objects and the container, because their destruction
 * still writes to it. Handlers write similar logs of notifications, and the dictionary's order is
 * also checked against a plain vector under random operations.
 */
#include "platform/objects/Containers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/Strings.h"

namespace ContainersTestTypes {

using namespace Korvane::Platform;

// An object that records its destruction by name.
class TTracked : public TObject {
  KORVANE_CLASS(TTracked, TObject)
 public:
  // AFreed is borrowed and must outlive the object, since the destructor writes through it.
  explicit TTracked(std::string AName, std::vector<std::string>* AFreed)
      : Name(std::move(AName)), FFreed(AFreed) {}
  ~TTracked() override { FFreed->push_back(Name); }
  std::string Name;

 private:
  std::vector<std::string>* FFreed;
};

}  // namespace ContainersTestTypes

using namespace ContainersTestTypes;

KORVANE_IMPLEMENT_CLASS(TTracked, "Korvane.Test.Containers")

namespace {

// These words become part of the expected logs, so an action outside the three cases shows up as a
// mismatch.
const char* ActionName(TCollectionNotification AAction) {
  switch (AAction) {
    case cnAdded: return "added";
    case cnRemoved: return "removed";
    case cnExtracted: return "extracted";
    default: return "other";
  }
}

TEST(ObjectListTest, OwningListFreesWhatItLetsGoOfButNotWhatIsExtracted) {
  std::vector<std::string> freed, events;
  TTracked* a = TTracked::Create("a", &freed);
  TTracked* b = TTracked::Create("b", &freed);
  TTracked* c = TTracked::Create("c", &freed);
  TTracked* d = TTracked::Create("d", &freed);
  TTracked* e = TTracked::Create("e", &freed);
  {
    TObjectList<TTracked> list;
    // The handler reads the item's name, so the item must still be alive when it is reported:
    // freeing comes after the notification. The logged index is -1 once the item is gone from the
    // list.
    list.OnNotify = [&](TTracked* const& AItem, TCollectionNotification AAction) {
      // Removal is reported after the item has left the list.
      events.push_back(AItem->Name + ":" + ActionName(AAction) + ":" +
                       std::to_string(list.IndexOf(AItem)));
    };
    list.Add(a);
    list.Add(c);
    list.Insert(1, b);
    list.Add(d);
    list.Add(e);
    EXPECT_EQ(5, list.Count());
    EXPECT_EQ(b, list[1]);
    // Remove returns the index the item had: with a, b, c, d, e in the list, d was at 3. An item
    // that is not in the list gives -1.
    EXPECT_EQ(3, list.Remove(d));
    EXPECT_EQ(-1, list.Remove(nullptr));
    EXPECT_EQ(e, list.Extract(e));
    // The first Extract took e out, so a second one finds nothing and returns null.
    EXPECT_EQ(nullptr, list.Extract(e));
    list.Delete(0);
    EXPECT_EQ((std::vector<std::string>{"d", "a"}), freed);
    // Only b and c are left, so index 2 is one past the last item. For Insert the index tried is
    // 3, one more than Count, and the refused e stays with the test.
    EXPECT_THROW(list.Items(2), EArgumentOutOfRangeException);
    EXPECT_THROW(list.Delete(-1), EArgumentOutOfRangeException);
    EXPECT_THROW(list.Insert(3, e), EArgumentOutOfRangeException);
  }  // b and c go with the list
  EXPECT_EQ((std::vector<std::string>{"d", "a", "b", "c"}), freed);
  // Inserting b at 1 pushes c to 2, which is why d is reported at 3. The last two entries come
  // from the list's destruction, which reports its remaining items from front to back.
  EXPECT_EQ((std::vector<std::string>{"a:added:0", "c:added:1", "b:added:1", "d:added:3",
                                      "e:added:4", "d:removed:-1", "e:extracted:-1",
                                      "a:removed:-1", "b:removed:-1", "c:removed:-1"}),
            events);
  // Extract passed e to the test, and its absence from the freed names above shows that the list
  // left it alone.
  e->Free();
}

TEST(ObjectListTest, ListThatDoesNotOwnLeavesItsObjectsAlive) {
  std::vector<std::string> freed;
  TObjectPtr<TTracked> a(TTracked::Create("a", &freed));
  {
    TObjectList<TTracked> list(false);
    list.Add(a.get());
    // The same object is in the list twice, which works here because this list frees nothing.
    list.Add(a.get());
    list.Delete(0);
    list.Clear();
    // Leaves an item in the list so that its destruction is covered too, not just Delete and
    // Clear.
    list.Add(a.get());
  }
  EXPECT_TRUE(freed.empty());
  TObjectList<TTracked> switched;
  switched.Add(TTracked::Create("b", &freed));
  // Ownership counts when an item is let go of, not when it was added: b went in while the list
  // owned its objects, yet Clear leaves it alive.
  switched.SetOwnsObjects(false);
  // Fetched before Clear, as the test has to free b itself afterwards.
  TTracked* b = switched[0];
  switched.Clear();
  EXPECT_TRUE(freed.empty());
  b->Free();
}

TEST(ObjectListTest, SortIsStableWithEitherKindOfComparison) {
  std::vector<std::string> freed;
  TObjectList<TTracked> list;
  for (const char* name : {"b2", "a1", "b1", "a2", "c1"}) list.Add(TTracked::Create(name, &freed));
  auto names = [&] {
    std::string s;
    for (TTracked* t : list) s += t->Name + " ";
    return s;
  };
  // By first letter only: equal letters keep their order.
  list.Sort([](TTracked* A, TTracked* B) { return A->Name[0] < B->Name[0]; });
  // b2 was added before b1 and a1 before a2, and both pairs keep that order.
  EXPECT_EQ("a1 a2 b2 b1 c1 ", names());
  // This comparison returns a signed number instead of a bool. Swapping A and B in the call gives
  // descending order.
  list.Sort([](TTracked* A, TTracked* B) { return CompareText(B->Name, A->Name); });
  EXPECT_EQ("c1 b2 b1 a2 a1 ", names());
  EXPECT_TRUE(freed.empty());
}

TEST(DictionaryTest, AddFindReplaceAndDuplicates) {
  TDictionary<std::string, int> d;
  d.Add("one", 1);
  d.Add("two", 2);
  try {
    d.Add("one", 10);
    // Reached only if the duplicate was accepted. The try block is used because the message is
    // checked as well as the type.
    FAIL();
  } catch (const EListError& E) {
    EXPECT_EQ("Duplicates not allowed", E.Message());
  }
  d.AddOrSetValue("one", 11);
  d.AddOrSetValue("three", 3);
  int value = 0;
  EXPECT_TRUE(d.TryGetValue("one", value));
  EXPECT_EQ(11, value);
  EXPECT_FALSE(d.TryGetValue("ONE", value));  // the default comparer is exact
  EXPECT_TRUE(d.ContainsKey("three"));
  EXPECT_EQ(2, d.Items("two"));
  EXPECT_THROW(d.Items("four"), EListError);
  EXPECT_EQ(3, d.Count());
  auto pair = d.ExtractPair("two");
  EXPECT_EQ("two", pair.Key);
  EXPECT_EQ(2, pair.Value);
  // Extracting a missing key does not raise: it returns a pair whose value is 0.
  EXPECT_EQ(0, d.ExtractPair("none").Value);
  d.Remove("none");  // nothing happens
  // Replacing the value of "one" kept its place in front, and "two" left no gap.
  EXPECT_EQ((std::vector<std::string>{"one", "three"}), d.Keys());
  EXPECT_EQ((std::vector<int>{11, 3}), d.Values());
}

TEST(DictionaryTest, NotificationsInTheirOrder) {
  TDictionary<std::string, int> d;
  std::vector<std::string> log;
  d.OnKeyNotify = [&](const std::string& AKey, TCollectionNotification AAction) {
    log.push_back("key " + AKey + " " + ActionName(AAction));
  };
  d.OnValueNotify = [&](const int& AValue, TCollectionNotification AAction) {
    log.push_back("value " + std::to_string(AValue) + " " + ActionName(AAction));
  };
  d.Add("a", 1);
  d.AddOrSetValue("a", 2);
  d.Add("b", 3);
  d.Remove("a");
  d.Add("c", 4);
  d.ExtractPair("c");
  d.Clear();
  // A key is reported before its value. Setting an existing key reports only the values, the old
  // one removed before the new one is added, as with 1 and 2 here.
  EXPECT_EQ((std::vector<std::string>{"key a added", "value 1 added", "value 1 removed",
                                      "value 2 added", "key b added", "value 3 added",
                                      "key a removed", "value 2 removed", "key c added",
                                      "value 4 added", "key c extracted", "value 4 extracted",
                                      "key b removed", "value 3 removed"}),
            log);
}

// Applies the same random operations to a dictionary and to a vector of pairs in insertion order,
// then compares them. AKeys must not be zero, as it is used as a divisor. The fixed seed makes a
// failure repeatable.
void RandomOperationsKeepTheModel(unsigned AKeys) {
  TDictionary<int, int> d;
  std::vector<std::pair<int, int>> model;
  std::mt19937 rng(7);
  for (int step = 0; step < 4000; ++step) {
    int key = static_cast<int>(rng() % AKeys);
    auto found = std::find_if(model.begin(), model.end(), [&](auto& p) { return p.first == key; });
    switch (rng() % 3) {
      case 0:
      case 1:
        // Sets outnumber removals two to one. Storing the step number makes each written value
        // different, so a stale value cannot pass for the current one.
        d.AddOrSetValue(key, step);
        if (found == model.end())
          model.emplace_back(key, step);
        else
          found->second = step;
        break;
      default:
        d.Remove(key);
        if (found != model.end()) model.erase(found);
    }
    // The last step is named because 3999 is not a multiple of 97.
    if (step % 97 == 0 || step == 3999) {
      std::vector<std::pair<int, int>> seen;
      for (const auto& pair : d) seen.emplace_back(pair.Key, pair.Value);
      ASSERT_EQ(model, seen) << "after step " << step;
      ASSERT_EQ(static_cast<int>(model.size()), d.Count());
    }
  }
  // Enumeration could be right while searching by key is not, so each surviving key is also looked
  // up. The -1 is never a stored value, as steps start at 0.
  for (const auto& [key, value] : model) {
    int v = -1;
    ASSERT_TRUE(d.TryGetValue(key, v));
    EXPECT_EQ(value, v);
  }
}

TEST(DictionaryTest, EnumerationFollowsInsertionOrderThroughRemovalsAndCompaction) {
  // Random operations checked against a plain ordered list, with few keys
  // (searched in order), about as many as are searched so, and many
  // (hashed).
  for (unsigned keys : {5u, 12u, 200u}) {
    // Failures are raised inside the helper, so the trace tells which number of keys was running.
    SCOPED_TRACE(keys);
    RandomOperationsKeepTheModel(keys);
  }
}

TEST(DictionaryTest, LookUpsHoldThroughManyRemovalsAndAfterClear) {
  TDictionary<std::string, int> d;
  // The second round refills the same dictionary, so a key left behind by Clear would make Add
  // raise.
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20; ++i) d.Add("k" + std::to_string(i), i);
    for (int i = 0; i < 18; ++i) d.Remove("k" + std::to_string(i));
    EXPECT_EQ(2, d.Count());
    EXPECT_EQ(19, d.Items("k19"));
    EXPECT_FALSE(d.ContainsKey("k3"));
    d.Add("k3", 3);
    EXPECT_THROW(d.Add("k18", 0), EListError);
    // The re-added k3 goes to the end instead of back to its old place.
    EXPECT_EQ((std::vector<std::string>{"k18", "k19", "k3"}), d.Keys());
    d.Clear();
    EXPECT_EQ(0, d.Count());
    EXPECT_FALSE(d.ContainsKey("k19"));
  }
}

TEST(DictionaryTest, SwapPairsExchangesThePairsInTheirOrderWithoutNotifying) {
  TDictionary<int, std::string> a, b;
  for (int k : {5, 1, 9, 3}) a.Add(k, std::to_string(k));
  a.Remove(1);  // a hole in the entries travels with them
  b.Add(7, "seven");
  int notified = 0;
  a.OnKeyNotify = [&](const int&, TCollectionNotification) { ++notified; };
  a.SwapPairs(b);
  std::vector<int> keysA, keysB;
  for (const auto& pair : a) keysA.push_back(pair.Key);
  for (const auto& pair : b) keysB.push_back(pair.Key);
  EXPECT_EQ(keysA, std::vector<int>({7}));
  EXPECT_EQ(keysB, std::vector<int>({5, 9, 3}));
  EXPECT_EQ(b.Count(), 3);
  std::string v;
  ASSERT_TRUE(b.TryGetValue(9, v));
  EXPECT_EQ(v, "9");
  EXPECT_FALSE(a.ContainsKey(9));
  // Both keep working after the exchange.
  b.Add(1, "one");
  a.Add(2, "two");
  EXPECT_EQ(b.Count(), 4);
  // The handler was set after the first Adds and the swap itself reports nothing. Of the two Adds
  // that follow, just one reaches a dictionary with a handler.
  EXPECT_EQ(notified, 1);
}

TEST(DictionaryTest, CustomEqualityComparer) {
  struct TCaseless {
    // Hash and equality must agree: names that SameText finds equal need the same hash, hence the
    // lower-casing first.
    size_t operator()(const std::string& A) const { return std::hash<std::string>()(LowerCase(A)); }
    bool operator()(const std::string& A, const std::string& B) const { return SameText(A, B); }
  };
  TDictionary<std::string, int, TCaseless, TCaseless> d;
  d.Add("Width", 1);
  EXPECT_TRUE(d.ContainsKey("WIDTH"));
  EXPECT_THROW(d.Add("width", 2), EListError);
  // The same once the names are many.
  for (int i = 0; i < 20; ++i) d.Add("Name" + std::to_string(i), i);
  EXPECT_TRUE(d.ContainsKey("WIDTH"));
  EXPECT_EQ(7, d.Items("NAME7"));
  EXPECT_THROW(d.Add("width", 2), EListError);
}

TEST(ObjectDictionaryTest, OwnedValuesAndKeysAreFreedWhenLetGo) {
  std::vector<std::string> freed;
  TTracked* kept = nullptr;
  {
    TObjectDictionary<std::string, TTracked*> d({doOwnsValues});
    d.Add("a", TTracked::Create("a", &freed));
    d.Add("b", TTracked::Create("b", &freed));
    TTracked* c = TTracked::Create("c", &freed);
    d.Add("c", c);
    d.AddOrSetValue("c", c);  // the same object: kept
    EXPECT_TRUE(freed.empty());
    // Replacing the value frees the old object, while a2 takes over the place of key "a".
    d.AddOrSetValue("a", TTracked::Create("a2", &freed));
    EXPECT_EQ((std::vector<std::string>{"a"}), freed);
    d.Remove("b");
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), freed);
    kept = d.ExtractPair("c").Value;
    d.Add("d", TTracked::Create("d", &freed));
  }
  // Destruction frees the remaining values in key order, a2 before d. The extracted c is missing
  // because the test now owns it.
  EXPECT_EQ((std::vector<std::string>{"a", "b", "a2", "d"}), freed);
  kept->Free();

  // Freeing c has just added its name, so the record is emptied before the keys are tested.
  freed.clear();
  {
    TObjectDictionary<TTracked*, int> byKey({doOwnsKeys});
    byKey.Add(TTracked::Create("k1", &freed), 1);
    byKey.Add(TTracked::Create("k2", &freed), 2);
    byKey.Clear();
    EXPECT_EQ((std::vector<std::string>{"k1", "k2"}), freed);
    // Clear does not end the ownership: k3, added afterwards, is freed with the dictionary.
    byKey.Add(TTracked::Create("k3", &freed), 3);
  }
  EXPECT_EQ((std::vector<std::string>{"k1", "k2", "k3"}), freed);
}

TEST(ObjectDictionaryTest, OwnershipOfNonObjectsIsRefused) {
  using TStrings = TObjectDictionary<std::string, int>;
  // The refusal comes from the constructor, before any pair is added. Neither a string nor an int
  // is an object to free, but asking for no ownership is accepted.
  EXPECT_THROW(TStrings({doOwnsKeys}), EInvalidCast);
  EXPECT_THROW(TStrings({doOwnsValues}), EInvalidCast);
  EXPECT_NO_THROW(TStrings(TDictionaryOwnerships{}));
}

}  // namespace

namespace {

TEST(ObjectListTest, RemoveIfReportsAndFreesTheMatchesInOrderAndKeepsTheRest) {
  std::vector<std::string> freed, events;
  TObjectList<TTracked> list;
  for (const char* name : {"a", "b", "c", "d", "e"}) list.Add(TTracked::Create(name, &freed));
  list.OnNotify = [&](TTracked* const& AItem, TCollectionNotification AAction) {
    events.push_back(AItem->Name + ":" + ActionName(AAction));
  };
  // RemoveIf returns the number of items removed. The two that stay close up, so d moves from
  // index 3 to 1.
  EXPECT_EQ(list.RemoveIf([](TTracked* T) { return T->Name == "b" || T->Name == "c" || T->Name == "e"; }), 3);
  EXPECT_EQ(events, (std::vector<std::string>{"b:removed", "c:removed", "e:removed"}));
  EXPECT_EQ(freed, (std::vector<std::string>{"b", "c", "e"}));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0]->Name, "a");
  EXPECT_EQ(list[1]->Name, "d");
}

TEST(ObjectListTest, RemoveIfThatRaisesKeepsTheUnvisitedItems) {
  std::vector<std::string> freed;
  TObjectList<TTracked> list;
  for (const char* name : {"a", "b", "c", "d"}) list.Add(TTracked::Create(name, &freed));
  auto predicate = [](TTracked* T) {
    if (T->Name == "c") throw Exception("stop");
    return T->Name == "b";
  };
  EXPECT_THROW(list.RemoveIf(predicate), Exception);
  // b was removed and freed before the predicate raised at c. The item that raised and the one
  // after it stay, with no gap where b was.
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0]->Name, "a");
  EXPECT_EQ(list[1]->Name, "c");
  EXPECT_EQ(list[2]->Name, "d");
  EXPECT_EQ(freed, (std::vector<std::string>{"b"}));
}

TEST(ObjectListTest, CapacityIsReservedAndNeverBelowCount) {
  std::vector<std::string> freed;
  TObjectList<TTracked> list;
  list.SetCapacity(100);
  EXPECT_GE(list.Capacity(), 100);
  for (const char* name : {"a", "b", "c"}) list.Add(TTracked::Create(name, &freed));
  list.SetCapacity(1);
  // A capacity below Count does not cut items off. The checks use "at least" because the list may
  // reserve more than was asked for.
  EXPECT_GE(list.Capacity(), 3);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[2]->Name, "c");
}

}  // namespace
