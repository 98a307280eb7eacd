// The format table and everything that reads it: pixel access and the
// per-class conversion routines, half floats, the 4 x 4 block codecs, colour
// reduction to a palette and resampling.
//
// The table is constant: every row, its packed layout and the lookup by id
// exist before any code runs, so it is safe to read from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lib/formats/Korvane.Imaging.Types.h"

namespace Korvane {

// The row of AFormat (1 gives the A8R8G8B8 row), or nullptr for an id without
// one.
const TImageFormatInfo* FindImageFormatInfo(TImageFormat AFormat);
// Copies the row into AInfo; an id without a row gives zeros and false.
bool GetImageFormatInfo(TImageFormat AFormat, TImageFormatInfo& AInfo);
// Bytes of pixel data, 64-bit so that no size can overflow; 0 without a row.
int64_t GetPixelsSize64(TImageFormat AFormat, Integer AWidth, Integer AHeight);
// The same as a 32-bit value (what the table's size function returns).
Integer GetPixelsSize(TImageFormat AFormat, Integer AWidth, Integer AHeight);
bool IsImageFormatValid(TImageFormat AFormat);
std::string GetFormatName(TImageFormat AFormat);

// Class routines: one pixel of a format read into (or written from) the
// intermediate value of its class.
void ChannelGetSrcPixel(const Byte* ASrc, const TImageFormatInfo* AInfo, TColor64Rec& AColor);
void ChannelSetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, TColor64Rec AColor);
// Gray: AGray's A field is the 16-bit level; the lower fields carry the low
// bits of Gray32 and Gray64.
void GrayGetSrcPixel(const Byte* ASrc, const TImageFormatInfo* AInfo, TColor64Rec& AGray, Word& AAlpha);
void GraySetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, const TColor64Rec& AGray, Word AAlpha);
void FloatGetSrcPixel(const Byte* ASrc, const TImageFormatInfo* AInfo, TColorFPRec& AColor);
void FloatSetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, TColorFPRec AColor);
void IndexGetSrcPixel(const Byte* ASrc, const TImageFormatInfo* AInfo, Cardinal& AIndex);
void IndexSetDstPixel(Byte* ADst, const TImageFormatInfo* AInfo, Cardinal AIndex);

Single HalfToFloat(Word AHalf);
Word FloatToHalf(Single AValue);

// Converts every pixel of ASrc (an ordinary format) into ADst (a zeroed block
// of ASrc.Width x ASrc.Height pixels of ADstInfo's format) and, for an
// indexed target, its zeroed palette ADstPalette.
void ConvertPixels(const TImageData& ASrc, const TImageFormatInfo* ASrcInfo, Byte* ADst,
                   const TImageFormatInfo* ADstInfo, TColor32Rec* ADstPalette);

// Block codecs. DecodeBlocks decodes every block of ABlocks into ADst, a
// zeroed pixel block of the decoded format with the same width and height;
// DecodeBlocksToRows writes rows APitch bytes apart instead (the rows of a
// mapped bitmap). EncodeBlocks encodes pixels of the decoded format into
// ATarget's block data (same width and height).
void DecodeBlocks(const TImageData& ABlocks, Byte* ADst, TImageFormat AFormat);
void DecodeBlocksToRows(const Byte* ABlocks, Integer AWidth, Integer AHeight, TImageFormat AFormat, Byte* ADst,
                        ptrdiff_t APitch);
void EncodeBlocks(const Byte* ASrc, TImageData& ATarget, TImageFormat AFormat);
// The path of ConvertImage when either format is a block format.
void ConvertSpecial(TImageData& AImage, const TImageFormatInfo* ASrcInfo, const TImageFormatInfo* ADstInfo);

// Colour reduction (median cut) of APixelCount pixels into a palette of
// AColors entries (2..4096). AStages: 1 clear, 2 gather colours, 4 build the
// palette, 8 write the indices. The state belongs to one call.
inline constexpr Integer raCreateHistogram = 1;
inline constexpr Integer raUpdateHistogram = 2;
inline constexpr Integer raMakeColorMap = 4;
inline constexpr Integer raMapImage = 8;
void ReduceColors(Integer APixelCount, const Byte* ASrc, Byte* ADst, const TImageFormatInfo* ASrcInfo,
                  const TImageFormatInfo* ADstInfo, Integer AColors, Byte AChannelMask, TColor32Rec* ADstPal,
                  Integer AStages = raCreateHistogram | raUpdateHistogram | raMakeColorMap | raMapImage);

// Resampling kernels (index 0 box .. 9 Catmull-Rom) with their radii.
using TFilterFunction = Single (*)(Single AValue);
struct TFilterKernel {
  TFilterFunction Filter;
  Single Radius;
};
inline constexpr Integer FilterKernelCount = 10;
extern const TFilterKernel FilterKernels[FilterKernelCount];

struct TPointRec {
  Integer Pos;
  Single Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

TMappingTable BuildMappingTable(Integer ADstLow, Integer ADstHigh, Integer ASrcLow, Integer ASrcHigh,
                                TFilterFunction AFilter, Single ARadius);
void StretchNearest(const TImageData& ASrc, Integer ASrcX, Integer ASrcY, Integer ASrcWidth, Integer ASrcHeight,
                    TImageData& ADst, Integer ADstX, Integer ADstY, Integer ADstWidth, Integer ADstHeight);
void StretchResample(const TImageData& ASrc, Integer ASrcX, Integer ASrcY, Integer ASrcWidth,
                     Integer ASrcHeight, TImageData& ADst, Integer ADstX, Integer ADstY, Integer ADstWidth,
                     Integer ADstHeight, Integer AKernel);

}  // namespace Korvane
