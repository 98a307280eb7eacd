// Mesh geometry operations: polygons, face and smooth normals, tangents,
// sphere-mapped texture coordinates, baking transforms, combined bounding
// boxes, exchange with platform mesh data and other mesh definitions, the
// octree and ray casts.
//
// A triangle t is made of the vertices at indices 3t, 3t + 1 and 3t + 2 of
// the index source. Indices outside the vertex buffer raise the platform
// buffer's EArgumentOutOfRangeException (the ray cast without octree skips
// such triangles instead).
//
// Smooth normals are an import hot path. The methods below give the same
// sums, added in the same order, as the plain algorithms their comments
// describe, but avoid their quadratic work.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "platform/rtl/Format.h"

namespace Korvane {

namespace {

[[noreturn]] void IndexOutOfRange(Integer AIndex, Integer ALength) {
  throw EArgumentOutOfRangeException::CreateFmt("Index out of range (%d, length %d)", {AIndex, ALength});
}

// The indices of the whole triangles of AIndices (IndexCount div 3 of them),
// each checked against the vertex count.
std::vector<Integer> TriangleIndices(const TIndexBuffer* AIndices, Integer AVertexCount) {
  const Integer count = AIndices->Length() / 3 * 3;
  std::vector<Integer> result(static_cast<size_t>(count));
  for (Integer i = 0; i < count; ++i) {
    Integer v = AIndices->Indices(i);
    if (v < 0 || v >= AVertexCount) IndexOutOfRange(v, AVertexCount);
    result[static_cast<size_t>(i)] = v;
  }
  return result;
}

// Direct access to one attribute of a vertex buffer, three Singles (TPoint3D)
// or two (TPointF); indices must have been checked. An absent attribute
// reads as zero and takes no writes, as through the buffer's own accessors.
template <class T>
class TAttribute {
 public:
  TAttribute(TVertexBuffer* ABuffer, TVertexFormat AFormat)
      : FData(ABuffer->Buffer()), FStride(ABuffer->VertexSize()), FOffset(ABuffer->AttributeOffset(AFormat)) {}
  bool Present() const { return FOffset >= 0; }
  T Get(Integer AIndex) const {
    T p;
    if (FOffset >= 0) std::memcpy(&p, FData + static_cast<size_t>(AIndex) * FStride + FOffset, sizeof(p));
    return p;
  }
  void Set(Integer AIndex, const T& AValue) const {
    if (FOffset >= 0) std::memcpy(FData + static_cast<size_t>(AIndex) * FStride + FOffset, &AValue, sizeof(AValue));
  }

 private:
  Byte* FData;
  Integer FStride;
  Integer FOffset;
};
using TPointAttribute = TAttribute<TPoint3D>;

// A direction transformed by the upper-left 3x3 block of AMatrix.
TPoint3D TransformDirection(const TPoint3D& V, const TMatrix3D& M) {
  return {V.X * M.m11 + V.Y * M.m21 + V.Z * M.m31, V.X * M.m12 + V.Y * M.m22 + V.Z * M.m32,
          V.X * M.m13 + V.Y * M.m23 + V.Z * M.m33};
}

// Tangents and binormals from texture coordinate set 0.
void TangentBinormals(TVertexBuffer* AVertices, TIndexBuffer* AIndices) {
  if (!AVertices || !AIndices) return;
  if (!AVertices->HasAttribute(TVertexFormat::Normal) || !AVertices->HasAttribute(TVertexFormat::Tangent) ||
      !AVertices->HasAttribute(TVertexFormat::BiNormal))
    return;
  const Integer vertexCount = AVertices->Length();
  const std::vector<Integer> idx = TriangleIndices(AIndices, vertexCount);
  const TPointAttribute pos(AVertices, TVertexFormat::Vertex), nrm(AVertices, TVertexFormat::Normal),
      tan(AVertices, TVertexFormat::Tangent), bin(AVertices, TVertexFormat::BiNormal);
  const TAttribute<TPointF> uv(AVertices, TVertexFormat::TexCoord0);
  // Each vertex sums the directions of its triangles; the binormal follows
  // from the tangent and the normal.
  std::vector<TPoint3D> T(static_cast<size_t>(vertexCount));
  for (size_t t = 0; t < idx.size(); t += 3) {
    const Integer i0 = idx[t], i1 = idx[t + 1], i2 = idx[t + 2];
    const TPoint3D p0 = pos.Get(i0), p1 = pos.Get(i1), p2 = pos.Get(i2);
    const TPointF w0 = uv.Get(i0), w1 = uv.Get(i1), w2 = uv.Get(i2);
    const Single x1 = p1.X - p0.X, y1 = p1.Y - p0.Y, z1 = p1.Z - p0.Z;
    const Single x2 = p2.X - p0.X, y2 = p2.Y - p0.Y, z2 = p2.Z - p0.Z;
    const Single s1 = w1.X - w0.X, s2 = w2.X - w0.X;
    const Single t1 = w1.Y - w0.Y, t2 = w2.Y - w0.Y;
    const Single det = s1 * t2 - s2 * t1;
    const Single r = det == 0 ? 0.0f : 1.0f / det;
    const TPoint3D sdir{(t2 * x1 - t1 * x2) * r, (t2 * y1 - t1 * y2) * r, (t2 * z1 - t1 * z2) * r};
    T[i0] += sdir, T[i1] += sdir, T[i2] += sdir;
  }
  for (Integer v = 0; v < vertexCount; ++v) {
    const TPoint3D normal = nrm.Get(v);
    const TPoint3D n = normal.Normalize();
    const TPoint3D t = T[v].Normalize();
    const TPoint3D tangent = t.CrossProduct(n);
    tan.Set(v, tangent);
    bin.Set(v, tangent.CrossProduct(normal));
  }
}

// --- smooth normals ------------------------------------------------------------

// cnmDefault, plainly: for each vertex, the face normals of every triangle
// corner within AEpsilon of it, summed in triangle and corner order. Used
// when the grid below cannot bound the search (an infinite epsilon).
void SmoothDefaultPlain(const std::vector<TPoint3D>& APos, const std::vector<Integer>& AIdx,
                        const std::vector<TPoint3D>& AFaceNormals, Single AEpsilon, std::vector<TPoint3D>& AOut) {
  for (size_t v = 0; v < APos.size(); ++v) {
    TPoint3D sum;
    for (size_t s = 0; s < AIdx.size(); ++s)
      if (APos[v].Distance(APos[static_cast<size_t>(AIdx[s])]) <= AEpsilon) sum = sum + AFaceNormals[s / 3];
    AOut[v] = sum.Normalize();
  }
}

// The finaliser of splitmix64: every input bit affects every output bit.
inline UInt64 Mix(UInt64 x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Cell coordinates stay within 2^30 (see SmoothDefaultGrid).
struct TCellKey {
  Integer X, Y, Z;
  friend bool operator==(const TCellKey&, const TCellKey&) = default;
};
struct TCellKeyHash {
  size_t operator()(const TCellKey& K) const noexcept {
    return static_cast<size_t>(
        Mix((static_cast<UInt64>(static_cast<UInt32>(K.X)) << 32 | static_cast<UInt32>(K.Y)) ^
            Mix(static_cast<UInt32>(K.Z))));
  }
};

struct TPositionKey {
  UInt32 X, Y, Z;
  friend bool operator==(const TPositionKey&, const TPositionKey&) = default;
};
struct TPositionKeyHash {
  size_t operator()(const TPositionKey& K) const noexcept {
    return static_cast<size_t>(Mix((static_cast<UInt64>(K.X) << 32 | K.Y) ^ Mix(K.Z)));
  }
};

// A flat hash index from keys to the numbers 0, 1, 2, ... in the order the
// keys were first added (open addressing, linear probing, at most half
// full). Key and number share one entry, so a probe touches one place.
template <class Key, class Hash>
class TFlatIndex {
 public:
  explicit TFlatIndex(size_t AExpected) {
    size_t capacity = 64;
    while (capacity < 2 * AExpected) capacity *= 2;
    Resize(capacity);
  }
  // The key's number, adding the key when it is new (AAdded tells).
  UInt32 Add(const Key& AKey, bool& AAdded) {
    size_t i = Hash()(AKey) & FMask;
    while (FEntries[i].Slot != 0) {
      if (FEntries[i].K == AKey) {
        AAdded = false;
        return FEntries[i].Slot - 1;
      }
      i = (i + 1) & FMask;
    }
    AAdded = true;
    if (2 * (static_cast<size_t>(FCount) + 1) > FEntries.size()) {
      Resize(FEntries.size() * 2);
      i = Hash()(AKey) & FMask;
      while (FEntries[i].Slot != 0) i = (i + 1) & FMask;
    }
    FEntries[i] = {AKey, ++FCount};
    return FCount - 1;
  }
  // The key's number, or -1.
  Int64 Find(const Key& AKey) const {
    size_t i = Hash()(AKey) & FMask;
    while (FEntries[i].Slot != 0) {
      if (FEntries[i].K == AKey) return FEntries[i].Slot - 1;
      i = (i + 1) & FMask;
    }
    return -1;
  }

 private:
  struct TEntry {
    Key K;
    UInt32 Slot;  // number + 1; 0 is free
  };
  void Resize(size_t ACapacity) {
    std::vector<TEntry> entries(ACapacity, TEntry{Key{}, 0});
    const size_t mask = ACapacity - 1;
    for (const TEntry& e : FEntries) {
      if (e.Slot == 0) continue;
      size_t i = Hash()(e.K) & mask;
      while (entries[i].Slot != 0) i = (i + 1) & mask;
      entries[i] = e;
    }
    FEntries.swap(entries);
    FMask = mask;
  }

  std::vector<TEntry> FEntries;
  size_t FMask = 0;
  UInt32 FCount = 0;
};

bool IsFinitePoint(const TPoint3D& P) { return std::isfinite(P.X) && std::isfinite(P.Y) && std::isfinite(P.Z); }

// cnmDefault through a uniform grid, giving the plain method's sums in the
// plain method's order.
//
// A corner can only pass the distance test when it lies within R of the
// vertex in every axis, R being a little more than the epsilon (at least
// 1e-22: below that, squared distances underflow to 0 and pass an epsilon
// of 0). Cells are at least 4R wide, so the corners to test lie in the
// vertex's own cell and, in each axis where the vertex is within R of its
// cell's border, the neighbour beyond it: at most 8 cells, 3.4 on average.
// Cells are also at least 2^-30 of the largest coordinate wide, so cell
// coordinates stay below 2^30 and the position within a cell is known to
// 2.4e-7, well inside the 1e-6 allowed for it. The corners found are tested
// with the plain method's distance test and summed in triangle and corner
// order. Points with an infinite or NaN coordinate never match a finite
// epsilon. Vertices at the same position share one result.
void SmoothDefaultGrid(const std::vector<TPoint3D>& APos, const std::vector<Integer>& AIdx,
                       const std::vector<TPoint3D>& AFaceNormals, Single AEpsilon, std::vector<TPoint3D>& AOut) {
  const double reach = std::max(static_cast<double>(AEpsilon), 1e-22) * 1.0001;
  double largest = 0;
  for (const TPoint3D& p : APos)
    if (IsFinitePoint(p)) largest = std::max({largest, std::fabs(static_cast<double>(p.X)),
                                              std::fabs(static_cast<double>(p.Y)), std::fabs(static_cast<double>(p.Z))});
  const double cell = std::max(4 * reach, std::ldexp(largest, -30));
  const double border = reach / cell + 1e-6;
  auto keyOf = [cell](const TPoint3D& P) {
    return TCellKey{static_cast<Integer>(std::floor(P.X / cell)), static_cast<Integer>(std::floor(P.Y / cell)),
                    static_cast<Integer>(std::floor(P.Z / cell))};
  };

  // The corner slots grouped by cell, ascending within each cell.
  TFlatIndex<TCellKey, TCellKeyHash> cells(APos.size());
  std::vector<UInt32> cellOfSlot(AIdx.size(), UINT32_MAX);
  std::vector<UInt32> start;
  for (size_t s = 0; s < AIdx.size(); ++s) {
    const TPoint3D& p = APos[static_cast<size_t>(AIdx[s])];
    if (!IsFinitePoint(p)) continue;
    bool added;
    const UInt32 c = cells.Add(keyOf(p), added);
    if (added) start.push_back(0);
    ++start[c];
    cellOfSlot[s] = c;
  }
  UInt32 total = 0;
  for (UInt32& n : start) total += std::exchange(n, total);
  start.push_back(total);
  std::vector<UInt32> slots(total);
  {
    std::vector<UInt32> next(start.begin(), start.end() - 1);
    for (size_t s = 0; s < AIdx.size(); ++s)
      if (cellOfSlot[s] != UINT32_MAX) slots[next[cellOfSlot[s]]++] = static_cast<UInt32>(s);
  }

  // The neighbour offsets, -1 to 1, an axis needs.
  auto range = [cell, border](Single AValue, Integer& ALow, Integer& AHigh) {
    const double q = AValue / cell;
    const double f = q - std::floor(q);
    ALow = f < border ? -1 : 0;
    AHigh = f > 1 - border ? 1 : 0;
  };
  TFlatIndex<TPositionKey, TPositionKeyHash> positions(APos.size());
  std::vector<UInt32> firstAt;
  std::vector<UInt32> matches;
  for (size_t v = 0; v < APos.size(); ++v) {
    const TPoint3D& p = APos[v];
    if (!IsFinitePoint(p)) {
      AOut[v] = TPoint3D{};
      continue;
    }
    bool added;
    const UInt32 u =
        positions.Add({std::bit_cast<UInt32>(p.X), std::bit_cast<UInt32>(p.Y), std::bit_cast<UInt32>(p.Z)}, added);
    if (!added) {
      AOut[v] = AOut[firstAt[u]];
      continue;
    }
    firstAt.push_back(static_cast<UInt32>(v));
    matches.clear();
    const TCellKey k = keyOf(p);
    Integer x0, x1, y0, y1, z0, z1;
    range(p.X, x0, x1);
    range(p.Y, y0, y1);
    range(p.Z, z0, z1);
    for (Integer dx = x0; dx <= x1; ++dx)
      for (Integer dy = y0; dy <= y1; ++dy)
        for (Integer dz = z0; dz <= z1; ++dz) {
          const Int64 c = cells.Find({k.X + dx, k.Y + dy, k.Z + dz});
          if (c < 0) continue;
          for (UInt32 i = start[static_cast<size_t>(c)]; i < start[static_cast<size_t>(c) + 1]; ++i) {
            const UInt32 s = slots[i];
            if (p.Distance(APos[static_cast<size_t>(AIdx[s])]) <= AEpsilon) matches.push_back(s);
          }
        }
    std::sort(matches.begin(), matches.end());
    TPoint3D sum;
    for (UInt32 s : matches) sum = sum + AFaceNormals[s / 3];
    AOut[v] = sum.Normalize();
  }
}

struct TKey3 {
  Integer X, Y, Z;
  friend bool operator==(const TKey3&, const TKey3&) = default;
};
struct TKey3Hash {
  size_t operator()(const TKey3& K) const noexcept {
    return TCellKeyHash()(TCellKey{K.X, K.Y, K.Z});
  }
};

// A face normal component scaled and rounded half to even, kept in 32 bits
// as the key record keeps it.
Integer ScaledRounded(Single AValue, Single AScale) {
  const Single product = AValue * AScale;
  return static_cast<Integer>(static_cast<UInt32>(static_cast<UInt64>(Round(product))));
}

// cnmSlowest. Plainly: a dictionary keyed by (vertex, rounded face normal)
// sums the face normals of each key in triangle and corner order; its
// entries, in insertion order, each add their normalised sum to their
// vertex's normal, which is normalised at the end. Entries of one vertex
// only touch that vertex, so the same happens here vertex by vertex: its
// corners in triangle and corner order, its keys in the order they first
// occur.
void SmoothSlowest(Integer AVertexCount, const std::vector<Integer>& AIdx, const std::vector<TPoint3D>& AFaceNormals,
                   Single AScale, std::vector<TPoint3D>& AOut) {
  std::vector<TKey3> keys(AFaceNormals.size());
  for (size_t f = 0; f < AFaceNormals.size(); ++f)
    keys[f] = {ScaledRounded(AFaceNormals[f].X, AScale), ScaledRounded(AFaceNormals[f].Y, AScale),
               ScaledRounded(AFaceNormals[f].Z, AScale)};
  // The corners of each vertex, in slot order.
  std::vector<UInt32> start(static_cast<size_t>(AVertexCount) + 1, 0);
  for (Integer v : AIdx) ++start[static_cast<size_t>(v) + 1];
  for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<UInt32> corners(AIdx.size());
  {
    std::vector<UInt32> next(start.begin(), start.end() - 1);
    for (size_t s = 0; s < AIdx.size(); ++s) corners[next[static_cast<size_t>(AIdx[s])]++] = static_cast<UInt32>(s);
  }
  struct TEntry {
    TKey3 Key;
    TPoint3D Sum;
  };
  std::vector<TEntry> entries;
  std::unordered_map<TKey3, size_t, TKey3Hash> index;
  for (Integer v = 0; v < AVertexCount; ++v) {
    entries.clear();
    index.clear();
    bool indexed = false;
    for (UInt32 i = start[static_cast<size_t>(v)]; i < start[static_cast<size_t>(v) + 1]; ++i) {
      const size_t f = corners[i] / 3;
      const TKey3& key = keys[f];
      size_t found = entries.size();
      if (indexed) {
        auto it = index.find(key);
        if (it != index.end()) found = it->second;
      } else {
        for (size_t e = 0; e < entries.size(); ++e)
          if (entries[e].Key == key) {
            found = e;
            break;
          }
      }
      if (found < entries.size()) {
        entries[found].Sum = entries[found].Sum + AFaceNormals[f];
        continue;
      }
      entries.push_back({key, AFaceNormals[f]});
      if (indexed) {
        index.emplace(key, entries.size() - 1);
      } else if (entries.size() > 16) {
        for (size_t e = 0; e < entries.size(); ++e) index.emplace(entries[e].Key, e);
        indexed = true;
      }
    }
    TPoint3D normal;
    for (const TEntry& e : entries) normal = normal + e.Sum.Normalize();
    AOut[static_cast<size_t>(v)] = normal.Normalize();
  }
}

// cnmFastest: every corner adds its face normal to its vertex, in triangle
// and corner order; then each vertex normal is normalised.
void SmoothFastest(Integer AVertexCount, const std::vector<Integer>& AIdx, const std::vector<TPoint3D>& AFaceNormals,
                   std::vector<TPoint3D>& AOut) {
  std::vector<TPoint3D> sum(static_cast<size_t>(AVertexCount));
  for (size_t s = 0; s < AIdx.size(); ++s) {
    TPoint3D& n = sum[static_cast<size_t>(AIdx[s])];
    n = n + AFaceNormals[s / 3];
  }
  for (size_t v = 0; v < sum.size(); ++v) AOut[v] = sum[v].Normalize();
}

// The mesh children of a node.
template <class F>
void ForEachMeshChild(TTransformDef* ANode, F&& AProc) {
  if (!ANode->Children()) return;
  for (TTransformDef* child : *ANode->Children())
    if (auto* mesh = dynamic_cast<TMeshDef*>(child)) AProc(mesh);
}

// Any extent at most 0 or within 1e-4 of 0.
bool IsEmptyBox(const TBoundingBox& B) {
  auto flat = [](Single AExtent) { return AExtent <= 0 || SameValue(AExtent, 0.0f, 1e-4f); };
  return flat(B.Width()) || flat(B.Height()) || flat(B.Depth());
}

}  // namespace

// ===========================================================================
// TMeshDef geometry

TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c) {
  return (b - a).CrossProduct(c - a).Normalize();
}

void TMeshDef::AddPolygon(const TPolygon& APoly) { AddPolygon(APoly, TPolygon{}, T3DPolygon{}); }

void TMeshDef::AddPolygon(const T3DPolygon& APoly) { AddPolygon(APoly, TPolygon{}, T3DPolygon{}); }

void TMeshDef::AddPolygon(const TPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals) {
  T3DPolygon points(APoly.size());
  for (size_t i = 0; i < APoly.size(); ++i) points[i] = {APoly[i].X, APoly[i].Y, 0};
  AddPolygonPoints(points, ATexCoords, ANormals);
}

void TMeshDef::AddPolygon(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals) {
  AddPolygonPoints(APoly, ATexCoords, ANormals);
}

void TMeshDef::AddPolygonPoints(const T3DPolygon& APoly, const TPolygon& ATexCoords, const T3DPolygon& ANormals) {
  const size_t n = APoly.size();
  if (n < 3) throw Exception("invalid polygon length - at least 3 vertices needed");
  if (!ATexCoords.empty() && ATexCoords.size() != n)
    throw Exception(
        "invalid polygon texture coordinates length - number of texture coordinates not equal to number of "
        "vertices");
  if (!ANormals.empty() && ANormals.size() != n)
    throw Exception("invalid polygon normals length - number of normals not equal to number of vertices");
  if (n > static_cast<size_t>(INT32_MAX / 3)) throw EArgumentOutOfRangeException("invalid polygon length");
  if (!FVertexSource) CreateVertexSource(FVertexFormat);
  if (!FIndexSource) CreateIndexSource(FIndexFormat);
  TVertexBuffer* vb = FVertexSource;
  TIndexBuffer* ib = FIndexSource;
  Integer base = vb->Length(), ibase = ib->Length();
  const Integer first = base;
  const Integer added = 3 * static_cast<Integer>(n) - 6;
  vb->SetLength(base + added);
  ib->SetLength(ibase + added);
  for (size_t k = 1; k + 1 < n; ++k) {
    const size_t corners[3] = {0, k, k + 1};
    for (Integer j = 0; j < 3; ++j) {
      const size_t c = corners[j];
      vb->SetVertices(base + j, APoly[c]);
      if (!ATexCoords.empty()) vb->SetTexCoord0(base + j, ATexCoords[c]);
      if (!ANormals.empty()) vb->SetNormals(base + j, ANormals[c]);
      ib->SetIndices(ibase + j, base + j);
    }
    if (ANormals.empty()) {
      const TPoint3D normal = GetNormalVectorFromPoints(vb->Vertices(base), vb->Vertices(base + 1), vb->Vertices(base + 2));
      for (Integer j = 0; j < 3; ++j) vb->SetNormals(base + j, normal);
    }
    base += 3;
    ibase += 3;
  }
  // The vertices changed: the cached box is stale.
  FBoundingBoxNeedsUpdate = true;
  if (ATexCoords.empty()) {
    // Mapped around the centre of the positions as stored (the texture
    // coordinates belong to the untransformed vertices).
    const std::vector<TPoint3D> positions = GetVertexPositions();
    SphereMap(vb, TBoundingBox::Create(std::span<const TPoint3D>(positions)).CenterPoint(), first,
              vb->Length() - 1);
  }
}

void TMeshDef::CalcFaceNormals(bool PropagateFaceNormalsToVertices, bool ASubMeshes) {
  if (ASubMeshes) ForEachMeshChild(this, [&](TMeshDef* AMesh) { AMesh->CalcFaceNormals(PropagateFaceNormalsToVertices, true); });
  if (!FIndexSource || !FVertexSource) return;
  const Integer indexCount = FIndexSource->Length();
  const Integer vertexCount = FVertexSource->Length();
  FFaceNormals.assign(static_cast<size_t>(indexCount / 3), TPoint3D{});
  const TPointAttribute pos(FVertexSource, TVertexFormat::Vertex), nrm(FVertexSource, TVertexFormat::Normal);
  auto index = [&](Integer AAt) {
    Integer v = FIndexSource->Indices(AAt);
    if (v < 0 || v >= vertexCount) IndexOutOfRange(v, vertexCount);
    return v;
  };
  for (Integer t = 0; 3 * t < indexCount - 2; ++t) {
    const Integer i0 = index(3 * t), i1 = index(3 * t + 1), i2 = index(3 * t + 2);
    const TPoint3D p0 = pos.Get(i0), p1 = pos.Get(i1), p2 = pos.Get(i2);
    const TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    FFaceNormals[static_cast<size_t>(t)] = n;
    if (PropagateFaceNormalsToVertices) {
      nrm.Set(i0, n);
      nrm.Set(i2, n);
      nrm.Set(i1, n);
    }
  }
}

void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, Single WeldEpsilon, bool ASubMeshes) {
  if (ASubMeshes) ForEachMeshChild(this, [&](TMeshDef* AMesh) { AMesh->CalcSmoothNormals(Method, WeldEpsilon, true); });
  if (!FIndexSource || !FVertexSource) return;
  // With ASubMeshes the children's face normals are fresh already (nothing
  // moved their vertices since), so only this mesh's are computed again.
  CalcFaceNormals(false, !ASubMeshes);
  const Integer vertexCount = FVertexSource->Length();
  const std::vector<Integer> idx = TriangleIndices(FIndexSource, vertexCount);
  std::vector<TPoint3D> normals(static_cast<size_t>(vertexCount));
  switch (Method) {
    case cnmFastest:
      SmoothFastest(vertexCount, idx, FFaceNormals, normals);
      break;
    case cnmSlowest:
      SmoothSlowest(vertexCount, idx, FFaceNormals, WeldEpsilon > 0 ? 1.0f / WeldEpsilon : 10000.0f, normals);
      break;
    default: {
      const TPointAttribute pos(FVertexSource, TVertexFormat::Vertex);
      std::vector<TPoint3D> positions(static_cast<size_t>(vertexCount));
      for (Integer v = 0; v < vertexCount; ++v) positions[static_cast<size_t>(v)] = pos.Get(v);
      if (std::isinf(WeldEpsilon) && WeldEpsilon > 0)
        SmoothDefaultPlain(positions, idx, FFaceNormals, WeldEpsilon, normals);
      else if (WeldEpsilon >= 0)
        SmoothDefaultGrid(positions, idx, FFaceNormals, WeldEpsilon, normals);
      // A negative or NaN epsilon matches nothing: every normal stays zero.
      break;
    }
  }
  const TPointAttribute nrm(FVertexSource, TVertexFormat::Normal);
  for (Integer v = 0; v < vertexCount; ++v) nrm.Set(v, normals[static_cast<size_t>(v)]);
}

void TMeshDef::CalcTangentBinormals(bool ASubMeshes) {
  if (ASubMeshes) ForEachMeshChild(this, [&](TMeshDef* AMesh) { AMesh->CalcTangentBinormals(true); });
  TangentBinormals(FVertexSource, FIndexSource);
}

void TMeshDef::CalcTangentBinormals(TMeshData* AData) {
  if (!AData) return;
  TangentBinormals(AData->VertexBuffer(), AData->IndexBuffer());
}

void TMeshDef::CalcTextureCoordinates() {
  if (FVertexSource) CalcTextureCoordinates(0, FVertexSource->Length() - 1);
}

void TMeshDef::CalcTextureCoordinates(Integer AStartIdx, Integer AStopIdx) {
  if (FVertexSource) CalcTextureCoordinates(FVertexSource, GetBoundingBox(), AStartIdx, AStopIdx);
}

void TMeshDef::CalcTextureCoordinates(TVertexBuffer* AVertexBuffer, const TBoundingBox& ABoundingBox,
                                      Integer AStartIdx, Integer AStopIdx) {
  SphereMap(AVertexBuffer, ABoundingBox.CenterPoint(), AStartIdx, AStopIdx);
}

void TMeshDef::SphereMap(TVertexBuffer* AVertexBuffer, const TPoint3D& ACentre, Integer AStartIdx, Integer AStopIdx) {
  if (!AVertexBuffer || AStopIdx < AStartIdx) return;
  if (AStartIdx < 0) IndexOutOfRange(AStartIdx, AVertexBuffer->Length());
  if (AStopIdx >= AVertexBuffer->Length()) IndexOutOfRange(AStopIdx, AVertexBuffer->Length());
  for (Integer i = AStartIdx; i <= AStopIdx; ++i) {
    const TPoint3D d = (AVertexBuffer->Vertices(i) - ACentre).Normalize();
    AVertexBuffer->SetTexCoord0(i, {static_cast<Single>(std::asin(d.X) / Pi + 0.5),
                                    static_cast<Single>(std::asin(d.Y) / Pi + 0.5)});
  }
}

TBoundingBox TMeshDef::GetCombinedBoundingBox() {
  TBoundingBox box = GetBoundingBox();
  ForEachMeshChild(this, [&](TMeshDef* AMesh) {
    const TBoundingBox child = AMesh->GetCombinedBoundingBox();
    if (IsEmptyBox(box))
      box = child;
    else if (!IsEmptyBox(child))
      box = box.Union(child);
  });
  return box;
}

void TMeshDef::AcquireBVH() {
  ForEachMeshChild(this, [](TMeshDef* AMesh) { AMesh->AcquireBVH(); });
  if (FBVH) return;
  FBVH = new TBVHGeometry(TBVHGeometry::Create(GetVertexSource(), GetIndexSource(), TMatrix3D::Identity()));
  BuildBVHAccelerator(FBVH);
}

void TMeshDef::ReleaseBVH() {
  ForEachMeshChild(this, [](TMeshDef* AMesh) { AMesh->ReleaseBVH(); });
  if (!FBVH) return;
  FreeBVHAccelerator(FBVH->Accelerator);
  delete FBVH;
  FBVH = nullptr;
}

void TMeshDef::UpdateBVH() {
  if (FBVH) {
    FreeBVHAccelerator(FBVH->Accelerator);
    delete FBVH;
    FBVH = nullptr;
  }
  AcquireBVH();
}

bool TMeshDef::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TMatrix3D& ATransform,
                                TPoint3D& AIntersection, TPoint3D& ANormal) {
  const TMatrix3D inv = ATransform.Inverse();
  const TPoint3D start = ARayPos * inv;
  const TMatrix3D rotation = inv * TMatrix3D::CreateTranslation({-inv.m41, -inv.m42, -inv.m43});
  const TPoint3D dir = (ARayDir * rotation).Normalize();
  AIntersection = {};
  ANormal = {};
  TVertexBuffer* vb = GetVertexSource();
  TIndexBuffer* ib = GetIndexSource();
  if (!vb || !ib || vb->Length() == 0 || ib->Length() == 0) return false;
  TRaycastData ray;
  ray._Set(start, dir, 1000);
  if (FBVH) {
    TRaycastResult res;
    const bool hit = FBVH->Raycast(ray, res);
    AIntersection = res.Point * ATransform;
    ANormal = TransformDirection(res.Normal, ATransform).Normalize();
    return hit;
  }
  if (TAABB::FromBoundingBox(GetBoundingBox()).Raycast(ray) < 0) return false;
  bool result = false;
  Single nearest = 100000;
  const Integer vertexCount = vb->Length();
  for (Integer t = 0; 3 * t + 2 < ib->Length(); ++t) {
    const Integer i0 = ib->Indices(3 * t), i1 = ib->Indices(3 * t + 1), i2 = ib->Indices(3 * t + 2);
    if (i0 < 0 || i0 >= vertexCount || i1 < 0 || i1 >= vertexCount || i2 < 0 || i2 >= vertexCount) continue;
    const TTriangle triangle = TTriangle::Create(vb->Vertices(i2), vb->Vertices(i1), vb->Vertices(i0));
    TRaycastResult res;
    const Single hit = triangle.Raycast(ray, &res) ? res.T : -1;
    if (hit >= 0 && hit < nearest) {
      AIntersection = res.Point * ATransform;
      ANormal = TransformDirection(res.Normal, ATransform).Normalize();
      result = true;
      nearest = hit;
    }
  }
  return result;
}

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& ATransform, bool AModfiyVertices) {
  if (IsMatrix3DZero(FTransform)) FTransform = TMatrix3D::Identity();
  const TMatrix3D m = FTransform * ATransform;
  if (!AModfiyVertices) {
    FTransform = m;
    return;
  }
  ForEachMeshChild(this, [&](TMeshDef* AMesh) { AMesh->ApplyTransformationMatrixToVertices(m, true); });
  if (FVertexSource) {
    const TPointAttribute pos(FVertexSource, TVertexFormat::Vertex);
    const TPointAttribute directions[] = {{FVertexSource, TVertexFormat::Normal},
                                          {FVertexSource, TVertexFormat::Tangent},
                                          {FVertexSource, TVertexFormat::BiNormal}};
    for (Integer v = 0; v < FVertexSource->Length(); ++v) {
      pos.Set(v, pos.Get(v) * m);
      for (const TPointAttribute& a : directions)
        if (a.Present()) a.Set(v, TransformDirection(a.Get(v), m).Normalize());
    }
  }
  FTransform = TMatrix3D::Identity();
}

void TMeshDef::MoveVerticesToPivot() {
  const TPoint3D c = GetCombinedBoundingBox().CenterPoint();
  ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-c), true);
}

void TMeshDef::ApplyToMeshData(TMeshData* AData) {
  TVertexBuffer* vb = GetVertexSource();
  if (!AData || !vb) return;
  TIndexBuffer* ib = GetIndexSource();
  DirtyHackApplyMeshDataBuffers(AData, vb, ib);
  if (!ib || AData->VertexBuffer()->Size() == 0) return;
  // Indices were copied above unless there are none: an empty source still
  // empties the mesh's indices.
  if (ib->Length() == 0) AData->IndexBuffer()->Assign(*ib);
  if (IsPoint3DNearZero(AData->VertexBuffer()->Normals(0), NearZeroEpsilon)) AData->CalcFaceNormals();
  CalcTangentBinormals(AData);
}

void TMeshDef::ApplyFromMeshData(TMeshData* AData) {
  if (!AData) return;
  SetVertices(AData->VertexBuffer());
  SetIndices(AData->IndexBuffer());
  BoundingBoxChanged();
}

void TMeshDef::ApplyToMeshDef(TMeshDef* ADef, TCopyVertexOptions AOptions) {
  if (!ADef) return;
  if (ADef->BVH()) ADef->ReleaseBVH();
  if (FVertexIndexMap && ADef->FVertexIndexMap) ADef->FVertexIndexMap->Clear();
  ADef->SetVertices(FVertexSource);
  ADef->SetIndices(FIndexSource);
  TVertexBuffer* vb = ADef->FVertexSource;
  for (Integer v = 0; v < vb->Length(); ++v) {
    TPoint3D p = vb->Vertices(v);
    if (AOptions.Contains(TCopyVertexOption::ExchangeYZ)) std::swap(p.Y, p.Z);
    if (AOptions.Contains(TCopyVertexOption::ExchangeYX)) std::swap(p.Y, p.X);
    if (AOptions.Contains(TCopyVertexOption::ExchangeXZ)) std::swap(p.X, p.Z);
    vb->SetVertices(v, p);
  }
  ADef->UpdateMeshBuffer();
}

}  // namespace Korvane
