/*
 * Checks the DDS reader and writer against files built in memory. Most tests fill in a DDSHeader,
 * append payload bytes that count upwards, and load the result; as each payload byte tells its
 * offset, a single pixel comparison shows whether rows, levels, faces and slices were found in the
 * right place. Unsupported formats are expected to return false, while truncated files and headers
 * that contradict their images must throw EImagingError and leave the image list empty. The last
 * tests write images to a stream, rewind it and read them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.DDS.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

// Loads during construction and keeps the format object, so a test can ask it afterwards for level
// count, depth or cube map. An exception from the loader leaves the constructor, which is why
// tests that expect one call LoadFromMemory themselves.
struct Loaded {
  TDDSFileFormat Format;
  Images Result;
  bool Ok = false;
  explicit Loaded(const Bytes& AFile) {
    Ok = Format.LoadFromMemory(AFile.data(), Integer(AFile.size()), Result.List);
  }
};

// The payload byte at offset k is AFirst + k, wrapping after 255. With the default start, offset
// 31 holds 32, and expected values in the tests are offsets plus one.
Bytes WithData(const DDSHeader& AHeader, size_t ABytes, Byte AFirst = 1) {
  Bytes b = AHeader.Build();
  for (size_t i = 0; i < ABytes; ++i) b.push_back(Byte(AFirst + i));
  return b;
}

DDSHeader FourCCHeader(const char* AFourCC, uint32_t W, uint32_t H) {
  DDSHeader h;
  h.Width = W;
  h.Height = H;
  // The flag that says the four-character code names the format, so bit count and masks do not
  // matter.
  h.PFFlags = 0x4;
  h.FourCC = Cc(AFourCC);
  return h;
}

// The probe has to put the position back whether or not it accepts the file, since the caller
// reads on from the same place.
TEST(ImagingDDSTest, TestFormat) {
  TDDSFileFormat dds;
  Bytes file = WithData(FourCCHeader("DXT1", 4, 4), 8);
  TMemoryIORec rec{file.data(), 0, Integer(file.size())};
  TImagingHandleRec h{&MemoryIO, &rec};
  EXPECT_TRUE(dds.TestFormat(&h));
  EXPECT_EQ(rec.Position, 0);
  // 100 bytes are too few for the 4-byte magic and the 124-byte header. Just the claimed size
  // shrinks; the buffer stays whole.
  rec.Size = 100;
  EXPECT_FALSE(dds.TestFormat(&h));
  EXPECT_EQ(rec.Position, 0);
  rec.Size = Integer(file.size());
  // The caps field starts at byte 108, 4 bytes of magic plus offset 104 in the header. The texture
  // bit, 0x1000, lies in byte 109.
  file[108] = 0;  // no texture caps
  file[109] = 0;
  EXPECT_FALSE(dds.TestFormat(&h));
}

// Block formats store whole 4 x 4 blocks, so a side of 6 takes two blocks: 2 x 2 blocks of 8 bytes
// are the 32 bytes of payload. The image takes the padded size and keeps it when decoded.
TEST(ImagingDDSTest, DXT1OfSixBySixLoadsAsEightByEight) {
  DDSHeader h = FourCCHeader("DXT1", 6, 6);
  // Marks PitchOrLinear as the byte size of the whole image rather than of one row.
  h.Flags |= 0x80000;
  h.PitchOrLinear = 32;
  Loaded l(WithData(h, 32));
  ASSERT_TRUE(l.Ok);
  ASSERT_EQ(l.Result.size(), 1u);
  EXPECT_EQ(l.Result[0].Width, 8);
  EXPECT_EQ(l.Result[0].Height, 8);
  EXPECT_EQ(l.Result[0].Size, 32);
  EXPECT_EQ(static_cast<Byte*>(l.Result[0].Bits)[31], 32);
  ASSERT_TRUE(ConvertImage(l.Result[0], ifA8R8G8B8));
  EXPECT_EQ(l.Result[0].Width, 8);
}

// Each case holds a single pixel, hence Bits / 8 bytes of data. In the flags 0x40 stands for RGB,
// 0x1 for alpha and 0x20000 for luminance, so 0x41 is RGB with alpha and 0x20001 gray with alpha.
TEST(ImagingDDSTest, PixelFormatsFromMasks) {
  struct Case {
    uint32_t Flags, Bits, R, G, B, A;
    TImageFormat Format;
  } cases[] = {
      {0x41, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, ifA8R8G8B8},  // swapped into place
      {0x41, 16, 0x0F00, 0xF0, 0x0F, 0xF000, ifA4R4G4B4},
      {0x41, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, ifA1R5G5B5},
      {0x40, 8, 0xE0, 0x1C, 0x03, 0, ifR3G3B2},
      {0x40, 16, 0xF800, 0x7E0, 0x1F, 0, ifR5G6B5},
      {0x40, 16, 0x7C00, 0x3E0, 0x1F, 0, ifX1R5G5B5},
      {0x40, 16, 0x0F00, 0xF0, 0x0F, 0, ifX4R4G4B4},
      {0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0, ifR8G8B8},
      {0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0, ifX8R8G8B8},
      {0x20000, 8, 0xFF, 0, 0, 0, ifGray8},
      {0x20000, 16, 0xFFFF, 0, 0, 0, ifGray16},
      {0x20001, 16, 0xFF, 0, 0, 0xFF00, ifA8Gray8},
      {0x40000, 32, 0xFF, 0xFF00, 0xFF0000, 0, ifX8R8G8B8},
      {0x80000, 16, 0, 0, 0, 0, ifA8Gray8},
      {0x80000, 32, 0, 0, 0, 0xFF000000, ifA8R8G8B8},
      {0x80000, 64, 0, 0, 0, 0, ifA16B16G16R16},
  };
  for (const Case& c : cases) {
    DDSHeader h;
    h.PFFlags = c.Flags;
    h.BitCount = c.Bits;
    h.R = c.R;
    h.G = c.G;
    h.B = c.B;
    h.A = c.A;
    Loaded l(WithData(h, c.Bits / 8));
    ASSERT_TRUE(l.Ok) << c.Flags << " " << c.Bits;
    EXPECT_EQ(l.Result[0].Format, c.Format) << c.Flags << " " << c.Bits;
  }
  // Red and blue in the file's byte order end up in place.
  DDSHeader h;
  h.PFFlags = 0x41;
  h.BitCount = 32;
  h.R = 0xFF;
  h.G = 0xFF00;
  h.B = 0xFF0000;
  h.A = 0xFF000000;
  Bytes file = h.Build();
  Append(file, {0x11, 0x22, 0x33, 0x44});  // R, G, B, A
  Loaded l(file);
  ASSERT_TRUE(l.Ok);
  Cardinal px;
  std::memcpy(&px, l.Result[0].Bits, 4);
  // The file's first byte is red, but A8R8G8B8 keeps blue lowest, so the reader has to swap the
  // two: 11 22 33 44 becomes alpha 44, red 11, green 22, blue 33.
  EXPECT_EQ(px, 0x44112233u);
}

// A format the reader does not know is an ordinary refusal: it returns false with no images and
// does not throw, unlike a damaged file.
TEST(ImagingDDSTest, UnknownFormatsLoadNothing) {
  for (const char* cc : {"DXT2", "DXT4"}) {
    Loaded l(WithData(FourCCHeader(cc, 4, 4), 16));
    EXPECT_FALSE(l.Ok);
    EXPECT_EQ(l.Result.size(), 0u);
  }
  DDSHeader h;
  h.PFFlags = 0x40;
  h.BitCount = 16;
  // A 16-bit format with a one-bit red mask fits none of the known layouts.
  h.R = 0x1;
  Loaded l(WithData(h, 2));
  EXPECT_FALSE(l.Ok);
  // A cube map without face bits holds no image.
  DDSHeader cube = FourCCHeader("DXT1", 4, 4);
  // 0x200 marks a cube map; the bits in 0xFC00 that say which faces are present are left clear.
  cube.Caps2 = 0x200;
  Loaded c(WithData(cube, 8));
  EXPECT_FALSE(c.Ok);
  EXPECT_EQ(c.Result.size(), 0u);
}

TEST(ImagingDDSTest, MipMapsCubesAndVolumes) {
  {
    DDSHeader h;
    h.Width = 256;
    h.Height = 128;
    h.MipMaps = 9;
    h.PFFlags = 0x20000;
    h.BitCount = 8;
    h.R = 0xFF;
    size_t total = 0;
    // Halves both sides down to 1 and holds them there. The height reaches 1 at level 7 (2 x 1)
    // and the width at level 8 (1 x 1), which makes 43691 bytes in all.
    for (int w = 256, ht = 128, i = 0; i < 9; ++i, w = std::max(1, w / 2), ht = std::max(1, ht / 2))
      total += size_t(w * ht);
    Loaded l(WithData(h, total));
    ASSERT_TRUE(l.Ok);
    ASSERT_EQ(l.Result.size(), 9u);
    EXPECT_EQ(l.Result[7].Width, 2);
    EXPECT_EQ(l.Result[7].Height, 1);
    EXPECT_EQ(l.Result[8].Width, 1);
    EXPECT_EQ(l.Format.LoadedMipMapCount(), 9);
  }
  {
    DDSHeader h = FourCCHeader("DXT5", 4, 4);
    // All six face bits are set. A 4 x 4 DXT5 face is one block of 16 bytes, so face 5 starts at
    // offset 80 and its first byte is 81.
    h.Caps2 = 0x200 | 0xFC00;
    Loaded l(WithData(h, 6 * 16));
    ASSERT_TRUE(l.Ok);
    EXPECT_EQ(l.Result.size(), 6u);
    EXPECT_TRUE(l.Format.LoadedCubeMap());
    EXPECT_EQ(l.Format.LoadedDepth(), 6);
    EXPECT_EQ(static_cast<Byte*>(l.Result[5].Bits)[0], Byte(1 + 5 * 16));
  }
  {
    DDSHeader h;
    h.Flags |= 0x800000;
    h.Width = 4;
    h.Height = 4;
    h.Depth = 4;
    h.MipMaps = 3;
    h.Caps2 = 0x200000;
    h.PFFlags = 0x20000;
    h.BitCount = 8;
    h.R = 0xFF;
    // A volume loses slices as well as width and height with each level: 4 slices of 16 bytes, 2
    // of 4 and 1 of 1, 73 bytes in 7 images. All slices of a level come before the next level, so
    // levels start at indices 0, 4 and 6.
    Loaded l(WithData(h, 4 * 16 + 2 * 4 + 1));
    ASSERT_TRUE(l.Ok);
    ASSERT_EQ(l.Result.size(), 7u);
    EXPECT_TRUE(l.Format.LoadedVolume());
    EXPECT_EQ(l.Result[3].Width, 4);
    EXPECT_EQ(l.Result[4].Width, 2);
    EXPECT_EQ(l.Result[6].Width, 1);
  }
}

TEST(ImagingDDSTest, PitchVariants) {
  // 24-bit, pitch flag, pitch 0, width 5: rows of 16 bytes, the first 15 kept.
  DDSHeader h;
  // 0x100F includes the pitch flag, 0x8, which makes PitchOrLinear the length of a row.
  h.Flags = 0x100F;
  h.Width = 5;
  h.Height = 2;
  h.PFFlags = 0x40;
  h.BitCount = 24;
  Loaded l(WithData(h, 32));
  ASSERT_TRUE(l.Ok);
  const Byte* px = static_cast<Byte*>(l.Result[0].Bits);
  EXPECT_EQ(px[14], 15);
  EXPECT_EQ(px[15], 17);  // second row starts after the padding byte
  // A pitch larger than a row skips the rest of each row.
  h.PitchOrLinear = 20;
  // Two rows of 20 bytes. The second starts at offset 20, so its first byte is 21, and 5 bytes are
  // skipped after each row's 15.
  Loaded wide(WithData(h, 40));
  ASSERT_TRUE(wide.Ok);
  const Byte* s = static_cast<Byte*>(wide.Result[0].Bits);
  EXPECT_EQ(s[14], 15);
  EXPECT_EQ(s[15], 21);
  // A linear size larger than the image is clipped and the rest skipped.
  DDSHeader big = FourCCHeader("DXT1", 4, 4);
  big.Flags |= 0x80000;
  big.PitchOrLinear = 20;
  big.MipMaps = 2;
  // The first level needs one block of 8 bytes but claims 20. The second level must start at
  // offset 20, not 8, so its first byte is 21.
  Loaded lb(WithData(big, 20 + 8));
  ASSERT_TRUE(lb.Ok);
  EXPECT_EQ(static_cast<Byte*>(lb.Result[1].Bits)[0], 21);
  // Block formats take the linear size even with the pitch flag set.
  DDSHeader pitched = FourCCHeader("DXT1", 8, 8);
  pitched.Flags = 0x100F;
  // The 32 bytes have to come from the size and format, 2 x 2 blocks of 8, as the field says
  // nothing.
  pitched.PitchOrLinear = 0;
  Loaded lp(WithData(pitched, 32));
  ASSERT_TRUE(lp.Ok);
  EXPECT_EQ(static_cast<Byte*>(lp.Result[0].Bits)[31], 32);
}

TEST(ImagingDDSTest, TruncatedAndHostileFilesFail) {
  DDSHeader h = FourCCHeader("DXT1", 8, 8);
  // 8 x 8 in DXT1 takes four blocks, 32 bytes.
  Bytes file = WithData(h, 31);  // one byte short
  TDDSFileFormat dds;
  Images images;
  EXPECT_THROW(dds.LoadFromMemory(file.data(), Integer(file.size()), images.List), EImagingError);
  EXPECT_EQ(images.size(), 0u);
  // Huge mip counts, depths and sides allocate nothing.
  DDSHeader mips = FourCCHeader("DXT1", 4, 4);
  mips.MipMaps = 0xFFFFFFFF;
  Bytes m = WithData(mips, 64);
  EXPECT_THROW(dds.LoadFromMemory(m.data(), Integer(m.size()), images.List), EImagingError);
  DDSHeader vol = FourCCHeader("DXT1", 4, 4);
  vol.Flags |= 0x800000;
  vol.Caps2 = 0x200000;
  // Depth and level count are both extreme here, so a product of the two must not overflow into a
  // small, acceptable size.
  vol.Depth = 0x7FFFFFFF;
  vol.MipMaps = 0xFFFFFFFF;
  Bytes v = WithData(vol, 64);
  EXPECT_THROW(dds.LoadFromMemory(v.data(), Integer(v.size()), images.List), EImagingError);
  // 16385 x 4 takes 4097 blocks, 32776 bytes, while the file has 64 bytes of payload.
  DDSHeader wide = FourCCHeader("DXT1", 16385, 4);
  Bytes w = WithData(wide, 64);
  EXPECT_THROW(dds.LoadFromMemory(w.data(), Integer(w.size()), images.List), EImagingError);
  DDSHeader pitch;
  pitch.Flags = 0x100F;
  pitch.PitchOrLinear = 0xFFFFFFFF;
  pitch.PFFlags = 0x40;
  pitch.BitCount = 24;
  Bytes p = WithData(pitch, 64);
  EXPECT_THROW(dds.LoadFromMemory(p.data(), Integer(p.size()), images.List), EImagingError);
}

// The bytes of every image follow from its size and format: a header whose
// pitch, linear size or level count claims less (or more levels than the
// sides can halve into) describes a damaged file, whatever the file holds.
TEST(ImagingDDSTest, HeadersClaimingLessThanTheImagesTakeAreDamaged) {
  // A correct image of this header takes 64 x 64 x 4 = 16384 bytes, in rows of 256.
  DDSHeader argb;
  argb.Width = 64;
  argb.Height = 64;
  argb.PFFlags = 0x41;
  argb.BitCount = 32;
  argb.R = 0xFF0000;
  argb.G = 0xFF00;
  argb.B = 0xFF;
  argb.A = 0xFF000000;
  DDSHeader gray;
  gray.PFFlags = 0x20000;
  gray.BitCount = 8;
  gray.R = 0xFF;
  struct TCase {
    const char* Name;
    DDSHeader Header;
    size_t Data;
  };
  // Takes the header by value, so every case starts from an unchanged argb or gray.
  auto with = [](DDSHeader AHeader, auto AChange) {
    AChange(AHeader);
    return AHeader;
  };
  // The data matches or exceeds what each header claims, so a plain lack of bytes cannot be the
  // reason for refusal. The first case has its 4 claimed bytes, and the ten-level case has 65536
  // where nine real levels take 43691.
  const std::vector<TCase> cases = {
      {"linear size 4 for 64 x 64 A8R8G8B8", with(argb, [](DDSHeader& h) {
         h.Flags |= 0x80000;
         h.PitchOrLinear = 4;
       }), 4},
      {"pitch 1 for rows of 256 bytes", with(argb, [](DDSHeader& h) {
         h.Flags = 0x100F;
         h.PitchOrLinear = 1;
       }), 64},
      {"DXT1 linear size 8 for 64 x 64", with(FourCCHeader("DXT1", 64, 64), [](DDSHeader& h) {
         h.Flags |= 0x80000;
         h.PitchOrLinear = 8;
       }), 8},
      {"two levels of 1 x 1", with(gray, [](DDSHeader& h) { h.MipMaps = 2; }), 2},
      {"ten levels of 256 x 128", with(gray, [](DDSHeader& h) {
         h.Width = 256;
         h.Height = 128;
         h.MipMaps = 10;
       }), 256 * 128 * 2},
      {"five levels of a 4 x 4 x 8 volume", with(gray, [](DDSHeader& h) {
         // Depth 8 is the largest side and halves to 4, 2 and 1, so four levels exist and the
         // fifth is one too many.
         h.Flags |= 0x800000;
         h.Width = h.Height = 4;
         h.Depth = 8;
         h.MipMaps = 5;
         h.Caps2 = 0x200000;
       }), 4 * 4 * 8 * 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Bytes file = WithData(c.Header, c.Data);
    TDDSFileFormat dds;
    Images images;
    try {
      dds.LoadFromMemory(file.data(), Integer(file.size()), images.List);
      ADD_FAILURE() << "loaded " << images.size() << " images";
    } catch (const EImagingError& e) {
      // The text is checked besides the type, because truncated files end in an EImagingError as
      // well.
      EXPECT_NE(std::string::npos, e.Message().find("Exception Message: Damaged DDS file: ")) << e.Message();
    }
    EXPECT_EQ(images.size(), 0u);
  }
  // As many levels as the largest side (or depth) halves into are fine.
  DDSHeader volume = cases.back().Header;
  volume.MipMaps = 4;
  // The four levels have 8, 4, 2 and 1 slices, 15 images in all, and take 128 + 16 + 2 + 1 = 147
  // bytes.
  Loaded l(WithData(volume, 4 * 4 * 8 + 2 * 2 * 4 + 2 + 1));
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Result.size(), 15u);
}

// A caller that takes only the first image gets it without the others
// being read (or needing to be in the file).
TEST(ImagingDDSTest, OnlyTheFirstLevelIsReadWhenAsked) {
  DDSHeader h;
  h.Width = 8;
  h.Height = 8;
  h.MipMaps = 4;
  h.PFFlags = 0x20000;
  h.BitCount = 8;
  h.R = 0xFF;
  // The header promises four levels, 64 + 16 + 4 + 1 = 85 bytes, but the file ends after the
  // first. The load that asks for one image must succeed and the full load must throw.
  const Bytes first = WithData(h, 64);
  TDDSFileFormat dds;
  Images images;
  ASSERT_TRUE(dds.LoadFromMemory(first.data(), Integer(first.size()), images.List, true));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].Width, 8);
  EXPECT_EQ(static_cast<Byte*>(images[0].Bits)[63], 64);
  Images all;
  EXPECT_THROW(dds.LoadFromMemory(first.data(), Integer(first.size()), all.List), EImagingError);
}

// Every format the writer supports comes back as written, with mip levels.
TEST(ImagingDDSTest, WriterReaderRoundTrips) {
  const TImageFormat formats[] = {ifGray8,      ifA8Gray8,     ifGray16,        ifR3G3B2,  ifR5G6B5,
                                  ifA1R5G5B5,   ifA4R4G4B4,    ifX1R5G5B5,      ifX4R4G4B4, ifR8G8B8,
                                  ifA8R8G8B8,   ifX8R8G8B8,    ifA16B16G16R16,  ifR32F,    ifA32B32G32R32F,
                                  ifR16F,       ifA16B16G16R16F, ifDXT1,        ifDXT3,    ifDXT5,
                                  ifATI1N,      ifATI2N};
  for (TImageFormat f : formats) {
    Images in;
    // Makes the levels 8 x 4, 4 x 2, 2 x 1 and 1 x 1, so block formats also go through levels
    // smaller than a block.
    for (Integer level = 0, w = 8, h = 4; level < 4; ++level, w = std::max(1, w / 2), h = std::max(1, h / 2)) {
      TImageData img;
      NewImage(w, h, f, img);
      // Adding the level number makes the levels differ from their first byte on, so swapped
      // levels would be noticed.
      for (Integer i = 0; i < img.Size; ++i) static_cast<Byte*>(img.Bits)[i] = Byte(i * 13 + level);
      in.List.push_back(img);
    }
    TDDSFileFormat dds;
    TBytesStream stream;
    ASSERT_TRUE(dds.SaveToStream(&stream, in.List)) << GetFormatName(f);
    stream.SetPosition(0);
    Images out;
    ASSERT_TRUE(dds.LoadFromStream(&stream, out.List)) << GetFormatName(f);
    ASSERT_EQ(out.size(), 4u) << GetFormatName(f);
    // The reader must have consumed exactly what the writer produced, with nothing left over.
    EXPECT_EQ(stream.Position(), stream.Size());
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(out[i].Format, f) << GetFormatName(f);
      // Stops the test on a size mismatch, as the comparison below reads in[i].Size bytes from
      // both images.
      ASSERT_EQ(out[i].Size, in[i].Size) << GetFormatName(f) << " " << i;
      EXPECT_EQ(std::memcmp(out[i].Bits, in[i].Bits, size_t(in[i].Size)), 0) << GetFormatName(f) << " " << i;
    }
  }
}

TEST(ImagingDDSTest, SavesCubeMapsAndVolumes) {
  Images faces;
  for (int i = 0; i < 6; ++i) {
    TImageData img;
    NewImage(4, 4, ifGray8, img);
    std::memset(img.Bits, i, 16);
    faces.List.push_back(img);
  }
  TDDSFileFormat dds;
  dds.SetSaveCubeMap(true);
  // The six images are saved as faces, so the depth has to be 6 along with the cube map setting.
  dds.SetSaveDepth(6);
  TBytesStream stream;
  ASSERT_TRUE(dds.SaveToStream(&stream, faces.List));
  stream.SetPosition(0);
  // A separate object reads the file, so what it reports as loaded cannot come from the writer's
  // settings.
  TDDSFileFormat reader;
  Images out;
  ASSERT_TRUE(reader.LoadFromStream(&stream, out.List));
  EXPECT_TRUE(reader.LoadedCubeMap());
  ASSERT_EQ(out.size(), 6u);
  EXPECT_EQ(static_cast<Byte*>(out[5].Bits)[0], 5);
  // A volume of depth 2 with two levels: 2 + 1 images, the last one made
  // from a larger image by resizing.
  dds.SetSaveCubeMap(false);
  dds.SetSaveVolume(true);
  dds.SetSaveDepth(2);
  // Two levels of depth 2 need 2 + 1 images, taken from the front of the six. The third is 4 x 4
  // but belongs to a 2 x 2 level, so the writer shrinks it; being filled with 2 throughout, it
  // still holds 2 afterwards.
  dds.SetSaveMipMapCount(2);
  TBytesStream vs;
  ASSERT_TRUE(dds.SaveToStream(&vs, faces.List));
  vs.SetPosition(0);
  Images vol;
  ASSERT_TRUE(reader.LoadFromStream(&vs, vol.List));
  EXPECT_TRUE(reader.LoadedVolume());
  ASSERT_EQ(vol.size(), 3u);
  EXPECT_EQ(vol[2].Width, 2);
  EXPECT_EQ(static_cast<Byte*>(vol[2].Bits)[0], 2);
}

}  // namespace
