/*
 * Checks TBitmap from its pixel memory up to its place in a form. Helpers near the top make a
 * gradient, encode it to bytes and decode bytes again, and tests then compare two bitmaps channel
 * by channel through short read maps. Further down, small writers put BMP, GIF, TIFF and JPEG data
 * together by hand or with libtiff and libjpeg, so the decoders also meet layouts and false
 * headers. The refusal tests mostly load into a bitmap that already has a picture, to see that it
 * survives the failure. A bitmap accepts one map at a time, so the pixel helpers must not be used
 * on a bitmap that is still mapped.
 */
#include "platform/graphics/Bitmap.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "platform/ImageTestData.h"
#include "platform/UnsizedStreams.h"
#include "platform/graphics/Canvas.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/ZLib.h"
#include "platform/TempFolder.h"

using namespace Korvane::Platform;

// A component holding a bitmap as a published property, as controls do.
class TPictureHolder : public TComponent {
  KORVANE_CLASS(TPictureHolder, TComponent)
 public:
  explicit TPictureHolder(TComponent* AOwner) : TComponent(AOwner) {}
  ~TPictureHolder() override { delete FPicture; }
  TBitmap* Picture() const { return FPicture; }
  // Takes over the content and not the object: the caller still owns AValue, and the holder keeps
  // the bitmap it was made with, along with that bitmap's budget and OnChange handler.
  void SetPicture(TBitmap* AValue) { FPicture->Assign(AValue); }

 private:
  // Made with the holder, never replaced and deleted by its destructor, so Picture() gives the
  // same object for the holder's whole life.
  TBitmap* FPicture = TBitmap::Create();
};
KORVANE_IMPLEMENT_CLASS(TPictureHolder, "Korvane.Test.Bitmaps", [](TClassBuilder<TPictureHolder>& B) {
  // The name given here is the one found in form text, where the tests look for Picture.PNG and
  // also write it themselves.
  B.Property("Picture", &TPictureHolder::Picture, &TPictureHolder::SetPicture);
})

namespace {

// Equal arguments must give equal pixels in a separate bitmap: the flip test changes one gradient
// and takes a second one as its original. The caller owns the result.
TObjectPtr<TBitmap> Gradient(Integer AWidth, Integer AHeight, Byte AAlpha = 255) {
  return TObjectPtr<TBitmap>(ImageTestData::MakeGradient(AWidth, AHeight, AAlpha));
}

// Opens and closes a map of its own for one pixel, which is slow but leaves nothing mapped between
// calls. The read access matters, since a write map would report a change. It works for BGRA
// storage; GetPixel throws on RGBA32F.
TAlphaColor PixelAt(TBitmap* ABitmap, Integer AX, Integer AY) {
  TBitmapData data;
  EXPECT_TRUE(ABitmap->Map(TMapAccess::Read, data));
  TAlphaColor c = data.GetPixel(AX, AY);
  ABitmap->Unmap(data);
  return c;
}

// The largest difference of one channel between two bitmaps of equal size.
int MaxChannelDifference(TBitmap* A, TBitmap* B) {
  // These are EXPECT checks because the ASSERT macros return without a value and so need a void
  // function. The loops below follow the size of A, so tests that depend on the size assert it
  // before calling.
  EXPECT_EQ(A->Width(), B->Width());
  EXPECT_EQ(A->Height(), B->Height());
  int worst = 0;
  for (Integer y = 0; y < A->Height(); ++y)
    for (Integer x = 0; x < A->Width(); ++x) {
      TAlphaColorRec a = TAlphaColorRec::Create(PixelAt(A, x, y)), b = TAlphaColorRec::Create(PixelAt(B, x, y));
      // The Byte channels are promoted to int before subtracting, so 10 - 200 gives -190 and
      // counts as 190 instead of wrapping. Alpha is compared like the colours. The result stays 0
      // when there are no pixels.
      worst = std::max({worst, std::abs(a.R - b.R), std::abs(a.G - b.G), std::abs(a.B - b.B), std::abs(a.A - b.A)});
    }
  return worst;
}

TObjectPtr<TBitmap> Decode(const TBytes& ABytes, const TImageDecodeBudget& ABudget = {}) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  // The budget has to be in place before loading, because the decoder holds the declared size
  // against it. A failed load throws through this function, and the smart pointer frees the
  // bitmap.
  bitmap->SetDecodeBudget(ABudget);
  TBytesStream stream(ABytes);
  bitmap->LoadFromStream(&stream);
  return bitmap;
}

TBytes Encode(TBitmap* ABitmap, const std::string& AExtension, Integer AQuality = 90) {
  TBytesStream stream;
  ABitmap->SaveToStream(&stream, AExtension, AQuality);
  return stream.Bytes();
}

std::string ToHex(const TBytes& ABytes) {
  static const char* const digits = "0123456789ABCDEF";
  std::string hex;
  for (Byte b : ABytes) {
    // High half first, in upper case: the byte 0x89 becomes 89, the same spelling as the hex text
    // written out in the form tests.
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// One folder for the whole run, removed when the tests end.
std::string TempFile(const std::string& AName) {
  // A static local, so the folder is made by the first call and removed at program exit. Tests
  // share it: a name used again means the same file, as with image.tif, which MakeTiff writes
  // afresh on each call.
  static TestFiles::TTempFolder folder("korvane-bitmap");
  return folder / AName;
}

TEST(BitmapTest, MappedScanlinesAreTopFirstBGRARows) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create(3, 2));
  TBitmapData data;
  ASSERT_TRUE(bitmap->Map(TMapAccess::Write, data));
  // Three pixels of 4 bytes, with no padding between the rows.
  EXPECT_EQ(12, data.Pitch);
  EXPECT_EQ(TPixelFormat::BGRA, data.PixelFormat);
  // The refused call gets the same data variable on purpose: the lines below still write through
  // it, so a failed Map must leave the open map's description untouched.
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
  // The bytes 10, 20, 30, 40 at offsets 8 to 11 of row 1 read back as one number with blue lowest
  // and alpha highest, 0x40302010. The pixel above it is still 0, which shows that row 1 is the
  // lower row.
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
  // Nothing was written through the second map. Access that allows writing is enough to count as a
  // change, and it is reported once for the whole Map and Unmap pair.
  EXPECT_EQ(1, changes);
}

// Two threads save one bitmap whose pixels were not used since it was
// sized: the pixels are made once, both savings read them while they live
// and give the same picture, every pixel 0.
TEST(BitmapTest, TwoThreadsSaveASizedUntouchedBitmapAtOnce) {
  TObjectPtr<TBitmap> cleared(TBitmap::Create(512, 512));
  // The reference gets its zeros by an explicit Clear, while the bitmaps in the loop are left as
  // their constructor made them, so the first use of their pixels happens inside the two savings.
  cleared->Clear(0);
  const TBytes expected = Encode(cleared.get(), ".bmp");
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    TObjectPtr<TBitmap> bitmap(TBitmap::Create(512, 512));
    std::latch start(2);
    TBytes saved[2];
    const auto save = [&](int AIndex) {
      // Both threads leave the latch together, so that their first use of the pixels overlaps.
      // Whether it really does depends on timing, hence the eight rounds, each with a new bitmap.
      start.arrive_and_wait();
      // Each thread writes its own element, and the results are compared after join, so the test
      // adds no data race of its own.
      saved[AIndex] = Encode(bitmap.get(), ".bmp");
    };
    std::thread other(save, 1);
    save(0);
    other.join();
    EXPECT_EQ(expected, saved[0]);
    EXPECT_EQ(expected, saved[1]);
  }
}

TEST(BitmapTest, FlipsMoveEveryPixel) {
  auto bitmap = Gradient(5, 3);
  auto original = Gradient(5, 3);
  bitmap->FlipVertical();
  for (Integer y = 0; y < 3; ++y)
    for (Integer x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(original.get(), x, 2 - y), PixelAt(bitmap.get(), x, y));
  // The second vertical flip has to restore the picture, since the horizontal flip is then
  // compared with the untouched original. Row y comes from row 2 - y and column x from column 4 -
  // x, so the middle row and the middle column stay in place.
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
  // Both hooks note the call and then hand it on to TBitmap, which does the real work. Without the
  // inherited call the bitmap would not get its new storage, and the checks after the change would
  // fail.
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
  // Steps holds nothing from the construction, because virtual calls made by a base class
  // constructor do not reach the overrides of a derived class. The old image must be released
  // before the new one is made.
  EXPECT_EQ((std::vector<std::string>{"release", "recreate " + std::to_string(static_cast<int>(TPixelFormat::RGBA32F))}),
            bitmap.Steps);
  // Four channels of 32 bits make 16 bytes a pixel, and three such pixels make a line of 48.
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
  // The 9 was byte 47 of row 1, the last byte of pixel 2. The vertical flip takes it to row 0, and
  // the horizontal one moves pixel 2 to pixel 0, so it lands at 47 - 32 = 15. Had single bytes
  // been mirrored instead of pixels, it would be at 0.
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
  // The copy was BGRA by default and takes over the format with the pixels. This also shows that
  // the refused change to None left the source's format alone.
  EXPECT_EQ(TPixelFormat::RGBA32F, copy.PixelFormat());
}

TEST(BitmapTest, ClearAssignResizeAndEmptiness) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  EXPECT_TRUE(bitmap->IsEmpty());
  TBitmapData data;
  // Mapping an empty bitmap returns false and does not throw, so callers have to look at the
  // result before using data.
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
  // Assigning nullptr is the way to empty a bitmap, and not an error.
  copy->Assign(nullptr);
  EXPECT_TRUE(copy->IsEmpty());
  EXPECT_THROW(bitmap->SetSize(MaxBitmapSize + 1, 1), EBitmapSizeTooBig);
}

// AssignResized gives what Assign and Resize give; it resamples into the
// bitmap's own memory only when no other bitmap shares it.
TEST(BitmapTest, AssignResizedIsAssignThenResizeAndWritesOnlyUnsharedMemory) {
  TObjectPtr<TBitmap> source(TBitmap::Create(5, 3));
  TBitmapData data;
  ASSERT_TRUE(source->Map(TMapAccess::Write, data));
  // The factor grows from 1 to 15, giving fifteen different colours. The largest product, 0x0B1327
  // * 15 = 0xA61F49, still fits in 24 bits, so it never reaches the alpha byte and the pixels stay
  // opaque.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) data.SetPixel(x, y, 0xFF000000u | static_cast<TAlphaColor>(0x0B1327 * (y * 5 + x + 1)));
  source->Unmap(data);
  // A scale other than the usual one, so that the comparison of BitmapScale below can tell whether
  // AssignResized carries it over as Assign does.
  source->SetBitmapScale(2);
  // Gives the address of a bitmap's pixels, or null when it cannot be mapped. The map is closed
  // before the return, so the address serves to tell memory blocks apart and must not be read
  // through. The cast on nullptr gives both returns one type, as a lambda's deduced result needs.
  auto mapped = [](TBitmap* B) {
    TBitmapData d;
    if (!B->Map(TMapAccess::Read, d)) return static_cast<Byte*>(nullptr);
    auto* p = static_cast<Byte*>(d.Data);
    B->Unmap(d);
    return p;
  };
  // Larger, smaller, the source's own size, and a width of 0, which leaves no pixels.
  const struct {
    Integer Width, Height;
  } sizes[] = {{8, 6}, {2, 2}, {5, 3}, {0, 4}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.Width << " x " << size.Height);
    TObjectPtr<TBitmap> expected(TBitmap::Create());
    expected->Assign(source.get());
    expected->Resize(size.Width, size.Height);
    // Into a fresh bitmap, into one sharing another's pixels, into its own.
    TObjectPtr<TBitmap> target(TBitmap::Create());
    target->AssignResized(source.get(), size.Width, size.Height);
    ASSERT_EQ(expected->Width(), target->Width());
    ASSERT_EQ(expected->Height(), target->Height());
    EXPECT_EQ(expected->BitmapScale(), target->BitmapScale());
    EXPECT_EQ(0, MaxChannelDifference(expected.get(), target.get()));
    TObjectPtr<TBitmap> other(TBitmap::Create(size.Width, size.Height));
    other->Clear(0xFF00FF00);
    // Without pixels there is no colour at (0, 0) to read and no memory to compare, so the empty
    // size ends here.
    if (size.Width == 0) continue;
    // The target now shares the pixels of the green bitmap. Resampling straight into them would
    // show up in the other bitmap, which is checked after the call.
    target->Assign(other.get());
    target->AssignResized(source.get(), size.Width, size.Height);
    EXPECT_EQ(0, MaxChannelDifference(expected.get(), target.get()));
    EXPECT_EQ(0xFF00FF00u, PixelAt(other.get(), 0, 0)) << "a shared table is left alone";
    // At 5 x 3 nothing needs resampling, so the checks on memory are made with the two sizes that
    // do.
    if (size.Width != 5) {
      Byte* again = mapped(target.get());
      TObjectPtr<TBitmap> holder(TBitmap::Create());
      // The holder makes the target's memory shared. It also keeps the old block alive during the
      // next call, so a newly allocated block cannot get the same address by chance and the
      // comparison of the two addresses means something.
      holder->Assign(target.get());
      target->AssignResized(source.get(), size.Width, size.Height);
      EXPECT_NE(again, mapped(target.get())) << "memory shared with another bitmap is not written";
      holder.reset();
      Byte* sole = mapped(target.get());
      // Wipes the old picture while the target is alone with its memory. The equal pixels found
      // afterwards must then come from a new resampling, and not from a call that did nothing.
      target->Clear(0);
      target->AssignResized(source.get(), size.Width, size.Height);
      EXPECT_EQ(sole, mapped(target.get())) << "its own memory is reused";
      EXPECT_EQ(0, MaxChannelDifference(expected.get(), target.get()));
    }
  }
  // A failure leaves the bitmap as it was.
  TObjectPtr<TBitmap> kept(TBitmap::Create(2, 2));
  kept->Clear(0xFF123456);
  EXPECT_THROW(kept->AssignResized(source.get(), MaxBitmapSize + 1, 2), EBitmapSizeTooBig);
  TObjectPtr<TBitmap> floats(TBitmap::Create(2, 2));
  floats->SetPixelFormat(TPixelFormat::RGBA32F);
  EXPECT_THROW(kept->AssignResized(floats.get(), 4, 4), EInvalidOpException);
  ASSERT_EQ(2, kept->Width());
  EXPECT_EQ(0xFF123456u, PixelAt(kept.get(), 1, 1));
}

// An assigned bitmap shares its source's pixels; whichever of the two is
// then changed, by any way of changing pixels, the other keeps its image.
TEST(BitmapTest, ChangesAfterAssignStayInTheChangedBitmap) {
  const struct {
    const char* Name;
    // Gets the bitmap to change by reference and must leave it with a different picture or size;
    // the test checks that too. SetSize with the current size is therefore expected to alter the
    // pixels.
    std::function<void(TBitmap&)> Change;
  } changes[] = {
      {"map for writing",
       [](TBitmap& B) {
         TBitmapData data;
         ASSERT_TRUE(B.Map(TMapAccess::ReadWrite, data));
         data.SetPixel(1, 0, 0xFF00FF00);
         B.Unmap(data);
       }},
      {"clear", [](TBitmap& B) { B.Clear(0xFF0000FF); }},
      {"same size again", [](TBitmap& B) { B.SetSize(B.Width(), B.Height()); }},
      {"flip vertically", [](TBitmap& B) { B.FlipVertical(); }},
      {"flip horizontally", [](TBitmap& B) { B.FlipHorizontal(); }},
      {"resize", [](TBitmap& B) { B.Resize(2, 2); }},
      {"canvas", [](TBitmap& B) {
         ASSERT_TRUE(B.Canvas()->BeginScene());
         B.Canvas()->Clear(0xFFFFFFFF);
         B.Canvas()->EndScene();
       }},
  };
  for (const auto& change : changes) {
    for (const bool changeCopy : {true, false}) {
      SCOPED_TRACE(std::string(change.Name) + (changeCopy ? " of the copy" : " of the source"));
      TObjectPtr<TBitmap> source(TBitmap::Create(3, 2));
      TBitmapData data;
      ASSERT_TRUE(source->Map(TMapAccess::Write, data));
      // Six different shades of blue, 0x10 to 0x60, so that a flip in either direction gives a
      // picture that differs from the original.
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) data.SetPixel(x, y, 0xFF000000u | static_cast<TAlphaColor>(0x10 * (y * 3 + x + 1)));
      source->Unmap(data);
      TObjectPtr<TBitmap> copy(TBitmap::Create());
      copy->Assign(source.get());
      // Filled pixel by pixel and not with Assign, so the reference shares no memory with the two
      // bitmaps under test and cannot change along with them.
      TObjectPtr<TBitmap> original(TBitmap::Create(3, 2));
      ASSERT_TRUE(original->Map(TMapAccess::Write, data));
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) data.SetPixel(x, y, PixelAt(source.get(), x, y));
      original->Unmap(data);
      TBitmap& changed = changeCopy ? *copy : *source;
      TBitmap& kept = changeCopy ? *source : *copy;
      change.Change(changed);
      // The resize entry alone leaves a width other than 3, and the test on the width then skips
      // the pixel comparison, which needs equal sizes. The other entries keep 3 x 2 and must
      // differ in at least one channel, or the check on the kept bitmap would prove nothing.
      EXPECT_TRUE(changed.Width() != 3 || MaxChannelDifference(&changed, original.get()) != 0)
          << "the change took place";
      ASSERT_EQ(3, kept.Width());
      EXPECT_EQ(0, MaxChannelDifference(&kept, original.get()));
    }
  }
  // A copy taken while the source is mapped for writing does not see the
  // writes that follow.
  TObjectPtr<TBitmap> source(TBitmap::Create(2, 2));
  TObjectPtr<TBitmap> copy(TBitmap::Create());
  TBitmapData data;
  ASSERT_TRUE(source->Map(TMapAccess::Write, data));
  // The open map already gives write access to the source's pixels, so sharing them at this point
  // would let the next line change the copy as well.
  copy->Assign(source.get());
  data.SetPixel(0, 0, 0xFFFFFFFF);
  source->Unmap(data);
  EXPECT_EQ(0u, PixelAt(copy.get(), 0, 0));
  EXPECT_EQ(0xFFFFFFFFu, PixelAt(source.get(), 0, 0));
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
  // JPEG has no alpha channel and is lossy, so its case is opaque and allows a difference. PNG is
  // the one tried with an alpha below 255.
  const TCase cases[] = {
      {".png", 200, 0, "\x89PNG"},
      {".bmp", 255, 0, "BM"},
      {".jpg", 255, 12, "\xFF\xD8\xFF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Extension);
    auto original = Gradient(33, 17, c.Alpha);
    TBytes bytes = Encode(original.get(), c.Extension, 95);
    // The longest signature below has 4 bytes, so this has to hold before memcmp reads them.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(0, std::memcmp(bytes.data(), c.Magic, std::strlen(c.Magic)));
    auto decoded = Decode(bytes);
    EXPECT_LE(MaxChannelDifference(original.get(), decoded.get()), c.Tolerance);
  }
}

// An image reads from any stream that reads, whether or not it can tell
// its size; no data at all is refused there as well.
TEST(BitmapTest, ImagesReadFromStreamsThatCannotTellTheirSize) {
  auto original = Gradient(33, 17, 200);
  const TBytes png = Encode(original.get(), ".png");
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    kind.Through(png, [&](TStream* S) {
      TObjectPtr<TBitmap> bitmap(TBitmap::Create());
      bitmap->LoadFromStream(S);
      EXPECT_EQ(0, MaxChannelDifference(original.get(), bitmap.get()));
    });
    kind.Through({}, [&](TStream* S) {
      auto bitmap = Gradient(3, 3);
      // Written as try and catch because the message is checked along with the type. The bitmap
      // starts as 3 x 3 to show that the failed load leaves it as it was.
      try {
        bitmap->LoadFromStream(S);
        ADD_FAILURE() << "no data was read as an image";
      } catch (const EBitmapLoadingFailed& E) {
        EXPECT_EQ("The image data is empty", E.Message());
      }
      EXPECT_EQ(3, bitmap->Width());
    });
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
  // A file that is not there is reported with the same exception type as content that cannot be
  // decoded.
  EXPECT_THROW(loaded->LoadFromFile(TempFile("missing.png")), EBitmapLoadingFailed);
}

TEST(BitmapTest, GifFirstFrameDecodesThroughThePalette) {
  std::vector<uint8_t> indices;
  for (int i = 0; i < 30 * 20; ++i) indices.push_back(static_cast<uint8_t>(i * 7));
  auto bitmap = Decode(ImageTestData::MakeGif(30, 20, indices));
  ASSERT_EQ(30, bitmap->Width());
  ASSERT_EQ(20, bitmap->Height());
  // The samples take in both sides of the first row's end, 29 and 30, and the last pixel, 599.
  // Pixel 311 is at (11, 10); its index is 311 * 7 = 2177, which is 129 as a byte, so its colour
  // must be (129, 126, 64).
  for (int i : {0, 1, 29, 30, 311, 599}) {
    const uint8_t p = indices[static_cast<size_t>(i)];
    EXPECT_EQ(AlphaColorFromRGBA(p, static_cast<Byte>(255 - p), static_cast<Byte>(p / 2)),
              PixelAt(bitmap.get(), i % 30, i / 30))
        << "pixel " << i;
  }
}

// An RGBA TIFF of the bitmap's pixels written by libtiff, one strip.
TBytes MakeTiff(TBitmap* ABitmap, uint16_t ACompression = COMPRESSION_NONE) {
  const std::string path = TempFile("image.tif");
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(nullptr, tiff);
  if (!tiff) return {};
  const Integer w = ABitmap->Width(), h = ABitmap->Height();
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, ACompression);
  // Declares the fourth sample as an alpha that the colours have not been multiplied by; that is
  // why the reader does the multiplication when loading.
  uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, h);
  std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
  for (Integer y = 0; y < h; ++y) {
    for (Integer x = 0; x < w; ++x) {
      TAlphaColorRec c = TAlphaColorRec::Create(PixelAt(ABitmap, x, y));
      row[x * 4 + 0] = c.R;
      row[x * 4 + 1] = c.G;
      row[x * 4 + 2] = c.B;
      row[x * 4 + 3] = c.A;
    }
    EXPECT_EQ(1, TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0));
  }
  // Closing writes out what libtiff still holds, the image directory included, so the file must
  // not be read before this.
  TIFFClose(tiff);
  TFileStream file(path, fmOpenRead);
  TBytes bytes(static_cast<size_t>(file.Size()));
  file.ReadBuffer(bytes.data(), file.Size());
  return bytes;
}

TEST(BitmapTest, TiffDecodesWithAlphaTopRowFirst) {
  auto original = Gradient(13, 6, 128);
  auto loaded = Decode(MakeTiff(original.get()));
  // The reader premultiplies by alpha (128 here): one unit of rounding.
  EXPECT_LE(MaxChannelDifference(original.get(), loaded.get()), 1);
}

// Hostile input: every case is refused with the bitmap exception, and the
// bitmap keeps its previous content.
TEST(BitmapTest, BadImageDataIsRefused) {
  auto png = Encode(Gradient(16, 16).get(), ".png");
  auto jpg = Encode(Gradient(16, 16).get(), ".jpg");
  auto bmp = Encode(Gradient(16, 16).get(), ".bmp");
  // Takes its argument by value, so the complete file remains intact for the other cases made from
  // it.
  auto half = [](TBytes ABytes) {
    ABytes.resize(ABytes.size() / 2);
    return ABytes;
  };
  // A PNG whose header claims 20000 x 20000 pixels.
  TBytes hugePng = png;
  // PNG stores the width at offset 16 and the height at 20, highest byte first: 00 00 4E 20 is
  // 20000.
  hugePng[16] = 0, hugePng[17] = 0, hugePng[18] = 0x4E, hugePng[19] = 0x20;
  hugePng[20] = 0, hugePng[21] = 0, hugePng[22] = 0x4E, hugePng[23] = 0x20;
  // A BMP claiming 16385 pixels across.
  TBytes wideBmp = bmp;
  // BMP stores the width at offset 18, lowest byte first: 01 40 is 0x4001, or 16385.
  wideBmp[18] = 0x01, wideBmp[19] = 0x40, wideBmp[20] = 0, wideBmp[21] = 0;
  // A little-endian TIFF header pointing past its end.
  TBytes badTiff{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F};
  // A GIF claiming 60000 x 60000 pixels.
  TBytes hugeGif = ImageTestData::MakeGif(2, 2, {1, 2, 3, 4});
  // The screen size of a GIF follows its 6-byte signature as two 16-bit numbers, lowest byte
  // first: 60 EA is 0xEA60, or 60000.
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

namespace {

// Writes the lowest byte first whatever the machine's own order is, and drops everything above 16
// bits: 16127, or 0x3EFF, becomes FF 3E. The hand-made BMP, GIF and TIFF files are all built on
// this.
void Put16(TBytes& AOut, uint32_t AValue) {
  AOut.push_back(static_cast<Byte>(AValue));
  AOut.push_back(static_cast<Byte>(AValue >> 8));
}

void Put32(TBytes& AOut, uint32_t AValue) {
  Put16(AOut, AValue & 0xFFFF);
  Put16(AOut, AValue >> 16);
}

// Overwrites four bytes that are already there, lowest first, for fields whose value is known once
// the rest is written. AAt + 3 must lie within the data, as nothing here makes it longer.
void Patch32(TBytes& AOut, size_t AAt, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) AOut[AAt + i] = static_cast<Byte>(AValue >> (8 * i));
}

// A BMP as writers make them: file header, info header of AHeaderSize bytes
// (bit masks inside it from 56 bytes on, after it for 40 bytes with bit
// fields), palette, then the rows as given (file order) padded to 4 bytes.
struct TBmpSpec {
  int HeaderSize = 40;
  int Bpp = 24;
  int32_t Width = 3;
  // A negative height declares the top row first. MakeBmp writes Rows as they stand, so a case
  // that negates the height has to reorder its rows itself.
  int32_t Height = 2;
  uint32_t Compression = 0;
  // With a 40-byte header and compression 3 there must be at least three entries, since MakeBmp
  // then reads them by index. Longer headers take a missing one as 0, which for the fourth means
  // no alpha mask.
  std::vector<uint32_t> Masks = {};    // red, green, blue[, alpha]
  std::vector<uint32_t> Palette = {};  // 0xRRGGBB
  std::vector<TBytes> Rows = {};
};

TBytes MakeBmp(const TBmpSpec& S) {
  TBytes out{'B', 'M'};
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);  // pixel offset, patched below
  // The 12-byte header keeps its sides in 16 bits and has no compression field, so it cannot share
  // the branch below.
  if (S.HeaderSize == 12) {
    Put32(out, 12);
    Put16(out, static_cast<uint32_t>(S.Width));
    Put16(out, static_cast<uint32_t>(S.Height));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(S.Bpp));
  } else {
    Put32(out, static_cast<uint32_t>(S.HeaderSize));
    Put32(out, static_cast<uint32_t>(S.Width));
    Put32(out, static_cast<uint32_t>(S.Height));
    Put16(out, 1);
    Put16(out, static_cast<uint32_t>(S.Bpp));
    Put32(out, S.Compression);
    // Twenty zero bytes for the remaining fields, which complete the 40 bytes of the basic info
    // header.
    for (int i = 0; i < 5; ++i) Put32(out, 0);
    // In the longer headers the four masks take bytes 40 to 55, and the resize below fills the
    // rest with zeros: 68 of them for a header of 124 bytes. With 40 bytes that resize changes
    // nothing, and the masks follow the header instead.
    if (S.HeaderSize > 40)
      for (size_t i = 0; i < 4; ++i) Put32(out, i < S.Masks.size() ? S.Masks[i] : 0);
    out.resize(14 + static_cast<size_t>(S.HeaderSize), 0);
    if (S.HeaderSize == 40 && S.Compression == 3)
      for (size_t i = 0; i < 3; ++i) Put32(out, S.Masks[i]);
  }
  for (uint32_t c : S.Palette) {
    out.insert(out.end(), {Byte(c), Byte(c >> 8), Byte(c >> 16)});
    // Palette entries are blue, green, red and a spare byte, except after the 12-byte header,
    // where the spare byte is left out.
    if (S.HeaderSize != 12) out.push_back(0);
  }
  // The pixels start where the data ends now: at 54 for a 40-byte header alone, and at 70 with a
  // palette of four entries.
  Patch32(out, 10, static_cast<uint32_t>(out.size()));
  for (const TBytes& row : S.Rows) {
    const size_t start = out.size();
    out.insert(out.end(), row.begin(), row.end());
    // Rounds the row up to a multiple of 4 bytes: three pixels of 24 bits take 9 bytes and get 3
    // zeros, and a row of 4 stays as it is.
    out.resize(start + (row.size() + 3) / 4 * 4, 0);
  }
  Patch32(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace

namespace {

// Colours in file order, without alpha: 0xFFFF0000, which is red, becomes 00 00 FF.
TBytes Bgr(TAlphaColor AColor) { return {Byte(AColor), Byte(AColor >> 8), Byte(AColor >> 16)}; }
TBytes Cat(std::initializer_list<TBytes> AParts) {
  TBytes out;
  for (const TBytes& p : AParts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
TBytes Bgra(TAlphaColor AColor) { return {Byte(AColor), Byte(AColor >> 8), Byte(AColor >> 16), Byte(AColor >> 24)}; }

// Our own BMP reader over the layouts writers produce; every case is 3 x 2
// pixels, expected top row first.
TEST(BitmapTest, BmpLayoutsDecodeToTheirPixels) {
  constexpr TAlphaColor R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, W = 0xFFFFFFFF, K = 0xFF000000;
  const std::vector<uint32_t> palette{0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  auto le16 = [](std::initializer_list<uint32_t> AValues) {
    TBytes out;
    for (uint32_t v : AValues) Put16(out, v);
    return out;
  };
  struct TCase {
    const char* Name;
    // The 16-bit cases include a middle grey to check how channels widen to 8 bits. In 0x4210 each
    // 5-bit channel is 16 of 31, which becomes 0x84. In 0x8410 green has 6 bits and is 32 of 63,
    // which becomes 0x82. Palette rows pack their indices from the high bits down: 0x37, 0x00 is
    // 3, 7, 0, and the top three bits of 0xA0 are 1, 0, 1.
    TBmpSpec Spec;
    std::vector<TAlphaColor> Expected;
  } cases[] = {
      {"24 bits, bottom row first", {.Rows = {Cat({Bgr(W), Bgr(K), Bgr(R)}), Cat({Bgr(R), Bgr(G), Bgr(B)})}},
       {R, G, B, W, K, R}},
      {"24 bits, top row first (negative height)",
       {.Height = -2, .Rows = {Cat({Bgr(R), Bgr(G), Bgr(B)}), Cat({Bgr(W), Bgr(K), Bgr(R)})}},
       {R, G, B, W, K, R}},
      {"8-bit palette; an index past it is black", {.Bpp = 8, .Palette = palette, .Rows = {{3, 7, 0}, {0, 1, 2}}},
       {R, G, B, W, K, R}},
      {"4-bit palette", {.Bpp = 4, .Palette = palette, .Rows = {{0x37, 0x00}, {0x01, 0x20}}}, {R, G, B, W, K, R}},
      {"1-bit palette", {.Bpp = 1, .Palette = {0x000000, 0xFFFFFF}, .Rows = {{0x20}, {0xA0}}}, {W, K, W, K, K, W}},
      {"12-byte header, 3-byte palette entries",
       {.HeaderSize = 12, .Bpp = 8, .Palette = palette, .Rows = {{3, 7, 0}, {0, 1, 2}}},
       {R, G, B, W, K, R}},
      {"16 bits 5-5-5", {.Bpp = 16, .Rows = {le16({0x7FFF, 0x4210, 0}), le16({0x7C00, 0x03E0, 0x001F})}},
       {R, G, B, W, 0xFF848484, K}},
      {"16 bits 5-6-5 bit fields",
       {.Bpp = 16,
        .Compression = 3,
        .Masks = {0xF800, 0x07E0, 0x001F},
        .Rows = {le16({0xFFFF, 0x8410, 0}), le16({0xF800, 0x07E0, 0x001F})}},
       {R, G, B, W, 0xFF848284, K}},
      {"32 bits with the fourth byte all zero: opaque",
       {.Bpp = 32,
        .Rows = {Cat({Bgra(W & 0xFFFFFF), Bgra(0), Bgra(R & 0xFFFFFF)}),
                 Cat({Bgra(R & 0xFFFFFF), Bgra(G & 0xFFFFFF), Bgra(B & 0xFFFFFF)})}},
       {R, G, B, W, K, R}},
      {"32 bits with an alpha mask: alpha kept, zero too",
       {.HeaderSize = 108, .Bpp = 32, .Compression = 3, .Masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        .Rows = {Cat({Bgra(0), Bgra(0), Bgra(0)}), Cat({Bgra(0x80FF0000), Bgra(0x00123456), Bgra(B)})}},
       {0x80FF0000, 0x00123456, B, 0, 0, 0}},
      {"32 bits with the colours in other bit fields",
       {.HeaderSize = 124, .Bpp = 32, .Compression = 3, .Masks = {0xFF, 0xFF00, 0xFF0000},
        .Rows = {Cat({Bgra(0x00FF0000), Bgra(0x0000FF00), Bgra(0x000000FF)}),
                 Cat({Bgra(0x000000FF), Bgra(0x0000FF00), Bgra(0x00FF0000)})}},
       {R, G, B, B, G, R}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bitmap = Decode(MakeBmp(c.Spec));
    ASSERT_EQ(3, bitmap->Width());
    ASSERT_EQ(2, bitmap->Height());
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.Expected[i], PixelAt(bitmap.get(), i % 3, i / 3)) << "pixel " << i;
  }
}

// A GIF's first frame lands on its logical screen: interlaced rows in their
// places, the background colour around the frame when its index is above 0
// (transparent black otherwise), transparent pixels transparent black.
TEST(BitmapTest, GifFramesAreDrawnOnTheScreen) {
  // The colour expected for a palette index. It has to match the palette that MakeGif writes:
  // index 10 is (10, 245, 5).
  auto colour = [](int AIndex) {
    return AlphaColorFromRGBA(static_cast<Byte>(AIndex), static_cast<Byte>(255 - AIndex),
                              static_cast<Byte>(AIndex / 2));
  };
  std::vector<uint8_t> indices(5 * 11);
  // Indices 1 to 55, all different, so a row put in the wrong place by the interlacing cannot pass
  // for the right one.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i + 1);
  auto interlaced = Decode(ImageTestData::MakeGif(5, 11, indices, {.Interlaced = true}));
  for (int i = 0; i < 55; ++i) ASSERT_EQ(colour(i + 1), PixelAt(interlaced.get(), i % 5, i / 5)) << "pixel " << i;

  const std::vector<uint8_t> frame{10, 11, 12, 13};
  ImageTestData::TGifLayout layout{.ScreenWidth = 4, .ScreenHeight = 3, .Left = 1, .Top = 1};
  layout.Transparent = 12;
  auto placed = Decode(ImageTestData::MakeGif(2, 2, frame, layout));
  // The same frame again with the transparent index switched off and a background set: index 12
  // must now show its own colour, and the area around the frame that of index 9.
  layout.Transparent = -1;
  layout.Background = 9;
  auto onBackground = Decode(ImageTestData::MakeGif(2, 2, frame, layout));
  ASSERT_EQ(4, placed->Width());
  ASSERT_EQ(3, placed->Height());
  for (Integer y = 0; y < 3; ++y)
    for (Integer x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const bool inside = x >= 1 && x <= 2 && y >= 1;
      // Goes from a screen position back to one in the frame, whose corner is at (1, 1). Screen
      // pixel (1, 2) is entry (2 - 1) * 2 + 1 - 1 = 2, index 12, the one that is transparent in
      // the first picture.
      const int index = inside ? frame[static_cast<size_t>((y - 1) * 2 + x - 1)] : -1;
      EXPECT_EQ(inside ? (index == 12 ? 0u : colour(index)) : 0u, PixelAt(placed.get(), x, y));
      EXPECT_EQ(inside ? colour(index) : colour(9), PixelAt(onBackground.get(), x, y));
    }
}

// Offset of the first header segment with AMarker in a JPEG.
size_t JpegSegment(const TBytes& AJpeg, Byte AMarker) {
  // Starts behind the two bytes of the start marker. The walk reads segment headers and stops at
  // the first byte that is not 0xFF, so it finds markers up to the first scan, but none behind the
  // compressed data.
  size_t i = 2;
  while (i + 4 <= AJpeg.size() && AJpeg[i] == 0xFF) {
    if (AJpeg[i + 1] == AMarker) return i;
    // The length has its high byte first and counts itself but not the two marker bytes, hence the
    // extra 2: a length of 00 43 moves on by 69 bytes.
    i += 2 + (size_t{AJpeg[i + 2]} << 8 | AJpeg[i + 3]);
  }
  ADD_FAILURE() << "no segment " << int(AMarker);
  return 0;
}

// A PNG of the bitmap whose header declares another size (with its CRC).
TBytes PngDeclaring(TBitmap* ABitmap, uint32_t AWidth, uint32_t AHeight) {
  TBytes png = Encode(ABitmap, ".png");
  Patch32(png, 16, 0);
  // PNG numbers have the highest byte first, the reverse of what the Put helpers write, so the
  // first byte takes the shift by 24.
  for (int i = 0; i < 4; ++i) png[16 + i] = Byte(AWidth >> (24 - 8 * i)), png[20 + i] = Byte(AHeight >> (24 - 8 * i));
  // The checksum covers the chunk's type and its 13 data bytes, 17 bytes from offset 12, and is
  // stored right behind them at 29. With the old value left in, a reader that checks it could
  // refuse the file for that and never get to the size.
  const uint32_t crc = ZCrc32(0, &png[12], 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = Byte(crc >> (24 - 8 * i));
  return png;
}

// A 110-byte GIF: a 2-colour palette, one frame covering the screen and 78
// bytes of LZW data.
TBytes GifDeclaring(uint32_t AWidth, uint32_t AHeight) {
  TBytes gif{'G', 'I', 'F', '8', '9', 'a'};
  Put16(gif, AWidth), Put16(gif, AHeight);
  // The flag 0x80 announces a palette of two colours, black and white here, and 0x2C opens the
  // frame, whose left and top are 0.
  gif.insert(gif.end(), {0x80, 0, 0, 0, 0, 0, 255, 255, 255, 0x2C, 0, 0, 0, 0});
  Put16(gif, AWidth), Put16(gif, AHeight);
  // No flags for the frame, a starting code size of 2 bits, and one data block of 78 bytes. The
  // single 0 added after the data ends the chain of blocks.
  gif.insert(gif.end(), {0, 2, 78});
  gif.resize(gif.size() + 78, 0x55);
  gif.push_back(0);
  return gif;
}

// A 198-byte grey TIFF: header, nine directory entries, one strip of 76 bytes.
TBytes TiffDeclaring(uint32_t AWidth, uint32_t AHeight, uint16_t ACompression) {
  TBytes tiff{'I', 'I', 42, 0};
  Put32(tiff, 8);
  Put16(tiff, 9);
  auto entry = [&](uint16_t ATag, uint16_t AType, uint32_t AValue) {
    // Every entry holds one value. A 16-bit value sits in the low bytes of the 32-bit field, which
    // in this byte order come first, so a single Put32 serves both types, 3 and 4. Entries must be
    // added in rising order of their tags, as TIFF requires.
    Put16(tiff, ATag), Put16(tiff, AType), Put32(tiff, 1), Put32(tiff, AValue);
  };
  entry(256, 4, AWidth);
  entry(257, 4, AHeight);
  entry(258, 3, 8);
  entry(259, 3, ACompression);
  entry(262, 3, 1);
  // The strip starts right behind the directory: 8 bytes of header, 2 for the count, 9 entries of
  // 12 bytes and 4 for the next directory make 122, and 76 more bytes give 198. An added entry
  // would move both numbers.
  entry(273, 4, 122);
  entry(277, 3, 1);
  entry(278, 4, AHeight);
  entry(279, 4, 76);
  Put32(tiff, 0);
  tiff.resize(198, 0x78);
  return tiff;
}

// A 54-byte BMP header with the given sides and bits per pixel, no pixels.
TBytes BmpDeclaring(uint32_t AWidth, uint32_t AHeight, uint16_t ABpp) {
  TBytes bmp{'B', 'M'};
  // File size and pixel offset are both 54, so the pixels would start exactly where the file ends.
  // The zeros added below also stand for no compression.
  Put32(bmp, 54), Put32(bmp, 0), Put32(bmp, 54), Put32(bmp, 40);
  Put32(bmp, AWidth), Put32(bmp, AHeight), Put16(bmp, 1), Put16(bmp, ABpp);
  bmp.resize(54, 0);
  return bmp;
}

// Files built to make a decoder read out of bounds, shift too far or
// allocate far more than the file can hold: each is refused with the bitmap
// exception before its pixels are allocated.
TEST(BitmapTest, HostileHeadersAreRefused) {
  auto small = Gradient(16, 16);
  TBytes undefinedTable = Encode(small.get(), ".jpg");
  // The byte 6 past the marker names the first component's tables, DC in the high half and AC in
  // the low half, so 0x33 asks for number 3 of both.
  undefinedTable[JpegSegment(undefinedTable, 0xDA) + 6] = 0x33;  // first component: tables 3, never defined
  TBytes longDcCodes = Encode(small.get(), ".jpg");
  const size_t dht = JpegSegment(longDcCodes, 0xC4);
  ASSERT_EQ(0x00, longDcCodes[dht + 4]) << "the first table is DC table 0";
  size_t symbols = 0;
  // A table segment has its class and number at 4, sixteen counts of codes by length from 5 to 20,
  // and then the symbols from 21. The sum of the counts is therefore the number of symbols to
  // overwrite.
  for (size_t k = 5; k < 21; ++k) symbols += longDcCodes[dht + k];
  for (size_t k = 0; k < symbols; ++k) longDcCodes[dht + 21 + k] = 33;  // 33 extra bits per DC difference
  // As 4-byte pixels this would take about 1 GB, well over the 256 MiB that a budget allows at
  // most, although each side is below the 16385 refused elsewhere.
  const TBytes hugeGif = GifDeclaring(16127, 15934);
  ASSERT_EQ(110u, hugeGif.size());
  const TBytes hugeTiff = TiffDeclaring(16384, 16384, 1);
  ASSERT_EQ(198u, hugeTiff.size());
  // The two sides times the bits per pixel come to nearly 2^78, which does not fit in 64 bits, so
  // no check on the size can rest on that plain product.
  const TBytes hugeBmp = BmpDeclaring(0x7FFFFFFF, 0x7FFFFFFF, 65535);
  ASSERT_EQ(54u, hugeBmp.size());
  struct TCase {
    const char* Name;
    TBytes Data;
  } cases[] = {
      {"JPEG scan using an undefined Huffman table", undefinedTable},
      {"JPEG DC codes of 33 bits", longDcCodes},
      {"110-byte GIF of 16127 x 15934", hugeGif},
      {"110-byte GIF of 4000 x 4000 (within the budget, not in the data)", GifDeclaring(4000, 4000)},
      {"GIF frame beyond its screen", [] {
         TBytes gif = GifDeclaring(8, 8);
         gif[23] = 9;  // frame width 9 on a screen 8 wide
         return gif;
       }()},
      {"198-byte TIFF of 16384 x 16384", hugeTiff},
      {"198-byte uncompressed TIFF of 4096 x 4096", TiffDeclaring(4096, 4096, 1)},
      {"54-byte BMP of 0x7FFFFFFF pixels a side, 65535 bits a pixel", hugeBmp},
      {"54-byte BMP of 0x7FFFFFFF pixels a side, 32 bits a pixel", BmpDeclaring(0x7FFFFFFF, 0x7FFFFFFF, 32)},
      {"BMP of height -2^31", BmpDeclaring(16, 0x80000000, 24)},
      {"BMP of 4096 x 4096 without pixels", BmpDeclaring(4096, 4096, 24)},
      {"PNG of 20000 x 20000", PngDeclaring(small.get(), 20000, 20000)},
      {"PNG of 8000 x 8000 in a few hundred bytes", PngDeclaring(small.get(), 8000, 8000)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bitmap = Gradient(3, 3);
    TBytesStream stream(c.Data);
    EXPECT_THROW(bitmap->LoadFromStream(&stream), EBitmapLoadingFailed);
    EXPECT_EQ(3, bitmap->Width());
  }
}

// Data that ends before the image does fails; no partly decoded image is
// reported as loaded.
TEST(BitmapTest, DataShorterThanTheImageFails) {
  auto original = Gradient(64, 48, 255);
  std::vector<uint8_t> indices(64 * 48);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 13);
  const TBytes jpg = Encode(original.get(), ".jpg");
  struct TFile {
    const char* Name;
    TBytes Data;
  } files[] = {
      {"png", Encode(original.get(), ".png")},
      {"jpg", jpg},
      {"bmp", Encode(original.get(), ".bmp")},
      {"gif", ImageTestData::MakeGif(64, 48, indices)},
      {"tif", MakeTiff(original.get())},
      {"deflated tif", MakeTiff(original.get(), COMPRESSION_ADOBE_DEFLATE)},
  };
  for (const TFile& f : files) {
    SCOPED_TRACE(f.Name);
    // Needed for the cuts below to mean anything: once the whole file loads, a failure can be put
    // down to the missing end.
    ASSERT_EQ(64, Decode(f.Data)->Width()) << "the whole file decodes";
    for (int percent : {25, 50, 75, 90}) {
      SCOPED_TRACE(percent);
      // Multiplies before dividing, so the integer division loses less than one byte: 25 percent
      // of 1000 bytes is 250.
      TBytes cut(f.Data.begin(), f.Data.begin() + static_cast<ptrdiff_t>(f.Data.size() * percent / 100));
      EXPECT_THROW(Decode(cut), EBitmapLoadingFailed);
    }
  }
  // Well-formed ends too early: a JPEG scan closed by the end marker halfway,
  // a GIF whose LZW data ends after 20 of its 48 rows, a deflated TIFF strip
  // of 64 x 48 pixels holding a few bytes.
  TBytes closedEarly(jpg.begin(), jpg.begin() + static_cast<ptrdiff_t>(jpg.size() / 2));
  closedEarly.insert(closedEarly.end(), {0xFF, 0xD9});
  EXPECT_THROW(Decode(closedEarly), EBitmapLoadingFailed);
  EXPECT_THROW(Decode(ImageTestData::MakeGif(64, 48, std::vector<uint8_t>(indices.begin(), indices.begin() + 64 * 20))),
               EBitmapLoadingFailed);
  EXPECT_THROW(Decode(TiffDeclaring(64, 48, COMPRESSION_ADOBE_DEFLATE)), EBitmapLoadingFailed);
}

// Every decoder holds the declared size to the bitmap's budget; a budget
// can be lowered, never raised.
TEST(BitmapTest, TheDecodeBudgetIsHeldAndCanOnlyBeLowered) {
  auto original = Gradient(20, 10);
  std::vector<uint8_t> indices(200, 7);
  struct TFile {
    const char* Name;
    TBytes Data;
  } files[] = {
      {"png", Encode(original.get(), ".png")},         {"jpg", Encode(original.get(), ".jpg")},
      {"bmp", Encode(original.get(), ".bmp")},         {"gif", ImageTestData::MakeGif(20, 10, indices)},
      {"tif", MakeTiff(original.get())},
  };
  // The budget counts decoded pixels at 4 bytes each, 800 here, and not the length of the file.
  const Int64 bytes = 20 * 10 * 4;
  for (const TFile& f : files) {
    SCOPED_TRACE(f.Name);
    EXPECT_EQ(20, Decode(f.Data)->Width());
    // Both limits include their own value: side 20 and 800 bytes still load, while 19 or 799 is
    // refused. The last two calls set one limit each, so either must be enough to refuse the file.
    EXPECT_EQ(20, Decode(f.Data, {.MaxSide = 20, .MaxPixelBytes = bytes})->Width());
    EXPECT_THROW(Decode(f.Data, {.MaxSide = 19}), EBitmapLoadingFailed);
    EXPECT_THROW(Decode(f.Data, {.MaxPixelBytes = bytes - 1}), EBitmapLoadingFailed);
  }
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  bitmap->SetDecodeBudget({.MaxSide = 1 << 20, .MaxPixelBytes = Int64{1} << 40});
  EXPECT_EQ(MaxBitmapSize, bitmap->DecodeBudget().MaxSide);
  EXPECT_EQ(Int64{256} << 20, bitmap->DecodeBudget().MaxPixelBytes);
  // Negative limits are kept as 0, which leaves no room for an image.
  bitmap->SetDecodeBudget({.MaxSide = -5, .MaxPixelBytes = -5});
  EXPECT_EQ(0, bitmap->DecodeBudget().MaxSide);
  EXPECT_EQ(0, bitmap->DecodeBudget().MaxPixelBytes);
}

}  // namespace

namespace {

// A JPEG written by libjpeg from AWidth x AHeight pixels of AComponents bytes
// each (RGB, or CMYK stored as Adobe writes it), at quality 100.
TBytes MakeJpeg(const TBytes& APixels, int AWidth, int AHeight, bool ACmyk, bool AProgressive) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  // The standard handler of libjpeg ends the process on an error, so the input has to be right:
  // APixels must hold AWidth * AHeight pixels of 3 bytes, or of 4 for CMYK.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(AWidth);
  info.image_height = static_cast<JDIMENSION>(AHeight);
  info.input_components = ACmyk ? 4 : 3;
  info.in_color_space = ACmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on the input colour space, so that must be set before. They would also
  // overwrite the quality and the progressive mode, so those are set after, and all of it before
  // compression starts.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  if (AProgressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // The library takes a pointer to writable rows although it just reads them here, hence the
    // cast. Writing a row moves next_scanline on, which is what ends the loop.
    JSAMPROW row = const_cast<Byte*>(APixels.data()) + info.next_scanline * AWidth * info.input_components;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The address and length of the output are final once compression is finished. The library
  // allocated that memory with malloc and leaves it to the caller, so it is copied first and then
  // freed with free.
  TBytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Progressive and CMYK files (which the platform does not write) decode;
// a progressive file with hundreds of scans is refused.
TEST(BitmapTest, ProgressiveAndCmykJpegsDecode) {
  auto original = Gradient(40, 24);
  TBytes rgb;
  for (Integer y = 0; y < 24; ++y)
    for (Integer x = 0; x < 40; ++x) {
      TAlphaColorRec c = TAlphaColorRec::Create(PixelAt(original.get(), x, y));
      rgb.insert(rgb.end(), {c.R, c.G, c.B});
    }
  const TBytes progressive = MakeJpeg(rgb, 40, 24, false, true);
  EXPECT_LE(MaxChannelDifference(original.get(), Decode(progressive).get()), 8);

  // Adobe's CMYK: each colour is its ink value times black.
  TBytes cmyk;
  // Black is 200 in every pixel, so a colour of 255 must come out as 200 and one of 100 as 100 *
  // 200 / 255 = 78.
  for (size_t i = 0; i < rgb.size(); i += 3) cmyk.insert(cmyk.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 200});
  auto expected = Gradient(40, 24);
  TBitmapData data;
  expected->Map(TMapAccess::Write, data);
  for (Integer y = 0; y < 24; ++y)
    for (Integer x = 0; x < 40; ++x) {
      TAlphaColorRec c = TAlphaColorRec::Create(data.GetPixel(x, y));
      data.SetPixel(x, y, AlphaColorFromRGBA(Byte(c.R * 200 / 255), Byte(c.G * 200 / 255), Byte(c.B * 200 / 255)));
    }
  expected->Unmap(data);
  EXPECT_LE(MaxChannelDifference(expected.get(), Decode(MakeJpeg(cmyk, 40, 24, true, false)).get()), 8);

  // The last scan repeated 600 times before the end marker.
  size_t last = progressive.size() - 2;
  while (last > 0 && !(progressive[last] == 0xFF && progressive[last + 1] == 0xDA)) --last;
  // The search went backwards for FF DA. Compressed data puts a 0 behind each FF byte of its own,
  // so a match there is the header of a scan. A result of 0 would mean that none was found.
  ASSERT_GT(last, 0u);
  TBytes manyScans(progressive.begin(), progressive.end() - 2);
  // Each round adds the last scan from its header up to the end marker, which was cut off above
  // and is put back once after the loop.
  for (int i = 0; i < 600; ++i)
    manyScans.insert(manyScans.end(), progressive.begin() + static_cast<ptrdiff_t>(last), progressive.end() - 2);
  manyScans.insert(manyScans.end(), {0xFF, 0xD9});
  EXPECT_THROW(Decode(manyScans), EBitmapLoadingFailed);
}

}  // namespace

TEST(BitmapTest, FormsStoreTheBitmapAsPngBytes) {
  TObjectPtr<TPictureHolder> holder(TPictureHolder::Create(nullptr));
  // An empty bitmap writes nothing.
  EXPECT_EQ(std::string::npos, WriteComponentToText(holder.get()).find("PNG"));

  TObjectPtr<TBitmap> source = Gradient(5, 3, 128);
  holder->SetPicture(source.get());
  std::string text = WriteComponentToText(holder.get());
  ASSERT_NE(std::string::npos, text.find("Picture.PNG = {"));

  TObjectPtr<TPictureHolder> copy(TPictureHolder::Create(nullptr));
  int changes = 0;
  copy->Picture()->OnChange = [&](TObject*) { ++changes; };
  ReadComponentFromText(text, copy.get());
  EXPECT_EQ(0, MaxChannelDifference(source.get(), copy->Picture()));
  // Reading the whole picture counts as one change, however many steps it takes inside.
  EXPECT_EQ(1, changes);

  // An empty value empties the bitmap.
  ReadComponentFromText("object H: TPictureHolder\r\n  Picture.PNG = {}\r\nend", copy.get());
  EXPECT_TRUE(copy->Picture()->IsEmpty());
}

TEST(BitmapTest, BadBitmapBytesInAFormAreRefused) {
  TObjectPtr<TPictureHolder> holder(TPictureHolder::Create(nullptr));
  TObjectPtr<TBitmap> source = Gradient(4, 4);
  holder->SetPicture(source.get());
  // A PNG signature followed by garbage, and the first bytes of a valid
  // file cut short: both fail, and the bitmap keeps its pixels.
  std::string png = ToHex(Encode(source.get(), ".png"));
  // 80 hex digits are 40 bytes: the 8-byte signature, the complete 25-byte header chunk and 7
  // bytes of what follows. This file therefore fails on its missing data and not on its header.
  for (const std::string& hex : {std::string("89504E470D0A1A0A0000000D49484452DEADBEEF"), png.substr(0, 80)}) {
    SCOPED_TRACE(hex);
    EXPECT_THROW(ReadComponentFromText("object H: TPictureHolder\r\n  Picture.PNG = {" + hex + "}\r\nend",
                                       holder.get()),
                 EBitmapLoadingFailed);
    EXPECT_EQ(0, MaxChannelDifference(source.get(), holder->Picture()));
  }
  // A declared size beyond the bitmap's budget is refused before decoding.
  TImageDecodeBudget small;
  small.MaxSide = 2;
  // The limit goes to the bitmap inside the holder, which reading fills in place. The text below
  // holds the complete, valid 4 x 4 file, so its size against a limit of 2 is the reason left for
  // refusing it.
  holder->Picture()->SetDecodeBudget(small);
  EXPECT_THROW(ReadComponentFromText("object H: TPictureHolder\r\n  Picture.PNG = {" + png + "}\r\nend",
                                     holder.get()),
               EBitmapLoadingFailed);
}
