/*
 * Moves binary values and text between a TStream and memory. The binary reader and writer mirror
 * each other: signed, floating-point and Boolean values are routed through the unsigned methods,
 * which fix the byte order, and strings carry a 7-bit encoded length. The text reader pulls chunks
 * through Fill, which decodes them into FText, and its public methods consume that text by
 * advancing FTextPos. The text writer gathers output in FBuffer, and Close must flush it before a
 * replacement file is committed.
 */
#include "platform/rtl/BinaryStreams.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <typeinfo>

#include "platform/rtl/Events.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Unicode.h"

namespace Korvane::Platform {

namespace {

constexpr const char* kReadError = "Stream read error";
// Strings and byte arrays from a stream of unknown size are read in pieces of
// this size, so a bogus length cannot allocate more than the stream holds.
constexpr int64_t kReadChunk = 64 * 1024;
constexpr size_t kTextChunk = 4096;

template <class T>
T FromLittleEndian(const uint8_t* ABytes) {
  // Byte i supplies bits 8i to 8i+7, so 34 12 gives 0x1234. Widening to T before the shift keeps
  // the upper bytes of a 64-bit value, whose shifts reach 56.
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    value |= static_cast<T>(static_cast<T>(ABytes[i]) << (8 * i));
  return value;
}

template <class T>
void ToLittleEndian(T AValue, uint8_t* ABytes) {
  for (size_t i = 0; i < sizeof(T); ++i) ABytes[i] = static_cast<uint8_t>(AValue >> (8 * i));
}

// Grows AOut a piece at a time and fills each piece right after its allocation; 150000 bytes
// arrive as 65536, 65536 and 18928. A short stream therefore raises before the next piece is
// allocated.
template <class TContainer>
void ReadChunked(TStream* AStream, TContainer& AOut, int64_t ACount) {
  while (ACount > 0) {
    const size_t old = AOut.size();
    const int64_t n = std::min(ACount, kReadChunk);
    AOut.resize(old + static_cast<size_t>(n));
    AStream->ReadBuffer(AOut.data() + old, n);
    ACount -= n;
  }
}

}  // namespace

// --- TBinaryReader -----------------------------------------------------------

namespace {

// The memory stream behind AStream when it is one whose reading the binary
// reader may do itself: one of ours, not a descendant that could read
// differently.
TCustomMemoryStream* DirectMemory(TStream* AStream) {
  // The constructor calls this before its own null check, and typeid on a dereferenced null
  // pointer would throw std::bad_typeid instead of the intended exception.
  if (!AStream) return nullptr;
  const std::type_info& type = typeid(*AStream);
  if (type == typeid(TMemoryStream) || type == typeid(TBytesStream) ||
      type == typeid(TStringStream))
    return static_cast<TCustomMemoryStream*>(AStream);
  return nullptr;
}

}  // namespace

TBinaryReader::TBinaryReader(TStream* AStream, bool AOwnsStream)
    : FStream(AStream), FMemoryStream(DirectMemory(AStream)), FOwnsStream(AOwnsStream) {
  if (!AStream) throw EArgumentNilException("TBinaryReader needs a stream");
}

TBinaryReader::~TBinaryReader() {
  if (FOwnsStream) delete FStream;
}

void TBinaryReader::ReadRaw(void* ABuffer, int64_t ACount) {
  if (FMemoryStream) {
    TCustomMemoryStream& m = *FMemoryStream;
    // Comparing with the bytes that remain avoids adding ACount to the position, a sum that could
    // overflow. The check comes before the copy, so a failed read leaves the position where it
    // was.
    if (m.FPosition > m.FSize || ACount > m.FSize - m.FPosition) throw EReadError(kReadError);
    std::memcpy(ABuffer, m.FMemory + m.FPosition, static_cast<size_t>(ACount));
    m.FPosition += ACount;
    return;
  }
  FStream->ReadBuffer(ABuffer, ACount);
}

// ReadRaw for the small values, where a copy of known size is a single move.
template <size_t N>
void TBinaryReader::ReadFixed(uint8_t (&ABuffer)[N]) {
  if (FMemoryStream) {
    TCustomMemoryStream& m = *FMemoryStream;
    if (m.FPosition <= m.FSize && static_cast<int64_t>(N) <= m.FSize - m.FPosition) {
      std::memcpy(ABuffer, m.FMemory + m.FPosition, N);
      m.FPosition += static_cast<int64_t>(N);
      return;
    }
  }
  ReadRaw(ABuffer, static_cast<int64_t>(N));
}

bool TBinaryReader::ReadBoolean() { return ReadByte() != 0; }

uint8_t TBinaryReader::ReadByte() {
  uint8_t b[1];
  ReadFixed(b);
  return b[0];
}

int8_t TBinaryReader::ReadSByte() { return static_cast<int8_t>(ReadByte()); }

uint16_t TBinaryReader::ReadUInt16() {
  uint8_t b[2];
  ReadFixed(b);
  return FromLittleEndian<uint16_t>(b);
}

int16_t TBinaryReader::ReadInt16() { return static_cast<int16_t>(ReadUInt16()); }

uint32_t TBinaryReader::ReadUInt32() {
  uint8_t b[4];
  ReadFixed(b);
  return FromLittleEndian<uint32_t>(b);
}

int32_t TBinaryReader::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

uint64_t TBinaryReader::ReadUInt64() {
  uint8_t b[8];
  ReadFixed(b);
  return FromLittleEndian<uint64_t>(b);
}

int64_t TBinaryReader::ReadInt64() { return static_cast<int64_t>(ReadUInt64()); }

float TBinaryReader::ReadSingle() { return std::bit_cast<float>(ReadUInt32()); }

double TBinaryReader::ReadDouble() { return std::bit_cast<double>(ReadUInt64()); }

TBytes TBinaryReader::ReadBytes(int64_t ACount) {
  if (ACount < 0) throw EArgumentOutOfRangeException::CreateFmt("Invalid byte count %d", {ACount});
  TBytes result;
  if (FMemoryStream) {
    TCustomMemoryStream& m = *FMemoryStream;
    if (m.FPosition > m.FSize || ACount > m.FSize - m.FPosition) throw EReadError(kReadError);
    result.assign(m.FMemory + m.FPosition, m.FMemory + m.FPosition + ACount);
    m.FPosition += ACount;
    return result;
  }
  ReadChunked(FStream, result, ACount);
  return result;
}

std::string TBinaryReader::ReadString() {
  const int32_t length = Read7BitEncodedInt();
  if (length < 0) throw EReadError::CreateFmt("Invalid string length %d", {length});
  std::string result;
  if (FMemoryStream) {
    TCustomMemoryStream& m = *FMemoryStream;
    if (m.FPosition > m.FSize || length > m.FSize - m.FPosition) throw EReadError(kReadError);
    result.assign(reinterpret_cast<const char*>(m.FMemory) + m.FPosition,
                  static_cast<size_t>(length));
    m.FPosition += length;
    return result;
  }
  ReadChunked(FStream, result, length);
  return result;
}

// Example: AC 02 gives 0x2C from the first byte, whose high bit says go on, plus 2 << 7, which
// makes 44 + 256 = 300.
int32_t TBinaryReader::Read7BitEncodedInt() {
  uint32_t result = 0;
  for (int shift = 0; shift < 28; shift += 7) {
    const uint8_t b = ReadByte();
    result |= static_cast<uint32_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return static_cast<int32_t>(result);
  }
  // The fifth byte holds the top four bits and ends the number.
  const uint8_t b = ReadByte();
  if (b > 0x0F) throw EReadError("Invalid 7-bit encoded integer");
  result |= static_cast<uint32_t>(b) << 28;
  return static_cast<int32_t>(result);
}

// --- TBinaryWriter -----------------------------------------------------------

TBinaryWriter::TBinaryWriter(TStream* AStream, bool AOwnsStream)
    : FStream(AStream), FOwnsStream(AOwnsStream) {
  if (!AStream) throw EArgumentNilException("TBinaryWriter needs a stream");
}

TBinaryWriter::~TBinaryWriter() {
  if (FOwnsStream) delete FStream;
}

// The cast to uint8_t picks the one-byte overload; passing the conditional's int would select the
// int32_t one and write four bytes.
void TBinaryWriter::Write(bool AValue) { Write(static_cast<uint8_t>(AValue ? 1 : 0)); }

void TBinaryWriter::Write(uint8_t AValue) { FStream->WriteBuffer(&AValue, 1); }

void TBinaryWriter::Write(int8_t AValue) { Write(static_cast<uint8_t>(AValue)); }

void TBinaryWriter::Write(uint16_t AValue) {
  uint8_t b[2];
  ToLittleEndian(AValue, b);
  FStream->WriteBuffer(b, 2);
}

void TBinaryWriter::Write(int16_t AValue) { Write(static_cast<uint16_t>(AValue)); }

void TBinaryWriter::Write(uint32_t AValue) {
  uint8_t b[4];
  ToLittleEndian(AValue, b);
  FStream->WriteBuffer(b, 4);
}

void TBinaryWriter::Write(int32_t AValue) { Write(static_cast<uint32_t>(AValue)); }

void TBinaryWriter::Write(uint64_t AValue) {
  uint8_t b[8];
  ToLittleEndian(AValue, b);
  FStream->WriteBuffer(b, 8);
}

void TBinaryWriter::Write(int64_t AValue) { Write(static_cast<uint64_t>(AValue)); }

void TBinaryWriter::Write(float AValue) { Write(std::bit_cast<uint32_t>(AValue)); }

void TBinaryWriter::Write(double AValue) { Write(std::bit_cast<uint64_t>(AValue)); }

void TBinaryWriter::Write(std::span<const uint8_t> ABytes) {
  FStream->WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
}

void TBinaryWriter::Write(std::string_view AValue) {
  // ReadString takes the length as a signed 32-bit integer, so longer text could not be read back.
  // Checking first means nothing has been written when this raises.
  if (AValue.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EArgumentOutOfRangeException("String too long for TBinaryWriter");
  Write7BitEncodedInt(static_cast<int32_t>(AValue.size()));
  FStream->WriteBuffer(AValue.data(), static_cast<int64_t>(AValue.size()));
}

void TBinaryWriter::Write7BitEncodedInt(int32_t AValue) {
  uint8_t b[5];
  int n = 0;
  // Going through unsigned makes the shift bring in zeros, so the loop ends for negative values as
  // well: -1 becomes FF FF FF FF 0F, the full five bytes.
  auto v = static_cast<uint32_t>(AValue);
  while (v >= 0x80) {
    // The narrowing cast keeps the low 7 bits with the high bit set: 300 gives AC, then 300 >> 7 =
    // 2 is written as the final byte.
    b[n++] = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  b[n++] = static_cast<uint8_t>(v);
  FStream->WriteBuffer(b, n);
}

// --- TStreamReader -----------------------------------------------------------

TStreamReader::TStreamReader(TStream* AStream, bool AOwnsStream)
    : FStream(AStream), FOwnsStream(AOwnsStream) {
  if (!AStream) throw EArgumentNilException("TStreamReader needs a stream");
}

TStreamReader::TStreamReader(const std::string& AFileName)
    : FStream(new TFileStream(AFileName, fmOpenRead | fmShareDenyWrite)), FOwnsStream(true) {}

TStreamReader::~TStreamReader() {
  if (FOwnsStream) delete FStream;
}

// Appends up to one chunk to FRaw. A count of zero, or one outside the requested range, is treated
// as the end, and FStreamEnded then stops further reads.
bool TStreamReader::ReadRaw() {
  if (FStreamEnded) return false;
  const size_t old = FRaw.size();
  FRaw.resize(old + kTextChunk);
  int64_t n = FStream->Read(FRaw.data() + old, static_cast<int64_t>(kTextChunk));
  if (n < 0 || n > static_cast<int64_t>(kTextChunk)) n = 0;
  FRaw.resize(old + static_cast<size_t>(n));
  if (n == 0) FStreamEnded = true;
  return n > 0;
}

void TStreamReader::DetectEncoding() {
  // A stream may hand over fewer bytes than asked, so reading repeats until the longest mark,
  // three bytes, can be tested or the stream ends.
  while (FRaw.size() < 3 && ReadRaw()) {
  }
  const auto* b = reinterpret_cast<const uint8_t*>(FRaw.data());
  if (FRaw.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    FEncoding = TEncoding::UTF8;
    FRaw.erase(0, 3);
  } else if (FRaw.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
    FEncoding = TEncoding::UTF16LE;
    FRaw.erase(0, 2);
  } else if (FRaw.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
    FEncoding = TEncoding::UTF16BE;
    FRaw.erase(0, 2);
  } else {
    FEncoding = TEncoding::UTF8;
  }
}

bool TStreamReader::Fill() {
  if (FEncoding == TEncoding::Unknown) DetectEncoding();
  // Dropping the consumed part moves the text and resets FTextPos, so pointers into FText and
  // saved positions are invalid after a call.
  if (FTextPos > 0) {
    FText.erase(0, FTextPos);
    FTextPos = 0;
  }
  if (FEncoding == TEncoding::UTF8) {
    if (!FRaw.empty()) {  // left over from the encoding detection
      FText += FRaw;
      FRaw.clear();
      return true;
    }
    if (FStreamEnded) return false;
    const size_t old = FText.size();
    FText.resize(old + kTextChunk);
    int64_t n = FStream->Read(FText.data() + old, static_cast<int64_t>(kTextChunk));
    if (n < 0 || n > static_cast<int64_t>(kTextChunk)) n = 0;
    FText.resize(old + static_cast<size_t>(n));
    if (n == 0) FStreamEnded = true;
    return n > 0;
  }
  const bool bigEndian = FEncoding == TEncoding::UTF16BE;
  for (;;) {
    // An odd byte count rounds down, so the last byte waits in FRaw for its other half: 4097 bytes
    // give 2048 units and leave one byte.
    std::u16string units(FRaw.size() / 2, u'\0');
    const auto* b = reinterpret_cast<const uint8_t*>(FRaw.data());
    for (size_t i = 0; i < units.size(); ++i) {
      const uint8_t lo = b[2 * i + (bigEndian ? 1 : 0)], hi = b[2 * i + (bigEndian ? 0 : 1)];
      units[i] = static_cast<char16_t>(lo | (hi << 8));
    }
    // A high surrogate at the end may pair with the first unit of the next chunk.
    if (!FStreamEnded && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF)
      units.pop_back();
    if (!units.empty()) {
      FText += UTF16ToUTF8(units);
      FRaw.erase(0, units.size() * 2);
      return true;
    }
    if (FStreamEnded) {
      if (FRaw.empty()) return false;
      AppendUTF8(FText, ReplacementChar);  // an odd byte at the end
      FRaw.clear();
      return true;
    }
    // Reached when FRaw holds no complete character yet. If this read finds the end, FStreamEnded
    // is set and the next pass deals with whatever is left.
    ReadRaw();
  }
}

std::string TStreamReader::ReadLine() {
  std::string line;
  for (;;) {
    if (Available() == 0 && !Fill()) return line;
    const char* begin = FText.data() + FTextPos;
    const char* end = FText.data() + FText.size();
    const char* p = begin;
    while (p != end && *p != '\n' && *p != '\r') ++p;
    // A line can span several chunks, so each part is saved in line before Fill discards the
    // consumed text.
    line.append(begin, p);
    FTextPos += static_cast<size_t>(p - begin);
    if (p == end) continue;
    ++FTextPos;
    // The test of *p must come first, since Fill may move the text p points into. A CR at the end
    // of a chunk needs the refill to see whether LF follows; otherwise the LF would come back as
    // an extra empty line.
    if (*p == '\r' && (Available() > 0 || Fill()) && FText[FTextPos] == '\n') ++FTextPos;
    return line;
  }
}

std::string TStreamReader::ReadToEnd() {
  while (Fill()) {
  }
  std::string result = FText.substr(FTextPos);
  FText.clear();
  FTextPos = 0;
  return result;
}

bool TStreamReader::EndOfStream() { return Available() == 0 && !Fill(); }

int32_t TStreamReader::Peek() {
  // A UTF-8 sequence takes at most 4 bytes, so that many are gathered when the stream still has
  // them. The text stays unread for the next call.
  while (Available() < 4 && Fill()) {
  }
  if (Available() == 0) return -1;
  std::string_view rest(FText.data() + FTextPos, std::min<size_t>(Available(), 4));
  size_t pos = 0;
  return static_cast<int32_t>(DecodeUTF8(rest, pos));
}

// --- TStreamWriter -----------------------------------------------------------

TStreamWriter::TStreamWriter(TStream* AStream, bool AOwnsStream)
    : FStream(AStream), FOwnsStream(AOwnsStream) {
  if (!AStream) throw EArgumentNilException("TStreamWriter needs a stream");
}

TStreamWriter::TStreamWriter(const std::string& AFileName, bool AAppend)
    : FStream(nullptr), FOwnsStream(true), FUnwinding(std::uncaught_exceptions()) {
  std::error_code ec;
  if (AAppend && std::filesystem::exists(AFileName, ec)) {
    // The unique_ptr frees the file if Seek raises, because the destructor does not run for an
    // object whose constructor failed.
    auto file = std::make_unique<TFileStream>(AFileName, fmOpenWrite | fmShareDenyWrite);
    file->Seek(0, soEnd);
    FStream = file.release();
  } else {
    FReplace = new TFileReplaceStream(AFileName);
    FStream = FReplace;
  }
}

// Example: a writer made while one exception is already unwinding stores 1, so destruction at a
// count of 1 still closes it, and a count of 2 leaves a replacement file uncommitted.
TStreamWriter::~TStreamWriter() {
  if (!FStream) return;
  // A file written anew is left out when the writer goes with an exception.
  if (!FReplace || std::uncaught_exceptions() <= FUnwinding) {
    try {
      Close();
      return;
    } catch (const Exception&) {
      // Nothing can be reported from a destructor.
    }
  }
  if (FOwnsStream) delete FStream;
}

void TStreamWriter::Close() {
  if (!FStream) return;
  Flush();
  if (FReplace) {
    // A failed Flush empties the buffer, so a second Close would get this far with text missing;
    // the flag keeps that incomplete file from being committed.
    if (FFailed)
      throw EWriteError::CreateFmt("Cannot write file \"%s\": a write to it failed", {FReplace->FileName()});
    FReplace->Commit();
  }
  if (FOwnsStream) delete FStream;
  FStream = nullptr;
  FReplace = nullptr;
}

void TStreamWriter::Write(std::string_view AText) {
  // Earlier text is flushed first to keep the order. With 4000 bytes buffered, 200 more cause a
  // flush and then start the new buffer, while a piece of 4096 or more that does not fit is
  // written directly.
  if (FBuffer.size() + AText.size() > kTextChunk) {
    Flush();
    if (AText.size() >= kTextChunk) {
      WriteOut(AText);
      return;
    }
  }
  FBuffer.append(AText);
}

void TStreamWriter::WriteLine(std::string_view AText) {
  Write(AText);
  Write(sLineBreak);
}

void TStreamWriter::Flush() {
  if (FBuffer.empty()) return;
  // Emptied even when the write fails, so a later flush does not repeat it.
  const TFinally clearOnExit([this] { FBuffer.clear(); });
  WriteOut(FBuffer);
}

void TStreamWriter::WriteOut(std::string_view AText) {
  if (!FStream) throw EWriteError("Cannot write: the writer is closed");
  try {
    FStream->WriteBuffer(AText.data(), static_cast<int64_t>(AText.size()));
  } catch (...) {
    // Recorded before rethrowing so that Close can still refuse the commit if the caller swallows
    // the exception.
    FFailed = true;
    throw;
  }
}

}  // namespace Korvane::Platform
