#include "platform/rtl/ZLib.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/native/Library.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"
#include "platform/rtl/SharedWork.h"

namespace Korvane::Platform {

namespace {

constexpr const char* kInvalidOperation = "Invalid stream operation";
constexpr const char* kInvalidPosition = "Invalid stream position";
constexpr const char* kUnexpectedEnd = "Unexpected end of compressed data";
constexpr size_t kBufferSize = 64 * 1024;
// Largest piece handed to zlib at once (its counts are 32-bit).
constexpr int64_t kMaxZChunk = 1 << 30;

const char* ZMessage(const z_stream& AZ, int AResult) { return AZ.msg ? AZ.msg : zError(AResult); }

// A zlib header that zlib takes: check bits, deflate, a window of at most
// 32 KiB, no preset dictionary.
bool ZlibTakesHeader(std::span<const uint8_t> AData) {
  if (AData.size() < 2) return false;
  const unsigned header = unsigned{AData[0]} << 8 | AData[1];
  return header % 31 == 0 && (header >> 8 & 0x0F) == Z_DEFLATED && (header >> 12) + 8 <= 15 && (header & 0x20) == 0;
}

// The checksums of the zlib format and of zip entries computed by
// libdeflate, opened on first use: the same sums, summed many times faster
// than zlib sums them. (Its inflater is not used: it reads on through some
// codes zlib refuses, such as literal/length codes 286 and 287.)
#define KORVANE_DEFLATE_FUNCTIONS(X) X(libdeflate_adler32) X(libdeflate_crc32)
KORVANE_LIBRARY_TABLE(TDeflateLibrary, "libdeflate.so.0", KORVANE_DEFLATE_FUNCTIONS)

// The sum ASum of the bytes before AData continued over AData.
uint32_t Adler32(uint32_t ASum, const uint8_t* AData, size_t ASize) {
  const TDeflateLibrary& library = TDeflateLibrary::Get();
  if (library.Loaded) return library.libdeflate_adler32(ASum, AData, ASize);
  return static_cast<uint32_t>(adler32_z(ASum, AData, ASize));
}

uint32_t Adler32(const uint8_t* AData, size_t ASize) { return Adler32(1, AData, ASize); }

// The checksum a zlib stream stores after its ATaken bytes of deflate data
// (behind the 2-byte header), in AStored; false when the data ends first.
bool StoredAdler32(std::span<const uint8_t> AData, size_t ATaken, uint32_t& AStored) {
  const size_t end = 2 + ATaken;
  if (end > AData.size() || AData.size() - end < 4) return false;
  AStored = uint32_t{AData[end]} << 24 | uint32_t{AData[end + 1]} << 16 | uint32_t{AData[end + 2]} << 8 |
            AData[end + 3];
  return true;
}

int LevelValue(TZCompressionLevel ALevel) {
  switch (ALevel) {
    case zcNone:
      return Z_NO_COMPRESSION;
    case zcFastest:
      return Z_BEST_SPEED;
    case zcMax:
      return Z_BEST_COMPRESSION;
    case zcDefault:
    default:
      return Z_DEFAULT_COMPRESSION;
  }
}

void CheckLevel(int ALevel) {
  if (ALevel < Z_DEFAULT_COMPRESSION || ALevel > Z_BEST_COMPRESSION)
    throw EZCompressionError::CreateFmt("Invalid compression level %d", {ALevel});
}

}  // namespace

void ZRaiseLimit(int64_t AMaxOutputSize) {
  throw EZDecompressionError::CreateFmt("Decompressed data exceeds the limit of %d bytes",
                                        {AMaxOutputSize});
}

// --- TZCompressionStream -----------------------------------------------------

TZCompressionStream::TZCompressionStream(TStream* ADest, TZCompressionLevel ACompressionLevel,
                                         int AWindowBits, int AMemLevel)
    : TZCompressionStream(ADest, LevelValue(ACompressionLevel), AWindowBits, AMemLevel) {}

TZCompressionStream::TZCompressionStream(TStream* ADest, int ALevel, int AWindowBits, int AMemLevel)
    : FDest(ADest), FZ(std::make_unique<z_stream>()), FBuffer(kBufferSize) {
  if (!ADest) throw EArgumentNilException("TZCompressionStream needs a destination stream");
  CheckLevel(ALevel);
  int result =
      deflateInit2(FZ.get(), ALevel, Z_DEFLATED, AWindowBits, AMemLevel, Z_DEFAULT_STRATEGY);
  if (result != Z_OK) throw EZCompressionError(ZMessage(*FZ, result));
}

TZCompressionStream::~TZCompressionStream() {
  FLife.End();
  if (!FFinished) {
    try {
      Finish();
    } catch (const Exception&) {
      // Nothing can be reported from a destructor.
    }
  }
  deflateEnd(FZ.get());
}

int TZCompressionStream::Deflate(int AFlush) {
  FZ->next_out = FBuffer.data();
  FZ->avail_out = static_cast<uInt>(FBuffer.size());
  int result = deflate(FZ.get(), AFlush);
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
    throw EZCompressionError(ZMessage(*FZ, result));
  const size_t produced = FBuffer.size() - FZ->avail_out;
  if (produced > 0) FDest->WriteBuffer(FBuffer.data(), static_cast<int64_t>(produced));
  return result;
}

int64_t TZCompressionStream::Read(void*, int64_t) { throw EStreamError(kInvalidOperation); }

int64_t TZCompressionStream::Write(const void* ABuffer, int64_t ACount) {
  if (FFinished) throw EZCompressionError("Compression stream is already finished");
  if (ACount <= 0) return 0;
  const auto* p = static_cast<const uint8_t*>(ABuffer);
  int64_t remaining = ACount;
  while (remaining > 0) {
    const int64_t chunk = std::min(remaining, kMaxZChunk);
    for (int64_t done = 0; done < chunk;) {
      // A full piece that more input follows ends with a full flush.
      if (FPieceLeft == 0) {
        FZ->avail_in = 0;
        do {
          Deflate(Z_FULL_FLUSH);
        } while (FZ->avail_out == 0);
        FPieceLeft = FPieceSize;
      }
      const auto n = static_cast<uInt>(std::min<uint64_t>(static_cast<uint64_t>(chunk - done), FPieceLeft));
      FZ->next_in = const_cast<Bytef*>(p + done);
      FZ->avail_in = n;
      while (FZ->avail_in > 0) Deflate(Z_NO_FLUSH);
      done += n;
      FPieceLeft -= n;
    }
    p += chunk;
    remaining -= chunk;
    FPosition += chunk;
    if (!Fire(OnProgress, this, this)) return ACount - remaining;
  }
  return ACount;
}

int64_t TZCompressionStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  if ((AOrigin == soCurrent && AOffset == 0) || (AOrigin == soBeginning && AOffset == FPosition))
    return FPosition;
  throw EStreamError(kInvalidOperation);
}

int64_t TZCompressionStream::Size() { throw EStreamError(kInvalidOperation); }

void TZCompressionStream::SetPieceSize(size_t ASize) {
  if (ASize == 0) throw EArgumentOutOfRangeException("A compression piece holds at least one byte");
  // The bytes written since the last flush count towards the new size.
  const size_t filled = FPieceSize - FPieceLeft;
  FPieceSize = ASize;
  FPieceLeft = ASize > filled ? ASize - filled : 0;
}

void TZCompressionStream::Finish() {
  if (FFinished) return;
  // Marked first: after a failed write the data cannot be completed anyway.
  FFinished = true;
  FZ->next_in = nullptr;
  FZ->avail_in = 0;
  while (Deflate(Z_FINISH) != Z_STREAM_END) {
  }
}

// --- TZDecompressionStream ---------------------------------------------------

TZDecompressionStream::TZDecompressionStream(TStream* ASource, int AWindowBits)
    : FSource(ASource), FSourceStart(0), FZ(std::make_unique<z_stream>()), FBuffer(kBufferSize) {
  if (!ASource) throw EArgumentNilException("TZDecompressionStream needs a source stream");
  FSourceStart = ASource->Position();
  int result = inflateInit2(FZ.get(), AWindowBits);
  if (result != Z_OK) throw EZDecompressionError(ZMessage(*FZ, result));
}

TZDecompressionStream::~TZDecompressionStream() {
  FLife.End();
  inflateEnd(FZ.get());
}

void TZDecompressionStream::ReturnUnusedInput() {
  if (FZ->avail_in == 0) return;
  try {
    FSource->Seek(-static_cast<int64_t>(FZ->avail_in), soCurrent);
    FZ->avail_in = 0;
  } catch (const EStreamError&) {
    // A source that cannot seek back stays where it is.
  }
}

int64_t TZDecompressionStream::Read(void* ABuffer, int64_t ACount) {
  if (ACount <= 0 || FEnded) return 0;
  auto* out = static_cast<uint8_t*>(ABuffer);
  int64_t done = 0;
  while (done < ACount) {
    if (FZ->avail_in == 0 && !FSourceEnded) {
      int64_t n = FSource->Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
      if (n <= 0 || n > static_cast<int64_t>(FBuffer.size())) {
        n = 0;
        FSourceEnded = true;
      }
      FZ->next_in = FBuffer.data();
      FZ->avail_in = static_cast<uInt>(n);
      if (n > 0 && !Fire(OnProgress, this, this)) return done;
    }
    const auto chunk = static_cast<uInt>(std::min(ACount - done, kMaxZChunk));
    FZ->next_out = out + done;
    FZ->avail_out = chunk;
    const int result = inflate(FZ.get(), Z_NO_FLUSH);
    done += chunk - FZ->avail_out;
    if (result == Z_STREAM_END) {
      FEnded = true;
      ReturnUnusedInput();
      break;
    }
    if (result == Z_OK) continue;
    if (result == Z_BUF_ERROR) {
      // No progress was possible: more input is needed.
      if (FZ->avail_in == 0 && FSourceEnded) throw EZDecompressionError(kUnexpectedEnd);
      continue;
    }
    if (result == Z_NEED_DICT) throw EZDecompressionError(zError(result));
    throw EZDecompressionError(ZMessage(*FZ, result));
  }
  FPosition += done;
  return done;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) {
  throw EStreamError(kInvalidOperation);
}

void TZDecompressionStream::Restart() {
  FSource->SetPosition(FSourceStart);
  inflateReset(FZ.get());
  FZ->next_in = nullptr;
  FZ->avail_in = 0;
  FPosition = 0;
  FSourceEnded = false;
  FEnded = false;
}

int64_t TZDecompressionStream::Seek(int64_t AOffset, TSeekOrigin AOrigin) {
  int64_t target;
  switch (AOrigin) {
    case soBeginning:
      target = AOffset;
      break;
    case soCurrent:
      if (__builtin_add_overflow(FPosition, AOffset, &target)) throw EStreamError(kInvalidPosition);
      break;
    default:
      throw EStreamError(kInvalidOperation);
  }
  if (target < 0) throw EStreamError(kInvalidPosition);
  if (target == FPosition) return FPosition;
  if (target == 0) {
    Restart();
    return 0;
  }
  if (target < FPosition) throw EStreamError(kInvalidOperation);
  TBytes discard(static_cast<size_t>(std::min<int64_t>(target - FPosition, kBufferSize)));
  while (FPosition < target) {
    ReadBuffer(discard.data(), std::min(target - FPosition, static_cast<int64_t>(discard.size())));
  }
  return FPosition;
}

int64_t TZDecompressionStream::Size() { throw EStreamError(kInvalidOperation); }

// --- One-shot helpers --------------------------------------------------------

TBytes ZCompress(std::span<const uint8_t> AData, TZCompressionLevel ALevel) {
  return ZCompress(AData, LevelValue(ALevel));
}

TBytes ZCompress(std::span<const uint8_t> AData, int ALevel) {
  CheckLevel(ALevel);
  uLongf length = compressBound(static_cast<uLong>(AData.size()));
  TBytes result(length);
  int code =
      compress2(result.data(), &length, AData.data(), static_cast<uLong>(AData.size()), ALevel);
  if (code != Z_OK) throw EZCompressionError(zError(code));
  result.resize(length);
  return result;
}

TBytes ZDecompress(std::span<const uint8_t> AData, int64_t AMaxOutputSize, int AWindowBits) {
  if (AMaxOutputSize < 0)
    throw EArgumentOutOfRangeException::CreateFmt("Invalid output limit %d", {AMaxOutputSize});
  z_stream z{};
  int code = inflateInit2(&z, AWindowBits);
  if (code != Z_OK) throw EZDecompressionError(ZMessage(z, code));
  struct TEnd {
    z_stream& Z;
    ~TEnd() { inflateEnd(&Z); }
  } end{z};

  // The buffer grows by doubling up to the limit and never beyond it: each
  // step allocates exactly the new size. Once the output fills the limit,
  // zlib is asked for one more byte into a probe, which tells whether the
  // limit is exceeded.
  const auto cap = static_cast<size_t>(
      std::min<uint64_t>(static_cast<uint64_t>(AMaxOutputSize), std::numeric_limits<size_t>::max() / 2));
  TBytes out(std::clamp<size_t>(AData.size() * 4, std::min<size_t>(4096, cap), cap));
  uint8_t probe[1];
  size_t inPos = 0, outPos = 0;
  for (;;) {
    if (z.avail_in == 0 && inPos < AData.size()) {
      const auto chunk = static_cast<size_t>(
          std::min<uint64_t>(AData.size() - inPos, static_cast<uint64_t>(kMaxZChunk)));
      z.next_in = const_cast<Bytef*>(AData.data() + inPos);
      z.avail_in = static_cast<uInt>(chunk);
      inPos += chunk;
    }
    if (outPos == out.size() && out.size() < cap) {
      const size_t grown = std::min(cap, out.size() * 2);
      out.reserve(grown);
      out.resize(grown);
    }
    const bool probing = outPos == out.size();
    const auto room = probing ? uInt{1}
                              : static_cast<uInt>(std::min<uint64_t>(
                                    out.size() - outPos, static_cast<uint64_t>(kMaxZChunk)));
    z.next_out = probing ? probe : out.data() + outPos;
    z.avail_out = room;
    code = inflate(&z, Z_NO_FLUSH);
    if (probing) {
      if (z.avail_out == 0) ZRaiseLimit(AMaxOutputSize);
    } else {
      outPos += room - z.avail_out;
    }
    if (code == Z_STREAM_END) break;
    if (code == Z_OK) continue;
    if (code == Z_BUF_ERROR) {
      if (z.avail_in == 0 && inPos == AData.size()) throw EZDecompressionError(kUnexpectedEnd);
      continue;
    }
    if (code == Z_NEED_DICT) throw EZDecompressionError(zError(code));
    throw EZDecompressionError(ZMessage(z, code));
  }
  out.resize(outPos);
  return out;
}

namespace {

enum class TPiece { More, Ended, Refused };

// The compressed data handed to a decoder in pieces its 32-bit counts hold.
struct TInput {
  std::span<const uint8_t> Data;
  size_t Given = 0;
  // The next piece, or none at the end.
  std::span<const uint8_t> Next() {
    const size_t n = std::min<size_t>(Data.size() - Given, static_cast<size_t>(kMaxZChunk));
    const std::span<const uint8_t> piece = Data.subspan(Given, n);
    Given += n;
    return piece;
  }
  bool Ended() const { return Given == Data.size(); }
};

class TZlibPieces {
 public:
  TZlibPieces(std::span<const uint8_t> AData, int AWindowBits) : FInput{AData} {
    const int code = inflateInit2(&FZ, AWindowBits);
    if (code != Z_OK) throw EZDecompressionError(ZMessage(FZ, code));
  }
  ~TZlibPieces() { inflateEnd(&FZ); }
  TZlibPieces(const TZlibPieces&) = delete;
  TZlibPieces& operator=(const TZlibPieces&) = delete;

  // Fills AOut[0, ARoom) (ARoom at most kMaxZChunk) unless the stream ends
  // first; AWritten gets what was written. Raises zlib's errors.
  TPiece Inflate(uint8_t* AOut, size_t ARoom, size_t& AWritten) {
    FZ.next_out = AOut;
    FZ.avail_out = static_cast<uInt>(ARoom);
    for (;;) {
      if (FZ.avail_in == 0 && !FInput.Ended()) {
        const std::span<const uint8_t> piece = FInput.Next();
        FZ.next_in = const_cast<Bytef*>(piece.data());
        FZ.avail_in = static_cast<uInt>(piece.size());
      }
      const int code = inflate(&FZ, Z_NO_FLUSH);
      AWritten = ARoom - FZ.avail_out;
      if (code == Z_STREAM_END) return TPiece::Ended;
      if (code == Z_OK || code == Z_BUF_ERROR) {
        if (FZ.avail_out == 0) return TPiece::More;
        if (FZ.avail_in == 0 && FInput.Ended()) throw EZDecompressionError(kUnexpectedEnd);
        continue;
      }
      if (code == Z_NEED_DICT) throw EZDecompressionError(zError(code));
      throw EZDecompressionError(ZMessage(FZ, code));
    }
  }

 // The bytes of the data the stream took so far.
  size_t Taken() const { return FInput.Given - FZ.avail_in; }

 private:
  z_stream FZ{};
  TInput FInput;
};

// The bits of deflate data from a bit position on, least significant
// first. Bits past the end read as zeros; Overrun tells whether any was
// taken.
class TDeflateBits {
 public:
  TDeflateBits(std::span<const uint8_t> AData, size_t ABit) : FData(AData), FNext(ABit / 8) {
    Take(static_cast<int>(ABit % 8));
  }
  // The next ACount bits (at most 32).
  uint32_t Peek(int ACount) {
    for (; FCount < ACount; FCount += 8, ++FNext)
      if (FNext < FData.size()) FBuffer |= uint64_t{FData[FNext]} << FCount;
    return static_cast<uint32_t>(FBuffer & ((uint64_t{1} << ACount) - 1));
  }
  void Drop(int ACount) {
    FBuffer >>= ACount;
    FCount -= ACount;
  }
  uint32_t Take(int ACount) {
    const uint32_t bits = Peek(ACount);
    Drop(ACount);
    return bits;
  }
  bool Overrun() const { return FNext > FData.size() && (FNext - FData.size()) * 8 > static_cast<size_t>(FCount); }

 private:
  std::span<const uint8_t> FData;
  size_t FNext;
  uint64_t FBuffer = 0;
  int FCount = 0;
};

// Whether zlib builds a code from the code lengths ALengths as a block
// header gives them: no length over-subscribed, and every code word in use,
// except in a set without any code, and (but for the code of the code
// lengths) in a set whose one code is a single bit.
bool ZlibTakesCodeLengths(const uint8_t* ALengths, size_t ACount, bool ACodeLengthCode) {
  unsigned count[16] = {};
  for (size_t i = 0; i < ACount; ++i) ++count[ALengths[i]];
  int longest = 15;
  while (longest > 0 && count[longest] == 0) --longest;
  if (longest == 0) return true;
  int left = 1;
  for (int length = 1; length <= 15; ++length) {
    left = left * 2 - static_cast<int>(count[length]);
    if (left < 0) return false;
  }
  return left == 0 || (!ACodeLengthCode && longest == 1);
}

// Whether zlib takes the header of the deflate block at bit ABit of AData
// (ABit within it): its type, and for a block with codes of its own the
// counts, the code of the code lengths, the lengths and the codes they
// make, as zlib checks each; AFinal receives the block's final bit. False
// also where the header goes on past the data, and for a code of the code
// lengths without any code (zlib reads such a header on to a failure).
bool ZlibTakesBlockHeader(std::span<const uint8_t> AData, size_t ABit, bool& AFinal) {
  TDeflateBits bits(AData, ABit);
  AFinal = bits.Take(1) != 0;
  const uint32_t type = bits.Take(2);
  if (type == 3) return false;
  if (type != 2) return !bits.Overrun();
  const size_t lengths = bits.Take(5) + 257, distances = bits.Take(5) + 1, codeLengths = bits.Take(4) + 4;
  if (lengths > 286 || distances > 30) return false;
  static constexpr uint8_t order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  uint8_t codeLength[19] = {};
  for (size_t i = 0; i < codeLengths; ++i) codeLength[order[i]] = static_cast<uint8_t>(bits.Take(3));
  if (!ZlibTakesCodeLengths(codeLength, 19, true)) return false;
  // The code of the code lengths, complete, as a table of its 7-bit
  // words: the symbol and the word's length.
  struct TEntry {
    uint8_t Symbol, Length;
  } table[128] = {};
  unsigned count[8] = {}, next[8] = {};
  for (const uint8_t length : codeLength) ++count[length];
  if (count[0] == 19) return false;
  count[0] = 0;
  for (unsigned length = 1, code = 0; length < 8; ++length) next[length] = code = (code + count[length - 1]) << 1;
  for (uint8_t symbol = 0; symbol < 19; ++symbol) {
    const uint8_t length = codeLength[symbol];
    if (length == 0) continue;
    unsigned reversed = 0;
    for (unsigned code = next[length]++, i = 0; i < length; ++i) reversed = reversed << 1 | (code >> i & 1);
    for (unsigned word = reversed; word < 128; word += 1u << length) table[word] = {symbol, length};
  }
  uint8_t length[286 + 30];
  for (size_t have = 0; have < lengths + distances;) {
    const TEntry entry = table[bits.Peek(7)];
    bits.Drop(entry.Length);
    if (entry.Symbol < 16) {
      length[have++] = entry.Symbol;
      continue;
    }
    uint8_t repeated = 0;
    size_t times;
    if (entry.Symbol == 16) {
      if (have == 0) return false;
      repeated = length[have - 1];
      times = 3 + bits.Take(2);
    } else {
      times = entry.Symbol == 17 ? 3 + bits.Take(3) : 11 + bits.Take(7);
    }
    if (times > lengths + distances - have) return false;
    std::memset(length + have, repeated, times);
    have += times;
  }
  return !bits.Overrun() && length[256] != 0 && ZlibTakesCodeLengths(length, lengths, false) &&
         ZlibTakesCodeLengths(length + lengths, distances, false);
}

// ISA-L's inflate, opened on first use: zlib's output at about three times
// its speed, piece by piece.
#define KORVANE_ISAL_FUNCTIONS(X) X(isal_inflate_init) X(isal_inflate_set_dict) X(isal_inflate)
KORVANE_LIBRARY_TABLE(TIsalLibrary, "libisal.so.2", KORVANE_ISAL_FUNCTIONS)

// Raw deflate data inflated by ISA-L one block at a time, each header
// checked first as zlib checks it: ISA-L checks codes only for too many
// words of a length, and would read on through a set of codes with words
// unused, which zlib refuses. ISA-L reads each block as though it were the
// last (its final bit set in the bits handed over), so that it stops where
// the block ends, the next block's header is checked there, and ISA-L
// reads on from it with the last 32 KiB of output as its window. With
// AZlib, the data is a zlib stream behind a header zlib takes, and its
// checksum is summed and compared.
class TIsalPieces {
 public:
  TIsalPieces(const TIsalLibrary& ALibrary, std::span<const uint8_t> AData, bool AZlib = false)
      : FLibrary(ALibrary),
        FState(std::make_unique<inflate_state>()),
        FWrapped(AData),
        FData(AZlib ? AData.subspan(2) : AData),
        FZlib(AZlib) {}

  // As TZlibPieces::Inflate, but Refused where the data does not read so
  // (damaged, short, or a coding ISA-L does not take), where zlib would
  // refuse a block's header, and where the blocks are so many for their
  // output that starting each would cost more than zlib's reading.
  TPiece Inflate(uint8_t* AOut, size_t ARoom, size_t& AWritten) {
    AWritten = 0;
    FKept = 0;
    TPiece piece = Read(AOut, ARoom, AWritten);
    Keep(AOut + FKept, AWritten - FKept);
    FProduced += AWritten;
    if (FZlib) {
      FSum = Adler32(FSum, AOut, AWritten);
      uint32_t stored;
      if (piece == TPiece::Ended && !(StoredAdler32(FWrapped, Taken(), stored) && stored == FSum))
        piece = TPiece::Refused;
    }
    return piece;
  }

  // The bytes of the deflate data the stream took so far, up to the one
  // holding the last bit of the last block read.
  size_t Taken() const { return (FBit + 7) / 8; }

  // Whether the reading stopped between two blocks at the data's end, on a
  // whole byte, no final block read.
  bool EndsBetweenBlocks() const { return !FInBlock && !FEnded && FBit == FData.size() * 8; }

 private:
  static constexpr size_t kWindow = size_t{32} << 10;
  // The blocks read before the blocks' output counts.
  static constexpr size_t kFreeBlocks = 64;
  // The output a block gives on average, at least, beyond the free blocks.
  static constexpr uint64_t kLeastBlockOutput = 4096;

  TPiece Read(uint8_t* AOut, size_t ARoom, size_t& AWritten) {
    for (;;) {
      if (FEnded) return TPiece::Ended;
      if (!FInBlock && !StartBlock(AOut, AWritten)) return TPiece::Refused;
      if (FState->avail_in == 0) {
        const auto given = static_cast<size_t>(FState->next_in - FData.data());
        FState->avail_in = static_cast<uint32_t>(std::min<size_t>(FData.size() - given, kMaxZChunk));
      }
      const uint32_t inBefore = FState->avail_in;
      const size_t writtenBefore = AWritten;
      FState->next_out = AOut + AWritten;
      FState->avail_out = static_cast<uint32_t>(ARoom - AWritten);
      const int code = FLibrary.isal_inflate(FState.get());
      AWritten = static_cast<size_t>(FState->next_out - AOut);
      if (code != ISAL_DECOMP_OK) return TPiece::Refused;
      if (FState->block_state == ISAL_BLOCK_FINISH) {
        FInBlock = false;
        FBit = static_cast<size_t>(FState->next_in - FData.data()) * 8 - static_cast<size_t>(FState->read_in_length);
        if (FFinal) FEnded = true;
        if (FEnded) return TPiece::Ended;
        if (AWritten == ARoom) return TPiece::More;
        continue;
      }
      if (AWritten == ARoom) return TPiece::More;
      // The data ends inside the block, or ISA-L stopped without moving.
      if (FState->avail_in == 0 ? FState->next_in == FData.data() + FData.size()
                                : FState->avail_in == inBefore && AWritten == writtenBefore)
        return TPiece::Refused;
    }
  }

  // Between blocks: checks the next block's header and sets ISA-L up to
  // read the block, the output before it (AOut's AWritten bytes written in
  // this call after what was kept) as its window.
  bool StartBlock(const uint8_t* AOut, size_t AWritten) {
    if (++FBlocks > kFreeBlocks && (FProduced + AWritten) / FBlocks < kLeastBlockOutput) return false;
    if (FBit >= FData.size() * 8 || !ZlibTakesBlockHeader(FData, FBit, FFinal)) return false;
    FLibrary.isal_inflate_init(FState.get());
    FState->crc_flag = ISAL_DEFLATE;
    const size_t fresh = AWritten - FKept;
    int code;
    if (fresh >= kWindow) {
      code = FLibrary.isal_inflate_set_dict(FState.get(), const_cast<uint8_t*>(AOut + AWritten - kWindow),
                                            static_cast<uint32_t>(kWindow));
    } else {
      Keep(AOut + FKept, fresh);
      FKept = AWritten;
      code = FLibrary.isal_inflate_set_dict(FState.get(), FWindow.get(), static_cast<uint32_t>(FWindowLength));
    }
    if (code != COMP_OK) return false;
    const size_t byte = FBit / 8;
    const int shift = static_cast<int>(FBit % 8);
    FState->read_in = uint64_t{static_cast<uint8_t>(FData[byte] >> shift)} | 1;  // the final bit
    FState->read_in_length = 8 - shift;
    FState->next_in = const_cast<uint8_t*>(FData.data() + byte + 1);
    FState->avail_in = 0;
    FInBlock = true;
    return true;
  }

  // The last kWindow bytes of the output, with the ALength bytes at AData
  // after those before.
  void Keep(const uint8_t* AData, size_t ALength) {
    if (ALength == 0) return;
    if (!FWindow) FWindow.reset(new uint8_t[kWindow]);
    if (ALength >= kWindow) {
      std::memcpy(FWindow.get(), AData + ALength - kWindow, kWindow);
      FWindowLength = kWindow;
      return;
    }
    const size_t before = std::min(FWindowLength, kWindow - ALength);
    std::memmove(FWindow.get(), FWindow.get() + FWindowLength - before, before);
    std::memcpy(FWindow.get() + before, AData, ALength);
    FWindowLength = before + ALength;
  }

  const TIsalLibrary& FLibrary;
  std::unique_ptr<inflate_state> FState;
  std::span<const uint8_t> FWrapped;  // with the zlib header
  std::span<const uint8_t> FData;     // the deflate data
  bool FZlib;
  uint32_t FSum = 1;
  size_t FBit = 0;  // between blocks: where the next one starts
  bool FInBlock = false;
  bool FFinal = false;  // the block ISA-L reads is the stream's last
  bool FEnded = false;
  size_t FBlocks = 0;
  uint64_t FProduced = 0;  // output of the calls before
  size_t FKept = 0;        // output of this call in the window
  std::unique_ptr<uint8_t[]> FWindow;
  size_t FWindowLength = 0;
};

// The stream's next output into ABlock[AProduced, ACapacity), at most
// AStep bytes; once the block is full, a spare byte tells whether the
// stream goes on (AExceeded, given as the end), never written past ABlock.
template <class TDecoder>
TPiece NextPiece(TDecoder& ADecoder, uint8_t* ABlock, size_t ACapacity, size_t AProduced, size_t AStep,
                 size_t& AWritten, bool& AExceeded) {
  if (AProduced < ACapacity)
    return ADecoder.Inflate(ABlock + AProduced, std::min(AStep, ACapacity - AProduced), AWritten);
  uint8_t spare;
  const TPiece piece = ADecoder.Inflate(&spare, 1, AWritten);
  AExceeded = AWritten > 0;
  AWritten = 0;
  return AExceeded ? TPiece::Ended : piece;
}

// The whole stream ADecoder reads, inflated into the ACapacity bytes at
// ADest, AProduced receiving how many it wrote: Ended (AExceeded when the
// stream holds more), or Refused where the decoder turns the data down.
template <class TDecoder>
TPiece InflateStream(TDecoder& ADecoder, void* ADest, size_t ACapacity, size_t& AProduced, bool& AExceeded) {
  AProduced = 0;
  AExceeded = false;
  for (;;) {
    size_t written = 0;
    const TPiece piece = NextPiece(ADecoder, static_cast<uint8_t*>(ADest), ACapacity, AProduced,
                                   static_cast<size_t>(kMaxZChunk), written, AExceeded);
    AProduced += written;
    if (piece != TPiece::More) return piece;
  }
}

// AData inflated into the ACapacity bytes at ADest as ZDecompressInto does;
// ATaken receives the bytes of AData the compressed data took.
int64_t InflateInto(std::span<const uint8_t> AData, void* ADest, int64_t ACapacity, int AWindowBits,
                    size_t& ATaken) {
  TZlibPieces z(AData, AWindowBits);
  size_t produced = 0;
  bool exceeded = false;
  InflateStream(z, ADest, static_cast<size_t>(ACapacity), produced, exceeded);
  if (exceeded) ZRaiseLimit(ACapacity);
  ATaken = z.Taken();
  return static_cast<int64_t>(produced);
}

// A raw deflate stream inflated into the ACapacity bytes at ADest by ISA-L,
// ATaken receiving the bytes of AData it took; -1 when it cannot: the
// library is missing, or the data is damaged, reads otherwise than zlib
// reads it, or inflates beyond ACapacity (AExceeded: zlib's reading is the
// same up to there, so it would stop there too).
int64_t InflateWhole(std::span<const uint8_t> AData, void* ADest, int64_t ACapacity, size_t& ATaken,
                     bool& AExceeded) {
  AExceeded = false;
  const TIsalLibrary& isal = TIsalLibrary::Get();
  if (!isal.Loaded || ACapacity == 0) return -1;
  TIsalPieces pieces(isal, AData);
  size_t produced = 0;
  if (InflateStream(pieces, ADest, static_cast<size_t>(ACapacity), produced, AExceeded) != TPiece::Ended || AExceeded)
    return -1;
  ATaken = pieces.Taken();
  return static_cast<int64_t>(produced);
}

}  // namespace

bool ZInflateRawUnchecked(std::span<const uint8_t> AData, void* ADest, size_t ASize) {
  size_t taken = 0;
  bool exceeded;
  return ASize > 0 &&
         InflateWhole(AData, ADest, static_cast<int64_t>(ASize), taken, exceeded) == static_cast<int64_t>(ASize) &&
         taken == AData.size();
}

int64_t ZDecompressInto(std::span<const uint8_t> AData, void* ADest, int64_t ACapacity, int AWindowBits) {
  if (ACapacity < 0) throw EArgumentOutOfRangeException::CreateFmt("Invalid output limit %d", {ACapacity});
  size_t taken = 0;
  // A zlib header that zlib takes (check bits, deflate, a window of at most
  // 32 KiB, no preset dictionary): the data is inflated raw (zlib keeps a
  // window of 32 KiB whatever the header says) and the checksum after it
  // is summed here, with zlib's errors; any other header goes to zlib,
  // which names what is wrong with it.
  if (AWindowBits == 15) {
    if (ZlibTakesHeader(AData)) {
      // ISA-L reads first; what it reads is kept only when the checksum
      // vouches for it; otherwise zlib reads the data again and raises what
      // it finds. Output beyond the capacity is refused as it is, without
      // a second reading: up to there zlib reads the same.
      // Whether the checksum after the ATaken bytes of deflate data is
      // there and sums the AOut bytes inflated.
      const auto sumHolds = [&](size_t ATaken, int64_t AOut) {
        uint32_t stored;
        return StoredAdler32(AData, ATaken, stored) &&
               Adler32(static_cast<const uint8_t*>(ADest), static_cast<size_t>(AOut)) == stored;
      };
      bool exceeded;
      const int64_t fast = InflateWhole(AData.subspan(2), ADest, ACapacity, taken, exceeded);
      if (exceeded) ZRaiseLimit(ACapacity);
      if (fast >= 0 && sumHolds(taken, fast)) return fast;
      const int64_t n = InflateInto(AData.subspan(2), ADest, ACapacity, -15, taken);
      if (AData.size() - (2 + taken) < 4) throw EZDecompressionError(kUnexpectedEnd);
      if (!sumHolds(taken, n)) throw EZDecompressionError("incorrect data check");
      return n;
    }
  }
  return InflateInto(AData, ADest, ACapacity, AWindowBits, taken);
}

int64_t ZDecompressStream(TStream* ASource, TStream* ADest, int64_t AMaxOutputSize,
                          int AWindowBits) {
  if (AMaxOutputSize < 0)
    throw EArgumentOutOfRangeException::CreateFmt("Invalid output limit %d", {AMaxOutputSize});
  TZDecompressionStream source(ASource, AWindowBits);
  TBytes buffer(kBufferSize);
  const auto bufferSize = static_cast<int64_t>(buffer.size());
  int64_t total = 0;
  for (;;) {
    // One byte beyond the limit is asked for, to notice that it is exceeded.
    const int64_t room = AMaxOutputSize - total;
    const int64_t want = room < bufferSize ? room + 1 : bufferSize;
    const int64_t n = source.Read(buffer.data(), want);
    if (n == 0) break;
    if (n > room) ZRaiseLimit(AMaxOutputSize);
    ADest->WriteBuffer(buffer.data(), n);
    total += n;
  }
  return total;
}

bool ZDecompressToBytes(TStream* ASource, int64_t AMaxOutputSize, TBytes& AOut, int AWindowBits) {
  if (AMaxOutputSize < 0)
    throw EArgumentOutOfRangeException::CreateFmt("Invalid output limit %d", {AMaxOutputSize});
  constexpr int64_t firstBlock = int64_t{64} << 10;
  constexpr int64_t largestBlock = int64_t{64} << 20;
  TBytes().swap(AOut);
  TZDecompressionStream source(ASource, AWindowBits);
  std::vector<TBytes> blocks;
  int64_t total = 0;
  for (int64_t blockSize = firstBlock;; blockSize = std::min(blockSize * 2, largestBlock)) {
    // One byte beyond the limit is asked for, to notice that it is exceeded.
    const int64_t room = AMaxOutputSize - total;
    const int64_t want = std::min(blockSize, room + 1);
    TBytes block(static_cast<size_t>(want));
    const int64_t n = source.Read(block.data(), want);
    if (n > room) return false;
    total += n;
    if (n < want) {
      block.resize(static_cast<size_t>(n));
      if (n > 0) blocks.push_back(std::move(block));
      break;
    }
    blocks.push_back(std::move(block));
  }
  if (blocks.size() == 1 && blocks[0].size() == blocks[0].capacity()) {
    AOut = std::move(blocks[0]);
    return true;
  }
  AOut.reserve(static_cast<size_t>(total));
  for (TBytes& block : blocks) {
    AOut.insert(AOut.end(), block.begin(), block.end());
    TBytes().swap(block);
  }
  return true;
}

// --- TZInflatingBlock ----------------------------------------------------------

namespace {

constexpr size_t kInflateStep = size_t{1} << 20;   // output published at a time
constexpr size_t kInflateAhead = size_t{16} << 20;  // beyond how far the reading side got
// Threads inflating the pieces of a stream written in pieces, beside the
// reading side's. Four outrun a reader that parses what arrives (ISA-L
// inflates about 1 GB/s on each); more only take cores from it.
constexpr size_t kMaxPieceThreads = 4;
// The empty stored block that ends a full flush, on a whole byte.
constexpr uint8_t kFlushMarker[4] = {0x00, 0x00, 0xFF, 0xFF};

// The most deflate data a piece of APieceSize bytes and its flush take as
// deflate writes them (stored blocks add 5 bytes to 64 KiB, a flush a few):
// a marker further on does not end the piece.
size_t PieceScanLimit(size_t APieceSize) { return APieceSize + APieceSize / 256 + 1024; }

// Reads ADecoder past the AProduced bytes that arrived already (into
// scratch memory); Refused when it stops before them.
template <class TDecoder>
TPiece PassOver(TDecoder& ADecoder, size_t AProduced) {
  if (AProduced == 0) return TPiece::More;
  std::unique_ptr<uint8_t[]> skipped(new uint8_t[kBufferSize]);
  for (size_t passed = 0; passed < AProduced;) {
    size_t n = 0;
    const TPiece piece = ADecoder.Inflate(skipped.get(), std::min(kBufferSize, AProduced - passed), n);
    passed += n;
    if (piece == TPiece::Refused || (piece == TPiece::Ended && passed < AProduced)) return TPiece::Refused;
  }
  return TPiece::More;
}

}  // namespace

bool ZInflateRawPieceUnchecked(std::span<const uint8_t> AData, void* ADest, size_t ASize) {
  const TIsalLibrary& isal = TIsalLibrary::Get();
  if (!isal.Loaded || ASize == 0 || ASize > std::numeric_limits<uint32_t>::max()) return false;
  // The full output, then nothing but blocks without output (the empty
  // stored block of the flush) to the data's end: where the blocks give
  // more, or stop short of it, the data is not such a piece.
  TIsalPieces pieces(isal, AData);
  size_t written = 0, beyond = 0;
  uint8_t spare;
  return pieces.Inflate(static_cast<uint8_t*>(ADest), ASize, written) == TPiece::More && written == ASize &&
         pieces.Inflate(&spare, 1, beyond) == TPiece::Refused && beyond == 0 && pieces.EndsBetweenBlocks();
}

struct TZInflatingBlock::TState {
  std::span<const uint8_t> Data;
  int WindowBits;
  std::unique_ptr<TRecycledPages> Pages;  // placed and given back under Lock; none for the caller's memory
  uint8_t* Dest = nullptr;                // the caller's memory
  size_t DestCapacity = 0;
  std::atomic<size_t> Arrived{0};
  std::mutex Lock;
  std::condition_variable Changed;  // arrival and an end, for the reading side
  std::condition_variable Allows;   // what the reading side allows, a stop and a doubt, for the threads
  size_t Released = 0;              // the reading side gave back the bytes before this
  std::atomic<size_t> Wanted{0};    // how far the reading side reads or waits
  std::atomic<int> Idle{0};         // threads that wait for the reading side
  // How far the reading side must get (the larger of Released and Wanted)
  // for a thread that waits to go on.
  std::atomic<size_t> Needed{std::numeric_limits<size_t>::max()};
  bool Draining = false;
  bool Stop = false;
  bool Ended = false;
  bool Exceeded = false;
  std::string Error;
  std::thread Thread;
  // A zlib stream inflated into pages of its own: ISA-L reads it as raw
  // deflate data, and the checksum after it is summed by the reading side
  // as the bytes arrive (it waits for the thread anyway), each byte before
  // it is given back. The stream's last piece is held back (LastPending)
  // until its sum and the sum of all before it show the checksum holds.
  // Off when zlib reads the stream, which checks it itself.
  std::atomic<bool> Summing{false};
  std::mutex SumLock;  // Summed and Sum; taken after Lock where both are
  size_t Summed = 0;   // the bytes summed
  uint32_t Sum = 1;
  bool LastPending = false;
  size_t LastStart = 0, LastLength = 0;
  uint32_t LastSum = 1, Stored = 0;
  // A summed stream written in pieces (full flushes after each PieceSize
  // bytes of output, which end in the flush's marker) is first inflated
  // piece by piece, by up to kMaxPieceThreads threads: piece k holds the
  // bytes from k * PieceSize, its deflate data ends with the marker found
  // next (the last piece's with the stream). The pieces are claimed in
  // order under Lock, inflated outside it into their places and summed
  // there, and arrive in order, summed. The first piece that does not read
  // so (data written otherwise, damaged, cut, or beyond the capacity) puts
  // the pieces in doubt: none is claimed after it, and the stream is
  // inflated on from the pieces before it, which read as the stream does.
  struct TPieceRead {
    bool Read = false;
    bool Last = false;
    size_t Length = 0;
    uint32_t Sum = 1;
    uint32_t Stored = 0;  // the checksum after the last piece
  };
  struct TPieceClaim {
    size_t Index = 0;
    std::span<const uint8_t> Input;
    bool Last = false;
  };
  size_t PieceSize = ZPieceSize;
  std::vector<TPieceRead> Pieces;  // those claimed (under Lock)
  size_t PieceInput = 0;           // where the next piece's deflate data starts
  size_t PiecesArrived = 0;
  bool PieceDoubt = false;
  bool LastClaimed = false;

  uint8_t* Block() const { return Pages ? Pages->Data() : Dest; }
  size_t Capacity() const { return Pages ? Pages->Capacity() : DestCapacity; }

  // The stream's format, and whether ISA-L reads it (behind a header zlib
  // takes, where the checksum vouches for what it reads: it takes some
  // codings and headers that zlib refuses).
  bool Gzip() const { return WindowBits == 31 || (WindowBits == 47 && Data.size() >= 2 && Data[0] == 0x1F && Data[1] == 0x8B); }
  int Bits() const { return WindowBits == 47 ? (Gzip() ? 31 : 15) : WindowBits; }
  bool IsalReads(const TIsalLibrary& AIsal) const { return AIsal.Loaded && Bits() == 15 && ZlibTakesHeader(Data); }

  // The bytes before AEnd (arrived, not given back) summed.
  void SumTo(size_t AEnd) {
    std::lock_guard<std::mutex> lock(SumLock);
    if (!Summing.load() || AEnd <= Summed) return;
    Sum = Adler32(Sum, Block() + Summed, AEnd - Summed);
    Summed = AEnd;
  }

  // Under Lock.
  void GiveBack(size_t AEnd) {
    if (AEnd <= Released || !Pages) return;
    SumTo(AEnd);
    Pages->GiveBack(AEnd);
    Released = AEnd;
  }

  // Under Lock, with the last piece held back: the stream ends with it when
  // the checksum holds; otherwise zlib reads the stream and names what is
  // wrong with it.
  void SettleLast() {
    SumTo(Arrived.load(std::memory_order_relaxed));
    uint32_t whole;
    {
      std::lock_guard<std::mutex> lock(SumLock);
      whole = static_cast<uint32_t>(adler32_combine(Sum, LastSum, static_cast<z_off_t>(LastLength)));
      if (whole == Stored) {
        Sum = whole;
        Summed = LastStart + LastLength;
      }
    }
    LastPending = false;
    Ended = true;
    if (whole == Stored) {
      Arrived.store(LastStart + LastLength, std::memory_order_release);
      if (Draining) GiveBack(LastStart + LastLength);
    } else {
      Error = ZlibVerdict();
    }
    Changed.notify_all();
  }

  // Under Lock: how far the reading side got, which the threads run at
  // most kInflateAhead bytes beyond.
  size_t Reach() const { return std::max(Released, Wanted.load()); }

  // Under ALock: waits until AGoesOn() holds, woken (one thread of those
  // waiting) once the reading side's reach gets to ANeeded(), which is
  // told again on each check as other threads move on.
  template <class TGoesOn, class TNeeded>
  void WaitForReadingSide(std::unique_lock<std::mutex>& ALock, TGoesOn AGoesOn, TNeeded ANeeded) {
    const auto goesOn = [&] {
      if (AGoesOn()) return true;
      Needed.store(ANeeded());
      return AGoesOn();  // again: the reading side may have read Needed before
    };
    if (goesOn()) return;
    ++Idle;
    Allows.wait(ALock, goesOn);
    --Idle;
  }

  // Under Lock: wakes a thread that waits for the reading side once its
  // reach allows it.
  void Allow(size_t AReach) {
    if (Idle.load() && AReach >= Needed.load()) Allows.notify_one();
  }

  // Under Lock: whether the next piece may be claimed now (or no more will
  // be): within how far the thread may run ahead, as in Run.
  bool PieceAllowed() const {
    return Stop || PieceDoubt || LastClaimed || Draining || !Pages ||
           (Pieces.size() + 1) * PieceSize <= Reach() + kInflateAhead;
  }

  // Under Lock: the next piece, or false when none is to be inflated
  // (stopped, in doubt, or all claimed). A piece that would pass the
  // capacity, and a first piece without a marker after it (a stream not
  // written in pieces), put the pieces in doubt.
  bool ClaimPiece(TPieceClaim& AClaim) {
    if (Stop || PieceDoubt || LastClaimed) return false;
    const std::span<const uint8_t> raw = Data.subspan(2);
    const size_t index = Pieces.size();
    const size_t start = index * PieceSize;
    const size_t scan = std::min(raw.size() - PieceInput, PieceScanLimit(PieceSize));
    const auto* marker =
        static_cast<const uint8_t*>(memmem(raw.data() + PieceInput, scan, kFlushMarker, sizeof kFlushMarker));
    const bool last = !marker;
    const size_t end = last ? raw.size() : static_cast<size_t>(marker - raw.data()) + sizeof kFlushMarker;
    bool claimed = false;
    if (!(last && index == 0) && start < Capacity() && (last || Capacity() - start >= PieceSize)) {
      try {
        if (Pages) Pages->Reach(start + PieceSize);
        Pieces.emplace_back();
        claimed = true;
      } catch (const std::bad_alloc&) {
      }
    }
    if (!claimed) {
      PieceDoubt = true;
      Allows.notify_all();
      return false;
    }
    AClaim = {index, raw.subspan(PieceInput, end - PieceInput), last};
    PieceInput = end;
    LastClaimed = last;
    // The threads waiting for a piece claim the next, or end.
    if (last)
      Allows.notify_all();
    else if (PieceAllowed())
      Allow(std::numeric_limits<size_t>::max());
    return true;
  }

  // The piece inflated into its place and summed; false when it does not
  // read as a piece: a piece before the last fills PieceSize bytes from a
  // fresh state (no match reaching before it) and stops at a block
  // boundary with its last byte, the stream going on; the last fills at
  // most PieceSize bytes (and the capacity) and ends the stream, its
  // checksum after it.
  bool InflatePiece(const TPieceClaim& AClaim, TPieceRead& ARead) noexcept {
    uint8_t* out = Block() + AClaim.Index * PieceSize;
    try {
      if (!AClaim.Last) {
        if (!ZInflateRawPieceUnchecked(AClaim.Input, out, PieceSize)) return false;
        ARead.Length = PieceSize;
      } else {
        const size_t room = std::min(PieceSize, Capacity() - AClaim.Index * PieceSize);
        TIsalPieces isal(TIsalLibrary::Get(), AClaim.Input);
        TPiece piece = isal.Inflate(out, room, ARead.Length);
        if (piece == TPiece::More) {
          // Full: the stream must end without another byte.
          uint8_t spare;
          size_t beyond = 0;
          piece = isal.Inflate(&spare, 1, beyond);
          if (beyond > 0) return false;
        }
        const auto inputStart = static_cast<size_t>(AClaim.Input.data() - (Data.data() + 2));
        if (piece != TPiece::Ended || !StoredAdler32(Data, inputStart + isal.Taken(), ARead.Stored)) return false;
      }
      ARead.Sum = Adler32(1, out, ARead.Length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    ARead.Read = true;
    ARead.Last = AClaim.Last;
    return true;
  }

  // Under Lock: the pieces read after those that arrived arrive, summed;
  // the last is held back as the stream's last piece.
  void PiecesArrive() {
    const size_t before = PiecesArrived;
    for (; PiecesArrived < Pieces.size() && Pieces[PiecesArrived].Read && !LastPending; ++PiecesArrived) {
      const TPieceRead& piece = Pieces[PiecesArrived];
      const size_t start = PiecesArrived * PieceSize;
      if (piece.Last) {
        LastStart = start;
        LastLength = piece.Length;
        LastSum = piece.Sum;
        Stored = piece.Stored;
        LastPending = true;
        Changed.notify_all();
        continue;
      }
      {
        std::lock_guard<std::mutex> lock(SumLock);
        Sum = static_cast<uint32_t>(adler32_combine(Sum, piece.Sum, static_cast<z_off_t>(piece.Length)));
        Summed = start + piece.Length;
      }
      Arrived.store(start + piece.Length, std::memory_order_release);
    }
    if (PiecesArrived == before) return;
    const size_t arrived = Arrived.load(std::memory_order_relaxed);
    if (Draining) GiveBack(arrived);
    if (arrived >= Wanted.load(std::memory_order_relaxed)) Changed.notify_all();
  }

  // Claims pieces and inflates them while any is left (one, with AOnce).
  void InflatePieces(bool AOnce) noexcept {
    for (;;) {
      TPieceClaim claim;
      {
        std::unique_lock<std::mutex> lock(Lock);
        WaitForReadingSide(
            lock, [&] { return PieceAllowed(); },
            [&] { return (Pieces.size() + 1) * PieceSize - kInflateAhead; });
        if (!ClaimPiece(claim)) return;
      }
      TPieceRead read;
      const bool ok = InflatePiece(claim, read);
      {
        std::lock_guard<std::mutex> lock(Lock);
        if (!ok) {
          PieceDoubt = true;
          Allows.notify_all();
          return;
        }
        Pieces[claim.Index] = read;
        PiecesArrive();
      }
      if (AOnce) return;
    }
  }

  // The stream inflated in pieces while they read so, the first alone (a
  // stream written otherwise costs no threads). True when the stream goes
  // on from the pieces that arrived; false when nothing is left to do
  // (stopped, or the last piece arrived).
  bool RunPieces() {
    InflatePieces(true);
    bool more;
    {
      std::lock_guard<std::mutex> lock(Lock);
      more = !Stop && !PieceDoubt && !LastClaimed;
    }
    if (more) {
      const size_t threads =
          std::min<size_t>(kMaxPieceThreads, std::max<size_t>(2, std::thread::hardware_concurrency()) - 1);
      RunOnThreads(threads, [this] { InflatePieces(false); });
    }
    std::lock_guard<std::mutex> lock(Lock);
    return !Stop && !Ended && !LastPending;
  }

  // zlib's error on the whole stream (its message for a checksum that does
  // not hold, should zlib read it whole).
  std::string ZlibVerdict() const {
    try {
      TZlibPieces zlib(Data, Bits());
      std::unique_ptr<uint8_t[]> out(new uint8_t[kBufferSize]);
      for (size_t n = 0; zlib.Inflate(out.get(), kBufferSize, n) != TPiece::Ended;) {
      }
    } catch (const Exception& e) {
      if (!e.Message().empty()) return e.Message();
    } catch (const std::bad_alloc&) {
      return "Out of memory";
    }
    return "incorrect data check";
  }

  void Run() noexcept {
    try {
      size_t produced = 0;
      // (Pieces beyond how far the thread runs ahead would wait for bytes
      // after them.)
      if (Summing && PieceSize <= kInflateAhead) {
        if (!RunPieces()) return;
        produced = Arrived.load(std::memory_order_relaxed);
      }
      const TIsalLibrary& isal = TIsalLibrary::Get();
      const int bits = Bits();
      std::unique_ptr<TIsalPieces> fast;
      if (Summing)
        fast = std::make_unique<TIsalPieces>(isal, Data.subspan(2));
      else if (IsalReads(isal))
        fast = std::make_unique<TIsalPieces>(isal, Data, true);
      // From the start, passing over the pieces that arrived.
      if (fast && PassOver(*fast, produced) == TPiece::Refused) fast.reset();
      std::unique_ptr<TZlibPieces> zlib;
      for (;;) {
        {
          std::unique_lock<std::mutex> lock(Lock);
          // Ahead of what the reading side gave back, or of how far it reads.
          WaitForReadingSide(
              lock, [&] { return Stop || Draining || !Pages || produced < Reach() + kInflateAhead; },
              [&] { return produced + 1 - kInflateAhead; });
          if (Stop) return;
          if (Pages) Pages->Reach(produced + kInflateStep);
        }
        size_t written = 0;
        bool exceeded = false;
        TPiece piece = fast ? NextPiece(*fast, Block(), Capacity(), produced, kInflateStep, written, exceeded)
                            : TPiece::Refused;
        // The checksum after raw data read to its end.
        if (piece == TPiece::Ended && fast && Summing && !exceeded && !StoredAdler32(Data, fast->Taken(), Stored))
          piece = TPiece::Refused;  // none: zlib names the end
        if (piece == TPiece::Refused) {
          // zlib reads what ISA-L turned down from the start (passing over
          // what arrived already), and names what is wrong with it.
          if (!zlib) {
            Summing.store(false);
            fast.reset();
            zlib = std::make_unique<TZlibPieces>(Data, bits);
            if (PassOver(*zlib, produced) == TPiece::Refused) throw EZDecompressionError(kUnexpectedEnd);
          }
          piece = NextPiece(*zlib, Block(), Capacity(), produced, kInflateStep, written, exceeded);
        }
        if (piece == TPiece::Ended && Summing && !exceeded) {
          // The last piece waits for the reading side to show the checksum.
          const uint32_t sum = Adler32(1, Block() + produced, written);
          std::lock_guard<std::mutex> lock(Lock);
          LastStart = produced;
          LastLength = written;
          LastSum = sum;
          LastPending = true;
          Changed.notify_all();
          return;
        }
        produced += written;
        std::lock_guard<std::mutex> lock(Lock);
        Arrived.store(produced, std::memory_order_release);
        if (Draining) GiveBack(produced);
        if (piece == TPiece::Ended) {
          Ended = true;
          Exceeded = exceeded;
        }
        if (Ended || produced >= Wanted.load(std::memory_order_relaxed)) Changed.notify_all();
        if (Ended) return;
      }
    } catch (const Exception& e) {
      End(e.Message());
    } catch (const std::bad_alloc&) {
      End("Out of memory");
    } catch (...) {
      End("");
    }
  }

  void End(const std::string& AError) {
    std::lock_guard<std::mutex> lock(Lock);
    Error = AError.empty() ? "Decompression failed" : AError;
    Ended = true;
    Changed.notify_all();
  }
};

namespace {

void CheckPieceSize(size_t APieceSize) {
  if (APieceSize == 0) throw EArgumentOutOfRangeException("An inflated piece holds at least one byte");
}

}  // namespace

TZInflatingBlock::TZInflatingBlock(std::span<const uint8_t> AData, size_t ACapacity, int AWindowBits,
                                   size_t APieceSize)
    : F(std::make_unique<TState>()), FCapacity(ACapacity) {
  CheckPieceSize(APieceSize);
  F->Data = AData;
  F->WindowBits = AWindowBits;
  F->PieceSize = APieceSize;
  F->Pages = std::make_unique<TRecycledPages>(ACapacity);
  F->Summing = F->IsalReads(TIsalLibrary::Get());
  FBlock = F->Pages->Data();
  F->Thread = std::thread([this] { F->Run(); });
}

TZInflatingBlock::TZInflatingBlock(std::span<const uint8_t> AData, uint8_t* ADest, size_t ACapacity, int AWindowBits,
                                   size_t APieceSize)
    : F(std::make_unique<TState>()), FBlock(ADest), FCapacity(ACapacity) {
  CheckPieceSize(APieceSize);
  F->Data = AData;
  F->PieceSize = APieceSize;
  F->WindowBits = AWindowBits;
  F->Dest = ADest;
  F->DestCapacity = ACapacity;
  F->Thread = std::thread([this] { F->Run(); });
}

TZInflatingBlock::~TZInflatingBlock() {
  {
    std::lock_guard<std::mutex> lock(F->Lock);
    F->Stop = true;
    F->Allows.notify_all();
  }
  F->Thread.join();
}

size_t TZInflatingBlock::WaitFor(size_t AEnd) {
  // How far the reading side reads lets the thread run ahead of it: the
  // thread is woken when it waits for that. (Only this side writes it.)
  if (AEnd > F->Wanted.load(std::memory_order_relaxed)) {
    F->Wanted.store(AEnd);
    if (F->Idle.load() && AEnd >= F->Needed.load()) {
      std::lock_guard<std::mutex> lock(F->Lock);
      F->Allow(AEnd);
    }
  }
  // What arrives is summed as it is handed out.
  const size_t arrived = F->Arrived.load(std::memory_order_acquire);
  if (arrived >= AEnd) {
    F->SumTo(arrived);
    return arrived;
  }
  std::unique_lock<std::mutex> lock(F->Lock);
  F->Changed.wait(lock, [&] {
    return F->Ended || F->LastPending || F->Arrived.load(std::memory_order_relaxed) >= AEnd;
  });
  if (F->LastPending && F->Arrived.load(std::memory_order_relaxed) < AEnd) F->SettleLast();
  const size_t now = F->Arrived.load(std::memory_order_relaxed);
  if (now < AEnd && !F->Error.empty()) throw EZDecompressionError(F->Error);
  lock.unlock();
  F->SumTo(now);
  return now;
}

void TZInflatingBlock::Release(size_t AEnd) {
  std::lock_guard<std::mutex> lock(F->Lock);
  const size_t before = F->Released;
  F->GiveBack(std::min(AEnd, F->Arrived.load(std::memory_order_relaxed)));
  if (F->Released != before) F->Allow(F->Released);
}

int64_t TZInflatingBlock::Finish() {
  std::unique_lock<std::mutex> lock(F->Lock);
  F->Draining = true;
  F->GiveBack(F->Arrived.load(std::memory_order_relaxed));
  F->Allows.notify_all();
  F->Changed.wait(lock, [&] { return F->Ended || F->LastPending; });
  if (F->LastPending) F->SettleLast();
  if (!F->Error.empty()) throw EZDecompressionError(F->Error);
  if (F->Exceeded) return -1;
  return static_cast<int64_t>(F->Arrived.load(std::memory_order_relaxed));
}

bool TZInflatingBlock::Ended() const {
  std::lock_guard<std::mutex> lock(F->Lock);
  return F->Ended || F->LastPending;
}

uint32_t ZCrc32(uint32_t ACrc, const void* AData, size_t ALength) {
  // zlib answers a null buffer with the initial value, not with ACrc.
  if (ALength == 0) return ACrc;
  const TDeflateLibrary& library = TDeflateLibrary::Get();
  if (library.Loaded) return library.libdeflate_crc32(ACrc, AData, ALength);
  return static_cast<uint32_t>(crc32_z(ACrc, static_cast<const Bytef*>(AData), ALength));
}

}  // namespace Korvane::Platform
