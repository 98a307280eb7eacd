#include "platform/graphics/MeshData.h"

#include <algorithm>
#include <cstring>

namespace Korvane::Platform {

KORVANE_IMPLEMENT_CLASS(TVertexBuffer, "Korvane.Platform.MeshData")
KORVANE_IMPLEMENT_CLASS(TIndexBuffer, "Korvane.Platform.MeshData")
KORVANE_IMPLEMENT_CLASS(TMeshData, "Korvane.Platform.MeshData")

Integer VertexFormatSize(TVertexFormat AFormat) {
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
  return 0;
}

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

TVertexFormat ColorFormat(Integer ASet, bool AFloat) {
  if (ASet < 0 || ASet > 3) throw EArgumentOutOfRangeException::CreateFmt("Invalid colour set %d", {ASet});
  return static_cast<TVertexFormat>(static_cast<int>(AFloat ? TVertexFormat::ColorF0 : TVertexFormat::Color0) +
                                    ASet);
}

TVertexFormat TexCoordFormat(Integer ASet) {
  if (ASet < 0 || ASet > 3)
    throw EArgumentOutOfRangeException::CreateFmt("Invalid texture coordinate set %d", {ASet});
  return static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::TexCoord0) + ASet);
}
}  // namespace

// ---------------------------------------------------------------------------
// TVertexBuffer

TVertexBuffer::TVertexBuffer(TVertexFormats AFormat, Integer ALength) {
  SetFormat(AFormat);
  SetLength(ALength);
}

void TVertexBuffer::SetFormat(TVertexFormats AFormat) {
  FFormat = AFormat;
  FDeclaration = GetVertexDeclarations(AFormat);
  std::fill(std::begin(FOffsets), std::end(FOffsets), -1);
  for (const TVertexElement& e : FDeclaration) FOffsets[static_cast<int>(e.Format)] = e.Offset;
  FVertexSize = GetVertexSize(AFormat);
}

void TVertexBuffer::SetLength(Integer ALength) {
  if (ALength < 0) ALength = 0;
  FData.resize(static_cast<size_t>(ALength) * static_cast<size_t>(FVertexSize));
  FLength = ALength;
}

void TVertexBuffer::CheckIndex(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) IndexOutOfRange(AIndex, FLength);
}

Byte* TVertexBuffer::VertexPtr(Integer AIndex) {
  CheckIndex(AIndex);
  return FData.data() + static_cast<size_t>(AIndex) * FVertexSize;
}

const Byte* TVertexBuffer::Attribute(TVertexFormat AFormat, Integer AIndex) const {
  CheckIndex(AIndex);
  Integer offset = FOffsets[static_cast<int>(AFormat)];
  if (offset < 0) return nullptr;
  return FData.data() + static_cast<size_t>(AIndex) * FVertexSize + offset;
}

Byte* TVertexBuffer::Attribute(TVertexFormat AFormat, Integer AIndex) {
  return const_cast<Byte*>(static_cast<const TVertexBuffer*>(this)->Attribute(AFormat, AIndex));
}

void (*Detail::MeshBufferAssignFault)(const TObject* ABuffer) = nullptr;

void TVertexBuffer::Assign(const TVertexBuffer& ASource) {
  if (&ASource == this) return;
  if (Detail::MeshBufferAssignFault) Detail::MeshBufferAssignFault(this);
  // The copy first: when it fails, length and data still agree.
  TBytes data = ASource.FData;
  SetFormat(ASource.FFormat);
  FLength = ASource.FLength;
  FData.swap(data);
}

TPoint3D TVertexBuffer::GetPoint(TVertexFormat AFormat, Integer AIndex) const {
  TPoint3D p;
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
  if (ALength < 0) ALength = 0;
  FData.resize(static_cast<size_t>(ALength) * static_cast<size_t>(IndexSize()));
  FLength = ALength;
}

void TIndexBuffer::CheckIndex(Integer AIndex) const {
  if (AIndex < 0 || AIndex >= FLength) IndexOutOfRange(AIndex, FLength);
}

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
  TBytes data = ASource.FData;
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

void TMeshData::Assign(const TMeshData& ASource) {
  FVertexBuffer->Assign(*ASource.FVertexBuffer);
  FIndexBuffer->Assign(*ASource.FIndexBuffer);
  FBoundingBoxValid = false;
}

void TMeshData::Clear() {
  FVertexBuffer->SetLength(0);
  FIndexBuffer->SetLength(0);
  FBoundingBoxValid = false;
}

TBoundingBox TMeshData::BoundingBox() const {
  if (!FBoundingBoxValid) {
    std::vector<TPoint3D> points(static_cast<size_t>(FVertexBuffer->Length()));
    for (Integer i = 0; i < FVertexBuffer->Length(); ++i) points[static_cast<size_t>(i)] = FVertexBuffer->Vertices(i);
    FBoundingBox = TBoundingBox::Create(points);
    FBoundingBoxValid = true;
  }
  return FBoundingBox;
}

void TMeshData::CalcFaceNormals() {
  TVertexBuffer& vb = *FVertexBuffer;
  if (!vb.HasAttribute(TVertexFormat::Normal)) return;
  Integer count = vb.Length();
  for (Integer t = 0; t + 2 < FIndexBuffer->Length(); t += 3) {
    Integer i0 = FIndexBuffer->Indices(t), i1 = FIndexBuffer->Indices(t + 1), i2 = FIndexBuffer->Indices(t + 2);
    if (i0 < 0 || i0 >= count || i1 < 0 || i1 >= count || i2 < 0 || i2 >= count) continue;
    TPoint3D p0 = vb.Vertices(i0), p1 = vb.Vertices(i1), p2 = vb.Vertices(i2);
    TPoint3D n = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    vb.SetNormals(i0, n);
    vb.SetNormals(i1, n);
    vb.SetNormals(i2, n);
  }
}

}  // namespace Korvane::Platform
