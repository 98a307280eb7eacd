// The document model (settings, connections, property values, templates)
// and the models and geometry read from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include "../../../../bench/FbxGrid.h"
#include "lib/defs/DefTestHelpers.h"
#include "lib/formats/fbx/FbxTestDocs.h"
#include "platform/DeflateBits.h"
#include "platform/UnsizedStreams.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "Expect3D.h"

using namespace Korvane;
using namespace FbxTest;
using DefTest::DefinitionDigest;

namespace {

bool HasLine(const TLogCapture& ALog, const std::string& ALine) {
  for (const std::string& l : ALog.Lines())
    if (l == ALine) return true;
  return false;
}

// A triangle mesh model "Box" (id 1) with geometry (id 2).
std::vector<Node> BoxObjects(std::vector<Node> AGeometry, std::vector<Node> AModelProps = {}) {
  return {Model(1, "Box", "Mesh", std::move(AModelProps)), Geometry(2, "BoxGeo", std::move(AGeometry))};
}
std::vector<Node> BoxConnections() { return {OO(2, 1), OO(1, 0)}; }

TMeshDef* Mesh(TFBXModel* AModel, const std::string& AId) {
  return dynamic_cast<TMeshDef*>(AModel->FindChildById(AId, true));
}

// The message of the exception the load of a document raises ("(no
// error)" without one), its geometry walked as a small one is, or with the
// threads of a large one beside the walk (positions copied and checked,
// pages made resident).
std::string WalkError(std::vector<Node> AObjects, std::vector<Node> AConnections, bool AThreaded) {
  std::unique_ptr<TFBXModel> m(TFBXModel::Create(nullptr, nullptr));
  m->SetFilename("m.fbx");
  TFBXCache* cache = TFBXCache::Create();
  cache->ThreadedWalkCorners = AThreaded ? 0 : SIZE_MAX;
  const TBytes bytes = Writer(7400).Write(Document(std::move(AObjects), std::move(AConnections)));
  TBytesStream s(bytes);
  try {
    m->LoadFromStream(&s, cache);
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(no error)";
}

// The positions of a mesh's triangles, corner by corner.
std::vector<TPoint3D> TrianglePositions(TMeshDef* AMesh) {
  std::vector<TPoint3D> out;
  TIndexBuffer* ib = AMesh->IndexSource();
  for (Integer i = 0; i < ib->Length(); ++i) out.push_back(AMesh->VertexSource()->Vertices(ib->Indices(i)));
  return out;
}

// A stream of another library's making that fails with a standard
// exception instead of the system's error.
class TForeignFailingStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { throw std::length_error("vector too long"); }
  int64_t Write(const void*, int64_t) override { throw std::length_error("vector too long"); }
  int64_t Seek(int64_t, TSeekOrigin AOrigin) override { return AOrigin == soEnd ? 64 : 0; }
};

}  // namespace

TEST(FbxModelTest, FailuresOfOtherKindsLeaveAsTheSystemsError) {
  std::unique_ptr<TFBXModel> m(TFBXModel::Create(nullptr, nullptr));
  TForeignFailingStream stream;
  auto error = [](auto ACall) -> std::string {
    try {
      ACall();
    } catch (const Exception& E) {
      return E.Message();
    } catch (const std::exception& E) {
      return std::string("<other exception> ") + E.what();
    }
    return "(no error)";
  };
  EXPECT_EQ(error([&] { m->LoadFromStream(&stream, TFBXCache::Create()); }), "vector too long");
  EXPECT_EQ(error([&] { m->AddAnimationFromStream(&stream, "x.fbx", nullptr); }), "vector too long");
}

TEST(FbxModelTest, GlobalSettingsKeepTheirDefaultsAndReadWhatTheFileHolds) {
  auto m = LoadDoc({}, {});
  EXPECT_EQ(m->FUpAxis, TFBXAxis::axisY);
  EXPECT_EQ(m->FUpAxisSign, -1);
  EXPECT_EQ(m->FUnitScaleFactor, 1);
  EXPECT_EQ(m->FCustomFrameRate, -1);
  EXPECT_EQ(m->FCurrentTimeMarker, -1);

  m = LoadDoc({}, {},
              {P("UpAxis", "int", {Prop::I(-1)}), P("UpAxisSign", "int", {Prop::I(1)}),
               P("FrontAxis", "int", {Prop::I(2)}), P("UnitScaleFactor", "double", {Prop::D(2.54)}),
               P("CustomFrameRate", "double", {Prop::D(24)}), P("AmbientColor", "ColorRGB", {Prop::D(0.5), Prop::D(0.25), Prop::D(0)}),
               P("DefaultCamera", "KString", {Prop::S("Producer Perspective")}),
               P("TimeSpanStop", "KTime", {Prop::L(46186158000)})});
  EXPECT_EQ(m->FUpAxis, TFBXAxis::axisY);  // -1 keeps the default
  EXPECT_EQ(m->FUpAxisSign, 1);
  EXPECT_EQ(m->FFrontAxis, TFBXAxis::axisZ);
  EXPECT_EQ(m->FUnitScaleFactor, 2.54);
  EXPECT_EQ(m->FCustomFrameRate, 24);
  EXPECT_EQ(m->FAmbientColor.R, 0.5f);
  EXPECT_EQ(m->FAmbientColor.A, 1.0f);
  EXPECT_EQ(m->FDefaultCamera, "Producer Perspective");
  EXPECT_EQ(m->FTimeSpanStop, 46186158000);
}

TEST(FbxModelTest, ConnectionsAreKeptPerObjectInFileOrder) {
  TLogCapture log;
  auto m = LoadDoc({Object("Model", 1, "a", "Model", "Null"), Object("Model", 2, "b", "Model", "Null"),
                    Object("Material", 3, "m", "Material", "")},
                   {OO(1, 2), OO(1, 2), OP(3, 1, "Prop"), OP(3, 1, "Prop"), OO(1, 999), OP(3, 2, "Other")});
  TFBXCache* cache = m->Cache();
  TFBXNode* a = cache->NodeByHash.at(1);
  const auto* list = cache->Connections.GetConnections(a);
  ASSERT_NE(list, nullptr);
  // Both OO records (keys "0" and "1"), then the first OP record only.
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0]->Index, 0);
  EXPECT_EQ((*list)[1]->Index, 1);
  EXPECT_EQ((*list)[2]->Kind, fbxOP);
  EXPECT_EQ((*list)[2]->Index, 2);
  EXPECT_TRUE(HasLine(log, "connection \"Prop\" already exists in sub-sub-map"));
  EXPECT_EQ(cache->Connections.GetConnection(cache->NodeByHash.at(3), a, "Prop"), (*list)[2]);
  EXPECT_EQ(cache->Connections.Count(), 5u);  // the record naming id 999 is dropped
}

TEST(FbxModelTest, BadConnectionRecordsStopTheLoad) {
  const struct {
    Node Record;
    std::string Message;
  } cases[] = {
      {Node("C", {Prop::I(1), Prop::L(1), Prop::L(0)}), "invalid datatype for connection-property \"kind\""},
      {Node("C", {Prop::S("XX"), Prop::L(1), Prop::L(0)}), "unknown connection type: XX"},
      {Node("C", {Prop::S("OO"), Prop::I(1), Prop::L(0)}), "invalid datatype for connection-property \"node.1\""},
      {Node("C", {Prop::S("OO"), Prop::L(1), Prop::D(0)}), "invalid datatype for connection-property \"node.2\""},
      {Node("C", {Prop::S("OP"), Prop::L(1), Prop::L(0)}), "List index out of bounds (3)"},
      {Node("C", {Prop::S("OP"), Prop::L(1), Prop::L(0), Prop::I(0)}),
       "invalid datatype for connection-property \"propertyname\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LoadDocError({Object("Model", 1, "a", "Model", "Null")}, {c.Record}), Named(c.Message));
  EXPECT_EQ(LoadDocError({}, {Node("C", {Prop::S("OO"), Prop::L(1)})}), "(no error)");  // fewer than three: skipped

  auto missing = [](const char* ADropped) {
    std::vector<Node> top = Document({}, {});
    top.erase(std::remove_if(top.begin(), top.end(), [&](const Node& N) { return N.Name == ADropped; }), top.end());
    try {
      LoadModel(Writer(7400).Write(top));
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string("(no error)");
  };
  EXPECT_EQ(missing("Connections"), Named("failed to find \"Connections\" node in file structure"));
  EXPECT_EQ(missing("Objects"), Named("failed to find \"Objects\" node in file structure (1)"));
}

TEST(FbxModelTest, PropertyValuesFollowTheirTypeAndUnknownTypesLog) {
  TLogCapture log;
  TFBXNodeTree tree;
  Node holder("H", {}, {P("a", "KString", {Prop::S("text")}), P("b", "Lcl Scaling", {Prop::D(2), Prop::D(2), Prop::D(2)}),
                        P("c", "Compound", {Prop::I(1)}), P("d", "float", {Prop::F(1)}), P("e", "Vector3D", {Prop::D(1), Prop::D(2), Prop::D(3)}),
                        P("f", "wrong", {Prop::I(1)}), P("g", "Color", {Prop::D(1), Prop::D(0.5), Prop::D(0)})});
  TBytesStream s(Writer(7400).Write({holder}));
  TFBXNode *c, *o;
  ReadFBXFileStructure(&s, tree, false, c, o);
  const auto& ps = tree.Root->FindNodes("P")->Items;
  EXPECT_EQ(ps[0]->GetPropertyValue().AsString(), "text");
  EXPECT_EQ(ps[1]->GetPropertyValue().AsPoint(), (TPoint3D{2, 2, 2}));
  EXPECT_TRUE(ps[2]->GetPropertyValue().IsEmpty());
  EXPECT_TRUE(HasLine(log, "TFBXNode.GetPropertyValue() : unknown property type \"compound\""));
  EXPECT_TRUE(ps[3]->GetPropertyValue().IsEmpty());
  EXPECT_TRUE(HasLine(log, "TFBXModel.LoadMaterialFromNode.GetPropertyValue() : unknown property type \"float\""));
  EXPECT_EQ(ps[4]->GetPropertyValue().AsVector().W, 1.0f);
  const size_t lines = log.Lines().size();
  EXPECT_TRUE(ps[5]->GetPropertyValue().IsEmpty());
  EXPECT_EQ(log.Lines().size(), lines);  // types beginning with w log nothing
  EXPECT_EQ(ps[6]->GetPropertyValue().AsColor().G, 0.5f);
  EXPECT_THROW(ps[6]->GetPropertyValue().AsPoint(), EInvalidCast);
}

TEST(FbxModelTest, TransformValuesComeFromTheNodeThenItsTemplateWithLimits) {
  const std::vector<Node> defs = {Node("ObjectType", {Prop::S("Model")},
                                       {Node("PropertyTemplate", {Prop::S("FbxNode")},
                                             {Properties70({P("TranslationActive", "bool", {Prop::I(1)}),
                                                            P("TranslationMaxX", "double", {Prop::D(5)}),
                                                            P("Lcl Rotation", "Lcl Rotation", {Prop::D(0), Prop::D(0), Prop::D(0)}),
                                                            P("Lcl Scaling", "Lcl Scaling", {Prop::D(3), Prop::D(3), Prop::D(3)})})})})};
  auto m = LoadDoc({Model(1, "a", "Null", {P("Lcl Translation", "Lcl Translation", {Prop::D(7), Prop::D(1), Prop::D(0)})}),
                    Model(2, "b", "Null", {P("Lcl Scaling", "Lcl Scaling", {Prop::D(2), Prop::D(2), Prop::D(2)})})},
                   {OO(1, 0), OO(2, 0)}, {}, defs);
  TFBXNode* a = m->Cache()->NodeByHash.at(1);
  TFBXNode* b = m->Cache()->NodeByHash.at(2);
  EXPECT_EQ(a->LclTranslation(), (TPoint3D{5, 1, 0}));  // clamped by the template
  EXPECT_EQ(a->LclScaling(), (TPoint3D{3, 3, 3}));      // the template's
  EXPECT_EQ(b->LclScaling(), (TPoint3D{2, 2, 2}));
  b->Definition = nullptr;
  EXPECT_EQ(b->LclRotation(), (TPoint3D{0, 0, 0}));
  EXPECT_EQ(b->GeometricScaling(), (TPoint3D{1, 1, 1}));
}

TEST(FbxModelTest, LocalTransformsOrderTheirPartsAndRemapTheAxes) {
  // Translation (1, 2, 3) alone: ConvertFBXMatrix leaves the fourth row.
  auto m = LoadDoc({Model(1, "t", "Null", {P3("Lcl Translation", "Lcl Translation", 1, 2, 3)}),
                    Model(2, "tiny", "Null", {P3("Lcl Translation", "Lcl Translation", 0, 0, 0.0001)}),
                    Model(3, "s", "Null", {P3("Lcl Scaling", "Lcl Scaling", 2, 3, 4)})},
                   {OO(1, 0), OO(2, 0), OO(3, 0)});
  EXPECT_EQ(m->FindChildById("t", true)->Transform(), TMatrix3D::CreateTranslation({1, 2, 3}));
  EXPECT_EQ(m->FindChildById("tiny", true)->Transform(), TMatrix3D::Identity());
  // Scaling (2, 3, 4): the 3x3 block is remapped to (4, 2, 3) on the diagonal.
  const TMatrix3D s = m->FindChildById("s", true)->Transform();
  EXPECT_FLOAT_EQ(s.m11, 4);
  EXPECT_FLOAT_EQ(s.m22, 2);
  EXPECT_FLOAT_EQ(s.m33, 3);

  TMatrix3D in;
  for (int i = 0; i < 16; ++i) in.M[i / 4][i % 4] = static_cast<Single>(i + 1);
  const TMatrix3D out = ConvertFBXMatrix(in);
  const Single expected[16] = {11, -3, -7, 4, -9, 1, 5, 8, -10, 2, 6, 12, 13, 14, 15, 16};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out.M[i / 4][i % 4], expected[i]) << i;
}

TEST(FbxModelTest, PolygonsAreFannedAroundTheirFirstCorner) {
  // A quad and a triangle list; the end marker is the complement of the index.
  auto m = LoadDoc(BoxObjects({Vertices(GridPoints(8)), PolygonVertexIndex({0, 1, 2, -4, 4, 5, -7, 7, 4, -6}),
                               CornerNormals(10)}),
                   BoxConnections());
  TMeshDef* mesh = Mesh(m.get(), "Box");
  const std::vector<TPoint3D> p = TrianglePositions(mesh);
  auto grid = [](int I) { return TPoint3D{Single(I % 4), Single(I / 4), 0}; };
  const int corners[] = {0, 2, 1, 0, 3, 2, 4, 6, 5, 7, 5, 4};
  ASSERT_EQ(p.size(), std::size(corners));
  for (size_t i = 0; i < p.size(); ++i) EXPECT_EQ(p[i], grid(corners[i])) << i;
  // Control point -> vertices made from it.
  ASSERT_NE(mesh->VertexIndexMap(), nullptr);
  EXPECT_EQ(mesh->VertexIndexMap()->Count(), 8);
}

TEST(FbxModelTest, LayerMappingsPickTheirSourceIndex) {
  // Two triangles sharing no corner; normals and UVs tell the corners apart.
  const std::vector<double> normals = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 1, 0.5, 0.5, 0, 0, 0.5, 0.5};
  auto normalOf = [&](int I) { return TPoint3D{Single(normals[I * 3]), Single(normals[I * 3 + 1]), Single(normals[I * 3 + 2])}; };
  const struct {
    const char* What;
    Node Layer;
    int Expected[6];  // the normal of each corner
  } cases[] = {
      {"by polygon", Normals("ByPolygon", "Direct", normals), {0, 0, 0, 1, 1, 1}},
      {"by polygon vertex", Normals("ByPolygonVertex", "Direct", normals), {0, 1, 2, 3, 4, 5}},
      {"by polygon vertex, indexed", Normals("ByPolygonVertex", "IndexToDirect", normals, {5, 5, 7, 0, 1, 2}),
       {5, 5, 7, 0, 1, 2}},
      {"by vertex", Normals("ByVertice", "Direct", normals), {0, 1, 2, 3, 4, 5}},
      {"all same", Normals("AllSame", "Direct", normals), {0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    auto m = LoadDoc(BoxObjects({Vertices(GridPoints(6)), PolygonVertexIndex({0, 1, -3, 3, 4, -6}), c.Layer}),
                     BoxConnections());
    TMeshDef* mesh = Mesh(m.get(), "Box");
    TIndexBuffer* ib = mesh->IndexSource();
    // Triangle corners come in the order 0, 2, 1.
    const int order[6] = {0, 2, 1, 3, 5, 4};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(mesh->VertexSource()->Normals(ib->Indices(i)), normalOf(c.Expected[order[i]])) << i;
  }
  // UVs by vertex through their index: the normals' reference plays no part.
  auto m = LoadDoc(BoxObjects({Vertices(GridPoints(6)), PolygonVertexIndex({0, 1, -3, 3, 4, -6}),
                               Normals("ByPolygonVertex", "IndexToDirect", normals, {0, 0, 0, 0, 0, 0}),
                               UVs("ByVertex", "IndexToDirect", {0, 0, 0.25, 0.5, 0.75, 1}, {0, 0, 0, 0, 2, 1})}),
                   BoxConnections());
  TMeshDef* mesh = Mesh(m.get(), "Box");
  for (Integer i = 0; i < mesh->IndexSource()->Length(); ++i) {
    const Integer v = mesh->IndexSource()->Indices(i);
    const TPoint3D pos = mesh->VertexSource()->Vertices(v);
    const TPointF uv = mesh->VertexSource()->TexCoord0(v);
    if (pos == TPoint3D{0, 1, 0}) {
      EXPECT_EQ(uv, (TPointF{0.75f, 1}));  // control point 4
    } else if (pos == TPoint3D{1, 1, 0}) {
      EXPECT_EQ(uv, (TPointF{0.25f, 0.5f}));  // control point 5
    }
  }
}

TEST(FbxModelTest, GeometryWithoutUVsGivesNoTextureIndexAndNeedsNormals) {
  auto m = LoadDoc(BoxObjects({Vertices(GridPoints(3)), PolygonVertexIndex({0, 1, -3}), CornerNormals(3)}),
                   BoxConnections());
  TMeshDef* mesh = Mesh(m.get(), "Box");
  EXPECT_EQ(mesh->VertexSource()->Length(), 3);
  EXPECT_FALSE(mesh->VertexFormat().Contains(TVertexFormat::TexCoord0));
  EXPECT_EQ(LoadDocError(BoxObjects({PolygonVertexIndex({0, 1, -3}), CornerNormals(3)}), BoxConnections()),
            Named("\"Vertices\" node in \"Geometry\" node not found"));
  EXPECT_EQ(LoadDocError(BoxObjects({Vertices(GridPoints(3)), CornerNormals(3)}), BoxConnections()),
            Named("\"PolygonVertexIndex\" node in \"Geometry\" node not found"));
  EXPECT_EQ(LoadDocError(BoxObjects({Vertices(GridPoints(3)), Node("PolygonVertexIndex", {Prop::Da({0})}), CornerNormals(3)}),
                         BoxConnections()),
            Named("invalid data type in \"PolygonVertexIndex\" property"));
  EXPECT_EQ(LoadDocError(BoxObjects({Node("Vertices", {Prop::Ia({0})}), PolygonVertexIndex({0}), CornerNormals(3)}),
                         BoxConnections()),
            Named("invalid data type in \"Vertices\" property"));
  EXPECT_EQ(LoadDocError(BoxObjects({Vertices(GridPoints(3)), PolygonVertexIndex({0, 1, -3}),
                                     Normals("ByEdge", "Direct", {0, 0, 1})}),
                         BoxConnections()),
            Named("TFBXModel.LoadGeometryFromNode(): NormalIndex.ByEdge not supported yet"));
}

TEST(FbxModelTest, GeometryWithoutNormalsGetsThemFromItsFacesAndSaysSo) {
  // A triangle in the plane z = 0, without the normal layer and with the
  // layer but no data: both take the same road.
  const std::vector<double> points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const Node emptyLayer = LayerElement("LayerElementNormal", "ByPolygonVertex", "Direct", {});
  std::vector<TPoint3D> normals[2];
  for (int road = 0; road < 2; ++road) {
    SCOPED_TRACE(road ? "layer without data" : "no layer");
    std::vector<Node> geometry = {Vertices(points), PolygonVertexIndex({0, 1, -3})};
    if (road) geometry.push_back(emptyLayer);
    TLogCapture log;
    auto m = LoadDoc(BoxObjects(geometry), BoxConnections());
    TMeshDef* mesh = Mesh(m.get(), "Box");
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->IndexSource()->Length(), 3);
    for (Integer i = 0; i < 3; ++i) {
      const TPoint3D n = mesh->VertexSource()->Normals(mesh->IndexSource()->Indices(i));
      EXPECT_NEAR(std::fabs(n.Z), 1, 1e-5) << i;
      normals[road].push_back(n);
    }
    EXPECT_EQ(HasLine(log, "geometry \"Box\" has no \"LayerElementNormal\" - normals computed from its faces"),
              road == 0);
  }
  EXPECT_EQ(normals[0], normals[1]);
}

TEST(FbxModelTest, IndicesOutsideTheirSourceRefuseTheLoadNamingTheLayer) {
  const Node pvi = PolygonVertexIndex({0, 1, -3});
  const struct {
    const char* What;
    std::vector<Node> Geometry;
    std::string Message;
  } cases[] = {
      {"vertex", {Vertices(GridPoints(2)), pvi, CornerNormals(3)}, "index 2 outside the 2 entries of \"Vertices\""},
      {"normal", {Vertices(GridPoints(3)), pvi, CornerNormals(2)},
       "index 2 outside the 2 entries of \"LayerElementNormal\""},
      {"normal index entry", {Vertices(GridPoints(3)), pvi, Normals("ByPolygonVertex", "IndexToDirect", {0, 0, 1}, {0, 0, 1})},
       "index 1 outside the 1 entries of \"LayerElementNormal\""},
      {"normal index array", {Vertices(GridPoints(3)), pvi, Normals("ByPolygonVertex", "IndexToDirect", {0, 0, 1}, {0})},
       "index 1 outside the 1 entries of the index array of \"LayerElementNormal\""},
      {"uv", {Vertices(GridPoints(3)), pvi, CornerNormals(3), UVs("ByVertex", "Direct", {0, 0, 1, 1})},
       "index 2 outside the 2 entries of \"LayerElementUV\""},
      {"negative uv", {Vertices(GridPoints(3)), pvi, CornerNormals(3), UVs("ByVertex", "IndexToDirect", {0, 0}, {0, -1, 0})},
       "index -1 outside the 1 entries of \"LayerElementUV\""},
      {"uv index entry by corner",
       {Vertices(GridPoints(3)), pvi, CornerNormals(3), UVs("ByPolygonVertex", "IndexToDirect", {0, 0, 1, 1}, {0, 2, 1})},
       "index 2 outside the 2 entries of \"LayerElementUV\""},
      {"negative uv index entry by corner",
       {Vertices(GridPoints(3)), pvi, CornerNormals(3), UVs("ByPolygonVertex", "IndexToDirect", {0, 0}, {0, -1, 0})},
       "index -1 outside the 1 entries of \"LayerElementUV\""},
      {"uv index array by corner",
       {Vertices(GridPoints(3)), pvi, CornerNormals(3), UVs("ByPolygonVertex", "IndexToDirect", {0, 0}, {0, 0})},
       "index 2 outside the 2 entries of the index array of \"LayerElementUV\""},
      {"normal by vertex", {Vertices(GridPoints(3)), pvi, Normals("ByVertex", "Direct", {0, 0, 1, 0, 0, 1})},
       "index 2 outside the 2 entries of \"LayerElementNormal\""},
      {"normal by corner before its uv", {Vertices(GridPoints(3)), pvi, CornerNormals(1), UVs("ByPolygonVertex", "IndexToDirect", {0, 0}, {0, 5, 5})},
       "index 1 outside the 1 entries of \"LayerElementNormal\""},
      {"64-bit vertex index beyond 32 bits",
       {Vertices(GridPoints(3)), Node("PolygonVertexIndex", {Prop::La({0, 1, -(int64_t{1} << 32) - 3})}), CornerNormals(3)},
       "index 4294967298 outside the 3 entries of \"Vertices\""},
  };
  for (const bool threaded : {false, true})
    for (const auto& c : cases)
      EXPECT_EQ(WalkError(BoxObjects(c.Geometry), BoxConnections(), threaded), Named(c.Message))
          << c.What << " " << threaded;

  // 64-bit index arrays read like 32-bit ones.
  auto m = LoadDoc(BoxObjects({Vertices(GridPoints(3)), Node("PolygonVertexIndex", {Prop::La({0, 1, -3})}),
                               LayerElement("LayerElementNormal", "ByPolygonVertex", "IndexToDirect",
                                            {Node("Normals", {Prop::Da({0, 0, 1, 0, 1, 0})}),
                                             Node("NormalsIndex", {Prop::La({1, 1, 0})})})}),
                   BoxConnections());
  EXPECT_EQ(Mesh(m.get(), "Box")->VertexSource()->Normals(0), (TPoint3D{0, 1, 0}));
}

// Whichever polygon of a geometry of thousands of corners fails first fails
// the load, whether its corners or its material fail, near or far from the
// other failure, on either road; a failure while the threads beside the
// walk still work leaves nothing behind.
TEST(FbxModelTest, TheFirstPolygonThatFailsFailsTheLoadOnEitherRoad) {
  constexpr int Triangles = 3000;
  const std::string badVertex = Named("index 7 outside the 3 entries of \"Vertices\"");
  const std::string badMaterial = Named("index 5 outside the 2 entries of \"LayerElementMaterial\"");
  const struct {
    const char* What;
    int VertexAt, MaterialAt;  // the triangle failing so (-1: none)
    std::string Message;
  } cases[] = {
      {"none", -1, -1, "(no error)"},
      {"corner far on", 2000, -1, badVertex},
      {"material far on", -1, 2000, badMaterial},
      {"material shortly before a corner", 20, 10, badMaterial},
      {"material before a corner", 2000, 10, badMaterial},
      {"corner before a material", 10, 2000, badVertex},
      {"corner and material of one polygon", 1500, 1500, badVertex},
      {"material of the last polygon", -1, Triangles - 1, badMaterial},
  };
  for (const bool threaded : {false, true})
    for (const auto& c : cases) {
      std::vector<int32_t> corners, materials;
      for (int t = 0; t < Triangles; ++t) {
        corners.insert(corners.end(), {t == c.VertexAt ? 7 : 0, 1, -3});
        materials.push_back(t == c.MaterialAt ? 5 : t % 2);
      }
      std::vector<Node> objects = BoxObjects(
          {Vertices(GridPoints(3)), PolygonVertexIndex(corners), CornerNormals(3 * Triangles), MaterialLayer(materials)});
      objects.push_back(Material(10, "Red"));
      objects.push_back(Material(11, "Blue"));
      EXPECT_EQ(WalkError(objects, {OO(2, 1), OO(1, 0), OO(10, 1), OO(11, 1)}, threaded), c.Message)
          << c.What << " " << threaded;
    }
}

TEST(FbxModelTest, MaterialSlotsSplitTheMeshIntoVertexGroups) {
  std::vector<Node> objects = BoxObjects({Vertices(GridPoints(5)), PolygonVertexIndex({0, 1, -3, 0, 2, -4, 0, 3, -5}),
                                          CornerNormals(9), MaterialLayer({0, 1, 1})});
  objects.push_back(Material(10, "Red"));
  objects.push_back(Material(11, "Blue"));
  // Slots follow the connection order: Red first, then Blue.
  auto m = LoadDoc(objects, {OO(2, 1), OO(1, 0), OO(10, 1), OO(11, 1)});
  TMeshDef* mesh = Mesh(m.get(), "Box");
  EXPECT_EQ(mesh->IndexSource()->Length(), 9);
  EXPECT_EQ(mesh->Material()->Id(), "RedMat");
  auto* g0 = dynamic_cast<TVertexGroupDef*>(m->FindChildById("Box_VertexGroup0", true));
  auto* g1 = dynamic_cast<TVertexGroupDef*>(m->FindChildById("Box_VertexGroup1", true));
  ASSERT_TRUE(g0 && g1);
  EXPECT_EQ(g0->IndexSource()->Length(), 3);
  EXPECT_EQ(g1->IndexSource()->Length(), 6);
  EXPECT_EQ(g0->Material()->Reference(), m->GetMaterial("RedMat"));
  EXPECT_EQ(g1->Material()->Reference(), m->GetMaterial("BlueMat"));
  EXPECT_TRUE(mesh->RenderByVertexGroups());

  // A material index outside the slots refuses the load; a polygon beyond
  // the end of the material list joins no group.
  std::vector<Node> bad = objects;
  bad[1].Children.back() = MaterialLayer({0, 2, 1});
  EXPECT_EQ(LoadDocError(bad, {OO(2, 1), OO(1, 0), OO(10, 1), OO(11, 1)}),
            Named("index 2 outside the 2 entries of \"LayerElementMaterial\""));
  bad[1].Children.back() = MaterialLayer({0, 1});
  m = LoadDoc(bad, {OO(2, 1), OO(1, 0), OO(10, 1), OO(11, 1)});
  EXPECT_EQ(dynamic_cast<TVertexGroupDef*>(m->FindChildById("Box_VertexGroup1", true))->IndexSource()->Length(), 3);

  // One slot: no groups. No slot at all: a default material in light grey.
  m = LoadDoc(objects, {OO(2, 1), OO(1, 0), OO(10, 1)});
  EXPECT_EQ(m->FindChildById("Box_VertexGroup0", false), nullptr);
  m = LoadDoc(objects, {OO(2, 1), OO(1, 0)});
  TMaterialDef* def = m->GetMaterial("default-Box");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(Mesh(m.get(), "Box")->Material()->Reference(), def);
  EXPECT_FLOAT_EQ(def->Diffuse.R, 211.0f / 255);
}

// A geometry that one model reads gives its arrays back once its mesh is
// built (the tree keeps the nodes, their arrays empty); one that two models
// read keeps them, and both meshes get all of it; so does one whose model
// may be read twice (named like a segment). The meshes are the same either
// way.
TEST(FbxModelTest, AGeometryOfOneModelGivesItsArraysBackOnceRead) {
  const std::vector<Node> geometry = {Vertices(GridPoints(5)), PolygonVertexIndex({0, 1, -3, 0, 2, -4, 0, 3, -5}),
                                      CornerNormals(9), UVs("ByPolygonVertex", "IndexToDirect", {0, 0, 1, 0, 1, 1},
                                                            {0, 1, 2, 0, 1, 2, 0, 1, 2}),
                                      Node("Edges", {Prop::Ia({0, 1, 2, 3})})};
  auto arrays = [](TFBXModel* AModel) {
    size_t count = 0, filled = 0;
    std::function<void(TFBXNode*)> walk = [&](TFBXNode* ANode) {
      for (const TFBXProperty& p : ANode->Properties)
        if (p.IsArray()) {
          ++count;
          if (p.Count() > 0 || !p.Data.Data.empty()) ++filled;
        }
      for (TFBXNodeList& l : ANode->Nodes)
        for (auto& c : l.Items) walk(c.get());
    };
    walk(AModel->Cache()->NodeByHash.at(2));
    return std::pair{count, filled};
  };
  auto one = LoadDoc(BoxObjects(geometry), BoxConnections());
  EXPECT_EQ(arrays(one.get()), (std::pair<size_t, size_t>{6, 0}));

  std::vector<Node> named = BoxObjects(geometry);
  named.push_back(Model(4, "Box", "Null"));
  auto segment = LoadDoc(named, {OO(2, 1), OO(1, 0), OO(4, 0)});
  EXPECT_EQ(arrays(segment.get()), (std::pair<size_t, size_t>{6, 6}));

  std::vector<Node> objects = BoxObjects(geometry);
  objects.push_back(Model(3, "Copy", "Mesh"));
  auto two = LoadDoc(objects, {OO(2, 1), OO(1, 0), OO(2, 3), OO(3, 0)});
  EXPECT_EQ(arrays(two.get()), (std::pair<size_t, size_t>{6, 6}));
  for (const char* id : {"Box", "Copy"}) {
    SCOPED_TRACE(id);
    TMeshDef* mesh = Mesh(two.get(), id);
    TMeshDef* alone = Mesh(one.get(), "Box");
    ASSERT_EQ(mesh->VertexSource()->Size(), alone->VertexSource()->Size());
    EXPECT_EQ(std::memcmp(mesh->VertexSource()->Buffer(), alone->VertexSource()->Buffer(),
                          static_cast<size_t>(alone->VertexSource()->Size())),
              0);
    EXPECT_EQ(TrianglePositions(mesh), TrianglePositions(alone));
  }
}

TEST(FbxModelTest, MoreThanSixtyFourMaterialSlotsAllGetTheirGroup) {
  std::vector<int32_t> pvi, materials;
  std::vector<Node> objects;
  std::vector<Node> connections = {OO(2, 1), OO(1, 0)};
  for (int i = 0; i < 70; ++i) {
    pvi.insert(pvi.end(), {0, 1, -3});
    materials.push_back(i);
    objects.push_back(Material(100 + i, "M" + std::to_string(i)));
    connections.push_back(OO(100 + i, 1));
  }
  for (Node& n : BoxObjects({Vertices(GridPoints(3)), PolygonVertexIndex(pvi), CornerNormals(210), MaterialLayer(materials)}))
    objects.push_back(std::move(n));
  auto m = LoadDoc(objects, connections);
  auto* last = dynamic_cast<TVertexGroupDef*>(m->FindChildById("Box_VertexGroup69", true));
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Material()->Id(), "M69Mat");
}

TEST(FbxModelTest, HierarchiesBecomeMeshesAndSegments) {
  TLogCapture log;
  auto m = LoadDoc({Model(3, "Dummy", "Null"), Model(1, "Box", "Mesh"),
                    Geometry(2, "BoxGeo", {Vertices(GridPoints(3)), PolygonVertexIndex({0, 1, -3}), CornerNormals(3)}),
                    Model(4, "Box", "Mesh"), Model(5, "Line", "Line")},
                   {OO(3, 1), OO(1, 0), OO(2, 1), OO(4, 0), OO(5, 0)});
  TMeshDef* box = Mesh(m.get(), "Box");
  auto* dummy = dynamic_cast<TSegmentDef*>(m->FindChildById("Dummy", true));
  ASSERT_NE(dummy, nullptr);
  EXPECT_EQ(dummy->Id(), "Dummy_Seg");
  EXPECT_EQ(dummy->ReferenceId(), "Dummy");
  EXPECT_EQ(dummy->Owner(), box);  // the parent was read first
  EXPECT_TRUE(HasLine(log, "transform `Box` already loaded - ignored"));
  EXPECT_NE(dynamic_cast<TSegmentDef*>(m->FindChildById("Line_Seg", true)), nullptr);
}

TEST(FbxModelTest, ModelsBelowCamerasAndLightsHangFromTheNearestAncestorRead) {
  // Root (Null) > Cam (camera) > Lamp (light) > Box (mesh) > Tag (Null),
  // and Solo (Null) below a camera that hangs from nothing.
  auto m = LoadDoc({Model(3, "Root", "Null"), Model(9, "Cam", "Camera"), Model(8, "Lamp", "Light"),
                    Model(1, "Box", "Mesh"),
                    Geometry(2, "BoxGeo", {Vertices(GridPoints(3)), PolygonVertexIndex({0, 1, -3}), CornerNormals(3)}),
                    Model(5, "Tag", "Null"), Model(7, "Cam2", "Camera"), Model(6, "Solo", "Null")},
                   {OO(3, 0), OO(9, 3), OO(8, 9), OO(1, 8), OO(2, 1), OO(5, 1), OO(7, 0), OO(6, 7)});
  auto* root = dynamic_cast<TSegmentDef*>(m->FindChildById("Root", true));
  ASSERT_NE(root, nullptr);
  TMeshDef* box = Mesh(m.get(), "Box");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Owner(), root);
  EXPECT_EQ(TrianglePositions(box).size(), 3u);
  EXPECT_EQ(m->FindChildById("Tag", true)->Owner(), box);
  EXPECT_EQ(m->FindChildById("Solo", true)->Owner(), m.get());
  EXPECT_EQ(m->FindChildById("Cam", false), nullptr);
  EXPECT_EQ(m->FindChildById("Lamp", false), nullptr);
  // Cameras connected in a circle above a mesh end in an error, not a loop.
  EXPECT_EQ(LoadDocError({Model(1, "Box", "Mesh"), Model(9, "A", "Camera"), Model(8, "B", "Camera")},
                         {OO(1, 9), OO(9, 8), OO(8, 9)}),
            Named("model hierarchy deeper than " + std::to_string(MaxDefinitionNesting) + " levels"));
}

TEST(FbxModelTest, CyclesAndDeepChainsOfParentsStop) {
  EXPECT_EQ(LoadDocError({Model(1, "A", "Null"), Model(2, "B", "Null")}, {OO(1, 2), OO(2, 1)}),
            Named("transform with id \"A_Seg\" not found"));
  EXPECT_EQ(LoadDocError({Model(1, "A", "Null")}, {OO(1, 1)}), Named("transform with id \"A_Seg\" not found"));
  // A chain read from its leaf: every parent is read first, recursively.
  std::vector<Node> models;
  std::vector<Node> links;
  const int n = 1000;
  for (int i = 0; i < n; ++i) {
    models.push_back(Model(i + 1, "N" + std::to_string(i), "Null"));
    if (i > 0) links.push_back(OO(i + 1, i));
  }
  std::reverse(models.begin(), models.end());
  EXPECT_EQ(LoadDocError(models, links), Named("model hierarchy deeper than 128 levels"));
}

TEST(FbxModelTest, NegativeScalingMirrorsTheMeshAndWarns) {
  TLogCapture log;
  auto m = LoadDoc(BoxObjects({Vertices(GridPoints(3)), PolygonVertexIndex({0, 1, -3}), CornerNormals(3)},
                              {P3("Lcl Scaling", "Lcl Scaling", -1, 1, 1)}),
                   BoxConnections());
  TMeshDef* mesh = Mesh(m.get(), "Box");
  EXPECT_EQ(mesh->FaceOrientation(), TFaceOrientation::BackFace);
  EXPECT_TRUE(HasLine(log, "<WARNING> model contains negative scaling values - import not possible - fix by ResetXForm in 3DS Max!"));
  EXPECT_EQ(mesh->Transform(), ConvertFBXMatrix(TMatrix3D::CreateScaling({-1, 1, 1})) * TMatrix3D::CreateScaling({-1, 1, 1}));
}

// The quad grid of the loading benchmarks (normals per corner, UVs
// index-to-direct, three materials, compressed arrays), small: the mesh, its
// groups and index map are what the plain vertex cache makes of the same
// corners, byte for byte. Also with NaN normals at some control points: such
// a corner equals nothing, so each of its look-ups makes a vertex, also for
// the corners that serve both triangles of a quad.
// The subdivided closed surface of the same layout (texture seams at the
// box's edges, materials in patches), smooth and flat shaded, likewise.
// Also when two control points lie at the same position (a vertex made for
// one serves the other's equal corners), when one control point has many
// vertices (as a pole of a sphere has: the look-up among its own compares
// with all of them), and when one has so many that the look-up turns to a
// table midway.
TEST(FbxModelTest, QuadGridGivesWhatThePlainVertexCacheGives) {
  constexpr int side = 13;
  enum class TShape { Grid, Smooth, Flat };
  enum class TEdit { None, SharedPosition, ManyAtOnePoint, AllAtOnePoint };
  struct TCase {
    const char* Name;
    TShape Shape;
    std::vector<int> NaNPoints;
    TEdit Edit = TEdit::None;
  };
  for (const TCase& tc : {TCase{"smooth", TShape::Grid, {}}, TCase{"NaN normals", TShape::Grid, {0, 15, 16, 100}},
                          TCase{"closed surface", TShape::Smooth, {}},
                          TCase{"closed surface, flat shaded", TShape::Flat, {}},
                          TCase{"two control points at one position", TShape::Grid, {}, TEdit::SharedPosition},
                          TCase{"one control point with many vertices", TShape::Flat, {}, TEdit::ManyAtOnePoint},
                          TCase{"one control point with a vertex per quad", TShape::Flat, {}, TEdit::AllAtOnePoint}}) {
    SCOPED_TRACE(tc.Name);
    QuadGrid::TGrid grid = tc.Shape == TShape::Grid ? QuadGrid::Make(side)
                                                    : QuadGrid::MakeSphere(5, 6, 9, tc.Shape == TShape::Flat);
    for (int point : tc.NaNPoints) grid.Normals[3 * static_cast<size_t>(point) + 1] = std::nan("");
    if (tc.Edit == TEdit::SharedPosition) {
      // Point 20 becomes a copy of point 5, its corners taking point 5's
      // texture coordinate.
      for (size_t k = 0; k < 3; ++k) {
        grid.Points[3 * 20 + k] = grid.Points[3 * 5 + k];
        grid.Normals[3 * 20 + k] = grid.Normals[3 * 5 + k];
      }
      const auto of5 = std::find(grid.Corners.begin(), grid.Corners.end(), 5) - grid.Corners.begin();
      for (size_t c = 0; c < grid.Corners.size(); ++c)
        if (grid.Corners[c] == 20) grid.UVIndex[c] = grid.UVIndex[static_cast<size_t>(of5)];
    } else if (tc.Edit != TEdit::None) {
      // The first corner of the first 60 quads (or of every quad) is
      // control point 0: flat shaded, each makes a vertex of its own there.
      const size_t quads = tc.Edit == TEdit::ManyAtOnePoint ? 60 : grid.Quads.size();
      for (size_t q = 0; q < quads; ++q) grid.Corners[4 * q] = 0;
    }
    auto m = LoadModel(FbxGrid::Document(grid));

    TObjectPtr<TVertexCache> cache(TVertexCache::Create());
    auto singles = [](const std::vector<double>& AValues) {
      return std::vector<Single>(AValues.begin(), AValues.end());
    };
    cache->SetPositionSource(singles(grid.Points));
    std::vector<double> normals;
    for (size_t c = 0; c < grid.Corners.size(); ++c)
      for (size_t k = 0; k < 3; ++k) normals.push_back(grid.Normal(c, k));
    cache->SetNormalSource(singles(normals));
    cache->SetTextureSource(0, singles(grid.UVs), false);
    std::vector<TVertexData> vertices;
    std::vector<TTriangleIndex> triangles;
    std::vector<std::vector<TTriangleIndex>> groups(QuadGrid::Materials);
    for (size_t q = 0; q < grid.Quads.size(); ++q) {
      TPolygonID polygon(4);
      for (size_t k = 0; k < 4; ++k) {
        TVertexID& id = polygon[k];
        id.Position = grid.Corners[4 * q + k];
        id.Normal = static_cast<Integer>(4 * q + k);
        id.Binormal = id.Tangent = -1;
        id.Textures.Count = 1;
        id.Textures.Indices[0] = grid.UVIndex[4 * q + k];
      }
      const size_t before = triangles.size();
      cache->AddPolygon(0, polygon, vertices, triangles, TVertexOrder::CCW);
      auto& group = groups[static_cast<size_t>(grid.Quads[q])];
      group.insert(group.end(), triangles.begin() + static_cast<std::ptrdiff_t>(before), triangles.end());
    }
    TObjectPtr<TMeshDef> expected(TMeshDef::Create(nullptr));
    expected->AddVertices(vertices, 0, static_cast<Integer>(vertices.size()));
    expected->AddIndices(std::span<const TTriangleIndex>(triangles), 0, static_cast<Integer>(triangles.size()), 0);

    auto bytes = [](const Byte* AData, Integer ASize) { return std::vector<Byte>(AData, AData + ASize); };
    TMeshDef* mesh = Mesh(m.get(), "Grid");
    // Each corner of a NaN point makes a vertex of its own, those serving two
    // triangles two. On the smooth closed surface each texture coordinate
    // names one control point, so a vertex is made per texture coordinate;
    // flat shaded, one per corner.
    Integer made = tc.Shape == TShape::Grid     ? (side + 1) * (side + 1)
                   : tc.Shape == TShape::Smooth ? static_cast<Integer>(grid.UVs.size() / 2)
                                                : static_cast<Integer>(grid.Corners.size());
    if (tc.Edit != TEdit::None) made = static_cast<Integer>(vertices.size());
    for (int point : tc.NaNPoints) {
      const int x = point % (side + 1), y = point / (side + 1);
      // Quads around the point: the one it starts (corner 0, two look-ups),
      // the one to its left (corner 1), below-left (corner 2, two), below (3).
      const int uses = (x < side && y < side ? 2 : 0) + (x > 0 && y < side ? 1 : 0) + (x > 0 && y > 0 ? 2 : 0) +
                       (x < side && y > 0 ? 1 : 0);
      made += uses - 1;
    }
    ASSERT_EQ(mesh->VertexSource()->Length(), made);
    EXPECT_EQ(mesh->VertexSource()->Format(), expected->VertexSource()->Format());
    EXPECT_EQ(bytes(mesh->VertexSource()->Buffer(), mesh->VertexSource()->Size()),
              bytes(expected->VertexSource()->Buffer(), expected->VertexSource()->Size()));
    ASSERT_EQ(mesh->IndexSource()->Length(), static_cast<Integer>(6 * grid.Quads.size()));
    EXPECT_EQ(bytes(mesh->IndexSource()->Buffer(), mesh->IndexSource()->Size()),
              bytes(expected->IndexSource()->Buffer(), expected->IndexSource()->Size()));
    std::map<UInt32, std::vector<UInt32>> map, expectedMap;
    for (const auto& pair : *mesh->VertexIndexMap()) map[pair.Key] = pair.Value;
    for (const auto& pair : cache->IndexMap()) expectedMap[pair.Key] = pair.Value;
    EXPECT_EQ(map, expectedMap);

    EXPECT_EQ(mesh->Material()->Reference(), m->GetMaterial("Mat0Mat"));
    for (int g = 0; g < QuadGrid::Materials; ++g) {
      SCOPED_TRACE(g);
      auto* group = dynamic_cast<TVertexGroupDef*>(m->FindChildById("Grid_VertexGroup" + std::to_string(g), true));
      ASSERT_TRUE(group);
      EXPECT_EQ(group->Material()->Reference(), m->GetMaterial("Mat" + std::to_string(g) + "Mat"));
      ASSERT_NE(group->Material()->Reference(), nullptr);
      std::vector<Integer> indices, expectedIndices;
      for (Integer i = 0; i < group->IndexSource()->Length(); ++i) indices.push_back(group->IndexSource()->Indices(i));
      for (const TTriangleIndex& t : groups[static_cast<size_t>(g)])
        for (UInt32 v : t) expectedIndices.push_back(static_cast<Integer>(v));
      EXPECT_EQ(indices, expectedIndices);
    }
  }
}

namespace {

// A model loaded with compressed arrays of at least AArriving bytes
// arriving while its meshes are built, and the pages of every mesh made
// resident ahead of its walk.
std::unique_ptr<TFBXModel> LoadArriving(TStream* AStream, size_t AArriving) {
  std::unique_ptr<TFBXModel> m(TFBXModel::Create(nullptr, nullptr));
  m->SetFilename("m.fbx");
  TFBXCache* cache = TFBXCache::Create();
  cache->ArrivingArrayBytes = AArriving;
  cache->ThreadedWalkCorners = 0;
  m->LoadFromStream(AStream, cache);
  return m;
}

}  // namespace

// Grids of the loading benchmarks' layout give exactly the definitions the
// reader has always made of them (digests of earlier, independently checked
// loads): a faster reader may not change a bit of the result.
TEST(FbxModelTest, QuadGridDefinitionsStayBitForBit) {
  struct TCase {
    const char* Name;
    TBytes Bytes;
    uint64_t Digest;
  };
  // The open grids, closed subdivided surfaces (flat shaded, or smooth;
  // texture seams, materials in patches over the whole surface), and flat
  // shaded spheres of meridians and parallels (poles of 4 or 64 corners,
  // materials in turn per quad, texture coordinates shuffled).
  for (const TCase& c :
       std::vector<TCase>{{"grid 1", FbxGrid::Document(1), 0xf09aea046ecaa72full},
                          {"grid 7", FbxGrid::Document(7), 0x7e6f0ca7af0ef9eaull},
                          {"grid 40", FbxGrid::Document(40), 0x325faff9512a069eull},
                          {"sphere 1", FbxGrid::SphereDocument(1, 1, 1), 0xc154ff403277a038ull},
                          {"sphere 5", FbxGrid::SphereDocument(5, 6, 9), 0x91ce02e0cb408879ull},
                          {"sphere 5 smooth", FbxGrid::SphereDocument(5, 6, 9, false), 0xbe02f81272fc333dull},
                          {"sphere 24", FbxGrid::SphereDocument(24, 24, 35), 0xd42583f1ea3a737full},
                          {"uv sphere 8", FbxGrid::UVSphereDocument(8, 5), 0x8d28f93333d69b38ull},
                          {"uv sphere 128", FbxGrid::UVSphereDocument(128, 9), 0x062c8a280de6964aull}}) {
    SCOPED_TRACE(c.Name);
    const TBytes& bytes = c.Bytes;
    auto m = LoadModel(bytes);
    EXPECT_EQ(DefinitionDigest(m.get()), c.Digest) << std::hex << DefinitionDigest(m.get());
    // A file is mapped rather than read: the same definitions.
    const std::string path = (std::filesystem::temp_directory_path() /
                              (std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-grid" +
                               std::to_string(bytes.size()) + ".fbx"))
                                 .string();
    TFile::WriteAllBytes(path, bytes);
    std::unique_ptr<TFBXModel> fromFile(TFBXModel::Create(nullptr, nullptr));
    fromFile->SetFilename("m.fbx");
    {
      TFileStream stream(path, fmOpenRead);
      fromFile->LoadFromStream(&stream, TFBXCache::Create());
      EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size()));
    }
    EXPECT_EQ(DefinitionDigest(fromFile.get()), c.Digest);
    // Every compressed array arriving while the meshes are built, mapped
    // from the file and from memory: the same definitions.
    {
      TFileStream stream(path, fmOpenRead);
      EXPECT_EQ(DefinitionDigest(LoadArriving(&stream, 1).get()), c.Digest);
    }
    std::filesystem::remove(path);
    TBytesStream memory(bytes);
    auto arrived = LoadArriving(&memory, 1);
    EXPECT_EQ(DefinitionDigest(arrived.get()), c.Digest);
    if (std::thread::hardware_concurrency() >= 2) {
      EXPECT_GE(arrived->Cache()->Arrivals.size(), 2u);
    }
  }
}

// A file reads from any stream that reads, whether or not it can tell its
// size or go back to its start: the same definitions.
TEST(FbxModelTest, FilesReadFromStreamsThatCannotTellTheirSize) {
  const TBytes bytes = FbxGrid::Document(7);
  const uint64_t digest = DefinitionDigest(LoadModel(bytes).get());
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    kind.Through(bytes, [&](TStream* S) {
      std::unique_ptr<TFBXModel> m(TFBXModel::Create(nullptr, nullptr));
      m->SetFilename("m.fbx");
      m->LoadFromStream(S, TFBXCache::Create());
      EXPECT_EQ(digest, DefinitionDigest(m.get()));
    });
  }
}

// A model load leaves the largest arrays arriving while it builds the
// meshes. Whatever fails, it raises what it raises when every array is
// inflated as its node is read: the first failing array in file order,
// before anything that failed after it, read or not. Arrays, large or
// small, in codes zlib refuses fail with zlib's error on either road.
TEST(FbxModelTest, ArraysArrivingWhileTheMeshesAreBuiltFailAsWhenInflatedAtOnce) {
  constexpr size_t triangles = 20000;
  std::vector<int32_t> pvi;
  std::vector<double> normals, filler(100000);
  for (size_t t = 0; t < triangles; ++t) {
    pvi.insert(pvi.end(), {0, 1, -3});
    for (int k = 0; k < 3; ++k) normals.insert(normals.end(), {0, static_cast<double>(t % 7) * 0.1, 1});
  }
  for (size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<double>(i % 4093);
  const auto count = static_cast<uint32_t>(normals.size());
  const Prop good = Prop::Da(normals, true);
  Prop damaged = good;
  damaged.Payload.back() ^= 0x5A;  // the stream's checksum
  const Prop shortOne = Prop::Array('d', count + 3, normals.data(), normals.size() * 8, true);
  const Prop beyond = Prop::Array('d', count - 3, normals.data(), normals.size() * 8, true);
  const Prop smallGood = Prop::Da({1, 2, 3, 4}, true);
  const std::vector<double> four{1, 2, 3, 4};
  const Prop smallShort = Prop::Array('d', 5, four.data(), 32, true);
  const std::string shortMessage = "compressed FBX array shorter than its element count";

  // The normals and the filler are the large compressed arrays: they arrive
  // (from 1024 bytes), and the small arrays around them are inflated as
  // their node is read, or all arrive (from 1 byte).
  // Texture indices, one per corner, read by the walk as they arrive.
  std::vector<int32_t> uvIndices(pvi.size());
  for (size_t i = 0; i < uvIndices.size(); ++i) uvIndices[i] = static_cast<int32_t>(i * 7919 % 4);
  const Prop goodUVIndex = Prop::Ia(uvIndices, true);
  Prop damagedUVIndex = goodUVIndex;
  damagedUVIndex.Payload.back() ^= 0x5A;
  auto document = [&](const Prop& ANormals, const Prop& AEdges = Prop::Da({1, 2, 3, 4}, true),
                      const Prop& ATail = Prop::Da({1, 2, 3, 4}, true), int32_t AFirstCorner = 0,
                      bool AConnected = true, const Prop* AUVIndex = nullptr) {
    std::vector<int32_t> corners = pvi;
    corners[0] = AFirstCorner;
    std::vector<Node> geometry{Vertices(GridPoints(3)),
                               Node("Edges", {AEdges}),
                               PolygonVertexIndex(corners),
                               LayerElement("LayerElementNormal", "ByPolygonVertex", "Direct",
                                            {Node("Normals", {ANormals})}),
                               Node("Filler", {Prop::Da(filler, true)}),
                               Node("Tail", {ATail})};
    if (AUVIndex)
      geometry.push_back(LayerElement("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
                                      {Node("UV", {Prop::Da({0, 0, 1, 0, 1, 1, 0, 1})}), Node("UVIndex", {*AUVIndex})}));
    std::vector<Node> connections = BoxConnections();
    if (!AConnected) connections.erase(connections.begin());
    return Writer(7400).Write(Document(BoxObjects(std::move(geometry)), std::move(connections)));
  };
  auto loadError = [](const TBytes& ABytes, size_t AArriving) {
    try {
      TBytesStream s(ABytes);
      LoadArriving(&s, AArriving);
    } catch (const Exception& E) {
      return E.Message();
    }
    return std::string("(no error)");
  };
  // Arrays in codes zlib refuses: a block that leaves code words unused,
  // the checksum holding for the values a lenient reading gives.
  const auto refused = [](DeflateBits::TUnusedWords AKind, const std::vector<double>& AValues) {
    const std::string bytes(reinterpret_cast<const char*>(AValues.data()), AValues.size() * sizeof(double));
    const TBytes packed = DeflateBits::ZlibStream(DeflateBits::UnusedWordsDeflate(AKind, bytes), bytes);
    Prop p{'d', {}};
    Prop::Put(p.Payload, static_cast<uint32_t>(AValues.size()));
    Prop::Put(p.Payload, uint32_t{1});
    Prop::Put(p.Payload, static_cast<uint32_t>(packed.size()));
    Append(p.Payload, packed.data(), packed.size());
    return p;
  };
  struct TCase {
    std::string What;
    TBytes Bytes;
    std::string Message;
  };
  std::vector<TCase> cases = {
      {"all well", document(good), "(no error)"},
      {"damaged normals", document(damaged), "incorrect data check"},
      {"normals short of their count", document(shortOne), shortMessage},
      {"normals beyond their count", document(beyond),
       Format("Decompressed data exceeds the limit of %d bytes", {static_cast<int64_t>((count - 3) * 8)})},
      {"damaged normals, and a corner beyond the vertices", document(damaged, smallGood, smallGood, 7),
       "incorrect data check"},
      {"a corner beyond the vertices", document(good, smallGood, smallGood, 7),
       "index 7 outside the 3 entries of \"Vertices\""},
      {"a short array before damaged normals", document(damaged, smallShort), shortMessage},
      {"damaged normals before a short array", document(damaged, smallGood, smallShort), "incorrect data check"},
      {"damaged normals of a geometry no model reads", document(damaged, smallGood, smallGood, 0, false),
       "incorrect data check"},
      {"texture indices", document(good, smallGood, smallGood, 0, true, &goodUVIndex), "(no error)"},
      {"damaged texture indices", document(good, smallGood, smallGood, 0, true, &damagedUVIndex),
       "incorrect data check"},
  };
  for (const DeflateBits::TRefusal& r : DeflateBits::Refusals) {
    cases.push_back({std::string("normals in ") + r.Name, document(refused(r.Kind, normals)), r.ZlibMessage});
    cases.push_back({std::string("a small array in ") + r.Name, document(good, refused(r.Kind, four)), r.ZlibMessage});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const std::string expected = c.Message == "(no error)" ? c.Message : Named(c.Message);
    EXPECT_EQ(loadError(c.Bytes, SIZE_MAX), expected);
    EXPECT_EQ(loadError(c.Bytes, 1024), expected);
    EXPECT_EQ(loadError(c.Bytes, 1), expected);
  }
}
