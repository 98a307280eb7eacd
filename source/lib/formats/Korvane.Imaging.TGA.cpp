/*
 * Reads and writes Targa images, raw or run-length encoded. Loading checks the header and the
 * bytes available before it allocates the image, then takes the colour map, the pixels and any
 * trailing areas in file order, so each step relies on the previous one leaving the handle exactly
 * behind its data. Saving first brings the image into one of the supported formats, then writes
 * header, palette and rows from the top down. Truncated input raises EImagingError through shared
 * helpers, while the packet decoder reports it as -1.
 */
#include "lib/formats/Korvane.Imaging.TGA.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Korvane {

namespace {

#pragma pack(push, 1)
// Mirrors the file's header byte for byte, as it is read and written in one piece. Packing is
// essential: ColorMapOff sits at the odd offset 3, and normal alignment would shift it and all
// that follows.
struct TTargaHeader {
  Byte IDLength;
  Byte ColorMapType;
  Byte ImageType;
  Word ColorMapOff;
  Word ColorMapLength;
  Byte ColorEntrySize;
  Word XOrg;
  Word YOrg;
  Word Width;
  Word Height;
  Byte PixelSize;
  Byte Desc;
};
#pragma pack(pop)
static_assert(sizeof(TTargaHeader) == 18);

// Sixteen characters plus the terminating zero; the footer check compares the sixteen only.
constexpr char Signature[] = "TRUEVISION-XFILE";

[[noreturn]] void TargaTruncated() { throw EImagingError("TGA file is truncated"); }

// Turns a short read into an exception, so callers need no check of their own. A count of 0
// succeeds without touching the handle.
void ReadTargaExactly(TImagingHandle AHandle, void* ABuffer, int64_t ACount) {
  if (ACount > 0 && IORead(AHandle, ABuffer, ACount) != ACount) TargaTruncated();
}

void SkipExactly(TImagingHandle AHandle, int64_t ACount) {
  if (ACount <= 0) return;
  // Checked beforehand because a seek does not report running out of data: a buffered file accepts
  // a position past the end and the memory table stops at it.
  if (IOBytesLeft(AHandle) < ACount) TargaTruncated();
  IOSeek(AHandle, ACount, smFromCurrent);
}

// Sizes 15 and 16 both take two bytes per pixel and differ in whether the top bit is alpha.
TImageFormat FormatBySize(Byte APixelSize) {
  switch (APixelSize) {
    case 8: return ifGray8;
    case 15: return ifX1R5G5B5;
    case 16: return ifA1R5G5B5;
    case 24: return ifR8G8B8;
    case 32: return ifA8R8G8B8;
    default: return ifUnknown;
  }
}

}  // namespace

int64_t DecodeTargaRLE(const Byte* AInput, int64_t AInputSize, Byte* AOutput, Integer AWidth, Integer AHeight,
                       Integer APixelSize, bool ABottomUp) {
  const Byte* in = AInput;
  const Byte* end = AInput + AInputSize;
  const size_t bpp = size_t(APixelSize);
  const size_t rowBytes = size_t(AWidth) * bpp;
  Integer row = 0, x = 0;
  // Maps a row in input order to its place in the output: with three rows stored bottom-up, input
  // row 0 goes to output row 2.
  auto rowStart = [&](Integer r) { return AOutput + size_t(ABottomUp ? AHeight - 1 - r : r) * rowBytes; };
  Byte* out = rowStart(0);
  while (row < AHeight) {
    if (in >= end) return -1;
    const Byte h = *in++;
    // The low seven bits hold the count less one and the top bit marks a run. 0x83 is one pixel
    // repeated 4 times, 0x02 is followed by 3 separate pixels.
    int64_t count = (h & 0x7F) + 1;
    const bool run = h & 0x80;
    // The repeated pixel must be complete before it is used.
    if (run && end - in < int64_t(bpp)) return -1;
    const Byte* pixel = in;
    if (run) in += bpp;
    // A packet may span rows; one past the image's last pixel is cut there.
    while (count > 0 && row < AHeight) {
      // Limits each piece to the current row, because with bottom-up input the next row is not
      // next in memory. At x 3 of width 4, a packet of 3 puts one pixel here and two in the
      // following row.
      const int64_t n = std::min<int64_t>(count, AWidth - x);
      Byte* d = out + size_t(x) * bpp;
      if (run) {
        // The three branches give the same result; one-byte and four-byte pixels just have quicker
        // ways to repeat.
        if (bpp == 1) {
          std::memset(d, *pixel, size_t(n));
        } else if (bpp == 4) {
          Cardinal v;
          std::memcpy(&v, pixel, 4);
          for (int64_t i = 0; i < n; ++i) std::memcpy(d + i * 4, &v, 4);
        } else {
          for (int64_t i = 0; i < n; ++i) std::memcpy(d + i * int64_t(bpp), pixel, bpp);
        }
      } else {
        const int64_t bytes = n * int64_t(bpp);
        // Raw pixels are checked piece by piece, so rows before the break may already be filled
        // when -1 is returned.
        if (end - in < bytes) return -1;
        std::memcpy(d, in, size_t(bytes));
        in += bytes;
      }
      count -= n;
      x += Integer(n);
      if (x == AWidth) {
        x = 0;
        // The pointer is moved only while rows remain, which keeps it inside the output.
        if (++row < AHeight) out = rowStart(row);
      }
    }
    // The rest of a raw packet cut at the image's end is still part of it.
    if (!run && count > 0) in += std::min<int64_t>(count * int64_t(bpp), end - in);
  }
  // The caller uses this count to find where the data after the pixels begins.
  return in - AInput;
}

TTargaFileFormat::TTargaFileFormat() {
  FName = "Truevision Targa Image";
  FCanLoad = true;
  FCanSave = true;
  FIsMultiImageFormat = false;
  AddMasks("*.tga");
  // These are exactly the formats ConvertForSaving can choose. ReadImages can also return
  // ifX1R5G5B5, which is not among them.
  FSupportedFormats = {ifIndex8, ifGray8, ifA1R5G5B5, ifR8G8B8, ifA8R8G8B8};
}

// The option refers to the field by address, so it and SetUseRLE change the same value.
void TTargaFileFormat::RegisterOptions() { RegisterOption(ImagingTargaRLE, &FUseRLE); }

// The header has no signature, so the test asks whether three of its fields hold plausible values.
bool TTargaFileFormat::TestFormat(TImagingHandle AHandle) {
  if (!AHandle) return false;
  TTargaHeader h;
  const int64_t read = IORead(AHandle, &h, sizeof(h));
  // Steps back by what was really read, so the handle is also restored after a short read.
  IOSeek(AHandle, -read, smFromCurrent);
  if (read != int64_t(sizeof(h))) return false;
  const bool type = h.ImageType <= 3 || (h.ImageType >= 9 && h.ImageType <= 11);
  const bool size = h.PixelSize == 1 || h.PixelSize == 8 || h.PixelSize == 15 || h.PixelSize == 16 ||
                    h.PixelSize == 24 || h.PixelSize == 32;
  const bool entry = h.ColorEntrySize == 0 || h.ColorEntrySize == 16 || h.ColorEntrySize == 24 ||
                     h.ColorEntrySize == 32;
  return type && size && entry;
}

bool TTargaFileFormat::ReadImages(TImagingHandle AHandle, TDynImageDataArray& AImages, bool) {
  AImages.resize(1);
  TImageData& image = AImages[0];
  TTargaHeader h;
  ReadTargaExactly(AHandle, &h, sizeof(h));
  SkipExactly(AHandle, h.IDLength);

  TImageFormat format = ifUnknown;
  switch (h.ImageType) {
    case 1:
    case 9:
      format = ifIndex8;
      break;
    case 2:
    case 10:
      format = h.PixelSize == 8 ? ifUnknown : FormatBySize(h.PixelSize);
      break;
    case 3:
    case 11:
      format = ifGray8;  // gray images are always read with one byte per pixel
      break;
  }
  // Image types outside the switch take their format from the pixel size. Type 2 or 10 with 8 bits
  // arrives here too and becomes ifGray8.
  if (format == ifUnknown) format = FormatBySize(h.PixelSize);
  if (format == ifUnknown) throw EImagingError(Format("Unsupported TGA pixel size %d", {Integer(h.PixelSize)}));
  if (h.Width < 1 || h.Height < 1 || h.Width > MaxImageSide || h.Height > MaxImageSide)
    throw EImagingError(Format("Invalid TGA dimensions %d x %d", {Integer(h.Width), Integer(h.Height)}));
  const TImageFormatInfo* info = FindImageFormatInfo(format);
  // Widened first, so the product of the two sides cannot overflow.
  const int64_t pixels = int64_t(h.Width) * h.Height;
  const int64_t size = pixels * info->BytesPerPixel;
  const bool rle = h.ImageType >= 9;

  // The colour map and the pixel data must be in the input before the image
  // is made.
  const int64_t mapBytes = h.ColorMapType == 1 ? int64_t(h.ColorMapLength) * (h.ColorEntrySize / 8) : 0;
  // For packed data this is the least possible size: a packet covers at most 128 pixels and takes
  // one header byte plus one pixel. 300 pixels of 3 bytes need at least 3 packets, or 12 bytes.
  // The decoder still checks the actual data.
  const int64_t needed =
      mapBytes + (rle ? (pixels + 127) / 128 * (1 + info->BytesPerPixel) : h.ImageType <= 3 ? size : 0);
  if (IOBytesLeft(AHandle) < needed) TargaTruncated();

  NewImage(h.Width, h.Height, format, image);

  if (h.ColorMapType == 1) {
    if (h.ImageType == 1 || h.ImageType == 9) {
      std::vector<Byte> map(static_cast<size_t>(mapBytes));
      // The map is read whole even if it has more than 256 entries, so that the handle ends up at
      // the pixels.
      ReadTargaExactly(AHandle, map.data(), mapBytes);
      // An index is one byte, so entries beyond 256 could not be reached.
      const Integer entries = std::min<Integer>(h.ColorMapLength, 256);
      for (Integer i = 0; i < entries; ++i) {
        TColor32Rec& e = image.Palette[i];
        switch (h.ColorEntrySize) {
          case 24:
            e.B = map[size_t(i) * 3];
            e.G = map[size_t(i) * 3 + 1];
            e.R = map[size_t(i) * 3 + 2];
            e.A = 255;
            break;
          case 16: {
            // Five bits per channel, shifted up without filling the low bits: 0x7C00 gives red 248
            // and alpha 0, 0xFC00 the same red with alpha 255.
            const Word w = Word(map[size_t(i) * 2] | (map[size_t(i) * 2 + 1] << 8));
            e.B = Byte((w & 0x1F) << 3);
            e.G = Byte(((w >> 5) & 0x1F) << 3);
            e.R = Byte(((w >> 10) & 0x1F) << 3);
            e.A = (w & 0x8000) ? 255 : 0;
            break;
          }
          case 32:
            std::memcpy(&e, &map[size_t(i) * 4], 4);
            break;
          default:
            break;
        }
      }
    } else {
      // A colour map may accompany an image that does not use it; it has to be passed over to
      // reach the pixels.
      SkipExactly(AHandle, mapBytes);
    }
  }

  // Rows stored bottom-up (descriptor bit 5 clear) are put in place while
  // reading, which turns the image upside down without a pass of its own.
  const bool bottomUp = !(h.Desc & 0x20);
  Byte* bits = static_cast<Byte*>(image.Bits);
  if (h.ImageType <= 3) {
    if (!bottomUp) {
      ReadTargaExactly(AHandle, bits, image.Size);
    } else {
      const int64_t rowBytes = int64_t(image.Width) * info->BytesPerPixel;
      // Fills from the last row upwards, one read per row.
      for (Integer y = image.Height - 1; y >= 0; --y) ReadTargaExactly(AHandle, bits + y * rowBytes, rowBytes);
    }
  } else if (rle) {
    const int64_t n = size;
    const int64_t bufferSize = std::min(n + n / 2 + 1, IOBytesLeft(AHandle));
    std::vector<Byte> buffer(static_cast<size_t>(bufferSize));
    const int64_t read = IORead(AHandle, buffer.data(), bufferSize);
    const int64_t used =
        DecodeTargaRLE(buffer.data(), read, bits, image.Width, image.Height, info->BytesPerPixel, bottomUp);
    if (used < 0) TargaTruncated();
    // The buffer may have taken in bytes behind the pixels. With 500 read and 420 used, this steps
    // back 80 to where the trailing data starts.
    IOSeek(AHandle, used - read, smFromCurrent);
  }

  if (format == ifA1R5G5B5) {
    bool alpha = false;
    // The alpha bit is the top bit of each pixel's second byte. If no pixel sets it, the bit is
    // taken as unused; otherwise the whole image would count as transparent.
    for (int64_t i = 0; i < pixels && !alpha; ++i) alpha = bits[i * 2 + 1] & 0x80;
    if (!alpha) image.Format = ifX1R5G5B5;
  }

  // Trailing data: an extension area and the footer are consumed.
  for (;;) {
    bool found = false;
    Word extSize = 0;
    const int64_t r1 = IORead(AHandle, &extSize, 2);
    // The size field counts itself, hence 493 more bytes after the 2 just read. The skip is cut at
    // the end of the input.
    if (r1 == 2 && extSize == 495) {
      IOSeek(AHandle, std::min<int64_t>(493, IOBytesLeft(AHandle)), smFromCurrent);
      found = true;
    } else {
      // Not an extension area: put back what was read, so that the footer test starts at the same
      // place.
      IOSeek(AHandle, -r1, smFromCurrent);
    }
    char footer[26];
    const int64_t r2 = IORead(AHandle, footer, 26);
    // The signature follows 8 other bytes in the 26-byte footer.
    if (r2 == 26 && std::memcmp(footer + 8, Signature, 16) == 0) {
      found = true;
    } else {
      IOSeek(AHandle, -r2, smFromCurrent);
    }
    // Each further pass has consumed at least the two size bytes or a footer, so the loop ends.
    // Bytes that match neither are left unread.
    if (!found) break;
  }

  return true;
}

// The order of the tests matters. Gray with alpha becomes 32-bit, as no supported format holds
// both, and alpha is tested before packing, so only packed formats without alpha become
// ifA1R5G5B5.
void TTargaFileFormat::ConvertForSaving(TImageData& AImage, const TImageFormatInfo& AInfo) {
  TImageFormat target;
  if (AInfo.HasGrayChannel)
    target = AInfo.HasAlphaChannel ? ifA8R8G8B8 : ifGray8;
  else if (AInfo.IsIndexed)
    target = ifIndex8;
  else if (AInfo.HasAlphaChannel)
    target = ifA8R8G8B8;
  else if (AInfo.IsPacked)
    target = ifA1R5G5B5;
  else
    target = ifR8G8B8;
  ConvertImage(AImage, target);
}

bool TTargaFileFormat::WriteImages(TImagingHandle AHandle, const TDynImageDataArray& AImages, Integer AIndex) {
  TImageData image;
  bool mustBeFreed = false;
  // The result may be a converted copy; mustBeFreed says whether this method has to release it,
  // which is done on every way out.
  if (!MakeCompatible(AImages[size_t(AIndex)], image, mustBeFreed)) {
    if (mustBeFreed) FreeImage(image);
    return false;
  }
  try {
    const TImageFormatInfo* info = FindImageFormatInfo(image.Format);
    // Zeroed, so the ID length, map offset and origin fields need no assignment.
    TTargaHeader h{};
    const bool palette = info->PaletteEntries > 0;
    if (palette) {
      h.ColorMapType = 1;
      h.ColorMapLength = Word(info->PaletteEntries);
      h.ColorEntrySize = 24;
    }
    h.Width = Word(image.Width);
    h.Height = Word(image.Height);
    h.PixelSize = Byte(info->BytesPerPixel * 8);
    // 0x20 marks rows stored top first, the bit ReadImages tests. The low four bits give the
    // number of alpha bits: 8 in 0x28, 1 in 0x21.
    h.Desc = image.Format == ifA8R8G8B8 ? 0x28 : image.Format == ifA1R5G5B5 ? 0x21 : 0x20;
    h.ImageType = info->IsIndexed ? 1 : info->HasGrayChannel ? 3 : 2;
    // Turns types 1, 2 and 3 into their run-length forms 9, 10 and 11.
    if (FUseRLE) h.ImageType = Byte(h.ImageType + 8);
    IOWrite(AHandle, &h, sizeof(h));
    if (palette) {
      std::vector<Byte> map(size_t(info->PaletteEntries) * 3);
      for (Integer i = 0; i < info->PaletteEntries; ++i) {
        // Three bytes per entry, matching the entry size of 24 above; palette alpha is not stored.
        map[size_t(i) * 3] = image.Palette[i].B;
        map[size_t(i) * 3 + 1] = image.Palette[i].G;
        map[size_t(i) * 3 + 2] = image.Palette[i].R;
      }
      IOWrite(AHandle, map.data(), int64_t(map.size()));
    }
    if (!FUseRLE) {
      IOWrite(AHandle, image.Bits, image.Size);
    } else {
      const size_t bpp = size_t(info->BytesPerPixel), w = size_t(image.Width);
      // Worst case: one header byte per pixel.
      std::vector<Byte> out(w * (bpp + 1));
      // Packets are built per row and so do not cross row ends, although the decoder accepts those
      // that do.
      for (Integer y = 0; y < image.Height; ++y) {
        const Byte* row = static_cast<const Byte*>(image.Bits) + size_t(y) * w * bpp;
        auto same = [&](size_t a, size_t b) { return std::memcmp(row + a * bpp, row + b * bpp, bpp) == 0; };
        size_t o = 0, i = 0;
        while (i < w) {
          if (i + 1 < w && same(i, i + 1)) {
            size_t n = 2;
            while (i + n < w && n < 128 && same(i, i + n)) ++n;
            // A run stops at 128 because the count less one must fit seven bits. Five equal pixels
            // give 0x84 and a single pixel.
            out[o++] = Byte(0x80 | (n - 1));
            std::memcpy(&out[o], row + i * bpp, bpp);
            o += bpp;
            i += n;
          } else if (i == w - 1) {
            // A last pixel with no equal neighbour becomes a raw packet of one.
            out[o++] = 0;
            std::memcpy(&out[o], row + i * bpp, bpp);
            o += bpp;
            ++i;
          } else {
            // Collects pixels that differ from their successor and stops before a run begins. At
            // least one is found, since the first test above failed, so n - 1 cannot wrap. A B C C
            // gives header 1 with A and B, then a run of two C.
            size_t n = 0;
            while (i + n < w - 1 && n < 128 && !same(i + n, i + n + 1)) ++n;
            out[o++] = Byte(n - 1);
            std::memcpy(&out[o], row + i * bpp, n * bpp);
            o += n * bpp;
            i += n;
          }
        }
        IOWrite(AHandle, out.data(), int64_t(o));
      }
    }
  } catch (...) {
    if (mustBeFreed) FreeImage(image);
    throw;
  }
  if (mustBeFreed) FreeImage(image);
  return true;
}

namespace {
// Registers the format during static initialisation; the constant exists just to make that call
// happen.
const bool TargaRegistered = (RegisterImageFileFormat<TTargaFileFormat>(), true);
}

}  // namespace Korvane
