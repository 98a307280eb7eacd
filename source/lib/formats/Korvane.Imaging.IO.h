// I/O of the file formats: a table of eight functions over a handle, with
// one table for files (buffered), one for streams and one for memory, and
// the buffered stream used for files.
//
// The table is chosen by each load or save and travels with the handle
// (TImagingHandleRec.IO), so loads on different threads never share state.
#pragma once

#include <cstdint>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {
class TStream;
}

namespace Korvane {

// Seek origins.
inline constexpr Integer smFromBeginning = 0;
inline constexpr Integer smFromCurrent = 1;
inline constexpr Integer smFromEnd = 2;

struct TIOFunctions {
  void* (*OpenRead)(const void* ASource);   // file name (const char*), TStream* or TMemoryIORec*
  void* (*OpenWrite)(const void* ATarget);
  void (*Close)(void* AData);
  bool (*Eof)(void* AData);
  int64_t (*Seek)(void* AData, int64_t AOffset, Integer AOrigin);
  int64_t (*Tell)(void* AData);
  int64_t (*Read)(void* AData, void* ABuffer, int64_t ACount);
  int64_t (*Write)(void* AData, const void* ABuffer, int64_t ACount);
};

// An open source or target with the functions that reach it.
struct TImagingHandleRec {
  const TIOFunctions* IO = nullptr;
  void* Data = nullptr;
};
using TImagingHandle = TImagingHandleRec*;

// The memory table's record. Seek keeps Position within 0..Size; reads and
// writes never pass Size (the block never grows).
struct TMemoryIORec {
  void* Data = nullptr;
  int64_t Position = 0;
  int64_t Size = 0;
};

extern const TIOFunctions FileIO;
// Puts a file opened with FileIO.OpenWrite in the place of the one it
// replaces, once everything is written; raises when it cannot. Closing the
// handle without it leaves the old file as it was.
void FileIOCommit(void* AData);
extern const TIOFunctions StreamIO;
extern const TIOFunctions MemoryIO;

// The functions of a handle (what format subclasses call).
inline const TIOFunctions& GetIO(TImagingHandle AHandle) { return *AHandle->IO; }
inline int64_t IORead(TImagingHandle AHandle, void* ABuffer, int64_t ACount) {
  return AHandle->IO->Read(AHandle->Data, ABuffer, ACount);
}
inline int64_t IOWrite(TImagingHandle AHandle, const void* ABuffer, int64_t ACount) {
  return AHandle->IO->Write(AHandle->Data, ABuffer, ACount);
}
inline int64_t IOSeek(TImagingHandle AHandle, int64_t AOffset, Integer AOrigin) {
  return AHandle->IO->Seek(AHandle->Data, AOffset, AOrigin);
}
inline int64_t IOTell(TImagingHandle AHandle) { return AHandle->IO->Tell(AHandle->Data); }
// Bytes between the position and the end (0 when the position is past it).
int64_t IOBytesLeft(TImagingHandle AHandle);

// A read and write buffer of 16384 bytes over a stream it does not own.
class TBufferedStream {
 public:
  explicit TBufferedStream(Platform::TStream* AStream);
  ~TBufferedStream();
  TBufferedStream(const TBufferedStream&) = delete;
  TBufferedStream& operator=(const TBufferedStream&) = delete;

  int64_t Read(void* ABuffer, int64_t ACount);
  int64_t Write(const void* ABuffer, int64_t ACount);
  int64_t Seek(int64_t AOffset, Integer AOrigin);
  void Commit();

  Platform::TStream* Stream() const { return FStream; }
  int64_t Position() const { return FBufStart + FBufPos; }
  void SetPosition(int64_t AValue) { Seek(AValue, smFromBeginning); }
  int64_t Size() const { return FSize; }

 private:
  void ReadBuffer();
  void WriteBuffer();
  Byte* FBuffer;
  int64_t FBufSize = 16384;
  int64_t FBufStart = 0;
  int64_t FBufPos = 0;
  int64_t FBytesInBuf = 0;
  int64_t FSize = 0;
  bool FDirty = false;
  Platform::TStream* FStream;
};

}  // namespace Korvane
