// Zip archives over a seekable stream: the records of the zip format, the
// archive class TZipFile (stored and deflated entries, UTF-8 names, no zip64,
// no encryption, no multi-volume archives) and the messages of its errors.
//
// The archive starts at position 0 of its stream; every offset is a stream
// position. Reading takes sizes and CRC from the central directory (a local
// header with flag bit 3 carries zeroes), starts an entry's data after the
// local header's own name and extra-field lengths, inflates at most the
// directory's size and compares the CRC. The directory's entries, the
// stream and the end of the file data are open to callers that edit the
// archive in place (removing an entry moves the bytes behind it).
//
// Every read takes a budget from its caller: the most bytes the entry may
// inflate to. The directory's size is only a hint: the output grows as the
// data arrives and the read fails as soon as it would pass the budget.
// Names are found through an index, in constant time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

KORVANE_DECLARE_EXCEPTION(EZipException, Exception);

enum TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite };

// Compression method numbers of the zip format.
enum TZipCompression : uint16_t {
  zcStored = 0,
  zcShrunk = 1,
  zcReduce1 = 2,
  zcReduce2 = 3,
  zcReduce3 = 4,
  zcReduce4 = 5,
  zcImplode = 6,
  zcTokenize = 7,
  zcDeflate = 8,
  zcDeflate64 = 9,
  zcPKImplode = 10,
  zcBZIP2 = 12,
  zcLZMA = 14,
  zcTERSE = 18,
  zcLZ77 = 19,
  zcWavePack = 97,
  zcPPMdI1 = 98,
};

// The method's name in messages ("Stored", "Deflated", ..., "Unknown").
std::string ZipCompressionMethodName(uint16_t AMethod);

// The messages of zip failures.
inline constexpr std::string_view SZipNotOpen = "File must be open";
inline constexpr std::string_view SZipNoRead = "File must be open for reading";
inline constexpr std::string_view SZipNoWrite = "File must be open for writing";
inline constexpr std::string_view SZipNotEmpty = "Zip file must be empty";
inline constexpr std::string_view SZipFileNameEmpty = "File name must not be empty";
inline constexpr std::string_view SZipNoCompressionMethod = "Support for compression method not registered: %s";
inline constexpr std::string_view SZipFileNotFound = "The specified file was not found";
inline constexpr std::string_view SZipErrorRead = "Error reading zip file";
inline constexpr std::string_view SZipErrorWrite = "Error writing zip file";
inline constexpr std::string_view SZipInvalidCentralHeader = "Invalid zip central header signature";
inline constexpr std::string_view SZipInvalidLocalHeader = "Invalid zip local header signature";
inline constexpr std::string_view SZipInvalidArgument = "Invalid argument";
inline constexpr std::string_view SZipStreamReadError = "Stream read error";
inline constexpr std::string_view SZipEntryTooLarge = "Zip entry \"%s\" is larger than %d bytes";

// Signatures and fixed sizes of the records.
inline constexpr uint32_t ZipLocalHeaderSignature = 0x04034b50;
inline constexpr uint32_t ZipCentralHeaderSignature = 0x02014b50;
inline constexpr uint32_t ZipEndOfCentralDirSignature = 0x06054b50;
inline constexpr int ZipLocalHeaderSize = 30;    // signature and fixed fields
inline constexpr int ZipCentralHeaderSize = 46;  // signature and fixed fields
inline constexpr int ZipEndRecordSize = 22;      // signature and fixed fields
// Flag bits.
inline constexpr uint16_t ZipFlagDataDescriptor = 0x0008;
inline constexpr uint16_t ZipFlagUTF8 = 0x0800;

// One entry: the central directory's fields (a local header uses the ones
// it has; the others stay zero).
struct TZipHeader {
  uint16_t MadeByVersion = 0;
  uint16_t RequiredVersion = 0;
  uint16_t Flag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t ModifiedDateTime = 0;  // MS-DOS date in the high word, time in the low
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t ExtraFieldLength = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint32_t LocalHeaderOffset = 0;
  TBytes FileName;  // encoded, "/" between folders
  TBytes ExtraField;
  TBytes FileComment;
};

// The fixed fields of the end of central directory record.
struct TZipEndRecord {
  uint16_t DiskNumber = 0;
  uint16_t CentralDirStartDisk = 0;
  uint16_t EntriesOnDisk = 0;
  uint16_t Entries = 0;
  uint32_t CentralDirSize = 0;
  uint32_t CentralDirOffset = 0;
  uint16_t CommentLength = 0;
};

// Record encoding. The Encode functions append the record (signature, fixed
// fields, then the variable parts whose lengths the header's own length
// fields give; the byte arrays must be that long) to ABuffer.
void ZipEncodeLocalHeader(const TZipHeader& AHeader, TBytes& ABuffer);
void ZipEncodeCentralHeader(const TZipHeader& AHeader, TBytes& ABuffer);
void ZipEncodeEndRecord(const TZipEndRecord& ARecord, TBytes& ABuffer);
// Record decoding from ASize bytes at AData. Each returns the number of
// bytes the record takes, or 0 when the signature is wrong; a record cut
// short raises EZipException (SZipErrorRead). The local header's variable
// parts are read into the header too.
size_t ZipDecodeLocalHeader(const uint8_t* AData, size_t ASize, TZipHeader& AHeader);
size_t ZipDecodeCentralHeader(const uint8_t* AData, size_t ASize, TZipHeader& AHeader);
// Searches the last 65557 bytes of AStream from the end for the end record;
// false when there is none. On success ARecordOffset is its position.
bool ZipFindEndRecord(TStream* AStream, TZipEndRecord& ARecord, int64_t& ARecordOffset);

// MS-DOS date and time of ADateTime (0 before 1980 or after 2107).
uint32_t DateTimeToZipDateTime(TDateTime ADateTime);

// A zip archive over a stream the caller owns. An empty stream opened for
// reading and writing is an empty archive. Close writes the central
// directory at EndFileData when anything changed (or when the archive is
// new) and cuts the stream after it.
class TZipFile {
 public:
  TZipFile();
  ~TZipFile();
  TZipFile(const TZipFile&) = delete;
  TZipFile& operator=(const TZipFile&) = delete;

  // Closes any open archive, then opens AStream (from position 0) in AMode:
  // zmRead and zmReadWrite read the central directory; zmWrite starts an
  // empty archive. zmClosed raises SZipInvalidArgument; an empty stream in
  // zmRead raises SZipStreamReadError; a malformed directory raises and
  // leaves the object closed.
  void Open(TStream* AStream, TZipMode AMode);
  void Close();
  TZipMode Mode() const { return FMode; }

  // Writes the central directory now when Close would (after a change, or
  // for a new archive) and stays open: the stream is a complete archive.
  void Flush();
  // For an archive open for reading and writing: flushes, then lets go of
  // the stream while keeping the directory, so that the object reads as
  // closed. Any other mode closes. A failed flush closes and raises.
  void Suspend();
  // Takes up AStream again in zmReadWrite without reading its directory
  // when the stream is exactly as the suspended object left it: the same
  // size and the same bytes from EndFileData to its end (the directory and
  // what follows it), from which reading the directory would give the same
  // entries. Otherwise (or when not suspended) false, and the object stays
  // as it was.
  bool Resume(TStream* AStream);
  bool Suspended() const { return FSuspended; }

  // Adds the bytes of AData from its position to its end as a new entry at
  // EndFileData (an entry of the same name stays: names may repeat). The
  // name is stored as UTF-8 with flag bit 11; stored and deflated methods.
  void Add(TStream* AData, const std::string& AArchiveFileName, TZipCompression ACompression = zcDeflate);
  void Add(const TBytes& AData, const std::string& AArchiveFileName, TZipCompression ACompression = zcDeflate);
  // Add with deflate, for data that an entry removed from the directory
  // may hold already: AEarlier is that entry's header, its bytes still in
  // the stream before EndFileData. When they inflate to exactly the bytes
  // of AData (from its position to its end), they are copied instead of
  // compressing again; the entry is then the one Add would write. Returns
  // whether they were (otherwise it is a plain Add).
  bool AddSame(TStream* AData, const std::string& AArchiveFileName, const TZipHeader& AEarlier);
  // The header of the entry at AIndex, which must exist.
  const TZipHeader& FileInfo(int AIndex) const { return FFiles[static_cast<size_t>(AIndex)]; }

  // The entry's data in a new memory stream at position 0, and its local
  // header. A missing name raises SZipFileNotFound naming the entry; bad
  // data (sizes beyond the stream, a corrupt or longer or shorter deflate
  // stream, a wrong CRC) raises SZipErrorRead; an entry that is or would
  // inflate to more than AMaxSize bytes raises SZipEntryTooLarge, having
  // held at most about AMaxSize bytes of output.
  void Read(const std::string& AFileName, std::unique_ptr<TStream>& AStream, TZipHeader& ALocalHeader,
            int64_t AMaxSize);
  void Read(int AIndex, std::unique_ptr<TStream>& AStream, TZipHeader& ALocalHeader, int64_t AMaxSize);
  void Read(const std::string& AFileName, TBytes& ABytes, int64_t AMaxSize);
  void Read(int AIndex, TBytes& ABytes, int64_t AMaxSize);

  // The first entry named exactly AFileName, or -1; constant time.
  int IndexOf(std::string_view AFileName) const;
  // The names beginning with APrefix, in directory order.
  std::vector<std::string> FileNamesStartingWith(std::string_view APrefix) const;
  int FileCount() const;
  std::vector<std::string> FileNames() const;
  std::string FileName(int AIndex) const;
  // The central directory's entries in order. Callers that edit the archive
  // may change offsets and remove entries; they then set EndFileData. (The
  // name index is rebuilt at the next look-up.)
  std::vector<TZipHeader>& FileInfos();
  TStream* Stream() const { return FStream; }
  // Where the next entry and the central directory go. Setting it counts as
  // a change to write at Close.
  int64_t EndFileData() const { return FEndFileData; }
  void SetEndFileData(int64_t AValue);

 private:
  void ReadCentralDirectory();
  void CheckOpen() const;
  void CheckRead() const;
  void CheckWrite() const;
  TUnfilledBytes ReadEntry(int AIndex, TZipHeader& ALocalHeader, int64_t AMaxSize);
  // The checks of Add and the header it starts from.
  TZipHeader NewHeader(const std::string& AArchiveFileName, TZipCompression ACompression, int64_t ADataSize);
  // Writes AHeader's local header at EndFileData followed by the ACount
  // bytes at AData, and appends AHeader to the directory.
  void AppendEntry(TZipHeader& AHeader, const uint8_t* AData, int64_t ACount);
  void WriteCentralDirectory();
  void IndexChanged() {
    FIndexValid = FSortedValid = false;
    FDirBytes.clear();
    FDirEncoded = 0;
  }
  void Forget();
  // FDirBytes extended to the encoding of every entry.
  void EncodeDirectory();
  void BuildIndex() const;

  // The deflate state, made for the first deflated entry and reset for
  // each further one (a reset state compresses exactly as a new one).
  struct TDeflateState;
  std::unique_ptr<TDeflateState> FDeflate;
  TStream* FStream = nullptr;
  TZipMode FMode = zmClosed;
  std::vector<TZipHeader> FFiles;
  int64_t FEndFileData = 0;
  bool FModified = false;
  bool FHasEndRecord = false;
  // Name to first index, and (name, index) sorted by name for prefixes;
  // built when first needed after a change.
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view AName) const { return std::hash<std::string_view>()(AName); }
  };
  mutable std::unordered_map<std::string, int, TNameHash, std::equal_to<>> FIndex;
  mutable std::vector<std::pair<std::string, int>> FSorted;
  mutable bool FIndexValid = false;
  mutable bool FSortedValid = false;
  // The central headers of the first FDirEncoded entries as written or read
  // (entries only added since keep it valid), and the bytes that followed
  // the directory in the stream then (the end record, with any comment).
  // FTailKnown: both describe the stream from EndFileData to its end.
  TBytes FDirBytes;
  size_t FDirEncoded = 0;
  TBytes FTailRest;
  bool FTailKnown = false;
  bool FSuspended = false;
};

}  // namespace Korvane::Platform
