/*
 * Turns one shared atomic seed into uniform integers, fractions and normally distributed numbers.
 * Each draw goes through NextSeed, and the callers only scale its result. Threads share one
 * sequence, so a seed repeats a thread's numbers only if the draws interleave alike.
 */
#include "platform/rtl/Random.h"

#include <atomic>
#include <cmath>
#include <random>

namespace Korvane::Platform {

namespace {

std::atomic<uint32_t> GSeed{0};

// Steps the seed once, atomically, and returns the new seed.
uint32_t NextSeed() {
  uint32_t seed = GSeed.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    // A failed exchange reloads seed, so next must be recomputed on each pass.
    next = seed * 134775813u + 1u;
  } while (!GSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
  return next;
}

// An integer in [0, ARange) for ARange up to 2^32 - 1.
uint32_t NextBelow(uint32_t ARange) {
  // The high half of the product scales the seed: 0x80000000 with ARange 10 gives 5.
  return static_cast<uint32_t>((static_cast<uint64_t>(NextSeed()) * ARange) >> 32);
}

}  // namespace

void Randomize() {
  std::random_device device;
  GSeed.store(static_cast<uint32_t>(device()), std::memory_order_relaxed);
}

Integer RandSeed() { return static_cast<Integer>(GSeed.load(std::memory_order_relaxed)); }

void SetRandSeed(Integer ASeed) {
  GSeed.store(static_cast<uint32_t>(ASeed), std::memory_order_relaxed);
}

Double Random() { return static_cast<double>(NextSeed()) * (1.0 / 4294967296.0); }

Integer Random(Integer ARange) {
  // A negative range cast to unsigned would become huge, hence the 0.
  uint32_t value = NextBelow(ARange > 0 ? static_cast<uint32_t>(ARange) : 0);
  return static_cast<Integer>(value);
}

Integer RandomRange(Integer AFrom, Integer ATo) {
  const int64_t low = AFrom < ATo ? AFrom : ATo;
  const int64_t high = AFrom < ATo ? ATo : AFrom;
  const auto span = static_cast<uint32_t>(high - low);  // at most 2^32 - 1
  return static_cast<Integer>(low + NextBelow(span));
}

Double RandG(Double AMean, Double AStdDev) {
  double u, s;
  // Rejects points outside the unit circle, so the number of seed steps per call varies, two per
  // pass.
  do {
    u = 2.0 * Random() - 1.0;
    const double v = 2.0 * Random() - 1.0;
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);  // s == 0 would make the logarithm infinite
  return std::sqrt(-2.0 * std::log(s) / s) * u * AStdDev + AMean;
}

}  // namespace Korvane::Platform
