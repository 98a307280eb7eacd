// Decodes arbitrary bytes as an image file (bmp, gif, jpg, png, tif are
// told apart by their first bytes) under the default decode budget; bad or
// missing data must end in an exception, never in a partial image.
#include <cstddef>
#include <cstdint>

#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  const TImageDecodeBudget budget = bitmap->DecodeBudget();
  try {
    TBytesStream stream(TBytes(data, data + size));
    bitmap->LoadFromStream(&stream);
    // A decoded image fits the budget and has all its pixels.
    TBitmapData map;
    if (!bitmap->Map(TMapAccess::Read, map)) __builtin_trap();
    if (map.Width < 1 || map.Width > budget.MaxSide || map.Height < 1 || map.Height > budget.MaxSide ||
        Int64{map.Width} * map.Height * 4 > budget.MaxPixelBytes)
      __builtin_trap();
    (void)map.GetPixel(map.Width - 1, map.Height - 1);
    bitmap->Unmap(map);
  } catch (const Exception&) {
  }
  return 0;
}
