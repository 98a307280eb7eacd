// Deflate compression through zlib: compression and decompression streams,
// one-shot helpers and CRC-32.
//
// Window bits choose the wrapper: 15 zlib, -15 raw deflate, 31 gzip, and for
// decompression also 47 (zlib or gzip, detected from the header). Smaller
// windows (8 to 15 in magnitude) work the same way.
//
// Operations a zlib stream cannot do (reading a compression stream, writing
// a decompression stream, Size, seeking backwards or from the end) raise
// EStreamError "Invalid stream operation".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/rtl/Events.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Types.h"

struct z_stream_s;

namespace Korvane::Platform {

enum TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

// The output limit of the decompression helpers unless the caller gives one.
inline constexpr int64_t ZDefaultMaxOutputSize = int64_t{256} << 20;

// Large streams this framework writes can be inflated piece by piece: the
// compressor ends each piece of this many input bytes (before more input)
// with a full flush, so that no match reaches back into the piece before
// and the empty stored block of the flush (00 00 FF FF on a whole byte)
// marks where the next piece starts. Any inflater still reads the data as
// one stream.
inline constexpr size_t ZPieceSize = size_t{2} << 20;

class TStream;
// Reports a compression or decompression stream's work: called with the
// stream, whose Position tells how far it got.
using TZProgressEvent = TEvent<void(TStream* ASender)>;

// A write-only stream that compresses what is written to it into ADest.
// The compressed data is complete after Finish, which the destructor calls
// when it has not been called (a destructor cannot report a failure: call
// Finish to see one). Integer levels are 0 (store) to 9 (best) or -1 (the
// default); others raise EZCompressionError. Each piece of ZPieceSize
// input bytes that more input follows ends with a full flush (smaller
// streams are as deflate makes them without).
class TZCompressionStream : public TStream {
 public:
  explicit TZCompressionStream(TStream* ADest, TZCompressionLevel ACompressionLevel = zcDefault,
                               int AWindowBits = 15, int AMemLevel = 8);
  TZCompressionStream(TStream* ADest, int ALevel, int AWindowBits = 15, int AMemLevel = 8);
  ~TZCompressionStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  // Only reports the position: the number of bytes written so far.
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;

  // Writes the rest of the compressed data. Writing afterwards raises
  // EZCompressionError; calling Finish again does nothing.
  void Finish();

  // The input bytes of each piece instead of ZPieceSize, counted from the
  // last flush; 0 raises EArgumentOutOfRangeException.
  void SetPieceSize(size_t ASize);

  // Called after each piece of input (at most 1 GiB) has been compressed,
  // with the position counting it. The handler may free the stream: Write
  // returns then.
  TZProgressEvent OnProgress;
  // Ends when the stream's destruction begins.
  TLifeWatch Life() const { return FLife.Watch(); }

 private:
  int Deflate(int AFlush);

  TStream* FDest;
  std::unique_ptr<z_stream_s> FZ;
  TBytes FBuffer;
  int64_t FPosition = 0;
  size_t FPieceSize = ZPieceSize;
  size_t FPieceLeft = ZPieceSize;  // input before the next flush
  bool FFinished = false;
  TLifeToken FLife;
};

// A read-only stream that decompresses from ASource, starting at ASource's
// position at construction. Corrupt data raises EZDecompressionError with
// zlib's message, data that ends early EZDecompressionError "Unexpected end
// of compressed data". Seeking forward reads and discards; seeking to 0
// starts again from the beginning of the compressed data. At the end of the
// compressed data, ASource is moved back to just after it when it can seek.
class TZDecompressionStream : public TStream {
 public:
  explicit TZDecompressionStream(TStream* ASource, int AWindowBits = 15);
  ~TZDecompressionStream() override;

  int64_t Read(void* ABuffer, int64_t ACount) override;
  int64_t Write(const void* ABuffer, int64_t ACount) override;
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override;
  int64_t Size() override;

  // Called each time compressed input has been read from the source, with
  // the position reached before that read's output. The handler may free
  // the stream: Read returns then.
  TZProgressEvent OnProgress;
  // Ends when the stream's destruction begins.
  TLifeWatch Life() const { return FLife.Watch(); }

 private:
  void Restart();
  void ReturnUnusedInput();

  TStream* FSource;
  int64_t FSourceStart;
  std::unique_ptr<z_stream_s> FZ;
  TBytes FBuffer;
  int64_t FPosition = 0;
  bool FSourceEnded = false;
  bool FEnded = false;
  TLifeToken FLife;
};

// AData compressed in the zlib format.
TBytes ZCompress(std::span<const uint8_t> AData, TZCompressionLevel ALevel = zcDefault);
TBytes ZCompress(std::span<const uint8_t> AData, int ALevel);

// The EZDecompressionError of output beyond AMaxOutputSize bytes, as the
// functions below raise it.
[[noreturn]] void ZRaiseLimit(int64_t AMaxOutputSize);

// AData decompressed. Raises EZDecompressionError when the output would
// exceed AMaxOutputSize bytes (before allocating more than that), when the
// data is corrupt and when it ends early. Bytes after the end of the
// compressed data are ignored.
TBytes ZDecompress(std::span<const uint8_t> AData, int64_t AMaxOutputSize = ZDefaultMaxOutputSize,
                   int AWindowBits = 15);

// AData decompressed into the ACapacity bytes at ADest; returns the number of
// bytes written. Raises EZDecompressionError (before writing beyond ADest)
// when the output would exceed ACapacity, when the data is corrupt and when
// it ends early. Bytes after the end of the compressed data are ignored.
// Streams of the zlib format with its usual header are inflated by ISA-L
// when it can be opened (the same bytes, faster), each block once its
// header is checked as zlib checks it, kept when their checksum holds;
// zlib inflates the others, and again those whose checksum fails or that
// ISA-L turns down, to raise its own error. What zlib refuses is refused,
// whichever inflater reads it.
int64_t ZDecompressInto(std::span<const uint8_t> AData, void* ADest, int64_t ACapacity, int AWindowBits = 15);

// Raw deflate data inflated by ISA-L into exactly the ASize bytes at ADest,
// every byte of AData taken by a stream that ends with its last byte. False
// when ISA-L cannot be opened or the data does not read so. Where a stream
// goes on after the data, its reading alone proves nothing: the bytes after
// it may be read as codes of a block that the data leaves unfinished. ISA-L
// reads a block only once its header is checked as zlib checks it (alone,
// it takes codes that leave words unused), and turns down data of so many
// blocks for its output that zlib reads it faster; damage that still reads
// shows only in a checksum: keep the bytes only when one vouches for them,
// and let zlib read the data again otherwise.
bool ZInflateRawUnchecked(std::span<const uint8_t> AData, void* ADest, size_t ASize);

// Raw deflate data that does not end its stream (a piece of a stream
// written with full flushes) inflated by ISA-L from a fresh state into
// exactly the ASize bytes at ADest: every byte of AData taken, the reading
// stopped at a block boundary on a whole byte, no final block begun. False
// when ISA-L cannot be opened or the data does not read so. As with
// ZInflateRawUnchecked, block headers are checked as zlib checks them, and
// the bytes are kept only when a checksum vouches for them.
bool ZInflateRawPieceUnchecked(std::span<const uint8_t> AData, void* ADest, size_t ASize);

// Decompresses from ASource's position into ADest and returns the number of
// bytes written; raises EZDecompressionError as ZDecompress does, having
// written at most AMaxOutputSize bytes.
int64_t ZDecompressStream(TStream* ASource, TStream* ADest,
                          int64_t AMaxOutputSize = ZDefaultMaxOutputSize, int AWindowBits = 15);

// Inflates from ASource's position into AOut, which ends up holding exactly
// the output (its capacity too). False, with AOut empty, when the output
// would exceed AMaxOutputSize bytes; corrupt or short data raises
// EZDecompressionError. The output is gathered in blocks as it arrives
// (64 KiB doubling to 64 MiB) and joined at the end, each block freed once
// copied, so the memory held stays near the output's size, never twice it.
bool ZDecompressToBytes(TStream* ASource, int64_t AMaxOutputSize, TBytes& AOut, int AWindowBits = 15);

// A compressed stream (window bits 15, 31, 47 or -15, as above) inflated by
// a thread of its own into one block of at most ACapacity bytes, read while
// it arrives: a reader parses the front while the rest is inflated, and
// gives back what it has read, so that a large output is never in memory
// whole. The thread runs at most a few MiB ahead of what was given back,
// further only when a read waits for more. ISA-L inflates zlib streams
// (behind a header zlib takes) when it can be opened, faster than zlib,
// kept when their checksum holds; data it turns down is inflated again by
// zlib, whose errors are raised. zlib inflates gzip and raw streams.
// A zlib stream written in pieces of APieceSize input bytes (as
// TZCompressionStream writes them) is inflated by several threads, a piece
// each, straight into its place; where any piece does not read so (data
// written otherwise, damaged or cut), the stream is inflated on from the
// pieces before it as above, with the same bytes and errors. AData must
// outlive the object, whose destructor stops the threads and waits for
// them. APieceSize 0 raises EArgumentOutOfRangeException.
class TZInflatingBlock {
 public:
  TZInflatingBlock(std::span<const uint8_t> AData, size_t ACapacity, int AWindowBits = 15,
                   size_t APieceSize = ZPieceSize);
  // Inflates into the caller's ACapacity bytes at ADest instead, which are
  // kept whole: the thread runs to the stream's end without waiting for the
  // reading side, and Release gives nothing back. ADest must outlive the
  // object.
  TZInflatingBlock(std::span<const uint8_t> AData, uint8_t* ADest, size_t ACapacity, int AWindowBits = 15,
                   size_t APieceSize = ZPieceSize);
  ~TZInflatingBlock();
  TZInflatingBlock(const TZInflatingBlock&) = delete;
  TZInflatingBlock& operator=(const TZInflatingBlock&) = delete;

  // The block; the bytes before what WaitFor returned are there.
  const uint8_t* Data() const { return FBlock; }
  size_t Capacity() const { return FCapacity; }
  // Waits until AEnd bytes have arrived or no more will come, and returns
  // how many have (fewer than AEnd only then). Raises EZDecompressionError
  // when damaged or short data stopped them before AEnd. Asked before the
  // bytes are needed, it tells the thread how far ahead to run.
  size_t WaitFor(size_t AEnd);
  // The bytes before AEnd are read no more: their pages are given back.
  void Release(size_t AEnd);
  // Reads no more: the rest is inflated (and given back as it comes) to
  // prove the stream whole. Returns the output's size, or -1 when it holds
  // more than the capacity; raises EZDecompressionError as WaitFor does.
  int64_t Finish();
  // Whether the thread is done (the stream ended, failed or filled the
  // block): Finish then returns at once.
  bool Ended() const;

 private:
  struct TState;
  std::unique_ptr<TState> F;
  const uint8_t* FBlock;
  size_t FCapacity;
};

// CRC-32 of the bytes continuing ACrc (start with 0).
uint32_t ZCrc32(uint32_t ACrc, const void* AData, size_t ALength);

}  // namespace Korvane::Platform
