// The vertex cache of the model readers.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/utils/Korvane.Utils.Vectors.h"

namespace Korvane {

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

void TVertexCache::ClearMaps() {
  FIndexMap.Clear();
  FVertexHashes.clear();
  FHashesUsed = 0;
  FHashEntries.clear();
}

void TVertexCache::ClearVirtualData() {
  ClearMaps();
  FVertices.clear();
  FIndices.clear();
}

TMaterialRefDef* TVertexCache::DoOnCreateMaterialRef(TMeshDef* AMeshDef, TMaterialDef* AMaterialDef) {
  return AMeshDef && AMaterialDef ? AMeshDef->Material() : nullptr;
}

void TVertexCache::CheckChannel(Integer AChannel, Integer ACount) {
  if (AChannel < 0 || AChannel >= ACount)
    throw EArgumentOutOfRangeException::CreateFmt("vertex cache channel %d outside 0..%d", {AChannel, ACount - 1});
}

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

Integer TVertexCache::AddTangentSource(std::span<const TPoint3D> AValues) {
  Integer last = -1;
  for (const TPoint3D& p : AValues) last = AddTangentSource(p);
  return last;
}

Integer TVertexCache::AddTextureSource(Integer AChannel, Single AU, Single AV, bool AConvertToUV) {
  CheckChannel(AChannel, TextureChannels);
  auto& list = FTextureSource[static_cast<size_t>(AChannel)];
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

void SetPoints(std::vector<TPoint3D>& AList, std::span<const Single> AValues) {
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
  for (TPoint3D& n : FNormalSource) n = Point3DNormalize(n * AMatrix);
}

void TVertexCache::SetTextureSource(Integer AChannel, std::span<const Single> AValues, bool AConvertToUV,
                                    Integer AStride) {
  CheckChannel(AChannel, TextureChannels);
  if (AStride < 1) throw EArgumentOutOfRangeException::CreateFmt("invalid texture coordinate stride %d", {AStride});
  auto& list = FTextureSource[static_cast<size_t>(AChannel)];
  list.clear();
  const auto stride = static_cast<size_t>(AStride);
  for (size_t i = 0; i * stride + 1 < AValues.size(); ++i) {
    const Single v = AValues[i * stride + 1];
    list.push_back({AValues[i * stride], AConvertToUV ? 1 - v : v});
  }
}

void TVertexCache::SetColorSource(Integer AChannel, std::span<const Single> AValues) {
  CheckChannel(AChannel, ColorChannels);
  auto& list = FColorSource[static_cast<size_t>(AChannel)];
  list.clear();
  for (size_t i = 0; i + 3 < AValues.size(); i += 4)
    list.push_back({AValues[i], AValues[i + 1], AValues[i + 2], AValues[i + 3]});
}

std::vector<TPointF>* TVertexCache::GetTextureSourceArray(Integer AChannel) {
  return AChannel >= 0 && AChannel < TextureChannels ? &FTextureSource[static_cast<size_t>(AChannel)] : nullptr;
}

std::vector<TAlphaColorF>* TVertexCache::GetColorSourceArray(Integer AChannel) {
  return AChannel >= 0 && AChannel < ColorChannels ? &FColorSource[static_cast<size_t>(AChannel)] : nullptr;
}

TVertexData TVertexCache::GetVertex(const TVertexID& AID) {
  const auto positions = static_cast<Integer>(FPositionSource.size());
  if (AID.Position < 0 || AID.Position >= positions)
    throw Exception::CreateFmt("invalid index for vertex position coordinate: %d < %d", {AID.Position, positions});
  TVertexData v;
  v.Position = FPositionSource[static_cast<size_t>(AID.Position)];
  v.SmoothGroup = AID.SmoothGroup;
  // Counts come from the readers' data: they are kept within the channels
  // the cache has.
  const int textures = std::min<int>(AID.Textures.Count, TextureChannels);
  if (textures < 1) {
    v.Flags.Include(TVertexDataFlag::CalcTexCoords);
  } else {
    v.TexCoords.resize(static_cast<size_t>(textures));
    for (int i = 0; i < textures; ++i) {
      const auto& list = FTextureSource[static_cast<size_t>(i)];
      const Integer index = AID.Textures.Indices[i];
      if (index >= 0 && index < static_cast<Integer>(list.size())) v.TexCoords[static_cast<size_t>(i)] = list[static_cast<size_t>(index)];
    }
  }
  if (AID.Normal < 0 || AID.Normal >= static_cast<Integer>(FNormalSource.size())) {
    v.Flags.Include(TVertexDataFlag::CalcNormals);
  } else {
    v.Normal = FNormalSource[static_cast<size_t>(AID.Normal)];
  }
  auto checked = [](const std::vector<TPoint3D>& AList, Integer AIndex) {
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
    v.Colors[static_cast<size_t>(i)] =
        index >= 0 && index < static_cast<Integer>(list.size()) ? list[static_cast<size_t>(index)] : TAlphaColorF{0, 0, 0, 1};
  }
  return v;
}

namespace {

// The fields that TVertexData::GetHash covers, mixed 8 bytes at a time: equal
// bits give equal hashes like the CRC does, at a fraction of its cost.
UInt64 VertexKey(const TVertexData& AVertex) {
  alignas(8) Byte block[104] = {};
  size_t n = 0;
  auto put = [&](const void* AData, size_t ASize) {
    std::memcpy(block + n, AData, ASize);
    n += ASize;
  };
  put(&AVertex.Position, 12);
  put(&AVertex.Normal, 12);
  put(&AVertex.Binormal, 12);
  put(&AVertex.Tangent, 12);
  const size_t tex = AVertex.TexCoords.size() < 2 ? AVertex.TexCoords.size() : 2;
  if (tex > 0) put(AVertex.TexCoords.data(), 8 * tex);
  const size_t col = AVertex.Colors.size() < 2 ? AVertex.Colors.size() : 2;
  if (col > 0) put(AVertex.Colors.data(), 16 * col);
  put(&AVertex.SmoothGroup, 4);
  block[n] = static_cast<Byte>(AVertex.Flags.Bits() & 0xFF);
  UInt64 h = 0x9E3779B97F4A7C15ull ^ n;
  for (size_t i = 0; i <= n; i += 8) {
    UInt64 w;
    std::memcpy(&w, block + i, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

}  // namespace

TVertexCache::THashChain& TVertexCache::FindHashChain(UInt64 AHash) {
  if (2 * (FHashesUsed + 1) > FVertexHashes.size()) {
    std::vector<THashChain> old(std::max<size_t>(1024, 2 * FVertexHashes.size()), THashChain{0, -1, -1});
    old.swap(FVertexHashes);
    const size_t mask = FVertexHashes.size() - 1;
    for (const THashChain& chain : old) {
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

UInt32 TVertexCache::FindOrAddVertex(const TVertexData& AVertex, std::vector<TVertexData>& AVertices) {
  const UInt64 hash = VertexKey(AVertex);
  THashChain& chain = FindHashChain(hash);
  for (Integer e = chain.First; e >= 0; e = FHashEntries[static_cast<size_t>(e)].Next) {
    const Integer index = FHashEntries[static_cast<size_t>(e)].Vertex;
    if (index >= 0 && index < static_cast<Integer>(AVertices.size()) &&
        AVertices[static_cast<size_t>(index)].Equals(AVertex))
      return static_cast<UInt32>(index);
  }
  AVertices.push_back(AVertex);
  const auto index = static_cast<Integer>(AVertices.size()) - 1;
  const auto entry = static_cast<Integer>(FHashEntries.size());
  FHashEntries.push_back({index, -1});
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
  for (int k = 0; k < 3; ++k) triangle[static_cast<size_t>(k)] = FindOrAddVertex(GetVertex(*ACorners[k]), AVertices);
  ATriangles.push_back(triangle);
  for (int k = 0; k < 3; ++k)
    FIndexMap.AddIndex(ACorners[k]->Position, static_cast<Integer>(triangle[static_cast<size_t>(k)]));
}

Integer TVertexCache::AddTriangle(Integer AIndexOffset, const TTriangleID& ATriangle,
                                  std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& ATriangles,
                                  TVertexOrder AOrder) {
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
    TTriangleID t{APolygon[0], APolygon[1], APolygon[2]};
    return AddTriangle(AIndexOffset, t, AVertices, ATriangles, AOrder);
  }
  Integer offset = AIndexOffset;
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

}  // namespace Korvane
