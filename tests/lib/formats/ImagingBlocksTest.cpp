#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.Formats.h"
#include "lib/formats/Korvane.Imaging.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

// Decodes one block of AFormat and returns the 16 decoded pixels (BGRA, or
// gray bytes widened to 32 bits).
std::vector<Cardinal> DecodeOne(TImageFormat AFormat, const Bytes& ABlock) {
  Image img(4, 4, AFormat);
  std::memcpy(img.Bits(), ABlock.data(), ABlock.size());
  const TImageFormat decoded = FindImageFormatInfo(AFormat)->DecodedFormat;
  Image out(4, 4, decoded);
  DecodeBlocks(img.Data, out.Bits(), AFormat);
  std::vector<Cardinal> px(16);
  for (int i = 0; i < 16; ++i) px[size_t(i)] = decoded == ifGray8 ? out.Bits()[i] : out.Pixel32(i % 4, i / 4);
  return px;
}

TEST(ImagingBlocksTest, DXT1FourAndThreeColourModes) {
  // Red and blue; pixels 0..3 take indices 0..3.
  auto px = DecodeOne(ifDXT1, {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0, 0, 0});
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[1], 0xFF0000FFu);
  EXPECT_EQ(px[2], 0xFFAA0055u);  // R 170, B 85
  EXPECT_EQ(px[3], 0xFF5500AAu);  // R 85, B 170
  // Equal end colours: three-colour mode, index 3 is transparent black.
  px = DecodeOne(ifDXT1, {0x00, 0xF8, 0x00, 0xF8, 0xFF, 0, 0, 0});
  EXPECT_EQ(px[0], 0u);
  EXPECT_EQ(px[4], 0xFFFF0000u);
}

TEST(ImagingBlocksTest, DXT3AlphaNibbles) {
  Bytes block(16, 0);
  block[0] = 0x8F;  // pixel 0: 0xF, pixel 1: 0x8
  auto px = DecodeOne(ifDXT3, block);
  EXPECT_EQ(px[0] >> 24, 255u);
  EXPECT_EQ(px[1] >> 24, 136u);
  EXPECT_EQ(px[2] >> 24, 0u);
}

TEST(ImagingBlocksTest, AlphaValueTables) {
  // a0 = 255, a1 = 0: index 2 gives 219, index 7 gives 36.
  Bytes block(16, 0);
  block[0] = 255;
  block[1] = 0;
  block[2] = 2 | (7 << 3);  // pixel 0 index 2, pixel 1 index 7
  auto px = DecodeOne(ifDXT5, block);
  EXPECT_EQ(px[0] >> 24, 219u);
  EXPECT_EQ(px[1] >> 24, 36u);
  // a0 = 0, a1 = 255: index 6 gives 0, index 7 gives 255.
  block[0] = 0;
  block[1] = 255;
  block[2] = 6 | (7 << 3);
  px = DecodeOne(ifDXT5, block);
  EXPECT_EQ(px[0] >> 24, 0u);
  EXPECT_EQ(px[1] >> 24, 255u);
  // The same table serves ATI1N; the last pixel's index sits in byte 7.
  Bytes ati(8, 0);
  ati[0] = 255;
  ati[1] = 0;
  ati[7] = 0xE0;  // pixel 15 index 7
  px = DecodeOne(ifATI1N, ati);
  EXPECT_EQ(px[15], 36u);
  EXPECT_EQ(px[0], 255u);
}

TEST(ImagingBlocksTest, ATI2NAndBTC) {
  Bytes block(16, 0);
  block[0] = 100;  // red values
  block[8] = 50;   // green values
  auto px = DecodeOne(ifATI2N, block);
  EXPECT_EQ(px[5], 0xFF643200u);
  auto gray = DecodeOne(ifBTC, {10, 250, 0x01, 0x80});
  EXPECT_EQ(gray[0], 250u);
  EXPECT_EQ(gray[1], 10u);
  EXPECT_EQ(gray[15], 250u);
}

TEST(ImagingBlocksTest, EncodeUniformDXT1GivesThe565RoundTrip) {
  Image img(4, 4, ifA8R8G8B8);
  for (int i = 0; i < 16; ++i) std::memcpy(img.Bits() + i * 4, "\xC8\xC8\xC8\xFF", 4);  // 200 gray
  ASSERT_TRUE(ConvertImage(img.Data, ifDXT1));
  ASSERT_TRUE(ConvertImage(img.Data, ifA8R8G8B8));
  const Cardinal c = img.Pixel32(3, 3);
  EXPECT_EQ((c >> 16) & 0xFF, 205u);
  EXPECT_EQ((c >> 8) & 0xFF, 202u);
  EXPECT_EQ(c >> 24, 255u);
}

TEST(ImagingBlocksTest, EncodeBTC) {
  Image img(4, 4, ifGray8);
  std::memset(img.Bits(), 10, 16);
  img.Bits()[5] = 250;
  Image blocks(4, 4, ifBTC);
  EncodeBlocks(img.Bits(), blocks.Data, ifBTC);
  EXPECT_EQ(blocks.Bits()[0], 10);
  EXPECT_EQ(blocks.Bits()[1], 250);
  EXPECT_EQ(blocks.Bits()[2], 0x20);
  EXPECT_EQ(blocks.Bits()[3], 0);
}

TEST(ImagingBlocksTest, EncodersRoundTripTheirEndColours) {
  // Two colours exactly representable in 5:6:5 survive DXT1/3/5; alpha
  // extremes survive DXT5 and the gray extremes ATI1N.
  Image img(4, 4, ifA8R8G8B8);
  for (int i = 0; i < 16; ++i) {
    const Cardinal c = (i % 2) ? 0xFFFF0000u : 0x000000FFu;
    std::memcpy(img.Bits() + i * 4, &c, 4);
  }
  for (TImageFormat f : {ifDXT3, ifDXT5}) {
    Image copy;
    CloneImage(img.Data, copy.Data);
    ASSERT_TRUE(ConvertImage(copy.Data, f));
    ASSERT_TRUE(ConvertImage(copy.Data, ifA8R8G8B8));
    EXPECT_EQ(copy.Pixel32(1, 0), 0xFFFF0000u) << f;
    EXPECT_EQ(copy.Pixel32(0, 0), 0x000000FFu) << f;
  }
  // DXT1 marks pixels with alpha below 128 as transparent black.
  Image copy;
  CloneImage(img.Data, copy.Data);
  ASSERT_TRUE(ConvertImage(copy.Data, ifDXT1));
  ASSERT_TRUE(ConvertImage(copy.Data, ifA8R8G8B8));
  EXPECT_EQ(copy.Pixel32(0, 0), 0u);
  EXPECT_EQ(copy.Pixel32(1, 0), 0xFFFF0000u);
}

TEST(ImagingBlocksTest, ConversionToBlocksStretchesToMultiplesOfFour) {
  Image img(5, 3, ifA8R8G8B8);
  ASSERT_TRUE(ConvertImage(img.Data, ifDXT5));
  EXPECT_EQ(img.Data.Width, 8);
  EXPECT_EQ(img.Data.Height, 4);
  ASSERT_TRUE(ConvertImage(img.Data, ifA8R8G8B8));
  EXPECT_EQ(img.Data.Width, 8);
  EXPECT_EQ(img.Data.Height, 4);
  // Block to block goes through the decoded formats.
  ASSERT_TRUE(ConvertImage(img.Data, ifDXT1));
  ASSERT_TRUE(ConvertImage(img.Data, ifATI1N));
  EXPECT_EQ(img.Data.Format, ifATI1N);
  EXPECT_EQ(img.Data.Size, 16);
}

// Decoding into rows of a wider pitch gives the same pixels as the plain
// decoder, for every block format and random blocks.
TEST(ImagingBlocksTest, RowDecoderMatchesPlainDecoder) {
  std::mt19937 rng(7);
  for (TImageFormat f : {ifDXT1, ifDXT3, ifDXT5, ifATI1N, ifATI2N, ifBTC}) {
    Image blocks(12, 8, f);
    for (Integer i = 0; i < blocks.Data.Size; ++i) blocks.Bits()[i] = Byte(rng());
    const TImageFormat decoded = FindImageFormatInfo(f)->DecodedFormat;
    const size_t bpp = size_t(FindImageFormatInfo(decoded)->BytesPerPixel);
    Image plain(12, 8, decoded);
    DecodeBlocks(blocks.Data, plain.Bits(), f);
    const size_t pitch = 12 * bpp + 7;
    std::vector<Byte> rows(pitch * 8, 0xAB);
    DecodeBlocksToRows(blocks.Bits(), 12, 8, f, rows.data(), ptrdiff_t(pitch));
    for (size_t y = 0; y < 8; ++y) {
      EXPECT_EQ(std::memcmp(rows.data() + y * pitch, plain.Bits() + y * 12 * bpp, 12 * bpp), 0) << f;
      EXPECT_EQ(rows[y * pitch + 12 * bpp], 0xAB) << f;  // padding untouched
    }
  }
}

}  // namespace
