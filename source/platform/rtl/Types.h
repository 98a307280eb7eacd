// Basic type names of the design and the set type.
#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace Korvane::Platform {

using Single = float;
using Double = double;
using Extended = double;
using Integer = int32_t;
using Cardinal = uint32_t;
using Int64 = int64_t;
using UInt64 = uint64_t;
using ShortInt = int8_t;
using SmallInt = int16_t;
using Byte = uint8_t;
using Word = uint16_t;
using LongWord = uint32_t;
using NativeInt = intptr_t;
using NativeUInt = uintptr_t;
using Boolean = bool;
using TBytes = std::vector<uint8_t>;
// Days since 1899-12-30, the fraction being the time of day.
using TDateTime = double;

// Line break of text that the system writes (files, multi-line texts).
inline constexpr const char* sLineBreak = "\r\n";

// A set of values of the enumeration E, whose values run from 0 to at most
// 63 (a set over more values would not fit the 64-bit storage).
template <class E>
class TSet {
  static_assert(std::is_enum_v<E>, "TSet needs an enumeration");

 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> AValues) {
    for (E v : AValues) FBits |= Bit(v);
  }
  static constexpr TSet FromBits(uint64_t ABits) {
    TSet s;
    s.FBits = ABits;
    return s;
  }

  constexpr bool Contains(E AValue) const { return (FBits & Bit(AValue)) != 0; }
  constexpr TSet& Include(E AValue) {
    FBits |= Bit(AValue);
    return *this;
  }
  constexpr TSet& Exclude(E AValue) {
    FBits &= ~Bit(AValue);
    return *this;
  }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr int Count() const { return std::popcount(FBits); }
  constexpr uint64_t Bits() const { return FBits; }

  // Union, difference, intersection and the subset tests of set algebra.
  friend constexpr TSet operator+(TSet A, TSet B) { return FromBits(A.FBits | B.FBits); }
  friend constexpr TSet operator-(TSet A, TSet B) { return FromBits(A.FBits & ~B.FBits); }
  friend constexpr TSet operator*(TSet A, TSet B) { return FromBits(A.FBits & B.FBits); }
  friend constexpr bool operator==(TSet A, TSet B) = default;
  friend constexpr bool operator<=(TSet A, TSet B) { return (A.FBits & ~B.FBits) == 0; }
  friend constexpr bool operator>=(TSet A, TSet B) { return B <= A; }
  TSet& operator+=(TSet B) { return *this = *this + B; }
  TSet& operator-=(TSet B) { return *this = *this - B; }
  TSet& operator*=(TSet B) { return *this = *this * B; }

 private:
  static constexpr uint64_t Bit(E AValue) {
    auto i = static_cast<uint64_t>(AValue);
    return i < 64 ? uint64_t{1} << i : 0;
  }
  uint64_t FBits = 0;
};

}  // namespace Korvane::Platform
