/*
 * Tests how images reach a TBitmap, either directly with CopyImageToBitmap or from a stream with
 * LoadBitmapFromStream, which is told the format by file extension. Results are read back through
 * BitmapPixels as one list of ARGB values. They are compared with the slower conversion in
 * Reference or with values derived from the bytes of a hand-built file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.DDS.h"
#include "lib/formats/Korvane.Imaging.Import.h"
#include "lib/formats/Korvane.Imaging.TGA.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

// Lists the pixels row by row from the top, so pixel (x, y) is at y * Width + x. If the bitmap
// cannot be mapped the list is empty, which no comparison with real pixels accepts.
std::vector<Cardinal> BitmapPixels(TBitmap* ABitmap) {
  std::vector<Cardinal> px;
  TBitmapData data;
  if (!ABitmap->Map(TMapAccess::Read, data)) return px;
  for (Integer y = 0; y < data.Height; ++y)
    for (Integer x = 0; x < data.Width; ++x) px.push_back(data.GetPixel(x, y));
  ABitmap->Unmap(data);
  return px;
}

// The step by step path: a clone converted to A8R8G8B8, then the rows.
std::vector<Cardinal> Reference(const TImageData& AImage) {
  // ConvertImage works in place, so a clone is converted and the caller's image stays as it was.
  Image clone;
  CloneImage(AImage, clone.Data);
  ConvertImage(clone.Data, ifA8R8G8B8);
  std::vector<Cardinal> px(size_t(clone.Data.Width) * size_t(clone.Data.Height));
  std::memcpy(px.data(), clone.Data.Bits, px.size() * 4);
  return px;
}

TEST(ImagingImportTest, DirectPathsEqualTheStepByStepPath) {
  // The fixed seed gives the same pixels on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  for (TImageFormat f : {ifA8R8G8B8, ifR8G8B8, ifX8R8G8B8, ifGray8, ifIndex8, ifDXT1, ifDXT3, ifDXT5, ifATI2N,
                         ifR5G6B5, ifA16B16G16R16, ifATI1N, ifA32B32G32R32F}) {
    Image img(12, 8, f);
    for (Integer i = 0; i < img.Data.Size; ++i) img.Bits()[i] = Byte(rng());
    // Random bytes read as floats could be NaN or infinite, so this format gets values from 0 to 1
    // in steps of 1/255 instead.
    if (f == ifA32B32G32R32F)
      for (Integer i = 0; i < img.Data.Size / 4; ++i) reinterpret_cast<Single*>(img.Bits())[i] = Single(rng() % 256) / 255;
    if (img.Data.Palette)
      for (int i = 0; i < 256; ++i) img.Data.Palette[i].Color = Cardinal(rng());
    std::vector<Byte> before(img.Bits(), img.Bits() + img.Data.Size);
    TObjectPtr<TBitmap> bitmap(TBitmap::Create());
    CopyImageToBitmap(img.Data, bitmap.get());
    EXPECT_EQ(bitmap->Width(), 12);
    EXPECT_EQ(bitmap->Height(), 8);
    EXPECT_EQ(BitmapPixels(bitmap.get()), Reference(img.Data)) << GetFormatName(f);
    EXPECT_EQ(std::memcmp(before.data(), img.Bits(), before.size()), 0);  // the image is left alone
  }
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  TImageData invalid;
  EXPECT_THROW(CopyImageToBitmap(invalid, bitmap.get()), EImagingError);
}

TEST(ImagingImportTest, TextureFlowForTGAAndDDS) {
  // A 3 x 2 24-bit TGA gives its colours with full opacity.
  Bytes tga = TGAHeader(2, 3, 2, 24, 0);
  // Pixels are stored as blue, green, red. The top row starts with the fourth stored pixel, i = 3,
  // whose bytes 3, 13 and 23 give 0xFF170D03.
  for (int i = 0; i < 6; ++i) Append(tga, {Byte(i), Byte(10 + i), Byte(20 + i)});
  TBytesStream tgaStream(tga);
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  ASSERT_TRUE(LoadBitmapFromStream(".TGA", &tgaStream, bitmap.get()));
  auto px = BitmapPixels(bitmap.get());
  ASSERT_EQ(px.size(), 6u);
  // Bottom-up file: the first stored row is at the bottom.
  EXPECT_EQ(px[0], 0xFF170D03u);
  EXPECT_EQ(px[3], 0xFF140A00u);
  EXPECT_EQ(px[5], 0xFF160C02u);
  // A 6 x 6 DXT1 with a mip level gives the 8 x 8 largest level.
  DDSHeader h;
  h.Width = 6;
  h.Height = 6;
  h.MipMaps = 2;
  h.PFFlags = 0x4;
  h.FourCC = Cc("DXT1");
  Bytes dds = h.Build();
  // The 8 x 8 level takes four DXT1 blocks of 8 bytes. All-zero blocks decode to opaque black,
  // while the small level is filled with 0xFF so that using it by mistake would show.
  Append(dds, Bytes(32, 0));
  Append(dds, Bytes(8, 0xFF));
  TBytesStream ddsStream(dds);
  ASSERT_TRUE(LoadBitmapFromStream(".dds", &ddsStream, bitmap.get()));
  EXPECT_EQ(bitmap->Width(), 8);
  EXPECT_EQ(bitmap->Height(), 8);
  EXPECT_EQ(BitmapPixels(bitmap.get())[63], 0xFF000000u);
  // An unknown pixel format loads no bitmap.
  h.FourCC = Cc("DXT2");
  TBytesStream unknown(h.Build());
  EXPECT_FALSE(LoadBitmapFromStream(".dds", &unknown, bitmap.get()));
  // Ten bytes are fewer than the 18 of a Targa header. Damaged data raises, unlike the unknown
  // pixel format above, which only returns false.
  TBytesStream broken(Bytes(10, 0));
  EXPECT_THROW(LoadBitmapFromStream(".tga", &broken, bitmap.get()), EImagingError);
}

TEST(ImagingImportTest, IndexedAndPackedColours) {
  Bytes tga = TGAHeader(1, 2, 1, 8, 0x20, 1, 2, 32);
  // Two palette entries come first, each as blue, green, red, alpha, then the indices 1 and 0. The
  // first pixel therefore takes the second entry, 4, 5, 6, 255, which reads as 0xFF060504.
  Append(tga, {1, 2, 3, 128, 4, 5, 6, 255, 1, 0});
  TBytesStream stream(tga);
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  ASSERT_TRUE(LoadBitmapFromStream(".tga", &stream, bitmap.get()));
  auto px = BitmapPixels(bitmap.get());
  EXPECT_EQ(px[0], 0xFF060504u);
  EXPECT_EQ(px[1], 0x80030201u);
  // R5G6B5 white becomes 254 in each colour channel.
  Image white(1, 1, ifR5G6B5);
  std::memset(white.Bits(), 0xFF, 2);
  CopyImageToBitmap(white.Data, bitmap.get());
  EXPECT_EQ(BitmapPixels(bitmap.get())[0], 0xFFFEFEFEu);
}

}  // namespace
