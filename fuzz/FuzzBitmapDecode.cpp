// Decodes arbitrary bytes as an image file (bmp, gif, jpg, png, tif are
// told apart by their first bytes); bad data must end in an exception.
#include <cstddef>
#include <cstdint>

#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  try {
    TBytesStream stream(TBytes(data, data + size));
    bitmap->LoadFromStream(&stream);
    // A decoded image has a sane size and all its pixels.
    TBitmapData map;
    if (bitmap->Map(TMapAccess::Read, map)) {
      if (map.Width < 1 || map.Width > MaxBitmapSize || map.Height < 1 || map.Height > MaxBitmapSize) __builtin_trap();
      (void)map.GetPixel(map.Width - 1, map.Height - 1);
      bitmap->Unmap(map);
    }
  } catch (const Exception&) {
  }
  return 0;
}
