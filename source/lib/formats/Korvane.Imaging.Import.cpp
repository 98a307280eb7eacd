/*
 * Fills a platform bitmap with the pixels of a library image, which may come straight from a
 * stream. The extension selects a decoder, the first decoded image is checked and, if its format
 * has no direct path, converted in a clone, and the rows are then written into the mapped bitmap.
 * Image memory is released by explicit calls, so the error paths free what they hold before
 * passing an exception on.
 */
#include "lib/formats/Korvane.Imaging.Import.h"

#include <cstring>
#include <memory>

#include "lib/formats/Korvane.Imaging.DDS.h"
#include "lib/formats/Korvane.Imaging.TGA.h"
#include "lib/formats/Korvane.Imaging.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

namespace {

// Writes the image's rows into the mapped bitmap; false when the format has
// no direct path.
bool CopyDirect(const TImageData& AImage, const TBitmapData& AData) {
  const Byte* src = static_cast<const Byte*>(AImage.Bits);
  const size_t w = size_t(AImage.Width);
  // Rows are found through Pitch, since the bitmap may pad them beyond four bytes per pixel.
  auto row = [&](Integer y) { return static_cast<Byte*>(AData.Data) + ptrdiff_t(y) * AData.Pitch; };
  switch (AImage.Format) {
    case ifA8R8G8B8:
      // Without padding both sides have the same layout, and one copy moves the whole image.
      if (size_t(AData.Pitch) == w * 4)
        std::memcpy(AData.Data, src, size_t(AImage.Size));
      else
        for (Integer y = 0; y < AImage.Height; ++y) std::memcpy(row(y), src + size_t(y) * w * 4, w * 4);
      return true;
    case ifR8G8B8:
    case ifX8R8G8B8: {
      const size_t bpp = AImage.Format == ifR8G8B8 ? 3 : 4;
      for (Integer y = 0; y < AImage.Height; ++y) {
        const Byte* s = src + size_t(y) * w * bpp;
        Byte* d = row(y);
        for (size_t x = 0; x < w; ++x, s += bpp, d += 4) {
          // Builds an opaque pixel and ignores the fourth source byte of X8R8G8B8. Source bytes 10
          // 20 30 (hex) give 0xFF302010, which lies in little-endian memory as 10 20 30 FF.
          const Cardinal v = 0xFF000000u | Cardinal(s[0]) | Cardinal(s[1]) << 8 | Cardinal(s[2]) << 16;
          std::memcpy(d, &v, 4);
        }
      }
      return true;
    }
    case ifGray8:
      for (Integer y = 0; y < AImage.Height; ++y) {
        const Byte* s = src + size_t(y) * w;
        Cardinal* d = reinterpret_cast<Cardinal*>(row(y));
        // The multiplication repeats the gray value in three channels: 0x80 becomes 0x808080, and
        // with alpha 0xFF808080.
        for (size_t x = 0; x < w; ++x) d[x] = 0xFF000000u | Cardinal(s[x]) * 0x010101u;
      }
      return true;
    case ifIndex8:
      for (Integer y = 0; y < AImage.Height; ++y) {
        const Byte* s = src + size_t(y) * w;
        Byte* d = row(y);
        // Palette entries already have the bitmap's four-byte layout, so their alpha is carried
        // over too.
        for (size_t x = 0; x < w; ++x) std::memcpy(d + x * 4, &AImage.Palette[s[x]], 4);
      }
      return true;
    case ifDXT1:
    case ifDXT3:
    case ifDXT5:
    case ifATI2N:
      DecodeBlocksToRows(src, AImage.Width, AImage.Height, AImage.Format, static_cast<Byte*>(AData.Data),
                         AData.Pitch);
      return true;
    default:
      return false;
  }
}

}  // namespace

void CopyImageToBitmap(const TImageData& AImage, TBitmap* ABitmap) {
  if (!TestImage(AImage)) throw EImagingError("Cannot copy an invalid image to a bitmap");
  // Must list the same formats as the switch in CopyDirect. Its result is not checked below, so a
  // format listed here but not handled there would leave the bitmap unfilled without an error.
  static const TImageFormats direct{ifA8R8G8B8, ifR8G8B8, ifX8R8G8B8, ifGray8, ifIndex8,
                                    ifDXT1,     ifDXT3,   ifDXT5,     ifATI2N};
  // Stays empty for direct formats; the FreeImage calls below run in both cases.
  TImageData clone;
  const TImageData* source = &AImage;
  if (!direct.Contains(AImage.Format)) {
    // The conversion works in place, so it is done on a copy to leave the caller's image
    // unchanged.
    CloneImage(AImage, clone);
    try {
      ConvertImage(clone, ifA8R8G8B8);
    } catch (...) {
      FreeImage(clone);
      throw;
    }
    source = &clone;
  }
  try {
    ABitmap->SetSize(source->Width, source->Height);
    TBitmapData data;
    if (ABitmap->Map(TMapAccess::ReadWrite, data)) {
      CopyDirect(*source, data);
      ABitmap->Unmap(data);
    }
  } catch (...) {
    FreeImage(clone);
    throw;
  }
  FreeImage(clone);
}

bool LoadBitmapFromStream(const std::string& AExtension, TStream* AStream, TBitmap* ABitmap) {
  // The dot is part of the comparison: ".TGA" is accepted, "tga" raises.
  const std::string ext = LowerCase(AExtension);
  std::unique_ptr<TImageFileFormat> format;
  if (ext == ".dds")
    format = std::make_unique<TDDSFileFormat>();
  else if (ext == ".tga")
    format = std::make_unique<TTargaFileFormat>();
  else
    throw EImagingError(Format("No image format for the extension \"%s\"", {AExtension}));
  TDynImageDataArray images;
  // Only the first image becomes the bitmap: the others are not read.
  if (!format->LoadFromStream(AStream, images, true) || images.empty()) {
    // A failed load may still have left images in the array, so they are freed here as well.
    FreeImagesInArray(images);
    return false;
  }
  try {
    CopyImageToBitmap(images[0], ABitmap);
  } catch (...) {
    FreeImagesInArray(images);
    throw;
  }
  FreeImagesInArray(images);
  return true;
}

}  // namespace Korvane
