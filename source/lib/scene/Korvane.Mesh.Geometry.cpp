/*
 * Answers geometric questions about a mesh and its submeshes: bounding boxes, ray hits, vertex
 * positions, normals and tangents. Boxes and hits come from the definition when there is one and
 * from the mesh data otherwise, while normals and tangents are recomputed in both. Most operations
 * recurse through FMeshes, so a call on a parent reaches the whole tree. Normals have to be up to
 * date before tangents are solved, because the tangents are derived from them.
 */
#include <cmath>

#include "lib/defs/Korvane.DefTypes.h"
#include "lib/scene/Korvane.Mesh.h"
#include "lib/utils/Korvane.Utils.Geometry.h"

namespace Korvane {

TBoundingBox TKorvaneMesh::GetBoundingBox() {
  auto* def = MeshDef();
  TBoundingBox b = def ? def->GetBoundingBox() : GetMeshData()->BoundingBox().Normalize();
  // The mesh matrix applies to this mesh's own box; submesh boxes arrive with their own matrices
  // already applied.
  b = FLocalBox.Get(b, GetMeshMatrix());
  for (TKorvaneMesh* m : FMeshes) {
    const TBoundingBox s = m->GetBoundingBox();
    // An empty own box is replaced, not joined: a node without geometry whose submesh spans 5 to 6
    // should report 5 to 6, not a box stretched to the origin.
    b = b.IsEmpty(0.0001f) ? s : b.Union(s);
  }
  return b;
}

TBoundingBox TKorvaneMesh::GetAbsoluteBoundingBox() { return FAbsoluteBox.Get(GetBoundingBox(), AbsoluteMatrix()); }

// Unlike GetBoundingBox, this applies no mesh matrix at any level.
TBoundingBox TKorvaneMesh::GetUnwrappedBoundingBox() {
  auto* def = MeshDef();
  TBoundingBox b = def ? def->GetBoundingBox() : GetMeshData()->BoundingBox();
  for (TKorvaneMesh* m : FMeshes) b = b.Union(m->GetUnwrappedBoundingBox());
  return b;
}

// Works in world space. On a miss the outputs hold the point (0, 0, 0) and the normal (0, -1, 0),
// so callers must go by the result.
bool TKorvaneMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal) {
  AIntersection = {0, 0, 0};
  ANormal = {0, -1, 0};
  Single best = 1000000;
  bool subHit = false;
  for (TKorvaneMesh* m : FMeshes) {
    // Skipping a submesh here also skips the submeshes below it.
    if (!m->HitTest()) continue;
    TPoint3D p, n;
    if (m->RayCastIntersect(ARayPos, ARayDir, p, n)) {
      const Single d = ARayPos.Distance(p);
      if (d < best) {
        best = d;
        AIntersection = p;
        ANormal = n;
        subHit = true;
      }
    }
  }
  if (auto* def = MeshDef()) {
    TPoint3D p, n;
    // The mesh matrix comes first and the absolute matrix second, since points are multiplied from
    // the left. The definition's hit counts if it is nearer than the best submesh hit: with a
    // submesh at 4 and the definition at 7, the submesh's point stays.
    if (def->RayCastIntersect(ARayPos, ARayDir, GetMeshMatrix() * AbsoluteMatrix(), p, n) &&
        ARayPos.Distance(p) < best) {
      AIntersection = p;
      ANormal = n;
      return true;
    }
    return subHit;
  }
  // Without a definition the mesh data answers, in the same world space:
  // the ray goes into the geometry's own coordinates and the hit comes back.
  const TMatrix3D toWorld = GetMeshMatrix() * AbsoluteMatrix();
  const TMatrix3D toGeometry = toWorld.Inverse();
  const TPoint3D pos = ARayPos * toGeometry;
  // Mapping two points and subtracting them cancels the translation, which a direction must not
  // pick up. The result is not normalized, so a scale in the matrix changes its length.
  const TPoint3D dir = (ARayPos + ARayDir) * toGeometry - pos;
  TPoint3D hit;
  if (GetMeshData()->VertexBuffer()->Length() > 0 && GetMeshData()->RayCastIntersect(pos, dir, hit)) {
    AIntersection = hit * toWorld;
    // This normal points from the hit back to the ray's start; it is not taken from the surface.
    ANormal = (ARayPos - AIntersection).Normalize();
    return true;
  }
  return subHit;
}

bool TKorvaneMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) {
  // The pick hands over a ray in local space; the search runs in world
  // space, so the ray goes out through the absolute matrix and the hit
  // comes back.
  const TMatrix3D absolute = AbsoluteMatrix();
  const TPoint3D pos = ARayPos * absolute;
  const TPoint3D dir = (ARayPos + ARayDir) * absolute - pos;
  TPoint3D hit, normal;
  if (!RayCastIntersect(pos, dir, hit, normal)) return false;
  AIntersection = hit * InvAbsoluteMatrix();
  return true;
}

// Returns positions in buffer order. After ApplyStaticMeshData has emptied the buffers the list is
// empty.
std::vector<TPoint3D> TKorvaneMesh::GetCoordinates() {
  std::vector<TPoint3D> result;
  TMeshData* data = GetMeshData();
  if (!data) return result;
  TVertexBuffer* vb = data->VertexBuffer();
  result.reserve(static_cast<size_t>(vb->Length()));
  for (Integer i = 0; i < vb->Length(); ++i) result.push_back(vb->Vertices(i));
  return result;
}

void TKorvaneMesh::SetCoordinates(const std::vector<TPoint3D>& AValue) {
  if (AValue.empty()) return;
  TMeshData* data = GetMeshData();
  auto* def = MeshDef();
  if (data && def) {
    TVertexBuffer* vb = data->VertexBuffer();
    const Integer count = vb->Length();
    TVertexIndexMap* map = def->VertexIndexMap();
    // Indices outside the vertex buffer are skipped.
    for (size_t i = 0; i < AValue.size(); ++i) {
      std::vector<UInt32> targets;
      // One position can stand for several buffer vertices: if the map gives 5 and 9 for index 2,
      // AValue[2] goes to both. Without a map or an entry the index is used directly.
      if (map && map->TryGetValue(static_cast<UInt32>(i), targets)) {
        for (UInt32 v : targets)
          if (v < static_cast<UInt32>(count)) vb->SetVertices(static_cast<Integer>(v), AValue[i]);
      } else if (i < static_cast<size_t>(count)) {
        vb->SetVertices(static_cast<Integer>(i), AValue[i]);
      }
    }
    data->BoundingBoxNeedsUpdate();
  }
  Repaint();
}

void TKorvaneMesh::SetVertices(const TDictionary<Cardinal, TVertexData>& AValue) {
  if (AValue.Count() == 0) return;
  if (TMeshData* data = GetMeshData()) {
    TVertexBuffer* vb = data->VertexBuffer();
    for (const auto& entry : AValue) {
      // Valid keys run from 0 to the length minus 1, so 8 is refused for 8 vertices. Here a bad
      // index raises an exception, whereas SetCoordinates skips it.
      if (entry.Key >= static_cast<Cardinal>(vb->Length()))
        throw Exception("failed to set vertices in mesh - invalid index");
      vb->SetVertices(static_cast<Integer>(entry.Key), entry.Value.Position);
    }
    data->BoundingBoxNeedsUpdate();
  }
  Repaint();
}

void TKorvaneMesh::SetFlatShading(bool AValue) {
  FFlatShading = AValue;
  if (auto* def = MeshDef()) {
    if (AValue)
      def->CalcFaceNormals(true, true);
    else
      def->CalcSmoothNormals(cnmSlowest, 0.001f, true);
  }
  if (AValue)
    GetMeshData()->CalcFaceNormals();
  else
    GetMeshData()->CalcSmoothNormals(TCalculateNormalMethod::Slowest, 0.001f);
  // Follows the new normals of this mesh. It also reaches the submeshes, whose normals change in
  // the loop below, where their tangents are solved again.
  ComputeTangentsAndBinormals();
  for (TKorvaneMesh* m : FMeshes) m->SetFlatShading(AValue);
}

void TKorvaneMesh::ComputeTangentsAndBinormals() {
  if (auto* def = MeshDef()) def->CalcTangentBinormals(false);
  SolveTangents(GetMeshData());
  for (TKorvaneMesh* m : FMeshes) m->ComputeTangentsAndBinormals();
}

void TKorvaneMesh::ComputeAllNormalsAndTangents() {
  if (auto* def = MeshDef()) {
    def->CalcFaceNormals(true, true);
    def->CalcTangentBinormals(false);
  }
  GetMeshData()->CalcFaceNormals();
  ComputeTangentsAndBinormals();
  for (TKorvaneMesh* m : FMeshes) m->ComputeAllNormalsAndTangents();
}

void TKorvaneMesh::SolveTangents(TMeshData* AData) {
  if (!AData) return;
  TVertexBuffer* vb = AData->VertexBuffer();
  TIndexBuffer* ib = AData->IndexBuffer();
  if (vb->Length() == 0 || ib->Length() == 0) return;
  // The attributes read and written below must exist in the vertex format; without them the buffer
  // is left unchanged.
  if (!vb->HasAttribute(TVertexFormat::Normal) || !vb->HasAttribute(TVertexFormat::Tangent) ||
      !vb->HasAttribute(TVertexFormat::BiNormal))
    return;
  const Integer n = vb->Length();
  std::vector<TPoint3D> tan1(static_cast<size_t>(n)), tan2(static_cast<size_t>(n));
  // One or two leftover indices are ignored: 7 indices give two triangles.
  for (Integer t = 0; t + 2 < ib->Length(); t += 3) {
    const Integer i1 = ib->Indices(t), i2 = ib->Indices(t + 1), i3 = ib->Indices(t + 2);
    // Triangles naming a vertex outside the buffer contribute nothing.
    if (i1 < 0 || i1 >= n || i2 < 0 || i2 >= n || i3 < 0 || i3 >= n) continue;
    const TPoint3D pa = vb->Vertices(i1), pb = vb->Vertices(i2), pc = vb->Vertices(i3);
    const TPointF ta = vb->TexCoord0(i1), tb = vb->TexCoord0(i2), tc = vb->TexCoord0(i3);
    const Single x1 = pb.X - pa.X, x2 = pc.X - pa.X, y1 = pb.Y - pa.Y, y2 = pc.Y - pa.Y, z1 = pb.Z - pa.Z,
                 z2 = pc.Z - pa.Z;
    const Single s1 = tb.X - ta.X, s2 = tc.X - ta.X, t1 = tb.Y - ta.Y, t2 = tc.Y - ta.Y;
    const Single det = s1 * t2 - s2 * t1;
    // A zero determinant means the texture coordinates span no area; a factor of 0 then makes the
    // triangle add nothing and avoids a division by zero.
    const Single r = det == 0 ? 0 : 1 / det;
    // The direction in which the first texture coordinate grows. Edges (2, 0, 0) and (0, 2, 0)
    // with texture steps (1, 0) and (0, 1) give a determinant of 1 and the direction (2, 0, 0).
    const TPoint3D sdir{(t2 * x1 - t1 * x2) * r, (t2 * y1 - t1 * y2) * r, (t2 * z1 - t1 * z2) * r};
    const TPoint3D tdir{(s1 * x2 - s2 * x1) * r, (s1 * y2 - s2 * y1) * r, (s1 * z2 - s2 * z1) * r};
    for (Integer i : {i1, i2, i3}) {
      // Vertices shared by several triangles collect the sum of their directions, which is
      // normalized at the end.
      tan1[static_cast<size_t>(i)] = tan1[static_cast<size_t>(i)] + sdir;
      tan2[static_cast<size_t>(i)] = tan2[static_cast<size_t>(i)] + tdir;
    }
  }
  for (Integer i = 0; i < n; ++i) {
    // Normalize keeps a zero vector zero, so degenerate input gives zero
    // tangents instead of NaN.
    const TPoint3D normal = vb->Normals(i);
    const TPoint3D tangent = tan1[static_cast<size_t>(i)].Normalize().CrossProduct(normal.Normalize());
    vb->SetTangents(i, tangent);
    vb->SetBiNormals(i, tangent.CrossProduct(normal));
  }
}

void TKorvaneMesh::GenerateVertexJoints(TControllerDef* AController, const TMatrix3D& ABindShapeMatrix) {
  // Existing joints are kept, so a call with another matrix has no effect until ClearVertexJoints
  // has run.
  if (FVertexJoints || !AController || !AController->Skin()) return;
  FVertexJoints = AController->Skin()->GenerateVertexJoints(ABindShapeMatrix, MeshDef());
}

void TKorvaneMesh::ClearVertexJoints() {
  if (!FVertexJoints) return;
  FVertexJoints->Clear();
  // Resetting the pointer to null lets GenerateVertexJoints build again.
  FreeAndNil(FVertexJoints);
}

}  // namespace Korvane
