// The COLLADA model: geometries, their sources, inputs and primitives.
#include "lib/formats/collada/Korvane.DAE.Internal.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"
#include "platform/rtl/Strings.h"

namespace Korvane {

using namespace DAEDetail;

namespace {

using TSources = std::vector<std::unique_ptr<TDAEVertexSource>>;

const TDAEVertexSource* FindVertexSource(const TSources& ASources, std::string_view AUrl) {
  for (const auto& s : ASources)
    if (SameText("#" + s->Id, AUrl) || SameText(s->Id, AUrl)) return s.get();
  return nullptr;
}

[[noreturn]] void Unsupported(std::string_view ASemantic) {
  throw Exception(Format("unsupported input semantic type <%s>", {std::string(ASemantic)}));
}

bool SemanticMode(const std::string& ASemantic, TSourceMode& AMode) {
  static const std::pair<const char*, TSourceMode> table[] = {
      {"NORMAL", TSourceMode::Normal},     {"BINORMAL", TSourceMode::BiNormal}, {"TANGENT", TSourceMode::Tangent},
      {"TEXCOORD", TSourceMode::TexCoord}, {"COLOR", TSourceMode::Color},
  };
  for (const auto& [name, mode] : table)
    if (ASemantic == name) {
      AMode = mode;
      return true;
    }
  return false;
}

TSourceSemantic& Entry(TSourceSemantics& AInputs, TSourceMode AMode) { return AInputs[static_cast<size_t>(AMode)]; }
const TSourceSemantic& Entry(const TSourceSemantics& AInputs, TSourceMode AMode) {
  return AInputs[static_cast<size_t>(AMode)];
}

// The largest offset over the entries (an entry with sets: its sets'), plus 1.
Int64 InputStride(const TSourceSemantics& AInputs) {
  Int64 largest = 0;
  for (const TSourceSemantic& e : AInputs) {
    if (!e.FMultiple.empty()) {
      for (const TSourceSemantic& s : e.FMultiple) largest = std::max<Int64>(largest, s.FOffset);
    } else {
      largest = std::max<Int64>(largest, e.FOffset);
    }
  }
  return largest + 1;
}

// How many entries a source holds for a semantic (points, coordinate
// pairs with the source's stride, colours).
Int64 SourceEntries(const TDAEVertexSource* ASource, TSourceMode AMode) {
  const auto n = static_cast<Int64>(ASource->Data.size());
  switch (AMode) {
    case TSourceMode::TexCoord:
      return n >= 2 ? (n - 2) / std::max<Int64>(ASource->Stride, 1) + 1 : 0;
    case TSourceMode::Color:
      return n / 4;
    default:
      return n / 3;
  }
}

// Builds the corner tuples of one primitive from its index list P.
class TCornerReader {
 public:
  TCornerReader(const TSourceSemantics& AInputs, const TSourceSemantics& AVertexInputs, const std::vector<Integer>& P,
                bool AWithSets)
      : FInputs(AInputs), FVertexInputs(AVertexInputs), FP(P), FWithSets(AWithSets), FStride(InputStride(AInputs)) {}

  Int64 Stride() const { return FStride; }

  // Corner c of the primitive whose first index is at ABase.
  TVertexID Corner(Int64 ABase, Int64 ACorner) const {
    TVertexID id;
    id.Position = 0;
    id.Normal = -1;
    id.Binormal = -1;
    id.Tangent = -1;
    id.SmoothGroup = -1;
    const Int64 start = ABase + ACorner * FStride;
    const Integer vertexOffset = Entry(FInputs, TSourceMode::Vertex).FOffset;
    for (int m = 0; m < SourceModeCount; ++m) {
      const auto mode = static_cast<TSourceMode>(m);
      const bool multi = mode == TSourceMode::TexCoord || mode == TSourceMode::Color;
      if (multi && !FWithSets) continue;
      const TSourceSemantic& e = FInputs[static_cast<size_t>(m)];
      const TSourceSemantic& v = FVertexInputs[static_cast<size_t>(m)];
      // Semantics declared in <vertices> share the VERTEX input's index;
      // texture coordinates and colours there count as set 0 when the
      // primitive declares none of them.
      if (v.FSource && (!multi || !e.FSource))
        Set(id, mode, v.FSource, Index(start + vertexOffset), multi ? 0 : -1);
      if (!e.FMultiple.empty()) {
        for (const TSourceSemantic& s : e.FMultiple)
          if (s.FSource) Set(id, mode, s.FSource, Index(start + s.FOffset), s.FSetId);
      } else if (e.FSource && !multi) {
        Set(id, mode, e.FSource, Index(start + e.FOffset), e.FSetId);
      }
    }
    return id;
  }

 private:
  Integer Index(Int64 AAt) const {
    // Callers check the primitive's count against P first; this guards
    // the offsets of single inputs.
    if (AAt < 0 || AAt >= static_cast<Int64>(FP.size()))
      throw Exception(Format("index position %d outside the %d indices of <p>",
                             {AAt, static_cast<Int64>(FP.size())}));
    return FP[static_cast<size_t>(AAt)];
  }

  static void Set(TVertexID& AId, TSourceMode AMode, const TDAEVertexSource* ASource, Integer AIndex, Integer ASet) {
    if (AIndex < 0 || AIndex >= SourceEntries(ASource, AMode))
      throw Exception(Format("index %d outside the %d entries of source \"%s\"",
                             {AIndex, SourceEntries(ASource, AMode), ASource->Id}));
    switch (AMode) {
      case TSourceMode::Vertex:
        AId.Position = AIndex;
        break;
      case TSourceMode::Normal:
        AId.Normal = AIndex;
        break;
      case TSourceMode::BiNormal:
        AId.Binormal = AIndex;
        break;
      case TSourceMode::Tangent:
        AId.Tangent = AIndex;
        break;
      case TSourceMode::TexCoord:
        if (ASet < 0 || ASet >= TVertexCache::TextureChannels) return;
        AId.Textures.Indices[ASet] = AIndex;
        if (AId.Textures.Count < ASet + 1) AId.Textures.Count = static_cast<ShortInt>(ASet + 1);
        break;
      case TSourceMode::Color:
        if (ASet < 0 || ASet >= TVertexCache::ColorChannels) return;
        AId.Colors.Indices[ASet] = AIndex;
        if (AId.Colors.Count < ASet + 1) AId.Colors.Count = static_cast<ShortInt>(ASet + 1);
        break;
    }
  }

  const TSourceSemantics& FInputs;
  const TSourceSemantics& FVertexInputs;
  const std::vector<Integer>& FP;
  bool FWithSets;
  Int64 FStride;
};

}  // namespace

void TDAEModel::LoadGeometries(const TDAEElement& ALibrary) {
  for (const TDAEElement geometry : ALibrary.Children("geometry")) AddMesh(LoadGeometry(geometry));
}

TDAEMesh* TDAEModel::LoadGeometry(const TDAEElement& AGeometry) {
  TObjectPtr<TDAEMesh> mesh(TDAEMesh::Create(this));
  mesh->SetId(std::string(AGeometry.Attribute("id")));
  mesh->SetName(std::string(AGeometry.Attribute("name")));
  const TDAEElement meshElement = AGeometry.Child("mesh");

  TSources sources;
  for (const TDAEElement s : meshElement.Children("source")) {
    auto source = std::make_unique<TDAEVertexSource>();
    source->Id = s.Attribute("id");
    const TDAEElement accessor = s.Child("technique_common").Child("accessor");
    source->Stride = accessor.Stride();
    if (source->Stride < 1)
      throw Exception(Format("invalid accessor stride %d in source \"%s\"", {source->Stride, source->Id}));
    source->Data = ParseFloatList(s.Child("float_array").Text());
    if (accessor.HasChildElements())
      for (const TDAEElement param : accessor.Children("param")) source->Params.emplace_back(param.Attribute("name"));
    sources.push_back(std::move(source));
  }

  TSourceSemantics vertexInputs;
  for (const TDAEElement input : meshElement.Child("vertices").Children("input")) {
    const std::string semantic = UpperCase(input.Attribute("semantic"));
    const TDAEVertexSource* source = FindVertexSource(sources, input.Attribute("source"));
    TSourceMode mode;
    if (semantic == "POSITION") {
      mode = TSourceMode::Vertex;
    } else if (!SemanticMode(semantic, mode)) {
      Unsupported(input.Attribute("semantic"));
    }
    TSourceSemantic& e = Entry(vertexInputs, mode);
    e.FUsed = true;
    e.FSource = source;
    if (mode == TSourceMode::TexCoord || mode == TSourceMode::Color) {
      e.FOffset = -1;
      if (e.FMultiple.empty()) e.FMultiple.resize(1);
      e.FMultiple[0].FSource = source;
    }
  }

  using TLoader = TMeshDef* (TDAEModel::*)(TDAEMesh*, const TDAEElement&, const TSourceSemantics&, const TSources&,
                                           Integer, bool);
  const std::pair<const char*, TLoader> kinds[] = {{"polygons", &TDAEModel::LoadPolygons},
                                                   {"triangles", &TDAEModel::LoadTriangles},
                                                   {"polylist", &TDAEModel::LoadPolylist}};
  for (const auto& [name, loader] : kinds) {
    const TDAEElementList primitives = meshElement.Children(name);
    if (primitives.IsEmpty()) continue;
    for (Integer i = 0; i < primitives.Count(); ++i)
      (this->*loader)(mesh.get(), primitives[i], vertexInputs, sources, i, primitives.Count() > 1);
    break;
  }
  return mesh.release();
}

void TDAEModel::ReadPrimitiveInputs(const TDAEElement& APrimitive, const TSources& ASources,
                                    TSourceSemantics& AInputs) {
  for (const TDAEElement input : APrimitive.Children("input")) {
    const std::string semantic = UpperCase(input.Attribute("semantic"));
    if (semantic == "TEXTANGENT") continue;
    const TDAEVertexSource* source = FindVertexSource(ASources, input.Attribute("source"));
    const Integer offset = input.Offset();
    if (offset < 0) throw Exception(Format("negative input offset %d", {offset}));
    TSourceMode mode;
    if (semantic == "VERTEX") {
      mode = TSourceMode::Vertex;
    } else if (!SemanticMode(semantic, mode)) {
      Unsupported(input.Attribute("semantic"));
    }
    TSourceSemantic& e = Entry(AInputs, mode);
    e.FUsed = true;
    e.FSource = source;
    if (mode != TSourceMode::TexCoord && mode != TSourceMode::Color) {
      e.FOffset = offset;
      continue;
    }
    const Integer set = input.Set();
    const Integer channels =
        mode == TSourceMode::TexCoord ? TVertexCache::TextureChannels : TVertexCache::ColorChannels;
    if (set < 0 || set >= channels)
      throw Exception(Format("input set %d of <%s> outside 0..%d", {set, semantic, channels - 1}));
    e.FOffset = -1;
    if (static_cast<Integer>(e.FMultiple.size()) < set + 1) e.FMultiple.resize(static_cast<size_t>(set) + 1);
    TSourceSemantic& s = e.FMultiple[static_cast<size_t>(set)];
    s.FUsed = true;
    s.FSource = source;
    s.FOffset = offset;
    s.FSetId = set;
  }
}

TVertexCache* TDAEModel::CreateVertexCache(const TSourceSemantics& APrimitiveInputs,
                                           const TSourceSemantics& AVertexInputs) {
  TObjectPtr<TVertexCache> cache(TVertexCache::Create());
  cache->SetUseBuffersAsArray(true);
  for (int m = 0; m < SourceModeCount; ++m) {
    const TSourceSemantic* e = APrimitiveInputs[static_cast<size_t>(m)].FSource ? &APrimitiveInputs[static_cast<size_t>(m)]
                               : AVertexInputs[static_cast<size_t>(m)].FSource ? &AVertexInputs[static_cast<size_t>(m)]
                                                                                 : nullptr;
    if (!e) continue;
    switch (static_cast<TSourceMode>(m)) {
      case TSourceMode::Vertex:
        cache->SetPositionSource(e->FSource->Data);
        break;
      case TSourceMode::Normal:
        cache->SetNormalSource(e->FSource->Data);
        break;
      case TSourceMode::BiNormal:
        cache->SetBiNormalSource(e->FSource->Data);
        break;
      case TSourceMode::Tangent:
        cache->SetTangentSource(e->FSource->Data);
        break;
      case TSourceMode::TexCoord:
        for (size_t i = 0; i < e->FMultiple.size() && i < TVertexCache::TextureChannels; ++i)
          if (const TDAEVertexSource* s = e->FMultiple[i].FSource)
            cache->SetTextureSource(static_cast<Integer>(i), s->Data, s->ConvertToUVCoordinates(), s->Stride);
        break;
      case TSourceMode::Color:
        for (size_t i = 0; i < e->FMultiple.size() && i < TVertexCache::ColorChannels; ++i)
          if (const TDAEVertexSource* s = e->FMultiple[i].FSource)
            cache->SetColorSource(static_cast<Integer>(i), s->Data);
        break;
    }
  }
  return cache.release();
}

TMeshDef* TDAEModel::PrimitiveTarget(TDAEMesh* AMesh, const TDAEElement& APrimitive, Integer AIndex, bool AMultiple,
                                     bool AVertexGroup) {
  TMeshDef* target = AMesh;
  if (AMultiple) {
    const std::string id = Format("%s_%d", {AMesh->Id(), AIndex});
    const std::string name = Format("%s_%d", {AMesh->Name(), AIndex});
    if (AVertexGroup) {
      TDAEVertexGroup* group = TDAEVertexGroup::Create(AMesh);
      group->SetId(id);
      group->SetName(name);
      target = group;
    } else {
      TDAEMesh* sub = TDAEMesh::Create(this);
      sub->SetId(id);
      sub->SetName(name);
      target = sub;
    }
    AMesh->AddMesh(target);
  }
  if (!target->Material()) target->SetMaterial(TMaterialRefDef::Create());
  target->Material()->SetId(std::string(APrimitive.Attribute("material")));
  return target;
}

TMeshDef* TDAEModel::LoadTriangles(TDAEMesh* AMesh, const TDAEElement& APrimitive,
                                   const TSourceSemantics& AVertexInputs, const TSources& ASources, Integer AIndex,
                                   bool AMultiple) {
  TSourceSemantics inputs;
  ReadPrimitiveInputs(APrimitive, ASources, inputs);
  TObjectPtr<TVertexCache> cache(CreateVertexCache(inputs, AVertexInputs));
  TMeshDef* target = PrimitiveTarget(AMesh, APrimitive, AIndex, AMultiple, false);
  const std::vector<Integer> p = ParseIntegerList(APrimitive.Child("p").Text());
  const TCornerReader reader(inputs, AVertexInputs, p, true);
  const Int64 count = APrimitive.Count();
  const Int64 stride = reader.Stride();
  if (count < 0 || count * 3 * stride > static_cast<Int64>(p.size()))
    throw Exception(Format("<triangles> count %d needs %d indices, <p> holds %d",
                           {count, count * 3 * stride, static_cast<Int64>(p.size())}));
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> triangles;
  Int64 base = 0;
  for (Int64 i = 0; i < count; ++i) {
    const TTriangleID triangle{reader.Corner(base, 0), reader.Corner(base, 1), reader.Corner(base, 2)};
    cache->AddTriangle(0, triangle, vertices, triangles, TVertexOrder::CCW);
    base += 3 * stride;
  }
  target->AddVertices(vertices, 0, static_cast<Integer>(vertices.size()));
  target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);
  target->AddVertexIndexMap(&cache->IndexMap(), 0);
  return target;
}

TMeshDef* TDAEModel::LoadPolylist(TDAEMesh* AMesh, const TDAEElement& APrimitive,
                                  const TSourceSemantics& AVertexInputs, const TSources& ASources, Integer AIndex,
                                  bool AMultiple) {
  TSourceSemantics inputs;
  ReadPrimitiveInputs(APrimitive, ASources, inputs);
  TObjectPtr<TVertexCache> cache(CreateVertexCache(inputs, AVertexInputs));
  TMeshDef* target = PrimitiveTarget(AMesh, APrimitive, AIndex, AMultiple, AMultiple);
  const std::vector<Integer> p = ParseIntegerList(APrimitive.Child("p").Text());
  const std::vector<Integer> vcount = ParseIntegerList(APrimitive.Child("vcount").Text());
  const TCornerReader reader(inputs, AVertexInputs, p, true);
  const Int64 count = APrimitive.Count();
  const Int64 stride = reader.Stride();
  if (count < 0 || count > static_cast<Int64>(vcount.size()))
    throw Exception(Format("<polylist> count %d exceeds the %d entries of <vcount>",
                           {count, static_cast<Int64>(vcount.size())}));
  Int64 corners = 0;
  for (Int64 i = 0; i < count; ++i) {
    if (vcount[static_cast<size_t>(i)] < 0)
      throw Exception(Format("negative corner count %d in <vcount>", {vcount[static_cast<size_t>(i)]}));
    corners += vcount[static_cast<size_t>(i)];
  }
  if (corners * stride > static_cast<Int64>(p.size()))
    throw Exception(Format("<polylist> needs %d indices, <p> holds %d", {corners * stride, static_cast<Int64>(p.size())}));

  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> triangles;
  TPolygonID polygon;
  Int64 base = 0;
  for (Int64 i = 0; i < count; ++i) {
    const Int64 n = vcount[static_cast<size_t>(i)];
    // Fewer than three corners make no face.
    if (n >= 3) {
      polygon.clear();
      for (Int64 c = 0; c < n; ++c) polygon.push_back(reader.Corner(base, c));
      cache->AddPolygon(0, polygon, vertices, triangles, TVertexOrder::CCW);
    }
    base += n * stride;
  }

  if (auto* group = dynamic_cast<TDAEVertexGroup*>(target)) {
    const Integer v = AMesh->VertexSource() ? AMesh->VertexSource()->Length() : 0;
    AMesh->AppendVertices(vertices, 0, static_cast<Integer>(vertices.size()));
    const std::span<const TTriangleIndex> tris(triangles);
    group->AddIndices(tris, 0, static_cast<Integer>(triangles.size()), -v);
    AMesh->AppendIndices(tris, 0, static_cast<Integer>(triangles.size()), -v);
    // The map of this list's vertices, which start at v in the parent: the
    // group's own, and merged into the parent's (two lists may share a
    // position, which then maps to vertices of both).
    group->AddVertexIndexMap(&cache->IndexMap(), v);
    if (!AMesh->VertexIndexMap()) {
      AMesh->AddVertexIndexMap(&cache->IndexMap(), v);
    } else {
      for (const auto& pair : cache->IndexMap())
        for (UInt32 index : pair.Value)
          AMesh->VertexIndexMap()->AddIndex(static_cast<Integer>(pair.Key), static_cast<Integer>(index) + v);
    }
  } else {
    target->AddVertices(vertices, 0, static_cast<Integer>(vertices.size()));
    target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);
    target->AddVertexIndexMap(&cache->IndexMap(), 0);
  }
  if (!vertices.empty()) {
    const TVertexDataFlags flags = vertices.front().Flags;
    if (flags.Contains(TVertexDataFlag::CalcNormals)) target->CalcSmoothNormals(cnmFastest, 0.001f, true);
    if (flags.Contains(TVertexDataFlag::CalcTangents)) target->CalcTangentBinormals(false);
    if (flags.Contains(TVertexDataFlag::CalcTexCoords)) target->CalcTextureCoordinates();
  }
  return target;
}

TMeshDef* TDAEModel::LoadPolygons(TDAEMesh* AMesh, const TDAEElement& APrimitive,
                                  const TSourceSemantics& AVertexInputs, const TSources& ASources, Integer AIndex,
                                  bool AMultiple) {
  TSourceSemantics inputs;
  ReadPrimitiveInputs(APrimitive, ASources, inputs);
  TObjectPtr<TVertexCache> cache(CreateVertexCache(inputs, AVertexInputs));
  TMeshDef* target = PrimitiveTarget(AMesh, APrimitive, AIndex, AMultiple, false);
  std::vector<TVertexData> vertices;
  std::vector<TTriangleIndex> triangles;
  for (const TDAEElement pElement : APrimitive.Children("p")) {
    const std::vector<Integer> p = ParseIntegerList(pElement.Text());
    const TCornerReader reader(inputs, AVertexInputs, p, false);
    // A polygon with fewer than three corners makes no face.
    if (static_cast<Int64>(p.size()) < 3 * reader.Stride()) continue;
    const TTriangleID triangle{reader.Corner(0, 0), reader.Corner(0, 1), reader.Corner(0, 2)};
    cache->AddTriangle(0, triangle, vertices, triangles, TVertexOrder::CCW);
  }
  if (!vertices.empty()) {
    target->AddVertices(vertices, 0, static_cast<Integer>(vertices.size()));
    target->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);
  }
  target->AddVertexIndexMap(&cache->IndexMap(), 0);
  return target;
}

}  // namespace Korvane
