#include "platform/rtl/StreamRest.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/native/Os.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"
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

int64_t ReaderBudget(int64_t ALimit) { return std::min(ALimit, Native::MemoryHeadroom() / 2); }

namespace {

// Fills AOut from AFrom on as far as the stream gives; returns the bytes
// it holds then.
template <class C>
size_t FillFrom(TStream* AStream, C& AOut, size_t AFrom) {
  for (int64_t n; AFrom < AOut.size() &&
                  (n = AStream->Read(AOut.data() + AFrom, static_cast<int64_t>(AOut.size() - AFrom))) > 0;)
    AFrom += static_cast<size_t>(n);
  return AFrom;
}

// Room of ASize bytes in AOut, large room asked to be backed by huge pages
// before it is first written.
template <class C>
void SizeRoom(C& AOut, size_t ASize) {
  AOut.reserve(ASize);
  AdviseLargeRoom(AOut.data(), ASize);
  AOut.resize(ASize);
}

template <class C>
bool ReadRestInto(TStream* AStream, int64_t AMax, C& AOut) {
  // Room for what the stream says it holds and one byte more, to find its
  // end; never beyond one byte past AMax.
  constexpr size_t Piece = 65536;
  constexpr size_t LargestPiece = size_t{16} << 20;
  const uint64_t cap = static_cast<uint64_t>(std::max<int64_t>(AMax, 0)) + 1;
  const int64_t known = KnownRest(AStream);
  AOut = C();
  SizeRoom(AOut, static_cast<size_t>(std::min<uint64_t>(known >= 0 ? static_cast<uint64_t>(known) + 1 : Piece, cap)));
  uint64_t got = FillFrom(AStream, AOut, 0);
  if (got == cap) {
    AOut = C();
    return false;
  }
  if (got < AOut.size()) {
    AOut.resize(static_cast<size_t>(got));
    return true;
  }
  // More bytes come: pieces of half of what came (16 MiB at most), joined
  // once the stream ended. Growing one room instead would hold the old room
  // and the new one at once at each step.
  std::vector<C> pieces;
  for (;;) {
    const size_t size = static_cast<size_t>(
        std::min<uint64_t>(std::clamp<uint64_t>(got / 2, Piece, LargestPiece), cap - got));
    C& piece = pieces.emplace_back();
    piece.resize(size);
    const size_t n = FillFrom(AStream, piece, 0);
    piece.resize(n);
    got += n;
    if (n < size || got == cap) break;
  }
  if (got == cap) {
    AOut = C();
    return false;
  }
  // Each piece goes once it is copied.
  C whole;
  whole.reserve(static_cast<size_t>(got));
  AdviseLargeRoom(whole.data(), static_cast<size_t>(got));
  whole.insert(whole.end(), AOut.begin(), AOut.end());
  AOut = C();
  for (C& piece : pieces) {
    whole.insert(whole.end(), piece.begin(), piece.end());
    piece = C();
  }
  AOut = std::move(whole);
  return true;
}

}  // namespace

bool ReadRest(TStream* AStream, int64_t AMax, TBytes& AOut) { return ReadRestInto(AStream, AMax, AOut); }
bool ReadRest(TStream* AStream, int64_t AMax, std::string& AOut) { return ReadRestInto(AStream, AMax, AOut); }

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
