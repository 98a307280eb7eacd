// Decodes arbitrary bytes as a DDS file and as a TGA file, then copies the
// first image into a bitmap the way a texture does; bad data must end in
// EImagingError, and a decoded image must be whole.
#include <cstddef>
#include <cstdint>

#include "lib/formats/Korvane.Imaging.DDS.h"
#include "lib/formats/Korvane.Imaging.Import.h"
#include "lib/formats/Korvane.Imaging.TGA.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Streams.h"

using namespace Korvane;

namespace {

void Decode(TImageFileFormat& AFormat, const uint8_t* data, size_t size) {
  TDynImageDataArray images;
  try {
    TBytesStream stream(TBytes(data, data + size));
    if (AFormat.LoadFromStream(&stream, images)) {
      for (const TImageData& image : images)
        if (!TestImage(image) || image.Width > MaxImageSide || image.Height > MaxImageSide) __builtin_trap();
      TObjectPtr<TBitmap> bitmap(TBitmap::Create());
      CopyImageToBitmap(images[0], bitmap.get());
      if (bitmap->Width() != images[0].Width || bitmap->Height() != images[0].Height) __builtin_trap();
    } else if (!images.empty()) {
      __builtin_trap();
    }
  } catch (const EImagingError&) {
  }
  FreeImagesInArray(images);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDDSFileFormat dds;
  Decode(dds, data, size);
  TTargaFileFormat tga;
  Decode(tga, data, size);
  return 0;
}
