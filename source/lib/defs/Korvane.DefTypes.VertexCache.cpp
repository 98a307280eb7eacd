// The vertex cache of the model readers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/utils/Korvane.Utils.Vectors.h"
#include "platform/rtl/Math.h"

namespace Korvane {

// Builds indexed triangles out of source lists and corners that point into those lists. The source
// lists are filled first; a polygon is then cut into triangles, each corner is looked up in the
// lists to make a full vertex, and a hash look-up returns the number of an equal vertex or appends
// a new one. One path writes to a vertex list of the caller, the flat path to the cache's own
// FFlatVertices, and both note which source position led to which vertex. TBufferVertexTable does
// the same matching straight on the bytes of a vertex buffer. The look-up tables hold vertex
// numbers, so they must be cleared together with the vertices they describe.
KORVANE_IMPLEMENT_CLASS(TVertexCache, "Korvane.DefTypes")

void TVertexCache::ClearAll() {
  FPositionSource.clear();
  FNormalSource.clear();
  FBiNormalSource.clear();
  FTangentSource.clear();
  for (auto& t : FTextureSource) t.clear();
  for (auto& c : FColorSource) c.clear();
  ClearVirtualData();
}

// Drops the look-up state but keeps FVertices, FFlatVertices and FIndices. FFlatHashes is indexed
// by flat vertex number, so flat vertices may be added again only after FFlatVertices is emptied
// as well, which ClearVirtualData does.
void TVertexCache::ClearMaps() {
  FIndexMap.Clear();
  // The look-up tables are let go, not only emptied: they are as large as
  // the vertices they served.
  std::vector<Integer>().swap(FRecorded);
  TLargeVector<TFlatSlot>().swap(FFlatSlots);
  TLargeVector<UInt64>().swap(FFlatHashes);
  // With a size of zero the next FindHashChain sees a full table and sets up 1024 empty slots.
  FVertexHashes.clear();
  FHashesUsed = 0;
  FHashEntries.clear();
}

void TVertexCache::ClearVirtualData() {
  ClearMaps();
  FVertices.clear();
  FFlatVertices.clear();
  FIndices.clear();
}

// AMaterialDef is only tested for null; the result comes from the mesh alone, and is null if
// either argument is.
TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMeshDef, TMaterialDef* AMaterialDef) {
  return AMeshDef && AMaterialDef ? AMeshDef->Material() : nullptr;
}

// Must run before a channel is cast to size_t, where a negative number would turn into a huge
// index.
void TVertexCache::CheckChannel(Integer AChannel, Integer ACount) {
  if (AChannel < 0 || AChannel >= ACount)
    throw EArgumentOutOfRangeException::CreateFmt("vertex cache channel %d outside 0..%d", {AChannel, ACount - 1});
}

// The returned index is what a corner later carries in its TVertexID to name this value; the other
// Add methods for single values work the same way. Equal values are not merged here, that happens
// only when whole vertices are compared.
Integer TVertexCache::AddPositionSource(const TPoint3D& AValue) {
  FPositionSource.push_back(AValue);
  return static_cast<Integer>(FPositionSource.size()) - 1;
}

Integer TVertexCache::AddNormalSource(const TPoint3D& AValue) {
  FNormalSource.push_back(AValue);
  return static_cast<Integer>(FNormalSource.size()) - 1;
}

Integer TVertexCache::AddBinormalSource(const TPoint3D& AValue) {
  FBiNormalSource.push_back(AValue);
  return static_cast<Integer>(FBiNormalSource.size()) - 1;
}

Integer TVertexCache::AddTangentSource(const TPoint3D& AValue) {
  FTangentSource.push_back(AValue);
  return static_cast<Integer>(FTangentSource.size()) - 1;
}

// Returns the index of the last point added, or -1 for an empty span. FillVertex takes a negative
// tangent index as "no tangent".
Integer TVertexCache::AddTangentSource(std::span<const TPoint3D> AValues) {
  Integer last = -1;
  for (const TPoint3D& p : AValues) last = AddTangentSource(p);
  return last;
}

Integer TVertexCache::AddTextureSource(Integer AChannel, Single AU, Single AV, bool AConvertToUV) {
  CheckChannel(AChannel, TextureChannels);
  auto& list = FTextureSource[static_cast<size_t>(AChannel)];
  // The conversion turns the vertical axis round: a V of 0.25 is stored as 0.75.
  list.push_back({AU, AConvertToUV ? 1 - AV : AV});
  return static_cast<Integer>(list.size()) - 1;
}

Integer TVertexCache::AddTextureSource(Integer AChannel, const TPointF& AValue, bool AConvertToUV) {
  return AddTextureSource(AChannel, AValue.X, AValue.Y, AConvertToUV);
}

Integer TVertexCache::AddColorSource(Integer AChannel, Single AR, Single AG, Single AB, Single AA) {
  return AddColorSource(AChannel, TAlphaColorF{AR, AG, AB, AA});
}

Integer TVertexCache::AddColorSource(Integer AChannel, const TAlphaColorF& AValue) {
  CheckChannel(AChannel, ColorChannels);
  auto& list = FColorSource[static_cast<size_t>(AChannel)];
  list.push_back(AValue);
  return static_cast<Integer>(list.size()) - 1;
}

namespace {

// Replaces the list. One or two values left over at the end are dropped: 7 values give 2 points.
// The test adds to i rather than subtracting from the unsigned size, which would wrap around for a
// span of fewer than 2 values.
void SetPoints(TVertexCache::TPointList& AList, std::span<const Single> AValues) {
  AList.clear();
  AList.reserve(AValues.size() / 3);
  for (size_t i = 0; i + 2 < AValues.size(); i += 3) AList.push_back({AValues[i], AValues[i + 1], AValues[i + 2]});
}

}  // namespace

void TVertexCache::SetPositionSource(std::span<const Single> AValues) { SetPoints(FPositionSource, AValues); }
void TVertexCache::SetNormalSource(std::span<const Single> AValues) { SetPoints(FNormalSource, AValues); }
void TVertexCache::SetBiNormalSource(std::span<const Single> AValues) { SetPoints(FBiNormalSource, AValues); }
void TVertexCache::SetTangentSource(std::span<const Single> AValues) { SetPoints(FTangentSource, AValues); }

void TVertexCache::SetNormalSource(std::span<const Single> AValues, const TMatrix3D& AMatrix) {
  SetPoints(FNormalSource, AValues);
  // Normalised after the product, because a matrix with scaling changes the length of a normal.
  for (TPoint3D& n : FNormalSource) n = Point3DNormalize(n * AMatrix);
}

void TVertexCache::SetTextureSource(Integer AChannel, std::span<const Single> AValues, bool AConvertToUV,
                                    Integer AStride) {
  CheckChannel(AChannel, TextureChannels);
  // A stride of 0 would never move on through the values and the loop below would not end. Both
  // checks come before the clear, so a rejected call leaves the old list in place.
  if (AStride < 1) throw EArgumentOutOfRangeException::CreateFmt("invalid texture coordinate stride %d", {AStride});
  auto& list = FTextureSource[static_cast<size_t>(AChannel)];
  list.clear();
  const auto stride = static_cast<size_t>(AStride);
  // Only the first two values of a step are read, and the last step may be incomplete: with stride
  // 3 and 8 values the pairs start at 0, 3 and 6, giving 3 coordinates.
  for (size_t i = 0; i * stride + 1 < AValues.size(); ++i) {
    const Single v = AValues[i * stride + 1];
    list.push_back({AValues[i * stride], AConvertToUV ? 1 - v : v});
  }
}

void TVertexCache::SetColorSource(Integer AChannel, std::span<const Single> AValues) {
  CheckChannel(AChannel, ColorChannels);
  auto& list = FColorSource[static_cast<size_t>(AChannel)];
  list.clear();
  // Four values make one colour; an incomplete group at the end is dropped.
  for (size_t i = 0; i + 3 < AValues.size(); i += 4)
    list.push_back({AValues[i], AValues[i + 1], AValues[i + 2], AValues[i + 3]});
}

// Unlike the Add and Set methods this answers a bad channel with null instead of an exception. The
// pointer leads to the cache's own list, so changes made through it change the source.
TVertexCache::TTexCoordList* TVertexCache::GetTextureSourceArray(Integer AChannel) {
  return AChannel >= 0 && AChannel < TextureChannels ? &FTextureSource[static_cast<size_t>(AChannel)] : nullptr;
}

std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(Integer AChannel) {
  return AChannel >= 0 && AChannel < ColorChannels ? &FColorSource[static_cast<size_t>(AChannel)] : nullptr;
}

TVertexData TVertexCache::GetVertex(const TVertexID& AID) {
  TVertexData v;
  FillVertex(AID, v);
  return v;
}

// Resolves a corner's indices into values. Only the position is compulsory. A missing normal,
// tangent or texture set leaves zeros or an empty list and sets a Calc flag, while a missing
// binormal stays zero without a flag. The flags are part of the vertex key, so a corner without a
// normal is not merged with one whose source normal happens to be zero.
void TVertexCache::FillVertex(const TVertexID& AID, TVertexData& v) {
  const auto positions = static_cast<Integer>(FPositionSource.size());
  if (AID.Position < 0 || AID.Position >= positions)
    throw Exception::CreateFmt("invalid index for vertex position coordinate: %d < %d", {AID.Position, positions});
  // Every member is set: AVertex may hold an earlier corner (its arrays keep
  // their capacity, so a reused record allocates nothing).
  v.Position = FPositionSource[static_cast<size_t>(AID.Position)];
  v.Normal = TPoint3D{};
  v.Binormal = TPoint3D{};
  v.Tangent = TPoint3D{};
  v.SmoothGroup = AID.SmoothGroup;
  v.Flags = TVertexDataFlags();
  // Counts come from the readers' data: they are kept within the channels
  // the cache has.
  const int textures = std::min<int>(AID.Textures.Count, TextureChannels);
  if (textures < 1) {
    v.TexCoords.clear();
    v.Flags.Include(TVertexDataFlag::CalcTexCoords);
  } else {
    v.TexCoords.assign(static_cast<size_t>(textures), TPointF{});
    for (int i = 0; i < textures; ++i) {
      const auto& list = FTextureSource[static_cast<size_t>(i)];
      const Integer index = AID.Textures.Indices[i];
      // An index outside the list leaves the coordinate at the zero pair assigned above; no flag
      // is set for it.
      if (index >= 0 && index < static_cast<Integer>(list.size())) v.TexCoords[static_cast<size_t>(i)] = list[static_cast<size_t>(index)];
    }
  }
  if (AID.Normal < 0 || AID.Normal >= static_cast<Integer>(FNormalSource.size())) {
    v.Flags.Include(TVertexDataFlag::CalcNormals);
  } else {
    v.Normal = FNormalSource[static_cast<size_t>(AID.Normal)];
  }
  // Tests the upper end only, as both callers have ruled out negative indices. An index past the
  // end of a filled list throws here, whereas a normal index past its list just asks for
  // calculation.
  auto checked = [](const TPointList& AList, Integer AIndex) {
    if (AIndex >= static_cast<Integer>(AList.size()))
      throw EArgumentOutOfRangeException::CreateFmt("List index out of bounds (%d)", {AIndex});
    return AList[static_cast<size_t>(AIndex)];
  };
  if (AID.Binormal >= 0 && !FBiNormalSource.empty()) v.Binormal = checked(FBiNormalSource, AID.Binormal);
  if (AID.Tangent < 0 || FTangentSource.empty())
    v.Flags.Include(TVertexDataFlag::CalcTangents);
  else
    v.Tangent = checked(FTangentSource, AID.Tangent);
  const int colors = std::clamp<int>(AID.Colors.Count, 0, ColorChannels);
  v.Colors.resize(static_cast<size_t>(colors));
  for (int i = 0; i < colors; ++i) {
    const auto& list = FColorSource[static_cast<size_t>(i)];
    const Integer index = AID.Colors.Indices[i];
    // A colour index that does not resolve gives opaque black.
    v.Colors[static_cast<size_t>(i)] =
        index >= 0 && index < static_cast<Integer>(list.size()) ? list[static_cast<size_t>(index)] : TAlphaColorF{0, 0, 0, 1};
  }
}

namespace {

// The fields that TVertexData::GetHash covers, mixed 8 bytes at a time: equal
// bits give equal hashes like the CRC does, at a fraction of its cost. The
// flat form gives the same key as its TVertexData. Even and odd words go
// through two independent lanes (half the serial chain of multiplies), joined
// by a final mix.
UInt64 MixVertexKey(const TPoint3D* const APoints[4], const TPointF* ATex, size_t ATexCount,
                    const TAlphaColorF* AColors, size_t AColorCount, Integer ASmoothGroup, Byte AFlags) {
  // At most 101 bytes, read as whole pairs of words.
  alignas(8) Byte block[112] = {};
  size_t n = 0;
  auto put = [&](const void* AData, size_t ASize) {
    std::memcpy(block + n, AData, ASize);
    n += ASize;
  };
  for (int i = 0; i < 4; ++i) put(APoints[i], 12);
  // At most two texture sets and two colours enter the key. Vertices that differ only in later
  // channels share a key, so a key match must be followed by a full comparison.
  const size_t tex = ATexCount < 2 ? ATexCount : 2;
  if (tex > 0) put(ATex, 8 * tex);
  const size_t col = AColorCount < 2 ? AColorCount : 2;
  if (col > 0) put(AColors, 16 * col);
  put(&ASmoothGroup, 4);
  // n is not raised for the flags byte, hence the loop's i <= n. Without texture sets and colours
  // n is 52, the flags sit at byte 52 and the loop runs for 0, 16, 32 and 48. The largest n is
  // 100, whose last round reads bytes 96 to 111, the end of the block. Bytes not written are zero,
  // so they do not disturb the key.
  block[n] = AFlags;
  UInt64 a = 0x9E3779B97F4A7C15ull ^ n;
  UInt64 b = 0xD6E8FEB86659FD93ull;
  for (size_t i = 0; i <= n; i += 16) {
    UInt64 w[2];
    std::memcpy(w, block + i, 16);
    a = (a ^ w[0]) * 0xBF58476D1CE4E5B9ull;
    b = (b ^ w[1]) * 0x94D049BB133111EBull;
    a ^= a >> 31;
    b ^= b >> 29;
  }
  // The second lane is rotated left by 27 bits before joining, so the lanes do not meet bit for
  // bit.
  UInt64 h = a ^ ((b << 27) | (b >> 37));
  h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
  return h ^ (h >> 33);
}

UInt64 VertexKey(const TVertexData& AVertex) {
  const TPoint3D* points[4] = {&AVertex.Position, &AVertex.Normal, &AVertex.Binormal, &AVertex.Tangent};
  return MixVertexKey(points, AVertex.TexCoords.data(), AVertex.TexCoords.size(), AVertex.Colors.data(),
                      AVertex.Colors.size(), AVertex.SmoothGroup, static_cast<Byte>(AVertex.Flags.Bits() & 0xFF));
}

// A flat vertex has no colours, so the colour count is 0 and the null pointer is not read.
UInt64 VertexKey(const TFlatVertexData& AVertex) {
  const TPoint3D* points[4] = {&AVertex.Position, &AVertex.Normal, &AVertex.Binormal, &AVertex.Tangent};
  return MixVertexKey(points, AVertex.TexCoords, AVertex.TexCoordCount, nullptr, 0, AVertex.SmoothGroup,
                      AVertex.Flags);
}

}  // namespace

UInt64 TVertexCache::FlatVertexKey(const TFlatVertexData& AVertex) { return VertexKey(AVertex); }

// Returns the chain of AHash or, if there is none, the empty slot where it belongs; the caller
// fills that slot and raises FHashesUsed. The table size is a power of two, so the mask replaces a
// modulo, and at least half the slots stay empty, which ends each probe. With 512 hashes in 1024
// slots the next call doubles the table. It grows before the search, and a reference handed out
// earlier does not survive that growth.
TVertexCache::THashChain& TVertexCache::FindHashChain(UInt64 AHash) {
  if (2 * (FHashesUsed + 1) > FVertexHashes.size()) {
    std::vector<THashChain> old(std::max<size_t>(1024, 2 * FVertexHashes.size()), THashChain{0, -1, -1});
    old.swap(FVertexHashes);
    const size_t mask = FVertexHashes.size() - 1;
    for (const THashChain& chain : old) {
      // A negative First marks an unused slot. Chains move as a whole, since their entries live in
      // FHashEntries and are linked by index.
      if (chain.First < 0) continue;
      size_t i = static_cast<size_t>(chain.Hash) & mask;
      while (FVertexHashes[i].First >= 0) i = (i + 1) & mask;
      FVertexHashes[i] = chain;
    }
  }
  const size_t mask = FVertexHashes.size() - 1;
  size_t i = static_cast<size_t>(AHash) & mask;
  while (FVertexHashes[i].First >= 0 && FVertexHashes[i].Hash != AHash) i = (i + 1) & mask;
  return FVertexHashes[i];
}

// Vertices merge only if their keys match and Equals agrees. The key comes from the bits, so two
// vertices that are equal within a tolerance but differ in bits normally stay apart.
UInt32 TVertexCache::FindOrAddVertex(const TVertexData& AVertex, std::vector<TVertexData>& AVertices) {
  const UInt64 hash = VertexKey(AVertex);
  THashChain& chain = FindHashChain(hash);
  for (Integer e = chain.First; e >= 0; e = FHashEntries[static_cast<size_t>(e)].Next) {
    const Integer index = FHashEntries[static_cast<size_t>(e)].Vertex;
    // The stored number is tested against the list passed in, so an entry filed for a longer list
    // cannot read past the end of this one.
    if (index >= 0 && index < static_cast<Integer>(AVertices.size()) &&
        AVertices[static_cast<size_t>(index)].Equals(AVertex))
      return static_cast<UInt32>(index);
  }
  AVertices.push_back(AVertex);
  const auto index = static_cast<Integer>(AVertices.size()) - 1;
  const auto entry = static_cast<Integer>(FHashEntries.size());
  FHashEntries.push_back({index, -1});
  // An unused slot starts a new chain; otherwise the entry goes to the tail, so that older
  // vertices are found first.
  if (chain.First < 0) {
    chain = THashChain{hash, entry, entry};
    ++FHashesUsed;
  } else {
    FHashEntries[static_cast<size_t>(chain.Last)].Next = entry;
    chain.Last = entry;
  }
  return static_cast<UInt32>(index);
}

void TVertexCache::AddCorners(const TVertexID* const ACorners[3], std::vector<TVertexData>& AVertices,
                              std::vector<TTriangleIndex>& ATriangles) {
  TTriangleIndex triangle;
  for (int k = 0; k < 3; ++k) {
    // FCorner is a member so that its arrays are reused from corner to corner; FindOrAddVertex
    // stores a copy.
    FillVertex(*ACorners[k], FCorner);
    triangle[static_cast<size_t>(k)] = FindOrAddVertex(FCorner, AVertices);
  }
  // The triangle and the index records come after all three corners are resolved. If a corner
  // throws, no partial triangle is left, though vertices of earlier corners may have been added.
  ATriangles.push_back(triangle);
  for (int k = 0; k < 3; ++k) RecordIndex(ACorners[k]->Position, triangle[static_cast<size_t>(k)]);
}

void TVertexCache::RecordIndex(Integer AOriginal, UInt32 AVertex) {
  // A vertex recorded under the corner's position already needs no look-up
  // in the map (most corners share their vertex).
  if (AVertex < FRecorded.size() && FRecorded[AVertex] == AOriginal) return;
  // FRecorded remembers only the latest position of a vertex. If positions 4 and 9 have the same
  // coordinates and share a vertex, corners in the order 4, 9, 4 call AddIndex three times.
  FIndexMap.AddIndex(AOriginal, static_cast<Integer>(AVertex));
  // Doubling keeps the number of resizes low. The filler -1 matches no real position, as negative
  // ones were rejected when the corner was filled.
  if (AVertex >= FRecorded.size()) FRecorded.resize(std::max<size_t>(static_cast<size_t>(AVertex) + 1, 2 * FRecorded.size()), -1);
  FRecorded[AVertex] = AOriginal;
}

Integer TVertexCache::AddTriangle(Integer AIndexOffset, const TTriangleID& ATriangle,
                                  std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& ATriangles,
                                  TVertexOrder AOrder) {
  // CW turns corners 0, 1, 2 into 1, 2, 0, which keeps the direction of travel; CCW gives 0, 2, 1,
  // which reverses it. With another order nothing is added and the offset is returned unchanged.
  if (AOrder == TVertexOrder::CW) {
    const TVertexID* corners[3] = {&ATriangle[1], &ATriangle[2], &ATriangle[0]};
    AddCorners(corners, AVertices, ATriangles);
  } else if (AOrder == TVertexOrder::CCW) {
    const TVertexID* corners[3] = {&ATriangle[0], &ATriangle[2], &ATriangle[1]};
    AddCorners(corners, AVertices, ATriangles);
  } else {
    return AIndexOffset;
  }
  return AIndexOffset + 3;
}

Integer TVertexCache::AddPolygon(Integer AIndexOffset, const TPolygonID& APolygon, std::vector<TVertexData>& AVertices,
                                 std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder) {
  const size_t n = APolygon.size();
  if (n < 3 || (AOrder != TVertexOrder::CW && AOrder != TVertexOrder::CCW)) return AIndexOffset;
  if (n == 3) {
    // AddTriangle's corner order, without copying the corners.
    if (AOrder == TVertexOrder::CW) {
      const TVertexID* corners[3] = {&APolygon[1], &APolygon[2], &APolygon[0]};
      AddCorners(corners, AVertices, ATriangles);
    } else {
      const TVertexID* corners[3] = {&APolygon[0], &APolygon[2], &APolygon[1]};
      AddCorners(corners, AVertices, ATriangles);
    }
    return AIndexOffset + 3;
  }
  Integer offset = AIndexOffset;
  // Cuts the polygon into a fan around corner 0, n - 2 triangles in all. A quad gives 1, 2, 0 and
  // 2, 3, 0 for CW, or 0, 2, 1 and 0, 3, 2 for CCW, and the offset rises by 6.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (AOrder == TVertexOrder::CW) {
      const TVertexID* corners[3] = {&APolygon[i], &APolygon[i + 1], &APolygon[0]};
      AddCorners(corners, AVertices, ATriangles);
    } else {
      const TVertexID* corners[3] = {&APolygon[0], &APolygon[i + 1], &APolygon[i]};
      AddCorners(corners, AVertices, ATriangles);
    }
    offset += 3;
  }
  return offset;
}

// ===========================================================================
// Flat vertices

bool TFlatVertexData::Equals(const TFlatVertexData& V) const {
  // TVertexData::Equals: no colours on either side.
  if (SmoothGroup != V.SmoothGroup || Flags != V.Flags || TexCoordCount != V.TexCoordCount) return false;
  if (!(Position == V.Position) || !(Normal == V.Normal) || !(Binormal == V.Binormal) || !(Tangent == V.Tangent))
    return false;
  // The counts are known to be equal here, so one of them bounds both arrays.
  for (int i = 0; i < TexCoordCount; ++i)
    if (!SameValue(TexCoords[i].X, V.TexCoords[i].X) || !SameValue(TexCoords[i].Y, V.TexCoords[i].Y)) return false;
  return true;
}

void TVertexCache::FillFlatVertex(const TVertexID& AID, TFlatVertexData& v) const {
  // FillVertex, member by member.
  const auto positions = static_cast<Integer>(FPositionSource.size());
  if (AID.Position < 0 || AID.Position >= positions)
    throw Exception::CreateFmt("invalid index for vertex position coordinate: %d < %d", {AID.Position, positions});
  v = TFlatVertexData{};
  v.Position = FPositionSource[static_cast<size_t>(AID.Position)];
  v.SmoothGroup = AID.SmoothGroup;
  TVertexDataFlags flags;
  const int textures = std::min<int>(AID.Textures.Count, TextureChannels);
  // Channels that do not fit raise an exception rather than being cut off, because dropping them
  // would merge vertices that differ.
  if (textures > TFlatVertexData::TextureChannels || AID.Colors.Count > 0)
    throw EArgumentOutOfRangeException::CreateFmt("%d texture and %d colour channels do not fit a flat vertex",
                                                  {textures, static_cast<Integer>(AID.Colors.Count)});
  if (textures < 1) {
    flags.Include(TVertexDataFlag::CalcTexCoords);
  } else {
    v.TexCoordCount = static_cast<Byte>(textures);
    for (int i = 0; i < textures; ++i) {
      const auto& list = FTextureSource[static_cast<size_t>(i)];
      const Integer index = AID.Textures.Indices[i];
      if (index >= 0 && index < static_cast<Integer>(list.size())) v.TexCoords[i] = list[static_cast<size_t>(index)];
    }
  }
  if (AID.Normal < 0 || AID.Normal >= static_cast<Integer>(FNormalSource.size()))
    flags.Include(TVertexDataFlag::CalcNormals);
  else
    v.Normal = FNormalSource[static_cast<size_t>(AID.Normal)];
  auto checked = [](const TPointList& AList, Integer AIndex) {
    if (AIndex >= static_cast<Integer>(AList.size()))
      throw EArgumentOutOfRangeException::CreateFmt("List index out of bounds (%d)", {AIndex});
    return AList[static_cast<size_t>(AIndex)];
  };
  if (AID.Binormal >= 0 && !FBiNormalSource.empty()) v.Binormal = checked(FBiNormalSource, AID.Binormal);
  if (AID.Tangent < 0 || FTangentSource.empty())
    flags.Include(TVertexDataFlag::CalcTangents);
  else
    v.Tangent = checked(FTangentSource, AID.Tangent);
  // The same low byte that the key of a TVertexData uses, which keeps the keys of both forms
  // alike.
  v.Flags = static_cast<Byte>(flags.Bits() & 0xFF);
}

UInt32 TVertexCache::FindOrAddFlatVertex(const TFlatVertexData& AVertex) {
  const UInt64 hash = FlatVertexKey(AVertex);
  // Grown before the search, because the slot where the search ends is used for the new vertex.
  // The stored hashes suffice to fill the larger table, so no vertex is read again.
  if (2 * (FFlatVertices.size() + 1) > FFlatSlots.size()) {
    // Grown by adding the vertices again in their order, so that equal
    // hashes keep the order they were added in.
    FFlatSlots.assign(std::max<size_t>(1024, 2 * FFlatSlots.size()), TFlatSlot{0, -1});
    const size_t mask = FFlatSlots.size() - 1;
    for (size_t v = 0; v < FFlatHashes.size(); ++v) {
      size_t i = static_cast<size_t>(FFlatHashes[v]) & mask;
      while (FFlatSlots[i].Vertex >= 0) i = (i + 1) & mask;
      FFlatSlots[i] = TFlatSlot{static_cast<UInt32>(FFlatHashes[v] >> 32), static_cast<Integer>(v)};
    }
  }
  const size_t mask = FFlatSlots.size() - 1;
  const auto high = static_cast<UInt32>(hash >> 32);
  size_t i = static_cast<size_t>(hash) & mask;
  // Here a slot stands for one vertex, not for one hash, so equal hashes occupy several slots. The
  // high half kept in the slot rejects most strangers without touching the other two arrays.
  for (; FFlatSlots[i].Vertex >= 0; i = (i + 1) & mask) {
    const TFlatSlot& slot = FFlatSlots[i];
    const auto vertex = static_cast<size_t>(slot.Vertex);
    if (slot.HashHigh == high && FFlatHashes[vertex] == hash && FFlatVertices[vertex].Equals(AVertex))
      return static_cast<UInt32>(slot.Vertex);
  }
  const auto index = static_cast<Integer>(FFlatVertices.size());
  FFlatVertices.push_back(AVertex);
  // Must grow in step with FFlatVertices: the hash of vertex v is at index v.
  FFlatHashes.push_back(hash);
  FFlatSlots[i] = TFlatSlot{high, index};
  return static_cast<UInt32>(index);
}

// AddCorners for the flat form. The corner can be a local variable, since its texture coordinates
// are held inside it.
void TVertexCache::AddFlatCorners(const TVertexID* const ACorners[3], std::vector<TTriangleIndex>& ATriangles) {
  TTriangleIndex triangle;
  TFlatVertexData corner;
  for (int k = 0; k < 3; ++k) {
    FillFlatVertex(*ACorners[k], corner);
    triangle[static_cast<size_t>(k)] = FindOrAddFlatVertex(corner);
  }
  ATriangles.push_back(triangle);
  for (int k = 0; k < 3; ++k) RecordIndex(ACorners[k]->Position, triangle[static_cast<size_t>(k)]);
}

Integer TVertexCache::AddFlatPolygon(Integer AIndexOffset, std::span<const TVertexID> APolygon,
                                     std::vector<TTriangleIndex>& ATriangles, TVertexOrder AOrder) {
  // AddPolygon's triangles, corners in the same order.
  const size_t n = APolygon.size();
  if (n < 3 || (AOrder != TVertexOrder::CW && AOrder != TVertexOrder::CCW)) return AIndexOffset;
  if (n == 3) {
    if (AOrder == TVertexOrder::CW) {
      const TVertexID* corners[3] = {&APolygon[1], &APolygon[2], &APolygon[0]};
      AddFlatCorners(corners, ATriangles);
    } else {
      const TVertexID* corners[3] = {&APolygon[0], &APolygon[2], &APolygon[1]};
      AddFlatCorners(corners, ATriangles);
    }
    return AIndexOffset + 3;
  }
  Integer offset = AIndexOffset;
  // The same fan as in AddPolygon: 5 corners give 3 triangles and raise the offset by 9.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (AOrder == TVertexOrder::CW) {
      const TVertexID* corners[3] = {&APolygon[i], &APolygon[i + 1], &APolygon[0]};
      AddFlatCorners(corners, ATriangles);
    } else {
      const TVertexID* corners[3] = {&APolygon[0], &APolygon[i + 1], &APolygon[i]};
      AddFlatCorners(corners, ATriangles);
    }
    offset += 3;
  }
  return offset;
}

// ===========================================================================
// TBufferVertexTable

void TBufferVertexTable::TLayout::Read(const Byte* AVertex, TFlatVertexData& AData) const {
  // Copies bytes, so the vertex need not be aligned for its members. AData must already carry
  // TexCoordCount, SmoothGroup and Flags, which the buffer does not hold.
  std::memcpy(&AData.Position, AVertex + Position, sizeof(TPoint3D));
  std::memcpy(&AData.Normal, AVertex + Normal, sizeof(TPoint3D));
  std::memcpy(&AData.Binormal, AVertex + Binormal, sizeof(TPoint3D));
  std::memcpy(&AData.Tangent, AVertex + Tangent, sizeof(TPoint3D));
  for (int t = 0; t < AData.TexCoordCount; ++t) std::memcpy(&AData.TexCoords[t], AVertex + TexCoords[t], sizeof(TPointF));
}

// Ties the table to a buffer and to the values shared by its corners. The members are set only
// after the checks have passed, so a failed Start leaves the table cleared.
void TBufferVertexTable::Start(TVertexBuffer* ABuffer, const TFlatVertexData& ATemplate, size_t AExpected) {
  Clear();
  if (!ABuffer) throw Exception("corner vertices without a vertex buffer");
  auto at = [&](TVertexFormat AFormat) {
    const Integer o = ABuffer->AttributeOffset(AFormat);
    if (o < 0) throw Exception("corner vertex buffer without a vertex attribute");
    return static_cast<size_t>(o);
  };
  TLayout layout;
  layout.Size = static_cast<size_t>(ABuffer->VertexSize());
  if (layout.Size > MaxVertexSize) throw Exception("corner vertex larger than a flat vertex");
  layout.Position = at(TVertexFormat::Vertex);
  layout.Normal = at(TVertexFormat::Normal);
  layout.Binormal = at(TVertexFormat::BiNormal);
  layout.Tangent = at(TVertexFormat::Tangent);
  if (ATemplate.TexCoordCount > TFlatVertexData::TextureChannels)
    throw Exception("corner vertex with more texture sets than a flat vertex holds");
  for (int t = 0; t < ATemplate.TexCoordCount; ++t)
    layout.TexCoords[t] = at(static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + t));
  // A corner's bytes are its members, nothing else.
  if (layout.Size != 4 * sizeof(TPoint3D) + ATemplate.TexCoordCount * sizeof(TPointF))
    throw Exception("corner vertex buffer with members beside a flat vertex's");
  FLayout = layout;
  FTemplate = ATemplate;
  FExpected = AExpected;
  FBuffer = ABuffer;
  // Vertices already in the buffer stay outside the table; its numbers count from here.
  FFirst = ABuffer->Length();
}

// Lets go of the buffer without freeing it. With FFiled false the next FindOrAdd builds the slots
// anew.
void TBufferVertexTable::Clear() {
  FBuffer = nullptr;
  FFirst = 0;
  FFiled = false;
  TLargeVector<UInt64>().swap(FSlots);
}

void TBufferVertexTable::RaiseUnlike() { throw Exception("corner vertex unlike the first of its primitive"); }

// Works out the key on first use and keeps it in the corner. ACorner.Data must not change
// afterwards unless Keyed is reset, or the old key would be used.
[[gnu::always_inline]] inline UInt64 TBufferVertexTable::KeyOf(TCorner& ACorner) {
  if (!ACorner.Keyed) {
    ACorner.Key = VertexKey(ACorner.Data);
    ACorner.Keyed = true;
  }
  return ACorner.Key;
}

bool TBufferVertexTable::MatchesBeyondNormal(const Byte* AVertex, TCorner& ACorner) const {
  // Points or texture pairs that differ as Equals compares them (TPoint3D's
  // tolerance, SameValue's) settle it without reading the vertex back. A
  // vertex of the corner's own bits (so of its key) equals it as the corner
  // equals itself: not with a value that is not finite.
  auto differ = [&](size_t AAt) {
    Single a[3], b[3];
    std::memcpy(a, AVertex + AAt, sizeof a);
    std::memcpy(b, ACorner.Image + AAt, sizeof b);
    return !(SameValue(a[0], b[0], VectorEpsilon) && SameValue(a[1], b[1], VectorEpsilon) &&
             SameValue(a[2], b[2], VectorEpsilon));
  };
  if (std::memcmp(AVertex, ACorner.Image, FLayout.Size) == 0) return ACorner.SelfEqual;
  for (size_t at : {FLayout.Position, FLayout.Binormal, FLayout.Tangent})
    if (differ(at)) return false;
  for (int t = 0; t < FTemplate.TexCoordCount; ++t) {
    Single a[2], b[2];
    std::memcpy(a, AVertex + FLayout.TexCoords[t], sizeof a);
    std::memcpy(b, ACorner.Image + FLayout.TexCoords[t], sizeof b);
    if (!SameValue(a[0], b[0]) || !SameValue(a[1], b[1])) return false;
  }
  // The copy supplies the smoothing group, flags and texture count that Read does not fill in.
  // Equals then covers the normal too, which the quick tests above skip.
  TFlatVertexData stored = ACorner.Data;
  FLayout.Read(AVertex, stored);
  // The keys must agree as well, the same rule as in FindOrAddFlatVertex: 0 and -0 compare as
  // equal but have different bits, so such vertices stay apart.
  return stored.Equals(ACorner.Data) && VertexKey(stored) == KeyOf(ACorner);
}

// Rebuilds the slots from the vertices in the buffer. The size is a power of two from 1024 up that
// covers ASlots and keeps at least half the slots empty; a request for 2002 gives 2048.
void TBufferVertexTable::File(size_t ASlots) {
  const auto count = static_cast<size_t>(Count());
  size_t slots = 1024;
  while (slots < ASlots || slots < 2 * (count + 1)) slots *= 2;
  FSlots.assign(slots, 0);
  const size_t mask = slots - 1;
  const Byte* first = FBuffer->Buffer() + static_cast<size_t>(FFirst) * FLayout.Size;
  TFlatVertexData stored = FTemplate;
  for (size_t v = 0; v < count; ++v) {
    FLayout.Read(first + v * FLayout.Size, stored);
    const UInt64 key = VertexKey(stored);
    size_t i = static_cast<size_t>(key) & mask;
    while (FSlots[i] != 0) i = (i + 1) & mask;
    // The upper half holds the key's high bits, the lower half the vertex number plus 1. Thus
    // vertex 0 is stored as 1 and a slot of 0 means empty.
    FSlots[i] = (key & 0xFFFFFFFF00000000ull) | (v + 1);
  }
  FFiled = true;
}

// Appends without looking for an equal vertex, but files the new one so that a later FindOrAdd can
// find it.
UInt32 TBufferVertexTable::AppendFiled(TCorner& ACorner) {
  const UInt64 key = KeyOf(ACorner);
  if (2 * (static_cast<size_t>(Count()) + 1) > FSlots.size()) File(2 * FSlots.size());
  const size_t mask = FSlots.size() - 1;
  size_t i = static_cast<size_t>(key) & mask;
  while (FSlots[i] != 0) i = (i + 1) & mask;
  // Comes after the possible call to File, which would otherwise have filed this vertex already
  // and left it in two slots.
  const UInt32 vertex = Add(ACorner);
  FSlots[i] = (key & 0xFFFFFFFF00000000ull) | (UInt64{vertex} + 1);
  return vertex;
}

// Fetches the slot where the probe will start, and leaves the key in the corner for FindOrAdd.
// Before filing there are no slots to point at.
void TBufferVertexTable::Prefetch(TCorner& ACorner) {
  if (FFiled) __builtin_prefetch(&FSlots[static_cast<size_t>(KeyOf(ACorner)) & (FSlots.size() - 1)]);
}

// The first call files what has been appended since Start, with room for the expected number so
// that the table seldom has to grow. The search ends at an empty slot, which then takes the new
// vertex.
UInt32 TBufferVertexTable::FindOrAdd(TCorner& ACorner) {
  const UInt64 key = KeyOf(ACorner);
  const auto count = static_cast<size_t>(Count());
  if (!FFiled)
    File(2 * (std::max(FExpected, count) + 1));
  else if (2 * (count + 1) > FSlots.size())
    File(2 * FSlots.size());
  const size_t mask = FSlots.size() - 1;
  size_t i = static_cast<size_t>(key) & mask;
  for (; FSlots[i] != 0; i = (i + 1) & mask) {
    const UInt64 slot = FSlots[i];
    // The shift leaves only the high halves, so vertices with other key bits are passed over
    // without reading the buffer.
    if ((slot ^ key) >> 32 != 0) continue;
    const auto vertex = static_cast<UInt32>((slot & 0xFFFFFFFFull) - 1);
    if (Matches(vertex, ACorner)) return vertex;
  }
  const UInt32 vertex = Add(ACorner);
  FSlots[i] = (key & 0xFFFFFFFF00000000ull) | (UInt64{vertex} + 1);
  return vertex;
}

}  // namespace Korvane
