/*
 * Pins down the numeric edge cases of the math functions: tolerances, NaN, infinities, values
 * outside the Integer range and rounding of negatives. Most checks compare exactly, so a change in
 * argument order or rounding direction shows up as a failure.
 */
#include "platform/rtl/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Korvane::Platform;

namespace {

const float NaN = std::numeric_limits<float>::quiet_NaN();
const float Inf = std::numeric_limits<float>::infinity();

TEST(MathTest, SameValueDefaultToleranceOfSingles) {
  struct Case {
    float A, B;
    bool Same;
  } cases[] = {
      {0.0001f, 0, true},       // 1e-4 of zero is the same
      {-0.0001f, 0, true},
      {0.00011f, 0, false},
      {1000, 1000.09f, true},   // relative: 1e-4 of the smaller magnitude
      {1000, 1000.2f, false},
      {NaN, 0, false},
      {0, NaN, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Same, SameValue(c.A, c.B)) << c.A << " " << c.B;
  // An explicit tolerance is an absolute distance and its limit counts as the same: the difference
  // here is exactly 0.5.
  EXPECT_TRUE(SameValue(1.0f, 1.5f, 0.5f));
  EXPECT_FALSE(SameValue(1.0f, 1.5f, 0.4f));
  EXPECT_TRUE(SameValue(1.0, 1.0 + 1e-13));
  EXPECT_FALSE(SameValue(1.0, 1.0 + 1e-11));
}

TEST(MathTest, MinAndMaxReturnTheSecondArgumentWhenTheComparisonFails) {
  // Comparisons with NaN are false, so swapping the arguments changes the result.
  EXPECT_EQ(1.0f, Min(NaN, 1.0f));
  EXPECT_TRUE(std::isnan(Min(1.0f, NaN)));
  EXPECT_EQ(1.0f, Max(NaN, 1.0f));
  EXPECT_TRUE(std::isnan(Max(1.0f, NaN)));
  EXPECT_EQ(-Inf, Min(-Inf, 3.0f));
  EXPECT_EQ(2, Min(2, 5));
  EXPECT_EQ(5.0, Max(2.0, 5.0));
}

TEST(MathTest, FloorCeilAndIntOfAwkwardValues) {
  EXPECT_EQ(-2, Floor(-1.5));
  EXPECT_EQ(-1, Ceil(-1.5));
  EXPECT_EQ(3, Ceil(2.0000001));
  // NaN and values beyond the Integer range give the smallest Integer.
  EXPECT_EQ(std::numeric_limits<Integer>::min(), Floor(std::nan("")));
  EXPECT_EQ(std::numeric_limits<Integer>::min(), Ceil(1e20));
  // Int cuts towards zero, where Floor would give -2.
  EXPECT_EQ(-1.0f, Int(-1.9f));
  EXPECT_EQ(1.0f, Int(1.9f));
}

TEST(MathTest, LogarithmsOfExactPowersAreExact) {
  EXPECT_EQ(10.0, LogN(2, 1024));
  // Compared as singles, so an error in the last bits of the double passes.
  EXPECT_EQ(3.0f, static_cast<float>(LogN(3, 27)));
  EXPECT_EQ(1024.0, Power(2, 10));
  EXPECT_EQ(1.0, Power(0, 0));
}

TEST(MathTest, InverseTrigonometry) {
  EXPECT_DOUBLE_EQ(Pi / 2, ArcTan2(1, 0));
  EXPECT_DOUBLE_EQ(-Pi / 2, ArcSin(-1));
  EXPECT_TRUE(std::isnan(ArcCos(1.5)));
  EXPECT_FLOAT_EQ(180.0f, RadToDeg(static_cast<float>(Pi)));
}

TEST(MathTest, FloatingPointExceptionsAreMaskedAndDivisionByZeroGivesInfinity) {
  EXPECT_TRUE(FPUExceptionsMasked());
  MaskFPUExceptions();
  EXPECT_TRUE(FPUExceptionsMasked());
  // Volatile keeps the divisions from being worked out at compile time.
  volatile float zero = 0;
  EXPECT_EQ(Inf, 1.0f / zero);
  EXPECT_TRUE(std::isnan(zero / zero));
}

}  // namespace
