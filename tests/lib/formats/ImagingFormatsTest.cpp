/*
 * Checks the table of image formats and the pixel conversions that rely on it. Most tests write a
 * few known bytes into a tiny image, convert it in place with ConvertImage and compare the raw
 * memory or Pixel32 with values worked out by hand. Others call the half-float, channel and
 * single-pixel functions directly. As a conversion changes the format and the pixel layout of the
 * same image, the steps of a test depend on their order, and each one starts from the format that
 * the last one left.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.Formats.h"
#include "lib/formats/Korvane.Imaging.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

TEST(ImagingFormatsTest, TableRowsAndLookup) {
  const TImageFormat ids[] = {10, 40, 41, 42, 43, 44, 45, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89,
                              90, 91, 92, 93, 170, 171, 172, 173, 174, 175, 220, 221, 222, 223, 224, 225};
  for (TImageFormat id : ids) {
    TImageFormatInfo info;
    ASSERT_TRUE(GetImageFormatInfo(id, info)) << id;
    EXPECT_EQ(info.Format, id);
  }
  // A failed lookup must leave Format at 0. That id is itself invalid, so the record cannot be
  // mistaken for a real row.
  TImageFormatInfo info;
  EXPECT_FALSE(GetImageFormatInfo(300, info));
  EXPECT_EQ(info.Format, 0);
  EXPECT_FALSE(IsImageFormatValid(0));
  EXPECT_FALSE(IsImageFormatValid(11));
  EXPECT_TRUE(IsImageFormatValid(1));
  EXPECT_EQ(GetFormatName(1), "A8R8G8B8");
  EXPECT_EQ(GetFormatName(87), "R8G8B8");
  EXPECT_EQ(GetFormatName(0), "Unknown and unsupported format");
  EXPECT_EQ(GetFormatName(300), "Unknown and unsupported format");
  // Partners are mutual; A8R8G8B8 has none.
  for (auto [a, b] : {std::pair{90, 92}, {91, 93}, {171, 172}, {174, 175}}) {
    EXPECT_EQ(FindImageFormatInfo(a)->RBSwapFormat, b);
    EXPECT_EQ(FindImageFormatInfo(b)->RBSwapFormat, a);
  }
  EXPECT_EQ(FindImageFormatInfo(ifA8R8G8B8)->RBSwapFormat, 0);
  // Set membership stops at 231.
  TImageFormats set{231, 232};
  EXPECT_TRUE(set.Contains(231));
  EXPECT_FALSE(set.Contains(232));
}

TEST(ImagingFormatsTest, PackedLayoutMasks) {
  struct Case {
    TImageFormat Format;
    // Each mask covers the bits of its channel within the packed value. For R5G6B5, blue takes
    // bits 0 to 4 (0x001F), green bits 5 to 10 (0x07E0) and red bits 11 to 15 (0xF800). Formats
    // whose name has X instead of A keep an alpha mask of 0.
    Cardinal A, R, G, B;
  } cases[] = {{ifX5R1G1B1, 0, 0x04, 0x02, 0x01},       {ifR3G3B2, 0, 0xE0, 0x1C, 0x03},
               {ifR5G6B5, 0, 0xF800, 0x07E0, 0x001F},   {ifA1R5G5B5, 0x8000, 0x7C00, 0x03E0, 0x1F},
               {ifA4R4G4B4, 0xF000, 0x0F00, 0xF0, 0x0F}, {ifX1R5G5B5, 0, 0x7C00, 0x03E0, 0x1F},
               {ifX4R4G4B4, 0, 0x0F00, 0xF0, 0x0F}};
  for (const Case& c : cases) {
    const TPackedPixelLayout& l = *FindImageFormatInfo(c.Format)->PackedLayout;
    EXPECT_EQ(l.AMask, c.A) << c.Format;
    EXPECT_EQ(l.RMask, c.R) << c.Format;
    EXPECT_EQ(l.GMask, c.G) << c.Format;
    EXPECT_EQ(l.BMask, c.B) << c.Format;
    // AMax stays at 1 or more even where AMask is 0, as in R5G6B5.
    EXPECT_GE(l.AMax, 1);
  }
}

TEST(ImagingFormatsTest, PixelSizes) {
  struct Case {
    TImageFormat Format;
    // Block formats round both sides up to a multiple of 4. DXT1 at 5 x 5 takes four blocks of 8
    // bytes, DXT5 at 6 x 1 two blocks of 16, and ATI2N at 1 x 1 still a whole block of 16. R8G8B8
    // rows have no padding: 5 * 3 * 3 = 45. An unknown format gives 0 instead of raising.
    Integer W, H, Size;
  } cases[] = {{ifDXT1, 5, 5, 32}, {ifBTC, 4, 4, 4}, {ifA8R8G8B8, 3, 2, 24}, {ifDXT5, 6, 1, 32},
               {ifATI1N, 4, 4, 8}, {ifATI2N, 1, 1, 16}, {ifR8G8B8, 5, 3, 45}, {999, 4, 4, 0}};
  for (const Case& c : cases) EXPECT_EQ(GetPixelsSize(c.Format, c.W, c.H), c.Size) << c.Format;
  // 64-bit sizes never wrap.
  EXPECT_EQ(GetPixelsSize64(ifA32R32G32B32F, 40000, 40000), int64_t(40000) * 40000 * 16);
  // The image keeps the rounded sides, not the requested ones: 6 x 1 is stored as 8 x 4.
  Image dxt5(6, 1, ifDXT5);
  EXPECT_EQ(dxt5.Data.Width, 8);
  EXPECT_EQ(dxt5.Data.Height, 4);
  EXPECT_EQ(dxt5.Data.Size, 32);
}

TEST(ImagingFormatsTest, R5G6B5WhiteReadsAs254AndWritesBackUnchanged) {
  const TImageFormatInfo* info = FindImageFormatInfo(ifR5G6B5);
  const Byte white[2] = {0xFF, 0xFF};
  const TColor32Rec c = info->GetPixel32(white, info, nullptr);
  EXPECT_EQ(c.R, 254);
  EXPECT_EQ(c.G, 254);
  EXPECT_EQ(c.B, 254);
  EXPECT_EQ(c.A, 255);
  // Reading into 8-bit channels gives 254, but the route through TColor64Rec must lose nothing:
  // all sixteen bits come back set.
  TColor64Rec w;
  ChannelGetSrcPixel(white, info, w);
  Byte out[2] = {};
  ChannelSetDstPixel(out, info, w);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);
}

TEST(ImagingFormatsTest, ChannelWideningRoundTrips) {
  Image img(1, 1, ifA8R8G8B8);
  const Cardinal argb = 0x80FF4000;  // A 128, R 255, G 64, B 0
  std::memcpy(img.Bits(), &argb, 4);
  ASSERT_TRUE(ConvertImage(img.Data, ifA16R16G16B16));
  Word w[4];
  // Going from 8 to 16 bits multiplies by 257, so that 255 reaches 65535 exactly: 64 * 257 = 16448
  // and 128 * 257 = 32896. The words lie in memory from blue to alpha, the reverse of the order in
  // the format name.
  std::memcpy(w, img.Bits(), 8);
  EXPECT_EQ(w[0], 0);      // B
  EXPECT_EQ(w[1], 16448);  // G
  EXPECT_EQ(w[2], 65535);  // R
  EXPECT_EQ(w[3], 32896);  // A
  ASSERT_TRUE(ConvertImage(img.Data, ifA8R8G8B8));
  EXPECT_EQ(img.Pixel32(0, 0), argb);
  // Dropping alpha and getting it back as opaque.
  ASSERT_TRUE(ConvertImage(img.Data, ifR8G8B8));
  ASSERT_TRUE(ConvertImage(img.Data, ifA8R8G8B8));
  EXPECT_EQ(img.Pixel32(0, 0), 0xFFFF4000u);
}

TEST(ImagingFormatsTest, GrayConversions) {
  Image img(1, 1, ifGray8);
  img.Bits()[0] = 200;
  ASSERT_TRUE(ConvertImage(img.Data, ifGray16));
  Word level;
  std::memcpy(&level, img.Bits(), 2);
  // Gray8 to Gray16 moves the level into the high byte, 200 * 256 = 51200, and does not multiply
  // by 257 as the colour channels do.
  EXPECT_EQ(level, 51200);
  ASSERT_TRUE(ConvertImage(img.Data, ifGray8));
  EXPECT_EQ(img.Bits()[0], 200);
  ASSERT_TRUE(ConvertImage(img.Data, ifGray32));
  Word high;
  // The upper word of the 32-bit level is at offset 2. Here the widening does repeat the byte: 200
  // * 257 = 51400, unlike the Gray16 case above.
  std::memcpy(&high, img.Bits() + 2, 2);
  EXPECT_EQ(high, 51400);
  // Gray to colour and back through the channel class.
  Image g(1, 1, ifGray8);
  g.Bits()[0] = 77;
  ASSERT_TRUE(ConvertImage(g.Data, ifA8R8G8B8));
  EXPECT_EQ(g.Pixel32(0, 0), 0xFF4D4D4Du);
  ASSERT_TRUE(ConvertImage(g.Data, ifGray8));
  EXPECT_EQ(g.Bits()[0], 77);
}

TEST(ImagingFormatsTest, HalfFloats) {
  // A half has 5 exponent bits with a bias of 15 and 10 mantissa bits, so 1.0 is 15 shifted left
  // by 10, or 0x3C00. Near 2 the step below is 1/1024, so 1.99999 rounds up and the carry must
  // move into the exponent, giving 0x4000. 65520 lies halfway between the largest half, 65504, and
  // 65536, and becomes infinity.
  EXPECT_EQ(FloatToHalf(1.0f), 0x3C00);
  EXPECT_EQ(FloatToHalf(1.99999f), 0x4000);
  EXPECT_EQ(FloatToHalf(65520.0f), 0x7C00);
  EXPECT_EQ(FloatToHalf(0.0f), 0);
  EXPECT_EQ(FloatToHalf(-2.0f), 0xC000);
  EXPECT_EQ(FloatToHalf(1e-10f), 0);
  // 2^-24 is the smallest subnormal half. The 1e-10 above is less than half of it and so goes to
  // zero.
  EXPECT_EQ(FloatToHalf(std::ldexp(1.0f, -24)), 0x0001);
  EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.0f, -24));
  EXPECT_EQ(HalfToFloat(0x3C00), 1.0f);
  EXPECT_EQ(HalfToFloat(0xC000), -2.0f);
  EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
  EXPECT_TRUE(std::isnan(HalfToFloat(0x7C01)));
  // Every finite half survives the round trip, except that negative zero
  // loses its sign.
  EXPECT_EQ(FloatToHalf(-0.0f), 0);
  // The counter has to be wider than 16 bits, as a Word would wrap from 0xFFFF to 0 and the loop
  // would not end.
  for (Cardinal h = 0; h < 0x10000; ++h) {
    // A full exponent marks infinities and NaNs, which are not finite and so are left out with
    // either sign.
    if ((h & 0x7C00) == 0x7C00 || h == 0x8000) continue;
    EXPECT_EQ(FloatToHalf(HalfToFloat(Word(h))), Word(h)) << h;
  }
}

TEST(ImagingFormatsTest, FloatConversions) {
  Image img(1, 1, ifA32R32G32B32F);
  const Single v[4] = {0.25f, 0.5f, 0.75f, 1.0f};  // B, G, R, A
  std::memcpy(img.Bits(), v, 16);
  ASSERT_TRUE(ConvertImage(img.Data, ifA32B32G32R32F));
  Single s[4];
  std::memcpy(s, img.Bits(), 16);
  EXPECT_EQ(s[0], 0.75f);  // red first in memory now
  EXPECT_EQ(s[2], 0.25f);
  const TImageFormatInfo* info = FindImageFormatInfo(ifA32B32G32R32F);
  // GetPixelFP returns channels by name, so red is 0.75 whatever its place in memory.
  const TColorFPRec back = info->GetPixelFP(img.Bits(), info, nullptr);
  EXPECT_EQ(back.R, 0.75f);
  EXPECT_EQ(back.B, 0.25f);
  // Values outside 0..1 are clamped on the way to bytes.
  const Single out[4] = {1.5f, -0.2f, 0.5f, 1.0f};
  // The image is still in the swapped format here, so 1.5 lands in red and -0.2 in green; they are
  // clamped to 255 and 0.
  std::memcpy(img.Bits(), out, 16);
  ASSERT_TRUE(ConvertImage(img.Data, ifA8R8G8B8));
  // Swapped format: memory holds R, G, B, A. Blue 0.5 goes through 16 bits:
  // Round(32767.5) = 32768, then 32768 * 255 / 65535 = 127.
  EXPECT_EQ(img.Pixel32(0, 0), 0xFFFF007Fu);
}

TEST(ImagingFormatsTest, IndexedConversions) {
  Image img(2, 1, ifIndex8);
  img.Data.Palette[0].Color = 0xFF102030;
  img.Data.Palette[1].Color = 0x80405060;
  // The indices run against the palette order, so a conversion that ignored them would give the
  // two colours the wrong way round.
  img.Bits()[0] = 1;
  img.Bits()[1] = 0;
  ASSERT_TRUE(ConvertImage(img.Data, ifA8R8G8B8));
  EXPECT_EQ(img.Pixel32(0, 0), 0x80405060u);
  EXPECT_EQ(img.Pixel32(1, 0), 0xFF102030u);
  // Gray to indexed fills the gray ramp.
  Image g(1, 1, ifGray8);
  g.Bits()[0] = 9;
  ASSERT_TRUE(ConvertImage(g.Data, ifIndex8));
  // The level can serve as the index unchanged because entry i of the ramp is gray i, opaque:
  // entry 200 is 0xFFC8C8C8.
  EXPECT_EQ(g.Bits()[0], 9);
  EXPECT_EQ(g.Data.Palette[200].Color, 0xFFC8C8C8u);
}

TEST(ImagingFormatsTest, SwapChannels) {
  Image img(1, 1, ifA8R8G8B8);
  const Cardinal argb = 0x11223344;
  std::memcpy(img.Bits(), &argb, 4);
  // Channels count from blue at 0 through green and red to alpha at 3. Swapping a channel with
  // itself returns false, while an index beyond 3 raises.
  EXPECT_FALSE(SwapChannels(img.Data, 1, 1));
  ASSERT_TRUE(SwapChannels(img.Data, 2, 0));
  EXPECT_EQ(img.Pixel32(0, 0), 0x11443322u);
  ASSERT_TRUE(SwapChannels(img.Data, 3, 0));
  EXPECT_EQ(img.Pixel32(0, 0), 0x22443311u);
  EXPECT_THROW(SwapChannels(img.Data, 4, 0), EAssertionFailed);
  // Gray with alpha exchanges level and alpha.
  Image ga(1, 1, ifA8Gray8);
  ga.Bits()[0] = 10;
  ga.Bits()[1] = 200;
  // Channel 1 stands for the gray level here and 3 for alpha, although the pixel has only two
  // bytes.
  ASSERT_TRUE(SwapChannels(ga.Data, 3, 1));
  EXPECT_EQ(ga.Bits()[0], 200);
  EXPECT_EQ(ga.Bits()[1], 10);
}

TEST(ImagingFormatsTest, ConvertRejectsUnknownTargetAndInvalidImages) {
  Image img(1, 1, ifGray8);
  // A bad target format raises, whereas an image that is not valid only returns false. Converting
  // to the format already held counts as success.
  EXPECT_THROW(ConvertImage(img.Data, 11), EAssertionFailed);
  TImageData empty;
  EXPECT_FALSE(ConvertImage(empty, ifGray8));
  EXPECT_TRUE(ConvertImage(img.Data, ifGray8));
  ASSERT_TRUE(ConvertImage(img.Data, ifDefault));
  EXPECT_EQ(img.Data.Format, ifA8R8G8B8);
}

// Every ordinary format converted to A8R8G8B8 and back keeps an 8-bit colour
// that the format can hold exactly.
TEST(ImagingFormatsTest, RoundTripsThroughEveryOrdinaryFormat) {
  const TImageFormat formats[] = {ifR8G8B8,       ifX8R8G8B8,     ifR16G16B16,    ifA16R16G16B16, ifB16G16R16,
                                  ifA16B16G16R16, ifA32R32G32B32F, ifA32B32G32R32F, ifA16R16G16B16F,
                                  ifA16B16G16R16F};
  for (TImageFormat f : formats) {
    Image img(2, 1, ifA8R8G8B8);
    // Both pixels are opaque because formats without alpha come back with alpha 255; any other
    // value would be lost in R8G8B8.
    const Cardinal px[2] = {0xFF0080FF, 0xFF102030};
    std::memcpy(img.Bits(), px, 8);
    ASSERT_TRUE(ConvertImage(img.Data, f)) << f;
    ASSERT_TRUE(ConvertImage(img.Data, ifA8R8G8B8)) << f;
    EXPECT_EQ(img.Pixel32(0, 0), px[0]) << GetFormatName(f);
    EXPECT_EQ(img.Pixel32(1, 0), px[1]) << GetFormatName(f);
  }
}

}  // namespace
