#include "platform/rtl/StreamRest.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

namespace Korvane::Platform {

int64_t KnownRest(TStream* AStream) {
  try {
    const int64_t size = AStream->Size();
    const int64_t position = AStream->Position();
    return size > position ? size - position : 0;
  } catch (const EStreamError&) {
    return -1;
  }
}

bool ReadRest(TStream* AStream, int64_t AMax, TBytes& AOut) {
  // Room for what the stream says it holds and one byte more, to find its
  // end; it grows by half (at least a piece) while bytes keep coming, never
  // beyond one byte past AMax.
  constexpr size_t Piece = 65536;
  const uint64_t cap = static_cast<uint64_t>(std::max<int64_t>(AMax, 0)) + 1;
  const int64_t known = KnownRest(AStream);
  AOut.clear();
  AOut.resize(static_cast<size_t>(std::min<uint64_t>(known >= 0 ? static_cast<uint64_t>(known) + 1 : Piece, cap)));
  size_t got = 0;
  for (;;) {
    if (got == AOut.size()) {
      if (got == cap) break;
      AOut.resize(static_cast<size_t>(std::min<uint64_t>(got + std::max(got / 2, Piece), cap)));
    }
    const int64_t n = AStream->Read(AOut.data() + got, static_cast<int64_t>(AOut.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  AOut.resize(got);
  return got < cap;
}

int64_t ReadAhead(TStream* AStream, void* ABuffer, int64_t ACount) {
  int64_t got = 0;
  for (int64_t n; got < ACount && (n = AStream->Read(static_cast<uint8_t*>(ABuffer) + got, ACount - got)) > 0;)
    got += n;
  return got;
}

int64_t TReadAheadStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  const auto head = static_cast<int64_t>(FHead.size());
  if (FPosition < head) {
    const int64_t n = std::min(ACount, head - FPosition);
    std::memcpy(ABuffer, FHead.data() + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
  }
  const int64_t n = FStream->Read(ABuffer, ACount);
  if (n > 0) FPosition += n;
  return n;
}

int64_t TReadAheadStream::Write(const void*, int64_t) { throw EStreamError("Invalid stream operation"); }

int64_t TReadAheadStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  if (AOrigin == soCurrent && AOffset == 0) return FPosition;
  throw EStreamError("Invalid stream operation");
}

}  // namespace Korvane::Platform
