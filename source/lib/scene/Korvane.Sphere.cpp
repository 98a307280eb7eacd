/*
 * Turns two subdivision counts into a grid of vertices and triangles, row by row from the pole at
 * y = -0.5 to the pole at y = 0.5. Construct, a setter that gets a different value, and
 * DoDuplicate all end in RebuildMesh(true), which fills the node's mesh data and then passes it on
 * through ApplyStaticMeshData. Construct therefore sets the counts and attaches a definition
 * before that call.
 */
#include "lib/scene/Korvane.Sphere.h"

#include <algorithm>
#include <cmath>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Cube.h"

namespace Korvane {

KORVANE_IMPLEMENT_CLASS(TKorvaneSphere, "Korvane.Sphere", [](TClassBuilder<TKorvaneSphere>& B) {
  // The defaults 16 and 12 repeat what Construct assigns. Keep them equal, since a value that
  // matches its default is normally left out of a saved form.
  B.Property("SubdivisionsAxes", &TKorvaneSphere::SubdivisionsAxes, &TKorvaneSphere::SetSubdivisionsAxes)
      .Default(Integer{16});
  B.Property("SubdivisionsHeight", &TKorvaneSphere::SubdivisionsHeight, &TKorvaneSphere::SetSubdivisionsHeight)
      .Default(Integer{12});
})

TKorvaneSphere::TKorvaneSphere(TComponent* AOwner) : TKorvaneMesh(AOwner) {}

void TKorvaneSphere::Construct() {
  inherited::Construct();
  FSubdivisionsAxes = 16;
  FSubdivisionsHeight = 12;
  FCreatedDef = TMeshDef::Create(nullptr);
  Def = FCreatedDef;
  SetOwnsDef(true);
  RebuildMesh(true);
}

void TKorvaneSphere::Resize3D() {
  RecalcAbsolute();
  inherited::Resize3D();
}

void TKorvaneSphere::SetSubdivisionsAxes(Integer AValue) {
  if (AValue == FSubdivisionsAxes) return;
  FSubdivisionsAxes = std::clamp(AValue, Integer{3}, Integer{128});
  RebuildMesh(true);
}

void TKorvaneSphere::SetSubdivisionsHeight(Integer AValue) {
  if (AValue == FSubdivisionsHeight) return;
  FSubdivisionsHeight = std::clamp(AValue, Integer{2}, Integer{128});
  RebuildMesh(true);
}

void TKorvaneSphere::RebuildMesh(bool AIsStatic) {
  TMeshData* data = GetMeshData();
  if (!data) return;
  const Integer a = FSubdivisionsAxes, r = FSubdivisionsHeight, vw = a + 1;
  TVertexBuffer* vb = data->VertexBuffer();
  TIndexBuffer* ib = data->IndexBuffer();
  // At most 129 x 129 vertices: 16-bit indices always do.
  vb->SetLength(vw * (r + 1) - 1);
  // With 16 axes and 12 rows there are 17 * 13 - 1 = 220 vertices, as the last pole row has no
  // seam column. The two pole rows give 16 triangles each and the 10 rows between give 32 each:
  // 352 triangles, or 6 * 16 * 11 = 1056 indices.
  ib->SetLength(6 * a * (r - 1));
  const Single pi = static_cast<Single>(M_PI);
  const Single dTheta = pi / r, dPhi = 2 * pi / a;
  Integer n = 0;
  auto triangle = [&](Integer A, Integer B, Integer C) {
    ib->SetIndices(n++, A);
    ib->SetIndices(n++, B);
    ib->SetIndices(n++, C);
  };
  Single theta = -pi / 2;
  for (Integer h = 0; h < r; ++h) {
    Single phi = 0;
    const Single st = std::sin(theta), ct = std::cos(theta);
    for (Integer x = 0; x < a; ++x) {
      const Single sp = std::sin(phi), cp = std::cos(phi);
      const Integer v = x + h * vw;
      const TPoint3D position{ct * cp * 0.5f, st * 0.5f, ct * sp * 0.5f};
      const TPoint3D normal = TPoint3D{ct * cp, st, ct * sp}.Normalize();
      vb->SetVertices(v, position);
      vb->SetNormals(v, normal);
      vb->SetTexCoord0(v, {static_cast<Single>(x) / a, static_cast<Single>(h) / r});
      // Column a repeats column 0 with u = 1, so with 16 axes the last slice maps 15/16 to 1
      // instead of running back to 0.
      if (x == 0) {
        vb->SetVertices(a + h * vw, position);
        vb->SetNormals(a + h * vw, normal);
        vb->SetTexCoord0(a + h * vw, {1, static_cast<Single>(h) / r});
      }
      if (h == 0) {
        // Each pole triangle has its own pole vertex, with u in the middle of its slice: 0.5 / 16
        // for the first of 16.
        vb->SetTexCoord0(v, {(x + 0.5f) / a, 0});
        triangle(x, (x + 1) + vw, x + vw);
      } else if (h == r - 1) {
        const Integer pole = x + r * vw;
        vb->SetVertices(pole, {0, 0.5f, 0});
        vb->SetTexCoord0(pole, {(x + 0.5f) / a, 1});
        vb->SetNormals(pole, {0, 1, 0});
        triangle(v, (x + 1) + h * vw, x + (h + 1) * vw);
      } else {
        triangle(v, (x + 1) + (h + 1) * vw, x + (h + 1) * vw);
        triangle(v, (x + 1) + h * vw, (x + 1) + (h + 1) * vw);
      }
      phi += dPhi;
    }
    theta += dTheta;
  }
  // Tangents depend on positions, normals and texture coordinates, so this has to follow the loop.
  SolveTangents(data);
  data->BoundingBoxNeedsUpdate();
  if (AIsStatic) ApplyStaticMeshData(this);
}

void TKorvaneSphere::DoDuplicate(TComponent* ASource, TKorvaneDuplicator* ADuplicator) {
  // The definition made by Construct is freed only when Def points elsewhere; while both are the
  // same object, Def still needs it.
  if (FCreatedDef && FCreatedDef != Def) FCreatedDef->Free();
  FCreatedDef = nullptr;
  inherited::DoDuplicate(ASource, ADuplicator);
  RebuildMesh(true);
}

}  // namespace Korvane
