// The narrowest exact forms of numbers held as doubles, for readers that
// keep arrays of numbers in 4 bytes a number where that loses nothing. Each
// test converts only what lies in the target's range (NaN and infinities
// fail all of them) and has no branches, so that runs of numbers are looked
// at quickly.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace Korvane::Platform {

// A whole number in [0, 2^32).
inline bool WholeUInt32(double D) {
  const double inRange = D >= 0 ? std::min(D, 4294967295.0) : 0.0;
  return (inRange == D) & (static_cast<double>(static_cast<uint32_t>(inRange)) == D) & !std::signbit(D);
}

// Exactly a 32-bit float.
inline bool ExactFloat(double D) {
  const bool floatRange = std::fabs(D) <= std::numeric_limits<float>::max();
  return floatRange & (static_cast<double>(static_cast<float>(floatRange ? D : 0.0)) == D);
}

// A 32-bit float, or such a float written with the 15 significant digits of
// the JSON number form: within 6e-15 of the value, where floats lie 6e-8
// apart, no other float is that close, so that float stands for it (a
// subnormal float only for itself).
inline bool StandsForFloat(double D) {
  const bool floatRange = std::fabs(D) <= std::numeric_limits<float>::max();
  const float f = static_cast<float>(floatRange ? D : 0.0);
  const auto back = static_cast<double>(f);
  const bool subnormal = (std::fabs(f) < std::numeric_limits<float>::min()) & (f != 0);
  return floatRange & (subnormal ? back == D : std::fabs(D - back) <= 6e-15 * std::fabs(D));
}

// Whether ATest holds for every number: a run of them at a time, without
// branches within the run, so that the first that fails ends the look soon.
template <class TTest>
bool AllNumbers(std::span<const double> ANumbers, TTest ATest) {
  constexpr size_t Run = 256;
  for (size_t from = 0; from < ANumbers.size(); from += Run) {
    const size_t to = std::min(ANumbers.size(), from + Run);
    bool all = true;
    for (size_t i = from; i < to; ++i) all &= ATest(ANumbers[i]);
    if (!all) return false;
  }
  return true;
}

// The ACount doubles at ANumbers as T (a 32-bit float or integer that each
// stands for), number i to the 4 bytes at AOut + i * 4. AOut may be
// ANumbers itself: each number lands at or before its double, read by then.
template <class T>
void NarrowTo(const double* ANumbers, size_t ACount, uint8_t* AOut) {
  static_assert(sizeof(T) == 4);
  for (size_t i = 0; i < ACount; ++i) {
    const auto v = static_cast<T>(ANumbers[i]);
    std::memcpy(AOut + i * 4, &v, 4);
  }
}

// Narrows the ACount doubles at ANumbers in place, number i to the 4 bytes
// at ANumbers + i * 4.
template <class T>
void NarrowInPlace(double* ANumbers, size_t ACount) {
  NarrowTo<T>(ANumbers, ACount, reinterpret_cast<uint8_t*>(ANumbers));
}

}  // namespace Korvane::Platform
