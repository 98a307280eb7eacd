/*
 * Checks vertex and index buffers held in main memory, and the mesh data that owns one of each. A
 * vertex buffer is a single run of bytes: its format fixes the offset of each attribute, and an
 * accessor finds its bytes from the vertex index, the vertex size and that offset. Changes of
 * length keep what remains and fill with zeros unless told otherwise. Mesh data derives bounds and
 * normals from the two buffers and caches the bounds, so writing to a buffer directly calls for
 * BoundingBoxNeedsUpdate.
 */
#include "platform/graphics/MeshData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Korvane::Platform;

namespace {

using VF = TVertexFormat;

TEST(MeshDataTest, AttributesAreInterleavedInFormatOrder) {
  // Listed out of order on purpose, as the layout follows the fixed order of the formats and not
  // the order given. Points take 12 bytes, a byte colour 4, a float colour 16 and a texture pair
  // 8, so the offsets are 0, 12, 24, 28, 44 and 52, and the size is 64.
  TVertexFormats format{VF::Tangent, VF::Vertex, VF::ColorF1, VF::Color0, VF::TexCoord2, VF::Normal};
  TVertexDeclaration expected{{VF::Vertex, 0},     {VF::Normal, 12},    {VF::Color0, 24},
                              {VF::ColorF1, 28},   {VF::TexCoord2, 44}, {VF::Tangent, 52}};
  EXPECT_EQ(expected, GetVertexDeclarations(format));
  EXPECT_EQ(64, GetVertexSize(format));
  TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(format, 3));
  EXPECT_EQ(64, vb->VertexSize());
  EXPECT_EQ(192, vb->Size());
  vb->SetTangents(2, {7, 8, 9});
  float stored[3];
  // Reads the raw bytes past the accessors: vertex 2 starts at 128 and its tangent at 180. The
  // third float there is z, 9.
  std::memcpy(stored, vb->Buffer() + 2 * 64 + 52, sizeof(stored));
  EXPECT_EQ(9.0f, stored[2]);
}

TEST(MeshDataTest, GrowingKeepsVerticesAndZeroFillsNewOnes) {
  TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(TVertexFormats{VF::Vertex, VF::TexCoord0}, 2));
  vb->SetVertices(1, {1, 2, 3});
  vb->SetTexCoord0(1, {0.5f, 0.25f});
  vb->SetLength(1000);
  EXPECT_EQ((TPoint3D{1, 2, 3}), vb->Vertices(1));
  EXPECT_EQ((TPointF{0.5f, 0.25f}), vb->TexCoord0(1));
  // The first, a middle and the last of the new vertices.
  for (Integer i : {2, 500, 999}) EXPECT_EQ(TPoint3D{}, vb->Vertices(i));
  vb->SetLength(1);
  EXPECT_EQ(1, vb->Length());
  // One vertex of 12 + 8 bytes.
  EXPECT_EQ(20, vb->Size());
  // Growing again within the room the buffer kept: the vertex that was
  // there reads as zero too.
  vb->SetLength(3);
  // Vertex 1 held (1, 2, 3) before the shrink, so stale bytes would show here.
  for (Integer i : {1, 2}) {
    EXPECT_EQ(TPoint3D{}, vb->Vertices(i));
    EXPECT_EQ(TPointF{}, vb->TexCoord0(i));
  }
}

TEST(MeshDataTest, ReservingKeepsLengthAndVerticesAndGrowingWithinItMovesNothing) {
  TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(TVertexFormats{VF::Vertex}, 2));
  vb->SetVertices(1, {1, 2, 3});
  vb->Reserve(100);
  EXPECT_EQ(2, vb->Length());
  EXPECT_EQ((TPoint3D{1, 2, 3}), vb->Vertices(1));
  const Byte* start = vb->Buffer();
  // Grows one vertex at a time up to the reserved 100. An unchanged start address means no
  // reallocation, so pointers into the buffer stay good over this range.
  for (Integer n = 3; n <= 100; ++n) vb->SetLength(n);
  EXPECT_EQ(start, vb->Buffer());
  EXPECT_EQ((TPoint3D{1, 2, 3}), vb->Vertices(1));
  EXPECT_EQ(TPoint3D{}, vb->Vertices(99));
  // A smaller count, or none, changes nothing.
  vb->Reserve(-1);
  vb->Reserve(10);
  EXPECT_EQ(100, vb->Length());
  EXPECT_EQ(start, vb->Buffer());
}

TEST(MeshDataTest, AddedVerticesFollowTheOthersAndGrowWithin) {
  TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(TVertexFormats{VF::Vertex, VF::TexCoord0}, 1));
  vb->SetVertices(0, {1, 2, 3});
  vb->Reserve(3);
  const Byte* start = vb->Buffer();
  // Made with the same format, because AddVertex takes bare bytes and can't check their layout.
  TObjectPtr<TVertexBuffer> one(TVertexBuffer::Create(vb->Format(), 1));
  for (Integer i = 1; i <= 4; ++i) {
    one->SetVertices(0, {static_cast<Single>(i), 0, 0});
    one->SetTexCoord0(0, {0.5f, static_cast<Single>(i)});
    // AddVertex returns the index of the new vertex, which is the length before the call.
    EXPECT_EQ(i, vb->AddVertex(one->Buffer()));
    // One vertex plus room for three in all leaves space for two more; from the third on the
    // buffer may move.
    if (i <= 2) {
      EXPECT_EQ(start, vb->Buffer());
    }
  }
  EXPECT_EQ(5, vb->Length());
  EXPECT_EQ(100, vb->Size());
  EXPECT_EQ((TPoint3D{1, 2, 3}), vb->Vertices(0));
  for (Integer i = 1; i <= 4; ++i) {
    EXPECT_EQ((TPoint3D{static_cast<Single>(i), 0, 0}), vb->Vertices(i));
    EXPECT_EQ((TPointF{0.5f, static_cast<Single>(i)}), vb->TexCoord0(i));
  }
}

// Every size of vertex is added whole, byte for byte, and nothing beside it:
// the flat vertices' sizes (four points and up to two texture pairs) and
// others.
TEST(MeshDataTest, AddedVerticesAreTheirBytesAtEverySize) {
  // The vertex sizes are 20, 48, 56, 64 and 72 bytes.
  const TVertexFormats formats[] = {
      {VF::Vertex, VF::TexCoord0},
      {VF::Vertex, VF::Normal, VF::BiNormal, VF::Tangent},
      {VF::Vertex, VF::Normal, VF::BiNormal, VF::Tangent, VF::TexCoord0},
      {VF::Vertex, VF::Normal, VF::BiNormal, VF::Tangent, VF::TexCoord0, VF::TexCoord1},
      {VF::Vertex, VF::Normal, VF::BiNormal, VF::Tangent, VF::TexCoord0, VF::TexCoord1, VF::TexCoord2},
  };
  for (const TVertexFormats& format : formats) {
    TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(format, 0));
    const auto size = static_cast<size_t>(vb->VertexSize());
    SCOPED_TRACE(size);
    std::vector<Byte> source(3 * size);
    // The pattern runs 1, 8, 15 and so on, and repeats after 256 bytes. The largest source has 3 *
    // 72 = 216, so no two bytes in it are equal and a misplaced one can't go unnoticed.
    for (size_t b = 0; b < source.size(); ++b) source[b] = static_cast<Byte>(b * 7 + 1);
    for (Integer i = 0; i < 3; ++i) EXPECT_EQ(i, vb->AddVertex(source.data() + size * static_cast<size_t>(i)));
    // Asserted before the comparison, which would otherwise read past a shorter buffer.
    ASSERT_EQ(static_cast<Integer>(source.size()), vb->Size());
    EXPECT_EQ(0, std::memcmp(source.data(), vb->Buffer(), source.size()));
  }
}

TEST(MeshDataTest, AbsentAttributesReadZeroAndIgnoreWrites) {
  TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(TVertexFormats{VF::Vertex}, 1));
  vb->SetNormals(0, {1, 1, 1});
  vb->SetTexCoord3(0, {1, 1});
  vb->SetColor2(0, claWhite);
  EXPECT_EQ(TPoint3D{}, vb->Normals(0));
  EXPECT_EQ(TPointF{}, vb->TexCoord3(0));
  EXPECT_EQ(0u, vb->Color2(0));
  // The position is the only attribute stored, so a write to an absent one that landed anywhere in
  // the vertex would show here.
  EXPECT_EQ(TPoint3D{}, vb->Vertices(0));
}

TEST(MeshDataTest, IndexOutOfRangeRaises) {
  TObjectPtr<TVertexBuffer> vb(TVertexBuffer::Create(TVertexFormats{VF::Vertex, VF::Normal}, 4));
  TObjectPtr<TIndexBuffer> ib(TIndexBuffer::Create(6));
  // One below the range, the first index past the end, and one far outside.
  for (Integer i : {-1, 4, 1000000}) {
    EXPECT_THROW(vb->Vertices(i), EArgumentOutOfRangeException) << i;
    EXPECT_THROW(vb->SetNormals(i, {}), EArgumentOutOfRangeException) << i;
    EXPECT_THROW(vb->VertexPtr(i), EArgumentOutOfRangeException) << i;
  }
  EXPECT_THROW(ib->Indices(6), EArgumentOutOfRangeException);
  EXPECT_THROW(ib->SetIndices(-1, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(vb->TexCoord(4, 0), EArgumentOutOfRangeException);
}

TEST(MeshDataTest, ColourSetterPrefersTheFloatColour) {
  TObjectPtr<TVertexBuffer> both(TVertexBuffer::Create(TVertexFormats{VF::Color0, VF::ColorF0}, 1));
  both->SetColor0(0, claNavy);
  // With both colours in the format, SetColor0 writes to the float one, and both getters read from
  // there.
  EXPECT_EQ(TAlphaColorF::Create(claNavy), both->ColorF(0, 0));
  TAlphaColor raw;
  std::memcpy(&raw, both->Buffer(), 4);
  EXPECT_EQ(0u, raw);  // the byte colour is left alone
  EXPECT_EQ(claNavy, both->Color0(0));

  TObjectPtr<TVertexBuffer> bytes(TVertexBuffer::Create(TVertexFormats{VF::Color1}, 1));
  // The first argument selects the colour, the second the vertex. Only a byte colour exists here,
  // so the float value is converted into it.
  bytes->SetColorF(1, 0, TAlphaColorF::Create(1, 0, 0));
  EXPECT_EQ(claRed, bytes->Color1(0));
  EXPECT_EQ(TAlphaColorF::Create(1, 0, 0), bytes->ColorF(1, 0));
}

TEST(MeshDataTest, IndexBufferFormats) {
  TObjectPtr<TIndexBuffer> ib(TIndexBuffer::Create(2, TIndexFormat::UInt16));
  EXPECT_EQ(4, ib->Size());
  ib->SetIndices(0, 70000);
  // A 16-bit index keeps the low bits without raising: 70000 - 65536 = 4464.
  EXPECT_EQ(70000 & 0xFFFF, ib->Indices(0));
  TObjectPtr<TIndexBuffer> wide(TIndexBuffer::Create(2, TIndexFormat::UInt32));
  wide->SetIndices(1, 70000);
  wide->SetLength(5);
  EXPECT_EQ(70000, wide->Indices(1));
  EXPECT_EQ(0, wide->Indices(4));
  // Assign takes over the width too; a buffer still at 16 bits would cut 70000 again.
  ib->Assign(*wide);
  EXPECT_EQ(TIndexFormat::UInt32, ib->Format());
  EXPECT_EQ(5, ib->Length());
  EXPECT_EQ(70000, ib->Indices(1));
}

// Indices a shrink dropped do not come back: growing again gives zeros, in
// both widths, while an unfilled growth keeps what remains and leaves the
// new indices to the caller.
TEST(MeshDataTest, IndexBufferGrowthZeroedUnlessUnfilled) {
  for (TIndexFormat format : {TIndexFormat::UInt16, TIndexFormat::UInt32}) {
    TObjectPtr<TIndexBuffer> ib(TIndexBuffer::Create(6, format));
    // Values from 100 to 105, none of them zero, so a leftover can be told from a cleared index.
    for (Integer i = 0; i < 6; ++i) ib->SetIndices(i, 100 + i);
    ib->SetLength(2);
    ib->SetLength(6);
    EXPECT_EQ(100, ib->Indices(0));
    EXPECT_EQ(101, ib->Indices(1));
    for (Integer i = 2; i < 6; ++i) EXPECT_EQ(0, ib->Indices(i)) << i;

    ib->SetLengthUnfilled(9);
    EXPECT_EQ(9, ib->Length());
    EXPECT_EQ(9 * ib->IndexSize(), ib->Size());
    EXPECT_EQ(101, ib->Indices(1));
    // Indices 6 to 8 have no defined value after the unfilled growth, so they are written before
    // one is read.
    for (Integer i = 6; i < 9; ++i) ib->SetIndices(i, 200 + i);
    EXPECT_EQ(208, ib->Indices(8));
    // A negative length counts as zero.
    ib->SetLengthUnfilled(-1);
    EXPECT_EQ(0, ib->Length());
  }
}

TEST(MeshDataTest, AssignCopiesFormatAndVertices) {
  TObjectPtr<TVertexBuffer> a(TVertexBuffer::Create(TVertexFormats{VF::Vertex, VF::BiNormal}, 2));
  a->SetBiNormals(1, {0, 0, 1});
  // Starts with another format and a longer length, so both have to be replaced.
  TObjectPtr<TVertexBuffer> b(TVertexBuffer::Create(TVertexFormats{VF::Normal}, 7));
  b->Assign(*a);
  // Changed after the copy, to show that b has bytes of its own.
  a->SetBiNormals(1, {1, 0, 0});
  EXPECT_EQ(a->Format(), b->Format());
  EXPECT_EQ(2, b->Length());
  EXPECT_EQ((TPoint3D{0, 0, 1}), b->BiNormals(1));
}

TEST(MeshDataTest, ABorrowedVertexBufferIsMeasuredFreshAndHandedBack) {
  TObjectPtr<TMeshData> owner(TMeshData::Create());
  TObjectPtr<TMeshData> borrower(TMeshData::Create());
  owner->VertexBuffer()->SetLength(1);
  // The borrower's own buffer comes back to the caller, who has to keep it and return it later. In
  // between both meshes point at the same buffer.
  TVertexBuffer* own = borrower->ExchangeVertexBuffer(owner->VertexBuffer(), true);
  EXPECT_EQ(borrower->VertexBuffer(), owner->VertexBuffer());
  // One vertex at the origin gives a box of no extent there, which is not the same as the empty
  // box of a mesh without vertices.
  EXPECT_EQ(TBoundingBox::Create(0, 0, 0, 0, 0, 0), borrower->BoundingBox());
  // The owner writes without telling the borrower, which still sees it.
  owner->VertexBuffer()->SetVertices(0, {2, 3, 4});
  EXPECT_EQ(TBoundingBox::Create(2, 3, 4, 2, 3, 4), borrower->BoundingBox());
  EXPECT_THROW(borrower->ExchangeVertexBuffer(nullptr, false), EArgumentNilException);
  // Handed back before either goes: each buffer is freed once.
  EXPECT_EQ(borrower->ExchangeVertexBuffer(own, false), owner->VertexBuffer());
  EXPECT_EQ(borrower->VertexBuffer(), own);
}

TEST(MeshDataTest, MeshDataBoundsAndFaceNormals) {
  TObjectPtr<TMeshData> mesh(TMeshData::Create());
  // This read also fills the cache, which is why the empty box is still returned after the
  // vertices are written.
  EXPECT_EQ(TBoundingBox::Empty(), mesh->BoundingBox());
  TVertexBuffer& vb = *mesh->VertexBuffer();
  TIndexBuffer& ib = *mesh->IndexBuffer();
  vb.SetLength(4);
  vb.SetVertices(0, {0, 0, 0});
  vb.SetVertices(1, {1, 0, 0});
  vb.SetVertices(2, {0, 1, 0});
  vb.SetVertices(3, {0, 0, 5});
  ib.SetLength(6);
  const Integer indices[] = {0, 1, 2, 0, 2, 9};  // the second triangle reaches past the vertices
  for (Integer i = 0; i < 6; ++i) ib.SetIndices(i, indices[i]);
  EXPECT_EQ(TBoundingBox::Empty(), mesh->BoundingBox());  // cached until marked
  mesh->BoundingBoxNeedsUpdate();
  // The box covers all vertices, including vertex 3, which no triangle uses; its z gives the 5.
  EXPECT_EQ(TBoundingBox::Create(0, 0, 0, 1, 1, 5), mesh->BoundingBox());
  // For the first triangle (1, 0, 0) x (1, -1, 0) = (0, 0, -1). The second names vertex 9 of 4 and
  // is left out, so it doesn't alter the normals of vertices 0 and 2.
  mesh->CalcFaceNormals();
  // (p1 - p0) x (p1 - p2): the clockwise side is the front.
  for (Integer i : {0, 1, 2}) EXPECT_EQ((TPoint3D{0, 0, -1}), vb.Normals(i));
  // Vertex 3 belongs to no triangle, so its normal is zero.
  EXPECT_EQ(TPoint3D{}, vb.Normals(3));

  TObjectPtr<TMeshData> copy(TMeshData::Create());
  copy->Assign(*mesh);
  EXPECT_EQ(4, copy->VertexBuffer()->Length());
  // Assign copies the indices as they are, even one that points past the vertices.
  EXPECT_EQ(9, copy->IndexBuffer()->Indices(5));
  EXPECT_EQ(TBoundingBox::Create(0, 0, 0, 1, 1, 5), copy->BoundingBox());
}

}  // namespace
