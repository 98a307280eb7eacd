// The COLLADA model: geometries, their sources, inputs and primitives.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <map>
#include <system_error>
#include <type_traits>

#include "lib/formats/collada/Korvane.DAE.Internal.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

using namespace DAEDetail;

namespace {

using TSources = std::vector<std::unique_ptr<TDAEVertexSource>>;
// The indices of a <p> or <vcount>, and the triangles of a primitive.
using TIndexList = TLargeVector<Integer>;
using TTriangleList = TLargeVector<TTriangleIndex>;

const TDAEVertexSource* FindVertexSource(const TSources& ASources, std::string_view AUrl) {
  for (const auto& s : ASources)
    if (SameText("#" + s->Id, AUrl) || SameText(s->Id, AUrl)) return s.get();
  return nullptr;
}

[[noreturn]] void Unsupported(std::string_view ASemantic) {
  throw Exception(Format("unsupported input semantic type <%s>", {std::string(ASemantic)}));
}

bool SemanticMode(const std::string& ASemantic, TSourceMode& AMode) {
  static const std::pair<const char*, TSourceMode> table[] = {
      {"NORMAL", TSourceMode::Normal},     {"BINORMAL", TSourceMode::BiNormal}, {"TANGENT", TSourceMode::Tangent},
      {"TEXCOORD", TSourceMode::TexCoord}, {"COLOR", TSourceMode::Color},
  };
  for (const auto& [name, mode] : table)
    if (ASemantic == name) {
      AMode = mode;
      return true;
    }
  return false;
}

TSourceSemantic& Entry(TSourceSemantics& AInputs, TSourceMode AMode) { return AInputs[static_cast<size_t>(AMode)]; }
const TSourceSemantic& Entry(const TSourceSemantics& AInputs, TSourceMode AMode) {
  return AInputs[static_cast<size_t>(AMode)];
}

// The largest offset over the entries (an entry with sets: its sets'), plus 1.
Int64 InputStride(const TSourceSemantics& AInputs) {
  Int64 largest = 0;
  for (const TSourceSemantic& e : AInputs) {
    if (!e.FMultiple.empty()) {
      for (const TSourceSemantic& s : e.FMultiple) largest = std::max<Int64>(largest, s.FOffset);
    } else {
      largest = std::max<Int64>(largest, e.FOffset);
    }
  }
  return largest + 1;
}

// The distance between two points of a position, normal, binormal or
// tangent source: its accessor's stride, packed points below 3 (an accessor
// without a stride says 1).
Int64 PointStride(const TDAEVertexSource& ASource) { return std::max<Int64>(ASource.Stride, 3); }

// How many entries a source holds for a semantic (points and coordinate
// pairs with the source's stride, colours).
Int64 SourceEntries(const TDAEVertexSource* ASource, TSourceMode AMode) {
  const auto n = static_cast<Int64>(ASource->Data.size());
  switch (AMode) {
    case TSourceMode::TexCoord:
      return n >= 2 ? (n - 2) / std::max<Int64>(ASource->Stride, 1) + 1 : 0;
    case TSourceMode::Color:
      return ASource->Stride >= 3 ? n / ASource->Stride : n / 4;
    default:
      return n >= 3 ? (n - 3) / PointStride(*ASource) + 1 : 0;
  }
}

// The accessor's stride of a position, normal, binormal or tangent source
// must cover its params and lie within the source.
void CheckPointStride(const TDAEVertexSource& ASource) {
  const auto params = static_cast<Integer>(ASource.Params.size());
  if (ASource.Stride < params)
    throw Exception(Format("accessor stride %d of source \"%s\" is below its %d params",
                           {ASource.Stride, ASource.Id, params}));
  if (!ASource.Data.empty() && static_cast<size_t>(ASource.Stride) > ASource.Data.size())
    throw Exception(Format("accessor stride %d of source \"%s\" exceeds its %d values",
                           {ASource.Stride, ASource.Id, static_cast<Int64>(ASource.Data.size())}));
}

// The points of a checked position, normal, binormal or tangent source
// packed three values each, as the vertex cache takes them: the source's
// own values when they are packed so, else APacked filled with them.
std::span<const Single> PointValues(const TDAEVertexSource& ASource, TLargeVector<Single>& APacked) {
  const Int64 stride = PointStride(ASource);
  if (stride == 3) return ASource.Data;
  const Int64 entries = SourceEntries(&ASource, TSourceMode::Vertex);
  APacked.clear();
  APacked.reserve(static_cast<size_t>(entries) * 3);
  for (Int64 i = 0; i < entries; ++i) {
    const auto at = ASource.Data.begin() + static_cast<std::ptrdiff_t>(i * stride);
    APacked.insert(APacked.end(), at, at + 3);
  }
  return APacked;
}

// The colours of a source as red, green, blue, alpha: an accessor of three
// or more values per colour gives its first four (three: opaque); smaller
// strides read the values four at a time.
TLargeVector<Single> ColorValues(const TDAEVertexSource& ASource) {
  const auto stride = static_cast<size_t>(ASource.Stride);
  if (stride < 3 || stride == 4) return ASource.Data;
  TLargeVector<Single> rgba;
  rgba.reserve(ASource.Data.size() / stride * 4);
  for (size_t i = 0; i + stride <= ASource.Data.size(); i += stride) {
    rgba.insert(rgba.end(), ASource.Data.begin() + static_cast<std::ptrdiff_t>(i),
                ASource.Data.begin() + static_cast<std::ptrdiff_t>(i + 3));
    rgba.push_back(stride == 3 ? 1.0f : ASource.Data[i + 3]);
  }
  return rgba;
}

// Builds the corner tuples of one primitive from its index list P.
class TCornerReader {
 public:
  TCornerReader(const TSourceSemantics& AInputs, const TSourceSemantics& AVertexInputs, const TIndexList& P)
      : FInputs(AInputs), FVertexInputs(AVertexInputs), FP(P), FStride(InputStride(AInputs)) {}

  Int64 Stride() const { return FStride; }
  // The offset of the position index within a corner's indices: the VERTEX
  // input's when a position source is bound; -1 otherwise.
  Int64 PositionOffset() const {
    const bool positions =
        Entry(FInputs, TSourceMode::Vertex).FSource || Entry(FVertexInputs, TSourceMode::Vertex).FSource;
    return positions ? Entry(FInputs, TSourceMode::Vertex).FOffset : -1;
  }

  // Calls AVisit(mode, source, offset, set) for every index a corner reads,
  // in the order Corner sets them.
  template <class F>
  void VisitReads(F&& AVisit) const {
    const Integer vertexOffset = Entry(FInputs, TSourceMode::Vertex).FOffset;
    for (int m = 0; m < SourceModeCount; ++m) {
      const auto mode = static_cast<TSourceMode>(m);
      const bool multi = mode == TSourceMode::TexCoord || mode == TSourceMode::Color;
      const TSourceSemantic& e = FInputs[static_cast<size_t>(m)];
      const TSourceSemantic& v = FVertexInputs[static_cast<size_t>(m)];
      // Semantics declared in <vertices> share the VERTEX input's index;
      // texture coordinates and colours there count as set 0 when the
      // primitive declares none of them.
      if (v.FSource && (!multi || !e.FSource)) AVisit(mode, v.FSource, vertexOffset, multi ? 0 : -1);
      if (!e.FMultiple.empty()) {
        for (const TSourceSemantic& s : e.FMultiple)
          if (s.FSource) AVisit(mode, s.FSource, s.FOffset, s.FSetId);
      } else if (e.FSource && !multi) {
        AVisit(mode, e.FSource, e.FOffset, e.FSetId);
      }
    }
  }

  // Corner c of the primitive whose first index is at ABase.
  TVertexID Corner(Int64 ABase, Int64 ACorner) const {
    TVertexID id;
    id.Position = 0;
    id.Normal = -1;
    id.Binormal = -1;
    id.Tangent = -1;
    id.SmoothGroup = -1;
    const Int64 start = ABase + ACorner * FStride;
    VisitReads([&](TSourceMode AMode, const TDAEVertexSource* ASource, Integer AOffset, Integer ASet) {
      Set(id, AMode, ASource, Index(start + AOffset), ASet);
    });
    return id;
  }

 private:
  Integer Index(Int64 AAt) const {
    // Callers check the primitive's count against P first; this guards
    // the offsets of single inputs.
    if (AAt < 0 || AAt >= static_cast<Int64>(FP.size()))
      throw Exception(Format("index position %d outside the %d indices of <p>",
                             {AAt, static_cast<Int64>(FP.size())}));
    return FP[static_cast<size_t>(AAt)];
  }

  static void Set(TVertexID& AId, TSourceMode AMode, const TDAEVertexSource* ASource, Integer AIndex, Integer ASet) {
    if (AIndex < 0 || AIndex >= SourceEntries(ASource, AMode))
      throw Exception(Format("index %d outside the %d entries of source \"%s\"",
                             {AIndex, SourceEntries(ASource, AMode), ASource->Id}));
    switch (AMode) {
      case TSourceMode::Vertex:
        AId.Position = AIndex;
        break;
      case TSourceMode::Normal:
        AId.Normal = AIndex;
        break;
      case TSourceMode::BiNormal:
        AId.Binormal = AIndex;
        break;
      case TSourceMode::Tangent:
        AId.Tangent = AIndex;
        break;
      case TSourceMode::TexCoord:
        if (ASet < 0 || ASet >= TVertexCache::TextureChannels) return;
        AId.Textures.Indices[ASet] = AIndex;
        if (AId.Textures.Count < ASet + 1) AId.Textures.Count = static_cast<ShortInt>(ASet + 1);
        break;
      case TSourceMode::Color:
        if (ASet < 0 || ASet >= TVertexCache::ColorChannels) return;
        AId.Colors.Indices[ASet] = AIndex;
        if (AId.Colors.Count < ASet + 1) AId.Colors.Count = static_cast<ShortInt>(ASet + 1);
        break;
    }
  }

  const TSourceSemantics& FInputs;
  const TSourceSemantics& FVertexInputs;
  const TIndexList& FP;
  Int64 FStride;
};

// The reader's vertex cache: it remembers the vertex each distinct corner
// made. A corner's key is its position index followed, for every other
// index it reads, by the bits of the value that index names (so corners
// naming equal normals, say, under different indices share a key); keys are
// filed under the position index. The vertex a corner makes depends on the
// values its indices name alone, so a corner whose key was seen takes that
// vertex without building and comparing it again, and its index-map entry
// is recorded already: the vertices, triangles and index map come out
// exactly as the cache's own AddPolygon gives them. A position remembers at
// most MaxKeysPerPosition keys; a corner whose indices lie outside the
// arrays or name a value that is not finite is never remembered (both take
// the full way).
class TDAEVertexCache final : public TVertexCache {
 public:
  static constexpr int MaxKeysPerPosition = 32;

  TDAEVertexCache() = default;
  TDAEVertexCache(const TDAEVertexCache&) = delete;
  TDAEVertexCache& operator=(const TDAEVertexCache&) = delete;
  // Lent sources go back to their owners.
  ~TDAEVertexCache() override {
    for (const TLoan& loan : FLoans) {
      if (loan.Points) {
        // Kept only when whole: an array that changed size no longer holds
        // the source's values.
        loan.Source->PointsBuilt = loan.Points->size() == loan.Size;
        if (loan.Source->PointsBuilt) loan.Source->CachedPoints = std::move(*loan.Points);
        loan.Source->PointsLent = false;
      } else {
        loan.Source->TexCoordsBuilt = loan.TexCoords->size() == loan.Size;
        if (loan.Source->TexCoordsBuilt) loan.Source->CachedTexCoords = std::move(*loan.TexCoords);
        loan.Source->TexCoordsLent = false;
      }
    }
  }

  // The points of a position, normal, binormal or tangent source into
  // AList: the ones an earlier primitive built from ASource when they are
  // not lent to another cache, else built from the source's values.
  void TakePoints(TPointList& AList, const TDAEVertexSource& ASource) {
    CheckPointStride(ASource);
    if (ASource.PointsBuilt && !ASource.PointsLent) {
      AList = std::move(ASource.CachedPoints);
    } else {
      TLargeVector<Single> packed;
      const std::span<const Single> values = PointValues(ASource, packed);
      AList.clear();
      AList.reserve(values.size() / 3);
      for (size_t i = 0; i + 2 < values.size(); i += 3) AList.push_back({values[i], values[i + 1], values[i + 2]});
    }
    if (ASource.PointsLent) return;
    ASource.PointsLent = true;
    FLoans.push_back({&ASource, &AList, nullptr, AList.size()});
  }

  // SetTextureSource of the channel with ASource's values, stride and
  // conversion, lent the same way.
  void TakeTexCoords(Integer AChannel, const TDAEVertexSource& ASource) {
    TTexCoordList& list = *GetTextureSourceArray(AChannel);
    if (ASource.TexCoordsBuilt && !ASource.TexCoordsLent) {
      list = std::move(ASource.CachedTexCoords);
    } else {
      list.reserve(ASource.Data.size() / static_cast<size_t>(std::max<Integer>(ASource.Stride, 1)));
      SetTextureSource(AChannel, ASource.Data, ASource.ConvertToUVCoordinates(), ASource.Stride);
    }
    if (ASource.TexCoordsLent) return;
    ASource.TexCoordsLent = true;
    FLoans.push_back({&ASource, nullptr, &list, list.size()});
  }

  // Whether the vertices made went to FlatVertices (or a buffer, below)
  // instead of the list given to AddPolygonAt.
  bool Flat() const { return FReady && FFlat; }

  // Made flat vertices go straight into a vertex buffer, laid out as
  // AppendVertices lays out flat vertices, instead of FlatVertices: after
  // the vertices of AExisting when it has the first vertex's format, else,
  // without a buffer, into a new one (TakeBuffer). The first vertex makes
  // room for ARoom of them. Vertices that are not flat, or a buffer of
  // another format, take the usual way. Indices stay the primitive's own,
  // counted from its first vertex.
  void WriteInto(TVertexBuffer* AExisting, Int64 ARoom) {
    FWriteWanted = true;
    FExisting = AExisting;
    FRoom = ARoom;
  }
  // Whether the vertices went to a buffer; how many, their format and the
  // flags they share.
  bool Written() const { return FBuffer != nullptr; }
  Integer WrittenCount() const { return FTable.Count(); }
  TVertexFormats WrittenFormat() const { return FBuffer->Format(); }
  TVertexDataFlags WrittenFlags() const { return TVertexDataFlags::FromBits(FTable.Template().Flags); }
  // The new buffer the vertices went to; nil when they went to AExisting.
  TVertexBuffer* TakeBuffer() { return FOwnBuffer.release(); }
  // The corners the primitive holds: room for as many flat vertices (at
  // most MaxReserved) is made before the first, so that the list does not
  // grow by copies.
  void ExpectCorners(Int64 ACorners) { FExpectedCorners = ACorners; }
  static constexpr Int64 MaxReserved = Int64{1} << 20;

  // Adds the fan of the polygon of ACorners corners whose first index in P
  // is ABase, as AddPolygon with the CCW order does (one triangle: as
  // AddTriangle). Corners are checked in their order first.
  void AddPolygonAt(const TCornerReader& AReader, const TIndexList& P, Int64 ABase, Int64 ACorners,
                    std::vector<TVertexData>& AVertices, TTriangleList& ATriangles) {
    if (!FReady) Prepare(AReader);
    const auto corners = static_cast<size_t>(ACorners);
    FSlots.resize(corners);
    FSlotKeys.resize(corners * FKeyLength);
    if (FIds.size() < corners) {
      FIds.resize(corners);
      FCorners.resize(corners);
      FPrepared.resize(corners);
    }
    for (size_t c = 0; c < corners; ++c) {
      TSlot& slot = FSlots[c];
      UInt32* key = &FSlotKeys[c * FKeyLength];
      slot.Keyed = MakeKey(P, ABase + static_cast<Int64>(c) * AReader.Stride(), key);
      slot.Entry = slot.Keyed ? Find(key) : -1;
      if (slot.Entry < 0) {
        FIds[c] = AReader.Corner(ABase, static_cast<Int64>(c));
        // A new corner to look up in the written vertices: its table slot
        // is fetched now, so the polygon's look-ups wait for memory together.
        FPrepared[c] = FFlat && FBuffer && !FWriteWanted;
        if (FPrepared[c]) {
          FillFlatVertex(FIds[c], FCorners[c].Data);
          FTable.Prepare(FCorners[c]);
          FTable.Prefetch(FCorners[c]);
        }
      }
    }
    // The fan around corner 0: (0, i + 1, i).
    for (size_t i = 1; i + 1 < corners; ++i) {
      const size_t order[3] = {0, i + 1, i};
      TTriangleIndex triangle;
      bool made[3];
      for (int k = 0; k < 3; ++k) {
        const TSlot& slot = FSlots[order[k]];
        made[k] = slot.Entry < 0;
        triangle[static_cast<size_t>(k)] =
            made[k] ? Make(slot, &FSlotKeys[order[k] * FKeyLength], FIds[order[k]],
                           FPrepared[order[k]] ? &FCorners[order[k]] : nullptr, AVertices)
                    : FEntries[static_cast<size_t>(slot.Entry)].Vertex;
      }
      ATriangles.push_back(triangle);
      for (int k = 0; k < 3; ++k)
        if (made[k]) Record(FIds[order[k]].Position, triangle[static_cast<size_t>(k)]);
    }
  }

 private:
  // The chain head of a position whose corners are never remembered.
  static constexpr Integer NotRemembered = -2;

  struct TSlot {
    bool Keyed;     // the corner's indices lie inside the arrays
    Integer Entry;  // the remembered corner, -1 when new
  };
  struct TEntry {
    Integer Next;  // the next key of the same position, -1 at the end
    UInt32 Vertex;
  };
  // One index a corner reads besides its position: where it stands in the
  // corner's slice of <p>, and the cache's array it names: Count entries of
  // Words 32-bit words each.
  struct TRead {
    Int64 Offset;
    const Byte* Values;
    size_t Count;
    size_t Words;
  };

  // Whether every component of AValue is finite: a vertex with an infinite
  // or NaN component equals no vertex, itself included, so every corner
  // naming one makes a vertex of its own and is never remembered.
  template <class T>
  static bool Finite(const T& AValue) {
    Single components[sizeof(T) / sizeof(Single)];
    std::memcpy(components, &AValue, sizeof components);
    for (Single c : components)
      if (!std::isfinite(c)) return false;
    return true;
  }

  template <class TList>
  static TRead ReadOf(Int64 AOffset, const TList& AValues) {
    using T = typename TList::value_type;
    static_assert(sizeof(T) % sizeof(UInt32) == 0);
    return {AOffset, reinterpret_cast<const Byte*>(AValues.data()), AValues.size(), sizeof(T) / sizeof(UInt32)};
  }

  TRead ReadFor(TSourceMode AMode, Integer ASet, Int64 AOffset) const {
    switch (AMode) {
      case TSourceMode::Normal:
        return ReadOf(AOffset, FNormalSource);
      case TSourceMode::BiNormal:
        return ReadOf(AOffset, FBiNormalSource);
      case TSourceMode::Tangent:
        return ReadOf(AOffset, FTangentSource);
      case TSourceMode::TexCoord:
        return ReadOf(AOffset, FTextureSource[static_cast<size_t>(ASet)]);
      case TSourceMode::Color:
        return ReadOf(AOffset, FColorSource[static_cast<size_t>(ASet)]);
      case TSourceMode::Vertex:
        break;
    }
    return {AOffset, nullptr, 0, 0};
  }

  void Prepare(const TCornerReader& AReader) {
    FReady = true;
    FPositionAt = AReader.PositionOffset();
    FReads.clear();
    FFlat = true;
    FKeyLength = 1;
    AReader.VisitReads([&](TSourceMode AMode, const TDAEVertexSource*, Integer AOffset, Integer ASet) {
      // Corners of at most two texture sets and no colour fit a flat vertex.
      if (AMode == TSourceMode::Color || (AMode == TSourceMode::TexCoord && ASet >= TFlatVertexData::TextureChannels))
        FFlat = false;
      // Reads at the position's offset follow the position; channels the
      // cache does not have are not read.
      if (AMode == TSourceMode::Vertex || AOffset == FPositionAt) return;
      if (AMode == TSourceMode::TexCoord && (ASet < 0 || ASet >= TextureChannels)) return;
      if (AMode == TSourceMode::Color && (ASet < 0 || ASet >= ColorChannels)) return;
      FReads.push_back(ReadFor(AMode, ASet, AOffset));
      FKeyLength += FReads.back().Words;
    });
    if (FFlat && !FWriteWanted)
      FlatVertices().reserve(static_cast<size_t>(std::clamp<Int64>(FExpectedCorners, 0, MaxReserved)));
    FPositions.assign(FPositionSource.size(), TPositionState{-1, UINT32_MAX, -1});
    // Each position's record in the index map is kept beside it while the
    // map holds only what this primitive records.
    FRecordsKept = FIndexMap.Count() == 0;
    for (size_t i = 0; i < FPositions.size(); ++i)
      if (!Finite(FPositionSource[i])) FPositions[i].Head = NotRemembered;
    // Each corner adds at most one key, one entry and one index-map record:
    // room for as many as the primitive holds (pages that stay unused cost
    // nothing).
    const auto expected = static_cast<size_t>(std::clamp<Int64>(FExpectedCorners, 0, MaxReserved));
    FKeys.reserve(expected * FKeyLength);
    FEntries.reserve(expected);
    FIndexMap.Reserve(std::min(expected, FPositionSource.size()));
  }

  // The key of the corner whose slice starts at AStart; false when an index
  // lies outside its array, names a value that is not finite, or there are
  // no positions.
  bool MakeKey(const TIndexList& P, Int64 AStart, UInt32* AKey) const {
    if (FPositionAt < 0) return false;
    const Integer position = P[static_cast<size_t>(AStart + FPositionAt)];
    if (static_cast<UInt32>(position) >= FPositions.size() ||
        FPositions[static_cast<size_t>(position)].Head == NotRemembered)
      return false;
    *AKey++ = static_cast<UInt32>(position);
    for (const TRead& read : FReads) {
      const auto index = static_cast<UInt32>(P[static_cast<size_t>(AStart + read.Offset)]);
      if (index >= read.Count) return false;
      const Byte* value = read.Values + static_cast<size_t>(index) * read.Words * sizeof(UInt32);
      for (size_t w = 0; w < read.Words; ++w) {
        UInt32 bits;
        std::memcpy(&bits, value + w * sizeof(UInt32), sizeof bits);
        // An exponent of all ones: infinite or NaN.
        if ((bits & 0x7F800000u) == 0x7F800000u) return false;
        *AKey++ = bits;
      }
    }
    return true;
  }

  bool SameKey(Integer AEntry, const UInt32* AKey) const {
    return std::equal(AKey, AKey + FKeyLength, FKeys.begin() + static_cast<std::ptrdiff_t>(AEntry * FKeyLength));
  }

  Integer Find(const UInt32* AKey) const {
    for (Integer e = FPositions[static_cast<size_t>(AKey[0])].Head; e >= 0; e = FEntries[static_cast<size_t>(e)].Next)
      if (SameKey(e, AKey)) return e;
    return -1;
  }

  // The vertex of a corner not found before, remembered under its key (a
  // corner repeated within one polygon finds itself); APrepared, when
  // given, is the corner made ready for the written vertices' table.
  UInt32 Make(const TSlot& ASlot, const UInt32* AKey, const TVertexID& AId, TBufferVertexTable::TCorner* APrepared,
              std::vector<TVertexData>& AVertices) {
    int length = 0;
    if (ASlot.Keyed)
      for (Integer e = FPositions[static_cast<size_t>(AKey[0])].Head; e >= 0;
           e = FEntries[static_cast<size_t>(e)].Next, ++length)
        if (SameKey(e, AKey)) return FEntries[static_cast<size_t>(e)].Vertex;
    UInt32 vertex;
    if (APrepared) {
      vertex = FTable.FindOrAdd(*APrepared);
    } else if (FFlat) {
      FillFlatVertex(AId, FFlatCorner.Data);
      if (ToBuffer(FFlatCorner.Data)) {
        FTable.Prepare(FFlatCorner);
        vertex = FTable.FindOrAdd(FFlatCorner);
      } else {
        vertex = FindOrAddFlatVertex(FFlatCorner.Data);
      }
    } else {
      vertex = FindOrAddVertex(GetVertex(AId), AVertices);
    }
    if (ASlot.Keyed && length < MaxKeysPerPosition) {
      Integer& head = FPositions[static_cast<size_t>(AKey[0])].Head;
      FKeys.insert(FKeys.end(), AKey, AKey + FKeyLength);
      FEntries.push_back({head, vertex});
      head = static_cast<Integer>(FEntries.size()) - 1;
    }
    return vertex;
  }

  // Whether the first vertex made, ACorner, and those after it go to a
  // buffer (decided at the first).
  bool ToBuffer(const TFlatVertexData& ACorner) {
    if (!FWriteWanted) return FBuffer != nullptr;
    FWriteWanted = false;
    const TVertexFormats format = TCustomMeshDef::FlatVertexFormat(ACorner);
    if (FExisting) {
      if (FExisting->Format() != format) return false;
      FBuffer = FExisting;
    } else {
      FOwnBuffer.reset(TVertexBuffer::Create(format, 0));
      FBuffer = FOwnBuffer.get();
    }
    FBuffer->Reserve(static_cast<Integer>(
        std::clamp<Int64>(Int64{FBuffer->Length()} + FRoom, 0, std::numeric_limits<Integer>::max())));
    // Every vertex of a primitive has the same smoothing group, texture
    // count and flags (the corners read the same inputs, and an index
    // outside its source fails): the buffer holds the rest.
    FTable.Start(FBuffer, ACorner, static_cast<size_t>(std::clamp<Int64>(FExpectedCorners, 0, MaxReserved)));
    return true;
  }

  // The index-map entry of a corner made anew, unless its position last
  // recorded that vertex (then the entry is there already).
  void Record(Integer APosition, UInt32 AVertex) {
    const auto position = static_cast<UInt32>(APosition);
    if (position >= FPositions.size()) {
      FIndexMap.AddIndex(APosition, static_cast<Integer>(AVertex));
      return;
    }
    TPositionState& state = FPositions[position];
    if (state.LastVertex == AVertex) return;
    state.LastVertex = AVertex;
    if (!FRecordsKept) {
      FIndexMap.AddIndex(APosition, static_cast<Integer>(AVertex));
      return;
    }
    // A vertex made anew may still equal one recorded earlier under the
    // position (the written vertices are de-duplicated by value).
    if (FIndexMap.AnyVertex(state.Record, [AVertex](UInt32 AOther) { return AOther == AVertex; })) return;
    FIndexMap.AddNewIndex(state.Record, position, AVertex);
    if (state.Record < 0) state.Record = FIndexMap.Count() - 1;
  }

  struct TLoan {
    const TDAEVertexSource* Source;
    TPointList* Points;
    TTexCoordList* TexCoords;
    size_t Size;
  };
  std::vector<TLoan> FLoans;
  Int64 FExpectedCorners = 0;
  // WriteInto: wanted until the first vertex decides; the buffer written
  // (nil: none) and the one made for it.
  bool FWriteWanted = false;
  TVertexBuffer* FExisting = nullptr;
  Int64 FRoom = 0;
  TVertexBuffer* FBuffer = nullptr;
  TObjectPtr<TVertexBuffer> FOwnBuffer;
  // The vertices written, from the buffer's length at the first on.
  TBufferVertexTable FTable;
  bool FReady = false;
  // New vertices go to FlatVertices (no allocation of their own) rather
  // than to the caller's list.
  bool FFlat = false;
  TBufferVertexTable::TCorner FFlatCorner;
  // Where the position index stands in a slice; -1 without positions.
  Int64 FPositionAt = -1;
  std::vector<TRead> FReads;
  size_t FKeyLength = 1;
  // Per position: the first of its remembered keys (-1: none yet;
  // NotRemembered), the vertex it last recorded in the index map, and its
  // record there (when FRecordsKept).
  struct TPositionState {
    Integer Head;
    UInt32 LastVertex;
    Integer Record;  // in FIndexMap, -1: none yet
  };
  bool FRecordsKept = false;
  TLargeVector<TPositionState> FPositions;
  // Per remembered corner.
  TLargeVector<UInt32> FKeys;
  TLargeVector<TEntry> FEntries;
  std::vector<TSlot> FSlots;
  std::vector<UInt32> FSlotKeys;
  std::vector<TVertexID> FIds;
  // Per corner of the polygon: made ready for FTable (when FPrepared).
  std::vector<TBufferVertexTable::TCorner> FCorners;
  std::vector<char> FPrepared;
};

// Adds the polygon through the reader's cache, or through the cache's own
// AddPolygon when CreateVertexCache gave another cache.
void AddPolygonOf(TVertexCache* ACache, const TCornerReader& AReader, const TIndexList& P, Int64 ABase,
                  Int64 ACorners, TPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                  TTriangleList& ATriangles) {
  if (auto* cache = dynamic_cast<TDAEVertexCache*>(ACache)) {
    cache->AddPolygonAt(AReader, P, ABase, ACorners, AVertices, ATriangles);
    return;
  }
  APolygon.clear();
  for (Int64 c = 0; c < ACorners; ++c) APolygon.push_back(AReader.Corner(ABase, c));
  std::vector<TTriangleIndex> fan;
  ACache->AddPolygon(0, APolygon, AVertices, fan, TVertexOrder::CCW);
  ATriangles.insert(ATriangles.end(), fan.begin(), fan.end());
}

// The vertices a primitive made: written into a buffer by the reader's
// cache, in the cache as flat vertices, or in the list the loop was given.
class TMadeVertices {
 public:
  TMadeVertices(TVertexCache* ACache, const std::vector<TVertexData>& AList) : FList(AList) {
    auto* cache = dynamic_cast<TDAEVertexCache*>(ACache);
    if (cache && cache->Written())
      FWritten = cache;
    else if (cache && cache->Flat())
      FFlat = &cache->FlatVertices();
  }

  bool Written() const { return FWritten != nullptr; }
  bool Empty() const { return Count() == 0; }
  Integer Count() const {
    return FWritten ? FWritten->WrittenCount() : static_cast<Integer>(FFlat ? FFlat->size() : FList.size());
  }
  TVertexDataFlags FirstFlags() const {
    return FWritten ? FWritten->WrittenFlags()
           : FFlat  ? TVertexDataFlags::FromBits(FFlat->front().Flags)
                    : FList.front().Flags;
  }
  // AddVertices: the mesh's vertices are these alone.
  void AddTo(TMeshDef* AMesh) const {
    if (FWritten) {
      TObjectPtr<TVertexBuffer> buffer(FWritten->TakeBuffer());
      if (Empty()) {
        AMesh->TakeVertexSource(nullptr);
        return;
      }
      AMesh->TakeVertexSource(buffer.release());
      AMesh->SetVertexFormat(FWritten->WrittenFormat());
    } else if (FFlat) {
      AMesh->AddVertices(std::span<const TFlatVertexData>(*FFlat));
    } else {
      AMesh->AddVertices(FList, 0, Count());
    }
  }
  // AppendVertices: these after the mesh's AFirst vertices (a buffer
  // written after them is the mesh's own already).
  void AppendTo(TMeshDef* AMesh, Integer AFirst) const {
    if (FWritten) {
      if (Empty()) return;
      if (TVertexBuffer* made = FWritten->TakeBuffer()) {
        AMesh->TakeVertexSource(made);
        AMesh->SetVertexFormat(FWritten->WrittenFormat());
        AMesh->BoundingBoxChanged();
        return;
      }
      AMesh->SetVertexFormat(FWritten->WrittenFormat());
      AMesh->VerticesAppended(AFirst);
    } else if (FFlat) {
      AMesh->AppendVertices(std::span<const TFlatVertexData>(*FFlat));
    } else {
      AMesh->AppendVertices(FList, 0, Count());
    }
  }

 private:
  const std::vector<TVertexData>& FList;
  TDAEVertexCache* FWritten = nullptr;
  const TLargeVector<TFlatVertexData>* FFlat = nullptr;
};

// The corners of the <polylist> elements of a geometry from APrimitive on,
// as their <vcount> count them, but no more than a document of ASize bytes
// can hold (a corner takes two bytes of <p> at least). A list's own checks
// come when it is read: one that would fail counts as far as it could be
// read.
Int64 PolylistCorners(const TDAEElement& APrimitive, size_t ASize) {
  Int64 corners = 0;
  bool from = false;
  try {
    for (const TDAEElement list : TDAEElement(APrimitive.Node().parent()).Children("polylist")) {
      from = from || list.Node() == APrimitive.Node();
      if (!from) continue;
      const TIndexList vcount = ParseIntegerList(list.Child("vcount").Text());
      const auto count = static_cast<size_t>(std::max<Integer>(list.Count(), 0));
      for (size_t i = 0; i < vcount.size() && i < count; ++i) corners += std::max<Integer>(vcount[i], 0);
      if (corners > static_cast<Int64>(ASize / 2)) return static_cast<Int64>(ASize / 2);
    }
  } catch (const Exception&) {
  }
  return corners;
}

}  // namespace

// The large number lists of a geometry, parsed on threads of their own
// while the geometry's sources and primitives before them are read: each is
// taken once, by its element, where it would have been parsed, so that a
// list that fails raises there (in the same order as parsed in place). The
// lists still parsing when the geometry is left are waited for.
struct TDAEModel::TAheadLists {
  template <class T>
  struct TParsed {
    std::string_view Text;
    TLargeVector<T> Values;
  };
  // A list of at least this many values (as its element's count says) is
  // parsed ahead, at most MaxLists of a geometry.
  static constexpr Integer MinValues = 1 << 16;
  static constexpr size_t MaxLists = 8;

  std::map<const void*, std::future<TParsed<Single>>> Floats;
  std::map<const void*, std::future<TParsed<Integer>>> Integers;

  template <class T>
  static void Start(std::map<const void*, std::future<TParsed<T>>>& AMap, const TDAEElement& AElement,
                    TLargeVector<T> (*AParse)(std::string_view)) {
    if (!AElement.Exists() || AMap.count(AElement.Node().internal_object())) return;
    std::future<TParsed<T>> parsed;
    try {
      parsed = std::async(std::launch::async, [AElement, AParse] {
        TParsed<T> list;
        list.Text = AElement.Text();
        list.Values = AParse(list.Text);
        return list;
      });
    } catch (const std::system_error&) {  // parsed in place
      return;
    }
    AMap.emplace(AElement.Node().internal_object(), std::move(parsed));
  }

  // The float arrays of the sources of the geometry's <mesh> (at most
  // MaxLists), which are all read before its primitives.
  void StartSources(const TDAEElement& AMesh) {
    Hint([&] {
      size_t started = 0;
      for (const TDAEElement s : AMesh.Children("source")) {
        const TDAEElement values = s.Child("float_array");
        if (started < MaxLists && values.Count() >= MinValues) {
          Start(Floats, values, &ParseFloatList);
          ++started;
        }
      }
    });
  }
  // The index lists of a large <triangles> or <polylist>: those of the next
  // primitive are parsed while one is assembled (so that no more than two
  // primitives' lists are held at once).
  void StartPrimitive(const TDAEElement& APrimitive) {
    Hint([&] {
      if (APrimitive.Count() < MinValues / 4) return;
      Start(Integers, APrimitive.Child("p"), &ParseIntegerList);
      if (APrimitive.Name() == "polylist") Start(Integers, APrimitive.Child("vcount"), &ParseIntegerList);
    });
  }

  // Only hints: what cannot be told (a count that is no number) is parsed
  // in place, and raises there.
  template <class F>
  static void Hint(F&& AStart) {
    try {
      AStart();
    } catch (const Exception&) {
    }
  }

  template <class T>
  static bool Take(std::map<const void*, std::future<TParsed<T>>>& AMap, const TDAEElement& AElement,
                   TParsed<T>& AList) {
    if (AMap.empty() || !AElement.Exists()) return false;
    const auto it = AMap.find(AElement.Node().internal_object());
    if (it == AMap.end()) return false;
    std::future<TParsed<T>> parsed = std::move(it->second);
    AMap.erase(it);
    AList = parsed.get();
    return true;
  }
};

template <class T>
TLargeVector<T> TDAEModel::ConsumeList(const TDAEElement& AElement) {
  constexpr bool floats = std::is_same_v<T, Single>;
  TAheadLists::TParsed<T> list;
  bool taken = false;
  if (FAhead) {
    if constexpr (floats)
      taken = TAheadLists::Take(FAhead->Floats, AElement, list);
    else
      taken = TAheadLists::Take(FAhead->Integers, AElement, list);
  }
  if (!taken) {
    list.Text = AElement.Text();
    if constexpr (floats)
      list.Values = ParseFloatList(list.Text);
    else
      list.Values = ParseIntegerList(list.Text);
  }
  if (FDocument) FDocument->Consumed(list.Text);
  return std::move(list.Values);
}

void TDAEModel::LoadGeometries(const TDAEElement& ALibrary) {
  for (const TDAEElement geometry : ALibrary.Children("geometry")) AddMesh(LoadGeometry(geometry));
}

TDAEMesh* TDAEModel::LoadGeometry(const TDAEElement& AGeometry) {
  TObjectPtr<TDAEMesh> mesh(TDAEMesh::Create(this));
  mesh->SetId(std::string(AGeometry.Attribute("id")));
  mesh->SetName(std::string(AGeometry.Attribute("name")));
  const TDAEElement meshElement = AGeometry.Child("mesh");
  // The mesh's large lists are parsed on other threads meanwhile.
  TAheadLists ahead;
  ahead.StartSources(meshElement);
  struct TRestore {
    TAheadLists*& Ahead;
    TAheadLists* Previous;
    ~TRestore() { Ahead = Previous; }
  } restore{FAhead, FAhead};
  FAhead = &ahead;

  TSources sources;
  for (const TDAEElement s : meshElement.Children("source")) {
    auto source = std::make_unique<TDAEVertexSource>();
    source->Id = s.Attribute("id");
    const TDAEElement accessor = s.Child("technique_common").Child("accessor");
    source->Stride = accessor.Stride();
    if (source->Stride < 1)
      throw Exception(Format("invalid accessor stride %d in source \"%s\"", {source->Stride, source->Id}));
    source->Data = ConsumeList<Single>(s.Child("float_array"));
    if (accessor.HasChildElements())
      for (const TDAEElement param : accessor.Children("param")) source->Params.emplace_back(param.Attribute("name"));
    sources.push_back(std::move(source));
  }

  TSourceSemantics vertexInputs;
  for (const TDAEElement input : meshElement.Child("vertices").Children("input")) {
    const std::string semantic = UpperCase(input.Attribute("semantic"));
    const TDAEVertexSource* source = FindVertexSource(sources, input.Attribute("source"));
    TSourceMode mode;
    if (semantic == "POSITION") {
      mode = TSourceMode::Vertex;
    } else if (!SemanticMode(semantic, mode)) {
      Unsupported(input.Attribute("semantic"));
    }
    TSourceSemantic& e = Entry(vertexInputs, mode);
    e.FUsed = true;
    e.FSource = source;
    if (mode == TSourceMode::TexCoord || mode == TSourceMode::Color) {
      e.FOffset = -1;
      if (e.FMultiple.empty()) e.FMultiple.resize(1);
      e.FMultiple[0].FSource = source;
    }
  }

  using TLoader = TMeshDef* (TDAEModel::*)(TDAEMesh*, const TDAEElement&, const TSourceSemantics&, const TSources&,
                                           Integer, Integer);
  const std::pair<const char*, TLoader> kinds[] = {{"polygons", &TDAEModel::LoadPolygons},
                                                   {"triangles", &TDAEModel::LoadTriangles},
                                                   {"polylist", &TDAEModel::LoadPolylist}};
  for (const auto& [name, loader] : kinds) {
    const TDAEElementList primitives = meshElement.Children(name);
    if (primitives.IsEmpty()) continue;
    if (std::strcmp(name, "polygons") != 0) ahead.StartPrimitive(primitives[0]);
    for (Integer i = 0; i < primitives.Count(); ++i) {
      if (i + 1 < primitives.Count() && std::strcmp(name, "polygons") != 0) ahead.StartPrimitive(primitives[i + 1]);
      (this->*loader)(mesh.get(), primitives[i], vertexInputs, sources, i, primitives.Count());
    }
    break;
  }
  return mesh.release();
}

void TDAEModel::ReadPrimitiveInputs(const TDAEElement& APrimitive, const TSources& ASources,
                                    TSourceSemantics& AInputs) {
  for (const TDAEElement input : APrimitive.Children("input")) {
    const std::string semantic = UpperCase(input.Attribute("semantic"));
    if (semantic == "TEXTANGENT") continue;
    const TDAEVertexSource* source = FindVertexSource(ASources, input.Attribute("source"));
    const Integer offset = input.Offset();
    if (offset < 0) throw Exception(Format("negative input offset %d", {offset}));
    TSourceMode mode;
    if (semantic == "VERTEX") {
      mode = TSourceMode::Vertex;
    } else if (!SemanticMode(semantic, mode)) {
      Unsupported(input.Attribute("semantic"));
    }
    TSourceSemantic& e = Entry(AInputs, mode);
    e.FUsed = true;
    e.FSource = source;
    if (mode != TSourceMode::TexCoord && mode != TSourceMode::Color) {
      e.FOffset = offset;
      continue;
    }
    const Integer set = input.Set();
    const Integer channels =
        mode == TSourceMode::TexCoord ? TVertexCache::TextureChannels : TVertexCache::ColorChannels;
    if (set < 0 || set >= channels)
      throw Exception(Format("input set %d of <%s> outside 0..%d", {set, semantic, channels - 1}));
    e.FOffset = -1;
    if (static_cast<Integer>(e.FMultiple.size()) < set + 1) e.FMultiple.resize(static_cast<size_t>(set) + 1);
    TSourceSemantic& s = e.FMultiple[static_cast<size_t>(set)];
    s.FUsed = true;
    s.FSource = source;
    s.FOffset = offset;
    s.FSetId = set;
  }
}

TVertexCache* TDAEModel::CreateVertexCache(const TSourceSemantics& APrimitiveInputs,
                                           const TSourceSemantics& AVertexInputs) {
  TObjectPtr<TDAEVertexCache> cache(new TDAEVertexCache());
  cache->SetUseBuffersAsArray(true);
  for (int m = 0; m < SourceModeCount; ++m) {
    const TSourceSemantic* e = APrimitiveInputs[static_cast<size_t>(m)].FSource ? &APrimitiveInputs[static_cast<size_t>(m)]
                               : AVertexInputs[static_cast<size_t>(m)].FSource ? &AVertexInputs[static_cast<size_t>(m)]
                                                                                 : nullptr;
    if (!e) continue;
    switch (static_cast<TSourceMode>(m)) {
      case TSourceMode::Vertex:
        cache->TakePoints(cache->PositionSource(), *e->FSource);
        break;
      case TSourceMode::Normal:
        cache->TakePoints(cache->NormalSource(), *e->FSource);
        break;
      case TSourceMode::BiNormal:
        cache->TakePoints(cache->BinormalSource(), *e->FSource);
        break;
      case TSourceMode::Tangent:
        cache->TakePoints(cache->TangentSource(), *e->FSource);
        break;
      case TSourceMode::TexCoord:
        for (size_t i = 0; i < e->FMultiple.size() && i < TVertexCache::TextureChannels; ++i)
          if (const TDAEVertexSource* s = e->FMultiple[i].FSource) cache->TakeTexCoords(static_cast<Integer>(i), *s);
        break;
      case TSourceMode::Color:
        for (size_t i = 0; i < e->FMultiple.size() && i < TVertexCache::ColorChannels; ++i)
          if (const TDAEVertexSource* s = e->FMultiple[i].FSource)
            cache->SetColorSource(static_cast<Integer>(i), ColorValues(*s));
        break;
    }
  }
  return cache.release();
}

TMeshDef* TDAEModel::PrimitiveTarget(TDAEMesh* AMesh, const TDAEElement& APrimitive, Integer AIndex, bool AMultiple,
                                     bool AVertexGroup) {
  TMeshDef* target = AMesh;
  if (AMultiple) {
    const std::string id = Format("%s_%d", {AMesh->Id(), AIndex});
    const std::string name = Format("%s_%d", {AMesh->Name(), AIndex});
    if (AVertexGroup) {
      TDAEVertexGroup* group = TDAEVertexGroup::Create(AMesh);
      group->SetId(id);
      group->SetName(name);
      target = group;
    } else {
      TDAEMesh* sub = TDAEMesh::Create(this);
      sub->SetId(id);
      sub->SetName(name);
      target = sub;
    }
    AMesh->AddMesh(target);
  }
  if (!target->Material()) target->SetMaterial(TMaterialRefDef::Create());
  target->Material()->SetId(std::string(APrimitive.Attribute("material")));
  return target;
}

TMeshDef* TDAEModel::LoadTriangles(TDAEMesh* AMesh, const TDAEElement& APrimitive,
                                   const TSourceSemantics& AVertexInputs, const TSources& ASources, Integer AIndex,
                                   Integer ACount) {
  TSourceSemantics inputs;
  ReadPrimitiveInputs(APrimitive, ASources, inputs);
  TObjectPtr<TVertexCache> cache(CreateVertexCache(inputs, AVertexInputs));
  TMeshDef* target = PrimitiveTarget(AMesh, APrimitive, AIndex, ACount > 1, false);
  const TIndexList p = ConsumeList<Integer>(APrimitive.Child("p"));
  const TCornerReader reader(inputs, AVertexInputs, p);
  const Int64 count = APrimitive.Count();
  const Int64 stride = reader.Stride();
  const Int64 needed = TimesCapped(count, 3 * stride);
  if (count < 0 || needed > static_cast<Int64>(p.size()))
    throw Exception(Format("<triangles> count %d needs %d indices, <p> holds %d",
                           {count, needed, static_cast<Int64>(p.size())}));
  std::vector<TVertexData> vertices;
  TTriangleList triangles;
  triangles.reserve(static_cast<size_t>(count));
  // Every corner may make a vertex; pages that stay unused cost nothing.
  vertices.reserve(static_cast<size_t>(3 * count));
  if (auto* own = dynamic_cast<TDAEVertexCache*>(cache.get())) {
    own->ExpectCorners(3 * count);
    own->WriteInto(nullptr, 3 * count);
  }
  TPolygonID polygon;
  Int64 base = 0;
  for (Int64 i = 0; i < count; ++i) {
    AddPolygonOf(cache.get(), reader, p, base, 3, polygon, vertices, triangles);
    base += 3 * stride;
  }
  TMadeVertices(cache.get(), vertices).AddTo(target);
  target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);
  target->TakeVertexIndexMap(cache->IndexMap());
  return target;
}

TMeshDef* TDAEModel::LoadPolylist(TDAEMesh* AMesh, const TDAEElement& APrimitive,
                                  const TSourceSemantics& AVertexInputs, const TSources& ASources, Integer AIndex,
                                  Integer ACount) {
  TSourceSemantics inputs;
  ReadPrimitiveInputs(APrimitive, ASources, inputs);
  TObjectPtr<TVertexCache> cache(CreateVertexCache(inputs, AVertexInputs));
  TMeshDef* target = PrimitiveTarget(AMesh, APrimitive, AIndex, ACount > 1, ACount > 1);
  const TIndexList p = ConsumeList<Integer>(APrimitive.Child("p"));
  const TIndexList vcount = ConsumeList<Integer>(APrimitive.Child("vcount"));
  const TCornerReader reader(inputs, AVertexInputs, p);
  const Int64 count = APrimitive.Count();
  const Int64 stride = reader.Stride();
  if (count < 0 || count > static_cast<Int64>(vcount.size()))
    throw Exception(Format("<polylist> count %d exceeds the %d entries of <vcount>",
                           {count, static_cast<Int64>(vcount.size())}));
  Int64 corners = 0;
  for (Int64 i = 0; i < count; ++i) {
    if (vcount[static_cast<size_t>(i)] < 0)
      throw Exception(Format("negative corner count %d in <vcount>", {vcount[static_cast<size_t>(i)]}));
    corners += vcount[static_cast<size_t>(i)];
  }
  const Int64 needed = TimesCapped(corners, stride);
  if (needed > static_cast<Int64>(p.size()))
    throw Exception(Format("<polylist> needs %d indices, <p> holds %d", {needed, static_cast<Int64>(p.size())}));

  std::vector<TVertexData> vertices;
  TTriangleList triangles;
  vertices.reserve(static_cast<size_t>(corners));
  triangles.reserve(static_cast<size_t>(corners));
  auto* group = dynamic_cast<TDAEVertexGroup*>(target);
  // A list of several goes after the vertices of those before it.
  const Integer v = group && AMesh->VertexSource() ? AMesh->VertexSource()->Length() : 0;
  if (auto* own = dynamic_cast<TDAEVertexCache*>(cache.get())) {
    own->ExpectCorners(corners);
    // The first of several lists makes room for all of them, so that the
    // buffer they share does not grow by copies.
    if (group)
      own->WriteInto(AMesh->VertexSource(), AIndex == 0 && FDocument
                                                ? std::max(corners, PolylistCorners(APrimitive, FDocument->Size()))
                                                : corners);
    else
      own->WriteInto(nullptr, corners);
  }
  TPolygonID polygon;
  Int64 base = 0;
  for (Int64 i = 0; i < count; ++i) {
    const Int64 n = vcount[static_cast<size_t>(i)];
    // Fewer than three corners make no face.
    if (n >= 3) AddPolygonOf(cache.get(), reader, p, base, n, polygon, vertices, triangles);
    base += n * stride;
  }

  const TMadeVertices made(cache.get(), vertices);
  if (group) {
    TVertexBuffer* shared = AMesh->VertexSource();
    if (shared && !made.Written()) {
      // The lists of a geometry mostly make alike many vertices: room for
      // this list and one as large for every list after it, so that the
      // buffer grows by one copy, not one per list (pages that stay unused
      // cost nothing), but never more than twice what it holds then.
      const Int64 now = Int64{v} + made.Count();
      const Int64 room = Int64{v} + Int64{made.Count()} * (ACount - AIndex);
      shared->Reserve(
          static_cast<Integer>(std::min({room, 2 * now, Int64{std::numeric_limits<Integer>::max()}})));
    }
    made.AppendTo(AMesh, v);
    const std::span<const TTriangleIndex> tris(triangles);
    group->AddIndices(tris, 0, static_cast<Integer>(triangles.size()), -v);
    AMesh->AppendIndices(tris, 0, static_cast<Integer>(triangles.size()), -v);
    // The map of this list's vertices, which start at v in the parent: the
    // group's own (the cache's, shifted in place), and merged into the
    // parent's (two lists may share a position, which then maps to vertices
    // of both).
    TVertexIndexMap& map = cache->IndexMap();
    map.Shift(v);
    if (!AMesh->VertexIndexMap()) {
      AMesh->AddVertexIndexMap(&map, 0);
    } else {
      AMesh->VertexIndexMap()->Merge(map);
    }
    group->TakeVertexIndexMap(map);
  } else {
    made.AddTo(target);
    target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);
    target->TakeVertexIndexMap(cache->IndexMap());
  }
  if (!made.Empty()) {
    const TVertexDataFlags flags = made.FirstFlags();
    if (flags.Contains(TVertexDataFlag::CalcNormals)) target->CalcSmoothNormals(cnmFastest, 0.001f, true);
    if (flags.Contains(TVertexDataFlag::CalcTangents)) target->CalcTangentBinormals(false);
    if (flags.Contains(TVertexDataFlag::CalcTexCoords)) target->CalcTextureCoordinates();
  }
  return target;
}

TMeshDef* TDAEModel::LoadPolygons(TDAEMesh* AMesh, const TDAEElement& APrimitive,
                                  const TSourceSemantics& AVertexInputs, const TSources& ASources, Integer AIndex,
                                  Integer ACount) {
  TSourceSemantics inputs;
  ReadPrimitiveInputs(APrimitive, ASources, inputs);
  TObjectPtr<TVertexCache> cache(CreateVertexCache(inputs, AVertexInputs));
  TMeshDef* target = PrimitiveTarget(AMesh, APrimitive, AIndex, ACount > 1, false);
  std::vector<TVertexData> vertices;
  TTriangleList triangles;
  TPolygonID polygon;
  // Each <p> is one polygon, fanned around its first corner.
  for (const TDAEElement pElement : APrimitive.Children("p")) {
    const TIndexList p = ParseIntegerList(pElement.Text());
    const TCornerReader reader(inputs, AVertexInputs, p);
    const Int64 corners = static_cast<Int64>(p.size()) / reader.Stride();
    // A polygon with fewer than three corners makes no face.
    if (corners < 3) continue;
    AddPolygonOf(cache.get(), reader, p, 0, corners, polygon, vertices, triangles);
  }
  const TMadeVertices made(cache.get(), vertices);
  if (!made.Empty()) {
    made.AddTo(target);
    target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);
  }
  target->AddVertexIndexMap(&cache->IndexMap(), 0);
  return target;
}

}  // namespace Korvane
