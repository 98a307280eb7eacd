// BSON (binary JSON, element types of version 1.1) on the platform's JSON
// token interfaces: TBsonWriter emits the bytes of the tokens written to it,
// TBsonReader turns BSON bytes back into tokens. Integers are little-endian,
// strings UTF-8.
//
// The writer reserves each container's size field and patches all sizes in
// one walk over its container tree when the root ends (or on Flush), so a
// tree is written in a single pass. Values that the signed BSON integers
// cannot hold keep their value: an unsigned 32-bit value above 2^31 - 1 is
// written as int64, an unsigned 64-bit value above 2^63 - 1 as a double.
// Names (which BSON ends with a zero byte) that hold a zero byte, and
// documents beyond 2 GiB, raise EJsonWriterException.
//
// The reader treats its input as hostile: every length is checked against
// the bytes of its container before anything is read or allocated; a
// truncated stream, an unknown element type, a bad closing byte or nesting
// beyond TJsonReader::MaxDepth raise EJsonReaderException with the byte
// offset as LinePosition.
#pragma once

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lib/KorvaneBase.h"
#include "platform/rtl/BinaryStreams.h"
#include "platform/rtl/FileView.h"
#include "platform/rtl/JsonTokens.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/ZLib.h"

namespace Korvane {

// Binary subtypes (from BSON's user-defined range) of the number blocks in
// which the KVN writer stores arrays of numbers: the numbers back to back as
// little-endian 32-bit floats, 32-bit unsigned integers or 64-bit doubles.
// A reader that knows them (TBsonReader::SetReadNumberBlocks) reads such a
// block as the array of its numbers, the same doubles that the array's
// element-by-element form holds.
enum class TBsonNumberBlock : uint8_t { Float32 = 0x80, UInt32 = 0x81, Float64 = 0x82 };

// Whether AValue is a 32-bit float, or such a float written with the 15
// significant digits of the JSON number form (definitions keep their
// geometry in floats and write them so): that float then stands for it,
// and is what a reader of floats makes of it.
inline bool BsonStandsForSingle(double AValue) {
  if (!(std::fabs(AValue) <= std::numeric_limits<float>::max())) return false;  // NaN fails too
  const auto f = static_cast<float>(AValue);
  // Subnormal floats are taken only as themselves.
  if (std::fpclassify(f) == FP_SUBNORMAL) return static_cast<double>(f) == AValue;
  // 15 digits are within half a unit of the 15th digit (5e-15 of the value)
  // and their double within half an ulp of them; floats lie 6e-8 apart, so
  // no other float is that close.
  return std::fabs(AValue - static_cast<double>(f)) <= 6e-15 * std::fabs(AValue);
}

class TBsonWriter : public TJsonWriter {
 public:
  class TBsonContainer {
   public:
    virtual ~TBsonContainer() = default;
    TBsonContainer* FParent = nullptr;
    int64_t FPosition = 0;
    int64_t FValuesSize = 0;
    std::vector<std::unique_ptr<TBsonContainer>> FChildren;
  };
  class TBsonObject : public TBsonContainer {};
  class TBsonArray : public TBsonContainer {
   public:
    int32_t FIndex = 0;
  };

  // Writes through AWriter (not owned).
  explicit TBsonWriter(TBinaryWriter* AWriter);
  // Writes to AStream through a binary writer of its own.
  explicit TBsonWriter(TStream* AStream);
  ~TBsonWriter() override;

  void Rewind() override;
  void Close() override;
  void Flush() override;
  void WriteComment(std::string_view AComment) override;
  void WriteStartObject() override;
  void WriteEndObject() override;
  void WriteStartArray() override;
  void WriteEndArray() override;
  void WriteStartConstructor(std::string_view AName) override;
  void WritePropertyName(std::string_view AName) override;
  void WriteNull() override;
  void WriteRaw(std::string_view AJson) override;
  void WriteRawValue(std::string_view AJson) override;
  void WriteUndefined() override;
  using TJsonWriter::WriteValue;
  void WriteValue(std::string_view AValue) override;
  void WriteValue(int32_t AValue) override;
  void WriteValue(uint32_t AValue) override;
  void WriteValue(int64_t AValue) override;
  void WriteValue(uint64_t AValue) override;
  void WriteValue(float AValue) override { WriteValue(static_cast<double>(AValue)); }
  void WriteValue(double AValue) override;
  void WriteValue(long double AValue) override { WriteValue(static_cast<double>(AValue)); }
  void WriteValue(bool AValue) override;
  void WriteValue(char AValue) override { WriteValue(std::string_view(&AValue, 1)); }
  void WriteValue(uint8_t AValue) override { WriteValue(static_cast<int32_t>(AValue)); }
  // Whole seconds since 1970 (the value taken as UTC) times 1000.
  void WriteValue(const TJsonDateTime& AValue) override;
  // The GUID's 16 bytes in memory order, binary subtype 4.
  void WriteValue(const TGUID& AValue) override;
  // Subtype 2 (the old binary layout) carries its inner length as well.
  void WriteValue(const TBytes& AValue, TJsonBinaryType ABinaryType = TJsonBinaryType::Generic) override;
  void WriteValue(const TJsonOid& AValue) override;
  void WriteValue(const TJsonRegEx& AValue) override;
  void WriteValue(const TJsonDBRef& AValue) override;
  void WriteValue(const TJsonCodeWScope& AValue) override;
  void WriteMinKey() override;
  void WriteMaxKey() override;
  void WriteCode(std::string_view ACode);

 protected:
  // Runs Flush when the outermost container has ended.
  void WriteEnd(TJsonToken AToken) override;
  // The type byte and the element name, counted into the open container.
  void WriteType(uint8_t AType);
  // Length-prefixed string payload; returns its byte count.
  int64_t WriteStringPayload(std::string_view AValue);
  // Zero-terminated name bytes; returns their count.
  int64_t WriteCString(std::string_view AValue);
  void AddSize(int64_t ASize) {
    if (FParent) FParent->FValuesSize += ASize;
  }
  void StartContainer(uint8_t AType, std::unique_ptr<TBsonContainer> AContainer);
  void EndContainer();

  TBinaryWriter* FWriter;
  bool FWriterOwner;
  TStream* FStream;
  std::unique_ptr<TBsonContainer> FRoot;
  TBsonContainer* FParent = nullptr;
  std::string FPropertyName;
};

class TBsonReader : public TJsonReader {
 public:
  struct TContainerContext {
    uint8_t Type;     // 3 document, 4 array
    int32_t Length;   // the container's size field
    int64_t Start;    // offset of the size field; Position = offset - Start
  };

  // Reads from AStream's position to its end; a stream that is neither in
  // memory nor a file is read only as far as the document's length field
  // says, as the document is read. AReadRootValueAsArray reads the root
  // document as an array.
  explicit TBsonReader(TStream* AStream, bool AReadRootValueAsArray = false);
  // Reads ABody (not owned) while it is inflated, giving back what it has
  // read a few MiB at a time; arrays it reads as number blocks are copies.
  // Bytes that end before the document does raise as a truncated stream
  // does, and ABody's errors come through.
  explicit TBsonReader(TZInflatingBlock* ABody, bool AReadRootValueAsArray = false);

  void Close() override;
  void Rewind() override;
  // A property name's string, binary or code-with-scope value is passed
  // over by its size (a token without value); a container's bytes are
  // passed over up to its closing byte, which the next Read consumes.
  void Skip() override;
  // An array of doubles only (element type 1) is read in one pass, and so
  // is a number block.
  bool ReadFloatArray(std::vector<double>& ANumbers) override;
  // A number block (with SetReadNumberBlocks) as it lies in the data. A
  // non-empty array of doubles only (element type 1), read in one pass, as
  // a block of the reader's scratch in the narrowest form that holds every
  // number exactly: 32-bit unsigned integers, else 32-bit floats, else
  // doubles (so a tree keeps a model's floats and indices in 4 bytes each).
  bool ReadNumberBlock(TJsonNumberBlock& ABlock) override;
  // With true, a binary element of a TBsonNumberBlock subtype reads as an
  // array of its numbers (StartArray, a Float per number, EndArray) rather
  // than as bytes; a block whose size is no multiple of its numbers' width
  // raises. Off by default: to other BSON the subtypes are plain bytes.
  void SetReadNumberBlocks(bool AValue) { FReadNumberBlocks = AValue; }
  // With true, an array of doubles that each stand for a 32-bit float
  // (BsonStandsForSingle) is given as a block of those floats: for readers
  // that take such arrays as floats anyway, as definitions do, in half the
  // memory. Off by default: the block then holds the doubles exactly.
  void SetNarrowFloats(bool AValue) { FNarrowFloats = AValue; }
  // The view of the file the document is read in (null when it is read
  // otherwise): the reader's owner checks it (ReadUnchanged) once it has
  // read the document and what it views of it.
  const TFileView* View() const { return FView.get(); }
  // The bytes the document is read from: what the memory or the view
  // holds from the stream's position, or the length field of a document
  // read from another stream as it comes.
  size_t DataSize() const { return FSize; }

 protected:
  bool ReadInternal() override;
  int64_t LinePosition() const override { return static_cast<int64_t>(FPos); }

 private:
  void Need(size_t ACount);
  // The bytes before AEnd have arrived (always so unless an inflating body
  // or a stream is read as it comes); raises when the body ends before.
  void Ensure(size_t AEnd) {
    if (AEnd > FArrived) Arrive(AEnd);
  }
  void Arrive(size_t AEnd);
  // Where the zero byte that ends a name starting at AFrom lies: before
  // AEnd, or AEnd when there is none.
  size_t ZeroAt(size_t AFrom, size_t AEnd);
  size_t ContainerEnd() const;
  uint8_t ReadByte();
  int32_t ReadInt32();
  int64_t ReadInt64();
  double ReadDouble();
  std::string ReadCString();
  void SkipCString();
  std::string ReadBsonString();
  void PushContext(uint8_t AType);
  void ReadValue(uint8_t AType);
  std::string ReadScopeScalar(uint8_t AType);
  [[noreturn]] void FailContainer() const;
  double BlockNumber(size_t AIndex) const;
  class TNarrowing;
  // On an array's start: when every element is a double, its numbers into
  // FScratch (in the form ANarrowing tells) and their count into ACount,
  // the array read to its end; else false with nothing read.
  bool ScanDoubles(size_t& ACount, TNarrowing& ANarrowing);
  // The ACount numbers of an array from FPos whose elements are all named
  // by their index, read into FScratch by several threads a piece each and
  // narrowed as ANarrowing would narrow them; false (FScratch's bytes then
  // undefined, ANarrowing untouched) when any element is otherwise or a
  // number needs a double: ScanDoubles then reads them one by one.
  bool ScanIndexNamed(size_t ACount, TNarrowing& ANarrowing);
  // Gives back the pages of a file view or an inflating body that lie
  // wholly before the read position, a few MiB at a time: a body is read
  // once, front to back, so a large one does not stay in memory whole.
  void DiscardRead();
  // With a file view: its pages from APos on mapped a window ahead at once.
  void MapAhead(size_t APos);
  // Room for ABytes in FScratch, the first AKeep bytes there kept; grown
  // to no more than ALimit bytes unless ABytes are more.
  uint8_t* Room(size_t ABytes, size_t AKeep, size_t ALimit);

  TStream* FStream;
  int64_t FStreamStart;
  std::unique_ptr<TFileView> FView;
  TZInflatingBlock* FArriving = nullptr;
  size_t FArrived = 0;  // the bytes before this are there to read
  TBytes FOwned;
  // A document read from a stream as it is read: its bytes before
  // FArrived are there.
  TLargeBlock FPulled;
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  size_t FPos = 0;
  uint8_t FCurrentElementType = 0;
  bool FReadRootValueAsArray;
  bool FReadNumberBlocks = false;
  bool FNarrowFloats = false;
  std::vector<TContainerContext> FContexts;
  // The numbers of the last array read as a block.
  TLargeBlock FScratch;
  size_t FMapped = 0;            // the view's bytes before this are mapped
  size_t FDiscarded = 0;         // the view's bytes before this are given back
  // The number block being read as an array: its numbers and the next one.
  struct TBlock {
    const uint8_t* Data = nullptr;
    size_t Count = 0;
    size_t Next = 0;
    TBsonNumberBlock Kind = TBsonNumberBlock::Float64;
    bool Active = false;
  } FBlock;
};

}  // namespace Korvane
