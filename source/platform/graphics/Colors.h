// Colours: the 32-bit TAlphaColor ($AARRGGBB; in memory blue, green, red,
// alpha), its byte view TAlphaColorRec, the float colour TAlphaColorF and the
// named colours (the web and X11 colour values, fully opaque).
#pragma once

#include <cmath>
#include <cstring>

#include "platform/rtl/Math.h"
#include "platform/objects/TypeInfo.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

using TAlphaColor = Cardinal;

// The bytes of a TAlphaColor in memory order (little-endian).
struct TAlphaColorRec {
  Byte B = 0, G = 0, R = 0, A = 0;

  static constexpr TAlphaColorRec Create(TAlphaColor AColor) {
    return {static_cast<Byte>(AColor), static_cast<Byte>(AColor >> 8), static_cast<Byte>(AColor >> 16),
            static_cast<Byte>(AColor >> 24)};
  }
  constexpr TAlphaColor Color() const {
    return static_cast<TAlphaColor>(B) | static_cast<TAlphaColor>(G) << 8 | static_cast<TAlphaColor>(R) << 16 |
           static_cast<TAlphaColor>(A) << 24;
  }
  friend constexpr bool operator==(const TAlphaColorRec&, const TAlphaColorRec&) = default;
};
static_assert(sizeof(TAlphaColorRec) == 4);

// A colour of four Singles, nominally 0..1 each.
struct TAlphaColorF {
  Single R = 0, G = 0, B = 0, A = 0;

  static constexpr TAlphaColorF Create(Single AR, Single AG, Single AB, Single AA = 1) { return {AR, AG, AB, AA}; }
  // Each channel of the 32-bit colour divided by 255.
  static constexpr TAlphaColorF Create(TAlphaColor AColor) {
    return {static_cast<Single>((AColor >> 16) & 0xFF) / 255, static_cast<Single>((AColor >> 8) & 0xFF) / 255,
            static_cast<Single>(AColor & 0xFF) / 255, static_cast<Single>(AColor >> 24) / 255};
  }
  // Each channel clamped to 0..1 (NaN as 0), times 255, rounded to the
  // nearest byte.
  TAlphaColor ToAlphaColor() const {
    auto b = [](Single V) -> TAlphaColor {
      if (!(V > 0)) return 0;
      if (V >= 1) return 255;
      return static_cast<TAlphaColor>(std::lround(V * 255));
    };
    return b(B) | b(G) << 8 | b(R) << 16 | b(A) << 24;
  }
  friend constexpr bool operator==(const TAlphaColorF&, const TAlphaColorF&) = default;
};

inline constexpr TAlphaColor AlphaColorFromRGBA(Byte AR, Byte AG, Byte AB, Byte AA = 255) {
  return TAlphaColorRec{AB, AG, AR, AA}.Color();
}

inline constexpr TAlphaColor claNull = 0x00000000;
inline constexpr TAlphaColor claBlack = 0xFF000000;
inline constexpr TAlphaColor claWhite = 0xFFFFFFFF;
inline constexpr TAlphaColor claGray = 0xFF808080;
inline constexpr TAlphaColor claSilver = 0xFFC0C0C0;
inline constexpr TAlphaColor claLightgray = 0xFFD3D3D3;
inline constexpr TAlphaColor claDarkgray = 0xFFA9A9A9;
inline constexpr TAlphaColor claRed = 0xFFFF0000;
inline constexpr TAlphaColor claGreen = 0xFF008000;
inline constexpr TAlphaColor claLime = 0xFF00FF00;
inline constexpr TAlphaColor claBlue = 0xFF0000FF;
inline constexpr TAlphaColor claNavy = 0xFF000080;
inline constexpr TAlphaColor claDarkblue = 0xFF00008B;
inline constexpr TAlphaColor claAliceblue = 0xFFF0F8FF;
inline constexpr TAlphaColor claYellow = 0xFFFFFF00;
inline constexpr TAlphaColor claOrange = 0xFFFFA500;
inline constexpr TAlphaColor claCyan = 0xFF00FFFF;
inline constexpr TAlphaColor claMagenta = 0xFFFF00FF;

KORVANE_RECORD(TAlphaColorF)

}  // namespace Korvane::Platform
