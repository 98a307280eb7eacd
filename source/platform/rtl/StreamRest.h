// The rest of a stream, from its position to its end, for readers that
// take whatever stream reads: a file or memory, but also a pipe, a
// decompression stream or a stream that reads forward only, which cannot
// tell their size.
#pragma once

#include <cstdint>

#include "platform/rtl/Types.h"

namespace Korvane::Platform {

class TStream;

// The bytes from AStream's position to its end when the stream can tell
// them, -1 when it cannot (its Size or Position raise EStreamError). A
// reader sizes its room with it where it is known, and reads to the end in
// pieces either way.
int64_t KnownRest(TStream* AStream);

// Reads AStream from its position to its end into AOut (replacing what it
// held), however few bytes each read gives. Returns false when there are
// more than AMax bytes: AOut then holds the first AMax + 1, and no more is
// read.
bool ReadRest(TStream* AStream, int64_t AMax, TBytes& AOut);

}  // namespace Korvane::Platform
