#include "platform/animation/Keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Korvane::Platform;

namespace {

TObjectPtr<TKeys> MakeKeys(const std::vector<Single>& ATimes) {
  TObjectPtr<TKeys> keys(TKeys::Create(TKey::ClassInfo()));
  for (Single t : ATimes) static_cast<TKey*>(keys->Add())->SetKey(t);
  return keys;
}

TEST(KeysTest, KeyTimesAreClampedToTheUnitRange) {
  auto keys = MakeKeys({1.5f, -0.25f, 0.4f, NAN});
  EXPECT_EQ(1.0f, keys->Keys(0)->Key());
  EXPECT_EQ(0.0f, keys->Keys(1)->Key());
  EXPECT_EQ(0.4f, keys->Keys(2)->Key());
  EXPECT_EQ(0.0f, keys->Keys(3)->Key());
}

TEST(KeysTest, FindKeysGivesTheFirstEnclosingPair) {
  struct TCase {
    const char* Name;
    std::vector<Single> Times;
    Single Time;
    int First;  // index of the first key of the pair; -1: none
  } cases[] = {
      {"inside", {0, 0.5f, 1}, 0.25f, 0},
      {"second pair", {0, 0.5f, 1}, 0.75f, 1},
      {"on a shared key the earlier pair", {0, 0.5f, 1}, 0.5f, 0},
      {"at the start", {0, 0.5f, 1}, 0, 0},
      {"at the end", {0, 0.5f, 1}, 1, 1},
      {"before the first key", {0.2f, 0.5f}, 0.1f, -1},
      {"after the last key", {0.2f, 0.5f}, 0.6f, -1},
      {"one key", {0.5f}, 0.5f, -1},
      {"no key", {}, 0.5f, -1},
      {"equal times", {0.3f, 0.3f, 0.3f, 1}, 0.3f, 0},
      {"after equal times", {0.3f, 0.3f, 0.3f, 1}, 0.5f, 2},
      {"NaN", {0, 1}, NAN, -1},
      // Out of order: scanned, the first pair in list order that encloses.
      {"unordered", {0.8f, 0.2f, 0.6f, 1}, 0.5f, 1},
      {"unordered later pair", {0.8f, 0.9f, 0.2f, 0.6f}, 0.5f, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto keys = MakeKeys(c.Times);
    TKey* k1 = nullptr;
    TKey* k2 = nullptr;
    const bool found = keys->FindKeys(c.Time, k1, k2);
    ASSERT_EQ(c.First >= 0, found);
    if (found) {
      EXPECT_EQ(keys->Keys(c.First), k1);
      EXPECT_EQ(keys->Keys(c.First + 1), k2);
    }
  }
}

TEST(KeysTest, FindKeysFollowsChangesOfTheKeys) {
  auto keys = MakeKeys({0, 0.5f, 1});
  TKey* k1 = nullptr;
  TKey* k2 = nullptr;
  ASSERT_TRUE(keys->FindKeys(0.75f, k1, k2));
  EXPECT_EQ(keys->Keys(1), k1);
  // Out of order now, also inside an update: the scan takes over.
  keys->BeginUpdate();
  keys->Keys(1)->SetKey(0.9f);
  keys->Keys(2)->SetKey(0.1f);
  ASSERT_TRUE(keys->FindKeys(0.75f, k1, k2));
  keys->EndUpdate();
  EXPECT_EQ(keys->Keys(0), k1);
  EXPECT_EQ(keys->Keys(1), k2);
  // Moved back in order.
  keys->Keys(2)->SetIndex(0);  // 0.1, 0, 0.9
  ASSERT_TRUE(keys->FindKeys(0.05f, k1, k2));
  EXPECT_EQ(keys->Keys(1), k1);
  keys->Delete(0);  // 0, 0.9
  ASSERT_TRUE(keys->FindKeys(0.95f, k1, k2) == false);
  ASSERT_TRUE(keys->FindKeys(0.5f, k1, k2));
  EXPECT_EQ(keys->Keys(0), k1);
}

// One set of keys asked again and again, as a running animation does,
// gives the pair that a set asked for the first time gives.
TEST(KeysTest, RepeatedLookUpsGiveTheFirstEnclosingPair) {
  const std::vector<Single> times = {0, 0.25f, 0.25f, 0.5f, 0.75f, 0.75f, 1};
  const std::vector<Single> walk = {0,    0.1f, 0.25f, 0.3f, 0.5f, 0.5f, 0.6f, 0.75f, 0.8f, 1, 0.9f, 0.75f,
                                    0.7f, 0.25f, 0.2f, 0,    1,    0,    0.5f, 0.4f, 1.5f, 0.3f, NAN, 0.3f};
  auto keys = MakeKeys(times);
  auto timed = MakeKeys(times);
  for (size_t i = 0; i < walk.size(); ++i) {
    SCOPED_TRACE(i);
    TKey* k1 = nullptr;
    TKey* k2 = nullptr;
    TKey* e1 = nullptr;
    TKey* e2 = nullptr;
    auto fresh = MakeKeys(times);
    const bool expected = fresh->FindKeys(walk[i], e1, e2);
    ASSERT_EQ(expected, keys->FindKeys(walk[i], k1, k2));
    if (expected) {
      EXPECT_EQ(e1->Index(), k1->Index());
      EXPECT_EQ(e2->Index(), k2->Index());
    }
    // The look-up that also gives the pair's times, on its own walk.
    int index = -1;
    Single t1 = -1, t2 = -1;
    ASSERT_EQ(expected, timed->FindKeyIndex(walk[i], index, t1, t2));
    if (expected) {
      EXPECT_EQ(e1->Index(), index);
      EXPECT_EQ(e1->Key(), t1);
      EXPECT_EQ(e2->Key(), t2);
    }
  }
  // A key moved under the pair found last is taken into account.
  TKey* k1 = nullptr;
  TKey* k2 = nullptr;
  ASSERT_TRUE(keys->FindKeys(0.6f, k1, k2));
  EXPECT_EQ(3, k1->Index());
  keys->Keys(3)->SetKey(0.65f);
  ASSERT_TRUE(keys->FindKeys(0.6f, k1, k2));
  EXPECT_EQ(2, k1->Index());
  // So are the times the timed look-up gives.
  int index = -1;
  Single t1 = -1, t2 = -1;
  ASSERT_TRUE(timed->FindKeyIndex(0.55f, index, t1, t2));
  EXPECT_EQ(3, index);
  timed->Keys(4)->SetKey(0.6f);
  ASSERT_TRUE(timed->FindKeyIndex(0.55f, index, t1, t2));
  EXPECT_EQ(3, index);
  EXPECT_EQ(0.5f, t1);
  EXPECT_EQ(0.6f, t2);
}

TEST(KeysTest, AnItemClassThatIsNoKeyIsRefused) {
  EXPECT_THROW(TKeys::Create(TCollectionItem::ClassInfo()), EArgumentException);
}

}  // namespace
