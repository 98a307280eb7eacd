/*
 * Computes eased values from a time, with plain arithmetic and no stored state. InterpolateCurve
 * clamps the time to the duration, fixes the range to 0..1 and passes the call to the function of
 * the chosen kind. Each of those functions first returns the end value for a duration of 0 or
 * less, so the later divisions by D never see zero, and then evaluates its formula. They don't
 * clamp t themselves, so a direct caller outside 0..D gets whatever the formula yields there.
 */
#include "platform/animation/Interpolation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Korvane::Platform {

namespace {
constexpr Single Pi = std::numbers::pi_v<Single>;

Single BounceOut(Single t, Single B, Single C, Single D) {
  t /= D;
  if (t < 1 / 2.75f) return C * (7.5625f * t * t) + B;
  if (t < 2 / 2.75f) {
    t -= 1.5f / 2.75f;
    return C * (7.5625f * t * t + 0.75f) + B;
  }
  if (t < 2.5f / 2.75f) {
    t -= 2.25f / 2.75f;
    return C * (7.5625f * t * t + 0.9375f) + B;
  }
  t -= 2.625f / 2.75f;
  return C * (7.5625f * t * t + 0.984375f) + B;
}

// Runs BounceOut backwards in time and takes it from C. The inner call gets a base of 0 because B
// is added once here.
Single BounceIn(Single t, Single B, Single C, Single D) { return C - BounceOut(D - t, 0, C, D) + B; }
}  // namespace

Single InterpolateLinear(Single t, Single B, Single C, Single D) {
  if (D <= 0) return B + C;
  return C * t / D + B;
}

Single InterpolateQuad(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  switch (AType) {
    case TAnimationType::In:
      t /= D;
      return C * t * t + B;
    case TAnimationType::Out:
      t /= D;
      return -C * t * (t - 2) + B;
    case TAnimationType::InOut:
      t /= D / 2;
      if (t < 1) return C / 2 * t * t + B;
      t -= 1;
      // The second half starts at t = 0 with -C / 2 * -1 = C / 2, where the first half ended, and
      // reaches -C / 2 * -2 = C at t = 1.
      return -C / 2 * (t * (t - 2) - 1) + B;
  }
  return B;
}

Single InterpolateCubic(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  switch (AType) {
    case TAnimationType::In:
      t /= D;
      return C * t * t * t + B;
    case TAnimationType::Out:
      // Shifted to -1..0, the cube shrinks to 0 towards the end, so the curve flattens out at B +
      // C.
      t = t / D - 1;
      return C * (t * t * t + 1) + B;
    case TAnimationType::InOut:
      t /= D / 2;
      if (t < 1) return C / 2 * t * t * t + B;
      t -= 2;
      return C / 2 * (t * t * t + 2) + B;
  }
  return B;
}

Single InterpolateQuart(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  switch (AType) {
    case TAnimationType::In:
      t /= D;
      return C * t * t * t * t + B;
    case TAnimationType::Out:
      t = t / D - 1;
      // An even power loses the sign of t, so the term is negated here, unlike in Cubic and Quint.
      // Halfway, t = -0.5 gives -C * (0.0625 - 1) = 0.9375 C.
      return -C * (t * t * t * t - 1) + B;
    case TAnimationType::InOut:
      t /= D / 2;
      if (t < 1) return C / 2 * t * t * t * t + B;
      t -= 2;
      return -C / 2 * (t * t * t * t - 2) + B;
  }
  return B;
}

Single InterpolateQuint(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  switch (AType) {
    case TAnimationType::In:
      t /= D;
      return C * t * t * t * t * t + B;
    case TAnimationType::Out:
      t = t / D - 1;
      return C * (t * t * t * t * t + 1) + B;
    case TAnimationType::InOut:
      t /= D / 2;
      if (t < 1) return C / 2 * t * t * t * t * t + B;
      t -= 2;
      // t runs from -1 to 0 here: the bracket goes from 1 to 2 and the result from C / 2 to C.
      return C / 2 * (t * t * t * t * t + 2) + B;
  }
  return B;
}

Single InterpolateSine(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  switch (AType) {
    case TAnimationType::In:
      // The cosine falls from 1 to 0 over a quarter turn, which takes the result from B to B + C.
      return -C * std::cos(t / D * (Pi / 2)) + C + B;
    case TAnimationType::Out:
      return C * std::sin(t / D * (Pi / 2)) + B;
    case TAnimationType::InOut:
      return -C / 2 * (std::cos(Pi * t / D) - 1) + B;
  }
  return B;
}

Single InterpolateExpo(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  switch (AType) {
    case TAnimationType::In:
      // The power never reaches 0: at t = 0 the formula would start C / 1024 away from B, so the
      // exact ends are returned separately.
      if (t == 0) return B;
      return C * std::pow(2.0f, 10 * (t / D - 1)) + B;
    case TAnimationType::Out:
      if (t == D) return B + C;
      return C * (-std::pow(2.0f, -10 * t / D) + 1) + B;
    case TAnimationType::InOut:
      if (t == 0) return B;
      if (t == D) return B + C;
      t /= D / 2;
      if (t < 1) return C / 2 * std::pow(2.0f, 10 * (t - 1)) + B;
      t -= 1;
      return C / 2 * (-std::pow(2.0f, -10 * t) + 2) + B;
  }
  return B;
}

Single InterpolateCirc(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  // The square roots take max(0, ...): rounding must not turn a time at the
  // end into NaN.
  switch (AType) {
    case TAnimationType::In:
      t /= D;
      return -C * (std::sqrt(std::max(0.0f, 1 - t * t)) - 1) + B;
    case TAnimationType::Out:
      t = t / D - 1;
      return C * std::sqrt(std::max(0.0f, 1 - t * t)) + B;
    case TAnimationType::InOut:
      t /= D / 2;
      if (t < 1) return -C / 2 * (std::sqrt(std::max(0.0f, 1 - t * t)) - 1) + B;
      t -= 2;
      return C / 2 * (std::sqrt(std::max(0.0f, 1 - t * t)) + 1) + B;
  }
  return B;
}

// A sine wave of period P inside an envelope of powers of 2. S shifts the wave so that, where the
// envelope is 1, it contributes exactly C.
Single InterpolateElastic(Single t, Single B, Single C, Single D, Single A, Single P, TAnimationType AType) {
  if (D <= 0) return B + C;
  if (t == 0) return B;
  Single S;
  switch (AType) {
    case TAnimationType::In:
    case TAnimationType::Out: {
      t /= D;
      // Out still carries a remnant of the wave at the end, scaled by 1 / 1024, so the end value
      // is returned directly.
      if (t == 1) return B + C;
      if (P == 0) P = D * 0.3f;
      // An amplitude below the size of C would put C / A outside the range of asin. C is used
      // instead, with a quarter period as the shift.
      if (A == 0 || A < std::fabs(C)) {
        A = C;
        S = P / 4;
      } else {
        S = P / (2 * Pi) * std::asin(C / A);
      }
      if (AType == TAnimationType::In) {
        t -= 1;
        return -(A * std::pow(2.0f, 10 * t) * std::sin((t * D - S) * (2 * Pi) / P)) + B;
      }
      return A * std::pow(2.0f, -10 * t) * std::sin((t * D - S) * (2 * Pi) / P) + C + B;
    }
    case TAnimationType::InOut: {
      t /= D / 2;
      if (t == 2) return B + C;
      if (P == 0) P = D * (0.3f * 1.5f);
      if (A == 0 || A < std::fabs(C)) {
        A = C;
        S = P / 4;
      } else {
        S = P / (2 * Pi) * std::asin(C / A);
      }
      if (t < 1) {
        t -= 1;
        return -0.5f * (A * std::pow(2.0f, 10 * t) * std::sin((t * D - S) * (2 * Pi) / P)) + B;
      }
      t -= 1;
      return A * std::pow(2.0f, -10 * t) * std::sin((t * D - S) * (2 * Pi) / P) * 0.5f + C + B;
    }
  }
  return B;
}

Single InterpolateBack(Single t, Single B, Single C, Single D, Single S, TAnimationType AType) {
  if (D <= 0) return B + C;
  // Zero stands for the default, so a caller can't ask for an overshoot of exactly 0.
  if (S == 0) S = 1.70158f;
  switch (AType) {
    case TAnimationType::In:
      t /= D;
      return C * t * t * ((S + 1) * t - S) + B;
    case TAnimationType::Out:
      t = t / D - 1;
      return C * (t * t * ((S + 1) * t + S) + 1) + B;
    case TAnimationType::InOut:
      S *= 1.525f;
      t /= D / 2;
      if (t < 1) return C / 2 * (t * t * ((S + 1) * t - S)) + B;
      t -= 2;
      // At t = -1 the bracket is -(S + 1) + S + 2 = 1, so this half starts at C / 2 whatever S is.
      return C / 2 * (t * t * ((S + 1) * t + S) + 2) + B;
  }
  return B;
}

Single InterpolateBounce(Single t, Single B, Single C, Single D, TAnimationType AType) {
  if (D <= 0) return B + C;
  switch (AType) {
    case TAnimationType::In:
      return BounceIn(t, B, C, D);
    case TAnimationType::Out:
      return BounceOut(t, B, C, D);
    case TAnimationType::InOut:
      // Each half plays a whole curve at double speed and half height. With D = 10, t = 7 calls
      // BounceOut at 2 * 7 - 10 = 4 and adds C / 2.
      if (t < D / 2) return BounceIn(t * 2, 0, C, D) * 0.5f + B;
      return BounceOut(t * 2 - D, 0, C, D) * 0.5f + C * 0.5f + B;
  }
  return B;
}

Single InterpolateCurve(TInterpolationType AInterpolation, TAnimationType AType, Single ATime, Single ADuration) {
  // Negated so that a NaN duration also counts as finished.
  if (!(ADuration > 0)) return 1;
  // NaN times count as the start.
  const Single t = ATime > 0 ? std::min(ATime, ADuration) : 0.0f;
  switch (AInterpolation) {
    case TInterpolationType::Linear:
      return InterpolateLinear(t, 0, 1, ADuration);
    case TInterpolationType::Quadratic:
      return InterpolateQuad(t, 0, 1, ADuration, AType);
    case TInterpolationType::Cubic:
      return InterpolateCubic(t, 0, 1, ADuration, AType);
    case TInterpolationType::Quartic:
      return InterpolateQuart(t, 0, 1, ADuration, AType);
    case TInterpolationType::Quintic:
      return InterpolateQuint(t, 0, 1, ADuration, AType);
    case TInterpolationType::Sinusoidal:
      return InterpolateSine(t, 0, 1, ADuration, AType);
    case TInterpolationType::Exponential:
      return InterpolateExpo(t, 0, 1, ADuration, AType);
    case TInterpolationType::Circular:
      return InterpolateCirc(t, 0, 1, ADuration, AType);
    case TInterpolationType::Elastic:
      return InterpolateElastic(t, 0, 1, ADuration, 0, 0, AType);
    case TInterpolationType::Back:
      return InterpolateBack(t, 0, 1, ADuration, 0, AType);
    case TInterpolationType::Bounce:
      return InterpolateBounce(t, 0, 1, ADuration, AType);
  }
  // Reached only with a value outside the enumerators, which is treated as linear.
  return InterpolateLinear(t, 0, 1, ADuration);
}

}  // namespace Korvane::Platform
