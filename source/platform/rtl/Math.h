// Scalar helpers with the run-time library's semantics.
//
// Floating-point exceptions are masked for the whole process: a division by
// zero yields an infinity and an invalid operation a NaN instead of raising.
// That is the C++ default on Linux; nothing in the system enables traps, and
// MaskFPUExceptions() restores the masked state should a library have
// changed it. The geometry code relies on this (slab tests divide by zero
// direction components and let Min and Max absorb the infinities).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/rtl/Types.h"

namespace Korvane::Platform {

inline constexpr Double Pi = 3.14159265358979323846;

// Default tolerances of SameValue: 1e-7 and 1e-15 times a fuzz factor of 1000.
inline constexpr Single SingleResolution = 1e-4f;
inline constexpr Double DoubleResolution = 1e-12;

// True when A and B differ by at most AEpsilon. An epsilon of 0 takes the
// default: the resolution times the smaller magnitude, but at least the
// resolution (so a comparison with 0 accepts abs(value) <= 1e-4 for Singles).
// NaN is never the same value as anything.
inline bool SameValue(Single A, Single B, Single AEpsilon = 0) {
  if (AEpsilon == 0) {
    Single m = std::fabs(A) < std::fabs(B) ? std::fabs(A) : std::fabs(B);
    AEpsilon = m * SingleResolution > SingleResolution ? m * SingleResolution : SingleResolution;
  }
  return A > B ? (A - B) <= AEpsilon : (B - A) <= AEpsilon;
}
inline bool SameValue(Double A, Double B, Double AEpsilon = 0) {
  if (AEpsilon == 0) {
    Double m = std::fabs(A) < std::fabs(B) ? std::fabs(A) : std::fabs(B);
    AEpsilon = m * DoubleResolution > DoubleResolution ? m * DoubleResolution : DoubleResolution;
  }
  return A > B ? (A - B) <= AEpsilon : (B - A) <= AEpsilon;
}

// Min and Max are plain comparisons: Min(A, B) is A when A < B, otherwise B;
// Max(A, B) is A when A > B, otherwise B. With a NaN the comparison is false,
// so the second argument is returned: Min(NaN, 1) = 1 but Min(1, NaN) = NaN.
// (std::min and std::max answer the other way round.)
inline constexpr Integer Min(Integer A, Integer B) { return A < B ? A : B; }
inline constexpr Int64 Min(Int64 A, Int64 B) { return A < B ? A : B; }
inline constexpr Single Min(Single A, Single B) { return A < B ? A : B; }
inline constexpr Double Min(Double A, Double B) { return A < B ? A : B; }
inline constexpr Integer Max(Integer A, Integer B) { return A > B ? A : B; }
inline constexpr Int64 Max(Int64 A, Int64 B) { return A > B ? A : B; }
inline constexpr Single Max(Single A, Single B) { return A > B ? A : B; }
inline constexpr Double Max(Double A, Double B) { return A > B ? A : B; }

namespace Detail {
// The processor's conversion to a 32-bit integer: NaN and values outside
// the range give the smallest Integer instead of undefined behaviour.
inline Integer ToInteger(Double AValue) {
  if (!(AValue >= -2147483648.0 && AValue <= 2147483647.0)) return std::numeric_limits<Integer>::min();
  return static_cast<Integer>(AValue);
}
}  // namespace Detail

// The largest integer not above X, and the smallest not below X. NaN and
// results outside the Integer range give the smallest Integer.
inline Integer Floor(Double X) { return Detail::ToInteger(std::floor(X)); }
inline Integer Ceil(Double X) { return Detail::ToInteger(std::ceil(X)); }
// The integer part of X (rounded toward zero), as a float.
inline Single Int(Single X) { return std::trunc(X); }
inline Double Int(Double X) { return std::trunc(X); }

// Logarithm of X to the base ABase, computed as Log2(X) / Log2(ABase), so
// that exact powers of two give exact results.
inline Double LogN(Double ABase, Double X) { return std::log2(X) / std::log2(ABase); }
inline Double Log2(Double X) { return std::log2(X); }
// ABase raised to AExponent (0^0 = 1).
inline Double Power(Double ABase, Double AExponent) { return std::pow(ABase, AExponent); }

inline Double ArcTan2(Double Y, Double X) { return std::atan2(Y, X); }
inline Double ArcTan(Double X) { return std::atan(X); }
// Outside [-1, 1] both give NaN.
inline Double ArcSin(Double X) { return std::asin(X); }
inline Double ArcCos(Double X) { return std::acos(X); }
inline Double Tan(Double X) { return std::tan(X); }

inline constexpr Single DegToRad(Single ADegrees) { return ADegrees * static_cast<Single>(Pi / 180); }
inline constexpr Double DegToRad(Double ADegrees) { return ADegrees * (Pi / 180); }
inline constexpr Single RadToDeg(Single ARadians) { return ARadians * static_cast<Single>(180 / Pi); }
inline constexpr Double RadToDeg(Double ARadians) { return ARadians * (180 / Pi); }

// Masks all floating-point exceptions of the calling thread (the state every
// thread starts in); the GPU context calls it once more when it starts.
void MaskFPUExceptions();
// True when no floating-point exception of the calling thread traps.
bool FPUExceptionsMasked();

}  // namespace Korvane::Platform
