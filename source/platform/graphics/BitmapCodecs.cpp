// The image codecs behind TBitmap: stb_image (png, jpg, bmp, gif),
// stb_image_write (png, jpg, bmp), stb_image_resize and libtiff (tif).

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <tiffio.h>

#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Strings.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_MAX_DIMENSIONS 16384
#include "stb_image.h"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"
#pragma GCC diagnostic pop

namespace Korvane::Platform::Detail {

namespace {

enum class TImageKind { Unknown, Png, Jpeg, Gif, Bmp, Tiff };

TImageKind Sniff(const Byte* AData, size_t ASize) {
  auto starts = [&](const char* AMagic, size_t ALength) {
    return ASize >= ALength && std::memcmp(AData, AMagic, ALength) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return TImageKind::Png;
  if (starts("\xFF\xD8\xFF", 3)) return TImageKind::Jpeg;
  if (starts("GIF87a", 6) || starts("GIF89a", 6)) return TImageKind::Gif;
  if (starts("BM", 2)) return TImageKind::Bmp;
  if (starts("II*\0", 4) || starts("MM\0*", 4)) return TImageKind::Tiff;
  return TImageKind::Unknown;
}

void CheckSize(Integer AWidth, Integer AHeight) {
  if (AWidth < 1 || AHeight < 1 || AWidth > MaxBitmapSize || AHeight > MaxBitmapSize)
    throw EBitmapLoadingFailed(
        Format("Invalid image size %d x %d (1 to %d pixels a side)", {AWidth, AHeight, MaxBitmapSize}));
}

uint32_t Le32(const Byte* AData) {
  return static_cast<uint32_t>(AData[0]) | static_cast<uint32_t>(AData[1]) << 8 |
         static_cast<uint32_t>(AData[2]) << 16 | static_cast<uint32_t>(AData[3]) << 24;
}

// The BMP reader fills missing pixel rows with zeros; an uncompressed BMP
// must hold all its rows.
void CheckBmpComplete(const Byte* AData, size_t ASize) {
  if (ASize < 30) throw EBitmapLoadingFailed("Invalid BMP data: truncated header");
  const uint32_t offset = Le32(AData + 10);
  const uint32_t headerSize = Le32(AData + 14);
  if (headerSize < 40 || ASize < 34) return;  // old formats: the reader's own checks
  const int64_t width = static_cast<int32_t>(Le32(AData + 18));
  const int64_t height = static_cast<int32_t>(Le32(AData + 22));
  const int64_t bpp = AData[28] | AData[29] << 8;
  const uint32_t compression = Le32(AData + 30);
  if (compression != 0 && compression != 3) return;  // run-length data has no fixed size
  const int64_t rowBytes = (std::llabs(width) * bpp + 31) / 32 * 4;
  const int64_t needed = static_cast<int64_t>(offset) + rowBytes * std::llabs(height);
  if (needed > static_cast<int64_t>(ASize))
    throw EBitmapLoadingFailed(Format("Invalid BMP data: %d bytes of pixels missing", {needed - static_cast<int64_t>(ASize)}));
}

// The JPEG reader trusts the symbol counts of its Huffman tables; tables
// whose counts exceed 256 symbols or their segment are refused here first.
void CheckJpegHuffmanTables(const Byte* AData, size_t ASize) {
  size_t i = 2;
  while (i + 1 < ASize) {
    if (AData[i] != 0xFF) {
      ++i;  // entropy-coded data between markers
      continue;
    }
    const Byte marker = AData[i + 1];
    if (marker == 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (marker == 0xD9) return;
    if (i + 3 >= ASize) return;
    const size_t length = static_cast<size_t>(AData[i + 2]) << 8 | AData[i + 3];
    if (length < 2) throw EBitmapLoadingFailed("Invalid JPEG data: bad segment length");
    const size_t end = std::min(ASize, i + 2 + length);
    if (marker == 0xC4) {
      size_t p = i + 4;
      while (p < end) {
        if (p + 17 > end) throw EBitmapLoadingFailed("Invalid JPEG data: truncated Huffman table");
        size_t symbols = 0;
        for (size_t k = 1; k <= 16; ++k) symbols += AData[p + k];
        if (symbols > 256 || p + 17 + symbols > end)
          throw EBitmapLoadingFailed("Invalid JPEG data: bad Huffman table");
        p += 17 + symbols;
      }
    }
    i += 2 + length;
  }
}

void DecodeStb(const Byte* AData, size_t ASize, Integer& AWidth, Integer& AHeight, TBytes& APixels) {
  if (ASize > static_cast<size_t>(INT32_MAX)) throw EBitmapLoadingFailed("The image data is too large");
  const int length = static_cast<int>(ASize);
  int w = 0, h = 0, channels = 0;
  // The header first: the size is checked before any pixel memory exists.
  if (!stbi_info_from_memory(AData, length, &w, &h, &channels))
    throw EBitmapLoadingFailed(Format("Invalid image data: %s", {stbi_failure_reason()}));
  CheckSize(w, h);
  stbi_uc* rgba = stbi_load_from_memory(AData, length, &w, &h, &channels, 4);
  if (!rgba) throw EBitmapLoadingFailed(Format("Invalid image data: %s", {stbi_failure_reason()}));
  if (w < 1 || h < 1 || w > MaxBitmapSize || h > MaxBitmapSize) {
    stbi_image_free(rgba);
    CheckSize(w, h);
  }
  const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
  APixels.resize(count * 4);
  for (size_t i = 0; i < count; ++i) {
    APixels[i * 4 + 0] = rgba[i * 4 + 2];
    APixels[i * 4 + 1] = rgba[i * 4 + 1];
    APixels[i * 4 + 2] = rgba[i * 4 + 0];
    APixels[i * 4 + 3] = rgba[i * 4 + 3];
  }
  stbi_image_free(rgba);
  AWidth = w;
  AHeight = h;
}

// libtiff reads the image from memory through these.
struct TTiffSource {
  const Byte* Data;
  toff_t Size;
  toff_t Position;
  std::string Error;
};

tmsize_t TiffRead(thandle_t AHandle, void* ABuffer, tmsize_t ACount) {
  auto* s = static_cast<TTiffSource*>(AHandle);
  if (ACount <= 0 || s->Position >= s->Size) return 0;
  const toff_t n = std::min<toff_t>(static_cast<toff_t>(ACount), s->Size - s->Position);
  std::memcpy(ABuffer, s->Data + s->Position, static_cast<size_t>(n));
  s->Position += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t TiffSeek(thandle_t AHandle, toff_t AOffset, int AWhence) {
  auto* s = static_cast<TTiffSource*>(AHandle);
  toff_t base = AWhence == SEEK_CUR ? s->Position : AWhence == SEEK_END ? s->Size : 0;
  // Offsets are unsigned; a negative relative offset wraps and is caught here.
  const toff_t target = base + AOffset;
  if (target > s->Size) return static_cast<toff_t>(-1);
  s->Position = target;
  return target;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t AHandle) { return static_cast<TTiffSource*>(AHandle)->Size; }
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* AUserData, const char* AModule, const char* AFormat, va_list AArgs) {
  auto* s = static_cast<TTiffSource*>(AUserData);
  if (s && s->Error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof(text), AFormat, AArgs);
    s->Error = AModule ? std::string(AModule) + ": " + text : std::string(text);
  }
  return 1;
}
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

void DecodeTiff(const Byte* AData, size_t ASize, Integer& AWidth, Integer& AHeight, TBytes& APixels) {
  TTiffSource source{AData, static_cast<toff_t>(ASize), 0, {}};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // No single allocation of libtiff may exceed what the largest bitmap needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(MaxBitmapSize) * MaxBitmapSize * 4);
  TIFFOpenOptionsSetErrorHandlerExtR(options, TiffError, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, TiffWarning, &source);
  TIFF* tiff = TIFFClientOpenExt("memory", "rm", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize,
                                 TiffMap, TiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff) throw EBitmapLoadingFailed(Format("Invalid TIFF data: %s", {source.Error}));
  struct TCloser {
    TIFF* T;
    ~TCloser() { TIFFClose(T); }
  } closer{tiff};
  uint32_t w = 0, h = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h))
    throw EBitmapLoadingFailed("Invalid TIFF data: no image size");
  if (w > static_cast<uint32_t>(MaxBitmapSize) || h > static_cast<uint32_t>(MaxBitmapSize))
    CheckSize(MaxBitmapSize + 1, MaxBitmapSize + 1);
  CheckSize(static_cast<Integer>(w), static_cast<Integer>(h));
  char reason[1024] = "";
  if (!TIFFRGBAImageOK(tiff, reason)) throw EBitmapLoadingFailed(Format("Unsupported TIFF image: %s", {reason}));
  const size_t count = static_cast<size_t>(w) * h;
  std::vector<uint32_t> raster(count);
  if (!TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0))
    throw EBitmapLoadingFailed(Format("Invalid TIFF data: %s", {source.Error.empty() ? "cannot read" : source.Error}));
  APixels.resize(count * 4);
  // The reader gives colours multiplied by alpha; bitmaps hold them straight.
  auto straight = [](uint32_t AChannel, uint32_t AAlpha) {
    if (AAlpha == 255 || AAlpha == 0) return static_cast<Byte>(AChannel);
    return static_cast<Byte>(std::min<uint32_t>(255, (AChannel * 255 + AAlpha / 2) / AAlpha));
  };
  for (size_t i = 0; i < count; ++i) {
    const uint32_t p = raster[i];
    const uint32_t a = TIFFGetA(p);
    APixels[i * 4 + 0] = straight(TIFFGetB(p), a);
    APixels[i * 4 + 1] = straight(TIFFGetG(p), a);
    APixels[i * 4 + 2] = straight(TIFFGetR(p), a);
    APixels[i * 4 + 3] = static_cast<Byte>(a);
  }
  AWidth = static_cast<Integer>(w);
  AHeight = static_cast<Integer>(h);
}

void AppendBytes(void* AContext, void* AData, int ASize) {
  auto* output = static_cast<TBytes*>(AContext);
  const auto* bytes = static_cast<const Byte*>(AData);
  output->insert(output->end(), bytes, bytes + ASize);
}

}  // namespace

void DecodeImage(const Byte* AData, size_t ASize, Integer& AWidth, Integer& AHeight, TBytes& APixels) {
  TBytes pixels;
  Integer w = 0, h = 0;
  switch (Sniff(AData, ASize)) {
    case TImageKind::Jpeg:
      CheckJpegHuffmanTables(AData, ASize);
      DecodeStb(AData, ASize, w, h, pixels);
      break;
    case TImageKind::Png:
    case TImageKind::Gif:
      DecodeStb(AData, ASize, w, h, pixels);
      break;
    case TImageKind::Bmp:
      CheckBmpComplete(AData, ASize);
      DecodeStb(AData, ASize, w, h, pixels);
      break;
    case TImageKind::Tiff:
      DecodeTiff(AData, ASize, w, h, pixels);
      break;
    case TImageKind::Unknown:
      throw EBitmapLoadingFailed("Unknown image format");
  }
  APixels.swap(pixels);
  AWidth = w;
  AHeight = h;
}

void EncodeImage(const std::string& AExtension, const Byte* APixels, Integer AWidth, Integer AHeight,
                 Integer AQuality, TBytes& AOutput) {
  const std::string ext = LowerCase(AExtension);
  enum { Png, Jpeg, Bmp } kind;
  if (ext == ".png" || ext == "png")
    kind = Png;
  else if (ext == ".jpg" || ext == ".jpeg" || ext == "jpg" || ext == "jpeg")
    kind = Jpeg;
  else if (ext == ".bmp" || ext == "bmp")
    kind = Bmp;
  else
    throw EBitmapSavingFailed(Format("Cannot save images of type \"%s\"", {AExtension}));
  if (AWidth < 1 || AHeight < 1) throw EBitmapSavingFailed("Cannot save an empty bitmap");
  const size_t count = static_cast<size_t>(AWidth) * static_cast<size_t>(AHeight);
  const int channels = kind == Jpeg ? 3 : 4;
  TBytes rgb(count * static_cast<size_t>(channels));
  for (size_t i = 0; i < count; ++i) {
    rgb[i * channels + 0] = APixels[i * 4 + 2];
    rgb[i * channels + 1] = APixels[i * 4 + 1];
    rgb[i * channels + 2] = APixels[i * 4 + 0];
    if (channels == 4) rgb[i * channels + 3] = APixels[i * 4 + 3];
  }
  TBytes output;
  int ok = 0;
  switch (kind) {
    case Png:
      ok = stbi_write_png_to_func(AppendBytes, &output, AWidth, AHeight, channels, rgb.data(), AWidth * channels);
      break;
    case Jpeg:
      ok = stbi_write_jpg_to_func(AppendBytes, &output, AWidth, AHeight, channels, rgb.data(),
                                  std::clamp(AQuality, 1, 100));
      break;
    case Bmp:
      ok = stbi_write_bmp_to_func(AppendBytes, &output, AWidth, AHeight, channels, rgb.data());
      break;
  }
  if (!ok) throw EBitmapSavingFailed(Format("The image cannot be encoded as \"%s\"", {AExtension}));
  AOutput.insert(AOutput.end(), output.begin(), output.end());
}

void ResizePixels(const Byte* ASource, Integer AWidth, Integer AHeight, Byte* ADest, Integer ANewWidth,
                  Integer ANewHeight) {
  if (!stbir_resize_uint8_generic(ASource, AWidth, AHeight, 0, ADest, ANewWidth, ANewHeight, 0, 4, 3, 0,
                                  STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT, STBIR_COLORSPACE_LINEAR, nullptr))
    throw EBitmapSizeTooBig("The bitmap cannot be resized");
}

}  // namespace Korvane::Platform::Detail
