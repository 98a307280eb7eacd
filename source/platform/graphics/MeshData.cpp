/*
 * Stores meshes as packed byte arrays and computes normals, bounds and ray hits from them.
 * SetFormat turns a set of attributes into byte offsets and a vertex size, and the typed getters
 * and setters reach their bytes through Attribute, which checks the index and looks up the offset.
 * The index buffer works the same way with two- or four-byte entries. TMeshData joins one buffer
 * of each kind and reads the indices three at a time as triangles, passing over triples that point
 * outside the vertices. Its bounding box is cached, so code that writes positions straight into
 * the vertex buffer must call BoundingBoxNeedsUpdate afterwards.
 */
#include "platform/graphics/MeshData.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/graphics/Context3D.h"
#include "platform/rtl/Math.h"

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TVertexBuffer, "Korvane.Platform.MeshData")
KORVANE_IMPLEMENT_CLASS(TIndexBuffer, "Korvane.Platform.MeshData")
KORVANE_IMPLEMENT_CLASS(TMeshData, "Korvane.Platform.MeshData")

Integer VertexFormatSize(TVertexFormat AFormat) {
  // These sizes are the slot widths that the accessors fill with memcpy of whole values, so a size
  // changed here must stay equal to the size of the type copied there.
  switch (AFormat) {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent: return 12;
    case TVertexFormat::Color0:
    case TVertexFormat::Color1:
    case TVertexFormat::Color2:
    case TVertexFormat::Color3: return 4;
    case TVertexFormat::ColorF0:
    case TVertexFormat::ColorF1:
    case TVertexFormat::ColorF2:
    case TVertexFormat::ColorF3: return 16;
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3: return 8;
  }
  // Reached for a value outside the enumeration, which then takes no room in a vertex.
  return 0;
}

// Walks the enumeration rather than the set, so the layout depends on the enum order alone.
// Position, normal and TexCoord0 get offsets 0, 12 and 24; position, TexCoord0 and binormal get 0,
// 12 and 20, because BiNormal is declared after the texture coordinates.
TVertexDeclaration GetVertexDeclarations(TVertexFormats AFormat) {
  TVertexDeclaration result;
  Integer offset = 0;
  for (int i = 0; i < VertexFormatCount; ++i) {
    auto f = static_cast<TVertexFormat>(i);
    if (!AFormat.Contains(f)) continue;
    result.push_back({f, offset});
    offset += VertexFormatSize(f);
  }
  return result;
}

// Adds up the same sizes as GetVertexDeclarations, so the result is the offset just past the last
// attribute: 12 + 12 + 8 = 32 for position, normal and TexCoord0. An empty format gives 0.
Integer GetVertexSize(TVertexFormats AFormat) {
  Integer size = 0;
  for (int i = 0; i < VertexFormatCount; ++i)
    if (AFormat.Contains(static_cast<TVertexFormat>(i))) size += VertexFormatSize(static_cast<TVertexFormat>(i));
  return size;
}

namespace {
[[noreturn]] void IndexOutOfRange(Integer AIndex, Integer ALength) {
  throw EArgumentOutOfRangeException::CreateFmt("Index out of range (%d, length %d)", {AIndex, ALength});
}

// Relies on Color0..3 and ColorF0..3 being consecutive in the enumeration: float set 2 is 6 + 2 =
// 8, ColorF2. Without the range check, byte set 4 would come out as 2 + 4 = 6 and silently address
// ColorF0.
TVertexFormat ColorFormat(Integer ASet, bool AFloat) {
  if (ASet < 0 || ASet > 3) throw EArgumentOutOfRangeException::CreateFmt("Invalid colour set %d", {ASet});
  return static_cast<TVertexFormat>(static_cast<int>(AFloat ? TVertexFormat::ColorF0 : TVertexFormat::Color0) +
                                    ASet);
}

// Uses the same arithmetic on TexCoord0..3: set 3 is 10 + 3 = 13. A set of 4 would land on
// BiNormal, hence the check.
TVertexFormat TexCoordFormat(Integer ASet) {
  if (ASet < 0 || ASet > 3)
    throw EArgumentOutOfRangeException::CreateFmt("Invalid texture coordinate set %d", {ASet});
  return static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + ASet);
}
}  // namespace

// ---------------------------------------------------------------------------
// TVertexBuffer

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, Integer ALength) {
  // The format must come first, since SetLength multiplies by the vertex size that SetFormat works
  // out.
  SetFormat(AFormat);
  SetLength(ALength);
}

// Rebuilds everything derived from the format but leaves the stored bytes alone. The caller has to
// supply data in the new layout, as Assign does, or start from an empty buffer, as the constructor
// does.
void TVertexBuffer::SetFormat(TVertexFormats AFormat) {
  FFormat = AFormat;
  FDeclaration = GetVertexDeclarations(AFormat);
  // The value -1 marks an absent attribute; 0 can't, because it is the offset of the first one
  // present.
  std::fill(std::begin(FOffsets), std::end(FOffsets), -1);
  for (const TVertexElement& e : FDeclaration) FOffsets[static_cast<int>(e.Format)] = e.Offset;
  FVertexSize = GetVertexSize(AFormat);
}

void TVertexBuffer::SetLength(Integer ALength) {
  if (ALength < 0) ALength = 0;
  const size_t old = FData.size();
  // Widened to size_t before multiplying, so the byte count isn't limited to 32 bits: 200,000,000
  // vertices of 32 bytes need 6,400,000,000 bytes.
  FData.resize(static_cast<size_t>(ALength) * static_cast<size_t>(FVertexSize));
  // The resize leaves added bytes unfilled, so they are cleared here. Vertices cut off by a shrink
  // and regained by a later growth come back as zeros, not with their former contents.
  if (FData.size() > old) std::memset(FData.data() + old, 0, FData.size() - old);
  // Set after the resize, so that a failed allocation leaves the old length in place.
  FLength = ALength;
}

void TVertexBuffer::Reserve(Integer ALength) {
  if (ALength > 0) FData.reserve(static_cast<size_t>(ALength) * static_cast<size_t>(FVertexSize));
}

// AddVertex calls this before it touches the data, so a full buffer is left unchanged.
void TVertexBuffer::RaiseFull() { throw EListError("vertex buffer full"); }

void TVertexBuffer::CheckIndex(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) IndexOutOfRange(AIndex, FLength);
}

// The pointer goes stale when the storage moves, for instance on growth beyond the reserved room
// or on Assign.
Byte* TVertexBuffer::VertexPtr(Integer AIndex) {
  CheckIndex(AIndex);
  return FData.data() + static_cast<size_t>(AIndex) * FVertexSize;
}

// The common path of the typed accessors. The index is checked before the format, so a bad index
// raises even for an attribute the format lacks; a null result means only that the attribute is
// absent.
const Byte* TVertexBuffer::Attribute(TVertexFormat AFormat, Integer AIndex) const {
  CheckIndex(AIndex);
  Integer offset = FOffsets[static_cast<int>(AFormat)];
  if (offset < 0) return nullptr;
  return FData.data() + static_cast<size_t>(AIndex) * FVertexSize + offset;
}

Byte* TVertexBuffer::Attribute(TVertexFormat AFormat, Integer AIndex) {
  // Casting const away is valid because this overload is chosen for a non-const buffer, whose
  // bytes may be written.
  return const_cast<Byte*>(static_cast<const TVertexBuffer*>(this)->Attribute(AFormat, AIndex));
}

void (*Detail::MeshBufferAssignFault)(const TObject* ABuffer) = nullptr;

void TVertexBuffer::Assign(const TVertexBuffer& ASource) {
  if (&ASource == this) return;
  // Runs before the copy and before any member changes, so an exception raised by the hook leaves
  // this buffer intact.
  if (Detail::MeshBufferAssignFault) Detail::MeshBufferAssignFault(this);
  // The copy first: when it fails, length and data still agree.
  TUnfilledBytes data = ASource.FData;
  SetFormat(ASource.FFormat);
  FLength = ASource.FLength;
  // The bytes arrive already laid out in the source's format, matching the offsets just set; the
  // old storage is released with the local variable.
  FData.swap(data);
}

TPoint3D TVertexBuffer::GetPoint(TVertexFormat AFormat, Integer AIndex) const {
  TPoint3D p;
  // Copied with memcpy because the storage is plain bytes, not an array of points. When the
  // attribute is missing, p keeps its default value.
  if (const Byte* a = Attribute(AFormat, AIndex)) std::memcpy(&p, a, sizeof(p));
  return p;
}

void TVertexBuffer::SetPoint(TVertexFormat AFormat, Integer AIndex, const TPoint3D& AValue) {
  if (Byte* a = Attribute(AFormat, AIndex)) std::memcpy(a, &AValue, sizeof(AValue));
}

TPointF TVertexBuffer::TexCoord(Integer ASet, Integer AIndex) const {
  TPointF p;
  if (const Byte* a = Attribute(TexCoordFormat(ASet), AIndex)) std::memcpy(&p, a, sizeof(p));
  return p;
}

void TVertexBuffer::SetTexCoord(Integer ASet, Integer AIndex, const TPointF& AValue) {
  if (Byte* a = Attribute(TexCoordFormat(ASet), AIndex)) std::memcpy(a, &AValue, sizeof(AValue));
}

// Tries the float slot first and falls back to the byte slot, converting on the way out. A format
// holding both ColorF0 and Color0 therefore reads set 0 from ColorF0, and the byte slot is
// ignored.
TAlphaColorF TVertexBuffer::ColorF(Integer ASet, Integer AIndex) const {
  if (const Byte* a = Attribute(ColorFormat(ASet, true), AIndex)) {
    TAlphaColorF c;
    std::memcpy(&c, a, sizeof(c));
    return c;
  }
  if (const Byte* a = Attribute(ColorFormat(ASet, false), AIndex)) {
    TAlphaColor c;
    std::memcpy(&c, a, sizeof(c));
    return TAlphaColorF::Create(c);
  }
  return {};
}

// Must test the slots in the same order as the setters, or a colour written to one slot would be
// read from the other.
TAlphaColor TVertexBuffer::Color(Integer ASet, Integer AIndex) const {
  if (const Byte* a = Attribute(ColorFormat(ASet, true), AIndex)) {
    TAlphaColorF c;
    std::memcpy(&c, a, sizeof(c));
    return c.ToAlphaColor();
  }
  if (const Byte* a = Attribute(ColorFormat(ASet, false), AIndex)) {
    TAlphaColor c;
    std::memcpy(&c, a, sizeof(c));
    return c;
  }
  return 0;
}

// Writes one slot at most. With both kinds present the byte colour keeps its old value, so code
// reading the raw buffer finds the new colour in the float slot alone.
void TVertexBuffer::SetColorF(Integer ASet, Integer AIndex, const TAlphaColorF& AValue) {
  if (Byte* a = Attribute(ColorFormat(ASet, true), AIndex)) {
    std::memcpy(a, &AValue, sizeof(AValue));
  } else if (Byte* b = Attribute(ColorFormat(ASet, false), AIndex)) {
    TAlphaColor c = AValue.ToAlphaColor();
    std::memcpy(b, &c, sizeof(c));
  }
}

void TVertexBuffer::SetColor(Integer ASet, Integer AIndex, TAlphaColor AValue) {
  if (Byte* a = Attribute(ColorFormat(ASet, true), AIndex)) {
    TAlphaColorF c = TAlphaColorF::Create(AValue);
    std::memcpy(a, &c, sizeof(c));
  } else if (Byte* b = Attribute(ColorFormat(ASet, false), AIndex)) {
    std::memcpy(b, &AValue, sizeof(AValue));
  }
}

// ---------------------------------------------------------------------------
// TIndexBuffer

TIndexBuffer::TIndexBuffer(Integer ALength, TIndexFormat AFormat) : FFormat(AFormat) { SetLength(ALength); }

void TIndexBuffer::SetLength(Integer ALength) {
  // Taken before the resize to know where the new bytes begin. Growing a UInt16 buffer from 3 to 6
  // indices clears bytes 6 to 11.
  const size_t old = FData.size();
  SetLengthUnfilled(ALength);
  if (FData.size() > old) std::memset(FData.data() + old, 0, FData.size() - old);
}

void TIndexBuffer::SetLengthUnfilled(Integer ALength) {
  if (ALength < 0) ALength = 0;
  FData.resize(static_cast<size_t>(ALength) * static_cast<size_t>(IndexSize()));
  FLength = ALength;
}

void TIndexBuffer::CheckIndex(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) IndexOutOfRange(AIndex, FLength);
}

// UInt16 entries read as 0 to 65535. A UInt32 entry of 0xFFFFFFFF reads as -1, which the triangle
// loops below reject through their tests for negative indices.
Integer TIndexBuffer::Indices(Integer AIndex) const {
  CheckIndex(AIndex);
  if (FFormat == TIndexFormat::UInt16) {
    uint16_t v;
    std::memcpy(&v, FData.data() + static_cast<size_t>(AIndex) * 2, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, FData.data() + static_cast<size_t>(AIndex) * 4, 4);
  return static_cast<Integer>(v);
}

// Truncation makes 70000 in a UInt16 buffer read back as 70000 - 65536 = 4464, and -1 read back as
// 65535. A mesh with more than 65536 vertices needs the UInt32 format.
void TIndexBuffer::SetIndices(Integer AIndex, Integer AValue) {
  CheckIndex(AIndex);
  if (FFormat == TIndexFormat::UInt16) {
    auto v = static_cast<uint16_t>(AValue);
    std::memcpy(FData.data() + static_cast<size_t>(AIndex) * 2, &v, 2);
  } else {
    auto v = static_cast<uint32_t>(AValue);
    std::memcpy(FData.data() + static_cast<size_t>(AIndex) * 4, &v, 4);
  }
}

void TIndexBuffer::Assign(const TIndexBuffer& ASource) {
  if (&ASource == this) return;
  if (Detail::MeshBufferAssignFault) Detail::MeshBufferAssignFault(this);
  // The copy can run out of memory, so it is made before the format and length change.
  TUnfilledBytes data = ASource.FData;
  FFormat = ASource.FFormat;
  FLength = ASource.FLength;
  FData.swap(data);
}

// ---------------------------------------------------------------------------
// TMeshData

TMeshData::TMeshData(TVertexFormats AVertexFormat, TIndexFormat AIndexFormat)
    : FVertexBuffer(TVertexBuffer::Create(AVertexFormat, 0)), FIndexBuffer(TIndexBuffer::Create(0, AIndexFormat)) {}

TMeshData::~TMeshData() {
  FreeAndNil(FIndexBuffer);
  FreeAndNil(FVertexBuffer);
}

// Copies into the buffers already held, so pointers obtained from VertexBuffer and IndexBuffer
// still refer to this mesh's buffers. Pointers to their raw bytes do not survive, because the
// storage is swapped.
void TMeshData::Assign(const TMeshData& ASource) {
  FVertexBuffer->Assign(*ASource.FVertexBuffer);
  FIndexBuffer->Assign(*ASource.FIndexBuffer);
  FBoundingBoxValid = false;
}

// Drops the contents but keeps both formats, so the mesh can be refilled with the same layout.
void TMeshData::Clear() {
  FVertexBuffer->SetLength(0);
  FIndexBuffer->SetLength(0);
  FBoundingBoxValid = false;
}

TVertexBuffer* TMeshData::ExchangeVertexBuffer(TVertexBuffer* ABuffer, bool ABorrowed) {
  // Checked before anything changes, so a refused call leaves the held buffer and its flag as they
  // were.
  if (!ABuffer) throw EArgumentNilException("vertex buffer not assigned");
  TVertexBuffer* held = FVertexBuffer;
  FVertexBuffer = ABuffer;
  // Describes the buffer now held. Passing false when the original is put back lets the cached box
  // be used again.
  FVertexBufferBorrowed = ABorrowed;
  FBoundingBoxValid = false;
  return held;
}

TBoundingBox TMeshData::BoundingBox() const {
  // A borrowed buffer bypasses the cache even when the flag says valid.
  if (!FBoundingBoxValid || FVertexBufferBorrowed) {
    // One pass over the positions in place (meshes that change every frame
    // recompute it each time); without positions every vertex is the origin.
    const Integer count = FVertexBuffer->Length();
    const Integer offset = FVertexBuffer->AttributeOffset(TVertexFormat::Vertex);
    const size_t stride = static_cast<size_t>(FVertexBuffer->VertexSize());
    const Byte* data = FVertexBuffer->Buffer();
    auto position = [&](Integer AIndex) {
      TPoint3D p;
      // A negative offset means there are no positions; p then stays at its default.
      if (offset >= 0) std::memcpy(&p, data + static_cast<size_t>(AIndex) * stride + static_cast<size_t>(offset), sizeof(p));
      return p;
    };
    if (count == 0) {
      FBoundingBox = TBoundingBox::Empty();
    } else {
      const TPoint3D first = position(0);
      // Starting from the first vertex rather than from zeros keeps the origin out of the box.
      // Positions (1, 5, 0) and (-2, 3, 4) give Left -2, Right 1, Top 3, Bottom 5, Near 0 and Far
      // 4.
      TBoundingBox r{first.X, first.Y, first.Z, first.X, first.Y, first.Z};
      for (Integer i = 1; i < count; ++i) {
        const TPoint3D p = position(i);
        r.Left = Min(r.Left, p.X), r.Right = Max(r.Right, p.X);
        r.Top = Min(r.Top, p.Y), r.Bottom = Max(r.Bottom, p.Y);
        r.Near = Min(r.Near, p.Z), r.Far = Max(r.Far, p.Z);
      }
      FBoundingBox = r;
    }
    // The cache members are mutable, so this const method can write to the object.
    FBoundingBoxValid = true;
  }
  return FBoundingBox;
}

void TMeshData::CalcFaceNormals() {
  TVertexBuffer& vb = *FVertexBuffer;
  if (!vb.HasAttribute(TVertexFormat::Normal)) return;
  Integer count = vb.Length();
  // Testing t + 2 ignores one or two indices left over at the end.
  for (Integer t = 0; t + 2 < FIndexBuffer->Length(); t += 3) {
    Integer i0 = FIndexBuffer->Indices(t), i1 = FIndexBuffer->Indices(t + 1), i2 = FIndexBuffer->Indices(t + 2);
    if (i0 < 0 || i0 >= count || i1 < 0 || i1 >= count || i2 < 0 || i2 >= count) continue;
    TPoint3D p0 = vb.Vertices(i0), p1 = vb.Vertices(i1), p2 = vb.Vertices(i2);
    // The order of the operands fixes the side the normal points to. Corners (0,0,0), (1,0,0),
    // (0,1,0) give (1,0,0) x (1,-1,0) = (0,0,-1), so reversing the winding flips it.
    TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    vb.SetNormals(i0, n);
    vb.SetNormals(i1, n);
    vb.SetNormals(i2, n);
  }
}

}  // namespace Korvane::Platform

namespace Korvane::Platform {

// Works in up to three passes: add each triangle's normal to its corners, optionally merge the
// sums of vertices at nearly the same place, then normalise and store.
void TMeshData::CalcSmoothNormals(TCalculateNormalMethod AMethod, Single AWeldEpsilon) {
  TVertexBuffer& vb = *FVertexBuffer;
  if (!vb.HasAttribute(TVertexFormat::Normal)) return;
  const Integer count = vb.Length();
  std::vector<TPoint3D> sums(static_cast<size_t>(count));
  for (Integer t = 0; t + 2 < FIndexBuffer->Length(); t += 3) {
    Integer i[3] = {FIndexBuffer->Indices(t), FIndexBuffer->Indices(t + 1), FIndexBuffer->Indices(t + 2)};
    if (std::any_of(i, i + 3, [count](Integer v) { return v < 0 || v >= count; })) continue;
    TPoint3D p0 = vb.Vertices(i[0]), p1 = vb.Vertices(i[1]), p2 = vb.Vertices(i[2]);
    // Normalised before it is added, so a large triangle weighs no more than a small one. Normals
    // (0,0,1) and (1,0,0) add up to (1,0,1), which ends as about (0.707, 0, 0.707).
    TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    for (Integer v : i) sums[static_cast<size_t>(v)] = sums[static_cast<size_t>(v)] + n;
  }
  if (AMethod == TCalculateNormalMethod::Slowest && count > 0) {
    // Vertices within the weld distance share their sums: a grid of cells of
    // the weld size finds the neighbours in the 27 cells around a vertex.
    const double cell = std::max(static_cast<double>(AWeldEpsilon), 1e-12);
    // The lower bound on the cell size avoids dividing by zero for an epsilon of 0, which then
    // joins exactly equal positions. Using floor instead of a plain cast keeps cells even around
    // zero: with cells of 0.001, -0.0005 belongs to cell -1, not 0.
    auto key = [cell](double c) { return static_cast<int64_t>(std::floor(c / cell)); };
    struct THash {
      size_t operator()(const std::array<int64_t, 3>& k) const {
        // Collisions cost time but not correctness, since the map still compares the three cell
        // numbers.
        return static_cast<size_t>(k[0] * 73856093LL ^ k[1] * 19349663LL ^ k[2] * 83492791LL);
      }
    };
    std::unordered_map<std::array<int64_t, 3>, std::vector<Integer>, THash> grid;
    std::vector<TPoint3D> positions(static_cast<size_t>(count));
    for (Integer v = 0; v < count; ++v) {
      positions[static_cast<size_t>(v)] = vb.Vertices(v);
      const TPoint3D& p = positions[static_cast<size_t>(v)];
      grid[{key(p.X), key(p.Y), key(p.Z)}].push_back(v);
    }
    // Results go to a separate array, because writing into sums would feed merged values to
    // vertices handled later.
    std::vector<TPoint3D> welded(sums);
    // Each vertex gathers its own neighbours, and welding does not chain. With epsilon 0.001 and x
    // at 0, 0.0008 and 0.0016, the middle vertex sums all three while the outer ones each sum two.
    for (Integer v = 0; v < count; ++v) {
      const TPoint3D& p = positions[static_cast<size_t>(v)];
      const std::array<int64_t, 3> k{key(p.X), key(p.Y), key(p.Z)};
      TPoint3D sum{0, 0, 0};
      for (int64_t dx = -1; dx <= 1; ++dx)
        for (int64_t dy = -1; dy <= 1; ++dy)
          for (int64_t dz = -1; dz <= 1; ++dz) {
            // Points within epsilon can still fall in adjacent cells: 0.0019 is in cell 1 and
            // 0.0021 in cell 2. The surrounding cells are therefore searched and the exact
            // distance is tested below.
            auto it = grid.find({k[0] + dx, k[1] + dy, k[2] + dz});
            if (it == grid.end()) continue;
            for (Integer w : it->second) {
              const TPoint3D& q = positions[static_cast<size_t>(w)];
              if (std::fabs(q.X - p.X) <= AWeldEpsilon && std::fabs(q.Y - p.Y) <= AWeldEpsilon &&
                  std::fabs(q.Z - p.Z) <= AWeldEpsilon)
                sum = sum + sums[static_cast<size_t>(w)];
            }
          }
      welded[static_cast<size_t>(v)] = sum;
    }
    sums.swap(welded);
  }
  // Overwrites the normal of every vertex, including those that no accepted triangle uses, whose
  // sum is still zero.
  for (Integer v = 0; v < count; ++v) vb.SetNormals(v, sums[static_cast<size_t>(v)].Normalize());
}

void TMeshData::Render(TContext3D* AContext, TMaterial* AMaterial, Single AOpacity) const {
  if (!AContext) return;
  AContext->DrawTriangles(FVertexBuffer, FIndexBuffer, AMaterial, AOpacity);
}

// Keeps the smallest ray parameter over all triangles and turns it into a point at the end.
// AIntersection is left untouched when nothing is hit. ARayDir needn't have unit length, as
// distances are measured in multiples of it and compare consistently.
bool TMeshData::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const {
  const TVertexBuffer& vb = *FVertexBuffer;
  const Integer count = vb.Length();
  double best = std::numeric_limits<double>::infinity();
  for (Integer t = 0; t + 2 < FIndexBuffer->Length(); t += 3) {
    Integer i0 = FIndexBuffer->Indices(t), i1 = FIndexBuffer->Indices(t + 1), i2 = FIndexBuffer->Indices(t + 2);
    if (i0 < 0 || i0 >= count || i1 < 0 || i1 >= count || i2 < 0 || i2 >= count) continue;
    // Moeller-Trumbore in double precision.
    const TPoint3D a = vb.Vertices(i0), b = vb.Vertices(i1), c = vb.Vertices(i2);
    const double e1[3] = {double(b.X) - a.X, double(b.Y) - a.Y, double(b.Z) - a.Z};
    const double e2[3] = {double(c.X) - a.X, double(c.Y) - a.Y, double(c.Z) - a.Z};
    const double d[3] = {ARayDir.X, ARayDir.Y, ARayDir.Z};
    const double pv[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
    // Zero means the ray runs parallel to the triangle or the triangle has no area. The sign isn't
    // tested, which is why both sides count. NaN must be dropped here, since it would slip through
    // the comparisons below.
    if (det == 0 || !std::isfinite(det)) continue;
    const double s[3] = {double(ARayPos.X) - a.X, double(ARayPos.Y) - a.Y, double(ARayPos.Z) - a.Z};
    const double u = (s[0] * pv[0] + s[1] * pv[1] + s[2] * pv[2]) / det;
    // u and v are the weights of corners b and c; the hit lies inside when neither is negative and
    // their sum is at most 1.
    if (u < 0 || u > 1) continue;
    const double qv[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) / det;
    if (v < 0 || u + v > 1) continue;
    // For corners (0,0,0), (1,0,0), (0,1,0) and a ray from (0.25, 0.25, 5) along (0, 0, -2), det
    // is 2, u and v are 0.25 and dist is 5 / 2 = 2.5, giving z = 5 - 2 * 2.5 = 0.
    const double dist = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) / det;
    // Negative values lie behind the start of the ray; a start exactly on the triangle counts as a
    // hit at 0.
    if (dist >= 0 && dist < best) best = dist;
  }
  // Still infinite when no triangle was accepted.
  if (!std::isfinite(best)) return false;
  AIntersection = {static_cast<Single>(ARayPos.X + ARayDir.X * best), static_cast<Single>(ARayPos.Y + ARayDir.Y * best),
                   static_cast<Single>(ARayPos.Z + ARayDir.Z * best)};
  return true;
}

}  // namespace Korvane::Platform
