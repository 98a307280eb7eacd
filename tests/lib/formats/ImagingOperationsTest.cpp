/*
 * Checks the image library's basic operations on small images whose results can be worked out by
 * hand: creation and its limits, cloning, flipping, resizing, clipped and stretched copies,
 * palettes, options and file name helpers. A test usually builds its pixels in an Image holder,
 * calls one operation and compares single pixels or raw bytes. Invalid arguments either throw or
 * return false, and the tests pin down which. Options are global to the process, so the test that
 * registers one also removes it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.Utility.h"
#include "lib/formats/Korvane.Imaging.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

// Gives each pixel its own index as colour, so a copied pixel shows where it came from: in a 4 x 4
// image (1, 1) holds 0xFF000005. It writes four bytes per pixel and therefore needs a 32-bit
// format.
void FillIndexPattern(Image& AImage) {
  for (Integer i = 0; i < AImage.Data.Width * AImage.Data.Height; ++i) {
    const Cardinal v = 0xFF000000u | Cardinal(i);
    std::memcpy(AImage.Bits() + i * 4, &v, 4);
  }
}

TEST(ImagingOperationsTest, NewImageChecksAndLimits) {
  TImageData img;
  EXPECT_THROW(NewImage(0, 10, ifA8R8G8B8, img), EAssertionFailed);
  EXPECT_THROW(NewImage(4, 4, 11, img), EAssertionFailed);
  ASSERT_TRUE(NewImage(3, 2, ifDefault, img));
  EXPECT_EQ(img.Format, ifA8R8G8B8);
  // 3 x 2 pixels of 4 bytes.
  EXPECT_EQ(img.Size, 24);
  FreeImage(img);
  // More than 16384 pixels a side or 2 GiB of pixels fails with the error of
  // image creation, before anything is allocated.
  try {
    NewImage(16385, 1, ifGray8, img);
    FAIL();
  } catch (const EImagingError& e) {
    EXPECT_NE(std::string(e.Message()).find("Error while creating image data with params: Width=16385 Height=1 "
                                            "Format=Gray8. Exception Message: "),
              std::string::npos)
        << e.Message();
  }
  // Both sides are within the limit, but 16384 x 16384 x 16 bytes is 4 GiB, so the size check has
  // to refuse it.
  EXPECT_THROW(NewImage(16384, 16384, ifA32R32G32B32F, img), EImagingError);
  EXPECT_EQ(img.Bits, nullptr);
  ASSERT_TRUE(NewImage(16384, 1, ifGray8, img));
  FreeImage(img);
}

TEST(ImagingOperationsTest, TestAndFreeImage) {
  Image img(4, 4, ifIndex8);
  EXPECT_TRUE(TestImage(img.Data));
  // A plain struct copy, so both records point to the same pixels. A 4 x 4 image of one byte per
  // pixel needs 16 bytes, which makes the size of 5 inconsistent.
  TImageData wrong = img.Data;
  wrong.Size = 5;
  EXPECT_FALSE(TestImage(wrong));
  FreeImage(wrong);  // zeroed, nothing freed (img still owns the memory)
  EXPECT_EQ(wrong.Bits, nullptr);
  EXPECT_EQ(wrong.Width, 0);
  TDynImageDataArray none;
  EXPECT_FALSE(TestImagesInArray(none));
}

TEST(ImagingOperationsTest, CloneAndFlip) {
  Image img(2, 3, ifA8R8G8B8);
  FillIndexPattern(img);
  Image copy;
  ASSERT_TRUE(CloneImage(img.Data, copy.Data));
  EXPECT_NE(copy.Data.Bits, img.Data.Bits);
  EXPECT_EQ(std::memcmp(copy.Bits(), img.Bits(), 24), 0);
  ASSERT_TRUE(FlipImage(copy.Data));
  // With three rows, rows 0 and 2 change places and the middle row stays.
  EXPECT_EQ(copy.Pixel32(0, 0), img.Pixel32(0, 2));
  EXPECT_EQ(copy.Pixel32(1, 1), img.Pixel32(1, 1));
  TImageData invalid;
  EXPECT_FALSE(CloneImage(invalid, copy.Data));
  EXPECT_FALSE(FlipImage(invalid));
}

TEST(ImagingOperationsTest, ResizeKeepsIndexedPalette) {
  Image img(4, 4, ifIndex8);
  img.Data.Palette[3].Color = 0xFF0000FF;
  std::memset(img.Bits(), 3, 16);
  const TColor32Rec* palette = img.Data.Palette;
  // Asking for the current size returns false, so false does not mean only bad input.
  EXPECT_FALSE(ResizeImage(img.Data, 4, 4, rfBilinear));
  ASSERT_TRUE(ResizeImage(img.Data, 8, 2, rfBilinear));
  EXPECT_EQ(img.Data.Width, 8);
  EXPECT_EQ(img.Data.Palette, palette);
  EXPECT_EQ(img.Bits()[15], 3);
  EXPECT_THROW(ResizeImage(img.Data, 0, 2, rfNearest), EAssertionFailed);
}

TEST(ImagingOperationsTest, CopyRectClipping) {
  {
    Image src(4, 4, ifA8R8G8B8), dst(4, 4, ifA8R8G8B8);
    FillIndexPattern(src);
    // The first row and column lie outside the source. Clipping cuts 4 x 4 to 3 x 3 and moves the
    // target by the same step, so source (0, 0) lands on (1, 1).
    ASSERT_TRUE(CopyRect(src.Data, -1, -1, 4, 4, dst.Data, 0, 0));
    EXPECT_EQ(dst.Pixel32(0, 0), 0u);
    EXPECT_EQ(dst.Pixel32(1, 1), src.Pixel32(0, 0));
    EXPECT_EQ(dst.Pixel32(3, 3), src.Pixel32(2, 2));
  }
  {
    // Raising sx from -3 to 0 also moves tx from -2 to 1 and cuts w from 5 to 2, after which the
    // target needs no more clipping.
    Integer sx = -3, sy = 0, w = 5, h = 1, tx = -2, ty = 0;
    ClipCopyBounds(sx, sy, w, h, tx, ty, 10, 10, 0, 0, 10, 10);
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(tx, 1);
    EXPECT_EQ(w, 2);
  }
  Image a(2, 2, ifGray8), b(2, 2, ifGray8);
  EXPECT_FALSE(CopyRect(a.Data, 5, 5, 2, 2, b.Data, 0, 0));
  // A source of another format is converted for the copy.
  Image gray(1, 1, ifGray8), argb(1, 1, ifA8R8G8B8);
  gray.Bits()[0] = 9;
  ASSERT_TRUE(CopyRect(gray.Data, 0, 0, 1, 1, argb.Data, 0, 0));
  EXPECT_EQ(argb.Pixel32(0, 0), 0xFF090909u);
}

TEST(ImagingOperationsTest, StretchRect) {
  Image src(2, 2, ifA8R8G8B8), dst(4, 4, ifA8R8G8B8);
  FillIndexPattern(src);
  std::vector<Byte> before(dst.Bits(), dst.Bits() + 64);
  // Filter value 7 is accepted with a true result, yet the target's 64 bytes stay as they were.
  EXPECT_TRUE(StretchRect(src.Data, 0, 0, 2, 2, dst.Data, 0, 0, 4, 4, 7));
  EXPECT_EQ(std::memcmp(before.data(), dst.Bits(), 64), 0);
  ASSERT_TRUE(StretchRect(src.Data, 0, 0, 2, 2, dst.Data, 0, 0, 4, 4, rfNearest));
  EXPECT_EQ(dst.Pixel32(3, 3), src.Pixel32(1, 1));
  // A target rectangle hanging off the image is clipped with its source.
  Image big(4, 4, ifA8R8G8B8);
  // Only 2 x 2 of the 4 x 4 target fits. At a scale of two that leaves one source pixel, (0, 0),
  // to fill it.
  ASSERT_TRUE(StretchRect(src.Data, 0, 0, 2, 2, big.Data, 2, 2, 4, 4, rfNearest));
  EXPECT_EQ(big.Pixel32(2, 2), src.Pixel32(0, 0));
  EXPECT_EQ(big.Pixel32(1, 1), 0u);
  // Stretching into a block image converts it around the stretch.
  Image dxt(8, 8, ifDXT1);
  ASSERT_TRUE(StretchRect(src.Data, 0, 0, 2, 2, dxt.Data, 0, 0, 8, 8, rfBilinear));
  EXPECT_EQ(dxt.Data.Format, ifDXT1);
}

TEST(ImagingOperationsTest, PaletteHelpers) {
  TColor32Rec pal[4];
  pal[0].Color = 0xFF000000;
  pal[1].Color = 0xFF0A0A0A;
  pal[2].Color = 0xFF0C0C0C;
  pal[3].Color = 0xFFFFFFFF;
  TColor32Rec c;
  c.Color = 0xFF0B0B0B;
  // 0x0B is one step away from both entry 1 and entry 2; the lower index wins the tie.
  EXPECT_EQ(FindColor(pal, 4, c), 1);
  c.Color = 0xFFFFFFFF;
  EXPECT_EQ(FindColor(pal, 4, c), 3);
  c.Color = 0x00808080;
  TColor32Rec far[1];
  far[0].Color = 0xFFFFFFFF;
  c.Color = 0x00000000;
  // The two colours differ by 255 in every channel, the largest distance there is, and no entry is
  // reported. A search of a palette with entries can thus still give -1.
  EXPECT_EQ(FindColor(far, 1, c), -1);
  EXPECT_THROW(FindColor(nullptr, 1, c), EAssertionFailed);
  FillGrayscalePalette(pal, 4);
  // The gray value is the entry's index, not a ramp stretched to 255.
  EXPECT_EQ(pal[3].Color, 0xFF030303u);
  pal[1].Color = 0x11223344;
  // Channels 0 and 3 are blue and alpha, so 0x11 and 0x44 trade places.
  SwapChannelsOfPalette(pal, 4, 0, 3);
  EXPECT_EQ(pal[1].Color, 0x44223311u);
}

TEST(ImagingOperationsTest, ImageToStr) {
  Image img(100, 100, ifA8R8G8B8);
  const std::string s = ImageToStr(img.Data);
  // 40000 bytes divided by 1024 is 39.06, shown without the fraction.
  EXPECT_NE(s.find("Width = 100px, Height = 100px, Format = A8R8G8B8, Size = 39 KiB"), std::string::npos) << s;
  Image small(2, 2, ifGray8);
  EXPECT_NE(ImageToStr(small.Data).find("Size = 4 B"), std::string::npos);
  TImageData bad;
  EXPECT_EQ(ImageToStr(bad).rfind("Access violation encountered when getting info on image at address ", 0), 0u);
}

TEST(ImagingOperationsTest, OptionsAndStack) {
  EXPECT_EQ(GetOption(5000), InvalidOption);
  EXPECT_EQ(GetOption(-1), InvalidOption);
  EXPECT_EQ(GetOption(ImagingColorReductionMask), 255);
  EXPECT_EQ(GetOption(ImagingMipMapFilter), 1);
  EXPECT_EQ(GetOption(ImagingTargaRLE), 0);
  EXPECT_EQ(GetOption(ImagingDDSSaveMipMapCount), 1);
  EXPECT_FALSE(RegisterOption(-1, nullptr));
  Integer mine = 42;
  // The registry keeps the address of the variable, as the later changes show, so the option must
  // be unregistered before this local goes away.
  ASSERT_TRUE(RegisterOption(600, &mine));
  EXPECT_EQ(GetOption(600), 42);
  TOptionStack stack;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(stack.Push());
  EXPECT_FALSE(stack.Push());
  // Changed after the eight pushes, so the saved copies still hold 42 and popping brings it back.
  mine = 7;
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(stack.Pop());
  EXPECT_FALSE(stack.Pop());
  EXPECT_EQ(mine, 42);
  RegisterOption(600, nullptr);
  EXPECT_EQ(GetOption(600), InvalidOption);
}

TEST(ImagingUtilityTest, Helpers) {
  EXPECT_EQ(GetFileExt("a.dds"), "dds");
  EXPECT_EQ(GetFileExt("noext"), "");
  EXPECT_EQ(GetNumMipMapLevels(256, 64), 9);
  EXPECT_EQ(GetNumMipMapLevels(1, 1), 1);
  EXPECT_EQ(GetNumMipMapLevels(0, 5), 0);
  // Depth halves per level: 8 + 4 + 2 + 1 slices. With a depth of 1 each level adds one slice, and
  // for 2^40 levels adding them one by one would not end in useful time.
  EXPECT_EQ(GetVolumeLevelCount(8, 4), 15);
  EXPECT_EQ(GetVolumeLevelCount(4, 3), 7);
  EXPECT_EQ(GetVolumeLevelCount(1, int64_t(1) << 40), int64_t(1) << 40);
  // An empty mask matches any name here, and a question mark after a star may match nothing, as
  // "abc*?" shows.
  struct Case {
    const char* Name;
    const char* Mask;
    bool CaseSensitive, Match;
  } cases[] = {{"Tex.DDS", "*.dds", false, true}, {"Tex.DDS", "*.dds", true, false}, {"a.tga", "", true, true},
               {"abc", "a?c", true, true},        {"abc", "a*", true, true},          {"abc", "*b", true, false},
               {"abc", "abc*?", true, true},      {"ab", "a*b*c", true, false}};
  for (const Case& c : cases) EXPECT_EQ(StrMaskMatch(c.Name, c.Mask, c.CaseSensitive), c.Match) << c.Name << " " << c.Mask;
}

}  // namespace
