// The records of the image library: one image (TImageData), the images of one
// file (TDynImageDataArray), the colour records, and the description of a
// pixel format (TImageFormatInfo, one row of the format table).
#pragma once

#include <cstdint>
#include <vector>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Types.h"

namespace Korvane {

// Format ids. 0 is no format; 1 is the library's default format, which every
// operation turns into ifA8R8G8B8 (no image ever carries 1).
using TImageFormat = Integer;

inline constexpr TImageFormat ifUnknown = 0;
inline constexpr TImageFormat ifDefault = 1;
inline constexpr TImageFormat ifIndex8 = 10;
inline constexpr TImageFormat ifGray8 = 40;
inline constexpr TImageFormat ifA8Gray8 = 41;
inline constexpr TImageFormat ifGray16 = 42;
inline constexpr TImageFormat ifGray32 = 43;
inline constexpr TImageFormat ifGray64 = 44;
inline constexpr TImageFormat ifA16Gray16 = 45;
inline constexpr TImageFormat ifX5R1G1B1 = 80;
inline constexpr TImageFormat ifR3G3B2 = 81;
inline constexpr TImageFormat ifR5G6B5 = 82;
inline constexpr TImageFormat ifA1R5G5B5 = 83;
inline constexpr TImageFormat ifA4R4G4B4 = 84;
inline constexpr TImageFormat ifX1R5G5B5 = 85;
inline constexpr TImageFormat ifX4R4G4B4 = 86;
inline constexpr TImageFormat ifR8G8B8 = 87;
inline constexpr TImageFormat ifA8R8G8B8 = 88;
inline constexpr TImageFormat ifX8R8G8B8 = 89;
inline constexpr TImageFormat ifR16G16B16 = 90;
inline constexpr TImageFormat ifA16R16G16B16 = 91;
inline constexpr TImageFormat ifB16G16R16 = 92;
inline constexpr TImageFormat ifA16B16G16R16 = 93;
inline constexpr TImageFormat ifR32F = 170;
inline constexpr TImageFormat ifA32R32G32B32F = 171;
inline constexpr TImageFormat ifA32B32G32R32F = 172;
inline constexpr TImageFormat ifR16F = 173;
inline constexpr TImageFormat ifA16R16G16B16F = 174;
inline constexpr TImageFormat ifA16B16G16R16F = 175;
inline constexpr TImageFormat ifDXT1 = 220;
inline constexpr TImageFormat ifDXT3 = 221;
inline constexpr TImageFormat ifDXT5 = 222;
inline constexpr TImageFormat ifBTC = 223;
inline constexpr TImageFormat ifATI1N = 224;
inline constexpr TImageFormat ifATI2N = 225;

// A set of format ids 0..231 (29 bytes, bit i of byte i div 8).
struct TImageFormats {
  Byte Bits[29] = {};
  TImageFormats() = default;
  TImageFormats(std::initializer_list<TImageFormat> AFormats) {
    for (TImageFormat f : AFormats) Include(f);
  }
  bool Contains(TImageFormat AFormat) const {
    return AFormat >= 0 && AFormat <= 231 && (Bits[AFormat / 8] >> (AFormat % 8)) & 1;
  }
  void Include(TImageFormat AFormat) {
    if (AFormat >= 0 && AFormat <= 231) Bits[AFormat / 8] |= Byte(1u << (AFormat % 8));
  }
};

#pragma pack(push, 1)
struct TColor24Rec {
  union {
    struct {
      Byte B, G, R;
    };
    Byte Channels[3];
  };
};

struct TColor32Rec {
  union {
    struct {
      Byte B, G, R, A;
    };
    Cardinal Color;  // 0xAARRGGBB
    Byte Channels[4];
    TColor24Rec Color24Rec;
  };
};

struct TColor64Rec {
  union {
    struct {
      Word B, G, R, A;
    };
    uint64_t Color;
    Word Channels[4];
  };
};

struct TColorFPRec {
  union {
    struct {
      Single B, G, R, A;
    };
    Single Channels[4];
  };
};
#pragma pack(pop)
static_assert(sizeof(TColor24Rec) == 3 && sizeof(TColor32Rec) == 4 && sizeof(TColor64Rec) == 8 &&
              sizeof(TColorFPRec) == 16);

using PColor32Rec = TColor32Rec*;
using TColor32RecArray = TColor32Rec[];
using PPalette32 = TColor32Rec*;

// One image. The caller owns the record; the record owns Bits (Size bytes,
// rows top first, no padding) and Palette (the format's PaletteEntries
// entries, or null). A zeroed record is the empty image.
struct TImageData {
  Integer Width = 0;
  Integer Height = 0;
  TImageFormat Format = ifUnknown;
  Integer Size = 0;
  void* Bits = nullptr;
  PPalette32 Palette = nullptr;
};
using PImageData = TImageData*;

// The images of one file (mip levels, cube faces, volume slices). Clearing the
// array does not free the images' memory: FreeImagesInArray does.
using TDynImageDataArray = std::vector<TImageData>;

// The bit layout of a packed format: blue lowest, then green, red, alpha.
struct TPackedPixelLayout {
  Byte ABits = 0, RBits = 0, GBits = 0, BBits = 0;
  Cardinal AMask = 0, RMask = 0, GMask = 0, BMask = 0;
  Byte AShift = 0, RShift = 0, GShift = 0, BShift = 0;
  Byte AMax = 1, RMax = 1, GMax = 1, BMax = 1;  // 2^bits - 1; 1 for no bits
};

struct TImageFormatInfo;
using TFormatGetPixelsSizeFunc = Integer (*)(TImageFormat AFormat, Integer AWidth, Integer AHeight);
using TFormatCheckDimensionsProc = void (*)(TImageFormat AFormat, Integer& AWidth, Integer& AHeight);
using TGetPixel32Func = TColor32Rec (*)(const Byte* ABits, const TImageFormatInfo* AInfo,
                                        const TColor32Rec* APalette);
using TGetPixelFPFunc = TColorFPRec (*)(const Byte* ABits, const TImageFormatInfo* AInfo,
                                        const TColor32Rec* APalette);
using TSetPixel32Proc = void (*)(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                                 const TColor32Rec& AColor);
using TSetPixelFPProc = void (*)(Byte* ABits, const TImageFormatInfo* AInfo, const TColor32Rec* APalette,
                                 const TColorFPRec& AColor);

// One row of the format table (read-only).
struct TImageFormatInfo {
  TImageFormat Format = ifUnknown;
  char Name[16] = {};
  Integer BytesPerPixel = 0;  // 0 for block formats
  Integer ChannelCount = 0;
  Integer PaletteEntries = 0;
  bool HasGrayChannel = false;
  bool HasAlphaChannel = false;
  bool IsFloatingPoint = false;
  bool IsPacked = false;
  bool IsRBSwapped = false;
  TImageFormat RBSwapFormat = ifUnknown;
  bool IsIndexed = false;
  bool IsBlockCompressed = false;
  const TPackedPixelLayout* PackedLayout = nullptr;
  TFormatGetPixelsSizeFunc GetPixelsSize = nullptr;
  TFormatCheckDimensionsProc CheckDimensions = nullptr;
  TGetPixel32Func GetPixel32 = nullptr;
  TGetPixelFPFunc GetPixelFP = nullptr;
  TSetPixel32Proc SetPixel32 = nullptr;
  TSetPixelFPProc SetPixelFP = nullptr;
  TImageFormat DecodedFormat = ifUnknown;
};
using PImageFormatInfo = const TImageFormatInfo*;

// Filters of ResizeImage and StretchRect.
using TResizeFilter = Integer;
inline constexpr TResizeFilter rfNearest = 0;
inline constexpr TResizeFilter rfBilinear = 1;
inline constexpr TResizeFilter rfBicubic = 2;

}  // namespace Korvane
