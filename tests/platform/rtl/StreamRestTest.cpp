// The rest of a stream read whole, from streams that tell their size and
// from those that cannot: every byte in order, and the limit kept to the
// byte.
#include <gtest/gtest.h>

#include <string>

#include "platform/UnsizedStreams.h"
#include "platform/rtl/StreamRest.h"

using namespace Korvane::Platform;

namespace {

TBytes Pattern(size_t ASize) {
  TBytes bytes(ASize);
  for (size_t i = 0; i < ASize; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return bytes;
}

// Lengths around the first room and the pieces that follow it, and one
// that takes many pieces.
constexpr size_t Lengths[] = {0, 1, 65535, 65536, 65537, 100000, 3 << 20};

}  // namespace

TEST(StreamRest, ReadsEveryByteFromAnyStream) {
  for (const size_t length : Lengths) {
    SCOPED_TRACE(length);
    const TBytes data = Pattern(length);
    {
      TBytesStream sized(data);
      TBytes out;
      EXPECT_TRUE(ReadRest(&sized, INT64_MAX, out));
      EXPECT_TRUE(out == data);
    }
    for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
      SCOPED_TRACE(kind.Name);
      kind.Through(data, [&](TStream* S) {
        std::string out;
        EXPECT_TRUE(ReadRest(S, INT64_MAX, out));
        EXPECT_TRUE(TBytes(out.begin(), out.end()) == data);
      });
    }
  }
}

TEST(StreamRest, RefusesOneByteBeyondTheLimit) {
  for (const size_t length : Lengths) {
    if (length == 0) continue;
    SCOPED_TRACE(length);
    const TBytes data = Pattern(length);
    for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
      SCOPED_TRACE(kind.Name);
      kind.Through(data, [&](TStream* S) {
        TBytes out;
        EXPECT_TRUE(ReadRest(S, static_cast<int64_t>(length), out));
        EXPECT_EQ(length, out.size());
      });
      kind.Through(data, [&](TStream* S) {
        TBytes out;
        EXPECT_FALSE(ReadRest(S, static_cast<int64_t>(length) - 1, out));
        EXPECT_TRUE(out.empty());
      });
    }
  }
}

TEST(StreamRest, AReaderBudgetIsNoMoreThanItsLimitOrHalfWhatTheProcessCanTake) {
  EXPECT_EQ(1000, ReaderBudget(1000));
  const int64_t most = ReaderBudget(INT64_MAX);
  EXPECT_GT(most, 0);
  EXPECT_LT(most, INT64_MAX / 2);
}
