/*
 * Checks the TGA reader and writer on files built byte by byte from TGAHeader. Loaded decodes such
 * a file and records the pixels and the stream position reached, so a test can check both the
 * image and how much input was used. The cases cover row order, alpha detection, colour maps,
 * run-length packets, trailing areas and damaged files, which must throw and leave no images.
 * Further tests save images and load them again, and run TGA and DDS loads side by side on two
 * threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.DDS.h"
#include "lib/formats/Korvane.Imaging.TGA.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

// Decodes the whole file in the constructor, so errors thrown by the loader leave through it. End
// is the stream position after loading, and Result frees the images with the object.
struct Loaded {
  TTargaFileFormat Format;
  Images Result;
  bool Ok = false;
  int64_t End = 0;
  explicit Loaded(const Bytes& AFile) {
    TBytesStream stream(AFile);
    Ok = Format.LoadFromStream(&stream, Result.List);
    End = stream.Position();
  }
  const Byte* Bits(size_t i = 0) { return static_cast<const Byte*>(Result[i].Bits); }
};

TEST(ImagingTGATest, BottomUpAndTopDownRows) {
  Bytes file = TGAHeader(2, 1, 2, 24, 0);
  Append(file, {1, 2, 3, 4, 5, 6});
  Loaded up(file);
  ASSERT_TRUE(up.Ok);
  EXPECT_EQ(up.Result[0].Format, ifR8G8B8);
  EXPECT_EQ(up.Bits()[0], 4);  // the last stored row is on top
  // Byte 17 is the descriptor; bit 0x20 says that the first stored row is the top one.
  file[17] = 0x20;
  Loaded down(file);
  ASSERT_TRUE(down.Ok);
  EXPECT_EQ(down.Bits()[0], 1);
}

TEST(ImagingTGATest, SixteenBitAlpha) {
  Bytes file = TGAHeader(2, 2, 1, 16);
  // The pixels are 0x7FFF and 0x0000. Bit 15 is clear in both, so the image is taken to have no
  // alpha.
  Append(file, {0xFF, 0x7F, 0x00, 0x00});
  Loaded x(file);
  ASSERT_TRUE(x.Ok);
  EXPECT_EQ(x.Result[0].Format, ifX1R5G5B5);
  // Byte 19 is the high byte of the first pixel, which becomes 0xFFFF. One pixel with bit 15 set
  // is enough to choose the alpha format.
  file[19] = 0xFF;
  Loaded a(file);
  ASSERT_TRUE(a.Ok);
  EXPECT_EQ(a.Result[0].Format, ifA1R5G5B5);
}

TEST(ImagingTGATest, ColourMappedRLEWithPalette) {
  Bytes file = TGAHeader(9, 2, 1, 8, 0x20, 1, 16, 24);
  // Entries are stored blue, green, red: entry 15 is 15, 16, 17 and reads as 0xFF11100F, with
  // alpha filled in. Entries past the 16 stored ones stay zero.
  for (int i = 0; i < 16; ++i) Append(file, {Byte(i), Byte(i + 1), Byte(i + 2)});
  Append(file, {0x81, 5});  // run of two pixels of index 5
  Loaded l(file);
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Result[0].Format, ifIndex8);
  EXPECT_EQ(l.Result[0].Palette[15].Color, 0xFF11100Fu);
  EXPECT_EQ(l.Result[0].Palette[15].B, 15);
  EXPECT_EQ(l.Result[0].Palette[15].A, 255);
  EXPECT_EQ(l.Result[0].Palette[16].Color, 0u);
  EXPECT_EQ(l.Bits()[1], 5);
}

TEST(ImagingTGATest, SixteenBitColourMapEntries) {
  Bytes file = TGAHeader(1, 1, 1, 8, 0x20, 1, 2, 16);
  Append(file, {0x1F, 0x80, 0xE0, 0x03, 1});  // blue with alpha, green without; pixel: index 1
  Loaded l(file);
  ASSERT_TRUE(l.Ok);
  // The stored word 0x801F has blue 31 and the alpha bit. Five bits are shifted up by three, so 31
  // becomes 0xF8 and not 0xFF.
  EXPECT_EQ(l.Result[0].Palette[0].Color, 0xFF0000F8u);
  EXPECT_EQ(l.Result[0].Palette[1].Color, 0x0000F800u);
}

TEST(ImagingTGATest, RunAndRawPackets) {
  Bytes file = TGAHeader(10, 4, 1, 32, 0x28);
  // The top bit of a packet byte marks a run and the other seven bits hold the count less one:
  // 0x82 repeats one pixel three times, 0x00 is followed by one raw pixel.
  Append(file, {0x82, 1, 2, 3, 4, 0x00, 9, 8, 7, 6});
  Loaded l(file);
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Result[0].Format, ifA8R8G8B8);
  const Byte expected[16] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 9, 8, 7, 6};
  EXPECT_EQ(std::memcmp(l.Bits(), expected, 16), 0);
  EXPECT_EQ(l.End, int64_t(file.size()));
}

TEST(ImagingTGATest, RLEDecoderStopsAtBothEnds) {
  // A run longer than the image is cut at its end.
  Byte out[4] = {};
  const Byte run[] = {0xFF, 7};
  // The packet asks for 128 pixels but only four bytes fit. The result is the count of input bytes
  // used, here both.
  EXPECT_EQ(DecodeTargaRLE(run, 2, out, 4, 1, 1, false), 2);
  EXPECT_EQ(out[3], 7);
  // Input that ends inside a raw packet fails instead of reading on.
  const Byte raw[] = {0x05, 1, 2};
  EXPECT_EQ(DecodeTargaRLE(raw, 3, out, 4, 1, 1, false), -1);
  // A run of one pixel whose value is absent.
  const Byte none[] = {0x80};
  EXPECT_EQ(DecodeTargaRLE(none, 1, out, 4, 1, 1, false), -1);
}

// Bottom-up rows are put in place while decoding, also when packets span
// rows: the result equals a top-down read turned upside down.
TEST(ImagingTGATest, BottomUpDecodingEqualsReadingThenFlipping) {
  for (uint8_t type : {2, 10}) {
    Bytes file = TGAHeader(type, 5, 3, 24, 0x20);
    if (type == 2) {
      for (int i = 0; i < 45; ++i) file.push_back(Byte(i * 11));
    } else {
      Append(file, {0x86, 1, 2, 3});  // 7 pixels: row 0 and two of row 1
      // Four raw pixels: the last three of row 1 and the first of row 2. Together the packets hold
      // 7 + 4 + 5 = 16 pixels for an image of 15.
      Append(file, {0x03, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
      Append(file, {0x84, 9, 8, 7});  // 5 pixels, the last one cut at the end
    }
    Loaded topDown(file);
    ASSERT_TRUE(topDown.Ok) << int(type);
    // Turning the top-down image over gives the expected result for the same bytes marked as
    // bottom-up.
    ASSERT_TRUE(FlipImage(topDown.Result[0]));
    file[17] = 0;
    Loaded bottomUp(file);
    ASSERT_TRUE(bottomUp.Ok) << int(type);
    EXPECT_EQ(std::memcmp(bottomUp.Bits(), topDown.Bits(), 45), 0) << int(type);
    EXPECT_EQ(bottomUp.End, int64_t(file.size()));
  }
}

TEST(ImagingTGATest, TrailingAreasAreConsumed) {
  Bytes file = TGAHeader(3, 1, 1, 8);
  file.push_back(42);
  // An extension area starts with its own length, 495. With the footer, 521 bytes follow the
  // pixel, and the loader must move past them.
  Bytes ext(495, 0);
  Put16(ext, 0, 495);
  Append(file, ext);
  Append(file, TGAFooter());
  Loaded l(file);
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.End, int64_t(file.size()));
  Bytes other = TGAHeader(3, 1, 1, 8);
  Append(other, {42, 'x', 'y', 'z'});
  Loaded o(other);
  ASSERT_TRUE(o.Ok);
  // The 18-byte header and one pixel. The three bytes after them are no TGA footer, so they are
  // left for whoever reads the stream next.
  EXPECT_EQ(o.End, 19);
  // A short tail is looked at and given back.
  Bytes footerOnly = TGAHeader(3, 1, 1, 8);
  Append(footerOnly, {42});
  Append(footerOnly, TGAFooter());
  Loaded f(footerOnly);
  ASSERT_TRUE(f.Ok);
  EXPECT_EQ(f.End, int64_t(footerOnly.size()));
}

TEST(ImagingTGATest, SmallestFilesAndTestFormat) {
  // A 1 x 1 24-bit file is 21 bytes and loads.
  Bytes file = TGAHeader(2, 1, 1, 24);
  Append(file, {1, 2, 3});
  ASSERT_EQ(file.size(), 21u);
  Loaded l(file);
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.End, 21);
  TTargaFileFormat tga;
  Bytes bad = file;
  bad[2] = 4;  // image type
  Images images;
  EXPECT_THROW(tga.LoadFromMemory(bad.data(), Integer(bad.size()), images.List), EImagingError);
  bad = file;
  bad[16] = 12;  // pixel size
  EXPECT_THROW(tga.LoadFromMemory(bad.data(), Integer(bad.size()), images.List), EImagingError);
  // One byte less than the header needs.
  EXPECT_THROW(tga.LoadFromMemory(file.data(), 17, images.List), EImagingError);
}

TEST(ImagingTGATest, TruncatedAndHostileFilesFail) {
  TTargaFileFormat tga;
  Images images;
  // Each file promises more than it holds or has sides that are refused. The raw one needs 2 x 2 x
  // 3 = 12 bytes and has 11; the short run covers 128 of 200 pixels; the colour map needs 768
  // bytes and has 100. TGAHeader stores a width of -5 as 65531.
  struct Case {
    const char* What;
    Bytes File;
  } cases[] = {
      {"raw short by one", [] {
         Bytes f = TGAHeader(2, 2, 2, 24);
         Append(f, Bytes(11, 1));
         return f;
       }()},
      {"rle short", [] {
         Bytes f = TGAHeader(10, 200, 1, 24);
         Append(f, {0xFF, 1, 2, 3});
         return f;
       }()},
      {"rle raw packet short", [] {
         Bytes f = TGAHeader(11, 2, 1, 8);
         Append(f, {0x01, 5});
         return f;
       }()},
      {"colour map short", [] {
         Bytes f = TGAHeader(1, 1, 1, 8, 0x20, 1, 256, 24);
         Append(f, Bytes(100, 0));
         return f;
       }()},
      {"id past the end", [] {
         Bytes f = TGAHeader(3, 1, 1, 8, 0x20, 0, 0, 0, 200);
         Append(f, {1});
         return f;
       }()},
      {"width of 65531", TGAHeader(3, -5, 1, 8)},
      {"zero height", TGAHeader(3, 5, 0, 8)},
      {"huge", TGAHeader(2, 30000, 30000, 32)},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(tga.LoadFromMemory(c.File.data(), Integer(c.File.size()), images.List), EImagingError) << c.What;
    // After a failure the caller's list is empty, with no half-read image in it.
    EXPECT_EQ(images.size(), 0u) << c.What;
  }
}

// Sides are unsigned 16-bit: past 32767 a side is refused by its real size,
// not read as a negative number.
TEST(ImagingTGATest, RefusedSidesAreStatedAsStored) {
  TTargaFileFormat tga;
  struct Case {
    int Width, Height;
    const char* Stated;
  } cases[] = {
      {65535, 1, "Invalid TGA dimensions 65535 x 1"},
      {1, 32768, "Invalid TGA dimensions 1 x 32768"},
      {40000, 50000, "Invalid TGA dimensions 40000 x 50000"},
      {16385, 2, "Invalid TGA dimensions 16385 x 2"},
  };
  for (const Case& c : cases) {
    Bytes file = TGAHeader(3, c.Width, c.Height, 8);
    Append(file, Bytes(64, 0));
    Images images;
    try {
      tga.LoadFromMemory(file.data(), Integer(file.size()), images.List);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.Stated << ": loaded";
    } catch (const EImagingError& e) {
      EXPECT_NE(std::string(e.Message()).find(c.Stated), std::string::npos) << e.Message();
    }
  }
}

TEST(ImagingTGATest, SixteenBitGrayReadsAsEightBit) {
  Bytes file = TGAHeader(3, 2, 1, 16);
  // Two bytes serve two pixels although the header says 16 bits per pixel, which shows that one
  // byte is read for each.
  Append(file, {10, 20});
  Loaded l(file);
  ASSERT_TRUE(l.Ok);
  EXPECT_EQ(l.Result[0].Format, ifGray8);
  EXPECT_EQ(l.Bits()[1], 20);
}

TEST(ImagingTGATest, RLEWriterPackets) {
  // A run takes equal neighbours. In 1, 2, 3 the last pixel gets a raw packet of its own instead
  // of joining the two before it.
  struct Case {
    Byte Pixels[3];
    Bytes Packets;
  } cases[] = {{{7, 7, 9}, {0x81, 7, 0x00, 9}}, {{1, 2, 3}, {0x01, 1, 2, 0x00, 3}}, {{4, 4, 4}, {0x82, 4}}};
  for (const Case& c : cases) {
    Image img(3, 1, ifGray8);
    std::memcpy(img.Bits(), c.Pixels, 3);
    TTargaFileFormat tga;
    tga.SetUseRLE(true);
    TBytesStream stream;
    ASSERT_TRUE(tga.SaveToStream(&stream, {img.Data}));
    const TBytes& bytes = stream.Bytes();
    // Type 11 is run-length coded gray, the plain type 3 plus 8.
    EXPECT_EQ(bytes[2], 11);
    EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.end()), c.Packets);
  }
}

TEST(ImagingTGATest, WriterConversionsAndRoundTrips) {
  Image packed(2, 2, ifR5G6B5);
  TTargaFileFormat tga;
  TBytesStream stream;
  ASSERT_TRUE(tga.SaveToStream(&stream, {packed.Data}));
  const TBytes& b = stream.Bytes();
  EXPECT_EQ(b[2], 2);
  EXPECT_EQ(b[16], 16);
  // Top-down rows with one alpha bit: the 5-6-5 pixels were written as 1-5-5-5.
  EXPECT_EQ(b[17], 0x21);
  for (bool rle : {false, true})
    for (TImageFormat f : {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8}) {
      // A packet holds at most 128 pixels, so a width of 130 forces long runs to be split.
      Image img(130, 3, f);
      // The first 200 bytes are equal and the rest vary, so the coded files hold both runs and raw
      // packets.
      for (Integer i = 0; i < img.Data.Size; ++i) img.Bits()[i] = Byte(i < 200 ? 5 : i * 31);
      // Sets the alpha bit of the first pixel. Without such a pixel the file would load as
      // X1R5G5B5 and the format check would fail.
      if (f == ifA1R5G5B5) img.Bits()[1] |= 0x80;
      if (img.Data.Palette)
        for (int i = 0; i < 256; ++i) img.Data.Palette[i].Color = 0xFF000000u | Cardinal(i * 0x010203);
      TTargaFileFormat writer;
      writer.SetUseRLE(rle);
      TBytesStream s;
      ASSERT_TRUE(writer.SaveToStream(&s, {img.Data}));
      s.SetPosition(0);
      Images out;
      ASSERT_TRUE(writer.LoadFromStream(&s, out.List)) << f;
      EXPECT_EQ(s.Position(), s.Size());
      EXPECT_EQ(out[0].Format, f);
      EXPECT_EQ(std::memcmp(out[0].Bits, img.Bits(), size_t(img.Data.Size)), 0) << f << " " << rle;
      if (img.Data.Palette) {
        EXPECT_EQ(out[0].Palette[77].Color, img.Data.Palette[77].Color);
      }
    }
}

// Loads on two threads at once, each with its own format object, never
// disturb each other.
TEST(ImagingTGATest, TwoThreadsDecodeDDSAndTGAAtOnce) {
  Image tgaImage(64, 32, ifR8G8B8);
  for (Integer i = 0; i < tgaImage.Data.Size; ++i) tgaImage.Bits()[i] = Byte(i / 5);
  TTargaFileFormat tgaWriter;
  tgaWriter.SetUseRLE(true);
  TBytesStream tgaFile;
  ASSERT_TRUE(tgaWriter.SaveToStream(&tgaFile, {tgaImage.Data}));
  Image ddsImage(64, 64, ifDXT5);
  for (Integer i = 0; i < ddsImage.Data.Size; ++i) ddsImage.Bits()[i] = Byte(i * 7);
  TDDSFileFormat ddsWriter;
  TBytesStream ddsFile;
  ASSERT_TRUE(ddsWriter.SaveToStream(&ddsFile, {ddsImage.Data}));
  // The threads share only these constant bytes and the source images, which they read; streams,
  // formats and results are made anew in each round.
  const TBytes tgaBytes = tgaFile.Bytes(), ddsBytes = ddsFile.Bytes();

  // The threads count failures here and the check is made once, after both have been joined.
  std::atomic<int> failures{0};
  auto work = [&](bool dds) {
    for (int i = 0; i < 200; ++i) {
      Images out;
      if (dds) {
        TDDSFileFormat f;
        TBytesStream s(ddsBytes);
        if (!f.LoadFromStream(&s, out.List) || std::memcmp(out[0].Bits, ddsImage.Bits(), 4096) != 0 ||
            !ConvertImage(out[0], ifA8R8G8B8))
          ++failures;
      } else {
        TTargaFileFormat f;
        if (!f.LoadFromMemory(tgaBytes.data(), Integer(tgaBytes.size()), out.List) ||
            std::memcmp(out[0].Bits, tgaImage.Bits(), size_t(tgaImage.Data.Size)) != 0 ||
            !ConvertImage(out[0], ifIndex8))
          ++failures;
      }
    }
  };
  std::thread a(work, true), b(work, false);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
