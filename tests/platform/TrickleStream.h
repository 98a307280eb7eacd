// A stream of its own kind, neither in memory nor a file, that hands out at
// most a chunk of bytes per read: readers take their general paths and
// meet every buffer boundary.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

namespace TestStreams {

using Korvane::Platform::TBytes;
using Korvane::Platform::TSeekOrigin;

class TTrickleStream : public Korvane::Platform::TStream {
 public:
  // What the stream does besides reading: seek anywhere, only tell its
  // position (it reads forward only, and so cannot tell its size), or not
  // even that. Refused seeks raise EStreamError "Invalid stream operation".
  enum class TSeeking { Anywhere, PositionOnly, None };

  explicit TTrickleStream(std::string_view AData, int64_t AChunk = 1, TSeeking ASeeking = TSeeking::Anywhere)
      : FData(AData.begin(), AData.end()), FChunk(AChunk), FSeeking(ASeeking) {}
  explicit TTrickleStream(TBytes AData, int64_t AChunk = 1, TSeeking ASeeking = TSeeking::Anywhere)
      : FData(std::move(AData)), FChunk(AChunk), FSeeking(ASeeking) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    int64_t n = std::min({ACount, FChunk, static_cast<int64_t>(FData.size()) - FPos});
    if (n <= 0) return 0;
    std::memcpy(ABuffer, FData.data() + FPos, static_cast<size_t>(n));
    FPos += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    const bool asksPosition = AOrigin == Korvane::Platform::soCurrent && AOffset == 0;
    if (FSeeking == TSeeking::None || (FSeeking == TSeeking::PositionOnly && !asksPosition))
      throw Korvane::Platform::EStreamError("Invalid stream operation");
    const auto size = static_cast<int64_t>(FData.size());
    const int64_t base = AOrigin == Korvane::Platform::soBeginning ? 0
                         : AOrigin == Korvane::Platform::soCurrent ? FPos
                                                                   : size;
    if (base + AOffset < 0) throw Korvane::Platform::EStreamError("Invalid stream position");
    return FPos = base + AOffset;
  }

 private:
  TBytes FData;
  int64_t FChunk;
  TSeeking FSeeking;
  int64_t FPos = 0;
};

}  // namespace TestStreams
