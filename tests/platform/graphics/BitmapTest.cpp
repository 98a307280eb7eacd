#include "platform/graphics/Bitmap.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ImageTestData.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;

namespace {

TObjectPtr<TBitmap> Gradient(Integer AWidth, Integer AHeight, Byte AAlpha = 255) {
  return TObjectPtr<TBitmap>(ImageTestData::MakeGradient(AWidth, AHeight, AAlpha));
}

TAlphaColor PixelAt(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// The largest difference of one channel between two bitmaps of equal size.
int MaxChannelDifference(TBitmap* A, TBitmap* B) {
  EXPECT_EQ(A->Width(), B->Width());
  EXPECT_EQ(A->Height(), B->Height());
  int worst = 0;
  for (Integer y = 0; y < A->Height(); ++y)
    for (Integer x = 0; x < A->Width(); ++x) {
      TAlphaColorRec a = TAlphaColorRec::Create(PixelAt(A, x, y)), b = TAlphaColorRec::Create(PixelAt(B, x, y));
      worst = std::max({worst, std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B), std::abs(a.A - b.A)});
    }
  return worst;
}

TObjectPtr<TBitmap> Decode(const TBytes& ABytes) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  TBytesStream stream(ABytes);
  bitmap->LoadFromStream(&stream);
  return bitmap;
}

TBytes Encode(TBitmap* ABitmap, const std::string& AExtension, Integer AQuality = 90) {
  TBytesStream stream;
  ABitmap->SaveToStream(&stream, AExtension, AQuality);
  return stream.Bytes();
}

std::string TempFile(const std::string& AName) {
  auto dir = std::filesystem::temp_directory_path() / ("korvane-bitmap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return (dir / AName).string();
}

TEST(BitmapTest, MappedScanlinesAreTopFirstBGRARows) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(3, 2));
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
  EXPECT_EQ(12, data.Pitch);
  EXPECT_EQ(TPixelFormat::BGRA, data.PixelFormat);
  EXPECT_FALSE(bitmap->Map(TMapAccess::Read, data)) << "a bitmap is mapped once at a time";
  auto* row1 = static_cast<Byte*>(data.GetScanline(1));
  row1[4 * 2 + 0] = 0x10;  // blue of pixel (2, 1)
  row1[4 * 2 + 1] = 0x20;
  row1[4 * 2 + 2] = 0x30;
  row1[4 * 2 + 3] = 0x40;
  EXPECT_EQ(static_cast<Byte*>(data.Data) + 12, row1);
  EXPECT_THROW(data.GetScanline(2), EArgumentOutOfRangeException);
  EXPECT_THROW(data.GetPixel(3, 0), EArgumentOutOfRangeException);
  bitmap->Unmap(data);
  EXPECT_EQ(0x40302010u, PixelAt(bitmap.get(), 2, 1));
  EXPECT_EQ(0u, PixelAt(bitmap.get(), 2, 0));
}

TEST(BitmapTest, WritingThroughAMapReportsAChangeReadingDoesNot) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(2, 2));
  int changes = 0;
  bitmap->OnChange = [&](TObject*) { ++changes; };
  TBitmapData data;
  bitmap->Map(TMapAccess::Read, data);
  bitmap->Unmap(data);
  EXPECT_EQ(0, changes);
  bitmap->Map(TMapAccess::ReadWrite, data);
  bitmap->Unmap(data);
  EXPECT_EQ(1, changes);
}

TEST(BitmapTest, FlipsMoveEveryPixel) {
  auto bitmap = Gradient(5, 3);
  auto original = Gradient(5, 3);
  bitmap->FlipVertical();
  for (Integer y = 0; y < 3; ++y)
    for (Integer x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(original.get(), x, 2 - y), PixelAt(bitmap.get(), x, y));
  bitmap->FlipVertical();
  bitmap->FlipHorizontal();
  for (Integer y = 0; y < 3; ++y)
    for (Integer x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(original.get(), 4 - x, y), PixelAt(bitmap.get(), x, y));
}

// Records the image hooks of a pixel-format change.
class THookedBitmap : public TBitmap {
 public:
  using TBitmap::TBitmap;
  std::vector<std::string> Steps;

 protected:
  void ReleaseImage() override {
    Steps.push_back("release");
    TBitmap::ReleaseImage();
  }
  void RecreateImage(TPixelFormat AFormat) override {
    Steps.push_back("recreate " + std::to_string(static_cast<int>(AFormat)));
    TBitmap::RecreateImage(AFormat);
  }
};

TEST(BitmapTest, PixelFormatsSetTheStorageAndMapReportsThem) {
  THookedBitmap bitmap(3, 2);
  bitmap.SetPixelFormat(TPixelFormat::RGBA32F);
  EXPECT_EQ((std::vector<std::string>{"release", "recreate " + std::to_string(static_cast<int>(TPixelFormat::RGBA32F))}),
            bitmap.Steps);
  EXPECT_EQ(16, bitmap.BytesPerPixel());
  EXPECT_EQ(48, bitmap.BytesPerLine());
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::ReadWrite, data));
  EXPECT_EQ(TPixelFormat::RGBA32F, data.PixelFormat);
  EXPECT_EQ(48, data.Pitch);
  static_cast<Byte*>(data.GetScanline(1))[47] = 9;  // the last byte is there
  EXPECT_THROW(data.GetPixel(0, 0), EInvalidOpException);
  bitmap.Unmap(data);
  // Rows and pixels move whole; colours and resampling need BGRA.
  bitmap.FlipVertical();
  bitmap.FlipHorizontal();
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  EXPECT_EQ(9, static_cast<const Byte*>(data.GetScanline(0))[15]);
  bitmap.Unmap(data);
  EXPECT_THROW(bitmap.Clear(0xFF000000), EInvalidOpException);
  EXPECT_THROW(bitmap.Resize(6, 4), EInvalidOpException);
  TMemoryStream stream;
  EXPECT_THROW(bitmap.SaveToStream(&stream), EBitmapSavingFailed);
  bitmap.SetSize(5, 5);
  EXPECT_EQ(TPixelFormat::RGBA32F, bitmap.PixelFormat()) << "the format stays across sizes";
  EXPECT_THROW(bitmap.SetPixelFormat(TPixelFormat::None), EArgumentException);
  TBitmap copy;
  copy.Assign(&bitmap);
  EXPECT_EQ(TPixelFormat::RGBA32F, copy.PixelFormat());
}

TEST(BitmapTest, ClearAssignResizeAndEmptiness) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  EXPECT_TRUE(bitmap->IsEmpty());
  TBitmapData data;
  EXPECT_FALSE(bitmap->Map(TMapAccess::Read, data));
  bitmap->SetSize(4, 4);
  bitmap->Clear(0xFF336699);
  EXPECT_EQ(0xFF336699u, PixelAt(bitmap.get(), 3, 3));
  bitmap->Resize(8, 2);
  EXPECT_EQ(8, bitmap->Width());
  EXPECT_EQ(2, bitmap->Height());
  EXPECT_EQ(0xFF336699u, PixelAt(bitmap.get(), 7, 1)) << "a uniform image stays uniform";
  TObjectPtr<TBitmap> copy(TBitmap::Create());
  copy->Assign(bitmap.get());
  EXPECT_EQ(0, MaxChannelDifference(bitmap.get(), copy.get()));
  copy->Assign(nullptr);
  EXPECT_TRUE(copy->IsEmpty());
  EXPECT_THROW(bitmap->SetSize(MaxBitmapSize + 1, 1), EBitmapSizeTooBig);
}

// Encoders of the platform, each read back: lossless ones exactly, JPEG
// within a tolerance.
TEST(BitmapTest, EncodedImagesDecodeToTheSamePixels) {
  struct TCase {
    const char* Extension;
    Byte Alpha;
    int Tolerance;
    const char* Magic;
  };
  const TCase cases[] = {
      {".png", 200, 0, "\x89PNG"},
      {".bmp", 255, 0, "BM"},
      {".jpg", 255, 12, "\xFF\xD8\xFF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extension);
    auto original = Gradient(33, 17, c.Alpha);
    TBytes bytes = Encode(original.get(), c.Extension, 95);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), c.Magic, std::strlen(c.Magic)));
    auto decoded = Decode(bytes);
    EXPECT_LE(MaxChannelDifference(original.get(), decoded.get()), c.Tolerance);
  }
}

TEST(BitmapTest, FilesAreSavedByExtensionAndRecognisedByContent) {
  auto original = Gradient(9, 7);
  const std::string path = TempFile("misnamed.jpeg");
  original->SaveToFile(TempFile("image.png"));
  // A PNG under a JPEG name: loading looks at the content, not the name.
  std::filesystem::copy_file(TempFile("image.png"), path, std::filesystem::copy_options::overwrite_existing);
  TObjectPtr<TBitmap> loaded(TBitmap::Create());
  loaded->LoadFromFile(path);
  EXPECT_EQ(0, MaxChannelDifference(original.get(), loaded.get()));
  EXPECT_THROW(original->SaveToFile(TempFile("image.xyz")), EBitmapSavingFailed);
  EXPECT_THROW(loaded->LoadFromFile(TempFile("missing.png")), EBitmapLoadingFailed);
}

TEST(BitmapTest, GifFirstFrameDecodesThroughThePalette) {
  std::vector<uint8_t> indices;
  for (int i = 0; i < 30 * 20; ++i) indices.push_back(static_cast<uint8_t>(i * 7));
  auto bitmap = Decode(ImageTestData::MakeGif(30, 20, indices));
  ASSERT_EQ(30, bitmap->Width());
  ASSERT_EQ(20, bitmap->Height());
  for (int i : {0, 1, 29, 30, 311, 599}) {
    const uint8_t p = indices[static_cast<size_t>(i)];
    EXPECT_EQ(AlphaColorFromRGBA(p, static_cast<Byte>(255 - p), static_cast<Byte>(p / 2)),
              PixelAt(bitmap.get(), i % 30, i / 30))
        << "pixel " << i;
  }
}

TEST(BitmapTest, TiffDecodesWithAlphaTopRowFirst) {
  auto original = Gradient(13, 6, 128);
  const std::string path = TempFile("image.tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(nullptr, tiff);
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 13);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 6);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 6);
  for (uint32_t y = 0; y < 6; ++y) {
    uint8_t row[13 * 4];
    for (int x = 0; x < 13; ++x) {
      TAlphaColorRec c = TAlphaColorRec::Create(PixelAt(original.get(), x, static_cast<Integer>(y)));
      row[x * 4 + 0] = c.R;
      row[x * 4 + 1] = c.G;
      row[x * 4 + 2] = c.B;
      row[x * 4 + 3] = c.A;
    }
    ASSERT_EQ(1, TIFFWriteScanline(tiff, row, y, 0));
  }
  TIFFClose(tiff);
  TObjectPtr<TBitmap> loaded(TBitmap::Create());
  loaded->LoadFromFile(path);
  // The reader premultiplies by alpha (128 here): one unit of rounding.
  EXPECT_LE(MaxChannelDifference(original.get(), loaded.get()), 1);
}

// Hostile input: every case is refused with the bitmap exception, and the
// bitmap keeps its previous content.
TEST(BitmapTest, BadImageDataIsRefused) {
  auto png = Encode(Gradient(16, 16).get(), ".png");
  auto jpg = Encode(Gradient(16, 16).get(), ".jpg");
  auto bmp = Encode(Gradient(16, 16).get(), ".bmp");
  auto half = [](TBytes ABytes) {
    ABytes.resize(ABytes.size() / 2);
    return ABytes;
  };
  // A PNG whose header claims 20000 x 20000 pixels.
  TBytes hugePng = png;
  hugePng[16] = 0, hugePng[17] = 0, hugePng[18] = 0x4E, hugePng[19] = 0x20;
  hugePng[20] = 0, hugePng[21] = 0, hugePng[22] = 0x4E, hugePng[23] = 0x20;
  // A BMP claiming 16385 pixels across.
  TBytes wideBmp = bmp;
  wideBmp[18] = 0x01, wideBmp[19] = 0x40, wideBmp[20] = 0, wideBmp[21] = 0;
  // A little-endian TIFF header pointing past its end.
  TBytes badTiff{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  // A GIF claiming 60000 x 60000 pixels.
  TBytes hugeGif = ImageTestData::MakeGif(2, 2, {1, 2, 3, 4});
  hugeGif[6] = 0x60, hugeGif[7] = 0xEA, hugeGif[8] = 0x60, hugeGif[9] = 0xEA;
  struct TCase {
    const char* Name;
    TBytes Data;
  } cases[] = {
      {"empty", {}},
      {"unknown format", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated png", half(png)},
      {"truncated jpeg", half(jpg)},
      {"truncated bmp", half(bmp)},
      {"png signature only", TBytes(png.begin(), png.begin() + 8)},
      {"huge png", hugePng},
      {"wide bmp", wideBmp},
      {"bad tiff", badTiff},
      {"huge gif", hugeGif},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bitmap = Gradient(3, 3);
    TBytesStream stream(c.Data);
    EXPECT_THROW(bitmap->LoadFromStream(&stream), EBitmapLoadingFailed);
    EXPECT_EQ(3, bitmap->Width());
  }
}

}  // namespace
