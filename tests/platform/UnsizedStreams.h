// Streams that read but cannot tell their size, for the tests of readers
// that take whatever stream reads: a decompression stream, the read end of
// a pipe, and trickle streams that read forward only (one tells its
// position, one does not).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/TrickleStream.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/ZLib.h"

namespace TestStreams {

using TReadFrom = std::function<void(Korvane::Platform::TStream* AStream)>;

// Hands ARead a stream of its kind that holds AData from its start.
struct TUnsizedKind {
  const char* Name;
  void (*Through)(const TBytes& AData, const TReadFrom& ARead);
};

inline void ThroughDecompression(const TBytes& AData, const TReadFrom& ARead) {
  Korvane::Platform::TBytesStream packed(Korvane::Platform::ZCompress(AData));
  Korvane::Platform::TZDecompressionStream z(&packed);
  ARead(&z);
}

// A thread writes AData into the pipe and closes its end. What the reader
// leaves is drained before the read end closes, so that the writer never
// writes into a closed pipe.
inline void ThroughPipe(const TBytes& AData, const TReadFrom& ARead) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw Korvane::Platform::EStreamError("no pipe");
  std::thread writer([&] {
    for (size_t at = 0; at < AData.size();) {
      const ssize_t n = ::write(ends[1], AData.data() + at, AData.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    ::close(ends[1]);
  });
  auto finish = [&] {
    char rest[4096];
    while (::read(ends[0], rest, sizeof rest) > 0) {
    }
    ::close(ends[0]);
    writer.join();
  };
  Korvane::Platform::THandleStream pipe(ends[0]);
  try {
    ARead(&pipe);
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

inline void ThroughForwardStream(const TBytes& AData, const TReadFrom& ARead) {
  TTrickleStream forward(AData, 7, TTrickleStream::TSeeking::PositionOnly);
  ARead(&forward);
}

inline void ThroughBlindForwardStream(const TBytes& AData, const TReadFrom& ARead) {
  TTrickleStream forward(AData, 7, TTrickleStream::TSeeking::None);
  ARead(&forward);
}

inline const TUnsizedKind UnsizedKinds[] = {
    {"decompression stream", &ThroughDecompression},
    {"pipe", &ThroughPipe},
    {"forward-only stream that tells its position", &ThroughForwardStream},
    {"forward-only stream that does not", &ThroughBlindForwardStream},
};

inline TBytes BytesOf(std::string_view AText) { return TBytes(AText.begin(), AText.end()); }

}  // namespace TestStreams
