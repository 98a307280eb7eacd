// The COLLADA reader on small documents written for one behaviour each.
#include <gtest/gtest.h>
#include <algorithm>

#include <random>
#include <regex>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "../../../../bench/ColladaGrid.h"
#include "DAETestHelpers.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "platform/UnsizedStreams.h"
#include "platform/rtl/Log.h"

using namespace Korvane;
using namespace DAETest;

namespace {

// The cast yields null when the child at AIndex is of another class, and the tests use the result
// without a check, so AIndex must name a geometry that was read into a TDAEMesh. The pointer is a
// raw one and is used while the test still holds the model.
TDAEMesh* MeshAt(TDAEModel* AModel, int AIndex) {
  return dynamic_cast<TDAEMesh*>(AModel->Children()->Items(AIndex));
}

// ANodes may hold several sibling nodes, or a chain of nested ones, since the text is put as it
// stands between the tags of a single visual scene.
std::string Scene(const std::string& ANodes) {
  return "<library_visual_scenes><visual_scene id='s'>" + ANodes + "</visual_scene></library_visual_scenes>";
}

// A stream of another library's making that fails with a standard
// exception instead of the system's error.
class TForeignFailingStream : public TStream {
 public:
  // Throws an exception that does not derive from the library's own Exception, so a caller that
  // catches Exception alone would let it through. The message is the text the test later expects
  // to find in the converted error.
  int64_t Read(void*, int64_t) override { throw std::length_error("vector too long"); }
  int64_t Write(const void*, int64_t) override { throw std::length_error("vector too long"); }
  // Seeking to the end answers 64 and other seeks answer 0, so the stream looks like one that
  // holds 64 bytes. A reader that asks for the size first does not take it for an empty stream.
  int64_t Seek(int64_t, TSeekOrigin AOrigin) override { return AOrigin == soEnd ? 64 : 0; }
};

}  // namespace

// --- document and asset ----------------------------------------------------------------

TEST(DAEDocument, RefusesWhatIsNoColladaDocument) {
  // Text that is not well-formed XML and well-formed XML with another root element must end in the
  // same error class, so a caller needs to handle EDAEDocumentError alone for both.
  EXPECT_THROW(Read("<notxml"), EDAEDocumentError);
  EXPECT_THROW(Read("<?xml version='1.0'?><scene/>"), EDAEDocumentError);
  // No DTD or external entity is ever loaded: an entity that names a file
  // stays unexpanded text.
  const std::string file = TPath::Combine(TPath::GetTempPath(), "dae-entity-" + std::to_string(::getpid()));
  // The file holds a word that the reader would recognise as an exporter. Were the entity &x;
  // replaced by the file's content, the authoring tool would read "Maya" and Exporter would be
  // Maya, so the Unknown expected below proves that the file was not pulled in.
  TFile::WriteAllText(file, "Maya");
  TObjectPtr<TDAEModel> m = Read("<?xml version='1.0'?><!DOCTYPE COLLADA [<!ENTITY x SYSTEM 'file://" + file +
                                 "'>]><COLLADA><asset><contributor><authoring_tool>&x;</authoring_tool>"
                                 "</contributor></asset></COLLADA>");
  EXPECT_EQ(m->Exporter(), TDAEExporter::Unknown);
  // The checks before this are EXPECT and not ASSERT, so the temporary file is still removed when
  // the exporter comes out differently.
  DeleteFile(file);
}

TEST(DAEDocument, FailuresOfOtherKindsLeaveAsTheSystemsError) {
  TObjectPtr<TDAEModel> m(TDAEModel::Create());
  TForeignFailingStream stream;
  // The standard exception has to come out as the library's Exception with its message unchanged.
  // Loading and adding an animation are separate entry points, so the conversion is checked for
  // each of them.
  EXPECT_EQ(ErrorOf<Exception>([&] { m->LoadFromStream(&stream, "x.dae", Options()); }), "vector too long");
  EXPECT_EQ(ErrorOf<Exception>([&] { m->AddAnimationFromStream(&stream, "x.dae"); }), "vector too long");
}

TEST(DAEDocument, NamespacePrefixesAndAbsentElementsReadAlike) {
  // Every element carries the prefix "c:", and the namespace is that of version 1.5. The asset is
  // still understood, so elements have to be matched by their local names. "Maya 2019" also shows
  // that the tool's name is recognised with a version behind it.
  const std::string prefixed =
      "<?xml version='1.0'?><c:COLLADA xmlns:c='http://www.collada.org/2008/03/COLLADASchema' version='1.5.0'>"
      "<c:asset><c:contributor><c:authoring_tool>Maya 2019</c:authoring_tool></c:contributor>"
      "<c:up_axis>Z_UP</c:up_axis></c:asset></c:COLLADA>";
  TObjectPtr<TDAEModel> m = Read(prefixed);
  EXPECT_EQ(m->Exporter(), TDAEExporter::Maya);
  EXPECT_EQ(m->UpAxis(), TDAEUpAxisType::Z);
  // No library at all: nothing, and no animation although asked for.
  TObjectPtr<TDAEModel> empty = Read(Doc(""));
  // A library that is absent leaves its list null, not empty, so code that walks a model has to
  // test the pointer before it asks for a count.
  EXPECT_EQ(empty->Children(), nullptr);
  EXPECT_EQ(empty->Animations(), nullptr);
  EXPECT_EQ(empty->Lights(), nullptr);
}

// Each row gives the content of one <asset> and what must come of it. "z_up" in small letters is
// not recognised and gives Y, so the comparison minds case. An empty <contributor/> is enough for
// the axis to be read. Without a contributor the axis is not read either: Z_UP gives X there, and
// the exporter comes out as ThreeDStudioMax instead of Unknown.
TEST(DAEDocument, AssetNeedsAContributor) {
  struct {
    const char* Asset;
    TDAEExporter Exporter;
    TDAEUpAxisType Axis;
  } cases[] = {
      {"<contributor><authoring_tool>3ds Max 9</authoring_tool></contributor><up_axis>Z_UP</up_axis>",
       TDAEExporter::ThreeDStudioMax, TDAEUpAxisType::Z},
      {"<contributor><authoring_tool>Blender</authoring_tool></contributor><up_axis>z_up</up_axis>",
       TDAEExporter::Unknown, TDAEUpAxisType::Y},
      {"<contributor/><up_axis>X_UP</up_axis>", TDAEExporter::Unknown, TDAEUpAxisType::X},
      {"<up_axis>Z_UP</up_axis>", TDAEExporter::ThreeDStudioMax, TDAEUpAxisType::X},
  };
  for (const auto& c : cases) {
    // Each row is read into a model of its own, so no value of an earlier asset can carry over to
    // the next one.
    TObjectPtr<TDAEModel> m = Read(Doc(std::string("<asset>") + c.Asset + "</asset>"));
    EXPECT_EQ(m->Exporter(), c.Exporter) << c.Asset;
    EXPECT_EQ(m->UpAxis(), c.Axis) << c.Asset;
  }
}

TEST(DAEDocument, OnlyTheFirstLibraryOfAKindIsRead) {
  // No library: nothing, and no animation although animations are asked for.
  TObjectPtr<TDAEModel> empty = Read(Doc(""));
  // Accepts a null list as well as an empty one, since this check is about there being no children
  // and not about how their absence is told.
  EXPECT_EQ(empty->Children() ? empty->Children()->Count() : 0, 0);
  EXPECT_EQ(empty->CurrentAnimation(), nullptr);
  EXPECT_EQ(empty->Animations(), nullptr);
  // A second library of the same kind with a geometry "h". Were the libraries merged, the model
  // would have two children instead of the single "g".
  const std::string second = "<library_geometries><geometry id='h'><mesh/></geometry></library_geometries>";
  TObjectPtr<TDAEModel> m = Read(Doc(QuadGeometry("<triangles count='1'><input semantic='VERTEX' source='#g-v'/>"
                                                  "<p>0 1 2</p></triangles>") +
                                     second));
  // ASSERT stops the test here when the count differs, so Items(0) below is not asked of an empty
  // list.
  ASSERT_EQ(m->Children()->Count(), 1);
  EXPECT_EQ(m->Children()->Items(0)->Id(), "g");
}

TEST(DAENodes, EveryJointWithoutAJointParentStartsAnArmature) {
  // The inner node "a1" has no type attribute and still becomes a joint because its parent is one.
  // It does not start an armature of its own. The second node is a sibling of "a" and so has no
  // joint above it, which gives the second armature.
  TObjectPtr<TDAEModel> m = Read(Doc("<library_visual_scenes><visual_scene>"
                                     "<node id='a' type='JOINT'><node id='a1' sid='s1'/></node>"
                                     "<node type='JOINT'/></visual_scene></library_visual_scenes>"));
  ASSERT_NE(m->Armatures(), nullptr);
  ASSERT_EQ(m->Armatures()->Count(), 2);
  EXPECT_EQ(m->Armatures()->Items(0)->Id(), "Armature1");
  EXPECT_EQ(m->Armatures()->Items(1)->Id(), "Armature2");
  // The child of a joint is a joint of the same armature, named by its sid;
  // a joint node without sid, name or id gives a joint without an id.
  EXPECT_EQ(m->Armatures()->Items(0)->Root()->Id(), "a");
  // "a1" has both an id and a sid, and the sid is the name it is found by. Its parent has no sid,
  // so its root is named by the id "a". Code that looks up joints has to follow the same order.
  EXPECT_NE(m->FindJointById("s1"), nullptr);
  ASSERT_NE(m->Armatures()->Items(1)->Root(), nullptr);
  EXPECT_EQ(m->Armatures()->Items(1)->Root()->Id(), "");
}

TEST(DAEDocument, EnumerationAliasesAreKnownWhileTheModuleRuns) {
  // EnumValue takes the alias with its two-letter prefix and gives the number, while EnumName
  // gives the plain name without the prefix. A spelling that is not registered gives -1, as
  // "smBiNormal" with its capital N does.
  EXPECT_EQ(TypeInfo<TDAEExporter>()->EnumValue("deMaya"), 1);
  EXPECT_EQ(TypeInfo<TQzPhongMapMode>()->EnumValue("mpTransparency"), 8);
  EXPECT_EQ(TypeInfo<TSourceMode>()->EnumValue("smTexCoord"), 4);
  EXPECT_EQ(TypeInfo<TSourceMode>()->EnumValue("smBiNormal"), -1);
  EXPECT_EQ(TypeInfo<TDAEExporter>()->EnumName(1), "Maya");
}

// --- nodes and transformations ---------------------------------------------------------

TEST(DAENodes, TransformationsApplyByKindNotDocumentOrder) {
  const std::string geometry = QuadGeometry("<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                                            "<p>0 1 2</p></triangles>");
  // The same two transformations in both orders. Rotation comes first and translation second
  // whatever the document says. Were document order followed, one of the two would translate
  // first, taking (1,0,0) to (2,2,3) and then turning it to (-2,2,3), which the checks below
  // refuse.
  for (const char* order : {"<rotate>0 0 1 90</rotate><translate>1 2 3</translate>",
                            "<translate>1 2 3</translate><rotate>0 0 1 90</rotate>"}) {
    TObjectPtr<TDAEModel> m =
        Read(Doc(geometry + Scene(std::string("<node id='n'>") + order + "<instance_geometry url='#g'/></node>")));
    const TMatrix3D t = MeshAt(m.get(), 0)->Transform();
    // Points are row vectors here and stand on the left of the matrix, so the product applies the
    // node's transformation to the point. The expected result is (1,3,3).
    const TPoint3D p = TPoint3D{1, 0, 0} * t;
    EXPECT_NEAR(p.X, 1, 1e-5) << order;  // (1,0,0) turned to (0,1,0), then moved
    EXPECT_NEAR(p.Y, 3, 1e-5) << order;
    EXPECT_NEAR(p.Z, 3, 1e-5) << order;
  }
  // A matrix replaces both; COLLADA's fourth column is the translation.
  TObjectPtr<TDAEModel> m = Read(Doc(geometry + Scene("<node id='n'><rotate>0 0 1 90</rotate><translate>1 2 3</translate>"
                                                      "<matrix>1 0 0 5 0 1 0 6 0 0 1 7 0 0 0 1</matrix>"
                                                      "<instance_geometry url='#g'/></node>")));
  // The matrix alone moves (1,0,0) by (5,6,7) to (6,6,7). Had the rotation been kept in front of
  // it, the point would have become (5,7,7), and the separate translation would have shifted the
  // result further.
  const TPoint3D p = TPoint3D{1, 0, 0} * MeshAt(m.get(), 0)->Transform();
  EXPECT_NEAR(p.X, 6, 1e-5);
  EXPECT_NEAR(p.Y, 6, 1e-5);
  EXPECT_NEAR(p.Z, 7, 1e-5);
}

TEST(DAENodes, ReferencedNodesPlaceTheirMeshesThroughTheReference) {
  const std::string geometry = QuadGeometry("<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                                            "<p>0 1 2</p></triangles>");
  // The referenced node carries a translation of its own, (0,0,1). The node "a" that refers to it
  // adds (10,0,0), so the mesh's origin must land at (10,0,1): the transformations along the path
  // through the reference are combined.
  const std::string library = "<library_nodes><node id='part'><translate>0 0 1</translate>"
                              "<instance_geometry url='#g'/></node></library_nodes>";
  // The url ends in "skeleton" and names no node: the rest names it.
  TObjectPtr<TDAEModel> m = Read(Doc(geometry + library +
                                     Scene("<node id='a'><translate>10 0 0</translate>"
                                           "<instance_node url='#partskeleton'/></node>")));
  const TPoint3D p = TPoint3D{0, 0, 0} * MeshAt(m.get(), 0)->Transform();
  EXPECT_NEAR(p.X, 10, 1e-5);
  EXPECT_NEAR(p.Z, 1, 1e-5);
  // The library's node comes first in AllNodes and the scene's "a" second. The reference makes
  // "part" a child of "a", which is its single child here.
  EXPECT_EQ(m->AllNodes()[1]->Children().size(), 1u);
  // A reference that names no node ends the load. The error repeats the url with its "#" as the
  // document wrote it.
  EXPECT_EQ(ErrorOf<EDAEError>([&] { Read(Doc(Scene("<node id='a'><instance_node url='#none'/></node>"))); }),
            Named("Mesh-ID #none nicht gefunden. Datei ist beschädigt."));
}

TEST(DAENodes, CyclicReferencesAndDeepNestingEndInsteadOfRecursingForever) {
  // A node that instances itself, and two that instance each other.
  TObjectPtr<TDAEModel> m = Read(Doc(Scene("<node id='a'><instance_node url='#a'/></node>"
                                           "<node id='b'><instance_node url='#c'/></node>"
                                           "<node id='c'><instance_node url='#b'/></node>")));
  // The references are resolved to the three nodes already there and add none of their own. The
  // count would grow if each reference were followed into a fresh copy, and with cycles that would
  // not end.
  EXPECT_EQ(m->AllNodes().size(), 3u);
  // Real files nest 65 levels; thousands are refused.
  auto nested = [](int ADepth) {
    // Builds one chain of ADepth nodes: all opening tags first, then as many closing ones. Putting
    // the closing tag behind each opening one would give siblings and test no depth at all.
    std::string s;
    for (int i = 0; i < ADepth; ++i) s += "<node>";
    for (int i = 0; i < ADepth; ++i) s += "</node>";
    return Doc(Scene(s));
  };
  EXPECT_EQ(Read(nested(300))->AllNodes().size(), 300u);
  // One level beyond the limit must raise the reader's own error. The depth is taken from
  // MaxDAENodeDepth, so the test follows the constant when it changes.
  EXPECT_THROW(Read(nested(MaxDAENodeDepth + 1)), EDAEError);
}

TEST(DAENodes, ExternalDocumentsAreLoadedOncePerFile) {
  // The process id in the name keeps the folders of test processes that run at the same time
  // apart.
  const std::string folder = TPath::Combine(TPath::GetTempPath(), "dae-external-" + std::to_string(::getpid()));
  TDirectory::CreateDirectory(folder);
  // "far" refers back to "main.dae#a", which itself refers to "far", so the cycle runs across two
  // files. Loading has to end although each document names the other.
  const std::string other = Doc(QuadGeometry("<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                                             "<p>0 1 2</p></triangles>") +
                                Scene("<node id='far'><instance_geometry url='#g'/>"
                                      // refers back to the first document
                                      "<instance_node url='main.dae#a'/></node>"));
  TFile::WriteAllText(TPath::Combine(folder, "other.dae"), other);
  const std::string main = Doc(Scene("<node id='a'><instance_node url='other.dae#far'/></node>"
                                     "<node id='b'><instance_node url='other.dae#far'/></node>"));
  TFile::WriteAllText(TPath::Combine(folder, "main.dae"), main);
  // This model is loaded from a file and not from text, because the relative names "other.dae" and
  // "main.dae" need a folder to be looked up in.
  TObjectPtr<TDAEModel> m(TDAEModel::Create());
  m->LoadFromFile(TPath::Combine(folder, "main.dae"), Options());
  ASSERT_EQ(m->Models().size(), 1u);
  // Both references give the very same node object and not two copies of it, so a change made
  // through one parent is seen through the other.
  EXPECT_EQ(m->AllNodes()[0]->Children().front(), m->AllNodes()[1]->Children().front());
  // A document that cannot be found fails the whole load instead of leaving out the node that
  // refers to it.
  EXPECT_THROW(Read(Doc(Scene("<node id='a'><instance_node url='missing.dae#x'/></node>"))), EDAEError);
  TDirectory::Delete(folder, true);
}

// --- geometry --------------------------------------------------------------------------

TEST(DAEGeometry, PrimitiveKindsAndSubMeshes) {
  const std::string tri = "<triangles count='1' material='m'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                          "<p>0 1 2</p></triangles>";
  const std::string poly = "<polylist count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                           "<vcount>4</vcount><p>0 1 2 3</p></polylist>";
  // Triangles win over polylists; one element fills the geometry itself.
  TObjectPtr<TDAEModel> one = Read(Doc(QuadGeometry(poly + tri)));
  TDAEMesh* mesh = MeshAt(one.get(), 0);
  EXPECT_EQ(mesh->Id(), "g");
  EXPECT_EQ(mesh->Name(), "quad");
  EXPECT_EQ(IndexCount(mesh), 3);
  EXPECT_EQ(mesh->Material()->Id(), "m");
  EXPECT_EQ(mesh->Children(), nullptr);
  // Two give sub-meshes "g_0" and "g_1".
  TObjectPtr<TDAEModel> two = Read(Doc(QuadGeometry(tri + tri)));
  mesh = MeshAt(two.get(), 0);
  ASSERT_EQ(mesh->Children()->Count(), 2);
  EXPECT_EQ(mesh->Children()->Items(0)->Id(), "g_0");
  EXPECT_EQ(mesh->Children()->Items(1)->Id(), "g_1");
  EXPECT_EQ(dynamic_cast<TDAEMesh*>(mesh->Children()->Items(1))->Name(), "quad_1");
  // A polygon of four corners fans into two triangles, in a <polylist> as
  // in <polygons>, where a <p> of fewer than three corners makes none.
  TObjectPtr<TDAEModel> fan = Read(Doc(QuadGeometry(poly)));
  EXPECT_EQ(IndexCount(MeshAt(fan.get(), 0)), 6);
  // The second <p> has two corners and adds nothing, so the result is the 6 indices of the first
  // one: four corners give two triangles of three indices.
  TObjectPtr<TDAEModel> polygons = Read(Doc(QuadGeometry(
      "<polygons count='1'><input semantic='VERTEX' source='#g-v' offset='0'/><p>0 1 2 3</p><p>0 1</p></polygons>")));
  EXPECT_EQ(IndexCount(MeshAt(polygons.get(), 0)), 6);
}

TEST(DAEGeometry, PolygonsReadEveryCornerWithTexturesAndColoursAsPolylistsDo) {
  const std::string sources =
      "<source id='g-uv'><float_array count='8'>0 0 0.5 0 0.5 0.5 0 0.5</float_array>"
      "<technique_common><accessor stride='2'/></technique_common></source>"
      "<source id='g-c'><float_array count='12'>1 0 0 0 1 0 0 0 1 1 1 1</float_array>"
      "<technique_common><accessor stride='3'/></technique_common></source>";
  // Three inputs at offsets 0, 1 and 2 make each corner take three numbers from <p>. In "0 0 0 1 1
  // 1" the first corner uses entry 0 of every source and the second corner entry 1.
  const std::string inputs = "<input semantic='VERTEX' source='#g-v' offset='0'/>"
                             "<input semantic='TEXCOORD' source='#g-uv' offset='1' set='0'/>"
                             "<input semantic='COLOR' source='#g-c' offset='2' set='0'/>";
  // The second polygon again has fewer than three corners. It must leave no vertices behind
  // either, which is why the vertex count is checked against 4 as well as the index count against
  // 6.
  TObjectPtr<TDAEModel> polygons = Read(Doc(QuadGeometry(
      "<polygons count='2'>" + inputs + "<p>0 0 0 1 1 1 2 2 2 3 3 3</p><p>0 0 0 1 1 1</p></polygons>", sources)));
  TObjectPtr<TDAEModel> polylist = Read(Doc(QuadGeometry(
      "<polylist count='1'>" + inputs + "<vcount>4</vcount><p>0 0 0 1 1 1 2 2 2 3 3 3</p></polylist>", sources)));
  TDAEMesh* a = MeshAt(polygons.get(), 0);
  TDAEMesh* b = MeshAt(polylist.get(), 0);
  ASSERT_EQ(VertexCount(a), 4);
  ASSERT_EQ(IndexCount(a), 6);
  // Every corner's texture coordinate and colour, and the whole quad.
  TVertexBuffer* v = a->VertexSource();
  for (Integer i = 0; i < 4; ++i) {
    const TPoint3D p = v->Vertices(i);
    // The texture source holds 0, 0.5, 0.5 and 0 as first values, half the X of the position with
    // the same index. The check therefore holds whatever order the vertices were put in, as long
    // as each one kept its own coordinate.
    EXPECT_FLOAT_EQ(v->TexCoord0(i).X, p.X / 2) << i;
    // An RGB colour is read as opaque, so a colour that was read is not 0 even where a channel is.
    // A 0 here would mean that the corner got no colour.
    EXPECT_NE(v->Color0(i), 0u) << i;
  }
  // The same vertices and triangles as the <polylist> (which computes
  // normals afterwards, <polygons> does not).
  ASSERT_EQ(VertexCount(b), 4);
  ASSERT_EQ(IndexCount(b), 6);
  TVertexBuffer* w = b->VertexSource();
  for (Integer i = 0; i < 4; ++i) {
    EXPECT_EQ(v->Vertices(i), w->Vertices(i)) << i;
    EXPECT_EQ(v->TexCoord0(i), w->TexCoord0(i)) << i;
    EXPECT_EQ(v->Color0(i), w->Color0(i)) << i;
  }
  // Compares the index bytes as they lie in the buffers, so the order of the triangles and the
  // corner each one starts with have to match too, not just the set of triangles.
  EXPECT_EQ(0, std::memcmp(a->IndexSource()->Buffer(), b->IndexSource()->Buffer(),
                           static_cast<size_t>(a->IndexSource()->Size())));
}

TEST(DAEGeometry, PointSourcesFollowTheirAccessorsStride) {
  // Positions four values apart (the fourth a weight to skip), normals six.
  auto geometry = [](const std::string& AStride, const std::string& AParams, const std::string& AValues) {
    // The array declares count='0' although values follow: for this source the reader goes by the
    // values it finds, as the "9 values" in an error below shows. The normals lie six values
    // apart, with 7 7 7 as filler, so entry 0 is (0,0,1) and entry 1 is (0,1,0).
    return "<library_geometries><geometry id='g'><mesh>"
           "<source id='g-pos'><float_array count='0'>" + AValues + "</float_array>"
           "<technique_common><accessor stride='" + AStride + "'>" + AParams + "</accessor></technique_common></source>"
           "<source id='g-n'><float_array count='12'>0 0 1 7 7 7 0 1 0 7 7 7</float_array>"
           "<technique_common><accessor stride='6'/></technique_common></source>"
           "<vertices id='g-v'><input semantic='POSITION' source='#g-pos'/></vertices>"
           "<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
           "<input semantic='NORMAL' source='#g-n' offset='1'/><p>0 0 1 1 2 1</p></triangles>"
           "</mesh></geometry></library_geometries>";
  };
  const std::string xyz = "<param name='X'/><param name='Y'/><param name='Z'/>";
  // With a stride of 4 the points are (0,0,0), (1,0,0) and (1,1,0), and each 9 is passed over. A
  // reader that stepped by three would put a 9 into a position, outside the range from 0 to 1
  // checked below.
  TObjectPtr<TDAEModel> m = Read(Doc(geometry("4", xyz, "0 0 0 9 1 0 0 9 1 1 0 9")));
  TVertexBuffer* v = MeshAt(m.get(), 0)->VertexSource();
  ASSERT_EQ(v->Length(), 3);
  for (Integer i = 0; i < 3; ++i) {
    const TPoint3D p = v->Vertices(i);
    EXPECT_TRUE(p.X >= 0 && p.X <= 1 && p.Y >= 0 && p.Y <= 1 && p.Z == 0) << i;
    // The corner at the origin reads normal 0, the others normal 1.
    EXPECT_EQ(v->Normals(i), p == TPoint3D() ? (TPoint3D{0, 0, 1}) : (TPoint3D{0, 1, 0})) << i;
  }
  // Each row breaks one rule of the accessor: the stride must cover its params, must not exceed
  // the number of values, and the last point must be complete. In the third row ten values at
  // stride 4 hold points at 0 and 4, and the one at 8 has two values left, so there are two
  // entries and index 2 is refused.
  struct {
    const char* Stride;
    std::string Params;
    const char* Values;
    const char* Error;
  } cases[] = {
      {"2", xyz, "0 0 0 1 0 0 1 1 0", "accessor stride 2 of source \"g-pos\" is below its 3 params"},
      {"2147483647", xyz, "0 0 0 1 0 0 1 1 0", "accessor stride 2147483647 of source \"g-pos\" exceeds its 9 values"},
      // A point needs three values: the third index is past the last one.
      {"4", xyz, "0 0 0 9 1 0 0 9 1 1", "index 2 outside the 2 entries of source \"g-pos\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf<Exception>([&] { Read(Doc(geometry(c.Stride, c.Params, c.Values))); }), Named(c.Error))
        << c.Stride;
}

TEST(DAEGeometry, HugeCountsAndOffsetsAreCheckedWithoutWrapping) {
  // A corner takes as many indices as the largest offset plus one, here 2^31. The expected texts
  // name 9223372036854775807, the largest signed 64-bit number, because the needed count is capped
  // there. In the polylist it is about 3 times 2^62, which is also beyond that limit. Wrapped
  // products could look small enough to pass the comparison with the 3 indices that <p> holds.
  struct {
    const char* Primitive;
    const char* Error;
  } cases[] = {
      // 1431655766 triangles of 3 corners 2^31 indices apart: 2^63 + 2^32.
      {"<triangles count='1431655766'><input semantic='VERTEX' source='#g-v' offset='2147483647'/>"
       "<p>0 1 2</p></triangles>",
       "<triangles> count 1431655766 needs 9223372036854775807 indices, <p> holds 3"},
      {"<polylist count='3'><input semantic='VERTEX' source='#g-v' offset='2147483647'/>"
       "<vcount>2147483647 2147483647 2147483647</vcount><p>0 1 2</p></polylist>",
       "<polylist> needs 9223372036854775807 indices, <p> holds 3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf<Exception>([&] { Read(Doc(QuadGeometry(c.Primitive))); }), Named(c.Error)) << c.Primitive;
}

TEST(DAEGeometry, InputsWithOffsetsAndSets) {
  const std::string sources =
      "<source id='g-n'><float_array count='3'>0 0 1</float_array>"
      "<technique_common><accessor stride='3'/></technique_common></source>"
      "<source id='g-uv'><float_array count='4'>0.25 0.25 0.75 0.75</float_array>"
      "<technique_common><accessor stride='2'><param name='S'/><param name='T'/></accessor></technique_common></source>";
  // Each corner takes a position, a normal and a texture coordinate. The second corner "1 0 1"
  // pairs position 1 with the one normal and with texture coordinate 1, so inputs may use
  // different indices at the same corner.
  TObjectPtr<TDAEModel> m = Read(Doc(QuadGeometry(
      "<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
      "<input semantic='NORMAL' source='#g-n' offset='1'/>"
      "<input semantic='TEXCOORD' source='#g-uv' offset='2' set='0'/>"
      "<p>0 0 0 1 0 1 2 0 1</p></triangles>",
      sources)));
  TDAEMesh* mesh = MeshAt(m.get(), 0);
  ASSERT_EQ(VertexCount(mesh), 3);
  TVertexBuffer* v = mesh->VertexSource();
  // The source has a single normal and every corner refers to it, so this does not depend on which
  // corner became vertex 0.
  EXPECT_EQ(v->Normals(0), (TPoint3D{0, 0, 1}));
  // S and T params: v flipped.
  EXPECT_FLOAT_EQ(v->TexCoord0(0).Y, 0.75f);
}

TEST(DAEGeometry, ColoursFollowTheirAccessorsStride) {
  // Exporters write RGB colours (stride 3): each is opaque, and index 2 of
  // three colours is inside the source.
  struct {
    // The three rows hold the same red, green and blue at strides 3, 4 and 5, so the result must
    // not change. At stride 3 the last colour starts at value 6 and ends with value 8, the last of
    // nine. Asking for a fourth value would refuse it. At stride 5 each 9 is filler.
    const char* Stride;
    const char* Values;
    TAlphaColor Third;
  } cases[] = {{"3", "1 0 0 0 1 0 0 0 1", 0xFF0000FFu},
               {"4", "1 0 0 1 0 1 0 1 0 0 1 1", 0xFF0000FFu},
               {"5", "1 0 0 1 9 0 1 0 1 9 0 0 1 1 9", 0xFF0000FFu}};
  for (const auto& c : cases) {
    const std::string colours = std::string("<source id='g-c'><float_array count='0'>") + c.Values +
                                "</float_array><technique_common><accessor stride='" + c.Stride +
                                "'/></technique_common></source>";
    TObjectPtr<TDAEModel> m = Read(Doc(QuadGeometry("<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                                                    "<input semantic='COLOR' source='#g-c' offset='1' set='0'/>"
                                                    "<p>0 0 1 1 2 2</p></triangles>",
                                                    colours)));
    TVertexBuffer* v = MeshAt(m.get(), 0)->VertexSource();
    ASSERT_EQ(v->Length(), 3) << c.Stride;
    // The CCW corner order makes the source's third corner the second vertex.
    EXPECT_EQ(v->Color0(1), c.Third) << c.Stride;
  }
}

TEST(DAEGeometry, BadIndicesAndCountsAreRefused) {
  // The refusals name the document.
  struct {
    // Each row breaks one rule on an otherwise plain quad: index range, number of indices, sign of
    // an offset, length of <vcount>, range of a set, and known semantic. The quad has four
    // positions, so 4 is the first index outside. Sets run from 0 to 31, so 32 is the first
    // refused.
    const char* Primitive;
    std::string Error;
  } cases[] = {
      {"<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/><p>0 1 4</p></triangles>",
       Named("index 4 outside the 4 entries of source \"g-pos\"")},
      {"<triangles count='2'><input semantic='VERTEX' source='#g-v' offset='0'/><p>0 1 2</p></triangles>",
       Named("<triangles> count 2 needs 6 indices, <p> holds 3")},
      {"<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='-1'/><p>0 1 2</p></triangles>",
       Named("negative input offset -1")},
      {"<polylist count='2'><input semantic='VERTEX' source='#g-v' offset='0'/><vcount>3</vcount>"
       "<p>0 1 2</p></polylist>",
       Named("<polylist> count 2 exceeds the 1 entries of <vcount>")},
      {"<polylist count='1'><input semantic='VERTEX' source='#g-v' offset='0'/><vcount>2000000000</vcount>"
       "<p>0 1 2</p></polylist>",
       Named("<polylist> needs 2000000000 indices, <p> holds 3")},
      {"<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
       "<input semantic='TEXCOORD' source='#g-pos' offset='0' set='32'/><p>0 1 2</p></triangles>",
       Named("input set 32 of <TEXCOORD> outside 0..31")},
      {"<triangles count='1'><input semantic='WEIRD' source='#g-v' offset='0'/><p>0 1 2</p></triangles>",
       Named("unsupported input semantic type <WEIRD>")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf<Exception>([&] { Read(Doc(QuadGeometry(c.Primitive))); }), c.Error) << c.Primitive;
  // A polygon of fewer than three corners makes no face.
  TObjectPtr<TDAEModel> m = Read(Doc(QuadGeometry(
      "<polylist count='2'><input semantic='VERTEX' source='#g-v' offset='0'/><vcount>2 3</vcount>"
      "<p>0 1 0 1 2</p></polylist>")));
  EXPECT_EQ(IndexCount(MeshAt(m.get(), 0)), 3);
}

TEST(DAEGeometry, PolylistsSharingPositionsBecomeGroupsOfOneVertexList) {
  const std::string lists = "<polylist count='1' material='a'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                            "<vcount>3</vcount><p>0 1 2</p></polylist>"
                            "<polylist count='1' material='b'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                            "<vcount>3</vcount><p>0 2 3</p></polylist>";
  TObjectPtr<TDAEModel> m = Read(Doc(QuadGeometry(lists)));
  TDAEMesh* mesh = MeshAt(m.get(), 0);
  ASSERT_EQ(mesh->Children()->Count(), 2);
  // The cast tells a vertex group from an ordinary sub-mesh. Two <triangles> elements gave
  // sub-meshes with ids in the same style, so the id alone would not show the difference.
  auto* second = dynamic_cast<TDAEVertexGroup*>(mesh->Children()->Items(1));
  ASSERT_NE(second, nullptr);
  // Both lists use positions 0 and 2, and the count is still 6: vertices are not shared across
  // lists, and each list adds its own three.
  EXPECT_EQ(VertexCount(mesh), 6);
  // The second group's indices start after the first group's vertices.
  for (Integer i = 0; i < 3; ++i) EXPECT_GE(second->IndexSource()->Indices(i), 3);
  // Its map is shifted the same way, and position 0 of the parent maps to
  // vertices of both lists.
  std::vector<UInt32> fromZero;
  // The map's key is an index into the position source and its value lists the vertices made from
  // that position. Two vertices are expected for position 0, one from each list.
  ASSERT_TRUE(mesh->VertexIndexMap()->TryGetValue(0, fromZero));
  EXPECT_EQ(fromZero.size(), 2u);
  std::vector<UInt32> groupZero;
  ASSERT_TRUE(second->VertexIndexMap()->TryGetValue(0, groupZero));
  // The second list's first corner is position 0 and comes right after the three vertices of the
  // first list, so it is vertex 3. The group's map counts in the mesh's vertex buffer and not from
  // 0 within the group.
  EXPECT_EQ(groupZero, std::vector<UInt32>{3});
}

// The reader's own cache remembers the vertex each corner made; a model read
// through the plain vertex cache must come out the same, vertex for vertex.
class TPlainCacheModel : public TDAEModel {
 public:
  TVertexCache* CreateVertexCache(const TSourceSemantics& APrimitiveInputs,
                                  const TSourceSemantics& AVertexInputs) override {
    // The base method is what turns the inputs into sources, so its cache is built just to take
    // them from. It is freed at the end of this method, once the plain cache has been given them.
    TObjectPtr<TVertexCache> own(TDAEModel::CreateVertexCache(APrimitiveInputs, AVertexInputs));
    TObjectPtr<TVertexCache> plain(TVertexCache::Create());
    plain->SetUseBuffersAsArray(true);
    plain->PositionSource() = own->PositionSource();
    plain->NormalSource() = own->NormalSource();
    plain->BinormalSource() = own->BinormalSource();
    plain->TangentSource() = own->TangentSource();
    // Goes through every texture channel, and the loop below through every colour channel, whether
    // the document uses it or not. A channel left out here would be missing from the plain model,
    // and the comparisons would differ for a reason that has nothing to do with the reader's
    // cache.
    for (Integer c = 0; c < TVertexCache::TextureChannels; ++c)
      *plain->GetTextureSourceArray(c) = *own->GetTextureSourceArray(c);
    for (Integer c = 0; c < TVertexCache::ColorChannels; ++c)
      *plain->GetColorSourceArray(c) = *own->GetColorSourceArray(c);
    // Ownership passes to the caller, as with the cache of the base method. Without release() the
    // pointer would be freed on return.
    return plain.release();
  }
};

// Every mesh's vertices (as their JSON), indices and index map, in order.
std::string MeshesText(TDAEModel* AModel) {
  std::string text;
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    auto* mesh = dynamic_cast<TMeshDef*>(AChild);
    // Nodes that are no meshes add nothing to the text but do not end the walk, so a mesh below a
    // plain node is still compared.
    if (!mesh) return true;
    // The buffers' bytes in hexadecimal (NaN and infinity included).
    auto hex = [&](const Byte* AData, Integer ASize) {
      static const char digits[] = "0123456789abcdef";
      for (Integer i = 0; i < ASize; ++i) {
        // The high half of the byte is written first, so 0x1F becomes "1f". The two digits have a
        // fixed width, which keeps bytes from running into each other.
        text += digits[AData[i] >> 4];
        text += digits[AData[i] & 15];
      }
      text += "\n";
    };
    // The id stands in front even when the mesh has no buffers, so a mesh that is missing differs
    // in the text from one that is empty.
    text += mesh->Id() + ":\n";
    if (const TVertexBuffer* v = mesh->VertexSource()) hex(v->Buffer(), v->Size());
    if (const TIndexBuffer* i = mesh->IndexSource()) hex(i->Buffer(), i->Size());
    if (TVertexIndexMap* map = mesh->VertexIndexMap())
      for (const auto& pair : *map) {
        // The pairs are written in the order in which the map gives them, and the vertices in the
        // order of each list. Two maps with the same content but another order would therefore
        // count as different.
        text += std::to_string(pair.Key) + ">";
        for (UInt32 v : pair.Value) text += std::to_string(v) + ",";
      }
    text += "\n";
    return true;
  });
  return text;
}

TEST(DAEGeometry, RememberedCornersGiveWhatThePlainCacheGives) {
  // Generated primitives: positions, normals and texture coordinates with
  // repeated values under different indices, non-finite values, an input
  // sharing an offset with another, two texture sets and colours.
  std::mt19937 rng(11);
  auto pick = [&](int AValues) { return std::uniform_int_distribution<int>(0, AValues - 1)(rng); };
  // The values are chosen to trouble a cache that compares corners. "1" stands twice, so different
  // indices give equal values. "0" and "-0" compare equal but have different bits, and "nan" is
  // not equal to itself.
  const char* const values[] = {"0", "1", "0.5", "-0", "nan", "inf", "2", "1"};
  auto floats = [&](int ACount) {
    std::string text;
    for (int i = 0; i < ACount; ++i) text += std::string(values[pick(8)]) + " ";
    return text;
  };
  // The array's count is the number of entries times the stride. With 3 entries at stride 2, six
  // values are written and declared, and indices 0 to 2 are valid.
  auto source = [&](const std::string& AId, int ACount, int AStride, const char* AParams) {
    return "<source id='" + AId + "'><float_array count='" + std::to_string(ACount * AStride) + "'>" +
           floats(ACount * AStride) + "</float_array><technique_common><accessor stride='" +
           std::to_string(AStride) + "'>" + AParams + "</accessor></technique_common></source>";
  };
  for (int round = 0; round < 6; ++round) {
    // The ranges are kept small on purpose: 4 to 11 positions and 1 to 6 normals against 60 to 177
    // corners. Many corners then repeat an earlier combination of indices, which is the case the
    // remembering cache is for.
    const int positions = 4 + pick(8), normals = 1 + pick(6), uvs = 1 + pick(6), colors = 1 + pick(4);
    const int corners = 3 * (20 + pick(40));
    std::string p, vcount;
    // Four indices are written per corner, one for each offset from 0 to 3, each drawn below the
    // size its input needs. An index beyond a source would be refused instead of compared.
    for (int c = 0; c < corners; ++c)
      p += std::to_string(pick(positions)) + " " + std::to_string(pick(normals)) + " " +
           std::to_string(pick(uvs)) + " " + std::to_string(pick(colors)) + " ";
    for (int c = 0; c < corners / 3; ++c) vcount += "3 ";
    const std::string inputs =
        "<input semantic='VERTEX' source='#g-v' offset='0'/><input semantic='NORMAL' source='#n' offset='1'/>"
        "<input semantic='TEXCOORD' source='#t' offset='2' set='0'/>"
        "<input semantic='TEXCOORD' source='#t' offset='1' set='1'/>"
        "<input semantic='COLOR' source='#c' offset='3' set='0'/>";
    // Texture set 1 shares offset 1 with the normals, so an index drawn for the normals also reads
    // the texture source. Both sources get the larger of the two sizes. With 6 normals and 2
    // texture coordinates, index 5 would otherwise lie outside the texture source.
    const std::string sources = source("n", std::max(normals, uvs), 3, "") +
                                source("t", std::max(normals, uvs), 2, "<param name='S'/><param name='T'/>") +
                                source("c", colors, 4, "");
    const std::string positionSource = "<source id='g-pos'><float_array count='" + std::to_string(3 * positions) +
                                       "'>" + floats(3 * positions) + "</float_array><technique_common>"
                                       "<accessor stride='3'/></technique_common></source>";
    // The same corners are given once as triangles and once as a polylist of threes, so both ways
    // of reading meet the same repeated and non-finite values.
    for (const std::string& primitive :
         {"<triangles count='" + std::to_string(corners / 3) + "'>" + inputs + "<p>" + p + "</p></triangles>",
          "<polylist count='" + std::to_string(corners / 3) + "'>" + inputs + "<vcount>" + vcount + "</vcount><p>" +
              p + "</p></polylist>"}) {
      const std::string text = Doc("<library_geometries><geometry id='g'><mesh>" + positionSource + sources +
                                   "<vertices id='g-v'><input semantic='POSITION' source='#g-pos'/></vertices>" +
                                   primitive + "</mesh></geometry></library_geometries>");
      TObjectPtr<TDAEModel> own = Read(text);
      TObjectPtr<TDAEModel> plain(new TPlainCacheModel());
      TBytesStream stream(TBytes(text.begin(), text.end()));
      plain->LoadFromStream(&stream, "test.dae", Options());
      // The first ten characters of the primitive are enough to tell in a failure which of the two
      // kinds it was, and the round tells which generated data.
      EXPECT_EQ(MeshesText(own.get()), MeshesText(plain.get())) << round << " " << primitive.substr(0, 10);
    }
  }
  // Sample files, polygons of many corners among them.
  for (const char* name : {"duck.dae", "sphere.dae", "ConcavePolygon.dae", "cube_with_2UVs.DAE",
                           "kwxport_test_vcolors.dae", "teapots.DAE", "earthCylindrical.DAE"}) {
    const std::string path = std::string("/usr/share/assimp/models/Collada/") + name;
    TObjectPtr<TDAEModel> own(TDAEModel::Create());
    TObjectPtr<TDAEModel> plain(new TPlainCacheModel());
    // An exception from the first load is recorded as a failure of that one file, and the loop
    // goes on with the remaining names. There is then nothing to compare, so the plain model is
    // not loaded.
    try {
      own->LoadFromFile(path, Options(path));
    } catch (const Exception& E) {
      ADD_FAILURE() << name << ": " << E.Message();
      continue;
    }
    plain->LoadFromFile(path, Options(path));
    EXPECT_EQ(MeshesText(own.get()), MeshesText(plain.get())) << name;
  }
}

// The quad grid of the loading benchmarks (three <polylist> of quads with a
// normal and a texture coordinate per corner), small: read as the plain
// vertex cache reads it, vertex for vertex, with each list's material.
// The subdivided closed surface of the same layout (texture seams at the
// box's edges, materials in patches), smooth and flat shaded, likewise.
TEST(DAEGeometry, QuadPolylistsGiveWhatThePlainCacheGives) {
  // The sphere grids are made with the last argument false and true, which covers the smooth and
  // the flat shaded surface. Smooth shading lets neighbouring corners agree in their normals, flat
  // shading makes them differ at the edges.
  for (const QuadGrid::TGrid& grid :
       {QuadGrid::Make(11), QuadGrid::MakeSphere(5, 6, 9, false), QuadGrid::MakeSphere(5, 6, 9, true)}) {
    SCOPED_TRACE(grid.Quads.size());
    const std::string text = ColladaGrid::QuadPolylistDocument(grid);
    TObjectPtr<TDAEModel> own = Read(text);
    TObjectPtr<TDAEModel> plain(new TPlainCacheModel());
    TBytesStream stream(TBytes(text.begin(), text.end()));
    plain->LoadFromStream(&stream, "test.dae", Options());
    EXPECT_EQ(MeshesText(own.get()), MeshesText(plain.get()));

    auto* mesh = dynamic_cast<TMeshDef*>(own->FindChildById("grid-mesh", true));
    ASSERT_TRUE(mesh);
    // Each quad becomes two triangles, so it gives 6 indices. A quad lost or read twice would show
    // here even if both models agreed.
    EXPECT_EQ(IndexCount(mesh), static_cast<Integer>(6 * grid.Quads.size()));
    Integer groupIndices = 0;
    for (int m = 0; m < QuadGrid::Materials; ++m) {
      SCOPED_TRACE(m);
      // The groups are named after the mesh with the list's index added. The test relies on the
      // lists standing in the order of the materials, so that list m has material "Mat" and m.
      auto* group = dynamic_cast<TDAEVertexGroup*>(own->FindChildById("grid-mesh_" + std::to_string(m), true));
      ASSERT_TRUE(group);
      groupIndices += IndexCount(group);
      const std::string material = "Mat" + std::to_string(m) + "-material";
      EXPECT_EQ(group->Material()->Id(), material);
      ASSERT_NE(own->GetMaterial(material), nullptr);
      // The group's reference must point to the model's own material object, not just carry the
      // same id. The red value then tells the materials apart: 0.2 for the first, 0.5 for the
      // second and 0.8 for the third.
      EXPECT_EQ(group->Material()->Reference(), own->GetMaterial(material));
      EXPECT_FLOAT_EQ(own->GetMaterial(material)->Diffuse.R, 0.2f + 0.3f * m);
    }
    // The groups together have as many indices as the whole mesh, so no polygon is left outside a
    // group and none is counted in two.
    EXPECT_EQ(groupIndices, IndexCount(mesh));
  }
}

// The lists of a geometry share its sources: a source read in two roles
// by one list, and by several lists in turn, gives every list what the
// plain vertex cache gives with sources of its own.
TEST(DAEGeometry, SourcesSharedByListsAndRolesGiveWhatThePlainCacheGives) {
  const std::string sources =
      "<source id='pos'><float_array>0 0 0 1 0 0 1 1 0 0 1 0 2 0 0 2 1 0</float_array><technique_common>"
      "<accessor stride='3'/></technique_common></source>"
      // Positions read as points and as texture coordinates (stride 3).
      "<source id='uv'><float_array>0 0 1 0 1 1 0 1 0.5 0.5</float_array><technique_common><accessor stride='2'>"
      "<param name='S'/><param name='T'/></accessor></technique_common></source>"
      "<vertices id='v'><input semantic='POSITION' source='#pos'/></vertices>";
  // Each corner takes three indices. Here the last one runs one ahead of the first, so position,
  // second input and third input do not all use the same entry. The highest index for the third
  // input is 4, the last of the five texture coordinates.
  const std::string corners = "<vcount>4</vcount><p>0 0 1 1 1 2 2 2 3 3 3 4</p>";
  const std::string second = "<vcount>4</vcount><p>1 4 4 4 4 3 5 2 1 2 1 0</p>";
  struct {
    const char* Name;
    // Tells whether the inputs include normals. Where they do not, the normals are calculated over
    // neighbouring lists as well, and the byte comparison below has to leave them out.
    bool Normals;
    std::string Inputs;
  } const cases[] = {
      {"positions as normals", true, "<input semantic='VERTEX' source='#v' offset='0'/>"
                               "<input semantic='NORMAL' source='#pos' offset='1'/>"
                               "<input semantic='TEXCOORD' source='#uv' offset='2' set='0'/>"},
      {"one source in two sets", false, "<input semantic='VERTEX' source='#v' offset='0'/>"
                                 "<input semantic='TEXCOORD' source='#uv' offset='1' set='0'/>"
                                 "<input semantic='TEXCOORD' source='#uv' offset='2' set='1'/>"},
      {"positions as texture coordinates", true, "<input semantic='VERTEX' source='#v' offset='0'/>"
                                           "<input semantic='NORMAL' source='#pos' offset='2'/>"
                                           "<input semantic='TEXCOORD' source='#pos' offset='1' set='0'/>"},
  };
  for (const auto& c : cases) {
    std::string lists;
    // The first list comes again as the third. By then its sources have been read by two lists, so
    // anything remembered per source and not reset or keyed rightly would show in the last list.
    for (const std::string& p : {corners, second, corners})
      lists += "<polylist count='1' material='m'>" + c.Inputs + p + "</polylist>";
    const std::string text =
        Doc("<library_geometries><geometry id='g'><mesh>" + sources + lists + "</mesh></geometry></library_geometries>");
    // The comparison with the plain model covers all three lists at once. The one with the single
    // list further down looks at the last of them.
    TObjectPtr<TDAEModel> own = Read(text);
    TObjectPtr<TDAEModel> plain(new TPlainCacheModel());
    TBytesStream stream(TBytes(text.begin(), text.end()));
    plain->LoadFromStream(&stream, "test.dae", Options());
    const std::string meshes = MeshesText(own.get());
    EXPECT_EQ(meshes, MeshesText(plain.get())) << c.Name;
    // The last list reads sources the others had: its vertices are those
    // of the same list alone in a document, whose sources are fresh.
    const std::string alone = Doc("<library_geometries><geometry id='g'><mesh>" + sources + "<polylist count='1'>" +
                                  c.Inputs + corners + "</polylist></mesh></geometry></library_geometries>");
    TObjectPtr<TDAEModel> single = Read(alone);
    auto* whole = dynamic_cast<TMeshDef*>(own->FindChildById("g", true));
    auto* one = dynamic_cast<TMeshDef*>(single->FindChildById("g", true));
    ASSERT_TRUE(whole && one && whole->VertexSource() && one->VertexSource()) << c.Name;
    const TVertexBuffer* all = whole->VertexSource();
    const TVertexBuffer* last = one->VertexSource();
    // Equal vertex sizes are needed before bytes are compared at all. With different layouts the
    // same byte offset would mean another part of the vertex.
    ASSERT_EQ(all->VertexSize(), last->VertexSize()) << c.Name;
    ASSERT_GE(all->Size(), last->Size()) << c.Name;
    // Position, normal and first texture coordinate come from the sources
    // (bytes 0 to 31); tangents, binormals and missing normals are
    // calculated over the whole list, and the lists before it.
    const Byte* tail = all->Buffer() + (all->Size() - last->Size());
    const Integer size = all->VertexSize();
    // Bytes 0 to 11 are the position, 12 to 23 the normal and 24 to 31 the first texture
    // coordinate. The middle part is passed over when the document gives no normals. What follows
    // byte 31 is not compared.
    for (Integer v = 0; v < last->Length(); ++v)
      for (Integer b = 0; b < 32; ++b)
        if ((c.Normals || b < 12 || b >= 24) && tail[v * size + b] != last->Buffer()[v * size + b]) {
          ADD_FAILURE() << c.Name << ": byte " << b << " of vertex " << v;
          // Moving v to its end stops the outer loop too, as the break leaves just the inner one.
          // A case then reports its first differing byte and not every one after it.
          v = last->Length();
          break;
        }
  }
}

// The lists of a geometry go into one vertex buffer: lists whose vertices
// are laid out alike, or not (texture sets), lists that make no vertex
// before or after others, and a list alone give what the plain vertex
// cache gives.
TEST(DAEGeometry, ListsOfOtherLayoutsOrWithoutVerticesGiveWhatThePlainCacheGives) {
  const std::string sources =
      "<source id='pos'><float_array>0 0 0 1 0 0 1 1 0 0 1 0 2 0 0 2 1 0</float_array><technique_common>"
      "<accessor stride='3'/></technique_common></source>"
      "<source id='nrm'><float_array>0 0 1 0 1 0 1 0 0</float_array><technique_common>"
      "<accessor stride='3'/></technique_common></source>"
      "<source id='uv'><float_array>0 0 1 0 1 1 0 1 0.5 0.5</float_array><technique_common><accessor stride='2'>"
      "<param name='S'/><param name='T'/></accessor></technique_common></source>"
      "<vertices id='v'><input semantic='POSITION' source='#pos'/></vertices>";
  const std::string vertex = "<input semantic='VERTEX' source='#v' offset='0'/>";
  const std::string normal = "<input semantic='NORMAL' source='#nrm' offset='1'/>";
  // Both texture sets and the normal use offset 1. Any mix of these inputs therefore takes two
  // indices per corner, and the same <p> can serve every layout below.
  const std::string uv0 = "<input semantic='TEXCOORD' source='#uv' offset='1' set='0'/>";
  const std::string uv1 = "<input semantic='TEXCOORD' source='#uv' offset='1' set='1'/>";
  // Corners of two indices each (position, then normal or texture
  // coordinate), positions apart from list to list.
  const std::string quad = "<p>0 0 1 1 2 2 3 0</p>";
  const std::string tri = "<p>4 1 5 2 1 0</p>";
  // ACount and AVCount are passed apart because the empty lists need a count of 0 with an empty
  // <vcount>, and the others a count that matches.
  auto list = [](const std::string& AInputs, const std::string& AP, const char* AVCount, int ACount) {
    return "<polylist count='" + std::to_string(ACount) + "' material='m'>" + AInputs + "<vcount>" + AVCount +
           "</vcount>" + AP + "</polylist>";
  };
  struct {
    // The rows differ in what meets in the shared buffer: layouts with more or fewer inputs in
    // either order, equal layouts, and lists that add no vertex. The list of lines has one polygon
    // of two corners, which makes no face. A list without vertices must not shift the indices of
    // the one that follows it.
    const char* Name;
    std::string Lists;
  } const cases[] = {
      {"texture coordinates, then none", list(vertex + uv0, quad, "4", 1) + list(vertex + normal, tri, "3", 1)},
      {"none, then texture coordinates", list(vertex + normal, quad, "4", 1) + list(vertex + uv0, tri, "3", 1)},
      {"two sets, then one", list(vertex + uv0 + uv1, quad, "4", 1) + list(vertex + uv0, tri, "3", 1)},
      {"alike", list(vertex + uv0, quad, "4", 1) + list(vertex + uv0, tri, "3", 1)},
      {"an empty list first", list(vertex + uv0, "<p></p>", "", 0) + list(vertex + uv0, tri, "3", 1)},
      {"a list of lines first", list(vertex + uv0, "<p>0 0 1 1</p>", "2", 1) + list(vertex + uv0, tri, "3", 1)},
      {"an empty list last", list(vertex + uv0, quad, "4", 1) + list(vertex + uv0, "<p></p>", "", 0)},
      {"one list", list(vertex + normal, quad, "4", 1)},
      {"one empty list", list(vertex + normal, "<p></p>", "", 0)},
  };
  for (const auto& c : cases) {
    const std::string text = Doc("<library_geometries><geometry id='g'><mesh>" + sources + c.Lists +
                                 "</mesh></geometry></library_geometries>");
    TObjectPtr<TDAEModel> own = Read(text);
    TObjectPtr<TDAEModel> plain(new TPlainCacheModel());
    TBytesStream stream(TBytes(text.begin(), text.end()));
    plain->LoadFromStream(&stream, "test.dae", Options());
    EXPECT_EQ(MeshesText(own.get()), MeshesText(plain.get())) << c.Name;
    // The JSON covers the whole model and not just the mesh buffers, so differences in the groups
    // or elsewhere in the definitions show here although the mesh text agrees.
    EXPECT_EQ(own->ToJSON()->ToJSON(), plain->ToJSON()->ToJSON()) << c.Name;
  }
}

// A document in a file is parsed in a view of the file: read from there,
// also from a position after other bytes, it gives what the same text read
// from memory gives. The view's pages inside the large number lists are
// given back once the lists are read (lists of many pages, with line ends
// the parser rewrites in place, or not): nothing read after them changes.
TEST(DAEDocument, FilesGiveWhatTheirTextInMemoryGives) {
  std::string crlf = ColladaGrid::SpherePolylistDocument(24, 24, 35);
  // Every space becomes a carriage return and a line feed, so the number lists are full of line
  // ends that the parser turns into single line feeds. The search goes on at at + 2, behind the
  // two characters just put in.
  for (size_t at = crlf.find(' '); at != std::string::npos; at = crlf.find(' ', at + 2)) crlf.replace(at, 1, "\r\n");
  const std::string documents[] = {ColladaGrid::QuadPolylistDocument(7), ColladaGrid::SpherePolylistDocument(24, 24, 35),
                                   crlf};
  const std::string folder = TPath::Combine(TPath::GetTempPath(), "dae-view-" + std::to_string(::getpid()));
  TDirectory::CreateDirectory(folder);
  const std::string path = TPath::Combine(folder, "grid.dae");
  for (const std::string& text : documents) {
    SCOPED_TRACE(text.size());
    // The 5000 bytes in front are not XML, so reading from the start of the file would fail. With
    // pages of 4096 bytes the document then begins 904 bytes into the second page and not at a
    // page's start.
    const std::string prefix(5000, '#');
    TFile::WriteAllText(path, prefix + text);
    const std::string expected = MeshesText(Read(text).get());
    {
      // The inner block ends the stream's life before the same path is written again without the
      // prefix.
      TFileStream file(path, fmOpenRead | fmShareDenyWrite);
      // The load must begin at the stream's current position. The prefix stays unread, and offsets
      // within the document are not offsets within the file.
      file.SetPosition(static_cast<int64_t>(prefix.size()));
      TObjectPtr<TDAEModel> model(TDAEModel::Create());
      model->LoadFromStream(&file, path, Options(path));
      EXPECT_EQ(MeshesText(model.get()), expected);
      EXPECT_EQ(file.Position(), file.Size()) << "the stream is read to its end";
    }
    // The second way to the same result: the file holds just the document and is opened by the
    // model itself. Both ways are measured against the text read from memory.
    TFile::WriteAllText(path, text);
    TObjectPtr<TDAEModel> model(TDAEModel::Create());
    model->LoadFromFile(path, Options(path));
    EXPECT_EQ(MeshesText(model.get()), expected);
  }
  // A file that breaks off inside the document fails as the text does.
  const std::string& text = documents[0];
  // Half of the text ends in the middle of the document, so elements are left open. Reading from
  // the file must report the same error class as malformed text does, and not run on past the end.
  TFile::WriteAllText(path, text.substr(0, text.size() / 2));
  TObjectPtr<TDAEModel> broken(TDAEModel::Create());
  EXPECT_THROW(broken->LoadFromFile(path, Options(path)), EDAEDocumentError);
  TDirectory::Delete(folder, true);
}

// A geometry's large number lists (sources of 65,536 values and more, index
// lists of 16,384 polygons and more) are parsed on other threads while the
// document is read: from any stream that reads, also one that cannot tell
// its size or go back, they give what the document read from memory gives.
TEST(DAEDocument, LargeListsReadFromStreamsThatCannotTellTheirSize) {
  // 128 x 128 quads of one material: one polylist of 16,384 quads, normals
  // of 196,608 values.
  QuadGrid::TGrid grid = QuadGrid::Make(128);
  // Setting every quad to material 0 puts all of them into one list. Divided among several
  // materials, each list would stay below the 16,384 polygons from which lists are parsed on other
  // threads. The normals are 16,384 x 4 corners x 3 values = 196,608.
  std::fill(grid.Quads.begin(), grid.Quads.end(), 0);
  const std::string text = ColladaGrid::QuadPolylistDocument(grid);
  const std::string expected = MeshesText(Read(text).get());
  // An empty text would match any other empty one, so the comparisons below would prove nothing
  // without this check.
  ASSERT_FALSE(expected.empty());
  const TBytes bytes(text.begin(), text.end());
  for (const TestStreams::TUnsizedKind& kind : TestStreams::UnsizedKinds) {
    SCOPED_TRACE(kind.Name);
    // The load runs inside the callback, where the stream is at hand. A new model is made for each
    // kind of stream, so no result of an earlier one is left in it.
    kind.Through(bytes, [&](TStream* S) {
      TObjectPtr<TDAEModel> model(TDAEModel::Create());
      model->LoadFromStream(S, "test.dae", Options());
      EXPECT_EQ(MeshesText(model.get()), expected);
    });
  }
}

// --- effects and materials -------------------------------------------------------------

TEST(DAEMaterials, EffectKindsAndColours) {
  struct {
    // The sid can decide the kind: "phong" around a <lambert> gives mkPhong, while "common" leaves
    // it to the element inside. A colour of three numbers gets alpha 1. A colour of two is not
    // taken and leaves white. A texture that names no sampler leaves white as well and makes no
    // texture.
    const char* Technique;
    TMaterialDefKind Kind;
    TAlphaColorF Diffuse;
  } cases[] = {
      {"<technique sid='common'><lambert><diffuse><color>0.1 0.2 0.3 0.5</color></diffuse></lambert></technique>",
       mkLambert, {0.1f, 0.2f, 0.3f, 0.5f}},
      {"<technique sid='phong'><lambert><diffuse><color>0.1 0.2 0.3</color></diffuse></lambert></technique>",
       mkPhong, {0.1f, 0.2f, 0.3f, 1}},
      {"<technique sid='common'><constant/></technique>", mkDefault, {1, 1, 1, 1}},
      {"<technique sid='COMMON'><blinn><diffuse><color>0.5 0.5</color></diffuse></blinn></technique>", mkBlinnPhong,
       {1, 1, 1, 1}},
      {"<technique sid='x'><phong><diffuse><texture texture='nosampler'/></diffuse></phong></technique>", mkPhong,
       {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    TObjectPtr<TDAEModel> m =
        Read(Doc(std::string("<library_effects><effect id='e'><profile_COMMON>") + c.Technique +
                 "</profile_COMMON></effect></library_effects>"
                 "<library_materials><material id='mat'><instance_effect url='#e'/></material></library_materials>"));
    // The effect is reached through the material that instances it, so the lookup uses the
    // material's id and not the effect's.
    TMaterialDef* mat = m->GetMaterial("mat");
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->Kind(), c.Kind) << c.Technique;
    EXPECT_FLOAT_EQ(mat->Diffuse.R, c.Diffuse.R) << c.Technique;
    EXPECT_FLOAT_EQ(mat->Diffuse.A, c.Diffuse.A) << c.Technique;
    EXPECT_EQ(mat->Textures(), nullptr) << c.Technique;
    // None of the rows gives an ambient colour, so the value must stay 0.5 for every kind of
    // effect.
    EXPECT_FLOAT_EQ(mat->Ambient.R, 0.5f) << c.Technique;
  }
  // A material whose effect is not in the document fails the load, with the url named as written,
  // just as a reference to a missing node does.
  EXPECT_EQ(ErrorOf<EDAEError>([] {
              Read(Doc("<library_materials><material id='m'><instance_effect url='#e'/></material></library_materials>"));
            }),
            Named("Effekt-ID #e nicht gefunden. Datei ist beschädigt."));
}

// Older exporters write names in an 8-bit code page whatever the document
// declares: names that are no UTF-8 are read as Latin-1 and stay distinct.
TEST(DAEMaterials, NamesInAnEightBitCodePageStayDistinct) {
  const std::string materials = "<library_effects><effect id='e'><profile_COMMON><technique sid='common'/>"
                                "</profile_COMMON></effect></library_effects><library_materials>"
                                "<material id='mat\xE4'><instance_effect url='#e'/></material>"
                                "<material id='mat\xF6'><instance_effect url='#e'/></material></library_materials>";
  // The first 39 bytes of what Doc writes are its own XML declaration, and they are exchanged for
  // one that names ISO-8859-1. The number depends on that declaration, so a change to it in Doc
  // has to be followed here.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + Doc(materials).substr(39);
  // The same names under three headings: as Doc declares them, with a UTF-8 byte order mark in
  // front, and declared as Latin-1. The result must not depend on the heading.
  for (const std::string& text : {Doc(materials), "\xEF\xBB\xBF" + Doc(materials), latin1}) {
    TObjectPtr<TDAEModel> m = Read(text);
    EXPECT_NE(nullptr, m->GetMaterial("mat\xC3\xA4")) << text.substr(0, 45);
    EXPECT_NE(nullptr, m->GetMaterial("mat\xC3\xB6")) << text.substr(0, 45);
  }
  // Names in UTF-8 are kept as they are.
  std::string utf8 = materials;
  // E2 82 AC is the euro sign in UTF-8, which Latin-1 does not have. If valid UTF-8 were converted
  // as well, each of its bytes would be turned into two and the name would not be found.
  utf8.replace(utf8.find('\xE4'), 1, "\xE2\x82\xAC");
  utf8.replace(utf8.find('\xF6'), 1, "\xC3\xB6");
  TObjectPtr<TDAEModel> m = Read(Doc(utf8));
  EXPECT_NE(nullptr, m->GetMaterial("mat\xE2\x82\xAC"));
  EXPECT_NE(nullptr, m->GetMaterial("mat\xC3\xB6"));
}

TEST(DAEMaterials, BindingAndTheSharedDefaultMaterial) {
  const std::string effects = "<library_effects><effect id='e'><profile_COMMON><technique sid='common'/>"
                              "</profile_COMMON></effect></library_effects>"
                              "<library_materials><material id='red'><instance_effect url='#e'/></material>"
                              "</library_materials>";
  const std::string geometry = QuadGeometry("<triangles count='1' material='sym'><input semantic='VERTEX' source='#g-v'"
                                            " offset='0'/><p>0 1 2</p></triangles>");
  // The triangles name the symbol "sym", which is no material's id. <bind_material> leads from the
  // symbol to "red", and the mesh's reference then carries the target's id.
  TObjectPtr<TDAEModel> bound = Read(Doc(effects + geometry +
                                         Scene("<node><instance_geometry url='#g'><bind_material><technique_common>"
                                               "<instance_material symbol='sym' target='#red'/></technique_common>"
                                               "</bind_material></instance_geometry></node>")));
  TMaterialRefDef* ref = MeshAt(bound.get(), 0)->Material();
  EXPECT_EQ(ref->Id(), "red");
  EXPECT_EQ(ref->Reference(), bound->GetMaterial("red"));
  TObjectPtr<TDAEModel> unbound = Read(Doc(effects + geometry + Scene("<node><instance_geometry url='#g'/></node>")));
  ASSERT_NE(unbound->DefaultMaterial(), nullptr);
  // Without a binding the symbol leads to no material, and the model makes a default one. Its id
  // is built from the geometry's id, and its colour is an opaque light grey.
  EXPECT_EQ(unbound->DefaultMaterial()->Id(), "default-g");
  EXPECT_EQ(unbound->DefaultMaterial()->Diffuse.ToAlphaColor(), 0xFFD3D3D3u);
  // The mesh refers to the model's default material object itself, so the reference is not left
  // empty and a change to that material reaches the mesh.
  EXPECT_EQ(MeshAt(unbound.get(), 0)->Material()->Reference(), unbound->DefaultMaterial());
}

TEST(DAEMaterials, ImagesResolveFileUrlsAndWindowsPaths) {
  const std::string folder = TPath::Combine(TPath::GetTempPath(), "dae-images-" + std::to_string(::getpid()));
  TDirectory::CreateDirectory(TPath::Combine(folder, "sub/Maps"));
  const std::string png = TPath::Combine(folder, "sub/Maps/Earth.png");
  // The file merely has to exist under this name: the test looks at how paths are resolved and not
  // at the picture.
  TFile::WriteAllText(png, "not decoded here");
  // All spellings must lead to the one file: a file url with a full path, a relative path,
  // backslashes with other letter case, a file url with a relative path, and a percent escape,
  // where %2E is the full stop. Letter case matters because the file system may tell "maps" from
  // "Maps".
  struct {
    std::string InitFrom;
  } cases[] = {{"file://" + png}, {"sub/Maps/Earth.png"}, {"\\SUB\\maps\\earth.PNG"}, {"file://sub\\Maps\\earth.png"},
               {"sub/Maps/Earth%2Epng"}};
  for (const auto& c : cases) {
    TObjectPtr<TDAEModel> m = Read(Doc("<library_images><image id='i' name='n'><init_from>" + c.InitFrom +
                                       "</init_from></image><image id='j'><init_from>" + c.InitFrom +
                                       "</init_from></image></library_images>"),
                                   Options(TPath::Combine(folder, "m.dae")));
    ASSERT_EQ(m->ImageList().size(), 2u);
    ASSERT_NE(m->ImageList()[0]->Asset(), nullptr) << c.InitFrom;
    // The name kept is the path as it is on disk, with its own letter case, and not the spelling
    // found in the document.
    EXPECT_EQ(m->ImageList()[0]->Asset()->OriginalFilename(), png) << c.InitFrom;
    // One asset for both images, held once by the model.
    EXPECT_EQ(m->ImageList()[1]->Asset(), m->ImageList()[0]->Asset());
    // Two images with the same source must not load it twice. With one asset per image the count
    // would be 2.
    EXPECT_EQ(m->TextureAssets()->Count(), 1);
  }
  TDirectory::Delete(folder, true);
}

// --- lights and cameras ----------------------------------------------------------------

TEST(DAELights, TypesAttenuationAndExtraValues) {
  TObjectPtr<TDAEModel> m = Read(Doc(
      "<library_lights>"
      "<light id='both'><technique_common><directional><color>1 1 1</color></directional>"
      "<spot><color>1 1 1</color></spot></technique_common></light>"
      "<light id='pt'><technique_common><point><constant_attenuation>2</constant_attenuation>"
      "<linear_attenuation>much</linear_attenuation></point></technique_common></light>"
      "<light id='sp'><technique_common><spot><color>1 1 1</color></spot></technique_common>"
      "<extra><technique profile='x'><RED>0.5</RED><spotsize>0.8</spotsize><spotblend>0.15</spotblend>"
      "<energy>3</energy></technique></extra></light>"
      "</library_lights>"));
  ASSERT_EQ(m->Lights()->Count(), 3);
  TLightDef* both = m->FindLightById("both");
  TLightDef* pt = m->FindLightById("pt");
  TLightDef* sp = m->FindLightById("sp");
  // The light holds both a <directional> and a <spot>, and the directional one wins.
  EXPECT_EQ(both->LightType(), TLightType::Directional);
  EXPECT_EQ(pt->LightType(), TLightType::Point);
  EXPECT_FLOAT_EQ(pt->ConstantAttenuation(), 2);
  // "much" is no number, so the attenuation keeps its starting value. That value is taken from a
  // new light instead of being written here, so the test still holds when the default changes.
  TObjectPtr<TLightDef> fresh(TLightDef::Create());
  EXPECT_FLOAT_EQ(pt->LinearAttenuation(), fresh->LinearAttenuation());
  // Without an extra technique the starting colour stays: opaque black.
  EXPECT_EQ(pt->Diffuse().ToAlphaColor(), 0xFF000000u);
  EXPECT_EQ(sp->LightType(), TLightType::Spot);
  // These values come from the <extra> technique: spotsize becomes the exponent, spotblend the
  // cut-off and energy the intensity. RED gives the red part of the colour as 0.5, although the
  // light's own <color> says 1.
  EXPECT_FLOAT_EQ(sp->SpotExponent(), 0.8f);
  EXPECT_FLOAT_EQ(sp->SpotCutOff(), 0.15f);
  EXPECT_FLOAT_EQ(sp->Intensity(), 3);
  EXPECT_FLOAT_EQ(sp->Diffuse().R, 0.5f);
  // Unlike an attenuation that is no number, an energy that is none ends the load with a
  // conversion error.
  EXPECT_THROW(Read(Doc("<library_lights><light id='l'><extra><technique><energy>x</energy></technique></extra>"
                        "</light></library_lights>")),
               EConvertError);
}

TEST(DAECameras, PerspectiveOrthographicAndUnsupported) {
  TObjectPtr<TDAEModel> m = Read(Doc(
      "<library_cameras>"
      "<camera id='p'><optics><technique_common><perspective><xfov>30</xfov><aspect_ratio>2</aspect_ratio>"
      "<znear>0.5</znear><zfar>50</zfar></perspective></technique_common></optics></camera>"
      "<camera id='o'><optics><technique_common><orthographic><xmag>3</xmag></orthographic></technique_common>"
      "</optics></camera>"
      "<camera id='y'><optics><technique_common><perspective><yfov>30</yfov></perspective></technique_common>"
      "</optics></camera>"
      "</library_cameras>"));
  TCameraDef* p = m->FindCameraById("p");
  EXPECT_EQ(p->CameraType(), TCameraType::PerspectiveCamera);
  EXPECT_FLOAT_EQ(p->FOV(), 30);
  EXPECT_FLOAT_EQ(p->AspectRatio(), 2);
  EXPECT_FLOAT_EQ(p->NearPlane(), 0.5f);
  EXPECT_FLOAT_EQ(p->FarPlane(), 50);
  EXPECT_EQ(m->FindCameraById("o")->CameraType(), TCameraType::OrthographicCamera);
  // An orthographic camera keeps its xmag in FOV, so the number there is a size and not an angle.
  // Code that reads FOV has to look at the camera type first.
  EXPECT_FLOAT_EQ(m->FindCameraById("o")->FOV(), 3);
  // A <yfov> without an <xfov> does not become the field of view: the result is 45 and not 30.
  EXPECT_FLOAT_EQ(m->FindCameraById("y")->FOV(), 45);
  // A camera without optics is refused, and the whole load with it, since no type can be told for
  // it.
  EXPECT_EQ(ErrorOf<Exception>([] { Read(Doc("<library_cameras><camera id='c'/></library_cameras>")); }),
            Named("unsupported camera type"));
}

// --- skins -----------------------------------------------------------------------------

namespace {

// A skinned quad "g" with joints named by AJointNames, weights AWeights
// (count attribute ACount) and the given <vcount> and <v>.
std::string SkinDoc(const std::string& AJointNames, int AJointCount, const std::string& AWeights, int ACount,
                    const std::string& AVCount, const std::string& AV) {
  const std::string geometry = QuadGeometry("<triangles count='1'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                                            "<p>0 1 2</p></triangles>");
  std::string poses;
  // One identity matrix of 16 values for each joint. The array counts further down are fixed at 2
  // joints and 32 values, so AJointCount has to be 2, as it is in the calls here.
  for (int i = 0; i < AJointCount; ++i) poses += "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 ";
  const std::string controller =
      "<library_controllers><controller id='c'><skin source='#g'><bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"
      "</bind_shape_matrix>"
      "<source id='c-j'><IDREF_array count='2'>" + AJointNames + "</IDREF_array></source>"
      "<source id='c-m'><float_array count='32'>" + poses + "</float_array></source>"
      "<source id='c-w'><float_array count='" + std::to_string(ACount) + "'>" + AWeights + "</float_array></source>"
      "<joints><input semantic='JOINT' source='#c-j'/><input semantic='INV_BIND_MATRIX' source='#c-m'/></joints>"
      "<vertex_weights count='2'><input semantic='JOINT' source='#c-j' offset='0'/>"
      "<input semantic='WEIGHT' source='#c-w' offset='1'/><vcount>" + AVCount + "</vcount><v>" + AV + "</v>"
      "</vertex_weights></skin></controller></library_controllers>";
  // The scene has the joints "root" and "arm" whatever AJointNames says. A name outside these two
  // is therefore a missing joint. The controller's node points to "root" as its skeleton.
  return Doc(geometry + controller +
             Scene("<node id='root' sid='root' type='JOINT'><node id='arm' sid='arm' type='JOINT'/></node>"
                   "<node><instance_controller url='#c'><skeleton>#root</skeleton></instance_controller></node>"));
}

// Reaches into the first controller, so the document must have one that was read with a skin.
TJointRefDef* RefOf(TDAEModel* AModel, const std::string& AJoint) {
  return AModel->Controllers()->Items(0)->Skin()->GetJointRef(AJoint);
}

}  // namespace

// The model written in the own format and read back: its vertex groups,
// joints and skins (written under the reader's class names) come back as
// such, with their indices and joints, not as empty meshes.
TEST(DAESkins, VertexGroupsJointsAndSkinsComeBackFromTheOwnFormat) {
  const std::string lists = "<polylist count='1' material='a'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                            "<vcount>3</vcount><p>0 1 2</p></polylist>"
                            "<polylist count='1' material='b'><input semantic='VERTEX' source='#g-v' offset='0'/>"
                            "<vcount>3</vcount><p>0 2 3</p></polylist>";
  // The first document has vertex groups and no skin, the second a skin and joints and no groups,
  // so each of the reader's classes is written and read at least once.
  for (const std::string& doc : {Doc(QuadGeometry(lists)), SkinDoc("root arm", 2, "0.25 0.75 1", 3, "2 1", "0 0 1 1 1 2")}) {
    TObjectPtr<TDAEModel> model = Read(doc);
    TKorvaneKVNExporter writer;
    TBytesStream file;
    writer.SaveToStream(model.get(), &file);
    // After writing, the stream stands at its end. Without going back to 0 the loader would find
    // nothing to read.
    file.SetPosition(0);
    TObjectPtr<TModelDef> back(
        TKorvaneLoader::LoadUndefinedModelDefFromStream(&file, TKorvaneLoadOptions::Create("back.kvn", nullptr, nullptr)));
    // Every node of the tree in the class of the table it derives from.
    std::vector<std::string> classes, backClasses;
    model->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* ANode) {
      // Climbs from the reader's class to the first ancestor declared in the unit
      // "Korvane.DefTypes". A node of class TDAEMesh is so noted under its base class, which is
      // what the other format gives back.
      for (TClass k = ANode->ClassType(); k; k = k->ClassParent())
        if (k->UnitName() == "Korvane.DefTypes") {
          classes.push_back(ANode->Id() + " " + k->ClassName());
          break;
        }
      return true;
    });
    back->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* ANode) {
      // The node's own class name is taken without climbing. A node that came back as some other
      // derived class would show as a difference.
      backClasses.push_back(ANode->Id() + " " + ANode->ClassName());
      return true;
    });
    EXPECT_EQ(backClasses, classes);
    // Read back whole: it writes what the model wrote, its own class names
    // aside, and the index maps of its vertex groups, which their reader
    // leaves to the mesh whose vertices they use (the mesh's map holds them).
    model->Traverse(true, [](TTransformDef*, Integer, TTransformDef* ANode) {
      if (auto* group = dynamic_cast<TVertexGroupDef*>(ANode)) group->VertexIndexMap()->Clear();
      return true;
    });
    std::string written = model->ToJSON()->ToJSON(), again = back->ToJSON()->ToJSON();
    // Rewrites the reader's class names into those of the table. "Korvane.DAE.Model.TDAEMesh"
    // becomes "Korvane.DefTypes.TMeshDef", as the part after TDAE is kept and "Def" is added.
    written = std::regex_replace(written, std::regex("Korvane\\.DAE\\.Model\\.TDAE(\\w+)"), "Korvane.DefTypes.T$1Def");
    EXPECT_EQ(again, written);
  }
}

TEST(DAESkins, WeightsArePairsOfJointAndWeightIndex) {
  // With <vcount> "2 1", vertex 0 takes the pairs (0,0) and (1,1) and vertex 1 the pair (1,2). So
  // root moves vertex 0 with 0.25, and arm moves vertex 0 with 0.75 and vertex 1 with 1.
  TObjectPtr<TDAEModel> m = Read(SkinDoc("root arm", 2, "0.25 0.75 1", 3, "2 1", "0 0 1 1 1 2"));
  ASSERT_EQ(m->Controllers()->Count(), 1);
  TJointRefDef* root = RefOf(m.get(), "root");
  TJointRefDef* arm = RefOf(m.get(), "arm");
  // Indices holds vertex numbers and Weights holds the value for the vertex at the same place, so
  // the two lists must stay of equal length.
  EXPECT_EQ(root->Indices(), std::vector<Integer>{0});
  EXPECT_EQ(root->Weights(), std::vector<Single>{0.25f});
  EXPECT_EQ(arm->Indices(), (std::vector<Integer>{0, 1}));
  EXPECT_EQ(arm->Weights(), (std::vector<Single>{0.75f, 1}));
  // The controller joins the armature of its skeleton root.
  ASSERT_EQ(m->Armatures()->Count(), 1);
  EXPECT_EQ(m->Armatures()->Items(0)->Id(), "Armature1");
  EXPECT_EQ(m->Armatures()->Items(0)->Controllers().Count(), 1);
  // Joint index -1 (the bind shape) and joints past the list are skipped.
  TObjectPtr<TDAEModel> skipped = Read(SkinDoc("root arm", 2, "0.25 0.75 1", 3, "2 1", "-1 0 7 1 1 2"));
  EXPECT_TRUE(RefOf(skipped.get(), "root")->Indices().empty());
  EXPECT_EQ(RefOf(skipped.get(), "arm")->Indices(), std::vector<Integer>{1});
}

TEST(DAESkins, MissingJointsAndBadWeightCounts) {
  // The count attribute of the weights is compared with the values found, and 4 against 3 ends the
  // load.
  EXPECT_EQ(ErrorOf<Exception>([] { Read(SkinDoc("root arm", 2, "0.25 0.75 1", 4, "1", "0 0")); }),
            Named("float_array value of \"#c-w\" contains not the correct number of elements (3 found, but 4 expected)"));
  {
    // One missing joint is logged and dropped with its weights: the next
    // joint keeps its own.
    TLogCapture log;
    // "ghost" is joint 0 and has weight 0.25, "arm" is joint 1 and has 0.75. If dropping the
    // missing joint closed the gap, arm would move to index 0 and take the wrong weight.
    TObjectPtr<TDAEModel> m = Read(SkinDoc("ghost arm", 2, "0.25 0.75", 2, "2", "0 0 1 1"));
    EXPECT_EQ(RefOf(m.get(), "arm")->Weights(), std::vector<Single>{0.75f});
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0], "DAE file import: skin #g_skin failed to find joint with id ghost");
  }
  // Here neither joint exists. With none left to carry the skin the load fails, and the error
  // names the second one.
  EXPECT_EQ(ErrorOf<Exception>([] { Read(SkinDoc("ghost spook", 2, "1", 1, "1", "0 0")); }),
            Named("DAE file import: skin #g_skin failed to find joint with id spook"));
  // One vertex with five influences needs ten numbers in <v>, which holds two.
  EXPECT_THROW(Read(SkinDoc("root arm", 2, "1", 1, "5", "0 0")), Exception);
}

TEST(DAESkins, HugeInfluenceCountsTimesInputsAreCheckedWithoutWrapping) {
  // 65536 JOINT and WEIGHT inputs and 131072 vertices of 2^31 - 1
  // influences each: 2^64 indices, which wrap to a small number in 64 bits.
  std::string vcount;
  // The text is long because each vertex needs an entry of its own in <vcount>. A single entry
  // cannot carry the product beyond 64 bits.
  for (int i = 0; i < 131072; ++i) vcount += "2147483647 ";
  std::string doc = SkinDoc("root arm", 2, "0.25 0.75 1", 3, vcount, "0 0");
  std::string inputs;
  // 65534 inputs are added to the two that SkinDoc writes, which makes 65536.
  for (int i = 0; i < 65534; ++i) inputs += "<input semantic='JOINT' source='#c-j'/>";
  // The geometry of SkinDoc uses <triangles>, so the first <vcount> in the text is the one of the
  // weights, and the inputs land beside the two already there.
  doc.insert(doc.find("<vcount>"), inputs);
  // The number in the message is the largest signed 64-bit value: the count is held there once it
  // would go beyond, and so stays larger than the two numbers in <v>.
  EXPECT_EQ(ErrorOf<Exception>([&] { Read(doc); }),
            Named("<vertex_weights> needs 9223372036854775807 indices in <v>, which holds 2"));
}

// --- animation -------------------------------------------------------------------------

namespace {

// Gives two possible targets: "box", a plain node with a matrix, and "bone", a joint whose sid is
// "b". A channel names the joint's node by its id, while the model finds the joint by its sid.
std::string AnimationDoc(const std::string& AAnimations) {
  return Doc(Scene("<node id='box' sid='box'><matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node>"
                   "<node id='bone' sid='b' type='JOINT'/>") +
             "<library_animations>" + AAnimations + "</library_animations>");
}

// AId stands in front of each source and sampler id, so several animations in one document do not
// read each other's sources. ATimes and AInterpolation have to hold AKeys entries each.
std::string MatrixAnimation(const std::string& AId, const std::string& ATarget, const std::string& ATimes,
                            const std::string& AInterpolation, int AKeys) {
  std::string values;
  // Each key is an identity matrix of 16 values whose fourth value, the movement along X, is the
  // number of the key. The keys therefore differ from each other.
  for (int i = 0; i < AKeys; ++i) values += "1 0 0 " + std::to_string(i) + " 0 1 0 0 0 0 1 0 0 0 0 1 ";
  return "<animation id='" + AId + "'>"
         "<source id='" + AId + "-in'><float_array count='" + std::to_string(AKeys) + "'>" + ATimes + "</float_array></source>"
         "<source id='" + AId + "-out'><float_array count='" + std::to_string(16 * AKeys) + "'>" + values +
         "</float_array><technique_common><accessor stride='16'/></technique_common></source>"
         "<source id='" + AId + "-ip'><Name_array count='" + std::to_string(AKeys) + "'>" + AInterpolation +
         "</Name_array></source>"
         "<sampler id='" + AId + "-s'><input semantic='INPUT' source='#" + AId + "-in'/>"
         "<input semantic='OUTPUT' source='#" + AId + "-out'/><input semantic='INTERPOLATION' source='#" + AId +
         "-ip'/></sampler><channel source='#" + AId + "-s' target='" + ATarget + "'/></animation>";
}

// Takes the stage's first interpolator. The result is null when that is of another kind, so it
// suits stages made from a matrix channel.
TTransformationInterpolatorDef* InterpolatorOf(TAnimationStageDef* AStage) {
  return dynamic_cast<TTransformationInterpolatorDef*>(AStage->Interpolators().Items(0));
}

}  // namespace

TEST(DAEAnimation, KeyTimesBecomeFractionsOfTheLastTime) {
  struct {
    // Times are divided by the last one: "0 1 2" gives a duration of 2 and a middle key at 1 / 2 =
    // 0.5. Where the last time is 0 there is nothing to divide by. The duration is then 1 and the
    // times stay as written, so "-2 -1 0" keeps -1 for its middle key.
    const char* Times;
    Single Duration;
    Single Middle;
  } cases[] = {{"0 0.5 1", 1, 0.5f}, {"0 1 2", 2, 0.5f}, {"0 0 0", 1, 0}, {"-2 -1 0", 1, -1}};
  for (const auto& c : cases) {
    TObjectPtr<TDAEModel> m = Read(AnimationDoc(MatrixAnimation("a", "bone/transform", c.Times, "LINEAR BEZIER STEP", 3)),
                                   Options("dir/walk.dae"));
    ASSERT_NE(m->CurrentAnimation(), nullptr);
    // The animation is named after the file without its folder, so "dir/walk.dae" gives
    // "walk.dae".
    EXPECT_EQ(m->CurrentAnimation()->Id(), "walk.dae");
    TAnimationStageDef* stage = m->CurrentAnimation()->Stages()->Items(0);
    EXPECT_EQ(stage->Reference(), m->FindJointById("b"));
    TTransformationInterpolatorDef* ip = InterpolatorOf(stage);
    ASSERT_EQ(ip->KeyCount(), 3) << c.Times;
    EXPECT_FLOAT_EQ(ip->Duration(), c.Duration) << c.Times;
    EXPECT_FLOAT_EQ(ip->KeyTime(1), c.Middle) << c.Times;
    // The document asks for BEZIER at this key and still gets linear interpolation.
    EXPECT_EQ(ip->Keys(1)->Interpolation, TInterpolationType::Linear);
    EXPECT_EQ(ip->Id(), "a_Interpolator_0");
  }
}

TEST(DAEAnimation, StagesTargetsAndSkippedChannels) {
  // A joint target resolves to the joint made for the node; nested
  // animations give one stage each and none for the outer element.
  TObjectPtr<TDAEModel> m = Read(AnimationDoc("<animation id='outer'>" +
                                              MatrixAnimation("x", "bone/transform", "0 1", "LINEAR LINEAR", 2) +
                                              MatrixAnimation("y", "bone/transform", "0 1", "LINEAR LINEAR", 2) +
                                              "</animation>"));
  TObjectList<TAnimationStageDef>* stages = m->CurrentAnimation()->Stages();
  // The outer <animation> has no channel of its own. A stage for it would make the count 3 and
  // move "x" away from the first place.
  ASSERT_EQ(stages->Count(), 2);
  EXPECT_EQ(stages->Items(0)->Id(), "x");
  EXPECT_EQ(stages->Items(0)->Reference(), m->FindJointById("b"));
  // A channel of one member (no 16-value output) adds no stage, with a log
  // line; a document of only such channels loads.
  const std::string angle =
      "<animation><source id='i'><float_array count='2'>0 1</float_array></source>"
      "<source id='o'><float_array count='2'>0 90</float_array><technique_common><accessor stride='1'/>"
      "</technique_common></source><sampler id='s'><input semantic='INPUT' source='#i'/>"
      "<input semantic='OUTPUT' source='#o'/></sampler><channel source='#s' target='box/rotateX.ANGLE'/></animation>";
  // The capture has to be in place before the document is read, since the line about a skipped
  // channel is logged during the load.
  TLogCapture log;
  TObjectPtr<TDAEModel> skipped = Read(AnimationDoc(angle + angle));
  // The animation itself exists even when no stage was made for it. Its stage list may be null or
  // empty, and either will do here.
  EXPECT_TRUE(!skipped->CurrentAnimation()->Stages() || skipped->CurrentAnimation()->Stages()->Count() == 0);
  EXPECT_FALSE(log.Lines().empty());
  // A target naming no node fails.
  EXPECT_THROW(Read(AnimationDoc(MatrixAnimation("z", "nobody/transform", "0 1", "LINEAR LINEAR", 2))), EDAEError);
}

// The quad grid of the loading benchmarks gives, definition for definition,
// what the reader gave before its corner and index-map work was made
// faster: a digest of every mesh's buffers and index maps and of the whole
// model's JSON, taken from the reader as it was.
TEST(DAEGeometry, QuadPolylistsGiveThePinnedDefinitions) {
  // The 64-bit FNV-1a hash: each byte is mixed in by exclusive or before the multiplication. The
  // cast to unsigned char is needed because a negative char would otherwise be widened with set
  // bits and change the upper half of the hash as well.
  auto digest = [](const std::string& AText) {
    UInt64 h = 0xCBF29CE484222325ull;
    for (const char c : AText) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    return h;
  };
  // The open grids, and closed subdivided surfaces (flat shaded, or smooth;
  // texture seams, materials in patches over the whole surface).
  struct {
    const char* Name;
    std::string Text;
    // Meshes is the digest of the buffers and index maps, Model that of the JSON. Kept apart, they
    // tell whether a change touched the geometry or something else in the model. The buffers are
    // hashed bit for bit, so even a sum of floats taken in another order can change the first
    // number.
    UInt64 Meshes, Model;
  } const cases[] = {
      {"grid 5", ColladaGrid::QuadPolylistDocument(5), 0x6c5108c3cdb8fe8cull, 0x66512597b9bfb1d6ull},
      {"grid 24", ColladaGrid::QuadPolylistDocument(24), 0x0d359499787e5ed8ull, 0x737f8a990a937df5ull},
      {"sphere 5", ColladaGrid::SpherePolylistDocument(5, 6, 9), 0xd0869268ac00203dull, 0x003f39566ff57db4ull},
      {"sphere 5 smooth", ColladaGrid::SpherePolylistDocument(5, 6, 9, false), 0xde929add25d1eb4full,
       0xe55a973748634ebaull},
      {"sphere 24", ColladaGrid::SpherePolylistDocument(24, 24, 35), 0xf7f7bdbdee9ac33eull, 0xb96770e824f3d024ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TObjectPtr<TDAEModel> model = Read(c.Text);
    const std::string meshes = MeshesText(model.get());
    const std::string json = model->ToJSON()->ToJSON();
    // A mismatch prints the digest found in hexadecimal, the notation of the table above, so the
    // two can be compared by eye.
    EXPECT_EQ(digest(meshes), c.Meshes) << std::hex << digest(meshes);
    EXPECT_EQ(digest(json), c.Model) << std::hex << digest(json);
  }
}
