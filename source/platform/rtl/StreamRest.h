// The rest of a stream, from its position to its end, for readers that
// take whatever stream reads: a file or memory, but also a pipe, a
// decompression stream or a stream that reads forward only, which cannot
// tell their size.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/Streams.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// The bytes from AStream's position to its end when the stream can tell
// them, -1 when it cannot (its Size or Position raise EStreamError). A
// reader sizes its room with it where it is known, and reads to the end in
// pieces either way.
int64_t KnownRest(TStream* AStream);

// What a reader whose own limit is ALimit bytes may hold of a stream: its
// limit, or half of the memory the process may still take
// (Native::MemoryHeadroom) where that is less, so that a reader refuses
// what it cannot hold with its own error before memory runs out.
int64_t ReaderBudget(int64_t ALimit);

// Reads AStream from its position to its end into AOut (replacing what it
// held), however few bytes each read gives. Returns false when there are
// more than AMax bytes: no more than AMax + 1 are read, and AOut is left
// empty. What a stream that cannot tell its size (or gives more than it
// told) brings is kept in pieces and joined at its end: its bytes never
// cost much more memory than they take, however far they reach.
bool ReadRest(TStream* AStream, int64_t AMax, TBytes& AOut);
bool ReadRest(TStream* AStream, int64_t AMax, std::string& AOut);

// Reads up to ACount bytes into ABuffer however few each read gives, and
// returns how many it read: fewer only at the stream's end. For a format's
// signature or header, looked at before the rest is read.
int64_t ReadAhead(TStream* AStream, void* ABuffer, int64_t ACount);

// The bytes AHead read ahead of AStream's position, then AStream's from
// there: for a reader that looked at a stream's first bytes and cannot seek
// back. It reads only; it tells its position (counted from the head's
// first byte) and no size, and refuses every other seek with EStreamError
// "Invalid stream operation". AStream is not owned.
class TReadAheadStream : public TStream {
 public:
  TReadAheadStream(TStream* AStream, TBytes AHead) : FStream(AStream), FHead(std::move(AHead)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;

 private:
  TStream* FStream;
  TBytes FHead;
  int64_t FPosition = 0;
};

}  // namespace Korvane::Platform
