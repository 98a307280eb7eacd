/*
 * Checks the pseudo-random numbers against known sequences, their ranges, the spread of RandG and
 * use from several threads. Each draw of Random and RandomRange moves one shared 32-bit seed by
 * one step, so a sequence repeats from its seed, and the seed after a run shows whether every draw
 * was counted. The tests therefore set the seed first and compare RandSeed afterwards.
 */
#include "platform/rtl/Random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace Korvane::Platform;

namespace {

// The generator is process-wide: every test starts from a known seed and
// leaves seed 0 behind.
class RandomTest : public ::testing::Test {
 protected:
  void TearDown() override { SetRandSeed(0); }
};

TEST_F(RandomTest, KnownSequences) {
  SetRandSeed(0);
  std::vector<Integer> ints;
  for (int i = 0; i < 6; ++i) ints.push_back(Random(100));
  // The step seed * 134775813 + 1 takes seed 0 to 1 and then to 134775814; times 100 and divided
  // by 2^32 they give about 0 and 3.14, cut to 0 and 3.
  EXPECT_EQ((std::vector<Integer>{0, 3, 86, 20, 27, 67}), ints);
  EXPECT_EQ(-1410233534, RandSeed());

  SetRandSeed(12345);
  EXPECT_DOUBLE_EQ(1655067934 / 4294967296.0, Random());
  EXPECT_DOUBLE_EQ(1242767767 / 4294967296.0, Random());
  EXPECT_EQ(1242767767, RandSeed());
}

TEST_F(RandomTest, SameSeedSameSequence) {
  SetRandSeed(-77);
  std::vector<double> first;
  for (int i = 0; i < 50; ++i) first.push_back(i % 2 ? Random() : Random(1000));
  SetRandSeed(-77);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(first[i], i % 2 ? Random() : Random(1000));
}

TEST_F(RandomTest, Ranges) {
  SetRandSeed(1);
  for (int i = 0; i < 2000; ++i) {
    double f = Random();
    EXPECT_TRUE(f >= 0.0 && f < 1.0) << f;
    Integer r = Random(7);
    EXPECT_TRUE(r >= 0 && r < 7) << r;
    Integer a = RandomRange(-3, 4);
    EXPECT_TRUE(a >= -3 && a < 4) << a;
    Integer b = RandomRange(4, -3);  // either order
    EXPECT_TRUE(b >= -3 && b < 4) << b;
  }
  // The largest span does not overflow.
  bool low = false, high = false;
  for (int i = 0; i < 200; ++i) {
    Integer v = RandomRange(INT32_MIN, INT32_MAX);
    EXPECT_LT(v, INT32_MAX);
    (v < 0 ? low : high) = true;
  }
  EXPECT_TRUE(low && high);
  // Degenerate ranges still step the seed once per call.
  const Integer seed = RandSeed();
  EXPECT_EQ(0, Random(0));
  EXPECT_EQ(0, Random(-5));
  EXPECT_EQ(9, RandomRange(9, 9));
  SetRandSeed(seed);
  // Three plain draws stand for the three calls below, which must leave the same seed.
  Random();
  Random();
  Random();
  const Integer afterThree = RandSeed();
  SetRandSeed(seed);
  Random(0);
  Random(-5);
  RandomRange(9, 9);
  EXPECT_EQ(afterThree, RandSeed());
}

TEST_F(RandomTest, RandGHasTheRequestedMeanAndDeviation) {
  SetRandSeed(2024);
  const int n = 20000;
  double sum = 0, sumSq = 0;
  for (int i = 0; i < n; ++i) {
    double v = RandG(10.0, 2.0);
    ASSERT_TRUE(std::isfinite(v));
    sum += v;
    sumSq += v * v;
  }
  const double mean = sum / n;
  const double stddev = std::sqrt(sumSq / n - mean * mean);
  EXPECT_NEAR(10.0, mean, 0.05);
  EXPECT_NEAR(2.0, stddev, 0.05);
}

TEST_F(RandomTest, EveryDrawStepsOnceAcrossThreads) {
  SetRandSeed(99);
  uint32_t expected = 99;
  // All draws apply the same step, so their order among threads does not matter, but one lost
  // update would leave the seed behind.
  for (int i = 0; i < 4 * 5000; ++i) expected = expected * 134775813u + 1u;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 5000; ++i) Random(10);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(static_cast<Integer>(expected), RandSeed());
}

TEST_F(RandomTest, RandomizeReseeds) {
  SetRandSeed(0);
  Randomize();
  const Integer a = RandSeed();
  Randomize();
  const Integer b = RandSeed();
  // One seed may be 0 by chance; only two in a row fail.
  EXPECT_FALSE(a == 0 && b == 0);
}

}  // namespace
