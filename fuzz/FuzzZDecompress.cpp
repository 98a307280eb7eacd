// Decompresses arbitrary bytes in every wrapper mode, both in one piece and
// through the decompression stream, with a bounded output, and into a fixed
// block.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane::Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kLimit = 1 << 20;
  const std::span<const uint8_t> input(data, size);
  for (int windowBits : {15, -15, 31, 47}) {
    try {
      ZDecompress(input, kLimit, windowBits);
    } catch (const Exception&) {
    }
    try {
      // Into a fixed block: the whole limit, and a small one that the output
      // may overrun.
      static uint8_t block[1 << 20];
      ZDecompressInto(input, block, kLimit, windowBits);
      ZDecompressInto(input, block, 100, windowBits);
    } catch (const Exception&) {
    }
    try {
      TBytesStream source(TBytes(input.begin(), input.end()));
      TZDecompressionStream z(&source, windowBits);
      uint8_t buffer[4096];
      int64_t total = 0;
      // Pieces of changing size, so reads end at varying places.
      for (int64_t piece = 1; total <= kLimit; piece = (piece * 7 + 97) % 4096 + 1) {
        const int64_t n = z.Read(buffer, piece);
        if (n == 0) break;
        total += n;
      }
      z.SetPosition(0);
      z.Seek(total / 2, soBeginning);
    } catch (const Exception&) {
    }
  }
  return 0;
}
