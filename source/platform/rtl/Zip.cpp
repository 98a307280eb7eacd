#include "platform/rtl/Zip.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SharedWork.h"
#include "platform/rtl/ZLib.h"

namespace Korvane::Platform {

namespace {

// Deflate expands at most about 1032 to 1: a claimed size beyond that
// cannot come from the compressed bytes, so nothing is allocated for it.
constexpr uint64_t MaxDeflateRatio = 1032;
constexpr int64_t CopyChunk = int64_t{1} << 20;
constexpr int64_t EndRecordSearch = 65535 + ZipEndRecordSize;

// Large deflated entries are written in pieces of ZPieceSize input bytes,
// each ending in a full flush, so that no match reaches back into the piece
// before: any inflater reads the data as one stream, and this one inflates
// the pieces side by side. The pieces' compressed offsets are kept in an
// extra field of the archive's own (PieceFieldId; other programs skip it):
// the piece size, then the offset of each piece after the first, each as
// 32 bits.
constexpr auto PieceSize = static_cast<int64_t>(ZPieceSize);
constexpr uint16_t PieceFieldId = 0x4B33;
// Fewer than this many bytes per piece is not a field this archive writes,
// and would only make many small jobs.
constexpr uint32_t MinPieceSize = uint32_t{64} << 10;
constexpr size_t MaxPieceThreads = 8;

[[noreturn]] void RaiseZip(std::string_view AMessage) { throw EZipException(AMessage); }

inline void Put16(TBytes& ABuffer, uint16_t AValue) {
  ABuffer.push_back(static_cast<uint8_t>(AValue));
  ABuffer.push_back(static_cast<uint8_t>(AValue >> 8));
}
inline void Put32(TBytes& ABuffer, uint32_t AValue) {
  for (int i = 0; i < 4; ++i) ABuffer.push_back(static_cast<uint8_t>(AValue >> (8 * i)));
}
inline uint16_t Get16(const uint8_t* AData) { return static_cast<uint16_t>(AData[0] | (AData[1] << 8)); }
inline uint32_t Get32(const uint8_t* AData) {
  return uint32_t{AData[0]} | (uint32_t{AData[1]} << 8) | (uint32_t{AData[2]} << 16) | (uint32_t{AData[3]} << 24);
}
inline void PutBytes(TBytes& ABuffer, const TBytes& ABytes, uint16_t ALength) {
  if (ABytes.size() != ALength) RaiseZip(SZipErrorWrite);
  ABuffer.insert(ABuffer.end(), ABytes.begin(), ABytes.end());
}

// Reads exactly ACount bytes at AOffset or raises the read error.
void ReadAt(TStream* AStream, int64_t AOffset, void* ABuffer, int64_t ACount) {
  if (ACount == 0) return;
  AStream->SetPosition(AOffset);
  if (AStream->Read(ABuffer, ACount) != ACount) RaiseZip(SZipErrorRead);
}

// Writes all ACount bytes: the rest of a short write is written again, so
// that a stream that takes no more raises its own error (a file's names the
// file and the system's reason, as a full disk's).
void WriteAll(TStream* AStream, const void* ABuffer, int64_t ACount) {
  const auto* bytes = static_cast<const uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t written = AStream->Write(bytes, ACount);
    if (written <= 0 || written > ACount) RaiseZip(SZipErrorWrite);
    bytes += written;
    ACount -= written;
  }
}

uint32_t GetLE32(const uint8_t* AData) {
  return uint32_t{AData[0]} | (uint32_t{AData[1]} << 8) | (uint32_t{AData[2]} << 16) | (uint32_t{AData[3]} << 24);
}

// The piece field's record (header included) among the records of AExtra,
// or an empty span.
std::span<const uint8_t> FindPieceField(const TBytes& AExtra) {
  size_t p = 0;
  while (AExtra.size() - p >= 4) {
    const uint16_t id = static_cast<uint16_t>(AExtra[p] | (AExtra[p + 1] << 8));
    const size_t length = static_cast<size_t>(AExtra[p + 2] | (AExtra[p + 3] << 8));
    if (length > AExtra.size() - p - 4) break;
    if (id == PieceFieldId) return std::span<const uint8_t>(AExtra.data() + p, 4 + length);
    p += 4 + length;
  }
  return {};
}

// The compressed offsets at which the pieces of an entry of ADeclared bytes
// and ACompressed compressed bytes start, ACompressed last; APieceSize the
// uncompressed bytes of each piece but the last. Empty when the entry has no
// piece field or its field cannot describe such an entry (it is then read
// as one stream).
std::vector<uint32_t> PieceOffsets(const TBytes& AExtra, int64_t ADeclared, int64_t ACompressed,
                                   uint32_t& APieceSize) {
  const std::span<const uint8_t> field = FindPieceField(AExtra);
  if (field.size() < 8 || (field.size() - 8) % 4 != 0) return {};
  APieceSize = GetLE32(field.data() + 4);
  const size_t count = (field.size() - 8) / 4 + 1;
  if (APieceSize < MinPieceSize || count < 2) return {};
  const uint64_t before = uint64_t{APieceSize} * (count - 1);
  if (before >= static_cast<uint64_t>(ADeclared) || static_cast<uint64_t>(ADeclared) - before > APieceSize) return {};
  std::vector<uint32_t> offsets;
  offsets.reserve(count + 1);
  offsets.push_back(0);
  for (size_t i = 1; i < count; ++i) {
    const uint32_t at = GetLE32(field.data() + 4 + 4 * i);
    if (at <= offsets.back() || at >= ACompressed) return {};
    offsets.push_back(at);
  }
  offsets.push_back(static_cast<uint32_t>(ACompressed));
  return offsets;
}

// Inflates piece AIndex of AOffsets from ASource into its place in AOut.
// True only when the piece reads as it does within the whole stream: from
// a fresh state (no match reaching before it), to exactly its size, every
// byte of it taken; a piece before the last ends at a block boundary on a
// whole byte without ending the stream, the last piece ends the stream.
// Only an inflater that tells where it stopped (zlib's data_type, ISA-L's
// block state) shows where a piece before the last ends: a reading that
// merely takes the piece and a final empty block after it proves no
// boundary, since a block the piece leaves unfinished may read those bytes
// as codes, and the bytes after the piece otherwise. With AFast, ISA-L
// reads each piece first (AFastRead tells when its bytes were kept): what
// it reads stands only when the entry's CRC holds.
bool InflatePiece(std::span<const uint8_t> ASource, uint8_t* AOut, int64_t ADeclared,
                  const std::vector<uint32_t>& AOffsets, uint32_t APieceSize, size_t AIndex, bool AFast,
                  uint32_t& ACrc, bool& AFastRead) noexcept {
  const int64_t outStart = static_cast<int64_t>(AIndex) * APieceSize;
  const auto outSize = static_cast<uInt>(std::min<int64_t>(APieceSize, ADeclared - outStart));
  const bool last = AIndex + 2 == AOffsets.size();
  AFastRead = false;
  if (AFast) {
    const std::span<const uint8_t> piece = ASource.subspan(AOffsets[AIndex], AOffsets[AIndex + 1] - AOffsets[AIndex]);
    try {
      AFastRead = last ? ZInflateRawUnchecked(piece, AOut + outStart, outSize)
                       : ZInflateRawPieceUnchecked(piece, AOut + outStart, outSize);
    } catch (const std::bad_alloc&) {
    }
    if (AFastRead) {
      ACrc = ZCrc32(0, AOut + outStart, outSize);
      return true;
    }
  }
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(ASource.data() + AOffsets[AIndex]);
  z.avail_in = AOffsets[AIndex + 1] - AOffsets[AIndex];
  z.next_out = AOut + outStart;
  z.avail_out = outSize;
  int code;
  do {
    code = inflate(&z, Z_NO_FLUSH);
  } while (code == Z_OK && z.avail_in > 0);
  // data_type: the unused bits of the last byte taken, 64 within the last
  // block, 128 at a block boundary.
  const bool read = z.avail_out == 0 && (last ? code == Z_STREAM_END
                                              : (code == Z_OK || code == Z_BUF_ERROR) && z.avail_in == 0 &&
                                                    z.data_type == 128);
  inflateEnd(&z);
  // The piece's CRC while its bytes are still in the cache.
  if (read) ACrc = ZCrc32(0, AOut + outStart, outSize);
  return read;
}

// Inflates an entry written in pieces with up to MaxPieceThreads threads,
// and gives the CRC of the whole data in ACrc (the pieces' CRCs combined);
// false when any piece does not read as within the whole stream (the
// caller then inflates the whole stream, which decides).
// With AFast, ISA-L reads the pieces first; AFastRead tells whether it did,
// their bytes standing only when the CRC holds.
bool InflatePieces(std::span<const uint8_t> ASource, uint8_t* AOut, int64_t ADeclared,
                   const std::vector<uint32_t>& AOffsets, uint32_t APieceSize, bool AFast, uint32_t& ACrc,
                   bool& AFastRead) {
  const size_t pieces = AOffsets.size() - 1;
  std::vector<uint32_t> crcs(pieces);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> fastRead{false};
  auto work = [&]() noexcept {
    for (size_t k = next++; k < pieces && !failed; k = next++) {
      bool fast = false;
      if (!InflatePiece(ASource, AOut, ADeclared, AOffsets, APieceSize, k, AFast, crcs[k], fast)) failed = true;
      if (fast) fastRead = true;
    }
  };
  const size_t threads =
      std::min<size_t>({pieces, MaxPieceThreads, std::max<size_t>(1, std::thread::hardware_concurrency())});
  RunOnThreads(threads, work);
  AFastRead = fastRead;
  if (failed) return false;
  uLong crc = crcs[0];
  for (size_t k = 1; k < pieces; ++k) {
    const int64_t size = std::min<int64_t>(APieceSize, ADeclared - static_cast<int64_t>(k) * APieceSize);
    crc = crc32_combine(crc, crcs[k], static_cast<z_off_t>(size));
  }
  ACrc = static_cast<uint32_t>(crc);
  return true;
}

}  // namespace

std::string ZipCompressionMethodName(uint16_t AMethod) {
  switch (AMethod) {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: return "Reduced1";
    case 3: return "Reduced2";
    case 4: return "Reduced3";
    case 5: return "Reduced4";
    case 6: return "Imploded";
    case 7: return "Tokenized";
    case 8: return "Deflated";
    case 9: return "Deflated64";
    case 10: return "Imploded(TERSE)";
    case 12: return "BZIP2";
    case 14: return "LZMA";
    case 18: return "TERSE";
    case 19: return "LZ77";
    case 97: return "WavPack";
    case 98: return "PPMd version I, Rev 1";
    default: return "Unknown";
  }
}

void ZipEncodeLocalHeader(const TZipHeader& AHeader, TBytes& ABuffer) {
  Put32(ABuffer, ZipLocalHeaderSignature);
  Put16(ABuffer, AHeader.RequiredVersion);
  Put16(ABuffer, AHeader.Flag);
  Put16(ABuffer, AHeader.CompressionMethod);
  Put32(ABuffer, AHeader.ModifiedDateTime);
  Put32(ABuffer, AHeader.CRC32);
  Put32(ABuffer, AHeader.CompressedSize);
  Put32(ABuffer, AHeader.UncompressedSize);
  Put16(ABuffer, AHeader.FileNameLength);
  Put16(ABuffer, AHeader.ExtraFieldLength);
  PutBytes(ABuffer, AHeader.FileName, AHeader.FileNameLength);
  PutBytes(ABuffer, AHeader.ExtraField, AHeader.ExtraFieldLength);
}

void ZipEncodeCentralHeader(const TZipHeader& AHeader, TBytes& ABuffer) {
  Put32(ABuffer, ZipCentralHeaderSignature);
  Put16(ABuffer, AHeader.MadeByVersion);
  Put16(ABuffer, AHeader.RequiredVersion);
  Put16(ABuffer, AHeader.Flag);
  Put16(ABuffer, AHeader.CompressionMethod);
  Put32(ABuffer, AHeader.ModifiedDateTime);
  Put32(ABuffer, AHeader.CRC32);
  Put32(ABuffer, AHeader.CompressedSize);
  Put32(ABuffer, AHeader.UncompressedSize);
  Put16(ABuffer, AHeader.FileNameLength);
  Put16(ABuffer, AHeader.ExtraFieldLength);
  Put16(ABuffer, AHeader.FileCommentLength);
  Put16(ABuffer, AHeader.DiskNumberStart);
  Put16(ABuffer, AHeader.InternalAttributes);
  Put32(ABuffer, AHeader.ExternalAttributes);
  Put32(ABuffer, AHeader.LocalHeaderOffset);
  PutBytes(ABuffer, AHeader.FileName, AHeader.FileNameLength);
  PutBytes(ABuffer, AHeader.ExtraField, AHeader.ExtraFieldLength);
  PutBytes(ABuffer, AHeader.FileComment, AHeader.FileCommentLength);
}

void ZipEncodeEndRecord(const TZipEndRecord& ARecord, TBytes& ABuffer) {
  Put32(ABuffer, ZipEndOfCentralDirSignature);
  Put16(ABuffer, ARecord.DiskNumber);
  Put16(ABuffer, ARecord.CentralDirStartDisk);
  Put16(ABuffer, ARecord.EntriesOnDisk);
  Put16(ABuffer, ARecord.Entries);
  Put32(ABuffer, ARecord.CentralDirSize);
  Put32(ABuffer, ARecord.CentralDirOffset);
  Put16(ABuffer, ARecord.CommentLength);
}

size_t ZipDecodeLocalHeader(const uint8_t* AData, size_t ASize, TZipHeader& AHeader) {
  if (ASize < 4) RaiseZip(SZipErrorRead);
  if (Get32(AData) != ZipLocalHeaderSignature) return 0;
  if (ASize < static_cast<size_t>(ZipLocalHeaderSize)) RaiseZip(SZipErrorRead);
  const uint8_t* p = AData + 4;
  AHeader.RequiredVersion = Get16(p);
  AHeader.Flag = Get16(p + 2);
  AHeader.CompressionMethod = Get16(p + 4);
  AHeader.ModifiedDateTime = Get32(p + 6);
  AHeader.CRC32 = Get32(p + 10);
  AHeader.CompressedSize = Get32(p + 14);
  AHeader.UncompressedSize = Get32(p + 18);
  AHeader.FileNameLength = Get16(p + 22);
  AHeader.ExtraFieldLength = Get16(p + 24);
  const size_t total = size_t{ZipLocalHeaderSize} + AHeader.FileNameLength + AHeader.ExtraFieldLength;
  if (ASize < total) RaiseZip(SZipErrorRead);
  const uint8_t* name = AData + ZipLocalHeaderSize;
  AHeader.FileName.assign(name, name + AHeader.FileNameLength);
  AHeader.ExtraField.assign(name + AHeader.FileNameLength, name + AHeader.FileNameLength + AHeader.ExtraFieldLength);
  return total;
}

size_t ZipDecodeCentralHeader(const uint8_t* AData, size_t ASize, TZipHeader& AHeader) {
  if (ASize < 4) RaiseZip(SZipErrorRead);
  if (Get32(AData) != ZipCentralHeaderSignature) return 0;
  if (ASize < static_cast<size_t>(ZipCentralHeaderSize)) RaiseZip(SZipErrorRead);
  const uint8_t* p = AData + 4;
  AHeader.MadeByVersion = Get16(p);
  AHeader.RequiredVersion = Get16(p + 2);
  AHeader.Flag = Get16(p + 4);
  AHeader.CompressionMethod = Get16(p + 6);
  AHeader.ModifiedDateTime = Get32(p + 8);
  AHeader.CRC32 = Get32(p + 12);
  AHeader.CompressedSize = Get32(p + 16);
  AHeader.UncompressedSize = Get32(p + 20);
  AHeader.FileNameLength = Get16(p + 24);
  AHeader.ExtraFieldLength = Get16(p + 26);
  AHeader.FileCommentLength = Get16(p + 28);
  AHeader.DiskNumberStart = Get16(p + 30);
  AHeader.InternalAttributes = Get16(p + 32);
  AHeader.ExternalAttributes = Get32(p + 34);
  AHeader.LocalHeaderOffset = Get32(p + 38);
  const size_t total = size_t{ZipCentralHeaderSize} + AHeader.FileNameLength + AHeader.ExtraFieldLength +
                       AHeader.FileCommentLength;
  if (ASize < total) RaiseZip(SZipErrorRead);
  const uint8_t* name = AData + ZipCentralHeaderSize;
  const uint8_t* extra = name + AHeader.FileNameLength;
  const uint8_t* comment = extra + AHeader.ExtraFieldLength;
  AHeader.FileName.assign(name, extra);
  AHeader.ExtraField.assign(extra, comment);
  AHeader.FileComment.assign(comment, comment + AHeader.FileCommentLength);
  return total;
}

bool ZipFindEndRecord(TStream* AStream, TZipEndRecord& ARecord, int64_t& ARecordOffset) {
  const int64_t size = AStream->Size();
  if (size < ZipEndRecordSize) return false;
  const int64_t start = size - std::min(size, EndRecordSearch);
  TBytes tail(static_cast<size_t>(size - start));
  ReadAt(AStream, start, tail.data(), static_cast<int64_t>(tail.size()));
  for (int64_t i = static_cast<int64_t>(tail.size()) - ZipEndRecordSize; i >= 0; --i) {
    const uint8_t* p = tail.data() + i;
    if (p[0] != 0x50 || Get32(p) != ZipEndOfCentralDirSignature) continue;
    ARecord.DiskNumber = Get16(p + 4);
    ARecord.CentralDirStartDisk = Get16(p + 6);
    ARecord.EntriesOnDisk = Get16(p + 8);
    ARecord.Entries = Get16(p + 10);
    ARecord.CentralDirSize = Get32(p + 12);
    ARecord.CentralDirOffset = Get32(p + 16);
    ARecord.CommentLength = Get16(p + 20);
    ARecordOffset = start + i;
    return true;
  }
  return false;
}

uint32_t DateTimeToZipDateTime(TDateTime ADateTime) {
  Word year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  try {
    DecodeDate(ADateTime, year, month, day);
    DecodeTime(ADateTime, hour, minute, second, msec);
  } catch (const EConvertError&) {
    return 0;
  }
  if (year < 1980 || year > 2107) return 0;
  const uint32_t date = day + month * 32u + (year - 1980u) * 512u;
  const uint32_t time = second / 2u + minute * 32u + hour * 2048u;
  return (date << 16) | time;
}

struct TZipFile::TDeflateState {
  z_stream Z{};
  bool Ready = false;
  std::unique_ptr<uint8_t[]> Out{new uint8_t[CopyChunk / 16]};
  static constexpr uInt OutSize = CopyChunk / 16;

  TDeflateState() = default;
  TDeflateState(const TDeflateState&) = delete;
  TDeflateState& operator=(const TDeflateState&) = delete;
  ~TDeflateState() {
    if (Ready) deflateEnd(&Z);
  }
  // Raw deflate at the default level, as TZCompressionStream makes it.
  void Start() {
    const int result =
        Ready ? deflateReset(&Z) : deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) throw EZCompressionError(Z.msg ? Z.msg : "deflate initialisation failed");
    Ready = true;
  }
  // Compresses ACount bytes into ADest; Z_FULL_FLUSH ends a piece, Z_FINISH
  // the data.
  void Write(TStream* ADest, const uint8_t* AData, uInt ACount, int AFlush) {
    Z.next_in = const_cast<Bytef*>(AData);
    Z.avail_in = ACount;
    for (;;) {
      Z.next_out = Out.get();
      Z.avail_out = OutSize;
      const int result = deflate(&Z, AFlush);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
        throw EZCompressionError(Z.msg ? Z.msg : "deflate failed");
      WriteAll(ADest, Out.get(), OutSize - Z.avail_out);
      if (AFlush == Z_FINISH ? result == Z_STREAM_END
                             : Z.avail_in == 0 && (AFlush == Z_NO_FLUSH || Z.avail_out != 0))
        return;
    }
  }
};

TZipFile::TZipFile() = default;

TZipFile::~TZipFile() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report a failed write; Close first to see it.
  }
}

void TZipFile::Open(TStream* AStream, TZipMode AMode) {
  Close();
  if (AMode == zmClosed || AStream == nullptr) RaiseZip(SZipInvalidArgument);
  if (AMode == zmRead && AStream->Size() == 0) RaiseZip(SZipStreamReadError);
  FStream = AStream;
  FFiles.clear();
  IndexChanged();
  FEndFileData = 0;
  FModified = false;
  FHasEndRecord = false;
  if (AMode == zmWrite) {
    FModified = true;
  } else {
    try {
      ReadCentralDirectory();
    } catch (...) {
      Forget();
      throw;
    }
  }
  FMode = AMode;
}

void TZipFile::ReadCentralDirectory() {
  const int64_t size = FStream->Size();
  if (size == 0) return;  // an empty archive (read/write only)
  TZipEndRecord end;
  int64_t endOffset = 0;
  if (!ZipFindEndRecord(FStream, end, endOffset)) RaiseZip(SZipErrorRead);
  FHasEndRecord = true;
  // The directory lies before the end record; each entry takes at least
  // the fixed size, which bounds the count before anything is allocated.
  const int64_t dirOffset = end.CentralDirOffset;
  const int64_t dirSize = end.CentralDirSize;
  if (dirOffset + dirSize > endOffset) RaiseZip(SZipErrorRead);
  if (int64_t{end.Entries} * ZipCentralHeaderSize > dirSize) RaiseZip(SZipErrorRead);
  TBytes dir(static_cast<size_t>(dirSize));
  ReadAt(FStream, dirOffset, dir.data(), dirSize);
  FFiles.reserve(end.Entries);
  size_t pos = 0;
  for (int i = 0; i < end.Entries; ++i) {
    TZipHeader header;
    const size_t used = ZipDecodeCentralHeader(dir.data() + pos, dir.size() - pos, header);
    if (used == 0) RaiseZip(SZipInvalidCentralHeader);
    pos += used;
    FFiles.push_back(std::move(header));
  }
  FEndFileData = dirOffset;
  // What follows the entries' headers up to the end (the end record, and
  // a comment or other bytes the directory's size left over) is kept when
  // it is small, so that a suspended object can recognise the stream.
  const int64_t rest = size - dirOffset - static_cast<int64_t>(pos);
  if (rest <= EndRecordSearch + ZipEndRecordSize) {
    FTailRest.assign(dir.begin() + static_cast<std::ptrdiff_t>(pos), dir.end());
    const size_t read = FTailRest.size();
    FTailRest.resize(static_cast<size_t>(rest));
    ReadAt(FStream, dirOffset + dirSize, FTailRest.data() + read, rest - static_cast<int64_t>(read));
    dir.resize(pos);
    FDirBytes = std::move(dir);
    FDirEncoded = FFiles.size();
    FTailKnown = true;
  }
}

void TZipFile::Forget() {
  FMode = zmClosed;
  FFiles.clear();
  IndexChanged();
  FStream = nullptr;
  FTailRest.clear();
  FTailKnown = false;
  FSuspended = false;
}

void TZipFile::Close() {
  if (FSuspended) {
    Forget();
    return;
  }
  if (FMode == zmClosed) return;
  const bool write = (FMode == zmReadWrite || FMode == zmWrite) && (FModified || !FHasEndRecord);
  try {
    if (write) WriteCentralDirectory();
  } catch (...) {
    Forget();
    throw;
  }
  Forget();
}

void TZipFile::Flush() {
  if (FMode != zmReadWrite && FMode != zmWrite) return;
  if (!FModified && FHasEndRecord) return;
  WriteCentralDirectory();
  FModified = false;
  FHasEndRecord = true;
}

void TZipFile::Suspend() {
  if (FMode != zmReadWrite) {
    Close();
    return;
  }
  try {
    Flush();
    EncodeDirectory();
  } catch (...) {
    Forget();
    throw;
  }
  FStream = nullptr;
  FMode = zmClosed;
  FSuspended = true;
}

namespace {

// Whether AStream holds exactly ABytes at AOffset (AStream is long enough).
bool HoldsBytes(TStream* AStream, int64_t AOffset, const TBytes& ABytes) {
  if (ABytes.empty()) return true;
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(AStream))
    return std::memcmp(static_cast<const uint8_t*>(memory->Memory()) + AOffset, ABytes.data(), ABytes.size()) == 0;
  constexpr size_t ChunkSize = 64 * 1024;
  const size_t chunkSize = std::min(ChunkSize, ABytes.size());
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[chunkSize]);
  AStream->SetPosition(AOffset);
  for (size_t done = 0; done < ABytes.size();) {
    const size_t n = std::min(chunkSize, ABytes.size() - done);
    if (AStream->Read(chunk.get(), static_cast<int64_t>(n)) != static_cast<int64_t>(n)) return false;
    if (std::memcmp(chunk.get(), ABytes.data() + done, n) != 0) return false;
    done += n;
  }
  return true;
}

}  // namespace

bool TZipFile::Resume(TStream* AStream) {
  if (!FSuspended || !AStream || !FTailKnown) return false;
  const int64_t dirEnd = FEndFileData + static_cast<int64_t>(FDirBytes.size());
  if (AStream->Size() != dirEnd + static_cast<int64_t>(FTailRest.size())) return false;
  if (!HoldsBytes(AStream, FEndFileData, FDirBytes) || !HoldsBytes(AStream, dirEnd, FTailRest)) return false;
  FStream = AStream;
  FMode = zmReadWrite;
  FSuspended = false;
  return true;
}

void TZipFile::EncodeDirectory() {
  if (FDirEncoded == FFiles.size()) return;
  size_t expected = FDirBytes.size();
  for (size_t i = FDirEncoded; i < FFiles.size(); ++i) {
    const TZipHeader& h = FFiles[i];
    expected += ZipCentralHeaderSize + h.FileName.size() + h.ExtraField.size() + h.FileComment.size();
  }
  // Entries mostly come one at a time: the buffer grows geometrically.
  if (expected > FDirBytes.capacity()) FDirBytes.reserve(std::max(expected, FDirBytes.capacity() * 2));
  try {
    for (size_t i = FDirEncoded; i < FFiles.size(); ++i) ZipEncodeCentralHeader(FFiles[i], FDirBytes);
  } catch (...) {
    FDirBytes.clear();
    FDirEncoded = 0;
    throw;
  }
  FDirEncoded = FFiles.size();
}

void TZipFile::WriteCentralDirectory() {
  if (FFiles.size() > 0xFFFF || FEndFileData > 0xFFFFFFFFll) RaiseZip(SZipErrorWrite);
  FTailKnown = false;
  EncodeDirectory();
  TZipEndRecord end;
  end.EntriesOnDisk = end.Entries = static_cast<uint16_t>(FFiles.size());
  end.CentralDirSize = static_cast<uint32_t>(FDirBytes.size());
  end.CentralDirOffset = static_cast<uint32_t>(FEndFileData);
  TBytes endRecord;
  ZipEncodeEndRecord(end, endRecord);
  FStream->SetPosition(FEndFileData);
  WriteAll(FStream, FDirBytes.data(), static_cast<int64_t>(FDirBytes.size()));
  WriteAll(FStream, endRecord.data(), static_cast<int64_t>(endRecord.size()));
  const int64_t endPos = FEndFileData + static_cast<int64_t>(FDirBytes.size() + endRecord.size());
  if (FStream->Size() > endPos) FStream->SetSize(endPos);
  FTailRest = std::move(endRecord);
  FTailKnown = true;
}

void TZipFile::CheckOpen() const {
  if (FMode == zmClosed) RaiseZip(SZipNotOpen);
}
void TZipFile::CheckRead() const {
  if (FMode != zmRead && FMode != zmReadWrite) RaiseZip(SZipNoRead);
}
void TZipFile::CheckWrite() const {
  if (FMode != zmReadWrite && FMode != zmWrite) RaiseZip(SZipNoWrite);
}

TZipHeader TZipFile::NewHeader(const std::string& AArchiveFileName, TZipCompression ACompression, int64_t ADataSize) {
  if (AArchiveFileName.empty()) RaiseZip(SZipFileNameEmpty);
  CheckWrite();
  if (ACompression != zcStored && ACompression != zcDeflate)
    throw EZipException::CreateFmt(SZipNoCompressionMethod, {ZipCompressionMethodName(ACompression)});
  if (AArchiveFileName.size() > 0xFFFF) RaiseZip(SZipErrorWrite);
  if (ADataSize > 0xFFFFFFFFll || FEndFileData > 0xFFFFFFFFll || FFiles.size() >= 0xFFFF) RaiseZip(SZipErrorWrite);
  TZipHeader header;
  header.MadeByVersion = 20;
  header.RequiredVersion = 20;
  header.Flag = ZipFlagUTF8;
  header.CompressionMethod = ACompression;
  header.ModifiedDateTime = DateTimeToZipDateTime(Now());
  header.UncompressedSize = static_cast<uint32_t>(ADataSize);
  header.FileName.assign(AArchiveFileName.begin(), AArchiveFileName.end());
  header.FileNameLength = static_cast<uint16_t>(header.FileName.size());
  header.LocalHeaderOffset = static_cast<uint32_t>(FEndFileData);
  return header;
}

void TZipFile::Add(TStream* AData, const std::string& AArchiveFileName, TZipCompression ACompression) {
  const int64_t dataSize = AData ? AData->Size() - AData->Position() : 0;
  TZipHeader header = NewHeader(AArchiveFileName, ACompression, dataSize);
  // A large deflated entry in pieces: the field's room is kept in the local
  // header, the offsets filled in once known.
  const bool pieces = ACompression == zcDeflate && dataSize >= 2 * PieceSize;
  if (pieces) {
    const auto count = static_cast<size_t>((dataSize + PieceSize - 1) / PieceSize);
    header.ExtraField.assign(8 + 4 * (count - 1), 0);
    const auto length = static_cast<uint16_t>(header.ExtraField.size() - 4);
    const auto size = static_cast<uint32_t>(PieceSize);
    const uint8_t head[8] = {PieceFieldId & 0xFF, PieceFieldId >> 8, static_cast<uint8_t>(length),
                             static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(size),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 24)};
    std::memcpy(header.ExtraField.data(), head, 8);
    header.ExtraFieldLength = static_cast<uint16_t>(header.ExtraField.size());
  }

  FModified = true;
  TBytes local;
  ZipEncodeLocalHeader(header, local);
  FStream->SetPosition(FEndFileData);
  WriteAll(FStream, local.data(), static_cast<int64_t>(local.size()));
  const int64_t dataStart = FEndFileData + static_cast<int64_t>(local.size());

  // One pass over the data: the CRC and the compressed (or stored) bytes.
  uLong crc = crc32(0, nullptr, 0);
  {
    const bool deflated = ACompression == zcDeflate;
    if (deflated) {
      if (!FDeflate) FDeflate = std::make_unique<TDeflateState>();
      FDeflate->Start();
    }
    const int64_t chunkSize = std::min<int64_t>(std::max<int64_t>(dataSize, 1), CopyChunk);
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[static_cast<size_t>(chunkSize)]);
    int64_t left = dataSize;
    size_t piece = 0;
    while (left > 0) {
      const int64_t n = std::min<int64_t>(left, chunkSize);
      if (AData->Read(chunk.get(), n) != n) throw EReadError("Stream read error");
      crc = ZCrc32(static_cast<uint32_t>(crc), chunk.get(), static_cast<size_t>(n));
      if (deflated)
        FDeflate->Write(FStream, chunk.get(), static_cast<uInt>(n), Z_NO_FLUSH);
      else
        WriteAll(FStream, chunk.get(), n);
      left -= n;
      // (PieceSize is a whole number of chunks.)
      if (pieces && left > 0 && (dataSize - left) % PieceSize == 0) {
        FDeflate->Write(FStream, nullptr, 0, Z_FULL_FLUSH);
        const int64_t at = FStream->Position() - dataStart;
        if (at > 0xFFFFFFFFll) RaiseZip(SZipErrorWrite);
        uint8_t* field = header.ExtraField.data() + 8 + 4 * piece++;
        for (int i = 0; i < 4; ++i) field[i] = static_cast<uint8_t>(at >> (8 * i));
      }
    }
    if (deflated) FDeflate->Write(FStream, nullptr, 0, Z_FINISH);
  }
  const int64_t dataEnd = FStream->Position();
  if (dataEnd - dataStart > 0xFFFFFFFFll || dataEnd > 0xFFFFFFFFll) RaiseZip(SZipErrorWrite);
  header.CRC32 = static_cast<uint32_t>(crc);
  header.CompressedSize = static_cast<uint32_t>(dataEnd - dataStart);

  // The real CRC, sizes and piece offsets over the placeholders.
  local.clear();
  ZipEncodeLocalHeader(header, local);
  FStream->SetPosition(header.LocalHeaderOffset);
  WriteAll(FStream, local.data(), static_cast<int64_t>(local.size()));
  FEndFileData = dataEnd;
  if (FIndexValid) FIndex.emplace(AArchiveFileName, static_cast<int>(FFiles.size()));
  FSortedValid = false;
  FFiles.push_back(std::move(header));
}

void TZipFile::AppendEntry(TZipHeader& AHeader, const uint8_t* AData, int64_t ACount) {
  const int64_t dataEnd =
      FEndFileData + ZipLocalHeaderSize + AHeader.FileNameLength + AHeader.ExtraFieldLength + ACount;
  if (dataEnd > 0xFFFFFFFFll) RaiseZip(SZipErrorWrite);
  AHeader.CompressedSize = static_cast<uint32_t>(ACount);
  FModified = true;
  TBytes local;
  ZipEncodeLocalHeader(AHeader, local);
  FStream->SetPosition(FEndFileData);
  WriteAll(FStream, local.data(), static_cast<int64_t>(local.size()));
  WriteAll(FStream, AData, ACount);
  FEndFileData = dataEnd;
  if (FIndexValid)
    FIndex.emplace(std::string(AHeader.FileName.begin(), AHeader.FileName.end()), static_cast<int>(FFiles.size()));
  FSortedValid = false;
  FFiles.push_back(std::move(AHeader));
}

bool TZipFile::AddSame(TStream* AData, const std::string& AArchiveFileName, const TZipHeader& AEarlier) {
  const int64_t start = AData ? AData->Position() : 0;
  const int64_t dataSize = AData ? AData->Size() - start : 0;
  TZipHeader header = NewHeader(AArchiveFileName, zcDeflate, dataSize);
  // The earlier entry's compressed bytes, when they lie before the end of
  // the file data and inflate to exactly the new data.
  TBytes packed, data, inflated;
  const int64_t offset = AEarlier.LocalHeaderOffset;
  bool same = AEarlier.CompressionMethod == zcDeflate && AEarlier.UncompressedSize == dataSize &&
              offset + ZipLocalHeaderSize <= FEndFileData;
  try {
    if (same) {
      uint8_t fixed[ZipLocalHeaderSize];
      ReadAt(FStream, offset, fixed, ZipLocalHeaderSize);
      const int64_t dataStart = offset + ZipLocalHeaderSize + Get16(fixed + 26) + Get16(fixed + 28);
      same = Get32(fixed) == ZipLocalHeaderSignature && dataStart + AEarlier.CompressedSize <= FEndFileData;
      if (same) {
        packed.resize(AEarlier.CompressedSize);
        ReadAt(FStream, dataStart, packed.data(), static_cast<int64_t>(packed.size()));
        data.resize(static_cast<size_t>(dataSize));
        if (dataSize > 0) AData->ReadBuffer(data.data(), dataSize);
        inflated.resize(static_cast<size_t>(dataSize));
        same = ZDecompressInto(packed, inflated.data(), dataSize, -15) == dataSize && inflated == data;
      }
    }
  } catch (const Exception&) {
    // Anything unreadable is written anew.
    same = false;
  }
  if (!same) {
    AData->SetPosition(start);
    Add(AData, AArchiveFileName, zcDeflate);
    return false;
  }
  header.CRC32 = ZCrc32(0, data.data(), data.size());
  // The same compressed bytes are in the same pieces.
  const std::span<const uint8_t> field = FindPieceField(AEarlier.ExtraField);
  header.ExtraField.assign(field.begin(), field.end());
  header.ExtraFieldLength = static_cast<uint16_t>(header.ExtraField.size());
  AppendEntry(header, packed.data(), static_cast<int64_t>(packed.size()));
  return true;
}

void TZipFile::Add(const TBytes& AData, const std::string& AArchiveFileName, TZipCompression ACompression) {
  TBytesStream stream(AData);
  Add(&stream, AArchiveFileName, ACompression);
}

TUnfilledBytes TZipFile::ReadEntry(int AIndex, TZipHeader& ALocalHeader, int64_t AMaxSize) {
  const TZipHeader& entry = FFiles[static_cast<size_t>(AIndex)];
  const int64_t declared = entry.UncompressedSize;
  // Nothing is allocated before the entry has shown it can be read.
  if (entry.CompressionMethod != zcStored && entry.CompressionMethod != zcDeflate)
    throw EZipException::CreateFmt(SZipNoCompressionMethod, {ZipCompressionMethodName(entry.CompressionMethod)});
  if (declared > std::max<int64_t>(AMaxSize, 0))
    throw EZipException::CreateFmt(SZipEntryTooLarge, {FileName(AIndex), std::max<int64_t>(AMaxSize, 0)});
  if (entry.CompressionMethod == zcDeflate &&
      static_cast<uint64_t>(declared) > (uint64_t{entry.CompressedSize} + 1) * MaxDeflateRatio)
    RaiseZip(SZipErrorRead);
  if (entry.CompressionMethod == zcStored && entry.CompressedSize != entry.UncompressedSize) RaiseZip(SZipErrorRead);
  const int64_t streamSize = FStream->Size();
  const int64_t offset = entry.LocalHeaderOffset;
  if (offset + ZipLocalHeaderSize > streamSize) RaiseZip(SZipErrorRead);
  uint8_t fixed[ZipLocalHeaderSize];
  ReadAt(FStream, offset, fixed, ZipLocalHeaderSize);
  if (Get32(fixed) != ZipLocalHeaderSignature) RaiseZip(SZipInvalidLocalHeader);
  const int64_t nameLength = Get16(fixed + 26);
  const int64_t extraLength = Get16(fixed + 28);
  const int64_t headerSize = ZipLocalHeaderSize + nameLength + extraLength;
  if (offset + headerSize > streamSize) RaiseZip(SZipErrorRead);
  TBytes whole(static_cast<size_t>(headerSize));
  std::memcpy(whole.data(), fixed, ZipLocalHeaderSize);
  ReadAt(FStream, offset + ZipLocalHeaderSize, whole.data() + ZipLocalHeaderSize, nameLength + extraLength);
  ALocalHeader = TZipHeader();
  ZipDecodeLocalHeader(whole.data(), whole.size(), ALocalHeader);

  const int64_t dataStart = offset + headerSize;
  const int64_t compressed = entry.CompressedSize;
  if (dataStart + compressed > streamSize) RaiseZip(SZipErrorRead);
  // The output is sized once, to the declared size, and never filled before
  // the data is written into it: a block of a megabyte or more is pages of
  // its own, which take memory only as the inflated bytes reach them, so an
  // entry that declares more than its data holds costs no more than what
  // it does hold (and the budget and the deflate ratio bound the block).
  TUnfilledBytes out;
  out.resize(static_cast<size_t>(declared));
  uint32_t crc = 0;
  bool crcKnown = false;
  if (entry.CompressionMethod == zcStored) {
    ReadAt(FStream, dataStart, out.data(), declared);
  } else {
    // The compressed bytes are read where they lie in a stream in memory,
    // else into room that is not cleared first.
    TUnfilledBytes packed;
    std::span<const uint8_t> source;
    if (auto* memory = dynamic_cast<TCustomMemoryStream*>(FStream)) {
      source = std::span<const uint8_t>(static_cast<const uint8_t*>(memory->Memory()) + dataStart,
                                        static_cast<size_t>(compressed));
    } else {
      packed.resize(static_cast<size_t>(compressed));
      ReadAt(FStream, dataStart, packed.data(), compressed);
      source = packed;
    }
    // An entry in pieces is inflated piece by piece side by side; when a
    // piece does not read as it does within the whole stream, the whole
    // stream is inflated, as for any other entry. More output than declared
    // is a damaged entry, as is less.
    uint32_t pieceSize = 0;
    const std::vector<uint32_t> offsets = PieceOffsets(entry.ExtraField, declared, compressed, pieceSize);
    // ISA-L reads the pieces first, and what it reads stands when the
    // entry's CRC holds; otherwise zlib reads them again and decides.
    if (!offsets.empty()) {
      bool fastRead = false;
      crcKnown = InflatePieces(source, out.data(), declared, offsets, pieceSize, true, crc, fastRead);
      if (fastRead && (!crcKnown || crc != entry.CRC32))
        crcKnown = InflatePieces(source, out.data(), declared, offsets, pieceSize, false, crc, fastRead);
    }
    if (!crcKnown) {
      int64_t got = -1;
      try {
        got = ZDecompressInto(source, out.data(), declared, -15);
      } catch (const EZLibError&) {
        RaiseZip(SZipErrorRead);
      }
      if (got != declared) RaiseZip(SZipErrorRead);
    }
  }
  if (!crcKnown) crc = ZCrc32(0, out.data(), out.size());
  if (crc != entry.CRC32) RaiseZip(SZipErrorRead);
  return out;
}

void TZipFile::Read(int AIndex, std::unique_ptr<TStream>& AStream, TZipHeader& ALocalHeader, int64_t AMaxSize) {
  CheckRead();
  if (AIndex < 0 || AIndex >= FileCount()) RaiseZip(SZipFileNotFound);
  AStream = std::make_unique<TLargeBytesStream>(ReadEntry(AIndex, ALocalHeader, AMaxSize));
}

void TZipFile::Read(const std::string& AFileName, std::unique_ptr<TStream>& AStream, TZipHeader& ALocalHeader,
                    int64_t AMaxSize) {
  CheckRead();
  const int index = IndexOf(AFileName);
  if (index < 0) throw EZipException(std::string(SZipFileNotFound) + ": " + AFileName);
  Read(index, AStream, ALocalHeader, AMaxSize);
}

void TZipFile::Read(int AIndex, TBytes& ABytes, int64_t AMaxSize) {
  CheckRead();
  if (AIndex < 0 || AIndex >= FileCount()) RaiseZip(SZipFileNotFound);
  TZipHeader header;
  const TUnfilledBytes data = ReadEntry(AIndex, header, AMaxSize);
  ABytes.assign(data.begin(), data.end());
}

void TZipFile::Read(const std::string& AFileName, TBytes& ABytes, int64_t AMaxSize) {
  CheckRead();
  const int index = IndexOf(AFileName);
  if (index < 0) throw EZipException(std::string(SZipFileNotFound) + ": " + AFileName);
  Read(index, ABytes, AMaxSize);
}

void TZipFile::BuildIndex() const {
  if (FIndexValid) return;
  FIndex.clear();
  FIndex.reserve(FFiles.size());
  // emplace keeps the first of repeated names.
  for (size_t i = 0; i < FFiles.size(); ++i)
    FIndex.emplace(std::string(FFiles[i].FileName.begin(), FFiles[i].FileName.end()), static_cast<int>(i));
  FIndexValid = true;
}

int TZipFile::IndexOf(std::string_view AFileName) const {
  BuildIndex();
  const auto it = FIndex.find(AFileName);
  return it == FIndex.end() ? -1 : it->second;
}

std::vector<std::string> TZipFile::FileNamesStartingWith(std::string_view APrefix) const {
  if (!FSortedValid) {
    FSorted.clear();
    FSorted.reserve(FFiles.size());
    for (size_t i = 0; i < FFiles.size(); ++i)
      FSorted.emplace_back(std::string(FFiles[i].FileName.begin(), FFiles[i].FileName.end()), static_cast<int>(i));
    std::sort(FSorted.begin(), FSorted.end());
    FSortedValid = true;
  }
  std::vector<std::pair<int, const std::string*>> found;
  for (auto it = std::lower_bound(FSorted.begin(), FSorted.end(), APrefix,
                                  [](const std::pair<std::string, int>& AItem, std::string_view APrefixValue) {
                                    return std::string_view(AItem.first) < APrefixValue;
                                  });
       it != FSorted.end() && std::string_view(it->first).starts_with(APrefix); ++it)
    found.emplace_back(it->second, &it->first);
  std::sort(found.begin(), found.end());
  std::vector<std::string> result;
  result.reserve(found.size());
  for (const auto& item : found) result.push_back(*item.second);
  return result;
}

int TZipFile::FileCount() const {
  CheckOpen();
  return static_cast<int>(FFiles.size());
}

std::vector<std::string> TZipFile::FileNames() const {
  CheckOpen();
  std::vector<std::string> result;
  result.reserve(FFiles.size());
  for (const TZipHeader& h : FFiles) result.emplace_back(h.FileName.begin(), h.FileName.end());
  return result;
}

std::string TZipFile::FileName(int AIndex) const {
  CheckOpen();
  if (AIndex < 0 || AIndex >= static_cast<int>(FFiles.size())) RaiseZip(SZipFileNotFound);
  const TBytes& name = FFiles[static_cast<size_t>(AIndex)].FileName;
  return std::string(name.begin(), name.end());
}

std::vector<TZipHeader>& TZipFile::FileInfos() {
  CheckOpen();
  IndexChanged();
  return FFiles;
}

void TZipFile::SetEndFileData(int64_t AValue) {
  CheckWrite();
  if (AValue < 0) RaiseZip(SZipInvalidArgument);
  FEndFileData = AValue;
  FModified = true;
}

}  // namespace Korvane::Platform
