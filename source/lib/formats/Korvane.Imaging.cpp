/*
 * Creates, converts, edits, loads and saves images held in plain records whose pixel and palette
 * blocks come from calloc. TestImage is the gate: the image operations check a record with it
 * before touching its memory. A load opens a handle, then tests, reads and checks the data in
 * LoadWith; a save runs PrepareSave before WriteImages, and derived formats supply the reading and
 * writing. Failures are rethrown through RaiseImaging, which adds the inner reason to the outer
 * message. Options and registered formats live in one global object behind a mutex.
 */
#include "lib/formats/Korvane.Imaging.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/formats/Korvane.Imaging.Utility.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// Errors

void RaiseImaging(std::string_view AMessage, std::initializer_list<TVarRec> AArgs) {
  // The operation's message is formatted first, so that a '%' in the caught
  // message is kept as text.
  std::string message = Format(AMessage, AArgs);
  // An exception is current only while a catch block runs. Called from a handler, this appends the
  // caught text, so nested operations build a chain from the outer message to the inner one;
  // called elsewhere, it throws the formatted message alone.
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message += " Exception Message: ";
      message += e.what();
    } catch (...) {
    }
  }
  throw EImagingError(message);
}

namespace {

[[noreturn]] void Fail(const std::string& AMessage) { throw EImagingError(AMessage); }

// At least one byte is requested because calloc may return null for zero bytes, which would look
// like lack of memory. The block has to be released with std::free.
void* AllocZeroed(int64_t ABytes) {
  void* p = std::calloc(size_t(std::max<int64_t>(ABytes, 1)), 1);
  if (!p) Fail("Out of memory");
  return p;
}

const TImageFormatInfo* InfoOf(TImageFormat AFormat) { return FindImageFormatInfo(AFormat); }

}  // namespace

// ---------------------------------------------------------------------------
// Image records

void InitImage(TImageData& AImage) { AImage = TImageData{}; }

// The record passed in must be empty or a valid image, because its old content is freed here. On
// failure it is left empty and an exception is thrown; the error text shows the sizes asked for,
// not the adjusted ones.
bool NewImage(Integer AWidth, Integer AHeight, TImageFormat AFormat, TImageData& AImage) {
  Assert(AWidth >= 1 && AHeight >= 1 && IsImageFormatValid(AFormat), "Invalid image dimensions or format");
  try {
    if (AFormat == ifDefault) AFormat = ifA8R8G8B8;
    const TImageFormatInfo* info = InfoOf(AFormat);
    FreeImage(AImage);
    AImage.Width = AWidth;
    AImage.Height = AHeight;
    AImage.Format = AFormat;
    // CheckDimensions receives the sides by reference and may change them, so the limits and the
    // size below are worked out from the record, not from the arguments.
    info->CheckDimensions(AFormat, AImage.Width, AImage.Height);
    if (AImage.Width > MaxImageSide || AImage.Height > MaxImageSide)
      Fail(Format("Image of %d x %d pixels exceeds %d pixels a side", {AImage.Width, AImage.Height, MaxImageSide}));
    // The size stays in 64 bits until it has passed the limit, since narrowing it first could wrap
    // a huge value into a small one.
    const int64_t size = GetPixelsSize64(AFormat, AImage.Width, AImage.Height);
    if (size > MaxImageBytes) Fail(Format("Image of %d bytes is too large", {size}));
    AImage.Size = Integer(size);
    if (AImage.Size == 0) {
      InitImage(AImage);
      return false;
    }
    // Both blocks exist before the record takes them, so a failure leaks
    // neither.
    std::unique_ptr<void, decltype(&std::free)> bits(AllocZeroed(AImage.Size), &std::free);
    // If this allocation throws, the unique_ptr frees the pixels. Nothing between here and the two
    // assignments can throw, so the raw palette pointer needs no guard.
    void* palette = info->PaletteEntries > 0 ? AllocZeroed(int64_t(info->PaletteEntries) * 4) : nullptr;
    AImage.Bits = bits.release();
    AImage.Palette = static_cast<TColor32Rec*>(palette);
    return TestImage(AImage);
  } catch (...) {
    InitImage(AImage);  // it owns nothing any more
    RaiseImaging("Error while creating image data with params: Width=%d Height=%d Format=%s.",
                 {AWidth, AHeight, GetFormatName(AFormat)});
  }
}

// Checks that the fields agree with each other: a known format, sides of at least 1, a Size equal
// to what the format computes, and a palette where the format needs one. It cannot tell whether
// the pointers still refer to live memory. Code that edits Width, Height or Format by hand has to
// keep Size in step, or the other operations will refuse the image.
bool TestImage(const TImageData& AImage) {
  if (AImage.Format < 0 || AImage.Format > 225 || AImage.Format == ifDefault) return false;
  const TImageFormatInfo* info = InfoOf(AImage.Format);
  if (!info || !info->GetPixelsSize || AImage.Width < 1 || AImage.Height < 1 || !AImage.Bits) return false;
  return info->GetPixelsSize(AImage.Format, AImage.Width, AImage.Height) == AImage.Size &&
         (info->PaletteEntries == 0 || AImage.Palette != nullptr);
}

// Memory is released only for a record that passes TestImage, so an empty record can be passed,
// also repeatedly. The reset afterwards stops the record from being freed twice through the same
// pointers.
void FreeImage(TImageData& AImage) {
  if (TestImage(AImage)) {
    std::free(AImage.Bits);
    std::free(AImage.Palette);
  }
  InitImage(AImage);
}

void FreeImagesInArray(TDynImageDataArray& AImages) {
  for (TImageData& image : AImages) FreeImage(image);
  AImages.clear();
}

// An empty array counts as invalid, so a load that yields no images fails and a save without
// images is refused.
bool TestImagesInArray(const TDynImageDataArray& AImages) {
  if (AImages.empty()) return false;
  for (const TImageData& image : AImages)
    if (!TestImage(image)) return false;
  return true;
}

// Makes a deep copy with its own pixels and palette. The target must be empty or valid, as its old
// image is released first; cloning an image onto itself changes nothing and succeeds.
bool CloneImage(const TImageData& ASource, TImageData& ATarget) {
  if (!TestImage(ASource)) return false;
  try {
    if (&ASource == &ATarget) return true;
    // A target that shares its pixels with the source is only reset, because freeing it would
    // destroy the image about to be copied.
    if (TestImage(ATarget) && ATarget.Bits != ASource.Bits)
      FreeImage(ATarget);
    else
      InitImage(ATarget);
    const TImageFormatInfo* info = InfoOf(ASource.Format);
    TImageData copy;
    copy.Width = ASource.Width;
    copy.Height = ASource.Height;
    copy.Format = ASource.Format;
    copy.Size = ASource.Size;
    copy.Bits = AllocZeroed(ASource.Size);
    std::memcpy(copy.Bits, ASource.Bits, size_t(ASource.Size));
    if (info->PaletteEntries > 0 && ASource.Palette) {
      copy.Palette = static_cast<TColor32Rec*>(AllocZeroed(int64_t(info->PaletteEntries) * 4));
      std::memcpy(copy.Palette, ASource.Palette, size_t(info->PaletteEntries) * 4);
    }
    ATarget = copy;
    return true;
  } catch (...) {
    RaiseImaging("Error while cloning image. %s", {ImageToStr(ASource)});
  }
}

// Converts in place by one of three routes: exchanging red and blue, the block codec route, or a
// pixel-by-pixel conversion into new blocks. An image already in the wanted format is left alone
// and counts as success.
bool ConvertImage(TImageData& AImage, TImageFormat ADestFormat) {
  Assert(IsImageFormatValid(ADestFormat), "Unknown image format");
  if (ADestFormat == ifDefault) ADestFormat = ifA8R8G8B8;
  if (!TestImage(AImage)) return false;
  if (AImage.Format == ADestFormat) return true;
  const TImageFormat oldFormat = AImage.Format;
  try {
    const TImageFormatInfo* src = InfoOf(AImage.Format);
    const TImageFormatInfo* dst = InfoOf(ADestFormat);
    // The two formats must name each other as partners. They then differ only in the order of red
    // and blue, so the existing buffer can be kept.
    if (src->RBSwapFormat == ADestFormat && dst->RBSwapFormat == AImage.Format) {
      // The swap has to run before the format is changed, since SwapChannels reads and writes
      // pixels by the layout the record names at that moment.
      const bool result = SwapChannels(AImage, 2, 0);
      AImage.Format = ADestFormat;
      return result;
    }
    // Block formats have a BytesPerPixel of 0, so the size formula of the other branch cannot
    // serve them. ConvertSpecial gets the record itself and has to leave it with a new format,
    // which the assertion below checks.
    if (src->IsBlockCompressed || dst->IsBlockCompressed) {
      ConvertSpecial(AImage, src, dst);
    } else {
      // One operand is widened first so that the product is computed in 64 bits.
      const int64_t size = int64_t(AImage.Width) * AImage.Height * dst->BytesPerPixel;
      if (size > MaxImageBytes) Fail("Converted image is too large");
      Byte* bits = static_cast<Byte*>(AllocZeroed(size));
      TColor32Rec* palette = nullptr;
      try {
        if (dst->PaletteEntries > 0)
          palette = static_cast<TColor32Rec*>(AllocZeroed(int64_t(dst->PaletteEntries) * 4));
        // The result is built beside the old image, whose blocks stay in place until the
        // conversion is complete. If it throws, the new blocks are freed and the record is
        // unchanged.
        ConvertPixels(AImage, src, bits, dst, palette);
      } catch (...) {
        std::free(bits);
        std::free(palette);
        throw;
      }
      // From here on nothing can throw, so the record passes from the old blocks to the new ones
      // in one go.
      std::free(AImage.Bits);
      std::free(AImage.Palette);
      AImage.Bits = bits;
      AImage.Palette = palette;
      AImage.Size = Integer(size);
      AImage.Format = ADestFormat;
    }
    Assert(AImage.Format != oldFormat, "Format unchanged after conversion");
    return true;
  } catch (...) {
    RaiseImaging("Error while converting image to format \"%s\". %s",
                 {GetFormatName(ADestFormat), ImageToStr(AImage)});
  }
}

// Channels are numbered as in the colour records: 0 blue, 1 green, 2 red, 3 alpha. Swapping a
// channel with itself returns false, like an invalid image, although nothing went wrong.
bool SwapChannels(TImageData& AImage, Integer ASrcChannel, Integer ADstChannel) {
  Assert(ASrcChannel >= 0 && ASrcChannel <= 3 && ADstChannel >= 0 && ADstChannel <= 3, "Invalid channel");
  if (!TestImage(AImage) || ASrcChannel == ADstChannel) return false;
  const TImageFormatInfo* info = InfoOf(AImage.Format);
  const size_t n = size_t(AImage.Width) * size_t(AImage.Height);
  Byte* p = static_cast<Byte*>(AImage.Bits);
  const Integer bpp = info->BytesPerPixel;
  // In these formats blue, green and red are bytes 0, 1 and 2 of a pixel, so two colours can be
  // exchanged without unpacking it.
  if (info->Format == ifR8G8B8 || (info->Format == ifA8R8G8B8 && ASrcChannel != 3 && ADstChannel != 3)) {
    for (size_t i = 0; i < n; ++i, p += bpp) std::swap(p[ASrcChannel], p[ADstChannel]);
    return true;
  }
  try {
    if (info->IsIndexed) {
      // The pixels are only indices, so changing the palette recolours the whole image and the
      // pixel block stays as it is.
      SwapChannelsOfPalette(AImage.Palette, info->PaletteEntries, ASrcChannel, ADstChannel);
    } else if (info->IsFloatingPoint) {
      TColorFPRec c;
      for (size_t i = 0; i < n; ++i, p += bpp) {
        FloatGetSrcPixel(p, info, c);
        std::swap(c.Channels[ASrcChannel], c.Channels[ADstChannel]);
        FloatSetDstPixel(p, info, c);
      }
    } else if (info->IsBlockCompressed) {
      const TImageFormat format = AImage.Format;
      // Pixels inside compressed blocks cannot be addressed one by one, so the image is unpacked,
      // swapped and packed again. The inner SwapChannels call sees ifA8R8G8B8 and therefore cannot
      // come back to this branch. Packing again can cost some quality.
      ConvertImage(AImage, ifA8R8G8B8);
      SwapChannels(AImage, ASrcChannel, ADstChannel);
      ConvertImage(AImage, format);
    } else if (info->HasGrayChannel) {
      // A gray pixel has one value for all three colours, so swapping two colours has no effect,
      // and only a swap with alpha changes the pixel. In the other cases the image stays as it is
      // and the result is still true.
      if (info->HasAlphaChannel && (ASrcChannel == 3 || ADstChannel == 3)) {
        TColor64Rec g;
        Word a;
        for (size_t i = 0; i < n; ++i, p += bpp) {
          GrayGetSrcPixel(p, info, g, a);
          std::swap(g.A, a);
          GraySetDstPixel(p, info, g, a);
        }
      }
    } else {
      // The remaining formats are widened to 16 bits a channel, swapped there and written back
      // through the same format row.
      TColor64Rec c;
      for (size_t i = 0; i < n; ++i, p += bpp) {
        ChannelGetSrcPixel(p, info, c);
        std::swap(c.Channels[ASrcChannel], c.Channels[ADstChannel]);
        ChannelSetDstPixel(p, info, c);
      }
    }
    return true;
  } catch (...) {
    RaiseImaging("Error while swapping channels of image. %s", {ImageToStr(AImage)});
  }
}

// Mirrors the image top to bottom by exchanging rows from both ends towards the middle, with a
// buffer of one row.
bool FlipImage(TImageData& AImage) {
  if (!TestImage(AImage)) return false;
  try {
    const TImageFormat format = AImage.Format;
    const bool block = InfoOf(format)->IsBlockCompressed;
    if (block) ConvertImage(AImage, ifA8R8G8B8);
    // Row size and pixel pointer are taken after the conversion, because a block format has no
    // bytes per pixel and converting can replace the pixel block.
    const size_t row = size_t(AImage.Width) * size_t(InfoOf(AImage.Format)->BytesPerPixel);
    std::vector<Byte> buffer(row);
    Byte* bits = static_cast<Byte*>(AImage.Bits);
    // With an odd height the middle row stays where it is: for 5 rows, 0 swaps with 4 and 1 with
    // 3.
    for (Integer y = 0; y < AImage.Height / 2; ++y) {
      Byte* a = bits + size_t(y) * row;
      Byte* b = bits + size_t(AImage.Height - 1 - y) * row;
      std::memcpy(buffer.data(), a, row);
      std::memcpy(a, b, row);
      std::memcpy(b, buffer.data(), row);
    }
    if (block) ConvertImage(AImage, format);
    return true;
  } catch (...) {
    RaiseImaging("Error while flipping image. %s", {ImageToStr(AImage)});
  }
}

// Stretches the image into a new one of the same format and then takes over its blocks. A size
// equal to the present one returns false, as there is nothing to do.
bool ResizeImage(TImageData& AImage, Integer ANewWidth, Integer ANewHeight, TResizeFilter AFilter) {
  Assert(ANewWidth >= 1 && ANewHeight >= 1, "Invalid image dimensions");
  if (!TestImage(AImage) || (AImage.Width == ANewWidth && AImage.Height == ANewHeight)) return false;
  try {
    TImageData target;
    NewImage(ANewWidth, ANewHeight, AImage.Format, target);
    try {
      // The target's own sides are used because NewImage may have adjusted the requested ones. The
      // original stays intact until the stretch is done.
      StretchRect(AImage, 0, 0, AImage.Width, AImage.Height, target, 0, 0, target.Width, target.Height, AFilter);
    } catch (...) {
      FreeImage(target);
      throw;
    }
    std::free(AImage.Bits);
    // The new image starts with a zeroed palette and the stretch carries over indices only, so the
    // old palette moves across and the blank one is freed.
    if (InfoOf(AImage.Format)->IsIndexed) {
      std::free(target.Palette);
      target.Palette = AImage.Palette;
    } else {
      std::free(AImage.Palette);
    }
    // This copies the pointers and hands over ownership, so target must not be freed afterwards.
    AImage = target;
    return true;
  } catch (...) {
    RaiseImaging("Error while resizing image.  %s", {ImageToStr(AImage)});
  }
}

namespace {

// Runs ACopy with a source in the target's format and a target that is not
// block compressed, converting around it as needed.
template <class F>
void WithCompatibleImages(const TImageData& ASrc, TImageData& ADst, F ACopy) {
  // The target is unpacked first because the source is then compared with the target's working
  // format. If both images are ifDXT1, the target becomes ifA8R8G8B8 and the source, no longer
  // equal, is converted through a clone. The caller's source is const and must keep its format,
  // hence the clone.
  const TImageFormat dstFormat = ADst.Format;
  const bool block = InfoOf(dstFormat)->IsBlockCompressed;
  if (block) ConvertImage(ADst, ifA8R8G8B8);
  TImageData converted;
  const TImageData* src = &ASrc;
  if (ASrc.Format != ADst.Format) {
    CloneImage(ASrc, converted);
    ConvertImage(converted, ADst.Format);
    src = &converted;
  }
  try {
    ACopy(*src);
  } catch (...) {
    FreeImage(converted);
    throw;
  }
  // When no clone was needed this record is still empty, and freeing it does nothing.
  FreeImage(converted);
  // The whole target is packed again, not just the rectangle that was written.
  if (block) ConvertImage(ADst, dstFormat);
}

}  // namespace

// Returns false for an invalid image and also when clipping leaves nothing, so false does not
// always mean an error. Differing formats are converted on the way.
bool CopyRect(const TImageData& ASrcImage, Integer AXSrc, Integer AYSrc, Integer AWidth, Integer AHeight,
              TImageData& ADstImage, Integer AXDst, Integer AYDst) {
  if (!TestImage(ASrcImage) || !TestImage(ADstImage)) return false;
  try {
    // Clipping comes before any conversion, so a rectangle that lies wholly outside costs no
    // conversion work.
    ClipCopyBounds(AXSrc, AYSrc, AWidth, AHeight, AXDst, AYDst, ASrcImage.Width, ASrcImage.Height, 0, 0,
                   ADstImage.Width, ADstImage.Height);
    if (AWidth < 1 || AHeight < 1) return false;
    WithCompatibleImages(ASrcImage, ADstImage, [&](const TImageData& src) {
      // The pixel size is read inside the callback, when the target is no longer block compressed.
      // The offset of a pixel is (y * width + x) * bpp: for x=3, y=2, a width of 10 and 4 bytes a
      // pixel that is 92. The factors are widened to size_t before they are multiplied.
      const size_t bpp = size_t(InfoOf(ADstImage.Format)->BytesPerPixel);
      const size_t row = size_t(AWidth) * bpp;
      for (Integer y = 0; y < AHeight; ++y)
        std::memmove(static_cast<Byte*>(ADstImage.Bits) +
                         (size_t(AYDst + y) * size_t(ADstImage.Width) + size_t(AXDst)) * bpp,
                     static_cast<const Byte*>(src.Bits) + (size_t(AYSrc + y) * size_t(src.Width) + size_t(AXSrc)) * bpp,
                     row);
    });
    return true;
  } catch (...) {
    RaiseImaging("Error while copying rect from image %s to image %s.", {ImageToStr(ASrcImage), ImageToStr(ADstImage)});
  }
}

// Clips both rectangles, then picks the cheapest way to fill the target: a plain copy when no
// scaling remains, otherwise the chosen filter.
bool StretchRect(const TImageData& ASrcImage, Integer ASrcX, Integer ASrcY, Integer ASrcWidth, Integer ASrcHeight,
                 TImageData& ADstImage, Integer ADstX, Integer ADstY, Integer ADstWidth, Integer ADstHeight,
                 TResizeFilter AFilter) {
  if (!TestImage(ASrcImage) || !TestImage(ADstImage)) return false;
  try {
    ClipStretchBounds(ASrcX, ASrcY, ASrcWidth, ASrcHeight, ADstX, ADstY, ADstWidth, ADstHeight, ASrcImage.Width,
                      ASrcImage.Height, 0, 0, ADstImage.Width, ADstImage.Height);
    // The sizes are compared after clipping, since the cut and its rounding can change them.
    // CopyRect does its own check for empty rectangles, so equal sizes below 1 also end in false.
    if (ASrcWidth == ADstWidth && ASrcHeight == ADstHeight)
      return CopyRect(ASrcImage, ASrcX, ASrcY, ASrcWidth, ASrcHeight, ADstImage, ADstX, ADstY);
    if (ASrcWidth < 1 || ASrcHeight < 1 || ADstWidth < 1 || ADstHeight < 1) return false;
    // Rounding in the clipping must never leave a rectangle outside its image.
    if (ASrcX < 0 || ASrcY < 0 || ASrcX + ASrcWidth > ASrcImage.Width || ASrcY + ASrcHeight > ASrcImage.Height ||
        ADstX < 0 || ADstY < 0 || ADstX + ADstWidth > ADstImage.Width || ADstY + ADstHeight > ADstImage.Height)
      return false;
    WithCompatibleImages(ASrcImage, ADstImage, [&](const TImageData& src) {
      TResizeFilter filter = AFilter;
      // Blending two palette indices would give the index of some unrelated colour, so indexed
      // images take whole pixels whatever filter was asked for.
      if (InfoOf(ADstImage.Format)->IsIndexed) filter = rfNearest;
      switch (filter) {
        case rfNearest:
          StretchNearest(src, ASrcX, ASrcY, ASrcWidth, ASrcHeight, ADstImage, ADstX, ADstY, ADstWidth, ADstHeight);
          break;
        case rfBilinear:
          StretchResample(src, ASrcX, ASrcY, ASrcWidth, ASrcHeight, ADstImage, ADstX, ADstY, ADstWidth, ADstHeight, 1);
          break;
        case rfBicubic:
          StretchResample(src, ASrcX, ASrcY, ASrcWidth, ASrcHeight, ADstImage, ADstX, ADstY, ADstWidth, ADstHeight, 9);
          break;
        default:
          break;
      }
    });
    return true;
  } catch (...) {
    RaiseImaging("Error while stretching rect from image %s to image %s.",
                 {ImageToStr(ASrcImage), ImageToStr(ADstImage)});
  }
}

// Looks for an exact match first, then for the smallest sum of channel differences, alpha
// included. For the gray 14 against entries of gray 10 and 20 with equal alpha, the sums are 12
// and 18, so the first entry wins. Ties go to the lower index.
Integer FindColor(const TColor32Rec* APalette, Integer AEntries, const TColor32Rec& AColor) {
  Assert(APalette != nullptr, "Palette required");
  try {
    for (Integer i = 0; i < AEntries; ++i)
      if (APalette[i].Color == AColor.Color) return i;
    // 1020 is 4 channels times 255, the largest possible sum. As the test is strict, an empty
    // palette, or one whose entries all differ by that full amount, gives -1.
    Integer result = -1, best = 1020;
    for (Integer i = 0; i < AEntries; ++i) {
      Integer sum = 0;
      for (int k = 0; k < 4; ++k) sum += std::abs(Integer(APalette[i].Channels[k]) - Integer(AColor.Channels[k]));
      if (sum < best) {
        best = sum;
        result = i;
      }
    }
    return result;
  } catch (...) {
    RaiseImaging("Error while finding color in palette @%p with %d entries.", {static_cast<const void*>(APalette), AEntries});
  }
}

// Entry i becomes the opaque gray i. The value is cut to a byte, so past 256 entries the ramp
// would start again at 0.
void FillGrayscalePalette(TColor32Rec* APalette, Integer AEntries) {
  Assert(APalette != nullptr, "Palette required");
  for (Integer i = 0; i < AEntries; ++i) {
    APalette[i].B = APalette[i].G = APalette[i].R = Byte(i);
    APalette[i].A = 255;
  }
}

// Exchanges the two channels in each entry; the order of the entries is kept, so pixel indices
// remain valid.
void SwapChannelsOfPalette(TColor32Rec* APalette, Integer AEntries, Integer ASrcChannel, Integer ADstChannel) {
  Assert(APalette != nullptr && ASrcChannel >= 0 && ASrcChannel <= 3 && ADstChannel >= 0 && ADstChannel <= 3,
         "Invalid palette or channel");
  for (Integer i = 0; i < AEntries; ++i) std::swap(APalette[i].Channels[ASrcChannel], APalette[i].Channels[ADstChannel]);
}

// Describes an image for error messages. It runs inside catch blocks, where a record may be
// broken, so an image that fails TestImage is named by its address only.
std::string ImageToStr(const TImageData& AImage) {
  if (!TestImage(AImage))
    return Format("Access violation encountered when getting info on image at address %p.",
                  {static_cast<const void*>(&AImage)});
  // Sizes above 8192 bytes are shown in whole KiB, rounded down: 10000 bytes become 9 KiB.
  const bool kib = AImage.Size > 8192;
  const double size = kib ? double(AImage.Size / 1024) : double(AImage.Size);
  return Format("Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.",
                {static_cast<const void*>(&AImage), AImage.Width, AImage.Height, GetFormatName(AImage.Format), size,
                 kib ? "KiB" : "B", static_cast<const void*>(AImage.Bits), static_cast<const void*>(AImage.Palette)});
}

// ---------------------------------------------------------------------------
// Options

namespace {

// Options maps an id to the variable that holds its value, and a null slot is an id nobody
// registered. The built-in options point at members of this same object, so it has to stay at one
// address. Lock guards both the option table and the format list.
struct TImagingGlobals {
  std::mutex Lock;
  std::vector<Integer*> Options;
  Integer ColorReductionMask = 255;
  Integer LoadOverrideFormat = 0;
  Integer SaveOverrideFormat = 0;
  Integer MipMapFilter = 1;
  std::vector<std::unique_ptr<TImageFileFormat>> Formats;

  TImagingGlobals() {
    Options.resize(256);
    Options[ImagingColorReductionMask] = &ColorReductionMask;
    Options[ImagingLoadOverrideFormat] = &LoadOverrideFormat;
    Options[ImagingSaveOverrideFormat] = &SaveOverrideFormat;
    Options[ImagingMipMapFilter] = &MipMapFilter;
  }
};

// Built on the first call, so code that registers a format or an option during static
// initialisation finds it ready.
TImagingGlobals& Globals() {
  static TImagingGlobals globals;
  return globals;
}

}  // namespace

// Keeps the address, not the value, so the variable must live as long as the table can be used.
// Registering an id again replaces the earlier variable, and a null pointer takes the option away.
bool RegisterOption(Integer AOptionId, Integer* AVariable) {
  if (AOptionId < 0) return false;
  TImagingGlobals& g = Globals();
  std::lock_guard<std::mutex> lock(g.Lock);
  // Grows with room to spare: id 300 in a table of 256 makes it 556 slots, and the added slots are
  // null.
  if (size_t(AOptionId) >= g.Options.size()) g.Options.resize(size_t(AOptionId) + 256);
  g.Options[size_t(AOptionId)] = AVariable;
  return true;
}

// An unknown id yields InvalidOption, which cannot be told apart from an option that really holds
// that value. The mutex is not recursive, so code already holding it must not call this.
Integer GetOption(Integer AOptionId) {
  TImagingGlobals& g = Globals();
  std::lock_guard<std::mutex> lock(g.Lock);
  if (AOptionId < 0 || size_t(AOptionId) >= g.Options.size() || !g.Options[size_t(AOptionId)]) return InvalidOption;
  return *g.Options[size_t(AOptionId)];
}

// The value is stored without a range check. PrepareSave calls CheckOptionsValidity before a save.
bool SetOption(Integer AOptionId, Integer AValue) {
  TImagingGlobals& g = Globals();
  std::lock_guard<std::mutex> lock(g.Lock);
  if (AOptionId < 0 || size_t(AOptionId) >= g.Options.size() || !g.Options[size_t(AOptionId)]) return false;
  *g.Options[size_t(AOptionId)] = AValue;
  return true;
}

// Saves the value of each registered option, up to 8 snapshots deep. A full stack returns false
// and saves nothing, so a caller that ignores the result would later pop somebody else's snapshot.
bool TOptionStack::Push() {
  if (FStack.size() >= 8) return false;
  TImagingGlobals& g = Globals();
  std::lock_guard<std::mutex> lock(g.Lock);
  std::vector<Integer> saved(g.Options.size());
  for (size_t i = 0; i < g.Options.size(); ++i)
    if (g.Options[i]) saved[i] = *g.Options[i];
  FStack.push_back(std::move(saved));
  return true;
}

// Writes the newest snapshot back through the registered variables. Slots added beyond the size of
// the snapshot are left alone.
bool TOptionStack::Pop() {
  if (FStack.empty()) return false;
  TImagingGlobals& g = Globals();
  std::lock_guard<std::mutex> lock(g.Lock);
  const std::vector<Integer>& saved = FStack.back();
  for (size_t i = 0; i < saved.size() && i < g.Options.size(); ++i)
    if (g.Options[i]) *g.Options[i] = saved[i];
  // saved refers to the top of the stack, so the snapshot may be dropped only after the loop has
  // finished with it.
  FStack.pop_back();
  return true;
}

// One stack serves the whole process, so pushes and pops from different callers have to nest.
TOptionStack& OptionStack() {
  static TOptionStack stack;
  return stack;
}

// ---------------------------------------------------------------------------
// File formats

TImageFileFormat::TImageFileFormat() : FName("Unknown and unsupported format") {}

TImageFileFormat::~TImageFileFormat() = default;

// The default for formats that cannot load. A format that sets FCanLoad has to override it, or its
// loads end in this exception.
bool TImageFileFormat::ReadImages(TImagingHandle, TDynImageDataArray&, bool) {
  throw EImagingError(Format("Image Format \"%s\" does not support loading images.", {FName}));
}

bool TImageFileFormat::WriteImages(TImagingHandle, const TDynImageDataArray&, Integer) {
  throw EImagingError(Format("Image Format \"%s\" does not support saving images.", {FName}));
}

// Checks the pixel format only; the size and the memory of the image play no part.
bool TImageFileFormat::IsImageSupported(const TImageData& AImage) {
  return AImage.Format >= 0 && AImage.Format <= 231 && GetSupportedFormats().Contains(AImage.Format);
}

// A format that does not override this recognises nothing, so LoadWith rejects whatever data it is
// given.
bool TImageFileFormat::TestFormat(TImagingHandle) { return false; }

// Takes a comma-separated list such as "*.dds,*.ktx" and derives the extensions "dds" and "ktx"
// from it. The order matters, because error messages name the first extension.
void TImageFileFormat::AddMasks(std::string_view AMasks) {
  FExtensions.Clear();
  FMasks.SetCommaText(AMasks);
  FMasks.SetDelimiter(';');
  for (Integer i = 0; i < FMasks.Count(); ++i) {
    FMasks.SetStrings(i, Trim(FMasks.Strings(i)));
    const std::string ext = GetFileExt(FMasks.Strings(i));
    // A mask like "*.*" has the extension "*", which names no file type and is kept as a mask
    // only.
    if (!ext.empty() && ext != "*") FExtensions.Add(ext);
  }
}

// An unknown id yields a shared empty row, so the reference is usable in any case. The function
// pointers of that row are null and must be tested before a call.
const TImageFormatInfo& TImageFileFormat::GetFormatInfo(TImageFormat AFormat) {
  static const TImageFormatInfo empty{};
  const TImageFormatInfo* info = FindImageFormatInfo(AFormat);
  return info ? *info : empty;
}

// Frees the images the caller's array still holds, so a derived format starts to read into an
// empty array.
bool TImageFileFormat::PrepareLoad(TImagingHandle AHandle, TDynImageDataArray& AImages, bool) {
  FreeImagesInArray(AImages);
  return AHandle != nullptr;
}

// One bad image discards the whole result. The override conversion comes last, on images already
// known to be valid, and an override of 0 leaves the formats as they were read.
bool TImageFileFormat::PostLoadCheck(TDynImageDataArray& AImages, bool AReadResult) {
  if (!AReadResult) {
    FreeImagesInArray(AImages);
    return false;
  }
  if (!TestImagesInArray(AImages)) {
    FreeImagesInArray(AImages);
    return false;
  }
  const Integer format = GetOption(ImagingLoadOverrideFormat);
  if (format != 0 && IsImageFormatValid(format))
    for (TImageData& image : AImages) ConvertImage(image, format);
  return true;
}

// Decides which images WriteImages has to write and corrects AIndex to match. For a multi-image
// format with 3 images, -1 gives the range 0 to 2, 1 gives only image 1, and 5 falls back to image
// 0. The range is kept in FFirstIdx and FLastIdx, so one format object can serve only one save at
// a time.
bool TImageFileFormat::PrepareSave(TImagingHandle, const TDynImageDataArray& AImages, Integer& AIndex) {
  CheckOptionsValidity();
  if (!FCanSave) return false;
  Assert(!AImages.empty(), "No images to save");
  const Integer count = Integer(AImages.size());
  // A single-image format uses AIndex alone; the range fields are not set on this path and may
  // hold values from elsewhere.
  if (!FIsMultiImageFormat) {
    if (AIndex < 0 || AIndex >= count) AIndex = 0;
    return TestImage(AImages[size_t(AIndex)]);
  }
  if (AIndex >= count) AIndex = 0;
  if (AIndex < 0) {
    AIndex = 0;
    FFirstIdx = 0;
    FLastIdx = count - 1;
  } else {
    FFirstIdx = FLastIdx = AIndex;
  }
  for (Integer i = FFirstIdx; i <= FLastIdx; ++i)
    if (!TestImage(AImages[size_t(i)])) return false;
  return true;
}

bool TImageFileFormat::LoadWith(TImagingHandleRec& AHandle, TDynImageDataArray& AImages, bool AOnlyFirstLevel,
                                const std::string& ANotValidMessage) {
  // The data is tested before PrepareLoad, so the caller keeps the images already in the array
  // when the data is not of this format.
  if (!TestFormat(&AHandle)) throw EImagingError(ANotValidMessage);
  if (!PrepareLoad(&AHandle, AImages, AOnlyFirstLevel)) return false;
  try {
    const bool read = ReadImages(&AHandle, AImages, AOnlyFirstLevel);
    return PostLoadCheck(AImages, read);
  } catch (...) {
    // A failed load hands back no images.
    FreeImagesInArray(AImages);
    throw;
  }
}

namespace {

std::string FirstExtension(const TStringList& AExtensions) {
  return AExtensions.Count() > 0 ? AExtensions.Strings(0) : std::string();
}

// Runs in catch blocks too, where a second exception from Close would replace the one being
// reported. Data is null after a failed open and after a close, so there is nothing to close in
// those cases and a repeated call does no harm.
void CloseQuietly(TImagingHandleRec& AHandle) {
  if (!AHandle.Data) return;
  try {
    AHandle.IO->Close(AHandle.Data);
  } catch (...) {
  }
  AHandle.Data = nullptr;
}

}  // namespace

// A format that cannot load returns false; a file that cannot be opened or recognised raises an
// exception instead.
bool TImageFileFormat::LoadFromFile(const std::string& AFileName, TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
  if (!FCanLoad) return false;
  TImagingHandleRec handle{&FileIO, nullptr};
  try {
    handle.Data = FileIO.OpenRead(AFileName.c_str());
    const bool result = LoadWith(handle, AImages, AOnlyFirstLevel,
                                 Format("File \"%s\" is not valid image in \"%s\" format.", {AFileName, FName}));
    CloseQuietly(handle);
    return result;
  } catch (...) {
    CloseQuietly(handle);
    RaiseImaging("Error while loading images from file \"%s\" (file format: %s).",
                 {AFileName, FirstExtension(FExtensions)});
  }
}

bool TImageFileFormat::LoadFromStream(TStream* AStream, TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  if (!FCanLoad) return false;
  if (!AStream)
    RaiseImaging("Error while loading images from stream %p (file format: %s).",
                 {static_cast<const void*>(AStream), FirstExtension(FExtensions)});
  // Remembered so that an exception can put the stream back, and the caller can then try another
  // format from the same place.
  const int64_t position = AStream->Position();
  TImagingHandleRec handle{&StreamIO, nullptr};
  try {
    handle.Data = StreamIO.OpenRead(AStream);
    const bool result =
        LoadWith(handle, AImages, AOnlyFirstLevel,
                 Format("Stream %p does not contain valid image in \"%s\" format.", {static_cast<const void*>(AStream), FName}));
    CloseQuietly(handle);
    return result;
  } catch (...) {
    CloseQuietly(handle);
    // A stream that cannot be moved back must not hide the error that ended the load.
    try {
      AStream->SetPosition(position);
    } catch (...) {
    }
    RaiseImaging("Error while loading images from stream %p (file format: %s).",
                 {static_cast<const void*>(AStream), FirstExtension(FExtensions)});
  }
}

bool TImageFileFormat::LoadFromMemory(const void* AData, Integer ASize, TDynImageDataArray& AImages,
                                      bool AOnlyFirstLevel) {
  if (!FCanLoad) return false;
  // The same record type serves SaveToMemory, so its pointer is not const; the cast is needed
  // although this path opens the memory for reading. A negative size is taken as 0. The record
  // lives on this stack frame, so the handle must not outlast the call.
  TMemoryIORec memory{const_cast<void*>(AData), 0, std::max(ASize, 0)};
  TImagingHandleRec handle{&MemoryIO, nullptr};
  try {
    handle.Data = MemoryIO.OpenRead(&memory);
    const bool result = LoadWith(handle, AImages, AOnlyFirstLevel,
                                 Format("Memory %p (%d Bytes) does not contain valid image in \"%s\" format.",
                                        {AData, ASize, FName}));
    CloseQuietly(handle);
    return result;
  } catch (...) {
    CloseQuietly(handle);
    RaiseImaging("Error while loading images from memory %p (%d Bytes) (file format: %s).",
                 {AData, ASize, FirstExtension(FExtensions)});
  }
}

// Index -1 asks a multi-image format for all images at once. A single-image format is called once
// per image, and the results follow one another in the same stream or memory.
bool TImageFileFormat::SaveWith(TImagingHandleRec& AHandle, const TDynImageDataArray& AImages,
                                bool AOnlyFirstLevel) {
  if (FIsMultiImageFormat || AOnlyFirstLevel) {
    Integer index = AOnlyFirstLevel ? 0 : -1;
    return PrepareSave(&AHandle, AImages, index) && WriteImages(&AHandle, AImages, index);
  }
  for (Integer i = 0; i < Integer(AImages.size()); ++i) {
    // PrepareSave may change its index argument, so it gets a copy and the loop counter is left
    // alone.
    Integer index = i;
    if (!PrepareSave(&AHandle, AImages, index) || !WriteImages(&AHandle, AImages, index)) return false;
  }
  return true;
}

// A single-image format cannot put several images into one file, so each image gets its own
// numbered file: "shot.bmp" with 3 images becomes shot000.bmp, shot001.bmp and shot002.bmp.
bool TImageFileFormat::SaveToFile(const std::string& AFileName, const TDynImageDataArray& AImages,
                                  bool AOnlyFirstLevel) {
  if (!FCanSave || !TestImagesInArray(AImages)) return false;
  TImagingHandleRec handle{&FileIO, nullptr};
  try {
    if (FIsMultiImageFormat || AOnlyFirstLevel || AImages.size() == 1) {
      handle.Data = FileIO.OpenWrite(AFileName.c_str());
      Integer index = AOnlyFirstLevel ? 0 : -1;
      const bool ok = PrepareSave(&handle, AImages, index) && WriteImages(&handle, AImages, index);
      // The commit needs the open handle, so it comes before the close, and it is left out when
      // the write did not succeed.
      if (ok) FileIOCommit(handle.Data);
      CloseQuietly(handle);
      return ok;
    }
    const std::string base = ChangeFileExt(AFileName, "");
    const std::string ext = ExtractFileExt(AFileName);
    for (Integer i = 0; i < Integer(AImages.size()); ++i) {
      handle.Data = FileIO.OpenWrite((base + Format("%.3d", {i}) + ext).c_str());
      Integer index = i;
      const bool ok = PrepareSave(&handle, AImages, index) && WriteImages(&handle, AImages, index);
      if (ok) FileIOCommit(handle.Data);
      CloseQuietly(handle);
      // Stops at the first image that fails; the numbered files already committed are not removed.
      if (!ok) return false;
    }
    return true;
  } catch (...) {
    CloseQuietly(handle);
    RaiseImaging("Error while saving images to file \"%s\" (file format: %s).", {AFileName, FirstExtension(FExtensions)});
  }
}

// Writes from the stream's present position. After an exception the position is put back, but
// bytes already written are not taken out of the stream.
bool TImageFileFormat::SaveToStream(TStream* AStream, const TDynImageDataArray& AImages, bool AOnlyFirstLevel) {
  if (!FCanSave || !TestImagesInArray(AImages)) return false;
  if (!AStream)
    RaiseImaging("Error while saving images to stream %p (file format: %s).",
                 {static_cast<const void*>(AStream), FirstExtension(FExtensions)});
  const int64_t position = AStream->Position();
  TImagingHandleRec handle{&StreamIO, nullptr};
  try {
    handle.Data = StreamIO.OpenWrite(AStream);
    const bool result = SaveWith(handle, AImages, AOnlyFirstLevel);
    CloseQuietly(handle);
    return result;
  } catch (...) {
    CloseQuietly(handle);
    try {
      AStream->SetPosition(position);
    } catch (...) {
    }
    RaiseImaging("Error while saving images to stream %p (file format: %s).",
                 {static_cast<const void*>(AStream), FirstExtension(FExtensions)});
  }
}

// ASize goes in as the room available and comes out as the space used. An exception leaves it as
// it was passed.
bool TImageFileFormat::SaveToMemory(void* AData, Integer& ASize, const TDynImageDataArray& AImages,
                                    bool AOnlyFirstLevel) {
  if (!FCanSave || !TestImagesInArray(AImages)) return false;
  TMemoryIORec memory{AData, 0, std::max(ASize, 0)};
  TImagingHandleRec handle{&MemoryIO, nullptr};
  const Integer size = ASize;
  try {
    handle.Data = MemoryIO.OpenWrite(&memory);
    const bool result = SaveWith(handle, AImages, AOnlyFirstLevel);
    CloseQuietly(handle);
    // The final position is taken as the length, so WriteImages has to finish at the end of its
    // data, even if it went back to fill in a header.
    ASize = Integer(memory.Position);
    return result;
  } catch (...) {
    CloseQuietly(handle);
    RaiseImaging("Error while saving images to memory %p (%d Bytes) (file format: %s).",
                 {static_cast<const void*>(AData), size, FirstExtension(FExtensions)});
  }
}

// Gives WriteImages an image in a format that can be stored. A save override comes first, even
// when the image is already supported; otherwise a supported image is passed on and any other is
// cloned and converted. The result may be false while AMustBeFreed is true, so the caller has to
// look at the flag in both cases.
bool TImageFileFormat::MakeCompatible(const TImageData& AImage, TImageData& ACompatible, bool& AMustBeFreed) {
  InitImage(ACompatible);
  AMustBeFreed = false;
  bool result;
  const Integer format = GetOption(ImagingSaveOverrideFormat);
  if (format != 0 && IsImageFormatValid(format)) {
    CloneImage(AImage, ACompatible);
    ConvertImage(ACompatible, format);
    if (!IsImageSupported(ACompatible)) ConvertForSaving(ACompatible, GetFormatInfo(ACompatible.Format));
    result = IsImageSupported(ACompatible);
  } else if (IsImageSupported(AImage)) {
    // Copies the record only, so both share the same pixels and the caller's image must outlive
    // this one.
    ACompatible = AImage;
    result = true;
  } else {
    CloneImage(AImage, ACompatible);
    ConvertForSaving(ACompatible, GetFormatInfo(ACompatible.Format));
    result = IsImageSupported(ACompatible);
  }
  // Different pixel pointers mean that a clone was made and the caller has to free it; freeing a
  // shared one would destroy the original image.
  AMustBeFreed = ACompatible.Bits != AImage.Bits;
  return result;
}

// Compares only the last part of the path, without regard to case, so "SKY.DDS" fits "*.dds".
bool TImageFileFormat::TestFileName(const std::string& AFileName) {
  std::string name = ExtractFileName(AFileName);
  // Cuts at a backslash as well, which ExtractFileName need not treat as a separator on each
  // platform: "art\sky.dds" becomes "sky.dds".
  const size_t slash = name.find_last_of("\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  for (Integer i = 0; i < FMasks.Count(); ++i)
    if (StrMaskMatch(name, FMasks.Strings(i), false)) return true;
  return false;
}

void RegisterImageFileFormat(std::unique_ptr<TImageFileFormat> AFormat) {
  // Taken before the move, which leaves AFormat null. The argument must not be null, as the
  // pointer is used below.
  TImageFileFormat* format = AFormat.get();
  {
    TImagingGlobals& g = Globals();
    std::lock_guard<std::mutex> lock(g.Lock);
    g.Formats.push_back(std::move(AFormat));
  }
  // Called after the lock is released, because RegisterOption takes the same mutex and would
  // otherwise wait for itself.
  format->RegisterOptions();
}

// Returns a snapshot in order of registration, so the caller can walk it without holding the lock.
// The registry keeps ownership and the pointers must not be deleted.
std::vector<TImageFileFormat*> ImageFileFormats() {
  TImagingGlobals& g = Globals();
  std::lock_guard<std::mutex> lock(g.Lock);
  std::vector<TImageFileFormat*> result;
  for (auto& f : g.Formats) result.push_back(f.get());
  return result;
}

}  // namespace Korvane
