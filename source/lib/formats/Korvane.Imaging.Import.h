// The copy of a library image into a platform bitmap (BGRA rows, the memory
// layout of A8R8G8B8).
#pragma once

#include <string>

#include "lib/formats/Korvane.Imaging.Types.h"

namespace Korvane::Platform {
class TBitmap;
class TStream;
}

namespace Korvane {

// Sizes ABitmap to the image and fills it with the image's pixels as
// A8R8G8B8 (block formats decoded, other formats converted). The common
// formats (A8R8G8B8, R8G8B8, X8R8G8B8, Gray8, Index8 and the DXT and ATI2N
// blocks) are written straight into the bitmap's rows; the rest through a
// converted clone. An invalid image raises EImagingError.
void CopyImageToBitmap(const TImageData& AImage, Platform::TBitmap* ABitmap);

// Decodes the first image of a ".dds" or ".tga" file (by extension, any
// case) into ABitmap, the way a texture loads it. Returns false when the file
// holds no image the library can read (an unknown pixel format, a cube map
// without faces); malformed files raise EImagingError.
bool LoadBitmapFromStream(const std::string& AExtension, Platform::TStream* AStream, Platform::TBitmap* ABitmap);

}  // namespace Korvane
