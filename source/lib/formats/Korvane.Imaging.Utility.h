// Small helpers of the image library: file-name masks, mip-map level counts
// and the clipping of rectangle copies and stretches.
#pragma once

#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Types.h"

namespace Korvane {

// The extension of a file name without its leading dot ("dds" for "a.dds").
std::string GetFileExt(std::string_view AFileName);
// Matches a name against a mask of "*" (any run) and "?" (any character);
// an empty mask matches everything.
bool StrMaskMatch(std::string_view AName, std::string_view AMask, bool ACaseSensitive = false);
// 1 plus the number of halvings until both sides are 1; 0 for a side <= 0.
Integer GetNumMipMapLevels(Integer AWidth, Integer AHeight);
// The images of a volume of ADepth slices with ALevels mip levels (64-bit so
// that hostile headers cannot overflow it).
int64_t GetVolumeLevelCount(int64_t ADepth, int64_t ALevels);

// Clips a copy of a AWidth x AHeight rectangle from (AX, AY) of a source of
// ASrcWidth x ASrcHeight to (ADstX, ADstY) of a target clipped to the
// rectangle (ADstClipX0, ADstClipY0)-(ADstClipX1, ADstClipY1). Source and
// target pixels stay paired.
void ClipCopyBounds(Integer& ASrcX, Integer& ASrcY, Integer& AWidth, Integer& AHeight, Integer& ADstX,
                    Integer& ADstY, Integer ASrcWidth, Integer ASrcHeight, Integer ADstClipX0,
                    Integer ADstClipY0, Integer ADstClipX1, Integer ADstClipY1);
// Clips a stretch: both rectangles shrink together, keeping the scale.
void ClipStretchBounds(Integer& ASrcX, Integer& ASrcY, Integer& ASrcWidth, Integer& ASrcHeight,
                       Integer& ADstX, Integer& ADstY, Integer& ADstWidth, Integer& ADstHeight,
                       Integer ASrcImageWidth, Integer ASrcImageHeight, Integer ADstClipX0, Integer ADstClipY0,
                       Integer ADstClipX1, Integer ADstClipY1);

}  // namespace Korvane
