/*
 * Builds a box of edge 1 from flat-shaded quads and keeps it in step with three subdivision
 * counts. A table describes the six faces; RebuildMesh walks a grid over each and writes vertices
 * and indices into the mesh data. ApplyStaticMeshData then moves that geometry into the mesh's
 * definition and empties the buffers, so the mesh data serves as a workspace that the next rebuild
 * fills afresh. Construction, a changed count and duplication end in such a rebuild.
 */
#include "lib/scene/Korvane.Cube.h"

#include <algorithm>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Sphere.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneCube, "Korvane.Cube", [](TClassBuilder<TKorvaneCube>& B) {
  // The three defaults repeat the counts set in Construct and have to change together with them.
  B.Property("SubdivisionsWidth", &TKorvaneCube::SubdivisionsWidth, &TKorvaneCube::SetSubdivisionsWidth)
      .Default(Integer{1});
  B.Property("SubdivisionsHeight", &TKorvaneCube::SubdivisionsHeight, &TKorvaneCube::SetSubdivisionsHeight)
      .Default(Integer{1});
  B.Property("SubdivisionsDepth", &TKorvaneCube::SubdivisionsDepth, &TKorvaneCube::SetSubdivisionsDepth)
      .Default(Integer{1});
})

namespace {
struct TCubeRegistration {
  TCubeRegistration() { RegisterClasses({TKorvaneCube::ClassInfo(), TKorvaneSphere::ClassInfo()}); }
  ~TCubeRegistration() { UnRegisterClasses({TKorvaneCube::ClassInfo(), TKorvaneSphere::ClassInfo()}); }
} CubeRegistration;

// One face of the cube: normal, reference vector, colour, the four corners
// of the quad at (a, b) with steps (da, db), and the two position axes
// (0 x, 1 y, 2 z) its texture coordinate takes.
struct TFace {
  // N x V gives the tangent, and tangent x N gives V back as the binormal, so V must be a unit
  // vector at right angles to N. In the first row (0, -1, 0) x (0, 0, -1) is (1, 0, 0), the
  // direction in which U, the x axis, grows.
  TPoint3D N, V;
  TAlphaColor Color;
  TPoint3D (*Corner)(int ACorner, Single A, Single B, Single DA, Single DB);
  int U, W;
};

Single Axis(const TPoint3D& P, int AAxis) { return AAxis == 0 ? P.X : (AAxis == 1 ? P.Y : P.Z); }

// Faces Y-, Y+ over (x, z); Z+, Z- over (x, y); X+, X- over (y, z).
const TFace Faces[6] = {
    {{0, -1, 0}, {0, 0, -1}, 0xFFFF0000,
     [](int C, Single x, Single z, Single dW, Single dD) -> TPoint3D {
       // For these corners (p1 - p0) x (p2 - p0) points along the normal, as it does in the other
       // five rows, which lets one index pattern serve all faces. Reordering one row's points
       // would flip that face's triangles.
       const TPoint3D p[4] = {{x, -0.5f, z}, {x + dW, -0.5f, z}, {x + dW, -0.5f, z + dD}, {x, -0.5f, z + dD}};
       return p[C];
     },
     0, 2},
    {{0, 1, 0}, {-1, 0, 0}, 0xFF00FF00,
     [](int C, Single x, Single z, Single dW, Single dD) -> TPoint3D {
       const TPoint3D p[4] = {{x + dW, 0.5f, z + dD}, {x + dW, 0.5f, z}, {x, 0.5f, z}, {x, 0.5f, z + dD}};
       return p[C];
     },
     2, 0},
    {{0, 0, 1}, {0, -1, 0}, 0xFF0000FF,
     [](int C, Single x, Single y, Single dW, Single dH) -> TPoint3D {
       const TPoint3D p[4] = {{x, y, 0.5f}, {x + dW, y, 0.5f}, {x + dW, y + dH, 0.5f}, {x, y + dH, 0.5f}};
       return p[C];
     },
     0, 1},
    {{0, 0, -1}, {-1, 0, 0}, 0xFF00FFFF,
     [](int C, Single x, Single y, Single dW, Single dH) -> TPoint3D {
       const TPoint3D p[4] = {{x + dW, y + dH, -0.5f}, {x + dW, y, -0.5f}, {x, y, -0.5f}, {x, y + dH, -0.5f}};
       return p[C];
     },
     1, 0},
    {{1, 0, 0}, {0, 0, -1}, 0xFFFF00FF,
     [](int C, Single y, Single z, Single dH, Single dD) -> TPoint3D {
       const TPoint3D p[4] = {{0.5f, y, z}, {0.5f, y + dH, z}, {0.5f, y + dH, z + dD}, {0.5f, y, z + dD}};
       return p[C];
     },
     1, 2},
    {{-1, 0, 0}, {0, -1, 0}, 0xFFFFFF00,
     [](int C, Single y, Single z, Single dH, Single dD) -> TPoint3D {
       const TPoint3D p[4] = {{-0.5f, y, z}, {-0.5f, y, z + dD}, {-0.5f, y + dH, z + dD}, {-0.5f, y + dH, z}};
       return p[C];
     },
     2, 1},
};

// Gives AData's index buffer the format AFormat (emptied when it changes).
void UseIndexFormat(TMeshData* AData, TIndexFormat AFormat) {
  if (AData->IndexBuffer()->Format() == AFormat) return;
  // The format changes by assigning an empty buffer, so RebuildMesh calls this before it sets the
  // index count.
  TObjectPtr<TIndexBuffer> empty(TIndexBuffer::Create(0, AFormat));
  AData->IndexBuffer()->Assign(*empty);
}
}  // namespace

void ApplyStaticMeshData(TKorvaneMesh* AMesh) {
  auto* def = AMesh->MeshDef();
  TMeshData* data = AMesh->GetMeshData();
  if (!def || !data) return;
  // The static flag is off while the definition takes the geometry and comes back on along both
  // paths, also when an exception passes through.
  def->SetIsStatic(false);
  try {
    // The box is marked stale and read at once, while the vertices it is computed from still
    // exist.
    data->BoundingBoxNeedsUpdate();
    (void)data->BoundingBox();
    AMesh->NotifyParent(AMesh->Parent());
    def->ApplyFromMeshData(data);
    // Emptied after the definition has taken the geometry; the other order would hand over
    // nothing.
    data->VertexBuffer()->SetLength(0);
    data->IndexBuffer()->SetLength(0);
  } catch (...) {
    def->SetIsStatic(true);
    throw;
  }
  def->SetIsStatic(true);
}

// ---------------------------------------------------------------------------
// TKorvaneCube

TKorvaneCube::TKorvaneCube(TComponent* AOwner) : TKorvaneMesh(AOwner) {}

void TKorvaneCube::Construct() {
  inherited::Construct();
  FSubdivisionsWidth = 1;
  FSubdivisionsHeight = 1;
  FSubdivisionsDepth = 1;
  FCreatedDef = TMeshDef::Create(nullptr);
  Def = FCreatedDef;
  SetOwnsDef(true);
  // Runs last, because ApplyStaticMeshData returns early when the mesh has no definition.
  RebuildMesh(true);
}

void TKorvaneCube::Resize3D() {
  RecalcAbsolute();
  inherited::Resize3D();
}

// The comparison comes before the clamp: 300 on a field of 10 stores 256, and 0 on a field of 1
// stores 1 again and rebuilds.
void TKorvaneCube::SetSubdivisions(Integer& AField, Integer AValue) {
  if (AValue == AField) return;
  AField = std::clamp(AValue, Integer{1}, MaxSubdivisions);
  RebuildMesh(true);
}

void TKorvaneCube::SetSubdivisionsWidth(Integer AValue) { SetSubdivisions(FSubdivisionsWidth, AValue); }
void TKorvaneCube::SetSubdivisionsHeight(Integer AValue) { SetSubdivisions(FSubdivisionsHeight, AValue); }
void TKorvaneCube::SetSubdivisionsDepth(Integer AValue) { SetSubdivisions(FSubdivisionsDepth, AValue); }

void TKorvaneCube::RebuildMesh(bool AIsStatic) {
  TMeshData* data = GetMeshData();
  if (!data) return;
  // Counts of 2, 1 and 1 give 2 * (2 + 1 + 2) = 10 quads, hence 40 vertices and 60 indices.
  const Integer w = FSubdivisionsWidth, h = FSubdivisionsHeight, d = FSubdivisionsDepth;
  // At most 6 x 256 x 256 quads: every count below fits an Integer.
  const Integer quads = 2 * (w * d + d * h + w * h);
  TVertexBuffer* vb = data->VertexBuffer();
  TIndexBuffer* ib = data->IndexBuffer();
  // A 16-bit index reaches vertex 65535. Counts of 52 on the three edges give 64,896 vertices and
  // fit; counts of 53 give 67,416 and need 32 bits.
  UseIndexFormat(data, 4 * quads > 65536 ? TIndexFormat::UInt32 : TIndexFormat::UInt16);
  vb->SetLength(4 * quads);
  ib->SetLength(6 * quads);
  const Single dW = 1.0f / w, dH = 1.0f / h, dD = 1.0f / d;

  Integer k = 0;
  // Writes quad number k at vertices 4 * k and indices 6 * k. The loops below must call it exactly
  // as often as quads were counted, or entries stay unset or are written past the end.
  auto quad = [&](const TFace& AFace, Single A, Single B, Single DA, Single DB) {
    const TPoint3D t = AFace.N.CrossProduct(AFace.V);
    const TPoint3D b = t.CrossProduct(AFace.N);
    const Integer v0 = 4 * k;
    for (int c = 0; c < 4; ++c) {
      vb->SetNormals(v0 + c, AFace.N);
      vb->SetTangents(v0 + c, t);
      vb->SetBiNormals(v0 + c, b);
      vb->SetColor0(v0 + c, AFace.Color);
    }
    for (int c = 0; c < 4; ++c) {
      const TPoint3D p = AFace.Corner(c, A, B, DA, DB);
      vb->SetVertices(v0 + c, p);
      // Positions from -0.5 to 0.5 become coordinates from 0 to 1, so one texture spans the whole
      // face: with a width of 4, x = -0.25 maps to 0.25.
      vb->SetTexCoord0(v0 + c, {Axis(p, AFace.U) + 0.5f, Axis(p, AFace.W) + 0.5f});
    }
    const Integer i0 = 6 * k;
    const Integer order[6] = {0, 2, 1, 0, 3, 2};
    for (int i = 0; i < 6; ++i) ib->SetIndices(i0 + i, v0 + order[i]);
    ++k;
  };

  // The loop variables grow by their steps in single precision; the counts
  // are exact.
  Single z = -0.5f;
  for (Integer iz = 0; iz < d; ++iz, z += dD) {
    Single x = -0.5f;
    // The far edge x + dW is the same sum that becomes the next quad's x, so neighbours meet.
    for (Integer ix = 0; ix < w; ++ix, x += dW) quad(Faces[0], x, z, dW, dD);
    x = -0.5f;
    for (Integer ix = 0; ix < w; ++ix, x += dW) quad(Faces[1], x, z, dW, dD);
  }
  Single y = -0.5f;
  for (Integer iy = 0; iy < h; ++iy, y += dH) {
    Single x = -0.5f;
    for (Integer ix = 0; ix < w; ++ix, x += dW) quad(Faces[2], x, y, dW, dH);
    x = -0.5f;
    for (Integer ix = 0; ix < w; ++ix, x += dW) quad(Faces[3], x, y, dW, dH);
  }
  y = -0.5f;
  for (Integer iy = 0; iy < h; ++iy, y += dH) {
    z = -0.5f;
    for (Integer iz = 0; iz < d; ++iz, z += dD) quad(Faces[4], y, z, dH, dD);
    z = -0.5f;
    for (Integer iz = 0; iz < d; ++iz, z += dD) quad(Faces[5], y, z, dH, dD);
  }
  data->BoundingBoxNeedsUpdate();
  // Without this hand-over the quads stay in the mesh data and the definition is left as it was.
  if (AIsStatic) ApplyStaticMeshData(this);
}

void TKorvaneCube::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  // The duplicator shared the source's definition: the one made at
  // construction goes, the copy gets its own copy of the source's.
  if (FCreatedDef && FCreatedDef != Def) FCreatedDef->Free();
  // Cleared in both cases: a freed definition must not be reached again, and one still in use
  // remains held through Def.
  FCreatedDef = nullptr;
  inherited::DoDuplicate(ASource, ADuplicator);
  RebuildMesh(true);
}

}  // namespace Korvane
