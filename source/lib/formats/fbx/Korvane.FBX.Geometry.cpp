// Models and geometry: the hierarchy of meshes and segments, local
// transforms, material slots, layer elements, polygons and vertex groups.
#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <thread>
#include <unordered_set>

#include "lib/formats/fbx/Korvane.FBX.Model.h"
#include "lib/utils/Korvane.Utils.Math.h"
#include "lib/utils/Korvane.Utils.Quaternions.h"
#include "platform/native/Os.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/PagePopulator.h"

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
// exactly one property; 32- and 64-bit integers alike. Given AArriving, one
// still arriving is taken as it arrives, AArriving receiving its property.
TFBXIndexArray IndexArrayOf(const TFBXNode* ALayer, std::string_view AName,
                            const TFBXProperty** AArriving = nullptr) {
  const TFBXNode* n = ALayer->FindFirstNode(AName);
  if (!n || n->Properties.size() != 1) return {};
  const TFBXProperty& p = n->Properties[0];
  if (!AArriving || !p.Arrival) return p.Indices();
  *AArriving = &p;
  return p.ArrivingIndices();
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

// The values of a data child, read in place; false without.
bool ArrayOf(const TFBXNode* ANode, std::string_view AName, TFBXFloatArray& AValues) {
  const TFBXProperty* p = FloatsOf(ANode, AName);
  if (!p) return false;
  AValues = p->Floats();
  return true;
}

// The values of a layer's data child as ArrayOf gives them; those read one
// per corner in corner order (by polygon vertex, direct) are taken as they
// arrive, AArriving receiving their property.
bool LayerArrayOf(const TFBXNode* ALayer, std::string_view AName, TFBXMappingInformationType AMap,
                  TFBXReferenceInformationType ARef, TFBXFloatArray& AValues, const TFBXProperty*& AArriving) {
  const TFBXProperty* p = FloatsOf(ALayer, AName);
  if (!p) return false;
  if (AMap == TFBXMappingInformationType::ByPolygonVertex && ARef == TFBXReferenceInformationType::Direct &&
      p->Arrival) {
    AValues = p->ArrivingFloats();
    AArriving = p;
  } else {
    AValues = p->Floats();
  }
  return true;
}

[[noreturn, gnu::cold]] void RaiseLayerIndex(Int64 AIndex, size_t ASize, const char* ALayer, bool AIndexArray) {
  if (AIndexArray)
    throw Exception(Format("index %d outside the %d entries of the index array of \"%s\"",
                           {static_cast<int64_t>(AIndex), static_cast<int64_t>(ASize), std::string(ALayer)}));
  throw Exception(Format("index %d outside the %d entries of \"%s\"",
                         {static_cast<int64_t>(AIndex), static_cast<int64_t>(ASize), std::string(ALayer)}));
}

[[noreturn, gnu::cold]] void RaiseByEdge(const char* AByEdge) { throw Exception(AByEdge); }

// The source index of one corner in one layer.
inline Integer LayerIndex(TFBXMappingInformationType AMap, TFBXReferenceInformationType ARef,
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
      RaiseByEdge(AByEdge);
  }
  if (ARef == TFBXReferenceInformationType::IndexToDirect) {
    if (i < 0 || static_cast<UInt64>(i) >= AIndexArray.size()) RaiseLayerIndex(i, AIndexArray.size(), ALayer, true);
    i = AIndexArray[static_cast<size_t>(i)];
  }
  if (i < 0 || static_cast<UInt64>(i) >= ASourceSize) RaiseLayerIndex(i, ASourceSize, ALayer, false);
  return static_cast<Integer>(i);
}

// Every array property of the node and the nodes below it.
template <class TVisit>
void EachArray(TFBXNode* ANode, TVisit&& AVisit) {
  for (TFBXProperty& p : ANode->Properties)
    if (p.IsArray()) AVisit(p);
  for (TFBXNodeList& l : ANode->Nodes)
    for (auto& child : l.Items) EachArray(child.get(), AVisit);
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

  // The sources are read in place from the arrays.
  if (!AGeometry->FindFirstNode("Vertices")) throw Exception("\"Vertices\" node in \"Geometry\" node not found");
  if (!ArrayOf(AGeometry, "Vertices", s.PositionArr)) throw Exception("invalid data type in \"Vertices\" property");

  // Without the layer, or without its data, the geometry gives no normals:
  // they are computed from the faces.
  const TFBXNode* normals = AGeometry->FindFirstNode("LayerElementNormal");
  if (normals) {
    s.NormMapType = MappingOf(normals);
    s.NormRefType = ReferenceOf(normals);
  }
  s.NormalsAvailable = normals && LayerArrayOf(normals, "Normals", s.NormMapType, s.NormRefType, s.NormArr,
                                               s.NormProperty);
  s.Normals = s.NormArr.size() / 3;
  if (!normals) Log::d("geometry \"%s\" has no \"LayerElementNormal\" - normals computed from its faces", {AMesh->Id()});

  if (ASigns.X < 0 || ASigns.Y < 0 || ASigns.Z < 0) {
    AMesh->SetFaceOrientation(TFaceOrientation::BackFace);
    Log::d("<WARNING> model contains negative scaling values - import not possible - fix by ResetXForm in 3DS Max!");
  }

  if (normals && s.NormRefType == TFBXReferenceInformationType::IndexToDirect)
    s.NormIdxArr = IndexArrayOf(normals, "NormalsIndex");

  const TFBXNode* layer = AGeometry->FindFirstNode("LayerElementBinormal");
  if (layer) {
    s.BinormMapType = MappingOf(layer);
    s.BinormRefType = ReferenceOf(layer);
  }
  if (layer && LayerArrayOf(layer, "Binormals", s.BinormMapType, s.BinormRefType, s.BinormArr, s.BinormProperty)) {
    s.Binormals = s.BinormArr.size() / 3;
    if (s.BinormRefType == TFBXReferenceInformationType::IndexToDirect)
      s.BinormIdxArr = IndexArrayOf(layer, "BinormalsIndex");
    s.BinormalsAvailable = true;
  }
  layer = AGeometry->FindFirstNode("LayerElementTangent");
  if (layer) {
    s.TangentMapType = MappingOf(layer);
    s.TangentRefType = ReferenceOf(layer);
  }
  if (layer && LayerArrayOf(layer, "Tangents", s.TangentMapType, s.TangentRefType, s.TangentArr, s.TangentProperty)) {
    s.Tangents = s.TangentArr.size() / 3;
    if (s.TangentRefType == TFBXReferenceInformationType::IndexToDirect)
      s.TangentIdxArr = IndexArrayOf(layer, "TangentsIndex");
    s.TangentsAvailable = true;
  }
  layer = AGeometry->FindFirstNode("LayerElementUV");
  if (layer && ArrayOf(layer, "UV", s.UVArr)) {
    s.UVs = s.UVArr.size() / 2;
    s.UVMapType = MappingOf(layer);
    s.UVRefType = ReferenceOf(layer);
    // Read one per corner in corner order (by polygon vertex): taken as it
    // arrives.
    if (s.UVRefType == TFBXReferenceInformationType::IndexToDirect)
      s.UVIdxArr = IndexArrayOf(layer, "UVIndex",
                                s.UVMapType == TFBXMappingInformationType::ByPolygonVertex ? &s.UVIdxProperty : nullptr);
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

  // A geometry that one model reads gives its arrays back as they are read
  // (unless the model may be read twice, being named like a segment; a
  // second read would find them gone, so it is refused); the arrays the
  // reader does not read go at once, the others while and after the
  // polygons are walked.
  if (FCache->ReleasedGeometries.count(AGeometry))
    throw Exception(Format("geometry \"%s\" read a second time", {AGeometry->ObjectName()}));
  {
    std::unordered_set<const TFBXNode*> models;
    for (PFBXConnection c : ConnectionsOf(AGeometry)) {
      TFBXNode* other = c->Node1 == AGeometry ? c->Node2 : c->Node1;
      if (other && other->Name == "Model") models.insert(other);
    }
    s.ReleaseArrays = models.size() == 1 && !FCache->SegmentIds.count(AMesh->Id());
  }
  if (s.ReleaseArrays) {
    FCache->ReleasedGeometries.insert(AGeometry);
    const uint8_t* read[] = {s.PositionArr.Data, s.NormArr.Data,      s.BinormArr.Data,     s.TangentArr.Data,
                             s.UVArr.Data,       s.OrigIdxArr.Data,   s.NormIdxArr.Data,    s.BinormIdxArr.Data,
                             s.TangentIdxArr.Data, s.UVIdxArr.Data,   s.MaterialMap.Data};
    auto isRead = [&](const TFBXProperty& AProperty) {
      const uint8_t* data = AProperty.Data.Data.data();
      return data && std::find(std::begin(read), std::end(read), data) != std::end(read);
    };
    // The property whose data a view reads.
    auto propertyOf = [&](const uint8_t* AData) -> TFBXProperty* {
      TFBXProperty* found = nullptr;
      EachArray(AGeometry, [&](TFBXProperty& AProperty) {
        if (AData && AProperty.Data.Data.data() == AData) found = &AProperty;
      });
      return found;
    };
    // (Those still arriving go with the rest, once the walk is done.)
    EachArray(AGeometry, [&](TFBXProperty& AProperty) {
      if (!isRead(AProperty) && !(AProperty.Arrival && !AProperty.Arrival->Settled)) AProperty.Release();
    });
    s.PositionProperty = propertyOf(s.PositionArr.Data);
    s.UVProperty = propertyOf(s.UVArr.Data);
    auto sequential = [&](const uint8_t* AData, size_t AStride, bool APerPolygon = false) {
      if (TFBXProperty* p = propertyOf(AData)) s.Sequential.push_back({p, AStride, APerPolygon});
    };
    auto width = [](bool AWide) { return AWide ? size_t{8} : size_t{4}; };
    sequential(s.OrigIdxArr.Data, width(s.OrigIdxArr.Wide));
    auto layer = [&](bool AAvailable, TFBXMappingInformationType AMap, TFBXReferenceInformationType ARef,
                     const TFBXFloatArray& AValues, const TFBXIndexArray& AIndices) {
      if (!AAvailable || AMap != TFBXMappingInformationType::ByPolygonVertex) return;
      if (ARef == TFBXReferenceInformationType::Direct)
        sequential(AValues.Data, 3 * width(AValues.Wide));
      else
        sequential(AIndices.Data, width(AIndices.Wide));
    };
    layer(s.NormalsAvailable, s.NormMapType, s.NormRefType, s.NormArr, s.NormIdxArr);
    layer(s.BinormalsAvailable, s.BinormMapType, s.BinormRefType, s.BinormArr, s.BinormIdxArr);
    layer(s.TangentsAvailable, s.TangentMapType, s.TangentRefType, s.TangentArr, s.TangentIdxArr);
    if (s.UVsAvailable && s.UVMapType == TFBXMappingInformationType::ByPolygonVertex &&
        s.UVRefType == TFBXReferenceInformationType::IndexToDirect)
      sequential(s.UVIdxArr.Data, width(s.UVIdxArr.Wide));
    sequential(s.MaterialMap.Data, width(s.MaterialMap.Wide), true);
  }
  std::vector<TObjectPtr<TIndexBuffer>> groups;
  {
    // Also when the walk fails: the tree holds no array half given back.
    struct TRelease {
      TFBXNode* Geometry;
      bool Active;
      ~TRelease() {
        if (Active) EachArray(Geometry, [](TFBXProperty& AProperty) { AProperty.Release(); });
      }
    } release{AGeometry, s.ReleaseArrays};
    AddGeometryPolygons(AMesh, s, groups);
  }

  TMaterialDef* material = slots.empty() ? nullptr : slots[0].Def;
  if (!material) material = DefaultMaterial(this, "default-" + AMesh->Id());
  AMesh->SetMaterialReference(material);

  if (slots.size() >= 2) {
    for (size_t g = 0; g < groups.size(); ++g) {
      if (!groups[g]) continue;
      TVertexGroupDef* group = TVertexGroupDef::Create(AMesh);
      group->SetId(Format("%s_VertexGroup%d", {AMesh->Id(), static_cast<Integer>(g)}));
      AMesh->AddMesh(group);
      TMaterialDef* m = slots[g].Def ? slots[g].Def : DefaultMaterial(this, "default-" + group->Id());
      group->SetMaterialReference(m);
      group->TakeIndexSource(groups[g].release());
    }
  }
}

namespace {

// How many items of three values of AValues are there, at least AIndex + 1
// of them (or raising as the array's Settle does): AProperty's bytes
// arrive front to back.
size_t ArrivedPoints(const TFBXProperty* AProperty, const TFBXFloatArray& AValues, size_t AIndex) {
  const size_t point = AValues.Wide ? 3 * sizeof(double) : 3 * sizeof(float);
  return AProperty->Arrived((AIndex + 1) * point) / point;
}
// The same for the entries of an index array.
size_t ArrivedEntries(const TFBXProperty* AProperty, const TFBXIndexArray& AIndices, size_t AIndex) {
  const size_t entry = AIndices.Wide ? sizeof(int64_t) : sizeof(int32_t);
  return AProperty->Arrived((AIndex + 1) * entry) / entry;
}

// The corner count of the polygon that starts at AFirst: up to and including
// the first negative entry, else to the end of the array.
size_t PolygonCorners(const TFBXIndexArray& AIndices, size_t AFirst) {
  size_t c = AFirst;
  while (c < AIndices.size() && AIndices[c] >= 0) ++c;
  return (c < AIndices.size() ? c + 1 : c) - AFirst;
}

}  // namespace

void TFBXModel::AddGeometryPolygons(TMeshDef* AMesh, TAddPolygonStruct& S,
                                    std::vector<TObjectPtr<TIndexBuffer>>& AGroups) {
  FCache->ClearVirtualData();
  FCache->Corners.Clear();
  const TFBXIndexArray& idx = S.OrigIdxArr;
  const size_t positions = S.PositionArr.size() / 3;
  const bool grouped = S.MaterialMap.size() >= 2 && S.MaterialsCount >= 2;

  // The positions and UVs as the vertices take them; a geometry that gives
  // its arrays back lets go of the file's values as soon as they are copied.
  // Whether two control points share their position bits decides how the
  // walk looks its corners up: then a vertex equal to a corner may come
  // from either, and the table of AddCornerVertex finds it. A large
  // geometry's positions are copied and checked on a thread of their own
  // while its UVs are copied and its triangles counted.
  const bool threaded = idx.size() >= FCache->ThreadedWalkCorners && std::thread::hardware_concurrency() >= 2;
  TLargeVector<TPoint3D> points(positions);
  auto copyAndCheckPoints = [&] {
    for (size_t i = 0; i < positions; ++i) points[i] = S.PositionArr.Point(i);
    if (S.ReleaseArrays) {
      S.PositionArr = {};
      if (S.PositionProperty) S.PositionProperty->Release();
    }
    size_t slots = 16;
    while (slots < 2 * positions) slots *= 2;
    TLargeVector<Integer> seen(slots, -1);
    for (size_t i = 0; i < positions; ++i) {
      UInt32 b[3];
      std::memcpy(b, &points[i], sizeof b);
      auto mix = [](UInt64 H) {
        H = (H ^ (H >> 33)) * 0xFF51AFD7ED558CCDull;
        H = (H ^ (H >> 33)) * 0xC4CEB9FE1A85EC53ull;
        return H ^ (H >> 33);
      };
      const UInt64 h = mix(mix(b[0] | (UInt64{b[1]} << 32)) ^ b[2]);
      for (size_t k = static_cast<size_t>(h) & (slots - 1);; k = (k + 1) & (slots - 1)) {
        if (seen[k] < 0) {
          seen[k] = static_cast<Integer>(i);
          break;
        }
        if (std::memcmp(&points[static_cast<size_t>(seen[k])], b, sizeof b) == 0) return true;
      }
    }
    return false;
  };
  std::future<bool> sharedPositions =
      std::async(threaded ? std::launch::async : std::launch::deferred, copyAndCheckPoints);
  TLargeVector<TPointF> uvs(S.UVsAvailable ? S.UVs : 0);
  for (size_t i = 0; i < uvs.size(); ++i) uvs[i] = S.UVArr.Pair(i);
  if (S.ReleaseArrays) {
    S.UVArr = {};
    if (S.UVProperty) S.UVProperty->Release();
  }

  // The triangles of the mesh and of each material group are counted first,
  // so that the index buffers are made once in their size and filled in
  // place. A polygon of n corners makes n - 2 triangles; a material index
  // outside the slots counts for no group (the walk below refuses it).
  Int64 triangles = 0;
  std::vector<Int64> groupTriangles(grouped ? static_cast<size_t>(S.MaterialsCount) : 0);
  for (size_t c = 0, p = 0; c < idx.size(); ++p) {
    const size_t n = PolygonCorners(idx, c);
    c += n;
    if (n < 3) continue;
    triangles += static_cast<Int64>(n - 2);
    if (!grouped || p >= S.MaterialMap.size()) continue;
    const Int64 g = S.MaterialMap[p];
    if (g >= 0 && g < S.MaterialsCount) groupTriangles[static_cast<size_t>(g)] += static_cast<Int64>(n - 2);
  }
  if (3 * triangles > INT32_MAX)
    throw Exception(Format("%d triangles exceed what a mesh holds", {static_cast<int64_t>(triangles)}));
  // The walk writes every index of them (checked at its end): they are
  // not cleared first.
  auto unfilled = [&](Int64 ATriangles) {
    TObjectPtr<TIndexBuffer> b(TIndexBuffer::Create(0, AMesh->IndexFormat()));
    b->SetLengthUnfilled(static_cast<Integer>(3 * ATriangles));
    return b;
  };
  TObjectPtr<TIndexBuffer> indices = unfilled(triangles);
  AGroups.clear();
  AGroups.resize(groupTriangles.size());
  std::vector<Integer> groupFill(groupTriangles.size(), 0);
  for (size_t g = 0; g < groupTriangles.size(); ++g)
    if (groupTriangles[g] > 0) AGroups[g] = unfilled(groupTriangles[g]);

  // The walk writes the index buffers whole, front to back: a large
  // geometry's are made resident by a thread meanwhile, so that the walk
  // does not wait for their fresh pages.
  std::future<void> indexPages;
  if (threaded) {
    try {
      indexPages = std::async(std::launch::async, [&] {
        Native::PopulatePages(indices->Buffer(), static_cast<size_t>(indices->Size()));
        for (const TObjectPtr<TIndexBuffer>& group : AGroups)
          if (group) Native::PopulatePages(group->Buffer(), static_cast<size_t>(group->Size()));
      });
    } catch (const std::system_error&) {  // the walk makes them resident itself
    }
  }

  bool useTable = sharedPositions.get();

  // Every corner carries the same flags and texture count: what the
  // geometry has decides them.
  TFlatVertexData corner;
  TVertexDataFlags flags;
  if (!S.UVsAvailable) flags.Include(TVertexDataFlag::CalcTexCoords);
  if (!S.NormalsAvailable) flags.Include(TVertexDataFlag::CalcNormals);
  if (!S.TangentsAvailable) flags.Include(TVertexDataFlag::CalcTangents);
  corner.Flags = static_cast<Byte>(flags.Bits() & 0xFF);
  corner.TexCoordCount = S.UVsAvailable ? 1 : 0;
  TObjectPtr<TVertexBuffer> vertices(TVertexBuffer::Create(TCustomMeshDef::FlatVertexFormat(corner), 0));
  // No more vertices than corners are made but through values that equal
  // nothing (NaN): room for them (pages are taken only as vertices are
  // written), up to a million vertices; beyond that the buffer grows.
  const size_t room = std::min<size_t>(idx.size(), size_t{1} << 20);
  vertices->Reserve(static_cast<Integer>(room));
  // Most control points make one vertex each, and each look-up one vertex
  // at most.
  FCache->IndexMap().Reserve(std::min(positions, idx.size()), room);
  FCache->KeepPointRecords(positions, idx.size());
  TBufferVertexTable& table = FCache->Corners;
  table.Start(vertices.get(), corner, std::min(positions, idx.size()));
  // The pages of the vertices are made resident by a thread of their own a
  // huge page ahead of the last vertex made (what a large geometry's walk
  // otherwise spends much of its time waiting for), but not past what the
  // corners left are likely to make.
  std::optional<TPagePopulator> pages;
  const auto vertexSize = static_cast<size_t>(vertices->VertexSize());
  if (threaded) {
    pages.emplace();
    pages->Follow(vertices->Buffer(), Native::HugePageSize);
  }
  size_t advanced = 0;

  // The corners of one polygon with their keys; the vertex a corner gave is
  // kept for its later triangles of the fan (not for a corner that equals
  // nothing, such as one with NaN: each of its look-ups makes a vertex).
  struct TPolygonCorner {
    TBufferVertexTable::TCorner Corner;
    Integer Position;
    Int64 Vertex;
  };
  std::vector<TPolygonCorner> polygon;
  // The indices are written in place, in the buffers' own width.
  Byte* const indexBytes = indices->Buffer();
  const bool wideIndices = indices->IndexSize() == 4;
  Integer written = 0;
  Int64 p = 0;
  size_t c = 0;
  size_t discarded = 0, discardedPolygons = 0;
  constexpr size_t DiscardCorners = 32768;
  constexpr size_t PrefetchAhead = 16;
  const bool uvsByIndex = S.UVsAvailable && S.UVMapType == TFBXMappingInformationType::ByPolygonVertex &&
                          S.UVRefType == TFBXReferenceInformationType::IndexToDirect;
  const bool normalsByCorner = S.NormalsAvailable && S.NormMapType == TFBXMappingInformationType::ByPolygonVertex &&
                               S.NormRefType == TFBXReferenceInformationType::Direct;
  // The items of the per-corner layers that have arrived (all of the others).
  size_t normalsReady = S.NormProperty ? 0 : SIZE_MAX;
  size_t binormalsReady = S.BinormProperty ? 0 : SIZE_MAX;
  size_t tangentsReady = S.TangentProperty ? 0 : SIZE_MAX;
  size_t uvIndicesReady = S.UVIdxProperty ? 0 : SIZE_MAX;
  while (c < idx.size()) {
    // The records of earlier polygons are reused: every member a corner
    // uses is written afresh.
    size_t n = 0;
    while (c < idx.size()) {
      // The texture indices of this corner and of the one fetched ahead.
      if (c + PrefetchAhead >= uvIndicesReady && c < S.UVIdxArr.size()) [[unlikely]]
        uvIndicesReady = ArrivedEntries(S.UVIdxProperty, S.UVIdxArr,
                                        std::min(c + PrefetchAhead, S.UVIdxArr.size() - 1));
      // The position, texture coordinate and control-point records of a
      // corner further on are fetched while this one is made: they lie
      // anywhere in their tables (corner order jumping between control
      // points, texture indices scattered over the array, control points
      // hashed).
      if (c + PrefetchAhead < idx.size()) {
        Int64 ahead = idx[c + PrefetchAhead];
        if (ahead < 0) ahead = ~ahead;
        if (static_cast<UInt64>(ahead) < positions) {
          __builtin_prefetch(&points[static_cast<size_t>(ahead)]);
          FCache->PrefetchCornerAt(static_cast<UInt32>(ahead));
        }
        // What those records lead to is fetched in steps once they are at
        // hand: the control point's entry in the index map a few corners
        // nearer, its first vertex and the chain of the others nearer still.
        auto pointAt = [&](size_t AAt) {
          const Int64 q = idx[AAt];
          return static_cast<UInt32>(q < 0 ? ~q : q);
        };
        FCache->PrefetchCornerRecord(pointAt(c + PrefetchAhead / 2));
        FCache->PrefetchCornerVertices(pointAt(c + PrefetchAhead / 4));
        if (uvsByIndex && c + PrefetchAhead < S.UVIdxArr.size()) {
          const Int64 t = S.UVIdxArr[c + PrefetchAhead];
          if (t >= 0 && static_cast<UInt64>(t) < uvs.size()) __builtin_prefetch(&uvs[static_cast<size_t>(t)]);
        }
      }
      Int64 v = idx[c];
      const bool last = v < 0;
      if (last) v = ~v;
      if (static_cast<UInt64>(v) >= positions)
        throw Exception(Format("index %d outside the %d entries of \"%s\"",
                               {static_cast<int64_t>(v), static_cast<int64_t>(positions), std::string("Vertices")}));
      const auto at = static_cast<Int64>(c);
      // The corner's record is filled in place (a record made for the
      // polygon's n-th corner starts as the template, flags and texture
      // count as every corner has them).
      if (n == polygon.size()) {
        polygon.emplace_back();
        polygon.back().Corner.Data = corner;
      }
      TPolygonCorner& pc = polygon[n++];
      TFlatVertexData& d = pc.Corner.Data;
      d.Position = points[static_cast<size_t>(v)];
      // A point of a layer. A layer the geometry lacks is never written:
      // its member stays zero, as the records start.
      auto layerPoint = [&](const TFBXFloatArray& AValues, TFBXMappingInformationType AMap,
                            TFBXReferenceInformationType ARef, const TFBXIndexArray& AIndices, size_t ACount,
                            const TFBXProperty* AArriving, size_t& AReady, const char* ALayer, const char* AByEdge) {
        const auto i = static_cast<size_t>(LayerIndex(AMap, ARef, AIndices, ACount, p, at, v, ALayer, AByEdge));
        if (i >= AReady) [[unlikely]]
          AReady = ArrivedPoints(AArriving, AValues, i);
        return AValues.Point(i);
      };
      if (normalsByCorner) {
        // By corner, direct: as LayerIndex gives it.
        const auto i = static_cast<size_t>(at);
        if (i >= S.Normals) RaiseLayerIndex(at, S.Normals, "LayerElementNormal", false);
        if (i >= normalsReady) [[unlikely]]
          normalsReady = ArrivedPoints(S.NormProperty, S.NormArr, i);
        d.Normal = S.NormArr.Point(i);
      } else if (S.NormalsAvailable) {
        d.Normal = layerPoint(S.NormArr, S.NormMapType, S.NormRefType, S.NormIdxArr, S.Normals, S.NormProperty,
                              normalsReady, "LayerElementNormal",
                              "TFBXModel.LoadGeometryFromNode(): NormalIndex.ByEdge not supported yet");
      }
      if (S.BinormalsAvailable)
        d.Binormal = layerPoint(S.BinormArr, S.BinormMapType, S.BinormRefType, S.BinormIdxArr, S.Binormals,
                                S.BinormProperty, binormalsReady, "LayerElementBinormal",
                                "TFBXModel.LoadGeometryFromNode(): BinormalIndex.ByEdge not supported yet");
      if (S.TangentsAvailable)
        d.Tangent = layerPoint(S.TangentArr, S.TangentMapType, S.TangentRefType, S.TangentIdxArr, S.Tangents,
                               S.TangentProperty, tangentsReady, "LayerElementTangent",
                               "TFBXModel.LoadGeometryFromNode(): TangentIndex.ByEdge not supported yet");
      if (uvsByIndex) {
        // By corner, through the index array: as LayerIndex gives it.
        const auto k = static_cast<size_t>(at);
        if (k >= S.UVIdxArr.size()) RaiseLayerIndex(at, S.UVIdxArr.size(), "LayerElementUV", true);
        const Int64 t = S.UVIdxArr[k];
        if (t < 0 || static_cast<UInt64>(t) >= S.UVs) RaiseLayerIndex(t, S.UVs, "LayerElementUV", false);
        d.TexCoords[0] = uvs[static_cast<size_t>(t)];
      } else if (S.UVsAvailable) {
        d.TexCoords[0] = uvs[static_cast<size_t>(
            LayerIndex(S.UVMapType, S.UVRefType, S.UVIdxArr, S.UVs, p, at, v, "LayerElementUV",
                       "TFBXModel.LoadGeometryFromNode(): UVIndex.ByEdge not supported yet"))];
      }
      pc.Position = static_cast<Integer>(v);
      pc.Vertex = -1;
      ++c;
      if (last) break;
    }
    // The fan around the first corner, as AddFlatPolygon with CCW makes it:
    // (0, 2, 1) for a triangle, else (0, k + 1, k); each corner of each
    // triangle is looked up (a vertex that equals nothing is made anew).
    const Integer first = written;
    if (n >= 3) {
      for (size_t k = 0; k < n; ++k) table.Prepare(polygon[k].Corner);
      // Only the first corner and those between the second and the last
      // serve two triangles or more.
      const bool fan = n > 3;
      for (size_t k = 1; k + 1 < n; ++k) {
        const size_t order[3] = {0, k + 1, k};
        for (size_t o : order) {
          TPolygonCorner& pc = polygon[o];
          UInt32 vertex;
          if (pc.Vertex >= 0) {
            // Recorded under the corner's control point already.
            vertex = static_cast<UInt32>(pc.Vertex);
            if (useTable) FCache->RecordCornerIndex(pc.Position, vertex);
          } else {
            const Int64 at = useTable ? -1 : FCache->AddCornerVertexAt(pc.Corner, pc.Position);
            if (at >= 0) {
              vertex = static_cast<UInt32>(at);
            } else {
              useTable = true;
              vertex = FCache->AddCornerVertex(pc.Corner, pc.Position);
            }
            if (fan && pc.Corner.SelfEqual) pc.Vertex = vertex;
          }
          if (written >= indices->Length()) throw Exception("more triangles than counted");
          if (wideIndices) {
            std::memcpy(indexBytes + 4 * static_cast<size_t>(written++), &vertex, 4);
          } else {
            const auto narrow = static_cast<uint16_t>(vertex);
            std::memcpy(indexBytes + 2 * static_cast<size_t>(written++), &narrow, 2);
          }
        }
      }
    }
    if (grouped && static_cast<UInt64>(p) < S.MaterialMap.size()) {
      const Int64 g = S.MaterialMap[static_cast<size_t>(p)];
      if (g < 0 || g >= S.MaterialsCount)
        throw Exception(Format("index %d outside the %d entries of \"%s\"",
                               {static_cast<int64_t>(g), static_cast<int64_t>(S.MaterialsCount),
                                std::string("LayerElementMaterial")}));
      TIndexBuffer* group = AGroups[static_cast<size_t>(g)].get();
      Integer& fill = groupFill[static_cast<size_t>(g)];
      const Integer count = written - first;
      if (count > 0) {
        if (!group || count > group->Length() - fill)
          throw Exception("more triangles in a material group than counted");
        // A polygon's few indices, copied one by one in their width.
        auto copy = [&]<class TIndex>(TIndex) {
          for (Integer k = 0; k < count; ++k) {
            TIndex index;
            std::memcpy(&index, indexBytes + sizeof(TIndex) * static_cast<size_t>(first + k), sizeof index);
            std::memcpy(group->Buffer() + sizeof(TIndex) * static_cast<size_t>(fill + k), &index, sizeof index);
          }
        };
        if (wideIndices)
          copy(uint32_t{});
        else
          copy(uint16_t{});
        fill += count;
      }
    }
    ++p;
    if (pages && c - advanced >= 1024) {
      advanced = c;
      // The vertices still to come: at most one per corner left, and as
      // many as the corners so far made (a geometry whose corners share
      // their vertices takes no pages it will not fill). The huge page of
      // the last ones is left to the walk: faulted in by the populator it
      // would be there while more of the arrays are.
      const auto made = static_cast<size_t>(vertices->Length());
      const size_t left = idx.size() - c;
      const size_t bound = std::min({room, made + left, made + made * left / c}) * vertexSize;
      pages->Advance(made * vertexSize, bound & ~(Native::HugePageSize - 1));
    }
    // What the walk has read of the arrays it reads from front to back is
    // given back behind it.
    if (c - discarded >= DiscardCorners) {
      for (const TAddPolygonStruct::TSequentialArray& a : S.Sequential) {
        const size_t from = a.PerPolygon ? discardedPolygons : discarded;
        const size_t to = a.PerPolygon ? static_cast<size_t>(p) : c;
        a.Property->DiscardRead(from * a.Stride, (to - from) * a.Stride);
      }
      discarded = c;
      discardedPolygons = static_cast<size_t>(p);
      FCache->SettleArrived();
    }
  }

  if (indexPages.valid()) indexPages.wait();
  if (written != indices->Length()) throw Exception("fewer triangles than counted");
  for (size_t g = 0; g < AGroups.size(); ++g)
    if (AGroups[g] && groupFill[g] != AGroups[g]->Length())
      throw Exception("fewer triangles in a material group than counted");
  // The mesh takes the map and the buffers; the cache's look-up tables are
  // let go at once.
  AMesh->TakeVertexIndexMap(FCache->IndexMap());
  FCache->ClearMaps();
  FCache->Corners.Clear();
  if (vertices->Length() > 0) {
    AMesh->SetVertexFormat(vertices->Format());
    AMesh->TakeVertexSource(vertices.release());
    AMesh->TakeIndexSource(indices.release());
    // Without normals in the file they come from the faces, as the COLLADA
    // reader makes them.
    if (!S.NormalsAvailable) AMesh->CalcSmoothNormals(cnmFastest, 0.001f, true);
    FCache->DoOnCreateMaterialRef(AMesh, FCache->DoOnCreateDefaultMaterial(AMesh));
  }
  FCache->ControlPoints[AMesh] = static_cast<Integer>(positions);
}

Int64 TFBXCache::AddCornerVertexAt(TBufferVertexTable::TCorner& ACorner, Integer APosition) {
  const auto key = static_cast<UInt32>(APosition);
  Integer* const kept = key < FPointRecords.size() ? &FPointRecords[key] : nullptr;
  const Integer record = kept ? *kept : FIndexMap.Record(key);
  size_t candidates = 0;
  bool exhausted = false;
  Int64 found = -1;
  FIndexMap.AnyVertex(record, [&](UInt32 AVertex) {
    if (++candidates > MaxCornerCandidates) {
      if (FExtraCandidates == 0) {
        exhausted = true;
        return true;
      }
      --FExtraCandidates;
    }
    const bool equal = Corners.Matches(AVertex, ACorner);
    if (equal) found = AVertex;
    return equal;
  });
  if (exhausted) return -1;
  if (found >= 0) return found;
  const UInt32 vertex = Corners.Append(ACorner);
  // A control point's first vertex: its record is kept here, and the map
  // files it for look-ups by key when the mesh takes the map.
  if (kept && record < 0)
    *kept = FIndexMap.AppendUnindexed(key, vertex);
  else
    FIndexMap.AddNewIndex(record, key, vertex);
  return vertex;
}

void TFBXCache::KeepPointRecords(size_t APoints, size_t ACorners) {
  FExtraCandidates = ACorners;
  if (FIndexMap.Count() == 0)
    FPointRecords.assign(APoints, -1);
  else
    FPointRecords.clear();
}

UInt32 TFBXCache::AddCornerVertex(TBufferVertexTable::TCorner& ACorner, Integer APosition) {
  FPointRecords.clear();
  const UInt32 vertex = Corners.FindOrAdd(ACorner);
  RecordIndex(APosition, vertex);
  return vertex;
}

}  // namespace Korvane
