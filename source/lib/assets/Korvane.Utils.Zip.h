// TKorvaneZipFile: reading and writing zip archives (stored and deflated
// entries; further methods can be registered), without zip64, encryption
// or multiple volumes. Its user in the framework is the COLLADA loader,
// which extracts the entry ".dae" of a zipped document.
//
// Archives are hostile input: every record is bounds-checked against the
// stream, stored data is bounded by the central directory's compressed size
// (also when a data descriptor follows it), a full read checks the CRC-32,
// the Unicode path extra field is found by walking the extra field record
// by record, and extraction to folders refuses names that are absolute or
// contain ".." components. Names keep "/" as their separator; folder
// entries end in "/".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Zip.h"

namespace Korvane {

// EZipException, TZipMode, TZipCompression and TZipHeader are the
// platform's (platform/rtl/Zip.h): the same records as its TZipFile.

class TKorvaneZipFile;

using TZipProgressEvent = TEvent<void(TKorvaneZipFile* ASender, const std::string& AFileName,
                                      const TZipHeader& AHeader, Int64 APosition)>;
// Makes a stream over the archive stream that compresses into it or
// decompresses from it (at its position) for one entry.
using TStreamConstructor =
    std::function<std::unique_ptr<TStream>(TStream* AInStream, TKorvaneZipFile* AZipFile, const TZipHeader& AItem)>;

class TKorvaneZipFile {
 public:
  TKorvaneZipFile() = default;
  virtual ~TKorvaneZipFile();
  TKorvaneZipFile(const TKorvaneZipFile&) = delete;
  TKorvaneZipFile& operator=(const TKorvaneZipFile&) = delete;

  TZipMode Mode() const { return FMode; }
  bool UTF8Support() const { return FUTF8Support; }
  // Only while writing and without entries (setting the current value
  // always succeeds).
  void SetUTF8Support(bool AValue);
  // A handler may close the archive or free this object (one made with
  // new): the entry being added or extracted is then given up (the
  // operation raises the error of an archive that is not open, and
  // touches nothing of this object).
  TZipProgressEvent OnProgress;
  TLifeWatch Life() const { return FLife.Watch(); }
  // Counts the archives opened and closed: a stream of an entry works on
  // its archive only while the count is the one it was made under.
  unsigned Openings() const { return FOpenings; }

  // The archive must be open for these.
  Integer FileCount() const;
  std::vector<std::string> FileNames() const;
  std::vector<TZipHeader> FileInfos() const;
  TZipHeader FileInfo(Integer AIndex) const;
  std::string FileName(Integer AIndex) const;
  std::string FileComment(Integer AIndex) const;
  void SetFileComment(Integer AIndex, const std::string& AValue);
  std::string Comment() const;
  void SetComment(const std::string& AValue);

  // A file refused as an archive is named in the error. An archive opened
  // with zmWrite is written beside the file and takes its place when Close
  // completes it (TFileReplaceStream): until then the old file stays.
  void Open(const std::string& AZipFileName, TZipMode AOpenMode);
  // The archive starts at AStream's position 0; the stream stays the
  // caller's. One that cannot tell its size (a pipe, an inflating stream)
  // is read into memory first, up to MaxUnsizedArchiveSize bytes (less
  // where the process cannot hold that much, ReaderBudget); it can only be
  // read.
  void Open(TStream* AZipFileStream, TZipMode AOpenMode);
  // The most Open reads from a stream that cannot tell its size: an archive
  // of 4 GiB (the most its 32-bit offsets reach) with its directory.
  static inline Int64 MaxUnsizedArchiveSize = (Int64{1} << 32) + (Int64{1} << 24);
  void Close();

  // The first entry whose decoded name equals AFileName ignoring case; -1.
  Integer IndexOf(const std::string& AFileName) const;

  // A stream of the entry's uncompressed data, and its local header.
  std::unique_ptr<TStream> Read(Integer AIndex, TZipHeader& ALocalHeader);
  std::unique_ptr<TStream> Read(const std::string& AFileName, TZipHeader& ALocalHeader);
  // The entry's data; the CRC-32 is checked. An entry of more than
  // AMaxSize bytes raises EZipException before anything is inflated (the
  // data never passes the central directory's size).
  TBytes Read(Integer AIndex, Int64 AMaxSize);
  TBytes Read(const std::string& AFileName, Int64 AMaxSize);
  // The entry's data into AStream; the CRC-32 is checked; at most AMaxSize
  // bytes, as Read.
  void Extract(Integer AIndex, TStream* AStream, Int64 AMaxSize);
  void Extract(const std::string& AFileName, TStream* AStream, Int64 AMaxSize);
  // The entry as a file under APath (with its folders when ACreateSubdirs,
  // else by its bare name).
  void Extract(Integer AIndex, const std::string& APath, bool ACreateSubdirs = true);
  void Extract(const std::string& AFileName, const std::string& APath, bool ACreateSubdirs = true);
  void ExtractAll(const std::string& APath);

  // An entry that does not fit the archive (the 65536th, a name or field
  // over 65535 bytes, data or offsets past 4 GiB) raises EZipException
  // before it is written; the archive keeps what it held.
  void Add(const std::string& AFileName, const std::string& AArchiveFileName = "",
           TZipCompression ACompression = zcDeflate);
  void Add(const TBytes& AData, const std::string& AArchiveFileName, TZipCompression ACompression = zcDeflate);
  void Add(TStream* AData, const std::string& AArchiveFileName, TZipCompression ACompression = zcDeflate,
           Integer AAttributes = 0);
  void Add(TStream* AData, TZipHeader ALocalHeader, const TZipHeader* ACentralHeader = nullptr);

  static void RegisterCompressionHandler(TZipCompression ACompression, TStreamConstructor ACompressStream,
                                         TStreamConstructor ADecompressStream);
  static bool IsValid(const std::string& AZipFileName);
  // Every entry of the archive AZipFileName into APath; a refusal names the
  // archive.
  static void ExtractZipFile(const std::string& AZipFileName, const std::string& APath,
                             const TZipProgressEvent& AZipProgress = {});
  static void ZipDirectoryContents(const std::string& AZipFileName, const std::string& APath,
                                   TZipCompression ACompression = zcDeflate,
                                   const TZipProgressEvent& AZipProgress = {});
  // The name in an Info-ZIP Unicode path field (tag 0x7075) whose CRC-32
  // matches the entry's raw name.
  static bool GetUTF8PathFromExtraField(const TZipHeader& AHeader, std::string& AFileName);

  // MS-DOS date (high word) and time (low word); 0 outside 1980..2107.
  static Cardinal DateTimeToDos(TDateTime AValue);
  // False for a value that is no valid date and time.
  static bool TryDosToDateTime(Cardinal AValue, TDateTime& ADateTime);

  // Reports the progress of the entry being added or extracted; false when
  // the handler closed the archive or freed this object.
  bool DoProgress(Int64 APosition);

 protected:
  // Raises for an empty name.
  virtual void CheckEntryName(const std::string& AName);

  void ReadCentralHeader();
  std::string DecodeText(const TBytes& ABytes) const;
  TBytes EncodeText(const std::string& AText) const;
  void CheckOpen() const;
  void CheckReading() const;
  void CheckWriting() const;
  void CheckIndex(Integer AIndex) const;
  // The entry's data as a stream with its local header (no mode check).
  std::unique_ptr<TStream> OpenEntry(Integer AIndex, TZipHeader& ALocalHeader);
  // Copies the entry's data (at most AMaxSize bytes) into AStream and
  // checks its CRC-32.
  void CopyEntry(Integer AIndex, TStream* AStream, Int64 AMaxSize);
  // Names the entry being extracted to progress handlers until the scope
  // it returns ends, however it ends (unless a handler freed this object).
  auto NameCurrentEntry(const std::string& AFile, const TZipHeader& AHeader);

  TZipMode FMode = zmClosed;
  TStream* FStream = nullptr;
  std::unique_ptr<TStream> FFileStream;
  std::unique_ptr<TStream> FCopy;  // what was read from a stream that cannot tell its size
  Int64 FStartFileData = 0;
  Int64 FEndFileData = 0;
  std::vector<TZipHeader> FFiles;
  TBytes FComment;
  bool FUTF8Support = true;
  std::string FCurrentFile;
  TZipHeader FCurrentHeader;
  unsigned FOpenings = 0;
  bool FPartialEntry = false;  // an entry's data was given up or is being written
  TLifeToken FLife;
};

}  // namespace Korvane
