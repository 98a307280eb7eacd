/*
 * Checks set algebra on TSet over a small enum, and the byte sizes of three numeric types at
 * compile time.
 */
#include "platform/rtl/Types.h"

#include <gtest/gtest.h>

using namespace Korvane::Platform;

namespace {

enum TState { csLoading, csReading, csDesigning, csDestroying };
using TStates = TSet<TState>;

TEST(TypesTest, SetAlgebra) {
  TStates s{csLoading, csDesigning};
  EXPECT_TRUE(s.Contains(csLoading));
  EXPECT_FALSE(s.Contains(csReading));
  EXPECT_EQ(2, s.Count());
  // Include and Exclude change s itself and can be chained, so the checks below see {csReading,
  // csDesigning}.
  s.Include(csReading).Exclude(csLoading);
  EXPECT_EQ((TStates{csReading, csDesigning}), s);
  EXPECT_EQ((TStates{csReading, csDesigning, csDestroying}), (s + TStates{csDestroying}));
  EXPECT_EQ(TStates{csDesigning}, (s - TStates{csReading}));
  EXPECT_EQ(TStates{csReading}, (s * TStates{csReading, csLoading}));
  EXPECT_TRUE(TStates{csReading} <= s);
  // Inclusion fails because s also holds csDesigning.
  EXPECT_FALSE(s <= TStates{csReading});
  EXPECT_TRUE(TStates().IsEmpty());
  static_assert(sizeof(Single) == 4 && sizeof(Cardinal) == 4 && sizeof(Int64) == 8);
}

}  // namespace
