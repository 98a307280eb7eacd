/*
 * Turns a byte stream into one growing string of UTF-16 text and hands it out by character, by
 * block, by line or whole. A read that lacks text goes through fillMore, which runs Fill until the
 * text grows or the stream is spent; Fill takes a block of bytes, settles the encoding on the
 * first one and appends through AppendDecoded. FInternalIndex is the one cursor, and text behind
 * it stays buffered until Close or DiscardBufferedData, so revert can go back as far as the start.
 * The cursor may stand beyond the text, so it is checked against the range before it is used as an
 * index.
 */
#include "lib/gameplay/Korvane.Xml.Parser.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Unicode.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TQv_StreamReader, "Korvane.Xml.Parser")

TQv_StreamReader::TQv_StreamReader(TStream* Stream) { Init(Stream, TEncoding::UTF8(), true, 4096); }
TQv_StreamReader::TQv_StreamReader(TStream* Stream, bool DetectBOM) {
  Init(Stream, TEncoding::UTF8(), DetectBOM, 4096);
}
TQv_StreamReader::TQv_StreamReader(TStream* Stream, TEncoding* Encoding, bool DetectBOM, Integer BufferSize) {
  Init(Stream, Encoding, DetectBOM, BufferSize);
}
TQv_StreamReader::TQv_StreamReader(const std::string& Filename)
    : TQv_StreamReader(Filename, TEncoding::UTF8(), true, 4096) {}
TQv_StreamReader::TQv_StreamReader(const std::string& Filename, bool DetectBOM)
    : TQv_StreamReader(Filename, TEncoding::UTF8(), DetectBOM, 4096) {}
TQv_StreamReader::TQv_StreamReader(const std::string& Filename, TEncoding* Encoding, bool DetectBOM,
                                   Integer BufferSize) {
  // Init refuses a null encoding too, but only after the file stream exists; a constructor that
  // throws runs no destructor, so nothing would release that stream.
  if (!Encoding) throw EArgumentNilException("Encoding");
  Init(new TFileStream(Filename, fmOpenRead | fmShareDenyNone), Encoding, DetectBOM, BufferSize);
  FOwnsStream = true;
}

void TQv_StreamReader::Init(TStream* AStream, TEncoding* AEncoding, bool ADetectBOM, Integer ABufferSize) {
  if (!AStream) throw EArgumentNilException("Stream");
  if (!AEncoding) throw EArgumentNilException("Encoding");
  FStream = AStream;
  FEncoding = AEncoding;
  FDetectBOM = ADetectBOM;
  // A leading mark is either used to choose the encoding or, with detection off, merely skipped
  // when it is the given encoding's own.
  FSkipPreamble = !ADetectBOM;
  FBufferSize = std::max<Integer>(ABufferSize, 128);
}

TQv_StreamReader::~TQv_StreamReader() { Close(); }

void TQv_StreamReader::Close() {
  if (FOwnsStream && FStream) delete FStream;
  FStream = nullptr;
  FOwnsStream = false;
  FBufferedData.clear();
  FBufferedData.shrink_to_fit();
  // Assigning a fresh string gives the memory back, where clear() would keep the capacity.
  FDecoded = std::u16string();
  FPending.clear();
  FNoDataInStream = true;
}

// Forgets the text and restarts positions at 0, but does not rewind the stream: reading goes on
// after the last block fetched. FFirstFill stays as it is, so no mark is looked for once the first
// block has been judged.
void TQv_StreamReader::DiscardBufferedData() {
  FBufferedData.clear();
  FInternalIndex = 0;
  FNoDataInStream = false;
  FPending.clear();
}

// One fill: the next block of the stream, decoded and appended. A character
// split by the end of the block waits for the next one; at the end of the
// stream its bytes decode as U+FFFD.
void TQv_StreamReader::Fill() {
  if (Closed()) return;
  if (FNoDataInStream) {
    if (!FPending.empty()) {
      AppendDecoded(FPending.data(), FPending.size());
      FPending.clear();
    }
    return;
  }
  if (FFirstFill) {
    // The decoded text takes at most one code unit per byte; reserve for
    // what the stream says it holds, within reason.
    const Int64 size = KnownRest(FStream);
    if (size > 0 && size <= (Int64{1} << 28)) FBufferedData.reserve(static_cast<size_t>(size));
  }
  FBlock.resize(FPending.size() + static_cast<size_t>(FBufferSize));
  if (!FPending.empty()) std::memcpy(FBlock.data(), FPending.data(), FPending.size());
  // A block as full as the stream gives it: a short read (a pipe, a
  // decompression stream) is not yet its end.
  Int64 got = 0;
  for (Int64 n; got < FBufferSize && (n = FStream->Read(FBlock.data() + FPending.size() + got, FBufferSize - got)) > 0;)
    got += n;
  if (got < FBufferSize) FNoDataInStream = true;
  size_t count = FPending.size() + static_cast<size_t>(std::max<Int64>(got, 0));
  // Cleared only now, because the copy and the read offsets above still needed its bytes and its
  // size.
  FPending.clear();
  size_t start = 0;
  if (FFirstFill && count > 0) {
    // A mark can only be judged once enough bytes are there.
    if (count < 3 && !FNoDataInStream) {
      FPending.assign(FBlock.begin(), FBlock.begin() + count);
      return;
    }
    FFirstFill = false;
    // With detection on and no mark found, only TEncoding::Default() survives as a passed
    // encoding; any other gives way to UTF-8.
    if (FDetectBOM) {
      size_t length = 0;
      if (TEncoding* found = TEncoding::FromPreamble(FBlock.data(), count, length)) {
        FEncoding = found;
        start = length;
      } else if (FEncoding != TEncoding::Default()) {
        FEncoding = TEncoding::UTF8();
      }
    } else if (FSkipPreamble) {
      const TBytes preamble = FEncoding->GetPreamble();
      if (count >= preamble.size() && std::equal(preamble.begin(), preamble.end(), FBlock.begin()))
        start = preamble.size();
    }
  }
  size_t end = count;
  // Bytes of a split character are held back. If 4096 bytes end with the first two of a three-byte
  // UTF-8 character, end is 4094, two bytes go to FPending, and the next block starts with them.
  if (!FNoDataInStream) end -= FEncoding->IncompleteTail(FBlock.data() + start, count - start);
  FPending.assign(FBlock.begin() + end, FBlock.begin() + count);
  AppendDecoded(FBlock.data() + start, end - start);
  if (FNoDataInStream && !FPending.empty()) {
    AppendDecoded(FPending.data(), FPending.size());
    FPending.clear();
  }
}

void TQv_StreamReader::AppendDecoded(const uint8_t* ABytes, size_t ACount) {
  // FBufferedData has its own allocator and so is another string type; the text is decoded into
  // this reused std::u16string first and then copied over.
  FDecoded.clear();
  FEncoding->AppendChars(ABytes, ACount, FDecoded);
  FBufferedData.append(FDecoded);
}

// Loops because a fill can add no text, for instance when it held only a byte-order mark. Growth
// of the buffer, not the number of bytes read, decides the result.
bool TQv_StreamReader::fillMore() {
  const size_t before = FBufferedData.size();
  while (FBufferedData.size() == before && !Closed() && MayHoldMore()) Fill();
  return FBufferedData.size() > before;
}

bool TQv_StreamReader::IsDataToBuffer(Int64 pCount, Int64 pOffset) {
  const Int64 at = FInternalIndex + std::max<Int64>(pOffset, 0);
  // A request that ends exactly at the end of the text still asks for more: at position 10 a count
  // of 5 is satisfied by 16 buffered units, but not by 15.
  if (at + pCount < static_cast<Int64>(FBufferedData.size())) return false;
  return MayHoldMore() && !Closed();
}

Integer TQv_StreamReader::Read() {
  if (Closed() || EndOfStream()) return -1;
  const Int64 length = static_cast<Int64>(FBufferedData.size());
  // Filling while one unit is still left means that Current() can see the following unit right
  // after this call, if the stream has one.
  if (FBufferedData.empty() || (length - FInternalIndex < 2 && MayHoldMore())) fillMore();
  Integer result = -1;
  if (FInternalIndex >= 0 && FInternalIndex < static_cast<Int64>(FBufferedData.size()))
    result = FBufferedData[static_cast<size_t>(FInternalIndex)];
  // Moves even when the result is -1. After the three units of "abc" a fourth call returns -1 and
  // leaves position 4, so a caller undoing it must still revert by 1.
  ++FInternalIndex;
  return result;
}

Integer TQv_StreamReader::Current() {
  if (FInternalIndex < 0 || FInternalIndex >= static_cast<Int64>(FBufferedData.size())) return -1;
  return FBufferedData[static_cast<size_t>(FInternalIndex)];
}

// Looks one past the position, unlike Current(): at position 0 of "abc" Peek gives 'b', while
// Current and Read give 'a'.
Integer TQv_StreamReader::Peek() {
  if (Closed() || EndOfStream()) return -1;
  while (FInternalIndex + 1 >= static_cast<Int64>(FBufferedData.size()) && fillMore()) {
  }
  const Int64 at = FInternalIndex + 1;
  if (at < 0 || at >= static_cast<Int64>(FBufferedData.size())) return -1;
  return FBufferedData[static_cast<size_t>(at)];
}

Integer TQv_StreamReader::Read(TCharArray& Buffer, Integer Index, Integer Count) {
  if (Closed() || EndOfStream()) return -1;
  if (Index < 0 || Count < 0 || static_cast<size_t>(Index) + static_cast<size_t>(Count) > Buffer.size())
    throw EArgumentOutOfRangeException("Argument out of range");
  while (IsDataToBuffer(Count, 0) && fillMore()) {
  }
  // A position beyond the text leaves 0 to copy, so the result is 0 there; -1 is kept for a closed
  // reader or one without any text.
  const Int64 left = std::max<Int64>(0, static_cast<Int64>(FBufferedData.size()) - std::max<Int64>(FInternalIndex, 0));
  const Integer n = FInternalIndex < 0 ? 0 : static_cast<Integer>(std::min<Int64>(Count, left));
  if (n > 0) std::memcpy(Buffer.data() + Index, FBufferedData.data() + FInternalIndex, n * sizeof(char16_t));
  FInternalIndex += n;
  return n;
}

Integer TQv_StreamReader::ReadBlock(TCharArray& Buffer, Integer Index, Integer Count) {
  if (Index < 0 || Count < 0) throw EArgumentOutOfRangeException("Argument out of range");
  if (Buffer.size() < static_cast<size_t>(Index) + static_cast<size_t>(Count))
    Buffer.resize(static_cast<size_t>(Index) + static_cast<size_t>(Count));
  return Read(Buffer, Index, Count);
}

std::string TQv_StreamReader::ReadLine() {
  std::u16string line;
  for (;;) {
    const Integer c = Read();
    if (c < 0) break;
    if (c == '\n') break;
    // CR LF counts as one break, so "a\r\nb" gives "a" and then "b" with no empty line between. An
    // empty result may be a blank line or the end of the text.
    if (c == '\r') {
      if (Current() < 0) fillMore();
      if (Current() == '\n') ++FInternalIndex;
      break;
    }
    line += static_cast<char16_t>(c);
  }
  return UTF16ToUTF8(line);
}

std::string TQv_StreamReader::ReadToEnd() {
  while (fillMore()) {
  }
  const Int64 length = static_cast<Int64>(FBufferedData.size());
  std::string result;
  if (FInternalIndex >= 0 && FInternalIndex < length)
    AppendUTF16AsUTF8(result, std::u16string_view(FBufferedData).substr(static_cast<size_t>(FInternalIndex)));
  // A position already past the end is kept rather than pulled back.
  FInternalIndex = std::max(FInternalIndex, length);
  return result;
}

void TQv_StreamReader::revert(Int64 pCount) {
  if (FInternalIndex - pCount < 0) throw Exception("invalid internal index revert");
  FInternalIndex -= pCount;
}

// There is no upper limit, and at most one successful fillMore follows, so after a long jump the
// position can still lie beyond the text, where Current() gives -1.
void TQv_StreamReader::forward(Int64 pCount) {
  FInternalIndex += pCount;
  if (FBufferedData.empty() || (FInternalIndex >= static_cast<Int64>(FBufferedData.size()) && MayHoldMore()))
    fillMore();
}

}  // namespace Korvane
