// Decodes arbitrary bytes as an image file (bmp, gif, jpg, png, tif are
// told apart by their first bytes) under the default decode budget; bad or
// missing data must end in an exception, never in a partial image. Read
// from memory, from a file and from a stream that can neither seek nor tell
// its size, the bytes give the same pixels or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "platform/graphics/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

using namespace Korvane::Platform;

namespace {

// The image's size and a hash of its pixels, or the error with "!" before it.
std::string Decode(TStream* AStream) {
  TObjectPtr<TBitmap> bitmap(TBitmap::Create());
  const TImageDecodeBudget budget = bitmap->DecodeBudget();
  try {
    bitmap->LoadFromStream(AStream);
    // A decoded image fits the budget and has all its pixels.
    TBitmapData map;
    if (!bitmap->Map(TMapAccess::Read, map)) __builtin_trap();
    if (map.Width < 1 || map.Width > budget.MaxSide || map.Height < 1 || map.Height > budget.MaxSide ||
        Int64{map.Width} * map.Height * 4 > budget.MaxPixelBytes)
      __builtin_trap();
    (void)map.GetPixel(map.Width - 1, map.Height - 1);
    uint64_t hash = 14695981039346656037ull;  // FNV-1a of the rows
    for (Integer y = 0; y < map.Height; ++y) {
      const auto* row = static_cast<const uint8_t*>(map.Data) + static_cast<size_t>(y) * static_cast<size_t>(map.Pitch);
      for (size_t x = 0; x < static_cast<size_t>(map.Width) * 4; ++x) hash = (hash ^ row[x]) * 1099511628211ull;
    }
    bitmap->Unmap(map);
    return std::to_string(map.Width) + "x" + std::to_string(map.Height) + ":" + std::to_string(hash);
  } catch (const Exception& E) {
    return "!" + E.Message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TBytesStream memory(TBytes(data, data + size));
  const std::string image = Decode(&memory);
  TFileStream file(FuzzSupport::InputFile(data, size, ".img"), fmOpenRead);
  if (Decode(&file) != image) std::abort();
  FuzzSupport::TPieceStream unsized(data, size, 65536, false);
  if (Decode(&unsized) != image) std::abort();
  return 0;
}
