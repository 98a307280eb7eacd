/*
 * Lets format code reach files, stream objects and memory blocks through one set of calls. Each
 * function table works on an opaque pointer, which its functions cast back to what the table's
 * open function returned, so a handle must keep the table it was opened with. Files go through a
 * buffer that holds one aligned block, a dirty flag and its own position and size, and it touches
 * the stream below when a block is loaded or written out. A written file needs FileIOCommit before
 * it is closed, while streams and memory blocks stay with the caller.
 */
#include "lib/formats/Korvane.Imaging.IO.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"

namespace Korvane {

// ---------------------------------------------------------------------------
// TBufferedStream

TBufferedStream::TBufferedStream(TStream* AStream) : FBuffer(new Byte[16384]), FStream(AStream) {
  // The size is taken once here and then kept up to date by Write alone. The logical position
  // starts at 0, wherever the stream stood.
  FSize = AStream->Size();
}

// The stream below must still be alive here, because pending bytes are written to it. Errors are
// swallowed since a destructor must not throw, so a caller who needs to know about a failed write
// calls Commit first.
TBufferedStream::~TBufferedStream() {
  try {
    Commit();
  } catch (...) {
  }
  delete[] FBuffer;
  try {
    // Leaves the stream where the buffered reader stopped, not at the end of the last block
    // loaded.
    FStream->SetPosition(Position());
  } catch (...) {
  }
}

void TBufferedStream::ReadBuffer() {
  // Seeking before every load makes the stream's own position irrelevant between calls.
  if (FStream->Seek(FBufStart, soBeginning) == -1) throw Exception("TBufferedStream.ReadBuffer: seek failed");
  FBytesInBuf = FStream->Read(FBuffer, FBufSize);
  // A short block is normal at the end of the stream, but an empty one is an error, as Read asks
  // only for bytes that FSize says exist.
  if (FBytesInBuf <= 0) throw Exception("TBufferedStream.ReadBuffer: read failed");
}

// Leaves FDirty alone: callers clear it after this returns, so a failed write keeps the block
// marked as pending.
void TBufferedStream::WriteBuffer() {
  if (FStream->Seek(FBufStart, soBeginning) == -1) throw Exception("TBufferedStream.WriteBuffer: seek failed");
  if (FStream->Write(FBuffer, FBytesInBuf) != FBytesInBuf) throw Exception("TBufferedStream.WriteBuffer: write failed");
}

int64_t TBufferedStream::Read(void* ABuffer, int64_t ACount) {
  // Cuts the request at the end of the stream, so the result may be smaller than asked, and 0 at
  // or past the end.
  ACount = std::min(ACount, FSize - Position());
  if (ACount <= 0) return 0;
  if (FBytesInBuf == 0) ReadBuffer();
  Byte* out = static_cast<Byte*>(ABuffer);
  int64_t left = ACount;
  // Copies block by block. Reading 10 bytes at position 16380 takes 4 from the first block, loads
  // the block at 16384 and takes the other 6, leaving FBufPos at 6.
  for (;;) {
    const int64_t avail = std::max<int64_t>(0, FBytesInBuf - FBufPos);
    const int64_t take = std::min(left, avail);
    std::memcpy(out, FBuffer + FBufPos, size_t(take));
    out += take;
    left -= take;
    if (left == 0) {
      FBufPos += take;
      break;
    }
    // The next load overwrites the buffer, so changed bytes must go out first.
    if (FDirty) {
      WriteBuffer();
      FDirty = false;
    }
    FBufStart += FBufSize;
    FBufPos = 0;
    ReadBuffer();
  }
  if (FBufPos >= FBufSize) {
    if (FDirty) {
      WriteBuffer();
      FDirty = false;
    }
    FBufStart += FBufSize;
    FBufPos = 0;
    // Marks the next block as not loaded. It is read on demand, because there may be nothing after
    // this point.
    FBytesInBuf = 0;
  }
  return ACount;
}

int64_t TBufferedStream::Write(const void* ABuffer, int64_t ACount) {
  if (ACount <= 0) return 0;
  // Loads the existing block first, so that the bytes around the written ones survive when the
  // whole block goes back.
  if (FBytesInBuf == 0 && FBufStart < FSize) ReadBuffer();
  const Byte* in = static_cast<const Byte*>(ABuffer);
  int64_t left = ACount;
  // Writing 20000 bytes to an empty stream sends out a full block of 16384 and leaves 3616 in the
  // buffer, with FSize at 20000.
  for (;;) {
    const int64_t room = FBufSize - FBufPos;
    const int64_t put = std::min(left, room);
    std::memcpy(FBuffer + FBufPos, in, size_t(put));
    FDirty = true;
    in += put;
    left -= put;
    if (left == 0) {
      FBufPos += put;
      break;
    }
    FBytesInBuf = FBufSize;
    WriteBuffer();
    FDirty = false;
    FSize = std::max(FSize, FBufStart + FBufSize);
    FBufStart += FBufSize;
    FBufPos = 0;
    FBytesInBuf = 0;
    // The next block may hold old data beyond what is about to be written, which must be kept.
    if (FBufStart < FSize) ReadBuffer();
  }
  // Overwriting inside a block must not shorten it, hence the larger of the two lengths.
  FBytesInBuf = std::max(FBytesInBuf, FBufPos);
  FSize = std::max(FSize, FBufStart + FBytesInBuf);
  if (FBytesInBuf >= FBufSize) {
    WriteBuffer();
    FDirty = false;
    FBufStart += FBufSize;
    FBufPos = 0;
    FBytesInBuf = 0;
  }
  return ACount;
}

int64_t TBufferedStream::Seek(int64_t AOffset, Integer AOrigin) {
  switch (AOrigin) {
    case smFromBeginning:
      break;
    case smFromCurrent:
      AOffset += Position();
      break;
    case smFromEnd:
      AOffset += FSize;
      break;
    default:
      throw Exception("TBufferedStream.Seek: invalid origin");
  }
  // Clamped before the division below, which would round a negative offset towards zero. There is
  // no upper limit: a position past the end is accepted.
  if (AOffset < 0) AOffset = 0;
  // Rounds down to a block start: offset 20000 gives start 16384 and FBufPos 3616.
  const int64_t start = AOffset / FBufSize * FBufSize;
  // A move inside the current block keeps the buffer and costs no I/O. Otherwise pending bytes are
  // written while FBufStart still names their place.
  if (start != FBufStart) {
    Commit();
    FBufStart = start;
    FBytesInBuf = 0;
  }
  FBufPos = AOffset - start;
  return AOffset;
}

void TBufferedStream::Commit() {
  if (FDirty) {
    WriteBuffer();
    FDirty = false;
  }
}

// ---------------------------------------------------------------------------
// The three tables.

namespace {

// Files are written beside the one they replace (TFileReplaceStream) and
// take its place only at FileIOCommit; closed without it they vanish.
struct TFileHandle {
  std::unique_ptr<THandleStream> File;
  // Declared after File so that it is destroyed first, as its destructor still uses File.
  std::unique_ptr<TBufferedStream> Buffered;
};

void* FileOpenRead(const void* ASource) {
  auto h = std::make_unique<TFileHandle>();
  h->File = std::make_unique<TFileStream>(static_cast<const char*>(ASource), fmOpenRead | fmShareDenyWrite);
  h->Buffered = std::make_unique<TBufferedStream>(h->File.get());
  // Ownership passes to the caller as a plain pointer, to be given back through FileClose. Until
  // here the unique_ptr frees the record if opening throws.
  return h.release();
}
void* FileOpenWrite(const void* ATarget) {
  auto h = std::make_unique<TFileHandle>();
  h->File = std::make_unique<TFileReplaceStream>(static_cast<const char*>(ATarget));
  h->Buffered = std::make_unique<TBufferedStream>(h->File.get());
  return h.release();
}
void FileClose(void* AData) {
  auto* h = static_cast<TFileHandle*>(AData);
  // The buffer goes first, since its destructor writes pending bytes into File.
  h->Buffered.reset();
  h->File.reset();
  delete h;
}
TBufferedStream& Buf(void* AData) { return *static_cast<TFileHandle*>(AData)->Buffered; }
bool FileEof(void* AData) { return Buf(AData).Position() >= Buf(AData).Size(); }
int64_t FileSeek(void* AData, int64_t AOffset, Integer AOrigin) { return Buf(AData).Seek(AOffset, AOrigin); }
int64_t FileTell(void* AData) { return Buf(AData).Position(); }
int64_t FileRead(void* AData, void* ABuffer, int64_t ACount) { return Buf(AData).Read(ABuffer, ACount); }
int64_t FileWrite(void* AData, const void* ABuffer, int64_t ACount) { return Buf(AData).Write(ABuffer, ACount); }

TStream& Str(void* AData) { return *static_cast<TStream*>(AData); }
// The caller's object is itself the handle data, so closing has nothing to release. The memory
// table shares this pair.
void* StreamOpen(const void* ASource) { return const_cast<void*>(ASource); }
void StreamClose(void*) {}
bool StreamEof(void* AData) { return Str(AData).Position() >= Str(AData).Size(); }
int64_t StreamSeek(void* AData, int64_t AOffset, Integer AOrigin) {
  // An origin that is neither current nor end counts as the beginning, whereas the buffered stream
  // raises for an unknown one.
  const TSeekOrigin origin = AOrigin == smFromCurrent ? soCurrent : AOrigin == smFromEnd ? soEnd : soBeginning;
  return Str(AData).Seek(AOffset, origin);
}
int64_t StreamTell(void* AData) { return Str(AData).Position(); }
int64_t StreamRead(void* AData, void* ABuffer, int64_t ACount) { return Str(AData).Read(ABuffer, ACount); }
int64_t StreamWrite(void* AData, const void* ABuffer, int64_t ACount) { return Str(AData).Write(ABuffer, ACount); }

TMemoryIORec& Mem(void* AData) { return *static_cast<TMemoryIORec*>(AData); }
bool MemoryEof(void* AData) { return Mem(AData).Position >= Mem(AData).Size; }
int64_t MemorySeek(void* AData, int64_t AOffset, Integer AOrigin) {
  TMemoryIORec& m = Mem(AData);
  int64_t pos = m.Position;
  switch (AOrigin) {
    case smFromBeginning:
      pos = AOffset;
      break;
    case smFromCurrent:
      pos = m.Position + AOffset;
      break;
    case smFromEnd:
      pos = m.Size + AOffset;
      break;
    default:
      break;
  }
  // With Size 100 and Position 90, moving 20 forward from the current position stops at 100.
  m.Position = std::clamp<int64_t>(pos, 0, m.Size);
  return m.Position;
}
int64_t MemoryTell(void* AData) { return Mem(AData).Position; }
int64_t MemoryRead(void* AData, void* ABuffer, int64_t ACount) {
  TMemoryIORec& m = Mem(AData);
  // A negative count or an exhausted block gives 0, so the position cannot move backwards.
  const int64_t n = std::max<int64_t>(0, std::min(ACount, m.Size - m.Position));
  if (n > 0) std::memcpy(ABuffer, static_cast<const Byte*>(m.Data) + m.Position, size_t(n));
  m.Position += n;
  return n;
}
int64_t MemoryWrite(void* AData, const void* ABuffer, int64_t ACount) {
  TMemoryIORec& m = Mem(AData);
  // Bytes that do not fit are dropped and show up only as a smaller return value.
  const int64_t n = std::max<int64_t>(0, std::min(ACount, m.Size - m.Position));
  if (n > 0) std::memcpy(static_cast<Byte*>(m.Data) + m.Position, ABuffer, size_t(n));
  m.Position += n;
  return n;
}

}  // namespace

// The buffer must be emptied into the file before the replacement is made final. Errors reach the
// caller here, unlike on close. For a handle opened for reading the cast gives null and no file is
// replaced.
void FileIOCommit(void* AData) {
  auto* h = static_cast<TFileHandle*>(AData);
  h->Buffered->Commit();
  if (auto* replace = dynamic_cast<TFileReplaceStream*>(h->File.get())) replace->Commit();
}

// The entries are matched by position, so their order must follow the members of TIOFunctions.
const TIOFunctions FileIO = {FileOpenRead, FileOpenWrite, FileClose, FileEof,
                             FileSeek,     FileTell,      FileRead,  FileWrite};
const TIOFunctions StreamIO = {StreamOpen, StreamOpen, StreamClose, StreamEof,
                               StreamSeek, StreamTell, StreamRead,  StreamWrite};
const TIOFunctions MemoryIO = {StreamOpen, StreamOpen, StreamClose, MemoryEof,
                               MemorySeek, MemoryTell, MemoryRead,  MemoryWrite};

// Finds the end by seeking there and back. On a buffered file this can drop the loaded block,
// which makes it costly inside tight loops.
int64_t IOBytesLeft(TImagingHandle AHandle) {
  const int64_t pos = IOTell(AHandle);
  const int64_t end = IOSeek(AHandle, 0, smFromEnd);
  IOSeek(AHandle, pos, smFromBeginning);
  return std::max<int64_t>(0, end - pos);
}

}  // namespace Korvane
