// TQv_StreamReader: decodes a byte stream into UTF-16 text that it keeps
// whole, so that the XML parser can read ahead and step back freely.
// Positions are indexes into the decoded text (UTF-16 code units, 0 = the
// first character after any byte-order mark).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/KorvaneBase.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/Encoding.h"
#include "platform/rtl/Memory.h"
#include "platform/objects/TextReader.h"

namespace Korvane {

class TQv_StreamReader : public TTextReader {
  KORVANE_CLASS(TQv_StreamReader, TTextReader)
 public:
  // UTF-8 unless a byte-order mark says otherwise, 4096 bytes per fill.
  explicit TQv_StreamReader(TStream* Stream);
  TQv_StreamReader(TStream* Stream, bool DetectBOM);
  // A missing stream or encoding raises EArgumentNilException naming the
  // parameter; buffer sizes below 128 become 128.
  TQv_StreamReader(TStream* Stream, TEncoding* Encoding, bool DetectBOM, Integer BufferSize);
  // The same over a file opened for reading, which the reader owns.
  explicit TQv_StreamReader(const std::string& Filename);
  TQv_StreamReader(const std::string& Filename, bool DetectBOM);
  TQv_StreamReader(const std::string& Filename, TEncoding* Encoding, bool DetectBOM, Integer BufferSize);

  void Close() override;
  Integer Peek() override;
  Integer Read() override;
  Integer Read(TCharArray& Buffer, Integer Index, Integer Count) override;
  Integer ReadBlock(TCharArray& Buffer, Integer Index, Integer Count) override;
  std::string ReadLine() override;
  std::string ReadToEnd() override;
  void Rewind() override {}

  // The character at the position, or -1 beyond the buffered text; never
  // fills, never moves.
  virtual Integer Current();
  virtual Integer ReadBlock(TCharArray& Buffer, Integer Count) { return ReadBlock(Buffer, 0, Count); }
  // Moves the position back; below 0 raises Exception "invalid internal
  // index revert".
  virtual void revert(Int64 pCount);
  virtual void forward(Int64 pCount);

  void DiscardBufferedData();
  void OwnStream() { FOwnsStream = true; }
  // The position is at or beyond the end of the buffered text.
  bool eod() const { return FInternalIndex >= static_cast<Int64>(FBufferedData.size()); }
  bool IsDataToBuffer(Int64 pCount, Int64 pOffset);

  Int64 position() const { return FInternalIndex; }
  void setPosition(Int64 pValue) { FInternalIndex = pValue; }
  TEncoding* CurrentEncoding() const { return FEncoding; }
  TStream* BaseStream() const { return FStream; }
  bool EndOfStream() const { return FNoDataInStream && FBufferedData.empty(); }

  // For the parser: the decoded text so far (valid until the next fill),
  // and one more fill (false when the stream has nothing more to give).
  std::u16string_view bufferedText() const { return FBufferedData; }
  bool fillMore();

 protected:
  ~TQv_StreamReader() override;

 private:
  void Init(TStream* AStream, TEncoding* AEncoding, bool ADetectBOM, Integer ABufferSize);
  void Fill();
  bool Closed() const { return FStream == nullptr; }
  bool MayHoldMore() const { return !FNoDataInStream || !FPending.empty(); }
  // Decodes the bytes and appends their text.
  void AppendDecoded(const uint8_t* ABytes, size_t ACount);

  Int64 FInternalIndex = 0;
  // The whole text of a large file is a large block: its pages come from
  // those a former one left, or are few huge ones, instead of thousands of
  // fresh pages the system must fault in and clear on every load.
  std::basic_string<char16_t, std::char_traits<char16_t>, TLargeBlockAllocator<char16_t>> FBufferedData;
  std::u16string FDecoded;  // the text of one fill
  Integer FBufferSize = 4096;
  bool FDetectBOM = true;
  TEncoding* FEncoding = nullptr;
  bool FNoDataInStream = false;
  bool FOwnsStream = false;
  bool FSkipPreamble = false;
  TStream* FStream = nullptr;
  bool FFirstFill = true;
  TBytes FBlock;    // bytes of one fill
  TBytes FPending;  // bytes of a character that the last block split
};

}  // namespace Korvane
