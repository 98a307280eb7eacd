/*
 * Checks that colours survive the change between packed integer, byte record and floating-point
 * channels, and that some named constants hold fixed values.
 */
#include "platform/graphics/Colors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Korvane::Platform;

namespace {

TEST(ColorsTest, MemoryOrderIsBlueGreenRedAlpha) {
  TAlphaColor c = 0x80112233;
  TAlphaColorRec rec;
  std::memcpy(static_cast<void*>(&rec), &c, sizeof(c));
  // The lowest byte of 0x80112233 comes first in memory, which gives 33, 22, 11, 80.
  EXPECT_EQ((TAlphaColorRec{0x33, 0x22, 0x11, 0x80}), rec);
  EXPECT_EQ(rec, TAlphaColorRec::Create(c));
  EXPECT_EQ(c, rec.Color());
  EXPECT_EQ(c, AlphaColorFromRGBA(0x11, 0x22, 0x33, 0x80));
}

TEST(ColorsTest, FloatColourConversions) {
  TAlphaColorF f = TAlphaColorF::Create(claNavy);
  EXPECT_EQ((TAlphaColorF{0, 0, 128.0f / 255, 1}), f);
  EXPECT_EQ(claNavy, f.ToAlphaColor());
  for (TAlphaColor c : {claWhite, claBlack, claAliceblue, claDarkblue, claGray, 0x7F0180FEu})
    EXPECT_EQ(c, TAlphaColorF::Create(c).ToAlphaColor());
  // Out-of-range and NaN channels are clamped.
  EXPECT_EQ(0xFF00FF00u, (TAlphaColorF{-1, 2, std::nanf(""), 7}).ToAlphaColor());
  // Channels are rounded, not cut off: 0.5 gives 127.5 and so 128, 0.25 gives 63.75 and so 64.
  EXPECT_EQ(AlphaColorFromRGBA(128, 64, 255), TAlphaColorF::Create(0.5f, 0.25f, 1).ToAlphaColor());
}

TEST(ColorsTest, NamedColoursHaveTheWebValues) {
  EXPECT_EQ(0xFF000080u, claNavy);
  EXPECT_EQ(0xFF00008Bu, claDarkblue);
  EXPECT_EQ(0xFFF0F8FFu, claAliceblue);
  EXPECT_EQ(0xFF808080u, claGray);
}

}  // namespace
