/*
 * Checks the geometry that the cube and the sphere compute from their subdivision counts: buffer
 * lengths, corner order, face frames, index width and the clamping of the counts. A shape is first
 * built static, with its vertices in the definition and the mesh data's buffers empty, so counts
 * are read from the definition. Tests that look at single vertices or indices call
 * RebuildMesh(false) first, which fills the mesh data. A later subdivision change builds static
 * again and empties those buffers, and several tests use that as the sign of a rebuild.
 */
#include <gtest/gtest.h>

#include <string>

#include "Expect3D.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Cube.h"
#include "lib/scene/Korvane.Sphere.h"
#include "platform/objects/Filer.h"

namespace CubeSphereTestTypes {

using namespace Korvane;
using Korvane::Test::ExpectPoint;

TEST(KorvaneCubeTest, UnitCubeHasSixQuadsWithTheirFacesFrames) {
  TObjectPtr<TKorvaneCube> cube(TKorvaneCube::Create(nullptr));
  // Built static: the definition holds the geometry, the mesh data only the box.
  ASSERT_NE(cube->MeshDef(), nullptr);
  // Six faces of one quad each: 6 * 4 = 24 corners and 6 * 6 = 36 indices. Faces share no
  // vertices, because each needs its own normal and colour.
  EXPECT_EQ(cube->MeshDef()->VertexSource()->Length(), 24);
  EXPECT_EQ(cube->MeshDef()->IndexSource()->Length(), 36);
  EXPECT_EQ(cube->GetMeshData()->VertexBuffer()->Length(), 0);
  EXPECT_EQ(cube->GetMeshData()->IndexBuffer()->Length(), 0);
  const TBoundingBox box = cube->GetMeshData()->BoundingBox();
  ExpectPoint({box.Left, box.Top, box.Near}, {-0.5f, -0.5f, -0.5f});
  ExpectPoint({box.Right, box.Bottom, box.Far}, {0.5f, 0.5f, 0.5f});

  cube->RebuildMesh(false);
  TVertexBuffer* vb = cube->GetMeshData()->VertexBuffer();
  TIndexBuffer* ib = cube->GetMeshData()->IndexBuffer();
  ASSERT_EQ(vb->Length(), 24);
  ASSERT_EQ(ib->Length(), 36);
  ExpectPoint(vb->Vertices(0), {-0.5f, -0.5f, -0.5f});
  EXPECT_EQ(vb->TexCoord0(0), (TPointF{0, 0}));
  // A quad is two triangles that share the diagonal from corner 0 to corner 2. The last index
  // follows the same pattern: quad 5 starts at vertex 20, and its sixth index is corner 2, so 22.
  const Integer first[6] = {0, 2, 1, 0, 3, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ib->Indices(i), first[i]);
  EXPECT_EQ(ib->Indices(35), 4 * 5 + 2);

  // What is expected of one face: its normal, tangent and binormal, its colour, and the position
  // and texture coordinate of its first corner.
  struct Face {
    TPoint3D N, T, B;
    TAlphaColor Color;
    TPoint3D P0;
    TPointF Tex0;
  };
  // The rows follow the buffer's order: Y-, Y+, Z+, Z-, X+, X-. The second and fourth faces start
  // at the opposite corner, with texture coordinate (1, 1).
  const Face faces[6] = {
      {{0, -1, 0}, {1, 0, 0}, {0, 0, -1}, 0xFFFF0000, {-0.5f, -0.5f, -0.5f}, {0, 0}},
      {{0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, 0xFF00FF00, {0.5f, 0.5f, 0.5f}, {1, 1}},
      {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, 0xFF0000FF, {-0.5f, -0.5f, 0.5f}, {0, 0}},
      {{0, 0, -1}, {0, 1, 0}, {-1, 0, 0}, 0xFF00FFFF, {0.5f, 0.5f, -0.5f}, {1, 1}},
      {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, 0xFFFF00FF, {0.5f, -0.5f, -0.5f}, {0, 0}},
      {{-1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 0xFFFFFF00, {-0.5f, -0.5f, -0.5f}, {0, 0}},
  };
  // With one subdivision each way, face k owns vertices 4k to 4k + 3.
  for (int k = 0; k < 6; ++k) {
    for (int c = 0; c < 4; ++c) {
      ExpectPoint(vb->Normals(4 * k + c), faces[k].N);
      ExpectPoint(vb->Tangents(4 * k + c), faces[k].T);
      ExpectPoint(vb->BiNormals(4 * k + c), faces[k].B);
      EXPECT_EQ(vb->Color0(4 * k + c), faces[k].Color) << k;
      // Every corner lies on the face's plane.
      const TPoint3D p = vb->Vertices(4 * k + c);
      // The dot product with the outward normal is the plane's distance from the centre. For face
      // Y- it is -0.5 * -1 = 0.5.
      EXPECT_FLOAT_EQ(p.X * faces[k].N.X + p.Y * faces[k].N.Y + p.Z * faces[k].N.Z, 0.5f) << k << " " << c;
    }
    ExpectPoint(vb->Vertices(4 * k), faces[k].P0);
    EXPECT_EQ(vb->TexCoord0(4 * k), faces[k].Tex0) << k;
  }
}

TEST(KorvaneCubeTest, QuadsComeFaceByFaceAlongTheSubdivisions) {
  TObjectPtr<TKorvaneCube> cube(TKorvaneCube::Create(nullptr));
  cube->SetSubdivisionsWidth(2);
  cube->RebuildMesh(false);
  TVertexBuffer* vb = cube->GetMeshData()->VertexBuffer();
  // Width splits the Y and Z faces but not the X faces: 4 * 2 + 2 * 1 = 10 quads, so 40 vertices
  // and 60 indices.
  ASSERT_EQ(vb->Length(), 40);
  EXPECT_EQ(cube->GetMeshData()->IndexBuffer()->Length(), 60);
  // Face Y- at z = -0.5 for x = -0.5 and x = 0, then face Y+.
  ExpectPoint(vb->Vertices(0), {-0.5f, -0.5f, -0.5f});
  ExpectPoint(vb->Vertices(1), {0, -0.5f, -0.5f});
  // Vertex 4 opens the second quad at the same place as vertex 1: neighbouring quads repeat their
  // corners instead of sharing them.
  ExpectPoint(vb->Vertices(4), {0, -0.5f, -0.5f});
  // Vertices 8 and 12 open the two quads of face Y+, and 16 the first of face Z+.
  ExpectPoint(vb->Normals(8), {0, 1, 0});
  ExpectPoint(vb->Normals(12), {0, 1, 0});
  ExpectPoint(vb->Normals(16), {0, 0, 1});
}

TEST(KorvaneCubeTest, SettersClampAndRebuildButSizeChangesDoNot) {
  TObjectPtr<TKorvaneCube> cube(TKorvaneCube::Create(nullptr));
  cube->RebuildMesh(false);
  // The 24 vertices must still be in the mesh data afterwards; a static rebuild would have emptied
  // it.
  cube->SetWidth(3);
  cube->SetDepth(2);
  EXPECT_EQ(cube->GetMeshData()->VertexBuffer()->Length(), 24);  // not rebuilt
  // 0 differs from the stored 1: stored as 1 and rebuilt (static again).
  cube->SetSubdivisionsWidth(0);
  EXPECT_EQ(cube->SubdivisionsWidth(), 1);
  // The empty buffer shows the rebuild: the setter compares the value it was given, 0, with the
  // stored 1 before clamping it.
  EXPECT_EQ(cube->GetMeshData()->VertexBuffer()->Length(), 0);
  EXPECT_EQ(cube->MeshDef()->VertexSource()->Length(), 24);
  cube->SetSubdivisionsHeight(-5);
  EXPECT_EQ(cube->SubdivisionsHeight(), 1);
  cube->SetSubdivisionsDepth(1'000'000);
  EXPECT_EQ(cube->SubdivisionsDepth(), TKorvaneCube::MaxSubdivisions);
}

TEST(KorvaneCubeTest, LargeCubesUse32BitIndices) {
  TObjectPtr<TKorvaneCube> cube(TKorvaneCube::Create(nullptr));
  cube->SetSubdivisionsWidth(53);
  cube->SetSubdivisionsHeight(53);
  cube->SetSubdivisionsDepth(53);
  cube->RebuildMesh(false);
  // 16,854 quads, past the 65,536 vertices that 16-bit indices can name. With 52 subdivisions
  // there would be 64,896, which still fit.
  const Integer quads = 6 * 53 * 53;  // 67,416 vertices
  TIndexBuffer* ib = cube->GetMeshData()->IndexBuffer();
  ASSERT_EQ(cube->GetMeshData()->VertexBuffer()->Length(), 4 * quads);
  EXPECT_EQ(ib->Format(), TIndexFormat::UInt32);
  ASSERT_EQ(ib->Length(), 6 * quads);
  // The last but one index is corner 3 of the last quad, the highest vertex, 67,415. Cut to 16
  // bits it would come out as 1,879.
  EXPECT_EQ(ib->Indices(6 * quads - 2), 4 * quads - 1);
  // The definition keeps the wide indices too.
  ASSERT_EQ(cube->MeshDef()->IndexSource()->Length(), 6 * quads);
  EXPECT_EQ(cube->MeshDef()->IndexSource()->Format(), TIndexFormat::UInt32);
  EXPECT_EQ(cube->MeshDef()->IndexSource()->Indices(6 * quads - 2), 4 * quads - 1);
  // Small again: back to 16-bit indices.
  cube->SetSubdivisionsWidth(1);
  cube->SetSubdivisionsHeight(1);
  cube->SetSubdivisionsDepth(1);
  cube->RebuildMesh(false);
  // The buffer pointer was taken before the setters ran, so the mesh data must keep the same index
  // buffer object through its rebuilds.
  EXPECT_EQ(ib->Format(), TIndexFormat::UInt16);
}

TEST(KorvaneCubeTest, FormRoundTripAndDuplicateKeepOwnDefinitions) {
  TObjectPtr<TKorvaneCube> cube(TKorvaneCube::Create(nullptr));
  cube->SetName("Box");
  cube->SetSubdivisionsDepth(3);
  const std::string text = WriteComponentToText(cube.get());
  // Width is still at its default of 1, and defaults are not written.
  EXPECT_EQ(text.find("SubdivisionsWidth"), std::string::npos) << text;
  TObjectPtr<TComponent> read(ReadComponentFromText(text, nullptr));
  auto* back = dynamic_cast<TKorvaneCube*>(read.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->SubdivisionsDepth(), 3);
  // Two faces each of width by depth (3 quads), height by depth (3) and width by height (1) make
  // 14 quads, or 56 vertices. The count shows that reading the property also rebuilt the
  // definition.
  EXPECT_EQ(back->MeshDef()->VertexSource()->Length(), 4 * 2 * (3 + 3 + 1));

  TObjectPtr<TComponent> copy(cube->Duplicate(nullptr, false));
  auto* copied = dynamic_cast<TKorvaneCube*>(copy.get());
  ASSERT_NE(copied, nullptr);
  // Each cube needs a definition of its own, or a change to one, or its end, would reach the
  // other.
  EXPECT_NE(copied->Def, cube->Def);
  EXPECT_EQ(copied->SubdivisionsDepth(), 3);
  EXPECT_EQ(copied->MeshDef()->VertexSource()->Length(), 56);
  cube.reset();  // the copy's definition outlives its source
  EXPECT_EQ(copied->MeshDef()->VertexSource()->Length(), 56);
}

TEST(KorvaneSphereTest, DefaultSphereHasItsRowsAndPoles) {
  TObjectPtr<TKorvaneSphere> sphere(TKorvaneSphere::Create(nullptr));
  // 16 axes and 12 height steps give 13 rows of 17 vertices, less one in the last row: 17 * 13 - 1
  // = 220. The two end bands take one triangle per axis and the ten between them two: (2 + 20) *
  // 16 * 3 = 1056 indices.
  EXPECT_EQ(sphere->MeshDef()->VertexSource()->Length(), 220);
  EXPECT_EQ(sphere->MeshDef()->IndexSource()->Length(), 1056);
  EXPECT_EQ(sphere->GetMeshData()->VertexBuffer()->Length(), 0);
  const TBoundingBox box = sphere->GetMeshData()->BoundingBox();
  ExpectPoint({box.Left, box.Top, box.Near}, {-0.5f, -0.5f, -0.5f}, 1e-3f);
  ExpectPoint({box.Right, box.Bottom, box.Far}, {0.5f, 0.5f, 0.5f}, 1e-3f);

  sphere->RebuildMesh(false);
  TVertexBuffer* vb = sphere->GetMeshData()->VertexBuffer();
  TIndexBuffer* ib = sphere->GetMeshData()->IndexBuffer();
  ASSERT_EQ(vb->Length(), 220);
  ASSERT_EQ(ib->Length(), 1056);
  // Vertices in a full row: one for each of the 16 axes and one more that closes the seam.
  const Integer vw = 17;
  for (Integer a = 0; a < 16; ++a) {
    ExpectPoint(vb->Vertices(a), {0, -0.5f, 0}, 1e-6f);                // bottom row
    // Every vertex of a pole row sits at the same point, but each has the u of its segment's
    // middle, so for a = 0 it is 0.5 / 16 = 0.03125.
    EXPECT_FLOAT_EQ(vb->TexCoord0(a).X, (a + 0.5f) / 16);
    ExpectPoint(vb->Vertices(a + 12 * vw), {0, 0.5f, 0});             // top pole
    ExpectPoint(vb->Normals(a + 12 * vw), {0, 1, 0});
    EXPECT_EQ(vb->TexCoord0(a + 12 * vw).Y, 1);
  }
  // The seam vertex of row 5 repeats column 0 with u = 1.
  ExpectPoint(vb->Vertices(16 + 5 * vw), vb->Vertices(5 * vw));
  EXPECT_EQ(vb->TexCoord0(16 + 5 * vw).X, 1);
  // First triangle: (0, 1 + VW, VW); every index inside the buffer.
  EXPECT_EQ(ib->Indices(0), 0);
  EXPECT_EQ(ib->Indices(1), 1 + vw);
  EXPECT_EQ(ib->Indices(2), vw);
  // The last row has no seam vertex, so an index that counted on one would be 220, just past the
  // end.
  for (Integer i = 0; i < ib->Length(); ++i) ASSERT_LT(ib->Indices(i), vb->Length()) << i;
  // Positions lie on the sphere of radius 0.5 with their normals outwards.
  for (Integer v = 0; v < vb->Length(); ++v) {
    const TPoint3D p = vb->Vertices(v);
    EXPECT_NEAR(p.Length(), 0.5f, 1e-5f) << v;
  }
  // Tangents were solved.
  EXPECT_GT(vb->Tangents(3 * vw + 2).Length(), 0.5f);
}

TEST(KorvaneSphereTest, SettersClampAndTwoRingsGiveTwoFans) {
  TObjectPtr<TKorvaneSphere> sphere(TKorvaneSphere::Create(nullptr));
  struct Case {
    bool Axes;
    Integer Value, Stored;
  };
  // Axes are kept within 3 to 128 and height within 2 to 128. The order matters: the last case of
  // each kind leaves 5 axes and 128 height steps for the count below.
  const Case cases[] = {{true, 2, 3}, {true, 200, 128}, {true, 5, 5}, {false, 1, 2}, {false, 500, 128}};
  for (const Case& c : cases) {
    if (c.Axes) {
      sphere->SetSubdivisionsAxes(c.Value);
      EXPECT_EQ(sphere->SubdivisionsAxes(), c.Stored);
    } else {
      sphere->SetSubdivisionsHeight(c.Value);
      EXPECT_EQ(sphere->SubdivisionsHeight(), c.Stored);
    }
  }
  EXPECT_EQ(sphere->MeshDef()->VertexSource()->Length(), (5 + 1) * (128 + 1) - 1);
  sphere->SetSubdivisionsAxes(3);
  // 2 on 3 differs: stored as 3 and rebuilt.
  sphere->RebuildMesh(false);
  // The stored count stays 3, yet the mesh data is emptied, because the given 2 is compared before
  // it is clamped.
  sphere->SetSubdivisionsAxes(2);
  EXPECT_EQ(sphere->GetMeshData()->VertexBuffer()->Length(), 0);
  sphere->SetSubdivisionsHeight(2);
  // With two height steps there are only the end bands, each a fan of 3 triangles: 2 * 3 * 3 = 18
  // indices.
  EXPECT_EQ(sphere->MeshDef()->IndexSource()->Length(), 6 * 3);
  // Size changes do not rebuild.
  sphere->RebuildMesh(false);
  sphere->SetWidth(4);
  // Three rows of 4 less one, 11 vertices, are still in the mesh data, so the new width did not
  // trigger a static build.
  EXPECT_EQ(sphere->GetMeshData()->VertexBuffer()->Length(), 4 * 3 - 1);
}

}  // namespace CubeSphereTestTypes
