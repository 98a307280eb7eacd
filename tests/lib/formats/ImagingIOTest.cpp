/*
 * Tests the stream and file layer under the image formats: buffered reads and writes, the bounded
 * memory table, and loading and saving through the Targa and DDS classes. Data usually goes out
 * through a save call and comes back through a load, with the position set back in between where a
 * stream is used. The override options set through SetOption are shared state outside any one
 * test, so whoever sets one puts it back to 0 before going on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <numeric>

#include "ImagingTestHelpers.h"
#include "lib/formats/Korvane.Imaging.DDS.h"
#include "lib/formats/Korvane.Imaging.IO.h"
#include "lib/formats/Korvane.Imaging.TGA.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;
using namespace Korvane::Test;

namespace {

// As 7 is odd, the pattern repeats only after 256 bytes, so data taken from a nearby wrong offset
// does not match.
TBytes Counting(size_t ASize) {
  TBytes b(ASize);
  for (size_t i = 0; i < ASize; ++i) b[i] = Byte(i * 7);
  return b;
}

TEST(ImagingIOTest, BufferedStreamReadsAcrossBuffers) {
  TBytesStream stream(Counting(20000));
  TBufferedStream buffered(&stream);
  std::vector<Byte> all(20000);
  EXPECT_EQ(buffered.Read(all.data(), 20000), 20000);
  EXPECT_EQ(all, Counting(20000));
  // Reading at the end returns 0 and does not raise.
  EXPECT_EQ(buffered.Read(all.data(), 10), 0);
  buffered.SetPosition(100);
  Byte four[4];
  EXPECT_EQ(buffered.Read(four, 4), 4);
  // The position is counted in bytes of the underlying stream: byte 100 holds 700 mod 256 = 188.
  EXPECT_EQ(four[0], Byte(700));
  EXPECT_EQ(four[3], Byte(103 * 7));
  EXPECT_THROW(buffered.Seek(0, 7), Exception);
}

TEST(ImagingIOTest, BufferedStreamWriteKeepsSurroundingBytes) {
  TBytesStream stream(TBytes(20, 0xEE));
  {
    // The inner block destroys the buffered stream before the bytes are checked, as pending writes
    // must have reached the target by then.
    TBufferedStream buffered(&stream);
    buffered.SetPosition(5);
    const Byte data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(buffered.Write(data, 10), 10);
  }
  const TBytes& bytes = stream.Bytes();
  ASSERT_EQ(bytes.size(), 20u);
  EXPECT_EQ(bytes[4], 0xEE);
  EXPECT_EQ(bytes[5], 1);
  EXPECT_EQ(bytes[14], 10);
  EXPECT_EQ(bytes[15], 0xEE);
  // The target is left at the logical position, 5 + 10 = 15, and not at the end of whatever was
  // read ahead to fill the buffer.
  EXPECT_EQ(stream.Position(), 15);
}

TEST(ImagingIOTest, BufferedStreamWritesBeyondOneBuffer) {
  TBytesStream stream;
  const TBytes data = Counting(40000);
  {
    TBufferedStream buffered(&stream);
    EXPECT_EQ(buffered.Write(data.data(), 30000), 30000);
    EXPECT_EQ(buffered.Write(data.data() + 30000, 10000), 10000);
    // Size is asked while the buffered stream is still alive, so it must count bytes that may not
    // have been passed on yet.
    EXPECT_EQ(buffered.Size(), 40000);
  }
  EXPECT_EQ(stream.Bytes(), data);
}

TEST(ImagingIOTest, MemoryTableIsBounded) {
  Byte data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  TMemoryIORec rec{data, 0, 8};
  void* h = MemoryIO.OpenRead(&rec);
  // Seeks are clamped to the range 0 to 8 instead of failing: 100 stops at 8, and from there -100
  // stops at 0.
  EXPECT_EQ(MemoryIO.Seek(h, 100, smFromBeginning), 8);
  Byte b;
  EXPECT_EQ(MemoryIO.Read(h, &b, 1), 0);
  EXPECT_EQ(MemoryIO.Tell(h), 8);
  EXPECT_TRUE(MemoryIO.Eof(h));
  EXPECT_EQ(MemoryIO.Seek(h, -100, smFromCurrent), 0);
  EXPECT_EQ(MemoryIO.Seek(h, -2, smFromEnd), 6);
  Byte two[4] = {};
  // From position 6 only two of the four bytes asked for remain, 7 and 8, so the count is short
  // and two[1] is 8.
  EXPECT_EQ(MemoryIO.Read(h, two, 4), 2);
  EXPECT_EQ(two[1], 8);
  EXPECT_EQ(MemoryIO.Seek(h, 3, 9), 8);  // unknown origin leaves the position
  // The position is at the end, so no byte fits and the write reports 0 without touching memory
  // beyond the block.
  EXPECT_EQ(MemoryIO.Write(h, two, 4), 0);
  MemoryIO.Close(h);
}

// A writer handed no stream to write into, or a reader none to read from,
// raises, naming what is missing, instead of going through a null stream.
TEST(ImagingIOTest, WritersAndReadersGivenNoStreamRaise) {
  Image img(2, 2, ifR8G8B8);
  TTargaFileFormat tga;
  TMemoryStream memory;
  memory.Write("xyz", 3);
  TModelDef model;
  const struct {
    const char* Writer;
    std::function<void()> Write;
  } cases[] = {
      {"image format", [&] { tga.SaveToStream(nullptr, {img.Data}); }},
      {"memory stream", [&] { memory.SaveToStream(nullptr); }},
      {"KVN exporter", [&] { TKorvaneKVNExporter().SaveToStream(&model, nullptr); }},
      {"image format reading", [&] {
         TDynImageDataArray read;
         tga.LoadFromStream(nullptr, read);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Writer);
    // This start value does not contain the word looked for below, so a call that returns without
    // raising fails the check too.
    std::string error = "<written>";
    try {
      c.Write();
    } catch (const Exception& E) {
      error = E.Message();
    }
    EXPECT_NE(std::string::npos, error.find("stream")) << error;
  }
}

TEST(ImagingIOTest, WrongFormatRaisesTheStreamErrorsAndRestoresPosition) {
  Image img(2, 2, ifR8G8B8);
  TTargaFileFormat tga;
  TBytesStream stream;
  // Three bytes in front put the picture at offset 3, so going back to where loading began can be
  // told from rewinding to 0.
  stream.Write("xyz", 3);
  ASSERT_TRUE(tga.SaveToStream(&stream, {img.Data}));
  stream.SetPosition(3);
  TDDSFileFormat dds;
  Images images;
  try {
    dds.LoadFromStream(&stream, images.List);
    // FAIL returns from the test at once, so the checks after the handler run only if the load
    // raised.
    FAIL();
  } catch (const EImagingError& e) {
    const std::string m = e.Message();
    EXPECT_NE(m.find("Error while loading images from stream "), std::string::npos) << m;
    EXPECT_NE(m.find("(file format: dds). Exception Message: Stream "), std::string::npos) << m;
    EXPECT_NE(m.find("does not contain valid image in \"DirectDraw Surface\" format."), std::string::npos) << m;
  }
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(images.size(), 0u);
}

TEST(ImagingIOTest, MakeCompatibleSharesSupportedImages) {
  Image img(2, 2, ifA8R8G8B8);
  TTargaFileFormat tga;
  TImageData compatible;
  // Starts as true so that the call itself has to write false. False means the result shares the
  // pixels of the source, and freeing it would free them under the source image.
  bool mustBeFreed = true;
  ASSERT_TRUE(tga.MakeCompatible(img.Data, compatible, mustBeFreed));
  EXPECT_FALSE(mustBeFreed);
  EXPECT_EQ(compatible.Bits, img.Data.Bits);
  Image packed(2, 2, ifR5G6B5);
  ASSERT_TRUE(tga.MakeCompatible(packed.Data, compatible, mustBeFreed));
  EXPECT_TRUE(mustBeFreed);
  // Targa does not take R5G6B5 as it is, so a converted copy is made. That copy belongs to the
  // caller, who must free it.
  EXPECT_EQ(compatible.Format, ifA1R5G5B5);
  FreeImage(compatible);
  // The save override converts first.
  ASSERT_TRUE(SetOption(ImagingSaveOverrideFormat, ifGray8));
  ASSERT_TRUE(tga.MakeCompatible(img.Data, compatible, mustBeFreed));
  SetOption(ImagingSaveOverrideFormat, 0);
  EXPECT_EQ(compatible.Format, ifGray8);
  EXPECT_TRUE(mustBeFreed);
  FreeImage(compatible);
}

TEST(ImagingIOTest, NamesMasksAndFiles) {
  TTargaFileFormat tga;
  EXPECT_TRUE(tga.TestFileName("D:\\textures\\Photo.TGA"));
  EXPECT_TRUE(tga.TestFileName("/tmp/a.tga"));
  EXPECT_FALSE(tga.TestFileName("a.dds"));
  EXPECT_EQ(tga.Extensions().Strings(0), "tga");
  EXPECT_EQ(tga.Name(), "Truevision Targa Image");
  // A single-image format writes one file per image.
  const auto dir = std::filesystem::temp_directory_path() / "korvane_imaging_io";
  std::filesystem::create_directories(dir);
  Image a(2, 1, ifGray8), b(3, 1, ifGray8);
  // The index goes between name and extension, with three digits and counting from 0. The widths 2
  // and 3 differ so that the file loaded below can be recognised as the second image.
  ASSERT_TRUE(tga.SaveToFile((dir / "a.tga").string(), {a.Data, b.Data}));
  EXPECT_TRUE(std::filesystem::exists(dir / "a000.tga"));
  EXPECT_TRUE(std::filesystem::exists(dir / "a001.tga"));
  Images loaded;
  ASSERT_TRUE(tga.LoadFromFile((dir / "a001.tga").string(), loaded.List));
  EXPECT_EQ(loaded[0].Width, 3);
  EXPECT_THROW(tga.LoadFromFile((dir / "missing.tga").string(), loaded.List), EImagingError);
  std::filesystem::remove_all(dir);
  // Loading converts when the load override is set.
  TBytesStream stream;
  ASSERT_TRUE(tga.SaveToStream(&stream, {a.Data}));
  // Saving leaves the position after the written data, so the stream has to be rewound before
  // loading.
  stream.SetPosition(0);
  SetOption(ImagingLoadOverrideFormat, ifA8R8G8B8);
  Images converted;
  // The result is kept and checked later because a failing ASSERT_TRUE leaves the function, which
  // would skip the reset of the option.
  const bool ok = tga.LoadFromStream(&stream, converted.List);
  SetOption(ImagingLoadOverrideFormat, 0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(converted[0].Format, ifA8R8G8B8);
}

TEST(ImagingIOTest, MemoryLoadAndSave) {
  Image img(3, 2, ifA8R8G8B8);
  for (Integer i = 0; i < img.Data.Size; ++i) img.Bits()[i] = Byte(i);
  TTargaFileFormat tga;
  std::vector<Byte> memory(1000);
  Integer size = 1000;
  // size goes in as the capacity of the buffer and comes out as the bytes written: an 18-byte
  // header plus 3 * 2 * 4 = 24 bytes of pixels. Loading then gets exactly that length.
  ASSERT_TRUE(tga.SaveToMemory(memory.data(), size, {img.Data}));
  EXPECT_EQ(size, 18 + 24);
  Images loaded;
  ASSERT_TRUE(tga.LoadFromMemory(memory.data(), size, loaded.List));
  EXPECT_EQ(std::memcmp(loaded[0].Bits, img.Bits(), 24), 0);
  // The registry holds one instance of each format.
  Integer dds = 0, targa = 0;
  for (TImageFileFormat* f : ImageFileFormats()) {
    dds += dynamic_cast<TDDSFileFormat*>(f) != nullptr;
    targa += dynamic_cast<TTargaFileFormat*>(f) != nullptr;
  }
  EXPECT_EQ(dds, 1);
  EXPECT_EQ(targa, 1);
}

}  // namespace
