// The process-wide pseudo-random generator of the run-time library.
//
// The generator is the run-time library's 32-bit linear congruential one:
// each draw steps RandSeed := RandSeed * 134775813 + 1 (mod 2^32)
// and uses the new seed as a 32-bit fraction. The same seed therefore gives
// the same sequence on every machine. It is not meant for security. All
// functions are thread-safe; each draw steps the seed exactly once.
#pragma once

#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// Seeds the generator from the system's random source.
void Randomize();
// The current seed; the generator starts with seed 0.
Integer RandSeed();
void SetRandSeed(Integer ASeed);

// A number in [0, 1): the new seed divided by 2^32.
Double Random();
// An integer in [0, ARange): (new seed * ARange) >> 32. ARange <= 0 gives 0
// (the seed still steps).
Integer Random(Integer ARange);
// An integer in [min, max) of AFrom and ATo, in either order; AFrom when they
// are equal. The whole Integer range works (the span is computed in 64 bits).
Integer RandomRange(Integer AFrom, Integer ATo);
// A normally distributed number (Marsaglia's polar method on Random()).
Double RandG(Double AMean, Double AStdDev);

}  // namespace Korvane::Platform
