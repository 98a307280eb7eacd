// Readers and writers over a TStream: little-endian binary values
// (TBinaryReader, TBinaryWriter) and lines of text (TStreamReader,
// TStreamWriter).
//
// A reader or writer uses the stream it is given and frees it only when
// constructed with AOwnsStream = true.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/rtl/Streams.h"
#include "platform/rtl/Types.h"

namespace Korvane::Platform {

// Reads values in little-endian byte order whatever the host's order.
// Reading past the end raises EReadError "Stream read error".
class TBinaryReader {
 public:
  explicit TBinaryReader(TStream* AStream, bool AOwnsStream = false);
  ~TBinaryReader();
  TBinaryReader(const TBinaryReader&) = delete;
  TBinaryReader& operator=(const TBinaryReader&) = delete;

  TStream* BaseStream() const { return FStream; }

  bool ReadBoolean();  // any non-zero byte is true
  uint8_t ReadByte();
  int8_t ReadSByte();
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  uint64_t ReadUInt64();
  float ReadSingle();
  double ReadDouble();
  // Exactly ACount bytes; a negative count raises EArgumentOutOfRangeException.
  TBytes ReadBytes(int64_t ACount);
  // A length in bytes (7-bit encoded) followed by that many UTF-8 bytes. A
  // negative length or one beyond the end of the stream raises EReadError.
  std::string ReadString();
  // A 32-bit integer in 1 to 5 bytes of 7 bits each, low groups first, the
  // high bit of a byte marking that another follows; more bits raise
  // EReadError. Negative values take five bytes.
  int32_t Read7BitEncodedInt();

 private:
  void ReadRaw(void* ABuffer, int64_t ACount);
  template <size_t N>
  void ReadFixed(uint8_t (&ABuffer)[N]);

  TStream* FStream;
  // FStream when it is a plain memory, bytes or string stream, read without
  // a virtual call.
  TCustomMemoryStream* FMemoryStream;
  bool FOwnsStream;
};

// Writes values in little-endian byte order whatever the host's order.
class TBinaryWriter {
 public:
  explicit TBinaryWriter(TStream* AStream, bool AOwnsStream = false);
  ~TBinaryWriter();
  TBinaryWriter(const TBinaryWriter&) = delete;
  TBinaryWriter& operator=(const TBinaryWriter&) = delete;

  TStream* BaseStream() const { return FStream; }

  void Write(bool AValue);
  void Write(uint8_t AValue);
  void Write(int8_t AValue);
  void Write(int16_t AValue);
  void Write(uint16_t AValue);
  void Write(int32_t AValue);
  void Write(uint32_t AValue);
  void Write(int64_t AValue);
  void Write(uint64_t AValue);
  void Write(float AValue);
  void Write(double AValue);
  // The bytes as they are, without a length.
  void Write(std::span<const uint8_t> ABytes);
  // A string as ReadString reads it: 7-bit encoded byte length, UTF-8 bytes.
  void Write(std::string_view AValue);
  void Write(const char* AValue) { Write(std::string_view(AValue)); }
  // A plain char is neither clearly a number nor a string, and other pointers
  // would silently become a Boolean: both are refused at compile time.
  void Write(char) = delete;
  void Write(const void*) = delete;
  void Write7BitEncodedInt(int32_t AValue);

 private:
  TStream* FStream;
  bool FOwnsStream;
};

// Reads text line by line. The encoding comes from a byte order mark: UTF-8
// (skipped), UTF-16 LE or BE (converted to UTF-8); without a mark the text is
// taken as UTF-8 and passed on as it is. Reads the stream in 4 KiB chunks.
class TStreamReader {
 public:
  explicit TStreamReader(TStream* AStream, bool AOwnsStream = false);
  // Opens the file for reading; raises EFOpenError when it cannot.
  explicit TStreamReader(const std::string& AFileName);
  ~TStreamReader();
  TStreamReader(const TStreamReader&) = delete;
  TStreamReader& operator=(const TStreamReader&) = delete;

  TStream* BaseStream() const { return FStream; }

  // The next line without its line break (CR, LF or CR LF). At the end of the
  // stream the result is empty; test EndOfStream to tell that from an empty
  // line.
  std::string ReadLine();
  // Everything from the current point to the end.
  std::string ReadToEnd();
  bool EndOfStream();
  // The next code point without consuming it, or -1 at the end.
  int32_t Peek();

 private:
  enum class TEncoding { Unknown, UTF8, UTF16LE, UTF16BE };
  // Appends more decoded text to FText (dropping what was consumed);
  // false when the stream has no more.
  bool Fill();
  bool ReadRaw();
  void DetectEncoding();
  size_t Available() const { return FText.size() - FTextPos; }

  TStream* FStream;
  bool FOwnsStream;
  TEncoding FEncoding = TEncoding::Unknown;
  bool FStreamEnded = false;
  std::string FText;  // decoded text; consumed up to FTextPos
  size_t FTextPos = 0;
  std::string FRaw;  // bytes read but not yet decoded (UTF-16, detection)
};

// Writes UTF-8 text without a byte order mark. Text is collected in a 4 KiB
// buffer and reaches the stream when the buffer fills, on Flush, on Close and
// on destruction (where write errors cannot be reported: call Close or Flush
// to see them).
class TStreamWriter {
 public:
  explicit TStreamWriter(TStream* AStream, bool AOwnsStream = false);
  // Writes the file AFileName, or opens it and appends when AAppend is true
  // and it exists. A file written anew is a TFileReplaceStream (Streams.h):
  // it takes the old file's place only when the writer is closed (Close, or
  // its destruction other than by an exception, after no failed write), and
  // until then the old file stays as it was.
  explicit TStreamWriter(const std::string& AFileName, bool AAppend = false);
  ~TStreamWriter();
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  // nullptr once closed.
  TStream* BaseStream() const { return FStream; }

  void Write(std::string_view AText);
  // AText followed by sLineBreak.
  void WriteLine(std::string_view AText = {});
  void Flush();
  // Flushes, puts a file written anew in its place and lets the stream go
  // (freed when owned); raises what fails, the old file then left as it
  // was. Writing afterwards raises EWriteError.
  void Close();

 private:
  // Writes AText to the stream, noting a failure.
  void WriteOut(std::string_view AText);

  TStream* FStream;
  bool FOwnsStream;
  // The file written anew (FStream), or nullptr.
  TFileReplaceStream* FReplace = nullptr;
  // A write to the stream failed: the file written anew is not put in place.
  bool FFailed = false;
  // The exceptions under way when the writer was made: one more at its
  // destruction leaves the file written anew out.
  int FUnwinding = 0;
  std::string FBuffer;
};

}  // namespace Korvane::Platform
