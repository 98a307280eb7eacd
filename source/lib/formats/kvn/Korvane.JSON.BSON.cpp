#include "lib/formats/kvn/Korvane.JSON.BSON.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/NumberForms.h"
#include "platform/rtl/SharedWork.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Unicode.h"

namespace Korvane {

namespace {

constexpr uint8_t btDouble = 0x01, btString = 0x02, btDocument = 0x03, btArray = 0x04, btBinary = 0x05,
                  btUndefined = 0x06, btObjectId = 0x07, btBoolean = 0x08, btDate = 0x09, btNull = 0x0A,
                  btRegEx = 0x0B, btDBRef = 0x0C, btCode = 0x0D, btSymbol = 0x0E, btCodeWScope = 0x0F,
                  btInt32 = 0x10, btTimestamp = 0x11, btInt64 = 0x12, btMaxKey = 0x7F, btMinKey = 0xFF;

const char* const MsgComment = "JSON-Kommentar kann nicht als BSON geschrieben werden";
const char* const MsgConstructor = "JSON-Konstruktor kann nicht als BSON geschrieben werden";
const char* const MsgRaw = "Roh-JSON kann nicht als BSON geschrieben werden";
const char* const MsgContext = "Nach Ende des aktuellen Container-Kontexts gelesen";
const char* const MsgEndOfObject = "Unerwartetes Ende des Objekt-Byte-Wertes";
const char* const MsgScope = "Fehler beim Lesen von Code mit G\xC3\xBCltigkeitsbereich. Unerwartetes Token: %s";
const char* const MsgTruncated = "Unerwartetes Ende der BSON-Daten";

template <class T>
T LoadLE(const uint8_t* AData) {
  T v;
  std::memcpy(&v, AData, sizeof v);  // the hosts we build for are little-endian
  return v;
}

// The numbers of a number block as doubles, for a vector to take in one
// allocation without clearing it first.
template <class T>
struct TLEIterator {
  using iterator_category = std::random_access_iterator_tag;
  using value_type = double;
  using difference_type = std::ptrdiff_t;
  using pointer = const double*;
  using reference = double;
  const uint8_t* P;
  double operator*() const { return static_cast<double>(LoadLE<T>(P)); }
  TLEIterator& operator++() {
    P += sizeof(T);
    return *this;
  }
  TLEIterator operator++(int) {
    TLEIterator old = *this;
    P += sizeof(T);
    return old;
  }
  TLEIterator& operator--() {
    P -= sizeof(T);
    return *this;
  }
  TLEIterator& operator+=(difference_type AOffset) {
    P += AOffset * static_cast<difference_type>(sizeof(T));
    return *this;
  }
  difference_type operator-(const TLEIterator& A) const { return (P - A.P) / static_cast<difference_type>(sizeof(T)); }
  bool operator==(const TLEIterator& A) const { return P == A.P; }
};

// How many doubles ABytes of array elements hold when the elements are
// named by their index, as writers name them: "0" to "9" take 11 bytes
// each, "10" to "99" 12, and so on.
size_t IndexNamedCount(size_t ABytes) {
  size_t count = 0;
  size_t names = 10;  // of this many digits
  for (size_t each = 11;; ++each) {
    if (ABytes / each <= names) return count + ABytes / each;
    ABytes -= names * each;
    count += names;
    names = count * 9;
  }
}

// Where element AIndex of such an array starts, from where its first does.
size_t IndexNamedOffset(size_t AIndex) {
  size_t offset = 0;
  for (size_t each = 11, from = 0, to = 10; AIndex > from; ++each, from = to, to *= 10)
    offset += (std::min(AIndex, to) - from) * each;
  return offset;
}

// The numbers of an array are looked at a run at a time.
constexpr size_t NumberRun = 2048;
// Arrays of this many bytes and more are read by this many threads at most,
// a piece of so many elements at a time (in a fuzzing build, from the few
// elements its inputs hold).
#ifdef KORVANE_FUZZ_BUILD
constexpr size_t ThreadedScanBytes = 64;
constexpr size_t ScanPiece = 4;
#else
constexpr size_t ThreadedScanBytes = size_t{4} << 20;
constexpr size_t ScanPiece = size_t{1} << 18;
#endif
constexpr size_t MaxScanThreads = 4;

// Turns the ACount whole numbers at ANumbers into floats in place when
// every one is exactly a float; else leaves them and gives false.
bool IntegersToFloats(uint8_t* ANumbers, size_t ACount) {
  bool all = true;
  for (size_t i = 0; i < ACount; ++i) {
    uint32_t v;
    std::memcpy(&v, ANumbers + i * 4, 4);
    all &= static_cast<double>(static_cast<float>(v)) == static_cast<double>(v);
  }
  if (!all) return false;
  for (size_t i = 0; i < ACount; ++i) {
    uint32_t v;
    std::memcpy(&v, ANumbers + i * 4, 4);
    const auto f = static_cast<float>(v);
    std::memcpy(ANumbers + i * 4, &f, 4);
  }
  return true;
}

}  // namespace

// The numbers of an array as they are read, a run at a time while the run is
// still in the cache, appended to the reader's room in the narrowest form
// that holds every number so far exactly: 32-bit unsigned integers while
// every number is one, else floats while every number is exactly one (or
// stands for one, for readers that narrow such), else doubles. When a run
// of floats follows integers that are all exactly floats, the integers
// become floats where they lie. When a run does not fit otherwise, the
// numbers before it go back to doubles where they lie (widened from the
// last, each double covering narrow numbers already moved) and all are
// looked at again in the next form.
class TBsonReader::TNarrowing {
 public:
  enum class TForm { UInt32, Float32, Doubles };

  // Without ANarrow the numbers stay doubles. With AStandsFor, doubles that
  // stand for a float (StandsForFloat) are taken as that float.
  explicit TNarrowing(bool ANarrow, bool AStandsFor = false)
      : FForm(ANarrow ? TForm::UInt32 : TForm::Doubles), FStandsFor(AStandsFor) {}
  TForm Form() const { return FForm; }
  // The bytes a number takes in the form decided so far.
  size_t Width() const { return FForm == TForm::Doubles ? 8 : 4; }

  // Appends the ACount numbers at ARun. ARoom(ABytes, AKeep) gives room for
  // ABytes, the first AKeep of those there before kept.
  template <class TRoom>
  void Add(const double* ARun, size_t ACount, TRoom&& ARoom) {
    const std::span<const double> run(ARun, ACount);
    bool fits = FForm == TForm::UInt32    ? AllNumbers(run, WholeUInt32)
                : FForm == TForm::Float32 ? Floats(run)
                                          : false;
    // Integers followed by floats become floats where they lie when each is
    // exactly one: the room need not grow for doubles first.
    if (!fits && FForm == TForm::UInt32 && Floats(run) && IntegersToFloats(ARoom(FCount * 4, FCount * 4), FCount)) {
      FForm = TForm::Float32;
      fits = true;
    }
    if (fits) {
      uint8_t* out = ARoom((FCount + ACount) * 4, FCount * 4) + FCount * 4;
      if (FForm == TForm::UInt32)
        NarrowTo<uint32_t>(ARun, ACount, out);
      else
        NarrowTo<float>(ARun, ACount, out);
      FCount += ACount;
      return;
    }
    auto* numbers = reinterpret_cast<double*>(ARoom((FCount + ACount) * 8, FCount * Width()));
    if (FForm == TForm::UInt32)
      Widen<uint32_t>(numbers);
    else if (FForm == TForm::Float32)
      Widen<float>(numbers);
    std::memcpy(numbers + FCount, ARun, ACount * 8);
    FCount += ACount;
    while (FForm != TForm::Doubles) {
      FForm = FForm == TForm::UInt32 ? TForm::Float32 : TForm::Doubles;
      if (FForm == TForm::Float32 && Floats(std::span<const double>(numbers, FCount))) {
        NarrowInPlace<float>(numbers, FCount);
        return;
      }
    }
  }

  // Whether every number is a float in this narrowing (exactly one, or one
  // it stands for).
  bool Floats(std::span<const double> ANumbers) const {
    return FStandsFor ? AllNumbers(ANumbers, StandsForFloat) : AllNumbers(ANumbers, ExactFloat);
  }
  // ACount numbers were put into the room in the form AForm by others.
  void Took(TForm AForm, size_t ACount) {
    FForm = AForm;
    FCount = ACount;
  }

 private:
  template <class T>
  void Widen(double* ANumbers) const {
    const auto* in = reinterpret_cast<const uint8_t*>(ANumbers);
    for (size_t i = FCount; i-- > 0;) {
      T v;
      std::memcpy(&v, in + i * 4, 4);
      ANumbers[i] = static_cast<double>(v);
    }
  }

  TForm FForm;
  bool FStandsFor;
  size_t FCount = 0;
};

// ---------------------------------------------------------------------------
// TBsonWriter

TBsonWriter::TBsonWriter(TBinaryWriter* AWriter)
    : FWriter(AWriter), FWriterOwner(false), FStream(AWriter->BaseStream()) {}

TBsonWriter::TBsonWriter(TStream* AStream)
    : FWriter(new TBinaryWriter(AStream)), FWriterOwner(true), FStream(AStream) {}

TBsonWriter::~TBsonWriter() {
  if (FState != TState::Closed) {
    try {
      Close();
    } catch (...) {  // a destructor cannot report it
    }
  }
  FRoot.reset();
  if (FWriterOwner) delete FWriter;
}

void TBsonWriter::Rewind() {
  TJsonWriter::Rewind();
  FRoot.reset();
  FParent = nullptr;
  FPropertyName.clear();
}

void TBsonWriter::Close() {
  TJsonWriter::Close();
  FRoot.reset();
  FParent = nullptr;
}

void TBsonWriter::Flush() {
  if (!FRoot) return;
  const int64_t position = FStream->Position();
  int64_t added = 0;
  if (FState == TState::Property && FParent) {
    const int64_t before = FParent->FValuesSize;
    WriteType(btNull);
    added = FParent->FValuesSize - before;
  }
  for (TBsonContainer* c = FParent; c; c = c->FParent) FWriter->Write(uint8_t{0});
  // Sizes from the leaves up, then patched in tree order.
  auto sizeOf = [this](auto& ASelf, TBsonContainer* AContainer) -> int64_t {
    int64_t size = AContainer->FValuesSize + 5;
    for (auto& child : AContainer->FChildren) size += ASelf(ASelf, child.get());
    if (size > std::numeric_limits<int32_t>::max()) throw EJsonWriterException("BSON document larger than 2 GiB");
    FStream->SetPosition(AContainer->FPosition);
    FWriter->Write(static_cast<int32_t>(size));
    return size;
  };
  sizeOf(sizeOf, FRoot.get());
  if (added) FParent->FValuesSize -= added;
  FStream->SetPosition(position);
}

void TBsonWriter::WriteEnd(TJsonToken) {
  if (Top() == 0) Flush();
}

int64_t TBsonWriter::WriteCString(std::string_view AValue) {
  if (AValue.find('\0') != std::string_view::npos)
    throw EJsonWriterException("BSON names and patterns cannot hold a zero byte");
  FWriter->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(AValue.data()), AValue.size()));
  FWriter->Write(uint8_t{0});
  return static_cast<int64_t>(AValue.size()) + 1;
}

int64_t TBsonWriter::WriteStringPayload(std::string_view AValue) {
  if (AValue.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    throw EJsonWriterException("BSON string larger than 2 GiB");
  FWriter->Write(static_cast<int32_t>(AValue.size() + 1));
  FWriter->Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(AValue.data()), AValue.size()));
  FWriter->Write(uint8_t{0});
  return static_cast<int64_t>(AValue.size()) + 5;
}

void TBsonWriter::WriteType(uint8_t AType) {
  FWriter->Write(AType);
  int64_t size = 1;
  if (auto* a = dynamic_cast<TBsonArray*>(FParent)) {
    size += WriteCString(std::to_string(a->FIndex));
    ++a->FIndex;
  } else if (FParent) {
    size += WriteCString(FPropertyName);
  }
  AddSize(size);
}

void TBsonWriter::StartContainer(uint8_t AType, std::unique_ptr<TBsonContainer> AContainer) {
  if (!FParent && FRoot) throw EJsonWriterException("A BSON stream holds one root document");
  if (FParent) WriteType(AType);
  AContainer->FParent = FParent;
  AContainer->FPosition = FStream->Position();
  TBsonContainer* c = AContainer.get();
  if (FParent)
    FParent->FChildren.push_back(std::move(AContainer));
  else
    FRoot = std::move(AContainer);
  FParent = c;
  FWriter->Write(int32_t{0});
}

void TBsonWriter::EndContainer() {
  FWriter->Write(uint8_t{0});
  if (FParent) FParent = FParent->FParent;
}

void TBsonWriter::WriteComment(std::string_view) { throw EJsonWriterException(MsgComment); }
void TBsonWriter::WriteStartConstructor(std::string_view) { throw EJsonWriterException(MsgConstructor); }
void TBsonWriter::WriteRaw(std::string_view) { throw EJsonWriterException(MsgRaw); }
void TBsonWriter::WriteRawValue(std::string_view) { throw EJsonWriterException(MsgRaw); }

void TBsonWriter::WriteStartObject() {
  InternalWriteStart(TJsonToken::StartObject, TJsonContainerType::Object);
  StartContainer(btDocument, std::make_unique<TBsonObject>());
}

void TBsonWriter::WriteStartArray() {
  InternalWriteStart(TJsonToken::StartArray, TJsonContainerType::Array);
  StartContainer(btArray, std::make_unique<TBsonArray>());
}

void TBsonWriter::WriteEndObject() {
  InternalWriteEnd(TJsonContainerType::Object);
  EndContainer();
}

void TBsonWriter::WriteEndArray() {
  InternalWriteEnd(TJsonContainerType::Array);
  EndContainer();
}

void TBsonWriter::WritePropertyName(std::string_view AName) {
  InternalWritePropertyName(AName);
  FPropertyName.assign(AName);
}

void TBsonWriter::WriteNull() {
  InternalWriteValue(TJsonToken::Null);
  WriteType(btNull);
}

void TBsonWriter::WriteUndefined() {
  InternalWriteValue(TJsonToken::Undefined);
  WriteType(btUndefined);
}

void TBsonWriter::WriteMinKey() {
  InternalWriteValue(TJsonToken::MinKey);
  WriteType(btMinKey);
}

void TBsonWriter::WriteMaxKey() {
  InternalWriteValue(TJsonToken::MaxKey);
  WriteType(btMaxKey);
}

void TBsonWriter::WriteValue(std::string_view AValue) {
  if (SkipEmpty(AValue.size())) return;
  InternalWriteValue(TJsonToken::String);
  WriteType(btString);
  AddSize(WriteStringPayload(AValue));
}

void TBsonWriter::WriteCode(std::string_view ACode) {
  InternalWriteValue(TJsonToken::String);
  WriteType(btCode);
  AddSize(WriteStringPayload(ACode));
}

void TBsonWriter::WriteValue(int32_t AValue) {
  InternalWriteValue(TJsonToken::Integer);
  WriteType(btInt32);
  FWriter->Write(AValue);
  AddSize(4);
}

void TBsonWriter::WriteValue(uint32_t AValue) {
  if (AValue > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()))
    WriteValue(static_cast<int64_t>(AValue));
  else
    WriteValue(static_cast<int32_t>(AValue));
}

void TBsonWriter::WriteValue(int64_t AValue) {
  InternalWriteValue(TJsonToken::Integer);
  WriteType(btInt64);
  FWriter->Write(AValue);
  AddSize(8);
}

void TBsonWriter::WriteValue(uint64_t AValue) {
  if (AValue > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    WriteValue(static_cast<double>(AValue));
  else
    WriteValue(static_cast<int64_t>(AValue));
}

void TBsonWriter::WriteValue(double AValue) {
  InternalWriteValue(TJsonToken::Float);
  WriteType(btDouble);
  FWriter->Write(AValue);
  AddSize(8);
}

void TBsonWriter::WriteValue(bool AValue) {
  InternalWriteValue(TJsonToken::Boolean);
  WriteType(btBoolean);
  FWriter->Write(uint8_t{AValue ? uint8_t{1} : uint8_t{0}});
  AddSize(1);
}

void TBsonWriter::WriteValue(const TJsonDateTime& AValue) {
  const int64_t ms = DateTimeToUnix(AValue.Value) * 1000;
  InternalWriteValue(TJsonToken::Date);
  WriteType(btDate);
  FWriter->Write(ms);
  AddSize(8);
}

void TBsonWriter::WriteValue(const TGUID& AValue) {
  TBytes bytes(sizeof(TGUID));
  std::memcpy(bytes.data(), &AValue, sizeof(TGUID));
  WriteValue(bytes, TJsonBinaryType::UUID);
}

void TBsonWriter::WriteValue(const TBytes& AValue, TJsonBinaryType ABinaryType) {
  if (SkipEmpty(AValue.size())) return;
  if (AValue.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() - 8))
    throw EJsonWriterException("BSON binary value larger than 2 GiB");
  InternalWriteValue(TJsonToken::Bytes);
  WriteType(btBinary);
  const bool old = ABinaryType == TJsonBinaryType::BinaryOld;
  const auto n = static_cast<int32_t>(AValue.size());
  FWriter->Write(old ? n + 4 : n);
  FWriter->Write(static_cast<uint8_t>(ABinaryType));
  if (old) FWriter->Write(n);
  FWriter->Write(std::span<const uint8_t>(AValue));
  AddSize(int64_t{n} + 5 + (old ? 4 : 0));
}

void TBsonWriter::WriteValue(const TJsonOid& AValue) {
  InternalWriteValue(TJsonToken::Oid);
  WriteType(btObjectId);
  FWriter->Write(std::span<const uint8_t>(AValue.Bytes, sizeof AValue.Bytes));
  AddSize(12);
}

void TBsonWriter::WriteValue(const TJsonRegEx& AValue) {
  InternalWriteValue(TJsonToken::RegEx);
  WriteType(btRegEx);
  AddSize(WriteCString(AValue.RegEx) + WriteCString(AValue.Options));
}

void TBsonWriter::WriteValue(const TJsonDBRef& AValue) {
  InternalWriteValue(TJsonToken::DBRef);
  WriteType(btDBRef);
  AddSize(WriteStringPayload(AValue.Ref));
  FWriter->Write(std::span<const uint8_t>(AValue.Id.Bytes, sizeof AValue.Id.Bytes));
  AddSize(12);
}

void TBsonWriter::WriteValue(const TJsonCodeWScope& AValue) {
  InternalWriteValue(TJsonToken::CodeWScope);
  WriteType(btCodeWScope);
  const int64_t start = FStream->Position();
  FWriter->Write(int32_t{0});
  WriteStringPayload(AValue.Code);
  const int64_t scope = FStream->Position();
  FWriter->Write(int32_t{0});
  for (const auto& [name, value] : AValue.Scope) {
    FWriter->Write(btString);
    WriteCString(name);
    WriteStringPayload(value);
  }
  FWriter->Write(uint8_t{0});
  const int64_t end = FStream->Position();
  if (end - start > std::numeric_limits<int32_t>::max()) throw EJsonWriterException("BSON code larger than 2 GiB");
  FStream->SetPosition(scope);
  FWriter->Write(static_cast<int32_t>(end - scope));
  FStream->SetPosition(start);
  FWriter->Write(static_cast<int32_t>(end - start));
  FStream->SetPosition(end);
  AddSize(end - start);
}

// ---------------------------------------------------------------------------
// TBsonReader

TBsonReader::TBsonReader(TStream* AStream, bool AReadRootValueAsArray)
    : FStream(AStream), FStreamStart(0), FReadRootValueAsArray(AReadRootValueAsArray) {
  // Memory streams are read in place, files in a view of their pages (as
  // reading would, the stream is left at its end); others (a pipe, a
  // decompression stream: they need not tell their size) as the document
  // is read, into a block of the size its length field gives, and no
  // further: a stream that starts with no document's length (one of
  // endless zeros, say) is refused at once, one that ends before the
  // length as a truncated document.
  if (auto* m = dynamic_cast<TCustomMemoryStream*>(AStream); m && m->Size() >= m->Position()) {
    FStreamStart = m->Position();
    FData = static_cast<const uint8_t*>(m->Memory()) + FStreamStart;
    FSize = static_cast<size_t>(m->Size() - FStreamStart);
  } else if ((FView = TFileView::Of(AStream))) {
    FData = reinterpret_cast<const uint8_t*>(FView->Data());
    FSize = FView->Size();
    AStream->Seek(0, TSeekOrigin::soEnd);
  } else {
    uint8_t head[4];
    const auto got = static_cast<size_t>(ReadAhead(AStream, head, sizeof head));
    int32_t length = 0;
    std::memcpy(&length, head, sizeof length);
    if (got == sizeof head && length >= 5) {
      FPulled = TLargeBlock(static_cast<size_t>(length));
      std::memcpy(FPulled.Data(), head, sizeof head);
      FData = static_cast<const uint8_t*>(FPulled.Data());
      FSize = static_cast<size_t>(length);
      FArrived = got;
      return;
    }
    // Read as the bytes in memory are: no document.
    FOwned.assign(head, head + got);
    FData = FOwned.data();
    FSize = FOwned.size();
  }
  FArrived = FSize;
}

TBsonReader::TBsonReader(TZInflatingBlock* ABody, bool AReadRootValueAsArray)
    : FStream(nullptr),
      FStreamStart(0),
      FArriving(ABody),
      FReadRootValueAsArray(AReadRootValueAsArray) {
  // The body's size is known once it has all arrived: until then the
  // document may take the whole block.
  FData = ABody->Data();
  FSize = ABody->Capacity();
}

void TBsonReader::Arrive(size_t AEnd) {
  if (FArriving) FArrived = FArriving->WaitFor(AEnd);
  if (FPulled.Data() && FArrived < AEnd) {
    // A piece ahead, within the document.
    auto* block = static_cast<uint8_t*>(FPulled.Data());
    const size_t upto = std::min(FSize, std::max(AEnd, FArrived + 65536));
    FArrived += static_cast<size_t>(
        ReadAhead(FStream, block + FArrived, static_cast<int64_t>(std::min(upto, FPulled.Size()) - FArrived)));
  }
  if (FArrived < AEnd) {
    FSize = FArrived;  // the body has ended
    Fail(MsgTruncated);
  }
}

size_t TBsonReader::ZeroAt(size_t AFrom, size_t AEnd) {
  for (size_t from = AFrom; from < AEnd;) {
    const size_t upto = std::min(AEnd, FArrived);
    if (from < upto) {
      if (const void* zero = std::memchr(FData + from, 0, upto - from))
        return static_cast<size_t>(static_cast<const uint8_t*>(zero) - FData);
      from = upto;
    }
    if (from < AEnd) Ensure(std::min(AEnd, from + 65536));
  }
  return AEnd;
}

void TBsonReader::Close() {
  TJsonReader::Close();
  FContexts.clear();
  FBlock = {};
}

void TBsonReader::Rewind() {
  // An inflating body's bytes that were given back are gone.
  if (FArriving && FDiscarded > 0) Fail("Ein bereits freigegebener BSON-Datenstrom kann nicht zur\xC3\xBC" "ckgesetzt werden");
  TJsonReader::Rewind();
  FContexts.clear();
  FBlock = {};
  FPos = 0;
  // A view's pages given back read again from the file.
  if (!FArriving) FDiscarded = FMapped = 0;
}

void TBsonReader::FailContainer() const { Fail(MsgContext); }

size_t TBsonReader::ContainerEnd() const {
  if (FContexts.empty()) return FSize;
  const TContainerContext& c = FContexts.back();
  return static_cast<size_t>(c.Start) + static_cast<size_t>(c.Length) - 1;  // its closing byte
}

void TBsonReader::Need(size_t ACount) {
  const size_t end = ContainerEnd();
  if (FPos > end || end - FPos < ACount) {
    if (FContexts.empty()) Fail(MsgTruncated);
    FailContainer();
  }
  Ensure(FPos + ACount);
}

uint8_t TBsonReader::ReadByte() {
  Need(1);
  return FData[FPos++];
}

int32_t TBsonReader::ReadInt32() {
  Need(4);
  const auto v = LoadLE<int32_t>(FData + FPos);
  FPos += 4;
  return v;
}

int64_t TBsonReader::ReadInt64() {
  Need(8);
  const auto v = LoadLE<int64_t>(FData + FPos);
  FPos += 8;
  return v;
}

double TBsonReader::ReadDouble() {
  Need(8);
  const auto v = LoadLE<double>(FData + FPos);
  FPos += 8;
  return v;
}

namespace {

// Texts are UTF-8; earlier writers passed names of other files' 8-bit code
// pages through unchanged, which are read as Latin-1 (distinct names stay
// distinct). Names are short and nearly always ASCII.
std::string TextOf(const uint8_t* AData, size_t ALength) {
  for (size_t i = 0; i < ALength; ++i)
    if (AData[i] & 0x80) return UTF8OrLatin1(std::string_view(reinterpret_cast<const char*>(AData), ALength));
  return std::string(reinterpret_cast<const char*>(AData), ALength);
}

}  // namespace

std::string TBsonReader::ReadCString() {
  const size_t end = ContainerEnd();
  const size_t zero = ZeroAt(FPos, end);
  if (zero >= end) Fail(MsgTruncated);
  const size_t n = zero - FPos;
  std::string s = TextOf(FData + FPos, n);
  FPos += n + 1;
  return s;
}

void TBsonReader::SkipCString() {
  // Array element names are a few digits: a plain scan beats a library call.
  const size_t end = ContainerEnd();
  const size_t arrived = std::min(end, FArrived);
  size_t p = FPos;
  while (p < arrived && FData[p] != 0) ++p;
  if (p >= arrived) p = ZeroAt(p, end);
  if (p >= end) Fail(MsgTruncated);
  FPos = p + 1;
}

std::string TBsonReader::ReadBsonString() {
  const int32_t length = ReadInt32();
  if (length < 1) Fail("Ung\xC3\xBCltige BSON-Stringl\xC3\xA4nge");
  Need(static_cast<size_t>(length));
  std::string s = TextOf(FData + FPos, static_cast<size_t>(length) - 1);
  FPos += static_cast<size_t>(length);  // the text and its closing byte
  return s;
}

void TBsonReader::PushContext(uint8_t AType) {
  const size_t start = FPos;
  const int32_t length = ReadInt32();
  // The container must fit the bytes of its parent (or of the stream).
  if (length < 5 || static_cast<size_t>(length) > ContainerEnd() - start) {
    if (FContexts.empty()) Fail(MsgTruncated);
    FailContainer();
  }
  SetToken(AType == btDocument ? TJsonToken::StartObject : TJsonToken::StartArray);  // checks the depth
  FContexts.push_back({AType, length, static_cast<int64_t>(start)});
}

std::string TBsonReader::ReadScopeScalar(uint8_t AType) {
  switch (AType) {
    case btDouble: return JsonFloatToStr(ReadDouble());
    case btString:
    case btCode:
    case btSymbol: return ReadBsonString();
    case btBoolean: return ReadByte() ? "true" : "false";
    case btNull:
    case btUndefined: return {};
    case btInt32: return std::to_string(ReadInt32());
    case btTimestamp:
    case btInt64: return std::to_string(ReadInt64());
    case btDocument: Fail(Format(MsgScope, {std::string("StartObject")}));
    case btArray: Fail(Format(MsgScope, {std::string("StartArray")}));
    default: Fail(Format(MsgScope, {std::string("Undefined")}));
  }
}

void TBsonReader::ReadValue(uint8_t AType) {
  ClearValue();
  switch (AType) {
    case btDouble:
      FFloat = ReadDouble();
      SetToken(TJsonToken::Float);
      return;
    case btString:
    case btCode:
    case btSymbol:
      FString = ReadBsonString();
      SetToken(TJsonToken::String);
      return;
    case btDocument:
    case btArray:
      PushContext(AType);
      return;
    case btBinary: {
      int32_t count = ReadInt32();
      if (count < 0) Fail("Ung\xC3\xBCltige BSON-Bin\xC3\xA4rl\xC3\xA4nge");
      const uint8_t subtype = ReadByte();
      Need(static_cast<size_t>(count));
      if (FReadNumberBlocks && subtype >= static_cast<uint8_t>(TBsonNumberBlock::Float32) &&
          subtype <= static_cast<uint8_t>(TBsonNumberBlock::Float64)) {
        const auto kind = static_cast<TBsonNumberBlock>(subtype);
        const size_t width = kind == TBsonNumberBlock::Float64 ? 8 : 4;
        if (static_cast<size_t>(count) % width != 0) {
          char text[96];
          std::snprintf(text, sizeof text, "BSON-Zahlenblock von %d Bytes ist kein Vielfaches von %zu Bytes", count,
                        width);
          Fail(text);
        }
        SetToken(TJsonToken::StartArray);  // checks the depth
        FBlock = {FData + FPos, static_cast<size_t>(count) / width, 0, kind, true};
        FPos += static_cast<size_t>(count);
        return;
      }
      size_t skip = 0;
      if (subtype == static_cast<uint8_t>(TJsonBinaryType::BinaryOld)) {
        const int32_t inner = ReadInt32();
        if (inner < 0 || inner > count - 4) Fail("Ung\xC3\xBCltige BSON-Bin\xC3\xA4rl\xC3\xA4nge");
        skip = static_cast<size_t>(count - 4 - inner);
        count = inner;
      }
      FBytes.assign(FData + FPos, FData + FPos + count);
      FPos += static_cast<size_t>(count) + skip;
      FBinaryType = static_cast<TJsonBinaryType>(subtype);
      SetToken(TJsonToken::Bytes);
      return;
    }
    case btUndefined: SetToken(TJsonToken::Undefined); return;
    case btObjectId:
      Need(12);
      std::memcpy(FOid.Bytes, FData + FPos, 12);
      FPos += 12;
      SetToken(TJsonToken::Oid);
      return;
    case btBoolean:
      FBoolean = ReadByte() != 0;
      SetToken(TJsonToken::Boolean);
      return;
    case btDate: {
      const int64_t seconds = ReadInt64() / 1000;
      try {
        FFloat = UnixToDateTime(seconds);
      } catch (const EConvertError&) {
        Fail("BSON-Datum au\xC3\x9F" "erhalb des g\xC3\xBCltigen Bereichs");
      }
      SetToken(TJsonToken::Date);
      return;
    }
    case btNull: SetToken(TJsonToken::Null); return;
    case btRegEx:
      FRegEx.RegEx = ReadCString();
      FRegEx.Options = ReadCString();
      SetToken(TJsonToken::RegEx);
      return;
    case btDBRef:
      FDBRef.Ref = ReadBsonString();
      Need(12);
      std::memcpy(FDBRef.Id.Bytes, FData + FPos, 12);
      FPos += 12;
      SetToken(TJsonToken::DBRef);
      return;
    case btCodeWScope: {
      (void)ReadInt32();  // total length, bounded by the reads below
      FCodeWScope.Code = ReadBsonString();
      FCodeWScope.Scope.clear();
      const size_t start = FPos;
      const int32_t length = ReadInt32();
      if (length < 5 || static_cast<size_t>(length) > ContainerEnd() - start) FailContainer();
      const size_t end = start + static_cast<size_t>(length) - 1;
      // The scope's elements are read within the scope's own bounds.
      FContexts.push_back({btDocument, length, static_cast<int64_t>(start)});
      while (FPos < end) {
        const uint8_t type = ReadByte();
        std::string name = ReadCString();
        FCodeWScope.Scope.emplace_back(std::move(name), ReadScopeScalar(type));
      }
      FContexts.pop_back();
      if (FPos != end) FailContainer();
      Ensure(FPos + 1);
      if (FData[FPos++] != 0) Fail(MsgEndOfObject);
      SetToken(TJsonToken::CodeWScope);
      return;
    }
    case btInt32:
      FInteger = ReadInt32();
      SetToken(TJsonToken::Integer);
      return;
    case btTimestamp:
    case btInt64:
      FInteger = ReadInt64();
      SetToken(TJsonToken::Integer);
      return;
    case btMaxKey: SetToken(TJsonToken::MaxKey); return;
    case btMinKey: SetToken(TJsonToken::MinKey); return;
    default: {
      char text[64];
      std::snprintf(text, sizeof text, "Unbekannter BSON-Elementtyp $%.2X", AType);
      Fail(text);
    }
  }
}

double TBsonReader::BlockNumber(size_t AIndex) const {
  switch (FBlock.Kind) {
    case TBsonNumberBlock::Float32: return LoadLE<float>(FBlock.Data + AIndex * 4);
    case TBsonNumberBlock::UInt32: return LoadLE<uint32_t>(FBlock.Data + AIndex * 4);
    case TBsonNumberBlock::Float64: break;
  }
  return LoadLE<double>(FBlock.Data + AIndex * 8);
}

bool TBsonReader::ReadInternal() {
  if (FBlock.Active) {  // a number block's numbers, then its end
    ClearValue();
    if (FBlock.Next < FBlock.Count) {
      FFloat = BlockNumber(FBlock.Next++);
      SetToken(TJsonToken::Float);
    } else {
      FBlock.Active = false;
      SetToken(TJsonToken::EndArray);
    }
    return true;
  }
  switch (FState) {
    case TState::Start:
      if (FSize == 0 && FPos == 0) return false;
      ClearValue();
      PushContext(FReadRootValueAsArray ? btArray : btDocument);
      return true;
    case TState::Property:
      ReadValue(FCurrentElementType);
      return true;
    case TState::ObjectStart:
    case TState::ArrayStart:
    case TState::PostValue: {
      if (FContexts.empty()) return false;
      const TContainerContext& c = FContexts.back();
      const size_t position = FPos - static_cast<size_t>(c.Start);
      if (position > static_cast<size_t>(c.Length) - 1) FailContainer();
      Ensure(FPos + 1);
      if (position == static_cast<size_t>(c.Length) - 1) {
        if (FData[FPos++] != 0) Fail(MsgEndOfObject);
        const uint8_t type = c.Type;
        FContexts.pop_back();
        if (FContexts.empty()) {  // the document has ended: no more arrays to read
          FScratch = {};
          // Nor bytes of a view, whose pages read as the file holds them
          // should anything read them again.
          if (FView) {
            FView->Discard(reinterpret_cast<const char*>(FData + FDiscarded), FPos - FDiscarded);
            FDiscarded = FPos;
          }
        }
        DiscardRead();
        ClearValue();
        SetToken(type == btDocument ? TJsonToken::EndObject : TJsonToken::EndArray);
        return true;
      }
      FCurrentElementType = FData[FPos++];  // before the closing byte, so within the container
      if (c.Type == btDocument) {
        std::string name = ReadCString();
        ClearValue();
        FString = std::move(name);
        SetToken(TJsonToken::PropertyName);
      } else {
        SkipCString();  // an array element's name is its index: not kept
        ReadValue(FCurrentElementType);
      }
      return true;
    }
    case TState::Object:
    case TState::Array:
      throw EArgumentOutOfRangeException("BSON reader state out of range");
    default:
      return false;
  }
}

bool TBsonReader::ReadNumberBlock(TJsonNumberBlock& ABlock) {
  if (!FBlock.Active) {
    size_t count = 0;
    TNarrowing narrowing(true, FNarrowFloats);
    if (!ScanDoubles(count, narrowing)) return false;
    // The narrowest form that holds every number exactly, as the scan left
    // them: integers, else floats (or what stand for them, when the reader
    // narrows such), else doubles.
    auto* out = static_cast<uint8_t*>(FScratch.Data());
    TJsonNumberKind kind = TJsonNumberKind::Float64;
    if (narrowing.Form() == TNarrowing::TForm::UInt32)
      kind = TJsonNumberKind::UInt32;
    else if (narrowing.Form() == TNarrowing::TForm::Float32)
      kind = TJsonNumberKind::Float32;
    // An empty array reads as ever: a block of no numbers. Whoever keeps
    // the block takes the room over when the numbers fill it (as they do
    // when the elements are named by their index), else copies them out at
    // their size and the room is kept for the next array.
    ABlock = {count ? out : FData, count, kind, true, count ? &FScratch : nullptr};
    DiscardRead();
    return true;
  }
  if (FTokenType != TJsonToken::StartArray || FBlock.Next != 0) return false;
  // The block's bytes were checked to lie within its container.
  ABlock.Data = FBlock.Data;
  ABlock.Count = FBlock.Count;
  ABlock.Scratch = false;
  switch (FBlock.Kind) {
    case TBsonNumberBlock::Float32: ABlock.Kind = TJsonNumberKind::Float32; break;
    case TBsonNumberBlock::UInt32: ABlock.Kind = TJsonNumberKind::UInt32; break;
    case TBsonNumberBlock::Float64: ABlock.Kind = TJsonNumberKind::Float64; break;
  }
  FBlock.Active = false;
  ClearValue();
  SetToken(TJsonToken::EndArray);
  return true;
}

uint8_t* TBsonReader::Room(size_t ABytes, size_t AKeep, size_t ALimit) {
  if (ABytes > FScratch.Size()) {
    // Twice as large (the numbers may have widened to doubles), never more
    // than the array can hold.
    TLargeBlock room(std::max(ABytes, std::min(FScratch.Size() * 2, ALimit)));
    if (AKeep) std::memcpy(room.Data(), FScratch.Data(), AKeep);
    FScratch = std::move(room);
  }
  return static_cast<uint8_t*>(FScratch.Data());
}

void TBsonReader::MapAhead(size_t APos) {
  constexpr size_t Window = size_t{2} << 20;
  if (!FView || APos + Window / 2 <= FMapped) return;
  const size_t from = std::max(FMapped, APos);
  const size_t to = std::min(FSize, APos + Window);
  if (to > from) FView->MapAhead(reinterpret_cast<const char*>(FData + from), to - from);
  FMapped = to;
}

void TBsonReader::DiscardRead() {
  constexpr size_t Step = size_t{4} << 20;
  MapAhead(FPos);
  // A number block being read lies before the position.
  if ((!FView && !FArriving) || FBlock.Active || FPos - FDiscarded < Step) return;
  if (FView)
    FView->Discard(reinterpret_cast<const char*>(FData + FDiscarded), FPos - FDiscarded);
  else
    FArriving->Release(FPos);
  // The page the position lies in is given back with the next step.
  FDiscarded = FPos - std::min<size_t>(FPos, 4096);
}

bool TBsonReader::ReadFloatArray(std::vector<double>& ANumbers) {
  if (FBlock.Active) {
    if (FTokenType != TJsonToken::StartArray || FBlock.Next != 0) return false;
    // The block's bytes are in the data: they bound what is allocated, and
    // the numbers go straight into the new storage.
    const uint8_t* p = FBlock.Data;
    switch (FBlock.Kind) {
      case TBsonNumberBlock::Float32:
        ANumbers.assign(TLEIterator<float>{p}, TLEIterator<float>{p + FBlock.Count * 4});
        break;
      case TBsonNumberBlock::UInt32:
        ANumbers.assign(TLEIterator<uint32_t>{p}, TLEIterator<uint32_t>{p + FBlock.Count * 4});
        break;
      case TBsonNumberBlock::Float64:
        ANumbers.assign(TLEIterator<double>{p}, TLEIterator<double>{p + FBlock.Count * 8});
        break;
    }
    FBlock.Active = false;
    ClearValue();
    SetToken(TJsonToken::EndArray);
    return true;
  }
  size_t count = 0;
  TNarrowing doubles(false);
  if (!ScanDoubles(count, doubles)) return false;
  const auto* numbers = static_cast<const double*>(FScratch.Data());
  ANumbers.assign(numbers, numbers + count);
  return true;
}

bool TBsonReader::ScanIndexNamed(size_t ACount, TNarrowing& ANarrowing) {
  using TForm = TNarrowing::TForm;
  constexpr size_t Piece = ScanPiece;
  const size_t pieces = (ACount + Piece - 1) / Piece;
  const size_t threads = std::min<size_t>({pieces, MaxScanThreads, std::thread::hardware_concurrency()});
  if (threads < 2 || FScratch.Size() < ACount * 4) return false;
  auto* const out = static_cast<uint8_t*>(FScratch.Data());
  const uint8_t* const data = FData + FPos;
  std::vector<TForm> forms(pieces, TForm::UInt32);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto work = [&]() noexcept {
    double run[NumberRun];
    for (size_t k; !failed && (k = next++) < pieces;) {
      const size_t first = k * Piece, last = std::min(ACount, first + Piece);
      const size_t from = IndexNamedOffset(first);
      if (FView) FView->MapAhead(reinterpret_cast<const char*>(data + from), IndexNamedOffset(last) - from);
      const uint8_t* q = data + from;
      size_t digits = 1, nextDigit = 10;
      while (nextDigit <= first) {
        ++digits;
        nextDigit *= 10;
      }
      TForm form = TForm::UInt32;
      for (size_t i = first; i < last && !failed;) {
        // A run of elements, each with its type byte and its name's zero
        // byte where its index puts them.
        const size_t start = i, runEnd = std::min(last, i + NumberRun);
        bool named = true;
        while (i < runEnd) {
          if (i == nextDigit) {
            ++digits;
            nextDigit *= 10;
          }
          const size_t stride = digits + 10;
          const auto zeroBit = static_cast<int>(digits * 8 + 7);
          const size_t to = std::min(runEnd, nextDigit);
          for (; i < to; ++i, q += stride) {
            __builtin_prefetch(q + 1024);
            uint64_t w;
            std::memcpy(&w, q + 1, 8);
            const uint64_t zeros = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
            named &= (q[0] == btDouble) & (std::countr_zero(zeros) == zeroBit);
            run[i - start] = LoadLE<double>(q + 2 + digits);
          }
        }
        const std::span<const double> numbers(run, i - start);
        uint8_t* const at = out + start * 4;
        if (named && form == TForm::UInt32 && AllNumbers(numbers, WholeUInt32)) {
          NarrowTo<uint32_t>(run, numbers.size(), at);
        } else if (named && ANarrowing.Floats(numbers) &&
                   (form == TForm::Float32 || IntegersToFloats(out + first * 4, start - first))) {
          form = TForm::Float32;
          NarrowTo<float>(run, numbers.size(), at);
        } else {
          failed = true;
        }
      }
      forms[k] = form;
    }
  };
  RunOnThreads(threads, work);
  if (failed) return false;
  // Pieces of whole numbers among pieces of floats become floats.
  const bool floats = std::find(forms.begin(), forms.end(), TForm::Float32) != forms.end();
  if (floats)
    for (size_t k = 0; k < pieces; ++k)
      if (forms[k] == TForm::UInt32) {
        const size_t first = k * Piece, last = std::min(ACount, first + Piece);
        if (!IntegersToFloats(out + first * 4, last - first)) return false;
      }
  ANarrowing.Took(floats ? TForm::Float32 : TForm::UInt32, ACount);
  return true;
}

bool TBsonReader::ScanDoubles(size_t& ACount, TNarrowing& ANarrowing) {
  if (FTokenType != TJsonToken::StartArray || FContexts.empty() || FContexts.back().Type != btArray) return false;
  const size_t end = ContainerEnd();  // the closing byte, within the data
  if (FPos > end) return false;
  Ensure(FPos + 1);
  if (FPos < end && FData[FPos] != btDouble) return false;
  // Each element takes at least its type byte, an empty name and 8 bytes:
  // the array's own bytes bound the numbers it holds, and the room they
  // take. The room asked for first is what the numbers take when the
  // elements are named by their index and stay in the form they start in;
  // it grows when not.
  const size_t most = (end - FPos) / 10 * 8;
  Room(std::min(most, IndexNamedCount(end - FPos) * ANarrowing.Width()), 0, most);
  const auto room = [this, most](size_t ABytes, size_t AKeep) { return Room(ABytes, AKeep, most); };
  // The numbers of a run, before they are narrowed into the room.
  constexpr size_t Run = NumberRun;
  double run[Run];
  size_t inRun = 0;
  size_t count = 0;
  size_t p = FPos;
  // A long array that is all there, its elements named by their index as
  // writers name them, is read by several threads.
  if (const size_t n = IndexNamedCount(end - FPos);
      ANarrowing.Form() == TNarrowing::TForm::UInt32 && FArrived >= end && end - FPos >= ThreadedScanBytes &&
      n < 10'000'000 && IndexNamedOffset(n) == end - FPos && ScanIndexNamed(n, ANarrowing)) {
    count = n;
    p = end;
  }
  // Writers name the elements by their index: the name of element n is
  // expected to take Digits bytes, so that where the next element starts
  // is known before this one is looked at. Any other name is found byte
  // by byte.
  size_t digits = 1, nextDigit = 10;
  // An inflating body is read as it arrives, asked for a MiB ahead each
  // half MiB (which lets its thread run ahead), each element looked at
  // with Margin bytes of it there.
  constexpr size_t Margin = 64, Piece = size_t{1} << 20;
  size_t arrived = std::min(end, FArrived);
  size_t asked = arrived;
  const auto more = [&](size_t AEnd) {
    asked = std::min(end, AEnd);
    Arrive(asked);  // asked even when it is there: that lets the thread run on
    arrived = std::min(end, FArrived);
  };
  while (p < end) {
    if (inRun == Run) {
      ANarrowing.Add(run, inRun, room);
      inRun = 0;
      MapAhead(p);
    }
    if ((arrived - p < Margin || p + Piece / 2 > asked) && asked < end) more(p + Piece);
    if (count == nextDigit) {
      ++digits;
      nextDigit *= 10;
    }
    if (digits <= 7) {
      // The elements of names of this length that lie wholly in the bytes
      // there (and before the next ask), with a fixed stride: each has its
      // type byte and its name's zero byte where expected, no zero byte
      // before it (the lowest byte flagged is the name's first zero byte).
      const size_t stride = digits + 10;
      const size_t limit = asked < end ? std::min(arrived, asked - std::min(asked, Piece / 2) + stride) : end;
      const size_t elements = limit > p ? std::min({(limit - p) / stride, nextDigit - count, Run - inRun}) : 0;
      // (With Margin bytes there, the next ask half a Piece away and room
      // in the run, they include the element at p.)
      const uint8_t* q = FData + p;
      const auto zeroBit = static_cast<int>(digits * 8 + 7);
      size_t k = 0;
      for (; k < elements; ++k, q += stride) {
        __builtin_prefetch(q + 1024);
        uint64_t w;
        std::memcpy(&w, q + 1, 8);
        const uint64_t zeros = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
        if ((q[0] != btDouble) | (std::countr_zero(zeros) != zeroBit)) break;
        run[inRun + k] = LoadLE<double>(q + 2 + digits);
      }
      count += k;
      inRun += k;
      p += k * stride;
      if (k > 0) continue;
    }
    if (FData[p] != btDouble) return false;
    ++p;
    for (;;) {
      while (p < arrived && FData[p] != 0) ++p;
      if (p < arrived || arrived == end) break;
      more(p + Piece);
    }
    if (end - p < 9) return false;  // the name's zero byte and the double
    if (arrived - p < 9) more(p + Piece);
    run[inRun++] = LoadLE<double>(FData + p + 1);
    ++count;
    p += 9;
  }
  Ensure(end + 1);
  if (FData[end] != 0) return false;
  ANarrowing.Add(run, inRun, room);
  ACount = count;
  FPos = end + 1;
  FContexts.pop_back();
  ClearValue();
  SetToken(TJsonToken::EndArray);
  return true;
}

void TBsonReader::Skip() {
  if (FTokenType == TJsonToken::PropertyName) {
    switch (FCurrentElementType) {
      case btString:
      case btCode:
      case btSymbol: {
        const int32_t length = ReadInt32();
        if (length < 1) Fail("Ung\xC3\xBCltige BSON-Stringl\xC3\xA4nge");
        Need(static_cast<size_t>(length));
        FPos += static_cast<size_t>(length);
        ClearValue();
        SetToken(TJsonToken::String, false);
        break;
      }
      case btBinary: {
        const int32_t count = ReadInt32();
        if (count < 0) Fail("Ung\xC3\xBCltige BSON-Bin\xC3\xA4rl\xC3\xA4nge");
        Need(static_cast<size_t>(count) + 1);
        FPos += static_cast<size_t>(count) + 1;
        ClearValue();
        SetToken(TJsonToken::Bytes, false);
        break;
      }
      case btCodeWScope: {
        const size_t start = FPos;
        const int32_t length = ReadInt32();
        if (length < 4 || static_cast<size_t>(length) > ContainerEnd() - start) FailContainer();
        FPos = start + static_cast<size_t>(length);
        ClearValue();
        SetToken(TJsonToken::CodeWScope, false);
        break;
      }
      default:
        Read();
        break;
    }
  }
  if (FBlock.Active) {
    if (FTokenType == TJsonToken::StartArray) FBlock.Next = FBlock.Count;  // the next read ends it
    return;
  }
  if (FTokenType == TJsonToken::StartObject || FTokenType == TJsonToken::StartArray) {
    FPos = ContainerEnd();  // the next read consumes the closing byte
  }
}

}  // namespace Korvane
