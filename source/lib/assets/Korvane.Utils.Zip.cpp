/*
 * Reads and writes zip archives over a file or any stream, with stored and deflated entries built
 * in and further methods registrable at run time. Opening parses the end record and central
 * directory into FFiles; reading an entry finds its local header through that list and pulls the
 * data through a decompressor bounded to the recorded size. Adding writes local header and data at
 * FEndFileData, then patches the header, while the directory itself is written by Close. Progress
 * handlers may close the archive or free the object in mid-transfer, so the long loops hold a
 * guard and stop once the opening they began with is over.
 */
#include "lib/assets/Korvane.Utils.Zip.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/rtl/Clock.h"
#include "platform/rtl/FileErrors.h"
#include "platform/rtl/Kept.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"
#include "platform/rtl/ZLib.h"

namespace Korvane {

namespace {

// The signatures are compared with values read low byte first, so 0x04034b50 stands in the archive
// as the bytes 50 4B 03 04.
constexpr Cardinal SignatureLocal = 0x04034b50;
constexpr Cardinal SignatureCentral = 0x02014b50;
constexpr Cardinal SignatureEnd = 0x06054b50;
// The fixed sizes must agree with what LocalFields and Close write. LocalFields gives
// 2+2+2+4+4+4+4+2+2 = 26 bytes; a central record adds 2 before them and 2+2+2+4+4 after them,
// which makes 42.
constexpr size_t LocalFixed = 26;    // after the signature
constexpr size_t CentralFixed = 42;  // after the signature
constexpr size_t EndFixed = 18;      // after the signature
// Comment lengths are stored in 16 bits, so this is the longest comment a record can describe. It
// also bounds how far back from the end ReadCentralHeader has to search.
constexpr size_t MaxComment = 65535;

const std::string SFileMustBeOpen(SZipNotOpen);
const std::string SOpenForReading(SZipNoRead);
const std::string SOpenForWriting(SZipNoWrite);
const std::string SMustBeEmpty(SZipNotEmpty);
const std::string SNameEmpty(SZipFileNameEmpty);
const std::string SNotRegistered(SZipNoCompressionMethod);
const std::string SFileNotFound(SZipFileNotFound);
const std::string SReadError(SZipErrorRead);
const std::string SWriteError(SZipErrorWrite);
const std::string SCentralSignature(SZipInvalidCentralHeader);
const std::string SLocalSignature(SZipInvalidLocalHeader);
const std::string SInvalidArgument(SZipInvalidArgument);
const std::string SStreamRead(SZipStreamReadError);

// The pair of stream factories for one compression method. Either may be empty: Add and OpenEntry
// each test the one they need and refuse the method when it is missing.
struct THandlers {
  TStreamConstructor Compress;
  TStreamConstructor Decompress;
};

// Whether AZip still works on the archive it had open when the guard was
// made: a progress handler may close the archive or free the object.
using TArchiveGuard = std::function<bool()>;
// The guard compares opening counts, not just the object's life. Close raises the count, so a
// guard taken at count 3 fails at 4 even if the same file has been opened again since. Without an
// archive the guard itself is empty, which TStoredStream takes as "no check"; CallWhileOpen calls
// its guard unconditionally and needs a real one.
TArchiveGuard ArchiveGuard(const TKorvaneZipFile* AZip) {
  if (!AZip) return nullptr;
  return [zip = TKept<const TKorvaneZipFile>(AZip), openings = AZip->Openings()] {
    return zip && zip->Openings() == openings;
  };
}

// Runs a stream call that may reach a progress handler: once the handler
// closed the archive or freed its object, the call's result or error gives
// way to SFileMustBeOpen.
template <class F>
int64_t CallWhileOpen(const TArchiveGuard& AOpen, F&& ACall) {
  int64_t result = 0;
  try {
    result = ACall();
  } catch (...) {
    // The error raised by the call may be a mere consequence of the closing, such as a write
    // refused by TStoredStream, so the closed archive is reported in its place.
    if (!AOpen()) throw EZipException(SFileMustBeOpen);
    throw;
  }
  if (!AOpen()) throw EZipException(SFileMustBeOpen);
  return result;
}

// Reads the entry's stored data: at most the compressed size the central
// directory records, from the archive stream's position. Once the guard
// (when given) fails, nothing more is read or written.
class TStoredStream : public TStream {
 public:
  // AStream is borrowed and must outlive this stream. An ALimit of -1 turns the bound off; an
  // ALimit of 0 makes the first Read return 0.
  TStoredStream(TStream* AStream, Int64 ALimit, TArchiveGuard AOpen = nullptr)
      : FStream(AStream), FRemaining(ALimit), FOpen(std::move(AOpen)) {}
  int64_t Read(void* ABuffer, int64_t ACount) override {
    if (FOpen && !FOpen()) return 0;
    // The request is cut to what is left of the entry: with 100 bytes remaining, a request for
    // 4096 becomes 100 and the next one ends with 0. Bytes of the following record are therefore
    // never handed out as entry data.
    if (FRemaining >= 0) ACount = std::min<int64_t>(ACount, FRemaining);
    if (ACount <= 0) return 0;
    const int64_t n = FStream->Read(ABuffer, ACount);
    if (n > 0) {
      FPosition += n;
      if (FRemaining >= 0) FRemaining -= n;
    }
    return n;
  }
  int64_t Write(const void* ABuffer, int64_t ACount) override {
    // A refused write returns 0, which WriteExactly turns into an exception and CallWhileOpen then
    // into the "must be open" error.
    if (FOpen && !FOpen()) return 0;
    const int64_t n = FStream->Write(ABuffer, ACount);
    if (n > 0) FPosition += n;
    return n;
  }
  int64_t Seek(int64_t AOffset, TSeekOrigin AOrigin) override {
    // Only the query for the current position is answered, from a count of the bytes moved through
    // this stream and not from the archive's own position. Real seeking is refused because it
    // would put FRemaining out of step with the archive stream.
    if ((AOrigin == soCurrent && AOffset == 0)) return FPosition;
    throw EStreamError("Invalid stream operation");
  }

 private:
  TStream* FStream;
  Int64 FRemaining;  // -1: unbounded (writing)
  Int64 FPosition = 0;
  TArchiveGuard FOpen;
};

// Progress of an entry's deflate stream, reported while the archive is open.
TZProgressEvent ZipProgress(TKorvaneZipFile* AZip, const TArchiveGuard& AOpen) {
  // The raw AZip pointer is used only after AOpen has confirmed that the object lives and still
  // has the same archive open.
  return [AZip, AOpen](TStream* ASender) {
    if (AOpen()) AZip->DoProgress(ASender->Position());
  };
}

// The registry is one map shared by all archives. Being a static inside the function, it is built
// on first use, so a handler can be registered during static initialization of another unit
// without depending on the order.
std::map<uint16_t, THandlers>& Handlers() {
  static std::map<uint16_t, THandlers> handlers = [] {
    std::map<uint16_t, THandlers> h;
    h[zcStored] = {
        [](TStream* AStream, TKorvaneZipFile* AZip, const TZipHeader&) -> std::unique_ptr<TStream> {
          return std::make_unique<TStoredStream>(AStream, -1, ArchiveGuard(AZip));
        },
        [](TStream* AStream, TKorvaneZipFile* AZip, const TZipHeader& AItem) -> std::unique_ptr<TStream> {
          return std::make_unique<TStoredStream>(AStream, AItem.CompressedSize, ArchiveGuard(AZip));
        }};
    h[zcDeflate] = {
        [](TStream* AStream, TKorvaneZipFile* AZip, const TZipHeader&) -> std::unique_ptr<TStream> {
          // Written through a guard that outlives the compression stream
          // (whose destructor finishes the data), so that nothing reaches
          // an archive a progress handler closed.
          struct TGuard {
            std::unique_ptr<TStream> Dest;
          };
          // Bases are built in the order listed and destroyed in reverse. TGuard must stay first:
          // Dest then exists before the compression stream receives its pointer, and is still
          // there while that stream's destructor writes its last bytes.
          struct TOwned : TGuard, TZCompressionStream {
            // The negative window size asks zlib for raw deflate data without the zlib header and
            // trailer, which is the form zip entries hold. The decompressor below has to use the
            // same value.
            TOwned(std::unique_ptr<TStream> ADest)
                : TGuard{std::move(ADest)}, TZCompressionStream(Dest.get(), zcDefault, -15) {}
          };
          const TArchiveGuard open = ArchiveGuard(AZip);
          auto s = std::make_unique<TOwned>(std::make_unique<TStoredStream>(AStream, -1, open));
          if (AZip) s->OnProgress = ZipProgress(AZip, open);
          return s;
        },
        [](TStream* AStream, TKorvaneZipFile* AZip, const TZipHeader& AItem) -> std::unique_ptr<TStream> {
          // The compressed data is bounded like stored data, so that a
          // broken stream cannot read the rest of the archive.
          struct TOwned : TZDecompressionStream {
            // The base is built before the member, so ASource.get() is read before the pointer
            // moves into FSource. The move changes the owner and not the address, so the base's
            // pointer stays valid.
            TOwned(std::unique_ptr<TStream> ASource)
                : TZDecompressionStream(ASource.get(), -15), FSource(std::move(ASource)) {}
            std::unique_ptr<TStream> FSource;
          };
          const TArchiveGuard open = ArchiveGuard(AZip);
          auto bounded = std::make_unique<TStoredStream>(AStream, AItem.CompressedSize, open);
          auto s = std::make_unique<TOwned>(std::move(bounded));
          if (AZip) s->OnProgress = ZipProgress(AZip, open);
          return s;
        }};
    return h;
  }();
  return handlers;
}

Word GetWord(const uint8_t* P) { return static_cast<Word>(P[0] | (P[1] << 8)); }
// Bytes are put together low byte first, independent of the machine's own order: 50 4B 01 02 gives
// 0x02014b50. Each byte is widened before the shift, so that a high top byte never shifts into the
// sign of an int.
Cardinal GetCardinal(const uint8_t* P) {
  return static_cast<Cardinal>(P[0]) | (static_cast<Cardinal>(P[1]) << 8) | (static_cast<Cardinal>(P[2]) << 16) |
         (static_cast<Cardinal>(P[3]) << 24);
}
void PutWord(TBytes& B, Word V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}
void PutCardinal(TBytes& B, Cardinal V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

// One Read must deliver the full count; a short read counts as a damaged or truncated archive. The
// early return keeps the null data() of an empty vector away from the stream.
void ReadExactly(TStream* AStream, void* ABuffer, size_t ACount) {
  if (ACount == 0) return;
  if (AStream->Read(ABuffer, static_cast<int64_t>(ACount)) != static_cast<int64_t>(ACount))
    throw EZipException(SReadError);
}

// Writes all ACount bytes: the rest of a short write is written again, so
// that a stream that takes no more raises its own error (a file's names the
// file and the system's reason, as a full disk's).
void WriteExactly(TStream* AStream, const void* ABuffer, int64_t ACount) {
  const auto* bytes = static_cast<const uint8_t*>(ABuffer);
  while (ACount > 0) {
    const int64_t written = AStream->Write(bytes, ACount);
    // A result of 0 or less would make the loop run forever, and one above ACount would carry the
    // pointer past the buffer, so both end in an error.
    if (written <= 0 || written > ACount) throw EZipException(SWriteError);
    bytes += written;
    ACount -= written;
  }
}

void WriteExactly(TStream* AStream, const TBytes& ABytes) {
  WriteExactly(AStream, ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

TBytes ReadBytes(TStream* AStream, size_t ACount) {
  TBytes b(ACount);
  ReadExactly(AStream, b.data(), ACount);
  return b;
}

// Local header fields from RequiredVersion to ExtraFieldLength.
TBytes LocalFields(const TZipHeader& H) {
  TBytes b;
  PutWord(b, H.RequiredVersion);
  PutWord(b, H.Flag);
  PutWord(b, H.CompressionMethod);
  PutCardinal(b, H.ModifiedDateTime);
  PutCardinal(b, H.CRC32);
  PutCardinal(b, H.CompressedSize);
  PutCardinal(b, H.UncompressedSize);
  PutWord(b, H.FileNameLength);
  PutWord(b, H.ExtraFieldLength);
  return b;
}

// A name that stays inside the folder it is extracted to.
bool IsSafeEntryName(const std::string& AName) {
  if (AName.empty() || AName[0] == '/' || AName[0] == '\\') return false;
  if (AName.size() >= 2 && AName[1] == ':') return false;  // "C:..."
  size_t start = 0;
  // The loop runs one step past the last character so that the final component is tested as well.
  // In "a/../b" the part from 2 to 4 is ".." and the name is refused, while "a..b" is a single
  // component and passes. Both slash kinds separate components, whatever the platform.
  for (size_t i = 0; i <= AName.size(); ++i) {
    if (i == AName.size() || AName[i] == '/' || AName[i] == '\\') {
      if (AName.compare(start, i - start, "..") == 0 && i - start == 2) return false;
      start = i + 1;
    }
  }
  // An embedded zero character would cut the name short in system calls that take C strings, so
  // the path tested here would differ from the path used.
  return AName.find('\0') == std::string::npos;
}

}  // namespace

TKorvaneZipFile::~TKorvaneZipFile() {
  FLife.End();
  try {
    // An archive still open for writing gets its directory here, and a file being replaced is
    // committed, just as with an explicit Close. Callers who need to know whether that worked must
    // call Close themselves.
    Close();
  } catch (...) {
    // A destructor cannot report a failed write; Close does.
  }
}

// Registering a method again replaces its previous pair, the built-in ones included, for every
// archive in the process. Streams already made by the old pair are not affected.
void TKorvaneZipFile::RegisterCompressionHandler(TZipCompression ACompression, TStreamConstructor ACompressStream,
                                                 TStreamConstructor ADecompressStream) {
  Handlers()[ACompression] = {std::move(ACompressStream), std::move(ADecompressStream)};
}

// --- state and properties ------------------------------------------------------------

void TKorvaneZipFile::CheckOpen() const {
  if (FMode == zmClosed) throw EZipException(SFileMustBeOpen);
}
// A closed archive fails this test too, so the methods that call it need no CheckOpen of their
// own. The same holds for CheckWriting.
void TKorvaneZipFile::CheckReading() const {
  if (FMode != zmRead && FMode != zmReadWrite) throw EZipException(SOpenForReading);
}
void TKorvaneZipFile::CheckWriting() const {
  if (FMode != zmReadWrite && FMode != zmWrite) throw EZipException(SOpenForWriting);
}
// The -1 that IndexOf returns for an unknown name fails here, which is how the overloads taking a
// name report a missing entry.
void TKorvaneZipFile::CheckIndex(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<Integer>(FFiles.size())) throw EZipException(SFileNotFound);
}

// Headers keep names and comments as the raw bytes of the archive, and text is converted only on
// the way in and out. FUTF8Support chooses the encoding for the whole archive, not per entry.
std::string TKorvaneZipFile::DecodeText(const TBytes& ABytes) const {
  const std::string_view raw(reinterpret_cast<const char*>(ABytes.data()), ABytes.size());
  return FUTF8Support ? std::string(raw) : CP437ToUTF8(raw);
}

TBytes TKorvaneZipFile::EncodeText(const std::string& AText) const {
  const std::string encoded = FUTF8Support ? AText : UTF8ToCP437(AText);
  return TBytes(encoded.begin(), encoded.end());
}

void TKorvaneZipFile::SetUTF8Support(bool AValue) {
  if (AValue == FUTF8Support) return;
  CheckWriting();
  // Names already added are stored as encoded bytes, so switching the encoding afterwards would
  // make DecodeText misread them. Setting the value already in force returns earlier and is
  // allowed in any mode.
  if (!FFiles.empty()) throw EZipException(SMustBeEmpty);
  FUTF8Support = AValue;
}

Integer TKorvaneZipFile::FileCount() const {
  CheckOpen();
  return static_cast<Integer>(FFiles.size());
}

std::vector<std::string> TKorvaneZipFile::FileNames() const {
  CheckOpen();
  std::vector<std::string> result;
  for (const TZipHeader& h : FFiles) result.push_back(DecodeText(h.FileName));
  return result;
}

// The caller gets a copy, so changing the returned headers does not change the archive and closing
// the archive does not invalidate them.
std::vector<TZipHeader> TKorvaneZipFile::FileInfos() const {
  CheckOpen();
  return FFiles;
}

TZipHeader TKorvaneZipFile::FileInfo(Integer AIndex) const {
  CheckOpen();
  CheckIndex(AIndex);
  return FFiles[static_cast<size_t>(AIndex)];
}

std::string TKorvaneZipFile::FileName(Integer AIndex) const {
  CheckOpen();
  CheckIndex(AIndex);
  return DecodeText(FFiles[static_cast<size_t>(AIndex)].FileName);
}

std::string TKorvaneZipFile::FileComment(Integer AIndex) const {
  CheckOpen();
  CheckIndex(AIndex);
  return DecodeText(FFiles[static_cast<size_t>(AIndex)].FileComment);
}

// Only the header in memory changes; Close writes it out with the directory. The comment is cut to
// 65535 encoded bytes, counted in bytes and not in characters, because the length field is 16 bits
// wide.
void TKorvaneZipFile::SetFileComment(Integer AIndex, const std::string& AValue) {
  CheckWriting();
  CheckIndex(AIndex);
  TZipHeader& h = FFiles[static_cast<size_t>(AIndex)];
  h.FileComment = EncodeText(AValue);
  if (h.FileComment.size() > MaxComment) h.FileComment.resize(MaxComment);
  h.FileCommentLength = static_cast<Word>(h.FileComment.size());
}

std::string TKorvaneZipFile::Comment() const {
  CheckOpen();
  return DecodeText(FComment);
}

void TKorvaneZipFile::SetComment(const std::string& AValue) {
  CheckWriting();
  FComment = EncodeText(AValue);
  if (FComment.size() > MaxComment) FComment.resize(MaxComment);
}

// The comparison ignores case and the first match wins. Add does not look for an existing name, so
// a later entry with an equal name is reached by its index only.
Integer TKorvaneZipFile::IndexOf(const std::string& AFileName) const {
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (SameText(DecodeText(FFiles[i].FileName), AFileName)) return static_cast<Integer>(i);
  return -1;
}

bool TKorvaneZipFile::DoProgress(Int64 APosition) {
  // A count, not a life: the handler may close the archive and open another
  // while this object lives on.
  const unsigned openings = FOpenings;
  // FOpenings is read only when Fire returned true. The order of the two operands matters: after a
  // false from Fire, no member of an object that the handler may have freed is touched.
  return Fire(OnProgress, this, this, FCurrentFile, FCurrentHeader, APosition) && FOpenings == openings;
}

void TKorvaneZipFile::CheckEntryName(const std::string& AName) {
  if (AName.empty()) throw EZipException(SNameEmpty);
}

// --- opening and closing -------------------------------------------------------------

void TKorvaneZipFile::Open(const std::string& AZipFileName, TZipMode AOpenMode) {
  Close();
  if (AOpenMode == zmClosed) throw EZipException(SInvalidArgument);
  if (AOpenMode == zmWrite) {
    auto file = std::make_unique<TFileReplaceStream>(AZipFileName);
    Open(file.get(), AOpenMode);
    // Ownership is taken only after the inner Open, because that one calls Close, which gives up
    // whatever FFileStream holds. If it throws, the local pointer releases the file and the
    // archive stays closed.
    FFileStream = std::move(file);
    return;
  }
  const Word mode = AOpenMode == zmRead ? Word(fmOpenRead | fmShareDenyWrite) : Word(fmOpenReadWrite | fmShareExclusive);
  auto file = std::make_unique<TFileStream>(AZipFileName, mode);
  ReadingFile(AZipFileName, [&] { Open(file.get(), AOpenMode); });
  FFileStream = std::move(file);
}

// The stream is borrowed and must live until Close, which still writes the directory to it in the
// writing modes.
void TKorvaneZipFile::Open(TStream* AZipFileStream, TZipMode AOpenMode) {
  Close();
  if (AOpenMode == zmClosed || !AZipFileStream) throw EZipException(SInvalidArgument);
  // The directory lies at the end, so an archive needs a stream that can seek and tell its size.
  // Any other is first read whole into memory, up to the budget, and the copy in FCopy takes its
  // place; this works for reading only, as changes to a copy would never reach the source.
  if (KnownRest(AZipFileStream) < 0) {
    if (AOpenMode != zmRead)
      throw EZipException("zip archive cannot be written to a stream that cannot seek or tell its size");
    TBytes bytes;
    const Int64 budget = ReaderBudget(MaxUnsizedArchiveSize);
    if (!ReadRest(AZipFileStream, budget, bytes))
      throw EZipException(Format("zip archive read from a stream that cannot tell its size is larger than %d bytes",
                                 {budget}));
    FCopy = std::make_unique<TBytesStream>(std::move(bytes));
    AZipFileStream = FCopy.get();
  }
  // Only zmRead refuses an empty stream. With zmReadWrite it starts an archive without entries.
  if (AOpenMode == zmRead && AZipFileStream->Size() == 0) throw EZipException(SStreamRead);
  FStream = AZipFileStream;
  FStartFileData = AZipFileStream->Position();
  FFiles.clear();
  FComment.clear();
  if (AOpenMode == zmWrite) {
    // Entry data begins at the stream's current position, so an archive can be written behind data
    // that is already there.
    FEndFileData = FStartFileData;
  } else {
    try {
      ReadCentralHeader();
    } catch (...) {
      FStream = nullptr;
      FFiles.clear();
      throw;
    }
  }
  // The mode is set last: until the directory has been parsed without error the object still
  // counts as closed.
  FMode = AOpenMode;
}

void TKorvaneZipFile::ReadCentralHeader() {
  FFiles.clear();
  const Int64 size = FStream->Size();
  if (size == 0) {
    FEndFileData = 0;
    return;
  }
  // The end record is in the last 22 + 65535 bytes; the first from the
  // end whose fixed fields lie inside the stream wins.
  const Int64 window = std::min<Int64>(size, static_cast<Int64>(4 + EndFixed + MaxComment));
  FStream->SetPosition(size - window);
  const TBytes tail = ReadBytes(FStream, static_cast<size_t>(window));
  Int64 at = -1;
  for (Int64 i = window - static_cast<Int64>(4 + EndFixed); i >= 0; --i)
    if (GetCardinal(&tail[static_cast<size_t>(i)]) == SignatureEnd) {
      at = i;
      break;
    }
  if (at < 0) throw EZipException(SReadError);
  const uint8_t* end = &tail[static_cast<size_t>(at) + 4];
  const Word total = GetWord(end + 6);
  const Cardinal directoryOffset = GetCardinal(end + 12);
  const Word commentLength = GetWord(end + 16);
  const size_t commentStart = static_cast<size_t>(at) + 4 + EndFixed;
  // The declared comment length is cut to the bytes that really follow the record. If it says 100
  // and 40 are there, the comment is those 40.
  const size_t available = tail.size() - commentStart;
  FComment.assign(tail.begin() + static_cast<std::ptrdiff_t>(commentStart),
                  tail.begin() + static_cast<std::ptrdiff_t>(commentStart + std::min<size_t>(commentLength, available)));
  if (directoryOffset > size) throw EZipException(SReadError);
  FStream->SetPosition(directoryOffset);
  // Entry data ends where the directory begins. In zmReadWrite the next Add therefore writes over
  // the old directory, which stays in FFiles until Close writes it anew.
  FEndFileData = directoryOffset;
  for (Word i = 0; i < total; ++i) {
    uint8_t fixed[4 + CentralFixed];
    ReadExactly(FStream, fixed, sizeof fixed);
    if (GetCardinal(fixed) != SignatureCentral) throw EZipException(SCentralSignature);
    const uint8_t* p = fixed + 4;
    TZipHeader h;
    h.MadeByVersion = GetWord(p);
    h.RequiredVersion = GetWord(p + 2);
    h.Flag = GetWord(p + 4);
    h.CompressionMethod = GetWord(p + 6);
    h.ModifiedDateTime = GetCardinal(p + 8);
    h.CRC32 = GetCardinal(p + 12);
    h.CompressedSize = GetCardinal(p + 16);
    h.UncompressedSize = GetCardinal(p + 20);
    h.FileNameLength = GetWord(p + 24);
    h.ExtraFieldLength = GetWord(p + 26);
    h.FileCommentLength = GetWord(p + 28);
    h.DiskNumberStart = GetWord(p + 30);
    h.InternalAttributes = GetWord(p + 32);
    h.ExternalAttributes = GetCardinal(p + 34);
    h.LocalHeaderOffset = GetCardinal(p + 38);
    // The three variable parts must be read in this order even if they were not wanted, because
    // doing so moves the stream to the next record.
    h.FileName = ReadBytes(FStream, h.FileNameLength);
    h.ExtraField = ReadBytes(FStream, h.ExtraFieldLength);
    h.FileComment = ReadBytes(FStream, h.FileCommentLength);
    // One entry without this flag switches the whole archive to CP437 decoding, since there is
    // only one encoding setting for all names.
    if ((h.Flag & 0x0800) == 0) FUTF8Support = false;
    FFiles.push_back(std::move(h));
  }
}

void TKorvaneZipFile::Close() {
  // The count rises before anything else, so guards taken during this opening fail from here on.
  // The fields are then moved to locals, which leaves the object closed even if writing the
  // directory throws.
  ++FOpenings;
  const TZipMode mode = FMode;
  TStream* stream = FStream;
  FMode = zmClosed;
  FStream = nullptr;
  std::unique_ptr<TStream> file = std::move(FFileStream);
  std::unique_ptr<TStream> copy = std::move(FCopy);
  std::vector<TZipHeader> files = std::move(FFiles);
  FFiles.clear();
  // Reading needs no more than releasing the streams, which the locals do on return. A second
  // Close finds the mode closed and ends here as well.
  if ((mode != zmReadWrite && mode != zmWrite) || !stream) return;
  // Writing starts at the end of the last complete entry, so bytes left by an entry that failed
  // are overwritten.
  stream->SetPosition(FEndFileData);
  TBytes directory;
  for (const TZipHeader& h : files) {
    PutCardinal(directory, SignatureCentral);
    PutWord(directory, h.MadeByVersion);
    TBytes fields = LocalFields(h);
    directory.insert(directory.end(), fields.begin(), fields.end());
    PutWord(directory, h.FileCommentLength);
    PutWord(directory, h.DiskNumberStart);
    PutWord(directory, h.InternalAttributes);
    PutCardinal(directory, h.ExternalAttributes);
    PutCardinal(directory, h.LocalHeaderOffset);
    directory.insert(directory.end(), h.FileName.begin(), h.FileName.end());
    directory.insert(directory.end(), h.ExtraField.begin(), h.ExtraField.end());
    directory.insert(directory.end(), h.FileComment.begin(), h.FileComment.end());
  }
  TBytes comment = FComment;
  if (comment.size() > MaxComment) comment.resize(MaxComment);
  // The size is taken before the end record is appended to the same buffer, because it must cover
  // the central records alone.
  const auto directorySize = static_cast<Cardinal>(directory.size());
  PutCardinal(directory, SignatureEnd);
  PutWord(directory, 0);
  PutWord(directory, 0);
  // The count is written twice, for this disk and in total. Add stops at 65535 entries, so the
  // conversion to 16 bits loses nothing for the entries it added.
  PutWord(directory, static_cast<Word>(files.size()));
  PutWord(directory, static_cast<Word>(files.size()));
  PutCardinal(directory, directorySize);
  PutCardinal(directory, static_cast<Cardinal>(FEndFileData));
  PutWord(directory, static_cast<Word>(comment.size()));
  directory.insert(directory.end(), comment.begin(), comment.end());
  WriteExactly(stream, directory);
  // The data of an entry given up mid-way (one that failed, or whose
  // progress handler closed the archive) may lie beyond: the archive ends
  // with its directory.
  if (std::exchange(FPartialEntry, false) && stream->Size() > stream->Position())
    stream->SetSize(stream->Position());
  // The commit comes last: if writing the directory throws, this line is not reached and the
  // replacement is not committed.
  if (auto* replace = dynamic_cast<TFileReplaceStream*>(file.get())) replace->Commit();
}

// --- reading -------------------------------------------------------------------------

std::unique_ptr<TStream> TKorvaneZipFile::OpenEntry(Integer AIndex, TZipHeader& ALocalHeader) {
  CheckIndex(AIndex);
  const TZipHeader& central = FFiles[static_cast<size_t>(AIndex)];
  ALocalHeader = TZipHeader{};
  FStream->SetPosition(FStartFileData + central.LocalHeaderOffset);
  uint8_t fixed[4 + LocalFixed];
  if (FStream->Read(fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed) || GetCardinal(fixed) != SignatureLocal)
    throw EZipException(SLocalSignature);
  const uint8_t* p = fixed + 4;
  ALocalHeader.RequiredVersion = GetWord(p);
  ALocalHeader.Flag = GetWord(p + 2);
  ALocalHeader.CompressionMethod = GetWord(p + 4);
  ALocalHeader.ModifiedDateTime = GetCardinal(p + 6);
  ALocalHeader.CRC32 = GetCardinal(p + 10);
  ALocalHeader.CompressedSize = GetCardinal(p + 14);
  ALocalHeader.UncompressedSize = GetCardinal(p + 18);
  ALocalHeader.FileNameLength = GetWord(p + 22);
  ALocalHeader.ExtraFieldLength = GetWord(p + 24);
  // Reading both parts is also what brings the stream to the first data byte. Their lengths must
  // be the local ones, since the extra field may differ from the one in the directory.
  ALocalHeader.FileName = ReadBytes(FStream, ALocalHeader.FileNameLength);
  ALocalHeader.ExtraField = ReadBytes(FStream, ALocalHeader.ExtraFieldLength);
  auto it = Handlers().find(central.CompressionMethod);
  if (it == Handlers().end() || !it->second.Decompress)
    throw EZipException(Format(SNotRegistered, {ZipCompressionMethodName(central.CompressionMethod)}));
  return it->second.Decompress(FStream, this, central);
}

std::unique_ptr<TStream> TKorvaneZipFile::Read(Integer AIndex, TZipHeader& ALocalHeader) {
  CheckReading();
  return OpenEntry(AIndex, ALocalHeader);
}

std::unique_ptr<TStream> TKorvaneZipFile::Read(const std::string& AFileName, TZipHeader& ALocalHeader) {
  return Read(IndexOf(AFileName), ALocalHeader);
}

void TKorvaneZipFile::CopyEntry(Integer AIndex, TStream* AStream, Int64 AMaxSize) {
  CheckIndex(AIndex);
  const TZipHeader& central = FFiles[static_cast<size_t>(AIndex)];
  // Exactly the directory's size is copied, so a larger entry would pass
  // the budget: refused before anything is inflated.
  if (central.UncompressedSize > std::max<Int64>(AMaxSize, 0))
    throw EZipException(Format(SZipEntryTooLarge, {FileName(AIndex), std::max<Int64>(AMaxSize, 0)}));
  TZipHeader local;
  std::unique_ptr<TStream> data = OpenEntry(AIndex, local);
  // A progress handler may close the archive or free this object while the
  // data is read: the copy is then given up.
  const TArchiveGuard open = ArchiveGuard(this);
  // The checksum is copied now because central refers into FFiles, which Close empties when a
  // handler calls it during the loop.
  const Cardinal expectedCrc = central.CRC32;
  // The central directory's size is the entry's size, also when the local
  // header leaves it to a data descriptor; the output grows only as data
  // arrives.
  uint32_t crc = 0;
  Int64 remaining = central.UncompressedSize;
  // Buffers hold at most 65536 bytes, so an entry of 150000 bytes is asked for as 65536, 65536 and
  // 18928. An empty entry skips the loop, and its recorded CRC must then be 0.
  TBytes buffer(static_cast<size_t>(std::min<Int64>(remaining, 1 << 16)));
  while (remaining > 0) {
    const int64_t want = std::min<Int64>(remaining, static_cast<Int64>(buffer.size()));
    const int64_t got = CallWhileOpen(open, [&] { return data->Read(buffer.data(), want); });
    // Data that ends before the recorded size is an error, so a truncated entry is never taken for
    // a complete one.
    if (got <= 0) throw EZipException(SReadError);
    crc = ZCrc32(crc, buffer.data(), static_cast<size_t>(got));
    WriteExactly(AStream, buffer.data(), got);
    remaining -= got;
  }
  if (crc != expectedCrc)
    throw EZipException(Format("%s: CRC-32 of \"%s\" does not match", {SReadError, FileName(AIndex)}));
}

TBytes TKorvaneZipFile::Read(Integer AIndex, Int64 AMaxSize) {
  CheckReading();
  CheckIndex(AIndex);
  TBytesStream out;
  CopyEntry(AIndex, &out, AMaxSize);
  return out.Bytes();
}

TBytes TKorvaneZipFile::Read(const std::string& AFileName, Int64 AMaxSize) {
  return Read(IndexOf(AFileName), AMaxSize);
}

// Sets the name and header that DoProgress passes to handlers and returns an object that clears
// them at the end of the caller's scope, also after an exception. The clearing is skipped if a
// handler freed the archive object. As the return type is deduced, this definition has to stand
// above its callers.
auto TKorvaneZipFile::NameCurrentEntry(const std::string& AFile, const TZipHeader& AHeader) {
  FCurrentFile = AFile;
  FCurrentHeader = AHeader;
  return TFinally([this, life = Life()] {
    if (!life.Alive()) return;
    FCurrentFile.clear();
    FCurrentHeader = TZipHeader{};
  });
}

void TKorvaneZipFile::Extract(Integer AIndex, TStream* AStream, Int64 AMaxSize) {
  CheckReading();
  CheckIndex(AIndex);
  const auto current = NameCurrentEntry("temp", FFiles[static_cast<size_t>(AIndex)]);
  CopyEntry(AIndex, AStream, AMaxSize);
  // The entry is complete: a handler may close the archive or free this
  // object now.
  DoProgress(AStream->Position());
}

void TKorvaneZipFile::Extract(const std::string& AFileName, TStream* AStream, Int64 AMaxSize) {
  Extract(IndexOf(AFileName), AStream, AMaxSize);
}

void TKorvaneZipFile::Extract(Integer AIndex, const std::string& APath, bool ACreateSubdirs) {
  CheckReading();
  CheckIndex(AIndex);
  // A copy: a progress handler may close the archive or free this object.
  const TZipHeader central = FFiles[static_cast<size_t>(AIndex)];
  std::string name;
  // The UTF-8 name from the extra field takes precedence over the header's name. The check that
  // follows applies to whichever was chosen, so it must stay after this line.
  if (!GetUTF8PathFromExtraField(central, name)) name = DecodeText(central.FileName);
  if (!IsSafeEntryName(name))
    throw EZipException(Format("zip entry name \"%s\" leads outside the target folder", {name}));
  // Calling back() relies on the check above having refused an empty name.
  const bool folder = name.back() == '/' || name.back() == '\\';
  // With subfolders, "docs/a.txt" extracted to "out" becomes "out/docs/a.txt"; without them it
  // becomes "out/a.txt". An entry that is itself a folder writes no data and without subfolders
  // does nothing.
  std::string target = ACreateSubdirs ? TPath::Combine(APath, name) : TPath::Combine(APath, ExtractFileName(name));
  if (ACreateSubdirs) ForceDirectories(folder ? target : ExtractFilePath(target));
  if (folder) return;
  {
    // A damaged entry leaves the file that was there byte for byte: the
    // entry is written elsewhere and its CRC checked before the file is
    // touched (Commit), wherever the file is.
    TFileReplaceStream file(target);
    const auto current = NameCurrentEntry(target, central);
    // A file takes what the format can hold.
    CopyEntry(AIndex, &file, Int64{0xFFFFFFFF});
    // The entry is complete: the file is kept whatever the handler does.
    DoProgress(file.Position());
    file.Commit();
  }
  // The entry's time and attributes where the system lets them be set: only
  // the owner may set them, and a file written by a user who may write it
  // but not give a new file its owner (another user's) keeps its owner and
  // its own time and attributes. The entry's bytes are extracted all the
  // same.
  try {
    // This stands after the block on purpose: the file stream is gone by then, so no later write
    // to it can change the time set here.
    TDateTime time;
    if (TryDosToDateTime(central.ModifiedDateTime, time)) TFile::SetLastWriteTime(target, time);
    // The upper byte of MadeByVersion names the system that made the entry. Only when it is 0 does
    // the low byte of the external attributes hold DOS attributes that can be applied as they are.
    if (central.MadeByVersion < 256)
      TFile::SetAttributes(target, static_cast<Integer>(central.ExternalAttributes & 0xFF));
  } catch (const EInOutError&) {
  }
}

void TKorvaneZipFile::Extract(const std::string& AFileName, const std::string& APath, bool ACreateSubdirs) {
  Extract(IndexOf(AFileName), APath, ACreateSubdirs);
}

void TKorvaneZipFile::ExtractAll(const std::string& APath) {
  CheckReading();
  const TArchiveGuard open = ArchiveGuard(this);
  // The count is taken once and the loop tests the guard before it touches any member, since the
  // object may be gone after each Extract. An error stops the loop and leaves the files already
  // extracted in place.
  const auto count = static_cast<Integer>(FFiles.size());
  for (Integer i = 0; i < count; ++i) {
    // A progress handler may have closed the archive or freed this object.
    if (!open()) throw EZipException(SFileMustBeOpen);
    Extract(i, APath, true);
  }
}

bool TKorvaneZipFile::GetUTF8PathFromExtraField(const TZipHeader& AHeader, std::string& AFileName) {
  AFileName.clear();
  const TBytes& e = AHeader.ExtraField;
  // Record by record: a 16-bit tag, a 16-bit size, the data.
  for (size_t at = 0; at + 4 <= e.size();) {
    const Word tag = GetWord(&e[at]);
    const size_t size = GetWord(&e[at + 2]);
    // A record claiming more data than the field holds ends the search, so the reads below stay
    // inside the field.
    if (at + 4 + size > e.size()) return false;
    if (tag == 0x7075) {
      if (size < 5) return false;
      const Cardinal crc = GetCardinal(&e[at + 5]);
      // The record carries a CRC of the plain header name. A mismatch means that the name was
      // changed without updating the record, and the caller then falls back to the header's name.
      if (crc != ZCrc32(0, AHeader.FileName.data(), AHeader.FileName.size())) return false;
      // The data is one byte not examined here, four bytes of CRC and then the name. For a name of
      // 6 bytes the size is 11: the name starts 9 bytes after the record's start and is 11 - 5 = 6
      // long.
      AFileName.assign(reinterpret_cast<const char*>(&e[at + 9]), size - 5);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

// --- writing -------------------------------------------------------------------------

void TKorvaneZipFile::Add(TStream* AData, TZipHeader ALocalHeader, const TZipHeader* ACentralHeader) {
  CheckWriting();
  // The archive has 16-bit counts and lengths and 32-bit sizes and offsets
  // only: what does not fit is refused before anything is written.
  const auto refuse = [&] {
    throw EZipException(Format("%s: \"%s\" does not fit a zip archive (at most 65535 entries and 4 GiB)",
                               {SWriteError, DecodeText(ALocalHeader.FileName)}));
  };
  const TZipHeader& givenCentral = ACentralHeader ? *ACentralHeader : ALocalHeader;
  for (const size_t length : {ALocalHeader.FileName.size(), ALocalHeader.ExtraField.size(), givenCentral.FileName.size(),
                              givenCentral.ExtraField.size(), givenCentral.FileComment.size()})
    if (length > 0xFFFF) refuse();
  if (FFiles.size() >= 0xFFFF || FEndFileData - FStartFileData > 0xFFFFFFFFll || FEndFileData > 0xFFFFFFFFll ||
      AData->Size() - AData->Position() > 0xFFFFFFFFll)
    refuse();
  FStream->SetPosition(FEndFileData);
  ALocalHeader.LocalHeaderOffset = static_cast<Cardinal>(FEndFileData - FStartFileData);
  // The low byte is raised to at least 20, while the high byte, which names the system, is kept:
  // 0x0300 becomes 0x0314.
  if ((ALocalHeader.MadeByVersion & 0xFF) < 20)
    ALocalHeader.MadeByVersion = static_cast<Word>((ALocalHeader.MadeByVersion & 0xFF00) | 20);
  if (ALocalHeader.RequiredVersion < 20) ALocalHeader.RequiredVersion = 20;
  ALocalHeader.FileNameLength = static_cast<Word>(ALocalHeader.FileName.size());
  ALocalHeader.ExtraFieldLength = static_cast<Word>(ALocalHeader.ExtraField.size());
  // Without a header from the caller the central one is a copy of the corrected local one, so this
  // must follow the changes above. A given header keeps its own versions and flags; only its
  // lengths and offset are computed here.
  TZipHeader central = ACentralHeader ? *ACentralHeader : ALocalHeader;
  central.FileNameLength = static_cast<Word>(central.FileName.size());
  central.ExtraFieldLength = static_cast<Word>(central.ExtraField.size());
  central.FileCommentLength = static_cast<Word>(central.FileComment.size());
  central.LocalHeaderOffset = ALocalHeader.LocalHeaderOffset;

  TBytes header;
  PutCardinal(header, SignatureLocal);
  TBytes fields = LocalFields(ALocalHeader);
  header.insert(header.end(), fields.begin(), fields.end());
  header.insert(header.end(), ALocalHeader.FileName.begin(), ALocalHeader.FileName.end());
  header.insert(header.end(), ALocalHeader.ExtraField.begin(), ALocalHeader.ExtraField.end());
  // Sizes and CRC are not known yet, so the values written now are provisional. They have a fixed
  // width and are overwritten in place further down.
  WriteExactly(FStream, header);

  auto it = Handlers().find(central.CompressionMethod);
  if (it == Handlers().end() || !it->second.Compress)
    throw EZipException(Format(SNotRegistered, {ZipCompressionMethodName(central.CompressionMethod)}));
  const Int64 dataStart = FStream->Position();
  const Int64 sourceStart = AData->Position();
  const Int64 size = AData->Size() - sourceStart;
  FCurrentHeader = central;
  bool givenUpBefore = false;
  {
    // A progress handler may close the archive or free this object: the
    // entry is then given up, and nothing more is written.
    const TArchiveGuard open = ArchiveGuard(this);
    // The flag is raised before any data is written, because a handler may call Close from inside
    // the loop, and Close uses it to cut off what lies beyond the directory.
    givenUpBefore = std::exchange(FPartialEntry, true);
    // The compressor lives only inside this block, so whatever its destructor still writes has
    // reached the archive before dataEnd is taken.
    std::unique_ptr<TStream> compressor = it->second.Compress(FStream, this, central);
    // The lower bound of 1 keeps the buffer from being empty for a source without data; the upper
    // one limits it to 65536 bytes.
    TBytes buffer(static_cast<size_t>(std::clamp<Int64>(size, 1, 1 << 16)));
    for (Int64 remaining = size; remaining > 0;) {
      const int64_t got = AData->Read(buffer.data(), std::min<Int64>(remaining, static_cast<Int64>(buffer.size())));
      if (got <= 0) throw EZipException(SReadError);
      CallWhileOpen(open, [&] {
        WriteExactly(compressor.get(), buffer.data(), got);
        return got;
      });
      remaining -= got;
    }
    if (!DoProgress(compressor->Position())) throw EZipException(SFileMustBeOpen);
    // Finishing explicitly lets a failure of the last write surface as an exception here instead
    // of inside a destructor. A registered compressor of another type has to complete its output
    // by the time it is destroyed.
    if (auto* z = dynamic_cast<TZCompressionStream*>(compressor.get())) z->Finish();
  }
  const Int64 dataEnd = FStream->Position();
  // (The entry's data is given up: the directory is written over it.)
  if (dataEnd - dataStart > 0xFFFFFFFFll || dataEnd > 0xFFFFFFFFll) refuse();
  uint32_t crc = central.CRC32;
  // The checksum covers the uncompressed data, so the source is rewound and read again from where
  // the entry began.
  AData->SetPosition(sourceStart);
  TBytes buffer(16384);
  for (Int64 remaining = size; remaining > 0;) {
    const int64_t got = AData->Read(buffer.data(), std::min<Int64>(remaining, static_cast<Int64>(buffer.size())));
    if (got <= 0) throw EZipException(SReadError);
    crc = ZCrc32(crc, buffer.data(), static_cast<size_t>(got));
    remaining -= got;
  }
  central.UncompressedSize = static_cast<Cardinal>(size);
  central.CompressedSize = static_cast<Cardinal>(dataEnd - dataStart);
  central.CRC32 = crc;
  ALocalHeader.UncompressedSize = central.UncompressedSize;
  ALocalHeader.CompressedSize = central.CompressedSize;
  ALocalHeader.CRC32 = crc;
  FEndFileData = dataEnd;
  // The extra 4 skips the signature. LocalFields again gives 26 bytes, exactly those written
  // before, so the name and data behind them stay untouched.
  FStream->SetPosition(FStartFileData + ALocalHeader.LocalHeaderOffset + 4);
  WriteExactly(FStream, LocalFields(ALocalHeader));
  FStream->SetPosition(FEndFileData);
  FFiles.push_back(std::move(central));
  // The earlier value comes back instead of a plain false: if a previous entry was given up, its
  // remains may reach beyond this one, and Close must still cut them off.
  FPartialEntry = givenUpBefore;
  FCurrentFile.clear();
  FCurrentHeader = TZipHeader{};
}

void TKorvaneZipFile::Add(TStream* AData, const std::string& AArchiveFileName, TZipCompression ACompression,
                          Integer AAttributes) {
  CheckEntryName(AArchiveFileName);
  CheckWriting();
  // An unregistered method is refused here, before the main Add writes a local header.
  if (!Handlers().contains(ACompression))
    throw EZipException(Format(SNotRegistered, {ZipCompressionMethodName(ACompression)}));
  TZipHeader h;
  // The flag must match the encoding that EncodeText uses below, since ReadCentralHeader judges
  // the names by it when the archive is opened again.
  if (FUTF8Support) h.Flag |= 0x0800;
  h.CompressionMethod = ACompression;
  h.ModifiedDateTime = DateTimeToDos(Now());
  h.ExternalAttributes = static_cast<Cardinal>(AAttributes);
  h.FileName = EncodeText(AArchiveFileName);
  Add(AData, h);
}

void TKorvaneZipFile::Add(const TBytes& AData, const std::string& AArchiveFileName, TZipCompression ACompression) {
  TBytesStream data(AData);
  Add(&data, AArchiveFileName, ACompression, 0);
}

void TKorvaneZipFile::Add(const std::string& AFileName, const std::string& AArchiveFileName,
                          TZipCompression ACompression) {
  CheckEntryName(AFileName);
  CheckWriting();
  if (!Handlers().contains(ACompression))
    throw EZipException(Format(SNotRegistered, {ZipCompressionMethodName(ACompression)}));
  // Opened before any header is filled, so a file that cannot be read fails without touching the
  // archive.
  TFileStream data(AFileName, fmOpenRead | fmShareDenyWrite);
  TZipHeader h;
  if (FUTF8Support) h.Flag |= 0x0800;
  h.CompressionMethod = ACompression;
  h.ModifiedDateTime = DateTimeToDos(TFile::GetLastWriteTime(AFileName));
  h.ExternalAttributes = static_cast<Cardinal>(TFile::GetAttributes(AFileName));
  // Without an archive name only the last part of the path is used, so "data/a.txt" is stored as
  // "a.txt".
  h.FileName = EncodeText(AArchiveFileName.empty() ? ExtractFileName(AFileName) : AArchiveFileName);
  // Progress handlers see the source path, not the name in the archive. The main Add clears it
  // again when the entry is complete.
  FCurrentFile = AFileName;
  Add(&data, h);
}

// --- class operations ----------------------------------------------------------------

bool TKorvaneZipFile::IsValid(const std::string& AZipFileName) {
  try {
    TKorvaneZipFile zip;
    zip.Open(AZipFileName, zmRead);
    return true;
  } catch (const EStreamError&) {
    return false;
  } catch (const EZipException&) {
    return false;
  }
}

void TKorvaneZipFile::ExtractZipFile(const std::string& AZipFileName, const std::string& APath,
                                     const TZipProgressEvent& AZipProgress) {
  TKorvaneZipFile zip;
  zip.OnProgress = AZipProgress;
  zip.Open(AZipFileName, zmRead);
  ReadingFile(AZipFileName, [&] { zip.ExtractAll(APath); });
  zip.Close();
}

void TKorvaneZipFile::ZipDirectoryContents(const std::string& AZipFileName, const std::string& APath,
                                           TZipCompression ACompression, const TZipProgressEvent& AZipProgress) {
  TKorvaneZipFile zip;
  zip.OnProgress = AZipProgress;
  zip.Open(AZipFileName, zmWrite);
  const std::string root = IncludeTrailingPathDelimiter(APath);
  for (const std::string& file : TDirectory::GetFiles(APath, "*", true)) {
    // Cutting the root leaves a relative name: with root "data/" the file "data/a/b.txt" becomes
    // "a/b.txt". The min keeps substr from throwing if a path were shorter than the root.
    std::string name = file.substr(std::min(file.size(), root.size()));
    std::replace(name.begin(), name.end(), '\\', '/');
    zip.Add(file, name, ACompression);
  }
  zip.Close();
}

// Packs date and time into 16 bits each. 2024-03-15 10:30:20 gives the date 15 + 3*32 + 44*512 =
// 22639 and the time 10 + 30*32 + 10*2048 = 21450, together 0x586F53CA. Seconds are halved, so an
// odd second is rounded down.
Cardinal TKorvaneZipFile::DateTimeToDos(TDateTime AValue) {
  Word year, month, day, hour, minute, second, ms;
  try {
    DecodeDate(AValue, year, month, day);
    DecodeTime(AValue, hour, minute, second, ms);
  } catch (const EConvertError&) {
    return 0;
  }
  // The year has 7 bits counted from 1980, which ends at 1980 + 127 = 2107. Anything outside gives
  // 0, which TryDosToDateTime rejects because its month and day are 0.
  if (year < 1980 || year > 2107) return 0;
  const Cardinal date = day + month * 32u + (year - 1980u) * 512u;
  const Cardinal time = second / 2u + minute * 32u + hour * 2048u;
  return (date << 16) | time;
}

// Reverses DateTimeToDos: 0x586F53CA shifted right by 25 is 44, hence 2024. The fields can hold
// impossible values, such as month 15 or second 62; the encoding functions reject these and the
// result is false, with ADateTime left as it was.
bool TKorvaneZipFile::TryDosToDateTime(Cardinal AValue, TDateTime& ADateTime) {
  const auto year = static_cast<Word>((AValue >> 25) + 1980);
  const auto month = static_cast<Word>((AValue >> 21) & 0xF);
  const auto day = static_cast<Word>((AValue >> 16) & 0x1F);
  const auto hour = static_cast<Word>((AValue >> 11) & 0x1F);
  const auto minute = static_cast<Word>((AValue >> 5) & 0x3F);
  const auto second = static_cast<Word>((AValue & 0x1F) * 2);
  try {
    ADateTime = EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

}  // namespace Korvane
