// Bitmaps: 32-bit pixels in memory, mapped for direct access, read from and
// written to image files.
//
// Pixels are stored as BGRA bytes (a TAlphaColor in memory), rows top first,
// each row Width * 4 bytes. Image files are recognised by their content
// (bmp, gif, jpg, png, tif); saving picks the codec by the file name's
// extension (.png, .jpg/.jpeg, .bmp). Every decoder treats its input as
// hostile: the declared size must fit the bitmap's decode budget before any
// pixel memory exists, and bad or missing data raises EBitmapLoadingFailed
// (never a partly decoded image).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/graphics/Colors.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/objects/Persistent.h"
#include "platform/graphics/PixelFormats.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TStream;
class TCanvas;

KORVANE_DECLARE_EXCEPTION(EBitmapLoadingFailed, Exception);
KORVANE_DECLARE_EXCEPTION(EBitmapSavingFailed, Exception);
KORVANE_DECLARE_EXCEPTION(EBitmapSizeTooBig, Exception);

// The largest width or height of a bitmap.
inline constexpr Integer MaxBitmapSize = 16384;

// What decoding one image file may allocate: the declared size is checked
// against it before any pixel memory exists. The defaults are the most a
// budget allows; callers may only lower them.
struct TImageDecodeBudget {
  // Largest width or height.
  Integer MaxSide = MaxBitmapSize;
  // Largest Width * Height * 4 (the bitmap's pixels); the decoding
  // libraries' own allocations are held to it as well (at least 1 MiB).
  Int64 MaxPixelBytes = Int64{256} << 20;
};

enum class TMapAccess { Read, Write, ReadWrite };

// A mapped bitmap: its pixels, the distance between rows and the format.
struct TBitmapData {
  void* Data = nullptr;
  Integer Pitch = 0;
  Integer Width = 0;
  Integer Height = 0;
  TPixelFormat PixelFormat = TPixelFormat::None;
  TMapAccess Access = TMapAccess::Read;

  Integer BytesPerPixel() const { return PixelFormatBytes(PixelFormat); }
  Integer BytesPerLine() const { return Width * BytesPerPixel(); }
  // Start of row ARow (0 = top); EArgumentOutOfRangeException outside the
  // bitmap.
  void* GetScanline(Integer ARow) const;
  // One pixel of a BGRA bitmap; EArgumentOutOfRangeException outside it.
  TAlphaColor GetPixel(Integer AX, Integer AY) const;
  void SetPixel(Integer AX, Integer AY, TAlphaColor AColor);
};

class TBitmap : public TInterfacedPersistent {
  KORVANE_CLASS(TBitmap, TInterfacedPersistent)
 public:
  TBitmap() = default;
  // A bitmap of the size, every pixel 0 (transparent black).
  TBitmap(Integer AWidth, Integer AHeight);
  ~TBitmap() override;

  Integer Width() const { return FWidth; }
  Integer Height() const { return FHeight; }
  void SetWidth(Integer AValue) { SetSize(AValue, FHeight); }
  void SetHeight(Integer AValue) { SetSize(FWidth, AValue); }
  // Changes the size; the content becomes transparent black. Negative sizes
  // count as 0; a side above MaxBitmapSize raises EBitmapSizeTooBig. The
  // pixel memory is made at first use (reading, mapping or drawing).
  void SetSize(Integer AWidth, Integer AHeight);
  // Whether the pixel memory exists: false for a bitmap whose pixels were
  // not used since its size or format was set (they are all 0).
  bool HasPixels() const;
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }
  // The format of the stored pixels: BGRA unless set otherwise. Drawing
  // operations (colour clears, resizing, saving, pixel access) need BGRA;
  // other formats are storage for pixels that only their owner interprets.
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // Releases the image and makes it again in AValue (every byte 0);
  // None raises EArgumentException.
  void SetPixelFormat(TPixelFormat AValue);
  Integer BytesPerPixel() const { return PixelFormatBytes(FPixelFormat); }
  Integer BytesPerLine() const { return FWidth * BytesPerPixel(); }
  // Pixels per logical unit (1 by default; above 0).
  Single BitmapScale() const { return FBitmapScale; }
  void SetBitmapScale(Single AValue);

  // Gives direct access to the pixels. False for an empty bitmap or one
  // already mapped. Unmap with write access reports the change. Pixels
  // mapped for reading may be shared with other bitmaps: they are read only.
  bool Map(TMapAccess AAccess, TBitmapData& AData);
  void Unmap(TBitmapData& AData);
  bool IsMapped() const { return FMapped; }

  // A TBitmap source gives size, scale and pixels (shared until one of the
  // two changes them); nullptr empties the bitmap.
  void Assign(TPersistent* ASource) override;
  // Every pixel set to AColor.
  void Clear(TAlphaColor AColor);
  void FlipVertical();
  void FlipHorizontal();
  // Scales the content to the new size (a filtered resample).
  void Resize(Integer AWidth, Integer AHeight);
  // This bitmap becomes ASource scaled to the size, pixel for pixel what
  // Assign(ASource) and then Resize would give. A resample goes into this
  // bitmap's own pixel memory when it has that size and is shared with no
  // other bitmap, so a bitmap refilled again and again takes no new memory.
  // A failure (a source that is not BGRA, a size too big) leaves this bitmap
  // as it was.
  void AssignResized(TBitmap* ASource, Integer AWidth, Integer AHeight);

  // The budget that LoadFromFile and LoadFromStream hold image files to.
  const TImageDecodeBudget& DecodeBudget() const { return FDecodeBudget; }
  // Values above the defaults are lowered to them; negative ones count as 0.
  void SetDecodeBudget(const TImageDecodeBudget& AValue);

  // Reads an image; the format is recognised by its first bytes.
  void LoadFromFile(const std::string& AFileName);
  // Reads an image from the stream's position to its end.
  void LoadFromStream(TStream* AStream);
  // Writes by the extension: ".png", ".jpg"/".jpeg" (AQuality 1..100) or
  // ".bmp"; others raise EBitmapSavingFailed.
  void SaveToFile(const std::string& AFileName, Integer AQuality = 90);
  // Writes in the format of AExtension (".png" when empty) at the stream's
  // position.
  void SaveToStream(TStream* AStream, const std::string& AExtension = ".png", Integer AQuality = 90);

  // Told after the pixels or the size changed.
  TEvent<void(TObject*)> OnChange;

  // Forms store a BGRA bitmap that is not empty as the binary property
  // "PNG" (the PNG file's bytes). Reading decodes them under the bitmap's
  // decode budget (an empty value empties the bitmap); bad data raises
  // EBitmapLoadingFailed and leaves the bitmap unchanged.
  void DefineProperties(TFiler* AFiler) override;

  // The canvas drawing into this bitmap, made on first use and owned by it.
  TCanvas* Canvas();

 protected:
  // Runs after every change of pixels or size: fires OnChange. Subclasses
  // that keep copies of the pixels (textures) refresh them here.
  virtual void BitmapChanged();
  // The pixels for writing (a table shared with another bitmap is copied
  // first) and for reading.
  Byte* Bits() { return OwnPixels().data(); }
  const Byte* Bits() const { return Pixels().data(); }
  // The two steps of SetPixelFormat: the image released, then made again
  // in the format for the current size.
  virtual void ReleaseImage();
  virtual void RecreateImage(TPixelFormat AFormat);

 private:
  friend class TCanvas;  // draws into the pixels and reports the change
  void CheckNotMapped(const char* AOperation) const;
  const TBytes& Pixels() const;
  TBytes& OwnPixels();
  // A table of ASize bytes, every one 0, of this bitmap's own.
  void NewPixels(size_t ASize);
  // Width x height x bytes per pixel.
  size_t ImageBytes() const;
  Integer FWidth = 0;
  Integer FHeight = 0;
  Single FBitmapScale = 1;
  TPixelFormat FPixelFormat = TPixelFormat::BGRA;
  bool FMapped = false;
  // The pixels. Assign shares the source's table instead of copying it;
  // whichever bitmap then changes its pixels copies the table first, so a
  // change never shows in another bitmap (nil: no pixels, or not made yet
  // for a sized bitmap: Pixels and OwnPixels make them).
  mutable std::shared_ptr<TBytes> FBits;
  // Held where a reading may make the pixels (Pixels) and where readings
  // look at FBits, so that threads reading one bitmap make them once.
  mutable std::mutex FBitsLock;
  TImageDecodeBudget FDecodeBudget;
  TCanvas* FCanvas = nullptr;
};

namespace Detail {
// The codecs behind TBitmap. Decode fills AWidth, AHeight and BGRA pixels
// (rows top first) or raises EBitmapLoadingFailed; Encode appends the file's
// bytes or raises EBitmapSavingFailed.
void DecodeImage(const Byte* AData, size_t ASize, const TImageDecodeBudget& ABudget, Integer& AWidth,
                 Integer& AHeight, TBytes& APixels);
void EncodeImage(const std::string& AExtension, const Byte* APixels, Integer AWidth, Integer AHeight,
                 Integer AQuality, TBytes& AOutput);
void ResizePixels(const Byte* ASource, Integer AWidth, Integer AHeight, Byte* ADest, Integer ANewWidth,
                  Integer ANewHeight);
}  // namespace Detail

}  // namespace Korvane::Platform
