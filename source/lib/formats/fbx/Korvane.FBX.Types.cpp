#include "lib/formats/fbx/Korvane.FBX.Types.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/objects/Tasks.h"
#include "platform/rtl/FileView.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/StreamRest.h"
#include "platform/rtl/Strings.h"
#include "platform/rtl/Unicode.h"
#include "platform/rtl/ZLib.h"

namespace Korvane {

// ===========================================================================
// Properties

Integer TFBXProperty::ElementSize(char ACode) {
  switch (ACode) {
    case 'f':
    case 'i':
      return 4;
    case 'd':
    case 'l':
      return 8;
    case 'b':
    case 'c':
      return 1;
    default:
      return 0;
  }
}

bool TFBXProperty::IsArray() const { return ElementSize(Data.TypeCode) != 0; }

namespace {

template <class T>
T Load(const TFBXBytes& AData, size_t AOffset = 0) {
  T v{};
  if (AOffset + sizeof(T) <= AData.size()) std::memcpy(&v, AData.data() + AOffset, sizeof(T));
  return v;
}

// Elements of an array property, never more than its data holds.
template <class T>
size_t Elements(const TFBXPropertyRecord& AData) {
  return std::min<size_t>(AData.ArrayType.ArrayLength, AData.Data.size() / sizeof(T));
}

template <class TOut, class TIn>
std::vector<TOut> Convert(const TFBXPropertyRecord& AData) {
  const size_t n = Elements<TIn>(AData);
  std::vector<TOut> out(n);
  if constexpr (std::is_same_v<TOut, TIn>) {
    if (n) std::memcpy(out.data(), AData.Data.data(), n * sizeof(TIn));
  } else {
    const uint8_t* p = AData.Data.data();
    for (size_t i = 0; i < n; ++i) {
      TIn v;
      std::memcpy(&v, p + i * sizeof(TIn), sizeof(TIn));
      out[i] = static_cast<TOut>(v);
    }
  }
  return out;
}

}  // namespace

TValue TFBXProperty::Value() const {
  switch (Data.TypeCode) {
    case 'C':
      return TValue::From(Load<uint8_t>(Data.Data) != 0);
    case 'Y':
      return TValue::From(Load<int16_t>(Data.Data));
    case 'I':
      return TValue::From(Load<int32_t>(Data.Data));
    case 'F':
      return TValue::From(Load<float>(Data.Data));
    case 'D':
      return TValue::From(Load<double>(Data.Data));
    case 'L':
      return TValue::From(Load<int64_t>(Data.Data));
    case 'S':
      return TValue::From(AsText());
    default:
      return TValue();
  }
}

void TFBXProperty::SetValue(const TValue& AValue) {
  if (AValue.Kind() != tkUString && AValue.Kind() != tkChar)
    throw Exception("failed to modify FBX property value - unsupported type");
  const std::string text = AValue.AsString();
  Data.Data.assign(text.begin(), text.end());
  Data.Size = static_cast<UInt32>(text.size());
}

std::string TFBXProperty::AsText() const {
  if (Data.TypeCode != 'S' && Data.TypeCode != 'R') return {};
  const std::string_view bytes(reinterpret_cast<const char*>(Data.Data.data()), Data.Data.size());
  // Older exporters write names in the system's 8-bit code page: taken as
  // Latin-1, they stay distinct and become UTF-8 like every other text.
  if (Data.TypeCode == 'S') return UTF8OrLatin1(bytes);
  return std::string(bytes);
}

Int64 TFBXProperty::AsInt64() const {
  switch (Data.TypeCode) {
    case 'C':
      return Load<uint8_t>(Data.Data) != 0;
    case 'Y':
      return Load<int16_t>(Data.Data);
    case 'I':
      return Load<int32_t>(Data.Data);
    case 'L':
      return Load<int64_t>(Data.Data);
    case 'F':
    case 'D': {
      const Double d = AsDouble();
      // Out of range and NaN give 0 rather than undefined behaviour.
      return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<Int64>(d) : 0;
    }
    default:
      return 0;
  }
}

Double TFBXProperty::AsDouble() const {
  switch (Data.TypeCode) {
    case 'F':
      return Load<float>(Data.Data);
    case 'D':
      return Load<double>(Data.Data);
    case 'C':
    case 'Y':
    case 'I':
    case 'L':
      return static_cast<Double>(AsInt64());
    default:
      return 0;
  }
}

std::vector<Single> TFBXProperty::ToSingles() const {
  Settle();
  if (Data.TypeCode == 'f') return Convert<Single, float>(Data);
  if (Data.TypeCode == 'd') return Convert<Single, double>(Data);
  return {};
}

std::vector<Integer> TFBXProperty::ToIntegers() const {
  Settle();
  if (Data.TypeCode == 'i') return Convert<Integer, int32_t>(Data);
  if (Data.TypeCode == 'l') return Convert<Integer, int64_t>(Data);
  return {};
}

std::vector<Int64> TFBXProperty::ToInt64s() const {
  Settle();
  if (Data.TypeCode == 'l') return Convert<Int64, int64_t>(Data);
  if (Data.TypeCode == 'i') return Convert<Int64, int32_t>(Data);
  return {};
}

TFBXIndexArray TFBXProperty::Indices() const {
  Settle();
  return ArrivingIndices();
}

TFBXIndexArray TFBXProperty::ArrivingIndices() const {
  if (Data.TypeCode == 'l') return {Data.Data.data(), Elements<int64_t>(Data), true};
  if (Data.TypeCode == 'i') return {Data.Data.data(), Elements<int32_t>(Data), false};
  return {};
}

TFBXFloatArray TFBXProperty::Floats() const {
  Settle();
  return ArrivingFloats();
}

TFBXFloatArray TFBXProperty::ArrivingFloats() const {
  if (Data.TypeCode == 'd') return {Data.Data.data(), Elements<double>(Data), true};
  if (Data.TypeCode == 'f') return {Data.Data.data(), Elements<float>(Data), false};
  return {};
}

namespace {

// AStride Singles of an f or d array per item, in place.
template <class TItem, size_t AStride, class TMake>
bool ToItems(const TFBXPropertyRecord& AData, std::vector<TItem>& AItems, TMake AMake) {
  AItems.clear();
  Single v[AStride];
  auto run = [&]<class TIn>(TIn) {
    const size_t n = Elements<TIn>(AData) / AStride;
    AItems.reserve(n);
    const uint8_t* p = AData.Data.data();
    for (size_t i = 0; i < n; ++i) {
      for (size_t k = 0; k < AStride; ++k) {
        TIn x;
        std::memcpy(&x, p + (i * AStride + k) * sizeof(TIn), sizeof(TIn));
        v[k] = static_cast<Single>(x);
      }
      AItems.push_back(AMake(v));
    }
  };
  if (AData.TypeCode == 'd')
    run(double{});
  else if (AData.TypeCode == 'f')
    run(float{});
  else
    return false;
  return true;
}

}  // namespace

bool TFBXProperty::ToPoints(std::vector<TPoint3D>& APoints) const {
  Settle();
  return ToItems<TPoint3D, 3>(Data, APoints, [](const Single* V) { return TPoint3D{V[0], V[1], V[2]}; });
}

bool TFBXProperty::ToPointFs(std::vector<TPointF>& APoints) const {
  Settle();
  return ToItems<TPointF, 2>(Data, APoints, [](const Single* V) { return TPointF{V[0], V[1]}; });
}

void TFBXProperty::Release() {
  // An array that failed keeps its error for the load's end.
  if (Arrival) Arrival->Settle();
  TFBXBytes().swap(Data.Data);
  Data.ArrayType.ArrayLength = 0;
}

void TFBXProperty::DiscardRead(size_t AOffset, size_t ACount) {
  if (AOffset < Data.Data.size())
    DiscardBlockBytes(Data.Data.data(), Data.Data.capacity(), AOffset, std::min(ACount, Data.Data.size() - AOffset));
}

void TFBXProperty::Settle() const {
  if (!Arrival) return;
  Arrival->Settle();
  if (Arrival->Error) std::rethrow_exception(Arrival->Error);
}

size_t TFBXProperty::Arrived(size_t ABytes) const {
  const size_t size = Data.Data.size();
  if (Arrival && !Arrival->Settled && ABytes <= size) {
    try {
      // A MiB more than asked for: the waits come once per MiB read.
      const size_t got = Arrival->Block->WaitFor(std::min(size, ABytes + (size_t{1} << 20)));
      // Once all is there, its thread and the file bytes it kept go.
      if (got >= ABytes && got < size) return got;
    } catch (const EZDecompressionError&) {
      // Settling keeps and raises the error.
    }
  }
  Settle();
  return size;
}

std::unique_ptr<TJSONObject> TFBXProperty::ToJSON() const {
  Settle();
  auto o = std::make_unique<TJSONObject>();
  o->AddPair("TypeCode", std::string_view(&Data.TypeCode, 1));
  if (Data.TypeCode == 'S' || Data.TypeCode == 'R') o->AddPair("Size", static_cast<int64_t>(Data.Size));
  if (IsArray()) {
    auto a = std::make_unique<TJSONObject>();
    a->AddPair("ArrayLength", static_cast<int64_t>(Data.ArrayType.ArrayLength));
    a->AddPair("Encoding", static_cast<int64_t>(Data.ArrayType.Encoding));
    a->AddPair("CompressedLength", static_cast<int64_t>(Data.ArrayType.CompressedLength));
    o->AddPair("ArrayType", std::move(a));
  }
  auto arr = std::make_unique<TJSONArray>();
  switch (Data.TypeCode) {
    case 'C':
      o->AddPair("Data", AsInt64() != 0);
      return o;
    case 'D':
    case 'F':
      o->AddPair("Data", AsDouble());
      return o;
    case 'I':
    case 'L':
    case 'Y':
      o->AddPair("Data", static_cast<int64_t>(AsInt64()));
      return o;
    case 'S':
      o->AddPair("Data", AsText());
      return o;
    case 'R':
      for (uint8_t b : Data.Data) arr->Add(static_cast<int32_t>(b));
      break;
    case 'b':
      for (size_t i = 0; i < Elements<uint8_t>(Data); ++i) arr->Add(Data.Data[i] != 0);
      break;
    case 'c':
      for (size_t i = 0; i < Elements<uint8_t>(Data); ++i) arr->Add(static_cast<int32_t>(Data.Data[i]));
      break;
    case 'f':
    case 'd':
      for (Single v : ToSingles()) arr->Add(static_cast<double>(v));
      break;
    case 'i':
    case 'l':
      for (Int64 v : ToInt64s()) arr->Add(static_cast<int64_t>(v));
      break;
    default:
      break;
  }
  o->AddPair("Data", std::move(arr));
  return o;
}

// ===========================================================================
// Values of "P" entries

Double TFBXValue::AsFloat() const {
  switch (Kind) {
    case TKind::Boolean:
    case TKind::Integer:
      return static_cast<Double>(Int);
    case TKind::Float:
      return Float;
    case TKind::Empty:
      return 0;
    default:
      throw EInvalidCast("Invalid class typecast");
  }
}

Int64 TFBXValue::AsInt64() const {
  if (Kind == TKind::Boolean || Kind == TKind::Integer) return Int;
  if (Kind == TKind::Empty) return 0;
  throw EInvalidCast("Invalid class typecast");
}

std::string TFBXValue::AsString() const {
  if (Kind == TKind::Text || Kind == TKind::Empty) return Text;
  throw EInvalidCast("Invalid class typecast");
}

TAlphaColorF TFBXValue::AsColor() const {
  if (Kind == TKind::Color) return Color;
  if (Kind == TKind::Empty) return TAlphaColorF{0, 0, 0, 0};
  throw EInvalidCast("Invalid class typecast");
}

TPoint3D TFBXValue::AsPoint() const {
  if (Kind == TKind::Point || Kind == TKind::Empty) return {Vector.X, Vector.Y, Vector.Z};
  throw EInvalidCast("Invalid class typecast");
}

TVector3D TFBXValue::AsVector() const {
  if (Kind == TKind::Vector || Kind == TKind::Empty) return Vector;
  throw EInvalidCast("Invalid class typecast");
}

// ===========================================================================
// Reading

void TFBXNodeReader::Need(UInt64 ACount, const char* AWhat) const {
  if (ACount > FLimit - FPos)
    throw Exception(Format("unexpected end of FBX data reading %s at offset %d", {std::string(AWhat),
                                                                                  static_cast<int64_t>(FPos)}));
}

const uint8_t* TFBXNodeReader::Take(size_t ACount, const char* AWhat) {
  Need(ACount, AWhat);
  const uint8_t* p = FData + FPos;
  FPos += ACount;
  return p;
}

TFBXNodeFixedRecord TFBXNodeReader::ReadFixedRecord() {
  TFBXNodeFixedRecord r;
  if (FVersion >= 7500) {
    const uint8_t* p = Take(25, "node record");
    std::memcpy(&r.EndOffset, p, 8);
    std::memcpy(&r.NumProperties, p + 8, 8);
    std::memcpy(&r.PropertyListLength, p + 16, 8);
    r.NameLength = p[24];
  } else {
    const uint8_t* p = Take(13, "node record");
    UInt32 v[3];
    std::memcpy(v, p, 12);
    r.EndOffset = v[0];
    r.NumProperties = v[1];
    r.PropertyListLength = v[2];
    r.NameLength = p[12];
  }
  return r;
}

void TFBXNodeReader::CheckEndOffset(const TFBXNodeFixedRecord& ARecord, size_t ARecordStart) const {
  // Every record must advance: its end lies past its start and past what
  // was read of it (fixed part and name), and within the enclosing node.
  if (ARecord.EndOffset <= ARecordStart || ARecord.EndOffset < FPos || ARecord.EndOffset > FLimit)
    throw Exception(Format("invalid end offset %d of FBX node record at offset %d",
                           {static_cast<int64_t>(std::min<UInt64>(ARecord.EndOffset, INT64_MAX)),
                            static_cast<int64_t>(ARecordStart)}));
}

TFBXArrival::TFBXArrival(TFBXProperty* AProperty, std::span<const uint8_t> APacked, size_t ABytes,
                         std::shared_ptr<const void> ASource, const TFileView* AView)
    : Property(AProperty),
      Bytes(ABytes),
      Source(std::move(ASource)),
      View(AView),
      Block(std::make_unique<TZInflatingBlock>(APacked, AProperty->Data.Data.data(), ABytes, 15)) {}

TFBXArrival::~TFBXArrival() = default;

void TFBXArrival::Settle() {
  if (Settled) return;
  try {
    const int64_t got = Block->Finish();
    if (View) View->CheckUnchanged();
    if (got < 0) ZRaiseLimit(static_cast<int64_t>(Bytes));
    if (static_cast<size_t>(got) != Bytes) throw EZDecompressionError("compressed FBX array shorter than its element count");
  } catch (...) {
    Error = std::current_exception();
    // A file changed meanwhile may be why inflating its bytes failed.
    try {
      if (View) View->CheckUnchanged();
    } catch (...) {
      Error = std::current_exception();
    }
  }
  Block.reset();
  Source.reset();
  View = nullptr;
  Settled = true;
}

TFBXNodeTree::~TFBXNodeTree() {
  // The threads stop before the storage they write and the bytes they read go.
  Arrivals.clear();
}

void TFBXNodeTree::SettleArrays() {
  std::exception_ptr first;
  for (auto& a : Arrivals) {
    a->Settle();
    if (!a->Error) continue;
    // (Views of it may be read until here.)
    TFBXBytes().swap(a->Property->Data.Data);
    if (!first) first = a->Error;
  }
  if (first) std::rethrow_exception(first);
}

void TFBXNodeTree::SettleArrived() {
  for (auto& a : Arrivals)
    if (!a->Settled && a->Block->Ended()) a->Settle();
}

void TFBXNodeReader::AddInflation(TFBXNode* ANode, size_t AProperty, const uint8_t* APacked, size_t APackedSize,
                                  size_t ABytes) {
  FInflations.push_back(TFBXInflation{ANode, AProperty, APacked, APackedSize, ABytes, false, nullptr});
}

void TFBXNodeReader::InflatePending(bool AMayDefer) {
  if (FInflations.empty()) return;
  std::vector<TFBXInflation> jobs;
  jobs.swap(FInflations);
  // The largest arrays are left arriving on threads of their own while the
  // model is built; the others are inflated here. The arrivals of this node
  // are kept beside its jobs, for the order of their failures.
  std::vector<std::pair<size_t, TFBXArrival*>> arriving;  // job index, arrival
  // The node goes with any failure here, and its arrivals with it: their
  // threads are ended and they leave the tree.
  struct TDropOnFailure {
    TFBXNodeTree& Tree;
    std::vector<std::pair<size_t, TFBXArrival*>>& Arriving;
    bool Active = true;
    ~TDropOnFailure() {
      if (!Active) return;
      for (auto& [index, arrival] : Arriving) {
        arrival->Settle();
        arrival->Property->Arrival = nullptr;
      }
      Tree.Arrivals.resize(Tree.Arrivals.size() - Arriving.size());
    }
  } drop{FTree, arriving};
  if (AMayDefer && FTree.DeferLargeArrays && std::thread::hardware_concurrency() >= 2) {
    size_t running = 0;
    for (const auto& a : FTree.Arrivals) running += a->Settled ? 0 : 1;
    std::vector<size_t> large;
    for (size_t i = 0; i < jobs.size(); ++i)
      if (jobs[i].Bytes >= std::max<size_t>(FTree.ArrivingArrayBytes, 1)) large.push_back(i);
    std::stable_sort(large.begin(), large.end(), [&](size_t A, size_t B) { return jobs[A].Bytes > jobs[B].Bytes; });
    large.resize(std::min(large.size(), MaxFBXArrivingArrays - std::min(running, MaxFBXArrivingArrays)));
    std::sort(large.begin(), large.end());
    for (size_t i : large) {
      TFBXInflation& j = jobs[i];
      TFBXProperty* property = &j.Node->Properties[j.Property];
      std::unique_ptr<TFBXArrival> arrival;
      try {
        arrival =
            std::make_unique<TFBXArrival>(property, std::span<const uint8_t>(j.Packed, j.PackedSize), j.Bytes, FSource,
                                          FView);
      } catch (const std::system_error&) {
        continue;  // without a thread of its own it is inflated here
      }
      FTree.Arrivals.push_back(std::move(arrival));
      property->Arrival = FTree.Arrivals.back().get();
      arriving.emplace_back(i, property->Arrival);
      j.Arriving = true;
    }
  }
  auto inflate = [](TFBXInflation& AJob) noexcept {
    if (AJob.Arriving) return;
    try {
      TFBXBytes& data = AJob.Node->Properties[AJob.Property].Data.Data;
      const int64_t got = AJob.Bytes ? ZDecompressInto(std::span<const uint8_t>(AJob.Packed, AJob.PackedSize),
                                                       data.data(), static_cast<int64_t>(AJob.Bytes))
                                     : 0;
      if (static_cast<UInt64>(got) != AJob.Bytes)
        throw EZDecompressionError("compressed FBX array shorter than its element count");
    } catch (...) {
      AJob.Error = std::current_exception();
    }
  };
  size_t total = 0;
  for (const TFBXInflation& j : jobs) total += j.Arriving ? 0 : j.Bytes;
  const size_t threads = std::min<size_t>({jobs.size(), MaxFBXInflationThreads,
                                           std::max<size_t>(1, std::thread::hardware_concurrency())});
  if (threads < 2 || total < LargeBlockSize) {
    for (TFBXInflation& j : jobs) inflate(j);
  } else {
    // The largest arrays first, taken by the next free thread.
    std::vector<size_t> order(jobs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t A, size_t B) { return jobs[A].Bytes > jobs[B].Bytes; });
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t k = next++; k < order.size(); k = next++) inflate(jobs[order[k]]);
    };
    // The helpers' ends are awaited here rather than through their tasks:
    // a load on the main thread serves no queued calls meanwhile.
    struct TRunning {
      std::mutex Lock;
      std::condition_variable Ended;
      size_t Count = 0;
    };
    auto running = std::make_shared<TRunning>();
    for (size_t t = 1; t < threads; ++t) {
      {
        std::lock_guard guard(running->Lock);
        ++running->Count;
      }
      try {
        TTask::Run([running, work] {
          work();
          std::lock_guard guard(running->Lock);
          if (--running->Count == 0) running->Ended.notify_all();
        });
      } catch (...) {
        // Without more threads this one does the rest.
        std::lock_guard guard(running->Lock);
        --running->Count;
        break;
      }
    }
    work();
    std::unique_lock lock(running->Lock);
    running->Ended.wait(lock, [&] { return running->Count == 0; });
  }
  for (TFBXInflation& j : jobs)
    if (j.Error) TFBXBytes().swap(j.Node->Properties[j.Property].Data.Data);
  const auto failed = std::find_if(jobs.begin(), jobs.end(), [](const TFBXInflation& J) { return J.Error != nullptr; });
  if (failed == jobs.end()) {
    drop.Active = false;
    return;
  }
  // An array of this node arriving fails first when it comes before; those
  // after the failure are not reported (reading stopped there).
  const auto at = static_cast<size_t>(failed - jobs.begin());
  for (auto& [index, arrival] : arriving) {
    if (index > at) break;
    arrival->Settle();
    if (arrival->Error) std::rethrow_exception(arrival->Error);
  }
  std::rethrow_exception(failed->Error);
}

void TFBXNode::ReadData(TFBXNodeReader& AReader, Integer ADepth) {
  if (ADepth > MaxFBXNodeNesting)
    throw Exception(Format("FBX nodes nested deeper than %d levels", {MaxFBXNodeNesting}));
  const size_t outerLimit = AReader.Limit();
  const auto end = static_cast<size_t>(Data.EndOffset);
  AReader.SetLimit(end);

  // The property list; NumProperties is not consulted.
  Int64 counter = Data.PropertyListLength > static_cast<UInt64>(INT64_MAX) ? INT64_MAX
                                                                          : static_cast<Int64>(Data.PropertyListLength);
  AReader.Need(static_cast<UInt64>(counter), "property list");
  while (counter > 0) {
    Properties.emplace_back(this);
    TFBXPropertyRecord& rec = Properties.back().Data;
    rec.TypeCode = static_cast<char>(AReader.ReadValue<uint8_t>("property type"));
    counter -= 1;
    UInt64 payload = 0;
    Integer element = 0;
    switch (rec.TypeCode) {
      case 'C':
        payload = 1;
        break;
      case 'Y':
        payload = 2;
        break;
      case 'I':
      case 'F':
        payload = 4;
        break;
      case 'D':
      case 'L':
        payload = 8;
        break;
      case 'S':
      case 'R':
        rec.Size = AReader.ReadValue<UInt32>("property length");
        counter -= 4;
        payload = rec.Size;
        break;
      case 'f':
      case 'i':
      case 'd':
      case 'l':
      case 'b':
      case 'c':
        std::memcpy(&rec.ArrayType, AReader.Take(sizeof(TFBXArray), "array header"), sizeof(TFBXArray));
        counter -= 12;
        element = TFBXProperty::ElementSize(rec.TypeCode);
        if (rec.ArrayType.Encoding == 0)
          payload = static_cast<UInt64>(rec.ArrayType.ArrayLength) * static_cast<UInt64>(element);
        else if (rec.ArrayType.Encoding == 1)
          payload = rec.ArrayType.CompressedLength;
        else
          throw Exception(Format("invalid array encoding found: %d", {static_cast<int64_t>(rec.ArrayType.Encoding)}));
        break;
      default:
        throw Exception(Format("invalid typecode found: %d", {static_cast<Integer>(static_cast<uint8_t>(rec.TypeCode))}));
    }
    if (payload > 0) {
      const uint8_t* p = AReader.Take(static_cast<size_t>(std::min<UInt64>(payload, SIZE_MAX)), "property data");
      counter -= static_cast<Int64>(payload);
      if (element != 0 && rec.ArrayType.Encoding == 1) {
        const UInt64 bytes = static_cast<UInt64>(rec.ArrayType.ArrayLength) * static_cast<UInt64>(element);
        // A zlib stream cannot inflate beyond about 1032 times its size:
        // larger claims are refused before anything is allocated.
        TFBXNodeTree& tree = AReader.Tree();
        if (bytes > payload * static_cast<UInt64>(MaxInflationRatio) + 64)
          throw Exception(Format("compressed FBX array of %d elements exceeds its data",
                                 {static_cast<int64_t>(rec.ArrayType.ArrayLength)}));
        if (bytes > static_cast<UInt64>(std::max<Int64>(tree.InflationBudget, 0)))
          throw Exception(Format("compressed FBX arrays inflate to more than the file allows (%d bytes left)",
                                 {std::max<Int64>(tree.InflationBudget, 0)}));
        // Inflated straight into the payload's unwritten storage when the
        // top-level node has been read.
        rec.Data.resize(static_cast<size_t>(bytes));
        AReader.AddInflation(this, Properties.size() - 1, p, static_cast<size_t>(payload), static_cast<size_t>(bytes));
        tree.InflationBudget -= static_cast<Int64>(bytes);
      } else {
        rec.Data.assign(p, p + payload);
      }
    }
  }

  // The children, up to the node's end; null records are skipped.
  while (AReader.Position() < end) {
    const size_t start = AReader.Position();
    TFBXNodeFixedRecord r = AReader.ReadFixedRecord();
    if (r.IsNull()) continue;
    std::string name = AReader.ReadName(r.NameLength);
    AReader.CheckEndOffset(r, start);
    auto child = std::make_unique<TFBXNode>(this);
    child->Data = r;
    child->Name = std::move(name);
    TFBXNode* c = child.get();
    auto it = std::find_if(Nodes.begin(), Nodes.end(), [&](const TFBXNodeList& L) { return L.Name == c->Name; });
    if (it == Nodes.end()) {
      Nodes.push_back(TFBXNodeList{c->Name, {}});
      it = Nodes.end() - 1;
    }
    it->Items.push_back(std::move(child));
    c->ReadData(AReader, ADepth + 1);
    AReader.SetLimit(end);
  }

  // An object node: id, name and sub-type.
  if (Properties.size() >= 3 && Properties[0].Data.TypeCode == 'L' && Properties[1].Data.TypeCode == 'S' &&
      Properties[2].Data.TypeCode == 'S') {
    Id = Properties[0].AsInt64();
    AReader.Tree().NodeByHash[Id] = this;
  }
  AReader.SetLimit(outerLimit);
}

const TFBXNodeList* TFBXNode::FindNodes(std::string_view AName) const {
  for (const TFBXNodeList& l : Nodes)
    if (l.Name == AName) return l.Items.empty() ? nullptr : &l;
  return nullptr;
}

TFBXNode* TFBXNode::FindFirstNode(std::string_view AName) const {
  const TFBXNodeList* l = FindNodes(AName);
  return l ? l->Items.front().get() : nullptr;
}

const TFBXProperty* TFBXNode::FindNodeProperty(std::string_view AName, Integer AIndex) const {
  const TFBXNode* n = FindFirstNode(AName);
  return n ? n->Prop(AIndex) : nullptr;
}

size_t TFBXNode::ChildCount() const {
  size_t n = 0;
  for (const TFBXNodeList& l : Nodes) n += l.Items.size();
  return n;
}

std::unique_ptr<TJSONObject> TFBXNode::ToJSON() const {
  auto o = std::make_unique<TJSONObject>();
  o->AddPair("Name", Name);
  if (Properties.empty()) {
    o->AddPair("Properties", std::make_unique<TJSONNull>());
  } else {
    auto a = std::make_unique<TJSONArray>();
    for (const TFBXProperty& p : Properties) a->Add(p.ToJSON());
    o->AddPair("Properties", std::move(a));
  }
  if (Nodes.empty()) {
    o->AddPair("Nodes", std::make_unique<TJSONNull>());
  } else {
    auto n = std::make_unique<TJSONObject>();
    for (const TFBXNodeList& l : Nodes) {
      auto a = std::make_unique<TJSONArray>();
      for (const auto& c : l.Items) a->Add(c->ToJSON());
      n->AddPair(l.Name, std::move(a));
    }
    o->AddPair("Nodes", std::move(n));
  }
  return o;
}

TFBXNode* TFBXNodeTree::FindFirstNode(std::string_view AName) const {
  for (const auto& n : Nodes)
    if (n->Name == AName) return n.get();
  return nullptr;
}

TFBXNode* TFBXNodeTree::FindLastNode(std::string_view AName) const {
  for (auto it = Nodes.rbegin(); it != Nodes.rend(); ++it)
    if ((*it)->Name == AName) return it->get();
  return nullptr;
}

namespace {

// An FBX file in the text form: it starts, after a byte order mark and
// blanks, with the comment "; FBX", or it is text naming "Kaydara" near its
// start without the binary form's magic.
constexpr size_t FBXHeadSize = 1024;  // what tells a text FBX file

bool IsAsciiFBX(const uint8_t* AData, size_t ASize) {
  const std::string_view head(reinterpret_cast<const char*>(AData), std::min<size_t>(ASize, FBXHeadSize));
  if (head.starts_with("Kaydara FBX Binary")) return false;
  std::string_view text = head;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text.substr(first).starts_with("; FBX")) return true;
  const size_t kaydara = text.find("Kaydara");
  if (kaydara == std::string_view::npos) return false;
  // Text up to the name: no control bytes but line breaks and tabs.
  for (size_t i = 0; i < kaydara; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// Raises unless the ASize bytes at AData (all of the file, or at least its
// first FBXHeadSize bytes) start as a binary FBX file of a version read,
// of ATree's version when ASeparated.
void CheckFBXHeader(const uint8_t* AData, size_t ASize, const TFBXNodeTree& ATree, bool ASeparated) {
  if (IsAsciiFBX(AData, ASize)) throw Exception("ASCII FBX file not read (only binary FBX 7.1 - 7.7 is)");
  if (ASize < sizeof(TFBXHeader))
    throw Exception(Format("unexpected end of FBX data reading %s at offset %d", {std::string("header"), int64_t{0}}));
  TFBXHeader header;
  std::memcpy(&header, AData, sizeof header);
  if (ASeparated) {
    if (header.Version != ATree.Header.Version) throw Exception("failed to load separated file - versions are not equal");
    return;
  }
  switch (header.Version) {
    case 7100:
    case 7200:
    case 7300:
    case 7400:
    case 7500:
    case 7600:
    case 7700:
      return;
    default:
      throw Exception(Format("version %d of FBX format not supported (only v7.1 - v7.7)",
                             {static_cast<int64_t>(header.Version)}));
  }
}

// Reads a top-level node whose fixed record was read: name, bounds, content.
std::unique_ptr<TFBXNode> ReadTopLevelNode(TFBXNodeReader& AReader, const TFBXNodeFixedRecord& ARecord,
                                           size_t AStart) {
  auto node = std::make_unique<TFBXNode>(nullptr);
  node->Data = ARecord;
  node->Name = AReader.ReadName(ARecord.NameLength);
  AReader.CheckEndOffset(ARecord, AStart);
  try {
    node->ReadData(AReader, 0);
  } catch (...) {
    // The arrays read before the failure come first: one of them failing
    // raises instead.
    AReader.InflatePending(false);
    throw;
  }
  AReader.InflatePending();
  return node;
}

}  // namespace

namespace {

// The file's header and nodes from the ATotal bytes at AData, kept by ASource
// (nil when the caller keeps them), in the view AView of a file (nil when
// not); see ReadFBXFileStructure.
void ReadFBXNodes(const uint8_t* AData, size_t ATotal, TFBXNodeTree& ATree, bool ASeparated,
                  std::shared_ptr<const void> ASource, const TFileView* AView, TFBXNode*& AConnections,
                  TFBXNode*& AObjects) {
  CheckFBXHeader(AData, ATotal, ATree, ASeparated);
  TFBXHeader header;
  std::memcpy(&header, AData, sizeof header);
  if (!ASeparated) {
    ATree.Header = header;
    const size_t magic = strnlen(header.Kaydara, sizeof header.Kaydara);
    Log::d("\"%s\", Version: %d", {std::string(header.Kaydara, magic), static_cast<int64_t>(header.Version)});
    if (header.Version >= 7500)
      Log::d("FBX format v7.%d detected - Entering experimental mode", {static_cast<Integer>(header.Version / 100 % 10)});
  }

  // This file's arrays inflate within the tree's budget and within a
  // multiple of the file's size; what they use comes off the tree's budget.
  struct TFileBudget {
    TFBXNodeTree& Tree;
    Int64 Outer;
    Int64 Granted;
    TFileBudget(TFBXNodeTree& ATree, size_t ASize)
        : Tree(ATree),
          Outer(ATree.InflationBudget),
          Granted(std::min<Int64>(ATree.InflationBudget,
                                  static_cast<Int64>(std::min<size_t>(ASize, INT64_MAX / MaxFileInflationRatio)) *
                                      MaxFileInflationRatio)) {
      Tree.InflationBudget = Granted;
    }
    ~TFileBudget() { Tree.InflationBudget = Outer - (Granted - Tree.InflationBudget); }
  } fileBudget(ATree, ATotal);

  TFBXNodeReader reader(AData, ATotal, ATree.Header.Version, ATree);
  reader.SetLimit(ATotal);
  reader.SetSource(std::move(ASource), AView);
  // Skip the header.
  (void)reader.Take(sizeof(TFBXHeader), "header");

  // The first node: the scene root, or an animation file's first node under
  // a free id.
  {
    const size_t start = reader.Position();
    TFBXNodeFixedRecord r = reader.ReadFixedRecord();
    std::unique_ptr<TFBXNode> first = ReadTopLevelNode(reader, r, start);
    TFBXNode* f = first.get();
    ATree.Nodes.push_back(std::move(first));
    if (ASeparated) {
      Int64 id = 1;
      while (ATree.NodeByHash.count(id)) ++id;
      ATree.NodeByHash[id] = f;
    } else {
      ATree.Root = f;
      ATree.NodeByHash[0] = f;
    }
  }

  // Further top-level nodes until a null record (the footer follows it).
  while (reader.Position() < ATotal) {
    const size_t start = reader.Position();
    TFBXNodeFixedRecord r = reader.ReadFixedRecord();
    if (r.IsNull()) break;
    ATree.Nodes.push_back(ReadTopLevelNode(reader, r, start));
  }

  AConnections = ATree.FindLastNode("Connections");
  AObjects = ATree.FindLastNode("Objects");
}

}  // namespace

void ReadFBXFileStructure(TStream* AStream, TFBXNodeTree& ATree, bool ASeparated, TFBXNode*& AConnections,
                          TFBXNode*& AObjects) {
  AConnections = nullptr;
  AObjects = nullptr;
  // The whole file in memory: a memory stream is read in place, a file is
  // mapped, anything else is read into a buffer of its size (or in pieces
  // when it cannot tell it).
  // (Arrays left arriving keep the mapping or the copy.)
  int64_t size = 0;
  struct TSource {
    TUnfilledBytes Copy;
    TBytes Rest;
    std::unique_ptr<TFileView> View;
  };
  std::shared_ptr<TSource> source;
  const uint8_t* data = nullptr;
  if (auto* mem = dynamic_cast<TCustomMemoryStream*>(AStream)) {
    data = static_cast<const uint8_t*>(mem->Memory());
    size = mem->Size();
  } else {
    source = std::make_shared<TSource>();
    // A stream that cannot go back to its start or tell its size (a pipe,
    // a decompression stream, a stream that reads forward only) is read in
    // pieces from where it stands.
    int64_t known = -1;
    try {
      AStream->SetPosition(0);
      known = AStream->Size();
    } catch (const EStreamError&) {
    }
    if (known >= 0) source->View = TFileView::Of(AStream);
    if (source->View && static_cast<int64_t>(source->View->Size()) == known) {
      size = known;
      data = reinterpret_cast<const uint8_t*>(source->View->Data());
      AStream->SetPosition(size);  // where reading it would have left it
    } else if (known >= 0) {
      size = known;
      source->View.reset();
      source->Copy.resize(static_cast<size_t>(size));
      AStream->ReadBuffer(source->Copy.data(), static_cast<int64_t>(source->Copy.size()));
      data = source->Copy.data();
    } else {
      // Its head is looked at before the rest is read, which stops at
      // MaxFBXStreamSize: a stream of anything but FBX (of endless zeros,
      // say) is refused at once.
      TBytes head(FBXHeadSize);
      head.resize(static_cast<size_t>(ReadAhead(AStream, head.data(), static_cast<int64_t>(head.size()))));
      CheckFBXHeader(head.data(), head.size(), ATree, ASeparated);
      TReadAheadStream whole(AStream, std::move(head));
      if (!ReadRest(&whole, MaxFBXStreamSize, source->Rest))
        throw Exception(Format("FBX stream larger than %d bytes", {MaxFBXStreamSize}));
      size = static_cast<int64_t>(source->Rest.size());
      data = source->Rest.data();
    }
  }
  const auto total = static_cast<size_t>(std::max<int64_t>(size, 0));
  // A file changed while its view is read ends the reading with that.
  const TFileView* view = source ? source->View.get() : nullptr;
  const std::shared_ptr<TSource> keep = source;
  ReadUnchanged(view, [&] { ReadFBXNodes(data, total, ATree, ASeparated, std::move(source), view, AConnections, AObjects); });
}

std::string ExtractFBXObjectName(std::string_view AText) {
  const size_t p = AText.find_first_of(std::string_view("\0\1", 2));
  return std::string(p == std::string_view::npos ? AText : AText.substr(0, p));
}

}  // namespace Korvane
