/*
 * Checks the easing curves at two levels: InterpolateCurve, which gives a value on a 0 to 1 scale
 * for a time and a duration, and the function of each curve, which also takes a start and a
 * change. Sweeps over curves and types cover the ends, clamping and finite results, and a table
 * pins single values. The two levels are then compared with each other, and the last test settles
 * what a missing duration means.
 */
#include "platform/animation/Interpolation.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Korvane::Platform;

namespace {

// The sweeps see only what is listed here, so a new curve has to be added by hand. Eleven curves
// with three types make 33 combinations.
constexpr TInterpolationType AllCurves[] = {
    TInterpolationType::Linear,      TInterpolationType::Quadratic, TInterpolationType::Cubic,
    TInterpolationType::Quartic,     TInterpolationType::Quintic,   TInterpolationType::Sinusoidal,
    TInterpolationType::Exponential, TInterpolationType::Circular,  TInterpolationType::Elastic,
    TInterpolationType::Back,        TInterpolationType::Bounce};
constexpr TAnimationType AllTypes[] = {TAnimationType::In, TAnimationType::Out, TAnimationType::InOut};

TEST(InterpolationTest, EveryCurveRunsFromZeroToOneAndStaysThereOutsideTheDuration) {
  for (TInterpolationType curve : AllCurves)
    for (TAnimationType type : AllTypes) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(curve) << "/" << static_cast<int>(type));
      // The tolerance leaves room for exponential curves, which need not hit the ends exactly: 2
      // to the power of -10 is about 0.00098.
      EXPECT_NEAR(0.0f, InterpolateCurve(curve, type, 0, 2.5f), 1e-3f);
      EXPECT_NEAR(1.0f, InterpolateCurve(curve, type, 2.5f, 2.5f), 1e-3f);
      // Times past either end are clamped, never extrapolated.
      EXPECT_EQ(InterpolateCurve(curve, type, 2.5f, 2.5f), InterpolateCurve(curve, type, 9.0f, 2.5f));
      EXPECT_EQ(InterpolateCurve(curve, type, 0, 2.5f), InterpolateCurve(curve, type, -1.0f, 2.5f));
      // NaN counts as the start. A NaN result would fail this check, since NaN is not equal to
      // itself.
      EXPECT_EQ(InterpolateCurve(curve, type, 0, 2.5f), InterpolateCurve(curve, type, NAN, 2.5f));
      // Sixteenths are exact in binary, and 40 / 16 is 2.5, so the walk covers the whole duration
      // including both ends.
      for (int i = 0; i <= 40; ++i) EXPECT_TRUE(std::isfinite(InterpolateCurve(curve, type, i / 16.0f, 2.5f)));
    }
}

TEST(InterpolationTest, CurvesHaveTheirShapeAtKnownPoints) {
  struct TCase {
    TInterpolationType Curve;
    TAnimationType Type;
    Single T;  // of a duration of 1
    Single Expected;
  } cases[] = {
      {TInterpolationType::Linear, TAnimationType::In, 0.25f, 0.25f},
      {TInterpolationType::Linear, TAnimationType::InOut, 0.25f, 0.25f},
      {TInterpolationType::Quadratic, TAnimationType::In, 0.5f, 0.25f},
      {TInterpolationType::Quadratic, TAnimationType::Out, 0.5f, 0.75f},
      {TInterpolationType::Quadratic, TAnimationType::InOut, 0.25f, 0.125f},
      {TInterpolationType::Quadratic, TAnimationType::InOut, 0.75f, 0.875f},
      {TInterpolationType::Cubic, TAnimationType::In, 0.5f, 0.125f},
      {TInterpolationType::Cubic, TAnimationType::Out, 0.5f, 0.875f},
      {TInterpolationType::Quartic, TAnimationType::In, 0.5f, 0.0625f},
      {TInterpolationType::Quartic, TAnimationType::Out, 0.5f, 0.9375f},
      {TInterpolationType::Quintic, TAnimationType::In, 0.5f, 0.03125f},
      {TInterpolationType::Quintic, TAnimationType::InOut, 0.5f, 0.5f},
      {TInterpolationType::Sinusoidal, TAnimationType::Out, 0.5f, 0.70710678f},
      {TInterpolationType::Sinusoidal, TAnimationType::In, 0.5f, 1 - 0.70710678f},
      {TInterpolationType::Sinusoidal, TAnimationType::InOut, 0.5f, 0.5f},
      {TInterpolationType::Exponential, TAnimationType::In, 0.5f, 0.03125f},
      {TInterpolationType::Exponential, TAnimationType::Out, 0.5f, 0.96875f},
      {TInterpolationType::Circular, TAnimationType::In, 0.6f, 0.2f},
      {TInterpolationType::Circular, TAnimationType::Out, 0.4f, 0.8f},
      {TInterpolationType::Back, TAnimationType::In, 0.5f, -0.0876975f},  // dips below 0
      {TInterpolationType::Back, TAnimationType::Out, 0.5f, 1.0876975f},  // overshoots 1
      {TInterpolationType::Bounce, TAnimationType::Out, 0.5f, 0.765625f},
      {TInterpolationType::Bounce, TAnimationType::In, 0.5f, 0.234375f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.Curve) << "/" << static_cast<int>(c.Type) << " t " << c.T);
    EXPECT_NEAR(c.Expected, InterpolateCurve(c.Curve, c.Type, c.T, 1), 1e-5f);
  }
}

TEST(InterpolationTest, CurvesScaleWithStartChangeAndDuration) {
  // B + C * curve(t / D): the same shape on any range and duration.
  for (TInterpolationType curve : AllCurves) {
    SCOPED_TRACE(static_cast<int>(curve));
    // 0.3 of 1 and 1.2 of 4 are the same fraction. With start 5 and change -2, Quadratic Out gives
    // 0.51 here and so 5 - 1.02 = 3.98 below.
    const Single unit = InterpolateCurve(curve, TAnimationType::Out, 0.3f, 1);
    // A curve without a case below would keep this 0 and fail, as the expected values lie around 3
    // to 5.
    Single scaled = 0;
    switch (curve) {
      case TInterpolationType::Linear: scaled = InterpolateLinear(1.2f, 5, -2, 4); break;
      case TInterpolationType::Quadratic: scaled = InterpolateQuad(1.2f, 5, -2, 4, TAnimationType::Out); break;
      case TInterpolationType::Cubic: scaled = InterpolateCubic(1.2f, 5, -2, 4, TAnimationType::Out); break;
      case TInterpolationType::Quartic: scaled = InterpolateQuart(1.2f, 5, -2, 4, TAnimationType::Out); break;
      case TInterpolationType::Quintic: scaled = InterpolateQuint(1.2f, 5, -2, 4, TAnimationType::Out); break;
      case TInterpolationType::Sinusoidal: scaled = InterpolateSine(1.2f, 5, -2, 4, TAnimationType::Out); break;
      case TInterpolationType::Exponential: scaled = InterpolateExpo(1.2f, 5, -2, 4, TAnimationType::Out); break;
      case TInterpolationType::Circular: scaled = InterpolateCirc(1.2f, 5, -2, 4, TAnimationType::Out); break;
      case TInterpolationType::Elastic: continue;  // its amplitude follows |C|, not a plain scaling
      // The 0 selects the default overshoot. Taken literally it would give a curve that stays
      // within its range, while Back is expected to leave it.
      case TInterpolationType::Back: scaled = InterpolateBack(1.2f, 5, -2, 4, 0, TAnimationType::Out); break;
      case TInterpolationType::Bounce: scaled = InterpolateBounce(1.2f, 5, -2, 4, TAnimationType::Out); break;
    }
    EXPECT_NEAR(5 - 2 * unit, scaled, 1e-5f);
  }
}

TEST(InterpolationTest, NoDurationMeansTheCurveHasFinished) {
  // The duration is looked at before the time: at time 0 the answer is already 1. A negative
  // duration counts the same way.
  EXPECT_EQ(1.0f, InterpolateCurve(TInterpolationType::Cubic, TAnimationType::In, 0, 0));
  EXPECT_EQ(1.0f, InterpolateCurve(TInterpolationType::Linear, TAnimationType::In, 0.5f, -1));
  // Start plus change, 3 + 4.
  EXPECT_EQ(7.0f, InterpolateQuad(0, 3, 4, 0, TAnimationType::InOut));
  // The second argument is the end value and not a change: 1 + (3 - 1) * 0.75 = 2.5.
  EXPECT_EQ(2.5f, InterpolateSingle(1, 3, 0.75f));
}

}  // namespace
