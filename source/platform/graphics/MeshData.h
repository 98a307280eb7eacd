// Mesh buffers: the interleaved vertex buffer, the index buffer and the mesh
// data that holds one of each.
//
// A vertex holds the attributes of its buffer's format in the order of
// TVertexFormat, tightly packed: positions, normals, binormals and tangents
// are 3 Singles (12 bytes), the byte colours Color0..3 one TAlphaColor
// (4 bytes), the float colours ColorF0..3 4 Singles (16 bytes), texture
// coordinates 2 Singles (8 bytes). Memory that a buffer gains is zero-filled.
// Indexed access checks the index and raises EArgumentOutOfRangeException;
// writing an attribute that the format lacks does nothing and reading one
// gives zero.
#pragma once

#include <cstring>
#include <limits>
#include <vector>

#include "platform/graphics/Colors.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Memory.h"
#include "platform/objects/Object.h"
#include "platform/rtl/Types.h"
#include "platform/graphics/Types3D.h"

namespace Korvane::Platform {

enum class TVertexFormat {
  Vertex,
  Normal,
  Color0,
  Color1,
  Color2,
  Color3,
  ColorF0,
  ColorF1,
  ColorF2,
  ColorF3,
  TexCoord0,
  TexCoord1,
  TexCoord2,
  TexCoord3,
  BiNormal,
  Tangent
};
KORVANE_ENUM(TVertexFormat, "Vertex", "Normal", "Color0", "Color1", "Color2", "Color3", "ColorF0", "ColorF1",
             "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent")
using TVertexFormats = TSet<TVertexFormat>;
inline constexpr int VertexFormatCount = 16;

enum class TIndexFormat { UInt16, UInt32 };
KORVANE_ENUM(TIndexFormat, "UInt16", "UInt32")

// One attribute of a vertex and its byte offset in the vertex.
struct TVertexElement {
  TVertexFormat Format = TVertexFormat::Vertex;
  Integer Offset = 0;
  friend bool operator==(const TVertexElement&, const TVertexElement&) = default;
};
using TVertexDeclaration = std::vector<TVertexElement>;

// Bytes of one attribute.
Integer VertexFormatSize(TVertexFormat AFormat);
// Bytes of a vertex of the format.
Integer GetVertexSize(TVertexFormats AFormat);
// The attributes of the format with their offsets, in TVertexFormat order.
TVertexDeclaration GetVertexDeclarations(TVertexFormats AFormat);

class TVertexBuffer : public TObject {
  KORVANE_CLASS(TVertexBuffer, TObject)
 public:
  explicit TVertexBuffer(TVertexFormats AFormat = {}, Integer ALength = 0);

  TVertexFormats Format() const { return FFormat; }
  Integer VertexSize() const { return FVertexSize; }
  Integer Length() const { return FLength; }
  // Grows or shrinks to ALength vertices, keeping the vertices that remain;
  // new vertices are zero. A negative length counts as 0.
  void SetLength(Integer ALength);
  // Room for ALength vertices, so that growing up to it moves nothing; the
  // length and the vertices stay (a smaller count does nothing).
  void Reserve(Integer ALength);
  // Appends one vertex: the VertexSize bytes at AVertex. Returns its index.
  Integer AddVertex(const Byte* AVertex) {
    if (FLength == std::numeric_limits<Integer>::max()) [[unlikely]]
      RaiseFull();
    const size_t at = FData.size();
    FData.resize(at + static_cast<size_t>(FVertexSize));
    Byte* const to = FData.data() + at;
    // The sizes of flat vertices (four points and up to two texture pairs)
    // are copied in place, without a call.
    switch (FVertexSize) {
      case 48:
        std::memcpy(to, AVertex, 48);
        break;
      case 56:
        std::memcpy(to, AVertex, 56);
        break;
      case 64:
        std::memcpy(to, AVertex, 64);
        break;
      default:
        std::memcpy(to, AVertex, static_cast<size_t>(FVertexSize));
    }
    return FLength++;
  }
  // Bytes held: Length * VertexSize.
  Integer Size() const { return FLength * FVertexSize; }
  Byte* Buffer() { return FData.data(); }
  const Byte* Buffer() const { return FData.data(); }
  // Start of vertex AIndex (range-checked).
  Byte* VertexPtr(Integer AIndex);
  const TVertexDeclaration& VertexDeclarations() const { return FDeclaration; }
  // Byte offset of an attribute in a vertex, -1 when the format lacks it.
  Integer AttributeOffset(TVertexFormat AFormat) const { return FOffsets[static_cast<int>(AFormat)]; }
  bool HasAttribute(TVertexFormat AFormat) const { return FOffsets[static_cast<int>(AFormat)] >= 0; }

  // Format, length and a copy of the vertices of ASource; a failure leaves
  // the buffer as it was.
  void Assign(const TVertexBuffer& ASource);

  TPoint3D Vertices(Integer AIndex) const { return GetPoint(TVertexFormat::Vertex, AIndex); }
  void SetVertices(Integer AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Vertex, AIndex, AValue); }
  TPoint3D Normals(Integer AIndex) const { return GetPoint(TVertexFormat::Normal, AIndex); }
  void SetNormals(Integer AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Normal, AIndex, AValue); }
  TPoint3D BiNormals(Integer AIndex) const { return GetPoint(TVertexFormat::BiNormal, AIndex); }
  void SetBiNormals(Integer AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::BiNormal, AIndex, AValue); }
  TPoint3D Tangents(Integer AIndex) const { return GetPoint(TVertexFormat::Tangent, AIndex); }
  void SetTangents(Integer AIndex, const TPoint3D& AValue) { SetPoint(TVertexFormat::Tangent, AIndex, AValue); }

  // Texture coordinates of set ASet (0..3).
  TPointF TexCoord(Integer ASet, Integer AIndex) const;
  void SetTexCoord(Integer ASet, Integer AIndex, const TPointF& AValue);
  TPointF TexCoord0(Integer AIndex) const { return TexCoord(0, AIndex); }
  void SetTexCoord0(Integer AIndex, const TPointF& AValue) { SetTexCoord(0, AIndex, AValue); }
  TPointF TexCoord1(Integer AIndex) const { return TexCoord(1, AIndex); }
  void SetTexCoord1(Integer AIndex, const TPointF& AValue) { SetTexCoord(1, AIndex, AValue); }
  TPointF TexCoord2(Integer AIndex) const { return TexCoord(2, AIndex); }
  void SetTexCoord2(Integer AIndex, const TPointF& AValue) { SetTexCoord(2, AIndex, AValue); }
  TPointF TexCoord3(Integer AIndex) const { return TexCoord(3, AIndex); }
  void SetTexCoord3(Integer AIndex, const TPointF& AValue) { SetTexCoord(3, AIndex, AValue); }

  // Colour set ASet (0..3) as a 32-bit colour: read from the float colour
  // ColorF<set> when the format has it, else from the byte colour
  // Color<set>. The setter writes the float colour when the format has it,
  // else the byte colour.
  TAlphaColor Color(Integer ASet, Integer AIndex) const;
  void SetColor(Integer ASet, Integer AIndex, TAlphaColor AValue);
  // The same as float colours.
  TAlphaColorF ColorF(Integer ASet, Integer AIndex) const;
  void SetColorF(Integer ASet, Integer AIndex, const TAlphaColorF& AValue);
  TAlphaColor Color0(Integer AIndex) const { return Color(0, AIndex); }
  void SetColor0(Integer AIndex, TAlphaColor AValue) { SetColor(0, AIndex, AValue); }
  TAlphaColor Color1(Integer AIndex) const { return Color(1, AIndex); }
  void SetColor1(Integer AIndex, TAlphaColor AValue) { SetColor(1, AIndex, AValue); }
  TAlphaColor Color2(Integer AIndex) const { return Color(2, AIndex); }
  void SetColor2(Integer AIndex, TAlphaColor AValue) { SetColor(2, AIndex, AValue); }
  TAlphaColor Color3(Integer AIndex) const { return Color(3, AIndex); }
  void SetColor3(Integer AIndex, TAlphaColor AValue) { SetColor(3, AIndex, AValue); }

 private:
  void CheckIndex(Integer AIndex) const;
  TPoint3D GetPoint(TVertexFormat AFormat, Integer AIndex) const;
  void SetPoint(TVertexFormat AFormat, Integer AIndex, const TPoint3D& AValue);
  const Byte* Attribute(TVertexFormat AFormat, Integer AIndex) const;
  Byte* Attribute(TVertexFormat AFormat, Integer AIndex);
  void SetFormat(TVertexFormats AFormat);

  // Raises EListError "vertex buffer full".
  [[noreturn]] static void RaiseFull();

  TVertexFormats FFormat;
  Integer FVertexSize = 0;
  Integer FLength = 0;
  Integer FOffsets[VertexFormatCount];
  TVertexDeclaration FDeclaration;
  // Grows unfilled: SetLength zeroes the vertices it adds, AddVertex writes
  // each whole.
  TUnfilledBytes FData;
};

class TIndexBuffer : public TObject {
  KORVANE_CLASS(TIndexBuffer, TObject)
 public:
  explicit TIndexBuffer(Integer ALength = 0, TIndexFormat AFormat = TIndexFormat::UInt16);

  TIndexFormat Format() const { return FFormat; }
  // Bytes of an index: 2 or 4.
  Integer IndexSize() const { return FFormat == TIndexFormat::UInt16 ? 2 : 4; }
  Integer Length() const { return FLength; }
  // Grows or shrinks, keeping the indices that remain; new ones are 0.
  void SetLength(Integer ALength);
  // The same, leaving the new indices unwritten (their pages are taken only
  // as they are written): for a caller that writes each before anything
  // reads them.
  void SetLengthUnfilled(Integer ALength);
  Integer Size() const { return FLength * IndexSize(); }
  Byte* Buffer() { return FData.data(); }
  const Byte* Buffer() const { return FData.data(); }
  // Index AIndex; a UInt32 value above 2147483647 reads as a negative Integer.
  Integer Indices(Integer AIndex) const;
  // Stores the value truncated to the width of the format (the low 16 bits
  // for UInt16).
  void SetIndices(Integer AIndex, Integer AValue);

  // Format, length and a copy of the indices of ASource; a failure leaves
  // the buffer as it was.
  void Assign(const TIndexBuffer& ASource);

 private:
  void CheckIndex(Integer AIndex) const;

  TIndexFormat FFormat;
  Integer FLength = 0;
  // Grows unfilled: SetLength zeroes the indices it adds.
  TUnfilledBytes FData;
};

// A mesh: one vertex buffer and one index buffer (three indices per
// triangle), both owned, and the bounding box of the positions.
class TContext3D;
class TMaterial;

// How smooth normals are found: Fastest averages the face normals of the
// triangles sharing a vertex index; Slowest also joins vertices whose
// positions lie within the weld distance of one another.
enum class TCalculateNormalMethod { Fastest, Slowest };

class TMeshData : public TObject {
  KORVANE_CLASS(TMeshData, TObject)
 public:
  // Empty buffers of the given formats.
  explicit TMeshData(TVertexFormats AVertexFormat = {TVertexFormat::Vertex, TVertexFormat::Normal,
                                                     TVertexFormat::TexCoord0},
                     TIndexFormat AIndexFormat = TIndexFormat::UInt16);
  ~TMeshData() override;

  TVertexBuffer* VertexBuffer() const { return FVertexBuffer; }
  TIndexBuffer* IndexBuffer() const { return FIndexBuffer; }
  const TVertexDeclaration& VertexDeclarations() const { return FVertexBuffer->VertexDeclarations(); }

  // Copies both buffers of ASource (formats included).
  void Assign(const TMeshData& ASource);
  // Empties both buffers.
  void Clear();
  // Puts ABuffer (not nil) in place of the vertex buffer and returns the
  // buffer held before; the caller then answers for that one. The mesh data
  // frees the buffer it holds when it goes, so a borrowed buffer must be
  // exchanged back first. While the held buffer is not one the mesh data was
  // made with, BoundingBox is computed afresh on every call (its owner may
  // change it unseen).
  TVertexBuffer* ExchangeVertexBuffer(TVertexBuffer* ABuffer, bool ABorrowed);

  // The box of all vertex positions (the empty box for no vertices),
  // computed on first use and after BoundingBoxNeedsUpdate.
  TBoundingBox BoundingBox() const;
  // Marks the box for recomputation (call after changing positions).
  void BoundingBoxNeedsUpdate() { FBoundingBoxValid = false; }

  // One normal per triangle, n = Normalize((p1 - p0) x (p1 - p2)) for the
  // corners p0, p1, p2 in index order (a degenerate triangle gives a zero
  // normal), given to its three vertices; a vertex shared by several
  // triangles keeps the normal of the last. Triangles with an index outside
  // the vertex buffer are skipped; nothing happens without a normal attribute.
  void CalcFaceNormals();
  // Per vertex the normalised sum of the unit normals of the triangles using
  // it (with Slowest, of every vertex within AWeldEpsilon on each axis);
  // triangles with an index outside the vertex buffer are skipped.
  void CalcSmoothNormals(TCalculateNormalMethod AMethod = TCalculateNormalMethod::Fastest,
                         Single AWeldEpsilon = 0.001f);

  // Draws the triangles on AContext with AMaterial (may be nullptr).
  void Render(TContext3D* AContext, TMaterial* AMaterial, Single AOpacity) const;
  // The nearest point where the ray meets a triangle (both sides count);
  // false for no hit. Indices outside the vertex buffer are skipped.
  bool RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) const;

 private:
  TVertexBuffer* FVertexBuffer = nullptr;
  TIndexBuffer* FIndexBuffer = nullptr;
  mutable TBoundingBox FBoundingBox;
  mutable bool FBoundingBoxValid = false;
  bool FVertexBufferBorrowed = false;
};

namespace Detail {
// Test seam: when set, TVertexBuffer::Assign and TIndexBuffer::Assign call it
// with the buffer being assigned before they change anything, and what it
// raises is the assignment's failure. Real data fails there only when
// memory runs out; tests use it to reach their callers' error paths.
extern void (*MeshBufferAssignFault)(const TObject* ABuffer);
}  // namespace Detail

}  // namespace Korvane::Platform
