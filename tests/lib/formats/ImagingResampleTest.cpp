/*
 * Checks how the image library resamples pixels and reduces colours to a palette. The resampling
 * tests stretch one or two rows through StretchRect, StretchResample or StretchNearest and compare
 * with weights worked out by hand; one test looks at the mapping tables directly. The reduction
 * tests go through ConvertImage to an indexed format, or call ReduceColors with a channel mask.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.Formats.h"
#include "lib/formats/Korvane.Imaging.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

TEST(ImagingResampleTest, TriangleEnlargesTwoPixelsToFour) {
  Image src(2, 1, ifGray8);
  src.Bits()[0] = 0;
  src.Bits()[1] = 255;
  Image dst(4, 1, ifGray8);
  ASSERT_TRUE(StretchRect(src.Data, 0, 0, 2, 1, dst.Data, 0, 0, 4, 1, rfBilinear));
  EXPECT_EQ(dst.Bits()[0], 0);
  // Target pixel 1 has its centre at (1 + 0.5) * 2 / 4 - 0.5 = 0.25 in the source, giving 63.75,
  // which is cut to 63. Pixel 2 gives 191.25.
  EXPECT_EQ(dst.Bits()[1], 63);
  EXPECT_EQ(dst.Bits()[2], 191);
  EXPECT_EQ(dst.Bits()[3], 255);
}

TEST(ImagingResampleTest, BoxShrinkAveragesPairs) {
  Image src(4, 1, ifGray8);
  const Byte v[4] = {10, 30, 100, 200};
  std::memcpy(src.Bits(), v, 4);
  Image dst(2, 1, ifGray8);
  StretchResample(src.Data, 0, 0, 4, 1, dst.Data, 0, 0, 2, 1, 0);
  EXPECT_EQ(dst.Bits()[0], 20);
  EXPECT_EQ(dst.Bits()[1], 150);
}

TEST(ImagingResampleTest, OneColumnSourceFillsTheTarget) {
  Image src(8, 2, ifGray8);
  // Bytes 5 and 13 are column 5 of rows 0 and 1. The columns beside it are zero, so a filter
  // reaching outside the one-column rectangle would darken the result.
  src.Bits()[5] = 77;
  src.Bits()[13] = 99;
  Image dst(3, 2, ifGray8);
  StretchResample(src.Data, 5, 0, 1, 2, dst.Data, 0, 0, 3, 2, 9);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(dst.Bits()[x], 77);
    EXPECT_EQ(dst.Bits()[3 + x], 99);
  }
}

TEST(ImagingResampleTest, NearestPicksColumns) {
  Image src(3, 1, ifGray8);
  const Byte v[3] = {0, 1, 2};
  std::memcpy(src.Bits(), v, 3);
  Image dst(7, 1, ifGray8);
  StretchNearest(src.Data, 0, 0, 3, 1, dst.Data, 0, 0, 7, 1);
  // Column x reads source column x * 3 / 7 rounded down: 2 gives 0, 3 gives 1 and 5 gives 2.
  const Byte expected[7] = {0, 0, 0, 1, 1, 2, 2};
  EXPECT_EQ(std::memcmp(dst.Bits(), expected, 7), 0);
}

TEST(ImagingResampleTest, WeightsSumToOne) {
  for (Integer k = 0; k < FilterKernelCount; ++k)
    for (auto [tw, sw] : {std::pair{7, 3}, {3, 11}, {5, 5}}) {
      const TMappingTable t = BuildMappingTable(0, tw, 0, sw, FilterKernels[k].Filter, FilterKernels[k].Radius);
      ASSERT_EQ(t.size(), size_t(tw));
      for (const TCluster& c : t) {
        ASSERT_FALSE(c.empty());
        Single sum = 0;
        for (const TPointRec& p : c) {
          sum += p.Weight;
          EXPECT_GE(p.Pos, 0);
          EXPECT_LT(p.Pos, sw);
        }
        // Weights that do not add up to one would brighten or darken flat areas, above all at the
        // borders, where part of a filter falls outside the source.
        EXPECT_NEAR(sum, 1.0f, 1e-5f) << k;
      }
    }
  EXPECT_TRUE(BuildMappingTable(3, 3, 0, 5, FilterKernels[1].Filter, 1).empty());
}

TEST(ImagingResampleTest, FloatPathMatchesForWideFormats) {
  Image src(2, 1, ifGray16);
  const Word v[2] = {0, 65535};
  std::memcpy(src.Bits(), v, 4);
  Image dst(4, 1, ifGray16);
  ASSERT_TRUE(StretchRect(src.Data, 0, 0, 2, 1, dst.Data, 0, 0, 4, 1, rfBilinear));
  Word out[4];
  std::memcpy(out, dst.Bits(), 8);
  EXPECT_EQ(out[0], 0);
  // A quarter of 65535 is 16383.75; the tolerance allows for float rounding.
  EXPECT_NEAR(out[1], 16384, 2);
  EXPECT_NEAR(out[2], 49151, 2);
  EXPECT_EQ(out[3], 65535);
}

TEST(ImagingReduceTest, FewColoursKeepTheirBoxes) {
  Image img(4, 1, ifA8R8G8B8);
  const Cardinal px[4] = {0xFF112233, 0xFF445566, 0xFF112233, 0xFF778899};
  std::memcpy(img.Bits(), px, 16);
  ASSERT_TRUE(ConvertImage(img.Data, ifIndex8));
  // The most frequent colour comes first.
  EXPECT_EQ(img.Data.Palette[0].Color, 0xFF112233u);
  EXPECT_EQ(img.Bits()[0], 0);
  EXPECT_EQ(img.Bits()[2], 0);
  // Both colours occur once, so their order is left open and the test looks them up through the
  // stored index.
  EXPECT_EQ(img.Data.Palette[img.Bits()[1]].Color, 0xFF445566u);
  EXPECT_EQ(img.Data.Palette[img.Bits()[3]].Color, 0xFF778899u);
  for (int i = 3; i < 256; ++i) EXPECT_EQ(img.Data.Palette[i].Color, 0xFF000000u);
}

TEST(ImagingReduceTest, OneColourAndMaskedHistogram) {
  Image img(3, 1, ifA8R8G8B8);
  const Cardinal one = 0xFF010203;
  for (int i = 0; i < 3; ++i) std::memcpy(img.Bits() + i * 4, &one, 4);
  ASSERT_TRUE(ConvertImage(img.Data, ifIndex8));
  EXPECT_EQ(img.Data.Palette[0].Color, one);
  EXPECT_EQ(img.Bits()[0], 0);
  // With mask 0xF0 two close colours share one entry.
  const TImageFormatInfo* src = FindImageFormatInfo(ifA8R8G8B8);
  const TImageFormatInfo* dst = FindImageFormatInfo(ifIndex8);
  const Cardinal two[2] = {0xFF563412, 0xFF5F3B1A};
  Byte indices[2];
  TColor32Rec palette[4096];
  // Masking each channel with 0xF0 turns both 0xFF563412 and 0xFF5F3B1A into 0xF0503010.
  ReduceColors(2, reinterpret_cast<const Byte*>(two), indices, src, dst, 1, 0xF0, palette);
  EXPECT_EQ(indices[0], 0);
  EXPECT_EQ(indices[1], 0);
  EXPECT_EQ(palette[0].Color, 0xF0503010u);  // the masked colour
  EXPECT_EQ(palette[1].Color, 0xFF000000u);  // 1 colour asks for 2
  // The request for 5000 colours must be limited to 4096 entries, or filling the unused ones would
  // run past this array.
  ReduceColors(2, reinterpret_cast<const Byte*>(two), indices, src, dst, 5000, 0xFF, palette);
  EXPECT_EQ(palette[4095].Color, 0xFF000000u);
}

}  // namespace
