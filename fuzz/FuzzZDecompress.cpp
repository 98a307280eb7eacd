// Decompresses arbitrary bytes in every wrapper mode with a bounded output:
// in one piece (ZDecompress), into a stream (ZDecompressStream, from a
// source that reads in short pieces and cannot seek), into a fixed block
// (ZDecompressInto), through the decompression stream read in pieces of
// changing size, and into a block threads fill while it is read (piece by
// piece where the stream was written so). They agree: what one piece
// gives, the others give too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "FuzzSupport.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ZLib.h"

using namespace Korvane::Platform;
using FuzzSupport::TPieceStream;

namespace {

void Check(bool ACondition) {
  if (!ACondition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr int64_t kLimit = 1 << 20;
  // Pieces small enough for many in an input (the seeds pieces-1k-* are
  // written so).
  constexpr size_t kPieceSize = 1024;
  const std::span<const uint8_t> input(data, size);
  // The limit for ZDecompressStream comes from the input, so output that
  // ends exactly at the limit is tried too.
  const int64_t streamLimit = size > 0 ? data[0] * 64 : kLimit;
  for (int windowBits : {15, -15, 31, 47}) {
    std::optional<TBytes> whole;
    try {
      whole = ZDecompress(input, kLimit, windowBits);
      Check(static_cast<int64_t>(whole->size()) <= kLimit);
    } catch (const Exception&) {
    }

    try {
      TPieceStream source(data, size, 1 + size % 4096, false);
      TBytesStream out;
      const int64_t n = ZDecompressStream(&source, &out, streamLimit, windowBits);
      Check(n == out.Size() && n <= streamLimit);
      // Whatever streams within its limit, the one-piece form gives as well.
      Check(whole && static_cast<int64_t>(whole->size()) == n &&
            (n == 0 || std::memcmp(whole->data(), out.Memory(), static_cast<size_t>(n)) == 0));
    } catch (const Exception&) {
      // It fails only where the one-piece form fails or the output exceeds
      // its smaller limit.
      Check(!whole || static_cast<int64_t>(whole->size()) > streamLimit);
    }

    {
      // Into a fixed block: the whole limit, and a small one that the output
      // may overrun.
      static uint8_t block[1 << 20];
      try {
        const int64_t n = ZDecompressInto(input, block, kLimit, windowBits);
        Check(whole && static_cast<int64_t>(whole->size()) == n &&
              (n == 0 || std::memcmp(whole->data(), block, static_cast<size_t>(n)) == 0));
      } catch (const Exception&) {
        Check(!whole);
      }
      try {
        const int64_t n = ZDecompressInto(input, block, 100, windowBits);
        Check(whole && static_cast<int64_t>(whole->size()) == n);
      } catch (const Exception&) {
        Check(!whole || whole->size() > 100);
      }
    }
    try {
      // Read while it arrives, in pieces of a size the input chooses, each
      // given back once read. A zlib stream written in pieces of
      // kPieceSize bytes is inflated piece by piece.
      TZInflatingBlock arriving(input, kLimit, windowBits, kPieceSize);
      const size_t piece = 1 + size % 5000;
      TBytes got;
      for (size_t at = 0;;) {
        const size_t arrived = arriving.WaitFor(at + piece);
        got.insert(got.end(), arriving.Data() + at, arriving.Data() + arrived);
        if (arrived < at + piece) break;
        at = arrived;
        arriving.Release(at);
      }
      const int64_t total = arriving.Finish();
      // Beyond the block, as beyond the one-piece form's limit.
      Check(total < 0 ? !whole : whole && got == *whole && total == static_cast<int64_t>(got.size()));
    } catch (const Exception&) {
      Check(!whole);
    }
    try {
      // Into the caller's memory, taken once the thread is done.
      TBytes memory(static_cast<size_t>(kLimit));
      TZInflatingBlock into(input, memory.data(), memory.size(), windowBits);
      const int64_t total = into.Finish();
      Check(into.Ended());
      Check(total < 0 ? !whole
                      : whole && total == static_cast<int64_t>(whole->size()) &&
                            std::equal(whole->begin(), whole->end(), memory.begin()));
    } catch (const Exception&) {
      Check(!whole);
    }
    try {
      TBytesStream source(TBytes(input.begin(), input.end()));
      TZDecompressionStream z(&source, windowBits);
      uint8_t buffer[4096];
      TBytes pieces;
      // Pieces of changing size, so reads end at varying places.
      for (int64_t piece = 1; static_cast<int64_t>(pieces.size()) <= kLimit;
           piece = (piece * 7 + 97) % 4096 + 1) {
        const int64_t n = z.Read(buffer, piece);
        if (n == 0) break;
        pieces.insert(pieces.end(), buffer, buffer + n);
      }
      if (whole) Check(pieces == *whole);
      z.SetPosition(0);
      z.Seek(static_cast<int64_t>(pieces.size()) / 2, soBeginning);
    } catch (const Exception&) {
      Check(!whole);
    }
  }
  return 0;
}
