/*
 * Keeps an image as one table of pixel bytes, made at first use and shared between bitmaps until
 * one of them changes it. Readings go through Pixels, which makes missing bytes under a lock;
 * changes go through OwnPixels, which first copies a shared table, or put another table into
 * FBits. Map hands out a raw pointer into the table, so operations that would replace or rewrite
 * the pixels refuse a mapped bitmap first. They end in BitmapChanged, when size, format and pixels
 * agree again. Loading, saving and resampling hand plain bytes to the Detail functions.
 */
#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/graphics/Canvas.h"
#include "platform/objects/Filer.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TBitmap, "Korvane.Platform.Bitmap")

Integer PixelFormatBytes(TPixelFormat AFormat) {
  switch (AFormat) {
    case TPixelFormat::None: return 0;
    case TPixelFormat::RGB:
    case TPixelFormat::BGR: return 3;
    case TPixelFormat::RGBA:
    case TPixelFormat::BGRA:
    case TPixelFormat::BGR10_A2:
    case TPixelFormat::RGB10_A2:
    case TPixelFormat::RG16F:
    case TPixelFormat::R32F: return 4;
    case TPixelFormat::RGBA16:
    case TPixelFormat::RGBA16F:
    case TPixelFormat::RG32F: return 8;
    case TPixelFormat::RGBA32F: return 16;
    case TPixelFormat::BGR_565:
    case TPixelFormat::BGRA4:
    case TPixelFormat::BGR4:
    case TPixelFormat::BGR5_A1:
    case TPixelFormat::BGR5:
    case TPixelFormat::LA:
    case TPixelFormat::L16:
    case TPixelFormat::R16F: return 2;
    case TPixelFormat::L:
    case TPixelFormat::LA4:
    case TPixelFormat::A: return 1;
  }
  // Reached for a value outside the enumeration; like None it counts as 0 bytes, which
  // SetPixelFormat refuses.
  return 0;
}

// ---- TBitmapData ----

void* TBitmapData::GetScanline(Integer ARow) const {
  // A descriptor without Data, such as one reset by Unmap, fails here too instead of giving an
  // offset from null.
  if (!Data || ARow < 0 || ARow >= Height)
    throw EArgumentOutOfRangeException(Format("Scanline %d out of range (height %d)", {ARow, Height}));
  // The row is widened before the product: row 16383 of a 16384 wide RGBA32F bitmap starts at
  // 16383 * 262144 = 4294705152, beyond 32 bits.
  return static_cast<Byte*>(Data) + static_cast<ptrdiff_t>(ARow) * Pitch;
}

TAlphaColor TBitmapData::GetPixel(Integer AX, Integer AY) const {
  if (PixelFormat != TPixelFormat::BGRA) throw EInvalidOpException("Pixel colours are read from BGRA bitmaps only");
  if (AX < 0 || AX >= Width)
    throw EArgumentOutOfRangeException(Format("Pixel %d out of range (width %d)", {AX, Width}));
  TAlphaColor color;
  // GetScanline checks AY, so just AX is tested above. The bytes are copied because Data is
  // untyped memory.
  std::memcpy(&color, static_cast<const Byte*>(GetScanline(AY)) + static_cast<ptrdiff_t>(AX) * 4, 4);
  return color;
}

void TBitmapData::SetPixel(Integer AX, Integer AY, TAlphaColor AColor) {
  if (PixelFormat != TPixelFormat::BGRA) throw EInvalidOpException("Pixel colours are written to BGRA bitmaps only");
  if (AX < 0 || AX >= Width)
    throw EArgumentOutOfRangeException(Format("Pixel %d out of range (width %d)", {AX, Width}));
  std::memcpy(static_cast<Byte*>(GetScanline(AY)) + static_cast<ptrdiff_t>(AX) * 4, &AColor, 4);
}

// ---- TBitmap ----

TBitmap::TBitmap(Integer AWidth, Integer AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() {
  if (FCanvas) FCanvas->Free();
}

TCanvas* TBitmap::Canvas() {
  if (!FCanvas) FCanvas = TCanvas::Create(this);
  return FCanvas;
}

void TBitmap::CheckNotMapped(const char* AOperation) const {
  if (FMapped) throw EInvalidOpException(Format("Cannot %s a mapped bitmap", {AOperation}));
}

size_t TBitmap::ImageBytes() const {
  // Widened factor by factor: 16384 x 16384 pixels of 16 bytes are 4 GiB, too much for an Integer.
  return static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight) * static_cast<size_t>(BytesPerPixel());
}

bool TBitmap::HasPixels() const {
  std::lock_guard<std::mutex> lock(FBitsLock);
  return FBits != nullptr;
}

const TBytes& TBitmap::Pixels() const {
  static const TBytes none;
  // The pixel memory of a sized bitmap is made at first use, every byte 0,
  // once however many threads read the bitmap.
  std::lock_guard<std::mutex> lock(FBitsLock);
  // An empty bitmap keeps no table and reads as the static empty one. The returned reference holds
  // only until FBits is replaced, so it must not be kept across a change of the bitmap.
  if (!FBits && !IsEmpty()) FBits = std::make_shared<TBytes>(ImageBytes());
  return FBits ? *FBits : none;
}

// Gives a table that no other bitmap sees: a missing one is made as zeros, a shared one (use count
// above 1) is copied and the others keep the old. It takes no lock, so it must not run while
// another thread uses this bitmap. The copy moves the pixels, so pointers taken earlier may point
// into the other bitmap's table.
TBytes& TBitmap::OwnPixels() {
  if (!FBits)
    FBits = std::make_shared<TBytes>(ImageBytes());
  else if (FBits.use_count() > 1)
    FBits = std::make_shared<TBytes>(*FBits);
  return *FBits;
}

void TBitmap::NewPixels(size_t ASize) { FBits = std::make_shared<TBytes>(ASize); }

void TBitmap::SetSize(Integer AWidth, Integer AHeight) {
  // A resize may drop the table that a mapped TBitmapData still points into.
  CheckNotMapped("resize");
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  if (AWidth > MaxBitmapSize || AHeight > MaxBitmapSize)
    throw EBitmapSizeTooBig(Format("Bitmap size %d x %d too big (at most %d a side)", {AWidth, AHeight, MaxBitmapSize}));
  // A size is either positive on both sides or 0 x 0: SetSize(100, 0) gives 0 x 0.
  if (AWidth == 0 || AHeight == 0) AWidth = AHeight = 0;
  // Same size and sole owner: the memory is kept and zeroed. A shared table is dropped instead,
  // since zeroing it would blank the other bitmaps too.
  if (AWidth == FWidth && AHeight == FHeight && FBits && FBits.use_count() == 1) {
    std::fill(FBits->begin(), FBits->end(), Byte{0});
  } else {
    // The new pixels are made at first use.
    FBits.reset();
    FWidth = AWidth;
    FHeight = AHeight;
  }
  BitmapChanged();
}

void TBitmap::SetPixelFormat(TPixelFormat AValue) {
  if (AValue == FPixelFormat) return;
  // Tested before the image is released, so a refused format leaves the bitmap as it was. Setting
  // the current format again returned above with the pixels kept.
  if (PixelFormatBytes(AValue) <= 0) throw EArgumentException("A bitmap needs a pixel format");
  CheckNotMapped("change the pixel format of");
  // Both steps are virtual, so a subclass can let go of what it holds in the old format before the
  // new one is set. The change is reported after both.
  ReleaseImage();
  RecreateImage(AValue);
  BitmapChanged();
}

void TBitmap::ReleaseImage() { FBits.reset(); }

void TBitmap::RecreateImage(TPixelFormat AFormat) {
  FPixelFormat = AFormat;
  FBits.reset();  // made at first use
}

// Raises for drawing operations on pixels that are not BGRA.
static void CheckBGRA(TPixelFormat AFormat, const char* AOperation) {
  if (AFormat != TPixelFormat::BGRA)
    throw EInvalidOpException(Format("Cannot %s a bitmap whose pixels are not BGRA", {AOperation}));
}

void TBitmap::SetBitmapScale(Single AValue) {
  // Zero, negative and NaN values are ignored without an error, which keeps the scale above 0.
  if (AValue > 0) FBitmapScale = AValue;
}

bool TBitmap::Map(TMapAccess AAccess, TBitmapData& AData) {
  // One mapping at a time: a second Map fails until Unmap, even when both would just read.
  if (IsEmpty() || FMapped) return false;
  AData = TBitmapData{};
  // Reading leaves a shared table shared.
  AData.Data = AAccess == TMapAccess::Read ? const_cast<Byte*>(Pixels().data()) : OwnPixels().data();
  AData.Pitch = BytesPerLine();
  AData.Width = FWidth;
  AData.Height = FHeight;
  AData.PixelFormat = FPixelFormat;
  AData.Access = AAccess;
  FMapped = true;
  return true;
}

void TBitmap::Unmap(TBitmapData& AData) {
  // The data pointer tells whether AData belongs to the current mapping; a descriptor from another
  // bitmap or one already unmapped is ignored.
  if (!FMapped || AData.Data != Pixels().data()) return;
  FMapped = false;
  // Read before the reset below, which sets Access back to Read. FMapped is already false, so an
  // OnChange handler may map or resize the bitmap.
  const bool wrote = AData.Access != TMapAccess::Read;
  AData = TBitmapData{};
  if (wrote) BitmapChanged();
}

void TBitmap::Assign(TPersistent* ASource) {
  if (ASource == this) return;
  if (!ASource) {
    SetSize(0, 0);
    return;
  }
  if (auto* source = dynamic_cast<TBitmap*>(ASource)) {
    CheckNotMapped("assign to");
    // A source mapped for writing may still change: its pixels are copied.
    std::shared_ptr<TBytes> bits;
    {
      // Another thread reading the source may be making its pixels in Pixels at this moment. If
      // they are not made yet, the null pointer is taken over and each bitmap later makes its own
      // zeros.
      std::lock_guard<std::mutex> lock(source->FBitsLock);
      bits = source->FMapped && source->FBits ? std::make_shared<TBytes>(*source->FBits) : source->FBits;
    }
    // The budget, the canvas and OnChange are not taken from the source; they stay this bitmap's
    // own.
    FBits = std::move(bits);
    FPixelFormat = source->FPixelFormat;
    FWidth = source->FWidth;
    FHeight = source->FHeight;
    FBitmapScale = source->FBitmapScale;
    BitmapChanged();
    return;
  }
  inherited::Assign(ASource);
}

void TBitmap::Clear(TAlphaColor AColor) {
  CheckNotMapped("clear");
  if (FPixelFormat != TPixelFormat::BGRA) {
    // Without BGRA there is no known way to store a colour, so only 0 is accepted, as zero bytes
    // in whatever format.
    if (AColor != 0) CheckBGRA(FPixelFormat, "clear to a colour");
    if (FBits && FBits.use_count() == 1)
      std::fill(FBits->begin(), FBits->end(), Byte{0});
    else
      FBits.reset();  // zeros, made at first use
    BitmapChanged();
    return;
  }
  Byte pixel[4];
  std::memcpy(pixel, &AColor, 4);
  // Each byte is overwritten below, so a shared table is replaced by a fresh one; OwnPixels would
  // copy the old pixels for nothing.
  if (FBits && FBits.use_count() > 1) NewPixels(FBits->size());
  TBytes& bits = OwnPixels();
  for (size_t i = 0; i < bits.size(); i += 4) std::memcpy(&bits[i], pixel, 4);
  BitmapChanged();
}

void TBitmap::FlipVertical() {
  CheckNotMapped("flip");
  const size_t line = static_cast<size_t>(BytesPerLine());
  TBytes& bits = OwnPixels();
  // Swaps rows from the outside in: with 5 rows 0 and 4, then 1 and 3, while row 2 stays. An empty
  // bitmap starts with bottom at -1 and swaps nothing.
  for (Integer top = 0, bottom = FHeight - 1; top < bottom; ++top, --bottom)
    std::swap_ranges(bits.begin() + static_cast<ptrdiff_t>(top * line),
                     bits.begin() + static_cast<ptrdiff_t>((top + 1) * line),
                     bits.begin() + static_cast<ptrdiff_t>(bottom * line));
  BitmapChanged();
}

void TBitmap::FlipHorizontal() {
  CheckNotMapped("flip");
  const size_t bpp = static_cast<size_t>(BytesPerPixel());
  Byte* bits = OwnPixels().data();
  for (Integer y = 0; y < FHeight; ++y) {
    Byte* row = bits + static_cast<size_t>(y) * static_cast<size_t>(BytesPerLine());
    // FWidth is at least 1 here, because a bitmap with rows also has columns; otherwise the
    // unsigned subtraction would wrap. Whole pixels of bpp bytes are swapped, so the order of
    // bytes inside a pixel stays.
    for (size_t l = 0, r = static_cast<size_t>(FWidth) - 1; l < r; ++l, --r)
      std::swap_ranges(row + l * bpp, row + (l + 1) * bpp, row + r * bpp);
  }
  BitmapChanged();
}

void TBitmap::Resize(Integer AWidth, Integer AHeight) {
  CheckNotMapped("resize");
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  // Unlike SetSize, the same size keeps the content and reports no change.
  if (AWidth == FWidth && AHeight == FHeight) return;
  if (!IsEmpty() && AWidth != 0 && AHeight != 0) CheckBGRA(FPixelFormat, "resample");
  // With nothing to scale from or to, SetSize does the work: growing an empty bitmap gives
  // transparent pixels. This needs no BGRA, hence the condition on the check above.
  if (IsEmpty() || AWidth == 0 || AHeight == 0) {
    SetSize(AWidth, AHeight);
    return;
  }
  if (AWidth > MaxBitmapSize || AHeight > MaxBitmapSize)
    throw EBitmapSizeTooBig(Format("Bitmap size %d x %d too big (at most %d a side)", {AWidth, AHeight, MaxBitmapSize}));
  // The result needs a table of its own, since the old pixels are read while it is filled. If the
  // resample raises, the bitmap still has its old table and size.
  TBytes bits(static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 4);
  Detail::ResizePixels(Pixels().data(), FWidth, FHeight, bits.data(), AWidth, AHeight);
  FBits = std::make_shared<TBytes>(std::move(bits));
  FWidth = AWidth;
  FHeight = AHeight;
  BitmapChanged();
}

void TBitmap::AssignResized(TBitmap* ASource, Integer AWidth, Integer AHeight) {
  AWidth = std::max(AWidth, 0);
  AHeight = std::max(AHeight, 0);
  // A null source gives a blank bitmap of the size. A source that is this bitmap or is mapped gets
  // copied or shared by Assign first. The work is done in a temporary, so an error there comes
  // before this bitmap changes.
  if (!ASource || ASource == this || ASource->FMapped || ASource->IsEmpty() || AWidth == 0 || AHeight == 0 ||
      (AWidth == ASource->FWidth && AHeight == ASource->FHeight)) {
    // Nothing to resample: the two steps themselves.
    TObjectPtr<TBitmap> result(TBitmap::Create());
    result->Assign(ASource);
    result->Resize(AWidth, AHeight);
    Assign(result.get());
    return;
  }
  CheckNotMapped("assign to");
  CheckBGRA(ASource->FPixelFormat, "resample");
  if (AWidth > MaxBitmapSize || AHeight > MaxBitmapSize)
    throw EBitmapSizeTooBig(Format("Bitmap size %d x %d too big (at most %d a side)", {AWidth, AHeight, MaxBitmapSize}));
  const size_t bytes = static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight) * 4;
  // The local pointer counts as an owner too, so a use count of 2 means that no other bitmap
  // shares the table. If ASource shares it, the count is at least 3 and a new table is made, so
  // the resample does not write over its own input. The byte count is enough to match: 100 x 50
  // and 50 x 100 both need 20000 bytes, and size and format are set below.
  std::shared_ptr<TBytes> bits = FBits;
  if (!bits || bits.use_count() != 2 || bits->size() != bytes) bits = std::make_shared<TBytes>(bytes);
  Detail::ResizePixels(ASource->Pixels().data(), ASource->FWidth, ASource->FHeight, bits->data(), AWidth, AHeight);
  FBits = std::move(bits);
  FPixelFormat = TPixelFormat::BGRA;
  FWidth = AWidth;
  FHeight = AHeight;
  FBitmapScale = ASource->FBitmapScale;
  BitmapChanged();
}

void TBitmap::SetDecodeBudget(const TImageDecodeBudget& AValue) {
  const TImageDecodeBudget defaults;
  // A MaxSide of 100000 becomes 16384 and -5 becomes 0; with 0 the decoders refuse any image.
  FDecodeBudget.MaxSide = std::clamp(AValue.MaxSide, 0, defaults.MaxSide);
  FDecodeBudget.MaxPixelBytes = std::clamp<Int64>(AValue.MaxPixelBytes, 0, defaults.MaxPixelBytes);
}

void TBitmap::LoadFromFile(const std::string& AFileName) {
  std::unique_ptr<TFileStream> stream;
  try {
    stream = std::make_unique<TFileStream>(AFileName, fmOpenRead);
  } catch (const EFOpenError& E) {
    // A file that cannot be opened raises the same exception as bad image data, with the open
    // error's message.
    throw EBitmapLoadingFailed(E.Message());
  }
  ReadingFile(AFileName, [&] { LoadFromStream(stream.get()); });
}

void TBitmap::LoadFromStream(TStream* AStream) {
  if (!AStream) throw EBitmapLoadingFailed("No stream to load the bitmap from");
  CheckNotMapped("load");
  // Image files larger than this are refused before they are read.
  constexpr int64_t MaxImageFileSize = int64_t{512} << 20;
  // The stream need not tell its size (a pipe, a decompression stream):
  // it is read to its end in pieces.
  const int64_t remaining = KnownRest(AStream);
  // These two tests refuse early when the stream tells its size. For other streams ReadRest
  // applies the same limit, and the test on data finds that nothing was left.
  if (remaining == 0) throw EBitmapLoadingFailed("The image data is empty");
  if (remaining > MaxImageFileSize)
    throw EBitmapLoadingFailed(Format("The image data is too large (%d bytes)", {remaining}));
  TBytes data;
  if (!ReadRest(AStream, MaxImageFileSize, data))
    throw EBitmapLoadingFailed(Format("The image data is too large (more than %d bytes)", {MaxImageFileSize}));
  if (data.empty()) throw EBitmapLoadingFailed("The image data is empty");
  Integer width = 0, height = 0;
  TBytes pixels;
  // Decodes into locals, so an exception leaves the old image in place. After it the bitmap is
  // BGRA whatever its format was, and bitmaps sharing the old table keep it.
  Detail::DecodeImage(data.data(), data.size(), FDecodeBudget, width, height, pixels);
  FBits = std::make_shared<TBytes>(std::move(pixels));
  FPixelFormat = TPixelFormat::BGRA;
  FWidth = width;
  FHeight = height;
  BitmapChanged();
}

void TBitmap::DefineProperties(TFiler* AFiler) {
  inherited::DefineProperties(AFiler);
  AFiler->DefineBinaryProperty(
      "PNG",
      [this](TStream* AStream) {
        // Tested here because LoadFromStream raises on empty data, while an empty property value
        // stands for an empty bitmap.
        if (AStream->Size() - AStream->Position() <= 0)
          SetSize(0, 0);
        else
          LoadFromStream(AStream);
      },
      [this](TStream* AStream) { SaveToStream(AStream, ".png"); },
      !IsEmpty() && FPixelFormat == TPixelFormat::BGRA);
}

void TBitmap::SaveToFile(const std::string& AFileName, Integer AQuality) {
  if (FPixelFormat != TPixelFormat::BGRA) throw EBitmapSavingFailed("Only BGRA bitmaps are saved");
  TBytes output;
  // The encoding is finished before the file is written, so an unknown extension, an empty bitmap
  // or a failed encoding raises with no write begun.
  Detail::EncodeImage(ExtractFileExt(AFileName), Pixels().data(), FWidth, FHeight, AQuality, output);
  WriteFileReplacing(AFileName, [&output](TStream* AFile) {
    AFile->WriteBuffer(output.data(), static_cast<int64_t>(output.size()));
  });
}

void TBitmap::SaveToStream(TStream* AStream, const std::string& AExtension, Integer AQuality) {
  if (!AStream) throw EBitmapSavingFailed("No stream to save the bitmap to");
  if (FPixelFormat != TPixelFormat::BGRA) throw EBitmapSavingFailed("Only BGRA bitmaps are saved");
  TBytes output;
  Detail::EncodeImage(AExtension.empty() ? std::string(".png") : AExtension, Pixels().data(), FWidth, FHeight,
                      AQuality, output);
  // Written in one piece after the encoding, so a failed encoding puts nothing into the stream.
  AStream->WriteBuffer(output.data(), static_cast<int64_t>(output.size()));
}

void TBitmap::BitmapChanged() {
  // The handler runs inside the changing call, after the new state is set; an exception from it
  // reaches that caller with the change already made.
  if (OnChange) OnChange(this);
}

}  // namespace Korvane::Platform
