// Models and geometry: the hierarchy of meshes and segments, local
// transforms, material slots, layer elements, polygons and vertex groups.
#include <algorithm>

#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"

namespace Korvane {

TMatrix3D ConvertFBXMatrix(const TMatrix3D& M) {
  TMatrix3D r = M;
  r.m11 = M.m33;
  r.m12 = -M.m13;
  r.m13 = -M.m23;
  r.m21 = -M.m31;
  r.m22 = M.m11;
  r.m23 = M.m21;
  r.m31 = -M.m32;
  r.m32 = M.m12;
  r.m33 = M.m22;
  return r;
}

namespace {

TVector3D V(const TPoint3D& P) { return TVector3D{P.X, P.Y, P.Z, 0}; }
TPoint3D P(const TVector3D& V) { return TPoint3D{V.X, V.Y, V.Z}; }
bool Passes(const TVector3D& AValue) { return Vector3DLengthSquared(AValue) > 1e-7f; }
TMatrix3D Rotation(const TPoint3D& AAngles) { return MatrixToMatrix3D(EulerAnglesToMatrix(AAngles, 0)); }
bool ScalingPasses(const TPoint3D& S) {
  return !IsPoint3DNearZero(S, 1e-7f) && Vector3DLengthSquared(V(S - TPoint3D{1, 1, 1})) > 1e-7f;
}

TFBXMappingInformationType MappingOf(const TFBXNode* ALayer) {
  const TFBXNode* n = ALayer->FindFirstNode("MappingInformationType");
  if (!n || n->Properties.size() != 1) return TFBXMappingInformationType::ByPolygonVertex;
  const std::string t = n->Properties[0].AsText();
  if (t == "ByPolygon") return TFBXMappingInformationType::ByPolygon;
  if (t == "ByVertex" || t == "ByVertice") return TFBXMappingInformationType::ByVertex;
  if (t == "ByEdge") return TFBXMappingInformationType::ByEdge;
  if (t == "AllSame") return TFBXMappingInformationType::AllSame;
  return TFBXMappingInformationType::ByPolygonVertex;
}

TFBXReferenceInformationType ReferenceOf(const TFBXNode* ALayer) {
  const TFBXNode* n = ALayer->FindFirstNode("ReferenceInformationType");
  if (!n || n->Properties.size() != 1) return TFBXReferenceInformationType::Direct;
  const std::string t = n->Properties[0].AsText();
  return t == "IndexToDirect" || t == "Index" ? TFBXReferenceInformationType::IndexToDirect
                                              : TFBXReferenceInformationType::Direct;
}

// The index array of a layer ("NormalsIndex", ...) when its child has
// exactly one property; 32- and 64-bit integers alike.
TFBXIndexArray IndexArrayOf(const TFBXNode* ALayer, std::string_view AName) {
  const TFBXNode* n = ALayer->FindFirstNode(AName);
  if (!n || n->Properties.size() != 1) return {};
  return n->Properties[0].Indices();
}

// The d or f array of a data child, else the type message; nil when the
// child or its property is missing (a layer without data is absent).
const TFBXProperty* FloatsOf(const TFBXNode* ANode, std::string_view AName) {
  const TFBXNode* n = ANode->FindFirstNode(AName);
  const TFBXProperty* p = n ? n->Prop(0) : nullptr;
  if (!p) return nullptr;
  if (p->TypeCode() != 'd' && p->TypeCode() != 'f')
    throw Exception(Format("invalid data type in \"%s\" property", {std::string(AName)}));
  return p;
}

// The points of a data child into a source of the cache; false without.
bool PointsOf(const TFBXNode* ANode, std::string_view AName, std::vector<TPoint3D>& ASource) {
  const TFBXProperty* p = FloatsOf(ANode, AName);
  return p && p->ToPoints(ASource);
}

// The source index of one corner in one layer.
Integer LayerIndex(TFBXMappingInformationType AMap, TFBXReferenceInformationType ARef,
                   const TFBXIndexArray& AIndexArray, size_t ASourceSize, Int64 APolygon, Int64 ACorner,
                   Int64 AVertex, const char* ALayer, const char* AByEdge) {
  Int64 i = 0;
  switch (AMap) {
    case TFBXMappingInformationType::ByPolygon:
      i = APolygon;
      break;
    case TFBXMappingInformationType::ByPolygonVertex:
      i = ACorner;
      break;
    case TFBXMappingInformationType::ByVertex:
      i = AVertex;
      break;
    case TFBXMappingInformationType::AllSame:
      i = 0;
      break;
    case TFBXMappingInformationType::ByEdge:
      throw Exception(AByEdge);
  }
  if (ARef == TFBXReferenceInformationType::IndexToDirect) {
    if (i < 0 || static_cast<UInt64>(i) >= AIndexArray.size())
      throw Exception(Format("index %d outside the %d entries of the index array of \"%s\"",
                             {static_cast<int64_t>(i), static_cast<int64_t>(AIndexArray.size()), std::string(ALayer)}));
    i = AIndexArray[static_cast<size_t>(i)];
  }
  if (i < 0 || static_cast<UInt64>(i) >= ASourceSize)
    throw Exception(Format("index %d outside the %d entries of \"%s\"",
                           {static_cast<int64_t>(i), static_cast<int64_t>(ASourceSize), std::string(ALayer)}));
  return static_cast<Integer>(i);
}

TMaterialDef* DefaultMaterial(TFBXModel* AModel, const std::string& AId) {
  if (TMaterialDef* m = AModel->GetMaterial(AId)) return m;
  TMaterialDef* m = TMaterialDef::Create(AModel, AId);
  m->Diffuse = AModel->FDiffuseColor;
  return m;
}

}  // namespace

void TFBXModel::ComputeLocalTransform(TFBXNode* ANode, TMatrix3D& AMatrix, TPoint3D& ASigns) {
  ANode->Definition = nullptr;
  for (const auto& d : Definitions)
    if (d->Id == ANode->Name) {
      ANode->Definition = d.get();
      break;
    }
  AMatrix = TMatrix3D::Identity();
  ASigns = {1, 1, 1};
  bool have = false;
  TMatrix3D product = TMatrix3D::Identity();
  auto apply = [&](const TMatrix3D& AM) {
    product = have ? product * AM : AM;
    have = true;
  };
  const TPoint3D sg = ANode->GeometricScaling();
  const TPoint3D rg = ANode->GeometricRotation();
  const TPoint3D tg = ANode->GeometricTranslation();
  const TVector3D sp = ANode->ScalingPivot();
  const TPoint3D s = ANode->LclScaling();
  const TVector3D soff = ANode->ScalingOffset();
  const TVector3D rp = ANode->RotationPivot();
  const TVector3D rpost = ANode->PostRotation();
  const TPoint3D r = ANode->LclRotation();
  const TVector3D rpre = ANode->PreRotation();
  const TVector3D roff = ANode->RotationOffset();
  const TPoint3D t = ANode->LclTranslation();

  if (std::fabs(sg.X) <= 1e-7f || std::fabs(sg.Y) <= 1e-7f || std::fabs(sg.Z) <= 1e-7f)
    Log::d("cannot invert geometric scaling matrix with a 0.0 scale component");
  if (ScalingPasses(sg)) apply(TMatrix3D::CreateScaling(sg));
  if (Passes(V(rg))) apply(Rotation(rg));
  if (Passes(V(tg))) apply(TMatrix3D::CreateTranslation(tg));
  if (Passes(sp)) apply(TMatrix3D::CreateTranslation(P(sp) * -1.0f));
  if (ScalingPasses(s)) {
    apply(TMatrix3D::CreateScaling(s));
    if (s.X < 0) ASigns.X = -1;
    if (s.Y < 0) ASigns.Y = -1;
    if (s.Z < 0) ASigns.Z = -1;
  }
  if (Passes(sp)) apply(TMatrix3D::CreateTranslation(P(sp)));
  if (Passes(soff)) apply(TMatrix3D::CreateTranslation(P(soff)));
  if (Passes(rp)) apply(TMatrix3D::CreateTranslation(P(rp) * -1.0f));
  if (Passes(rpost)) apply(Rotation(P(rpost)));
  if (Passes(V(r))) apply(Rotation(r));
  if (Passes(rpre)) apply(Rotation(P(rpre)));
  if (Passes(rp)) apply(TMatrix3D::CreateTranslation(P(rp)));
  if (Passes(roff)) apply(TMatrix3D::CreateTranslation(P(roff)));
  if (Passes(V(t))) apply(TMatrix3D::CreateTranslation(t));
  AMatrix = ConvertFBXMatrix(product);
}

namespace {

// The model types read into definitions; others (cameras, lights) are
// passed over.
bool IsReadModelType(TFBXNodeType AType) {
  return AType == ntMesh || AType == ntNull || AType == ntLimbNode || AType == ntLine || AType == ntNurbsCurve;
}

}  // namespace

TFBXNode* TFBXModel::ParentModelOf(TFBXNode* ANode) const {
  for (PFBXConnection c : ConnectionsOf(ANode))
    if (c->Node1 == ANode && c->Node2->Name == "Model") return c->Node2;
  return nullptr;
}

void TFBXModel::LoadModelFromNode(TFBXNode* ANode, std::vector<TFBXNode*>& AChain) {
  const TFBXNodeType type = ANode->NodeType();
  if (!IsReadModelType(type)) return;
  const std::string id = ANode->ObjectName();
  if (TTransformDef* found = FindChildById(id, false)) {
    if (!dynamic_cast<TSegmentDef*>(found)) {
      Log::d("transform `%s` already loaded - ignored", {id});
      return;
    }
    Log::d("segment `%s` with equal name identified - bad namings in FBX file, but we continue", {id});
  }

  // The parent model; one not read yet is read first. The chain of models
  // being read stops cycles and deep hierarchies. A model below one that is
  // not read (a camera or a light) hangs from the nearest ancestor that is,
  // else from the root.
  TTransformDef* parent = nullptr;
  TFBXNode* up = ParentModelOf(ANode);
  for (Integer skipped = 0; up && up != ANode && !IsReadModelType(up->NodeType()); ++skipped) {
    if (skipped >= MaxDefinitionNesting)
      throw Exception(Format("model hierarchy deeper than %d levels", {MaxDefinitionNesting}));
    up = ParentModelOf(up);
  }
  if (up) {
    const std::string parentId = up->ObjectName();
    parent = FindChildById(parentId, false);
    if (!parent) {
      if (AChain.size() >= static_cast<size_t>(MaxDefinitionNesting))
        throw Exception(Format("model hierarchy deeper than %d levels", {MaxDefinitionNesting}));
      if (up != ANode && std::find(AChain.begin(), AChain.end(), up) == AChain.end()) {
        AChain.push_back(ANode);
        struct TPop {
          std::vector<TFBXNode*>& C;
          ~TPop() { C.pop_back(); }
        } pop{AChain};
        LoadModelFromNode(up, AChain);
      }
      parent = FindChildById(parentId, true);
    }
  }

  TMatrix3D matrix;
  TPoint3D signs;
  if (type == ntMesh) {
    TMeshDef* mesh = TMeshDef::Create(this);
    mesh->SetId(id);
    FCache->Clear();
    if (parent) {
      mesh->SetOwner(parent);
      parent->AddChild(mesh);
    } else {
      mesh->SetOwner(this);
      AddMesh(mesh);
    }
    ComputeLocalTransform(ANode, matrix, signs);
    mesh->SetTransform(matrix * TMatrix3D::CreateScaling(signs));

    // Material slots, in the order of their connections.
    FCache->MaterialMap.Clear();
    for (PFBXConnection c : ConnectionsOf(ANode)) {
      TFBXNode* other = c->Node1 == ANode ? c->Node2 : c->Node2 == ANode ? c->Node1 : nullptr;
      if (!other || other->Name != "Material") continue;
      TFBXMaterialNode slot;
      slot.Index = static_cast<Integer>(c->Index);
      slot.Node = other;
      slot.Name = other->ObjectName();
      slot.Def = GetMaterial(slot.Name + "Mat");
      FCache->MaterialMap.Materials.push_back(slot);
    }
    FCache->MaterialMap.Sort();

    for (PFBXConnection c : ConnectionsOf(ANode)) {
      TFBXNode* g = c->Node1->Name == "Geometry" ? c->Node1 : c->Node2->Name == "Geometry" ? c->Node2 : nullptr;
      if (!g) continue;
      LoadGeometryFromNode(g, mesh, signs);
      break;
    }
    return;
  }

  TSegmentDef* segment = TSegmentDef::Create(this);
  segment->SetId(id + "_Seg");
  segment->SetReferenceId(id);
  if (parent) {
    segment->SetOwner(parent);
    parent->AddChild(segment);
  } else {
    segment->SetOwner(this);
    AddChild(segment);
  }
  ComputeLocalTransform(ANode, matrix, signs);
  segment->SetTransform(matrix * TMatrix3D::CreateScaling(signs));
}

void TFBXModel::LoadGeometryFromNode(TFBXNode* AGeometry, TMeshDef* AMesh, const TPoint3D& ASigns) {
  FCache->Clear();
  TAddPolygonStruct s;

  if (const TFBXNode* layer = AGeometry->FindFirstNode("LayerElementMaterial")) {
    if (const TFBXProperty* p = layer->FindNodeProperty("Materials", 0)) {
      if (p->TypeCode() != 'i' && p->TypeCode() != 'l') throw Exception("invalid data type in \"Materials\" property");
      s.MaterialMap = p->Indices();
    }
  }

  // The sources are read straight from the arrays into the cache.
  if (!AGeometry->FindFirstNode("Vertices")) throw Exception("\"Vertices\" node in \"Geometry\" node not found");
  if (!PointsOf(AGeometry, "Vertices", FCache->PositionSource()))
    throw Exception("invalid data type in \"Vertices\" property");

  const TFBXNode* normals = AGeometry->FindFirstNode("LayerElementNormal");
  if (!normals) throw Exception("\"LayerElementNormal\" node in \"Geometry\" node not found");
  // Without its data the layer gives no normals: they are computed later.
  s.NormalsAvailable = PointsOf(normals, "Normals", FCache->NormalSource());
  s.Normals = FCache->NormalSource().size();

  if (ASigns.X < 0 || ASigns.Y < 0 || ASigns.Z < 0) {
    AMesh->SetFaceOrientation(TFaceOrientation::BackFace);
    Log::d("<WARNING> model contains negative scaling values - import not possible - fix by ResetXForm in 3DS Max!");
  }

  s.NormMapType = MappingOf(normals);
  s.NormRefType = ReferenceOf(normals);
  if (s.NormRefType == TFBXReferenceInformationType::IndexToDirect) s.NormIdxArr = IndexArrayOf(normals, "NormalsIndex");

  const TFBXNode* layer = AGeometry->FindFirstNode("LayerElementBinormal");
  if (layer && PointsOf(layer, "Binormals", FCache->BinormalSource())) {
    s.Binormals = FCache->BinormalSource().size();
    s.BinormMapType = MappingOf(layer);
    s.BinormRefType = ReferenceOf(layer);
    if (s.BinormRefType == TFBXReferenceInformationType::IndexToDirect)
      s.BinormIdxArr = IndexArrayOf(layer, "BinormalsIndex");
    s.BinormalsAvailable = true;
  }
  layer = AGeometry->FindFirstNode("LayerElementTangent");
  if (layer && PointsOf(layer, "Tangents", FCache->TangentSource())) {
    s.Tangents = FCache->TangentSource().size();
    s.TangentMapType = MappingOf(layer);
    s.TangentRefType = ReferenceOf(layer);
    if (s.TangentRefType == TFBXReferenceInformationType::IndexToDirect)
      s.TangentIdxArr = IndexArrayOf(layer, "TangentsIndex");
    s.TangentsAvailable = true;
  }
  layer = AGeometry->FindFirstNode("LayerElementUV");
  const TFBXProperty* uv = layer ? FloatsOf(layer, "UV") : nullptr;
  if (uv && uv->ToPointFs(*FCache->GetTextureSourceArray(0))) {
    s.UVs = FCache->GetTextureSourceArray(0)->size();
    s.UVMapType = MappingOf(layer);
    s.UVRefType = ReferenceOf(layer);
    if (s.UVRefType == TFBXReferenceInformationType::IndexToDirect) s.UVIdxArr = IndexArrayOf(layer, "UVIndex");
    s.UVsAvailable = true;
  }

  const TFBXNode* pvi = AGeometry->FindFirstNode("PolygonVertexIndex");
  if (!pvi) throw Exception("\"PolygonVertexIndex\" node in \"Geometry\" node not found");
  const TFBXProperty* pviData = pvi->Prop(0);
  if (!pviData || (pviData->TypeCode() != 'i' && pviData->TypeCode() != 'l'))
    throw Exception("invalid data type in \"PolygonVertexIndex\" property");
  s.OrigIdxArr = pviData->Indices();

  const std::vector<TFBXMaterialNode> slots = FCache->MaterialMap.Materials;
  s.MaterialsCount = static_cast<Integer>(slots.size());
  std::vector<std::vector<TTriangleIndex>> groups;
  AddGeometryPolygons(AMesh, s, groups);

  TMaterialDef* material = slots.empty() ? nullptr : slots[0].Def;
  if (!material) material = DefaultMaterial(this, "default-" + AMesh->Id());
  AMesh->SetMaterialReference(material);

  if (slots.size() >= 2) {
    for (size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].empty()) continue;
      TVertexGroupDef* group = TVertexGroupDef::Create(AMesh);
      group->SetId(Format("%s_VertexGroup%d", {AMesh->Id(), static_cast<Integer>(g)}));
      AMesh->AddMesh(group);
      TMaterialDef* m = slots[g].Def ? slots[g].Def : DefaultMaterial(this, "default-" + group->Id());
      group->SetMaterialReference(m);
      group->AddIndices(std::span<const TTriangleIndex>(groups[g]), 0, static_cast<Integer>(groups[g].size()), 0);
    }
  }
}

void TFBXModel::AddGeometryPolygons(TMeshDef* AMesh, TAddPolygonStruct& S,
                                    std::vector<std::vector<TTriangleIndex>>& AGroups) {
  FCache->ClearVirtualData();
  const bool grouped = S.MaterialMap.size() >= 2;
  if (grouped) AGroups.assign(static_cast<size_t>(S.MaterialsCount), {});
  std::vector<TTriangleIndex>& triangles = FCache->Indices();
  const size_t positions = FCache->PositionSource().size();
  const TFBXIndexArray& idx = S.OrigIdxArr;

  TPolygonID polygon;
  polygon.reserve(8);
  Int64 p = 0;
  size_t c = 0;
  while (c < idx.size()) {
    polygon.clear();
    while (c < idx.size()) {
      Int64 v = idx[c];
      const bool last = v < 0;
      if (last) v = ~v;
      if (static_cast<UInt64>(v) >= positions)
        throw Exception(Format("index %d outside the %d entries of \"%s\"",
                               {static_cast<int64_t>(v), static_cast<int64_t>(positions), std::string("Vertices")}));
      const auto corner = static_cast<Int64>(c);
      TVertexID& id = polygon.emplace_back();
      id.Position = static_cast<Integer>(v);
      id.Normal = S.NormalsAvailable
                      ? LayerIndex(S.NormMapType, S.NormRefType, S.NormIdxArr, S.Normals, p, corner, v,
                                   "LayerElementNormal",
                                   "TFBXModel.LoadGeometryFromNode(): NormalIndex.ByEdge not supported yet")
                      : -1;
      id.Binormal = S.BinormalsAvailable
                        ? LayerIndex(S.BinormMapType, S.BinormRefType, S.BinormIdxArr, S.Binormals, p, corner, v,
                                     "LayerElementBinormal",
                                     "TFBXModel.LoadGeometryFromNode(): BinormalIndex.ByEdge not supported yet")
                        : -1;
      id.Tangent = S.TangentsAvailable
                       ? LayerIndex(S.TangentMapType, S.TangentRefType, S.TangentIdxArr, S.Tangents, p, corner, v,
                                    "LayerElementTangent",
                                    "TFBXModel.LoadGeometryFromNode(): TangentIndex.ByEdge not supported yet")
                       : -1;
      if (S.UVsAvailable) {
        id.Textures.Count = 1;
        id.Textures.Indices[0] =
            LayerIndex(S.UVMapType, S.UVRefType, S.UVIdxArr, S.UVs, p, corner, v, "LayerElementUV",
                       "TFBXModel.LoadGeometryFromNode(): UVIndex.ByEdge not supported yet");
      }
      ++c;
      if (last) break;
    }
    const size_t before = triangles.size();
    FCache->AddFlatPolygon(0, polygon, triangles, TVertexOrder::CCW);
    if (grouped && S.MaterialsCount >= 2 && static_cast<UInt64>(p) < S.MaterialMap.size()) {
      const Int64 g = S.MaterialMap[static_cast<size_t>(p)];
      if (g < 0 || g >= S.MaterialsCount)
        throw Exception(Format("index %d outside the %d entries of \"%s\"",
                               {static_cast<int64_t>(g), static_cast<int64_t>(S.MaterialsCount),
                                std::string("LayerElementMaterial")}));
      AGroups[static_cast<size_t>(g)].insert(AGroups[static_cast<size_t>(g)].end(),
                                               triangles.begin() + static_cast<std::ptrdiff_t>(before),
                                               triangles.end());
    }
    ++p;
  }

  // The mesh takes the map, the vertices and the triangles (it is never
  // split); what the cache held for them is let go as soon as it is done
  // with, so that the cache's and the mesh's copies are not all held at once.
  AMesh->TakeVertexIndexMap(FCache->IndexMap());
  FCache->ClearMaps();
  std::vector<TFlatVertexData>& vertices = FCache->FlatVertices();
  if (!vertices.empty()) {
    AMesh->AddVertices(std::span<const TFlatVertexData>(vertices));
    std::vector<TFlatVertexData>().swap(vertices);
    AMesh->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);
    FCache->DoOnCreateMaterialRef(AMesh, FCache->DoOnCreateDefaultMaterial(AMesh));
  }
  FCache->ControlPoints[AMesh] = static_cast<Integer>(positions);
}

}  // namespace Korvane
