/*
 * Checks that meshes and vertex groups keep their contents when written to JSON and read back,
 * that malformed input is refused with the right error, and that editing in memory gives the
 * expected buffers, maps, boxes and sizes. JSON is spelled with single quotes, turned into a tree
 * by Q and ParseObject, and given to FromJSON. Several tests pass the same numbers in different
 * array forms (packed numbers, typed blocks, a node per value) and require equal meshes or equal
 * errors. Defs are freed by hand, while JSON trees belong to unique_ptr.
 */
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "DefTestHelpers.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"

using namespace Korvane;
using DefTest::IdentityText;
using DefTest::ParseObject;
using DefTest::Q;

namespace {

// One attribute of three floats makes a vertex 12 bytes, a figure the size test further down
// counts on.
const TVertexFormats PositionOnly{TVertexFormat::Vertex};

// A mesh with ACount vertices at (i, 0, 0) and the given indices.
TMeshDef* MakeMesh(Integer ACount, std::vector<UInt32> AIndices, TIndexFormat AFormat = TIndexFormat::UInt32) {
  // Indices are stored as given, without a check against ACount, and take 4 bytes each unless
  // another format is passed. The caller frees the mesh.
  TMeshDef* m = TMeshDef::Create();
  m->CreateVertexSource(PositionOnly);
  m->VertexSource()->SetLength(ACount);
  for (Integer i = 0; i < ACount; ++i) m->VertexSource()->SetVertices(i, {static_cast<Single>(i), 0, 0});
  m->CreateIndexSource(AFormat);
  m->AddIndices(AIndices, 0, static_cast<Integer>(AIndices.size()), 0);
  return m;
}

// Reads a mesh from text in single quotes. The caller owns the result; when the read raises, the
// half-read mesh is freed here and the exception goes on, so tests that expect a failure have
// nothing to release.
TMeshDef* ReadMesh(const std::string& AText, TModelDef* AModel = nullptr) {
  TMeshDef* m = TMeshDef::Create();
  try {
    // The parsed tree is a temporary that lives until the end of this statement, so the mesh
    // cannot rely on it after the read.
    m->FromJSON(AModel, ParseObject(Q(AText)).get());
  } catch (...) {
    m->Free();
    throw;
  }
  return m;
}

TEST(MeshDefJsonTest, GoldenTextAndRoundTrip) {
  TMeshDef* m = TMeshDef::Create();
  m->SetId("mesh");
  m->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Color0, TVertexFormat::ColorF0});
  TVertexBuffer* vb = m->VertexSource();
  vb->SetLength(1);
  vb->SetVertices(0, {1, 0.5f, -2});
  vb->SetColorF(0, 0, {0.5f, 0.25f, 1, 1});
  // The byte colour, written directly (the colour setter prefers ColorF0).
  const TAlphaColor color = 0xFF336699;
  std::memcpy(vb->Buffer() + vb->AttributeOffset(TVertexFormat::Color0), &color, 4);
  m->CreateIndexSource(TIndexFormat::UInt32);
  m->AddIndices(std::vector<UInt32>{0, 0, 0}, 0, 3, 0);
  // Key 4 gets vertex index 0, which appears in the text as '4':[0].
  m->VertexIndexMap()->AddIndex(4, 0);
  m->SetFaceOrientation(TFaceOrientation::TwoFace);
  TMaterialDef* material = TMaterialDef::Create();
  material->SetId("mat");
  m->SetMaterialReference(material);
  // The exact text matters: member order, number forms and enum numbers are all part of the file
  // format. The arrays from Positions to Color3 are written even when empty, while of the float
  // colours just the one in the format appears. IndexFormat 1 is UInt32, FaceOrientation 2 is
  // TwoFace, and 0xFF336699 is written as the unsigned number 4281558681.
  const std::string golden =
      Q("{'Type':'Korvane.DefTypes.TMeshDef','Id':'mesh','Owner':null,'Transform':'" + IdentityText +
        "','IsStatic':false,'VertexFormat':'Vertex,Color0,ColorF0','VertexCount':1,'VerticesDataType':'Values',"
        "'Vertices':{'Positions':[1,0.5,-2],'Normals':[],'Binormals':[],'Tangents':[],'TexCoord0':[],"
        "'TexCoord1':[],'TexCoord2':[],'TexCoord3':[],'Color0':[4281558681],'Color1':[],'Color2':[],'Color3':[],"
        "'ColorF0':[0.5,0.25,1,1]},'IndexFormat':1,'IndexCount':3,'IndicesDataType':'Values','Indices':[0,0,0],"
        "'VertexIndexMap':{'4':[0]},'FaceOrientation':2,'Material':'mat'}");
  EXPECT_EQ(golden, m->ToJSON()->ToJSON());

  TMeshDef* back = TMeshDef::Create();
  back->FromJSON(nullptr, ParseObject(golden).get());
  // Writing the mesh that was read must give the same text again, so a member that is lost or
  // changed by the reader shows up here.
  EXPECT_EQ(golden, back->ToJSON()->ToJSON());
  TVertexBuffer* bvb = back->VertexSource();
  ASSERT_NE(nullptr, bvb);
  EXPECT_EQ((TAlphaColorF{0.5f, 0.25f, 1, 1}), bvb->ColorF(0, 0));  // the float colour survives
  TAlphaColor c;
  std::memcpy(&c, bvb->Buffer() + bvb->AttributeOffset(TVertexFormat::Color0), 4);
  EXPECT_EQ(color, c);
  EXPECT_EQ(TFaceOrientation::TwoFace, back->FaceOrientation());
  ASSERT_NE(nullptr, back->Material());
  EXPECT_EQ("mat", back->Material()->Id());
  // The id is kept even though nothing could be found for it, so the mesh can be written again
  // without losing its material's name.
  EXPECT_EQ(nullptr, back->Material()->Reference());  // no model to resolve it in
  EXPECT_FALSE(back->IsStatic());
  EXPECT_FALSE(back->RenderByVertexGroups());
  m->Free();
  back->Free();
  // This material was made without an owner and the meshes merely refer to it, so the test frees
  // it.
  material->Free();
}

TEST(MeshDefJsonTest, FloatColoursOfEveryChannelSurvive) {
  TMeshDef* m = TMeshDef::Create();
  m->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::ColorF1, TVertexFormat::ColorF3});
  m->VertexSource()->SetLength(2);
  m->VertexSource()->SetColorF(1, 1, {0.1f, 0.2f, 0.3f, 0.4f});
  // Values that 8 bits per channel could not carry: 1e-7 would become 0. The memcmp below requires
  // each float to come back with the same bits.
  m->VertexSource()->SetColorF(3, 0, {1e-7f, 0.999999f, 0.3333333f, 0});
  std::string text = m->ToJSON()->ToJSON();
  // Float colours are written just for the channels in the format, here 1 and 3.
  EXPECT_EQ(std::string::npos, text.find("ColorF0"));
  TMeshDef* back = ReadMesh(text);
  EXPECT_EQ(0, std::memcmp(m->VertexSource()->Buffer(), back->VertexSource()->Buffer(), m->VertexSource()->Size()));
  // Files without the float colour arrays stay readable.
  TMeshDef* old = ReadMesh("{'VertexFormat':'Vertex,ColorF0','VertexCount':1,'VerticesDataType':'Values',"
                           "'Vertices':{'Positions':[1,2,3],'Color0':[]}}");
  EXPECT_EQ((TPoint3D{1, 2, 3}), old->VertexSource()->Vertices(0));
  // The format names ColorF0 but no array supplies it, so the colour keeps its default value and
  // the read does not fail.
  EXPECT_EQ((TAlphaColorF{}), old->VertexSource()->ColorF(0, 0));
  m->Free();
  back->Free();
  old->Free();
}

TEST(MeshDefJsonTest, MeshWithoutVertices) {
  TMeshDef* m = TMeshDef::Create();
  // A mesh without sources still writes its counts, empty containers and default format, so a
  // reader finds the same members as for a filled mesh.
  std::string text = m->ToJSON()->ToJSON();
  EXPECT_NE(std::string::npos, text.find(Q("'VertexCount':0,'VerticesDataType':'Values','Vertices':{}")));
  EXPECT_NE(std::string::npos, text.find(Q("'IndexCount':0,'IndicesDataType':'Values','Indices':[],'VertexIndexMap':{}")));
  EXPECT_NE(std::string::npos, text.find(Q("'Material':null")));
  EXPECT_NE(std::string::npos, text.find(Q("'VertexFormat':'Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent'")));
  // Indices and the map are read only with vertices.
  TMeshDef* back = ReadMesh("{'VertexCount':0,'IndexCount':3,'IndicesDataType':'Values','Indices':[0,1,2],"
                            "'VertexIndexMap':{'1':[0]}}");
  EXPECT_EQ(nullptr, back->VertexSource());
  EXPECT_EQ(nullptr, back->IndexSource());
  EXPECT_EQ(0, back->VertexIndexMap()->Count());
  // The text gives no VertexFormat, which reads as the empty set and not as the six-attribute
  // default a new mesh starts with.
  EXPECT_EQ(TVertexFormats{}, back->VertexFormat());
  m->Free();
  back->Free();
}

TEST(MeshDefJsonTest, ByteColoursAreUnsigned) {
  TMeshDef* m = TMeshDef::Create();
  m->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Color2});
  m->VertexSource()->SetLength(1);
  m->VertexSource()->SetColor(2, 0, 0xFFFF0000);
  std::string text = m->ToJSON()->ToJSON();
  // 0xFFFF0000 is 4294901760 unsigned. Written as a signed 32-bit number it would be -65536.
  EXPECT_NE(std::string::npos, text.find(Q("'Color2':[4294901760]")));
  TMeshDef* back = ReadMesh(text);
  EXPECT_EQ(0xFFFF0000u, back->VertexSource()->Color(2, 0));
  m->Free();
  back->Free();
}

TEST(MeshDefJsonTest, BinaryData) {
  // Binary data is text: decimal byte values separated by spaces, lowest byte first. 0 0 128 63 is
  // 0x3F800000, the float 1; the next two groups give 2 and 3. Six index bytes make three 16-bit
  // indices. IndicesDataType is missing here, and the indices are read as binary.
  TMeshDef* m = ReadMesh("{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Binary',"
                         "'Vertices':'0 0 128 63 0 0 0 64 0 0 64 64 ','IndexFormat':0,'IndexCount':3,"
                         "'Indices':'0 0 0 0 0 0 '}");
  EXPECT_EQ((TPoint3D{1, 2, 3}), m->VertexSource()->Vertices(0));
  EXPECT_EQ(TIndexFormat::UInt16, m->IndexSource()->Format());
  EXPECT_EQ(3, m->IndexSource()->Length());
  // Fewer bytes than the buffer: the rest stays zero; more: cut.
  TMeshDef* part = ReadMesh("{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Binary','Vertices':'0 0 128 63'}");
  // Four of the twelve bytes are given, enough for X alone, so Y and Z stay 0.
  EXPECT_EQ((TPoint3D{1, 0, 0}), part->VertexSource()->Vertices(0));
  m->Free();
  part->Free();
}

TEST(MeshDefJsonTest, MaterialReferences) {
  // A material is named by a string; a number, null or an object leaves the mesh without one and
  // raises nothing.
  for (const char* material : {"12", "null", "{}"}) {
    TMeshDef* m = ReadMesh(std::string("{'Material':") + material + "}");
    EXPECT_EQ(nullptr, m->Material()) << material;
    m->Free();
  }
  TModelDef* model = TModelDef::Create();
  TMaterialDef* red = TMaterialDef::Create(model);
  red->SetId("red");
  model->AddMaterial("red", red);
  TMeshDef* now = ReadMesh("{'Material':'red'}", model);
  // Red is in the model already, so the reference is found during the read.
  EXPECT_EQ(red, now->Material()->Reference());
  // A material that comes later in the file resolves at the end of the read.
  model->BeginLateResolution();
  TMeshDef* later = ReadMesh("{'Material':'blue'}", model);
  EXPECT_EQ(nullptr, later->Material()->Reference());
  // With a list open, the id that was not found waits there as one entry.
  EXPECT_EQ(1, model->LateResolution()->Count());
  TMaterialDef* blue = TMaterialDef::Create(model);
  blue->SetId("blue");
  model->AddMaterial("blue", blue);
  // Goes through the waiting references now that blue exists, then drops the list, which is why
  // LateResolution is null afterwards.
  model->ResolveLateReferences();
  EXPECT_EQ(blue, later->Material()->Reference());
  EXPECT_EQ(nullptr, model->LateResolution());
  // The reference writes its material's id.
  EXPECT_EQ(Q("{'Type':'Korvane.DefTypes.TMaterialRefDef','Id':'blue','Reference':'blue'}"),
            later->Material()->ToJSON()->ToJSON());
  // Without a list nothing is queued and nothing resolves later.
  TMeshDef* never = ReadMesh("{'Material':'green'}", model);
  EXPECT_EQ(nullptr, never->Material()->Reference());
  // An unresolved reference is written without the Reference member, in contrast to blue above,
  // which has both.
  EXPECT_EQ(Q("{'Type':'Korvane.DefTypes.TMaterialRefDef','Id':'green'}"), never->Material()->ToJSON()->ToJSON());
  now->Free();
  later->Free();
  never->Free();
  // The meshes go first, because their references point at materials that belong to the model.
  model->Free();
}

TEST(MeshDefJsonTest, HostileDataRaisesTheReadError) {
  // Three vertices, so indices 0 to 2 are valid and 3 is the first one out of range.
  const std::string v3 = "'VertexFormat':'Vertex','VertexCount':3,'VerticesDataType':'Values',"
                         "'Vertices':{'Positions':[0,0,0,1,0,0,0,1,0]}";
  // What names the case when a check fails. Text is a whole mesh with a single fault, so that no
  // other check can raise in its place.
  struct Case {
    const char* What;
    std::string Text;
  } cases[] = {
      {"index past the vertices", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,1,3]}"},
      {"negative index", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,-1,2]}"},
      {"index beyond 32 bits", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,4294967296,2]}"},
      {"index count above the values", "{" + v3 + ",'IndexCount':5,'IndicesDataType':'Values','Indices':[0,1,2]}"},
      {"index count below the values", "{" + v3 + ",'IndexCount':2,'IndicesDataType':'Values','Indices':[0,1,2]}"},
      {"binary index count above the bytes", "{" + v3 + ",'IndexCount':1000000,'Indices':'0 0 0 0'}"},
      {"binary index past the vertices", "{" + v3 + ",'IndexCount':1,'IndexFormat':0,'Indices':'9 0'}"},
      {"vertex count above the data", "{'VertexFormat':'Vertex','VertexCount':2000000000,'VerticesDataType':'Values',"
                                      "'Vertices':{'Positions':[1,2,3]}}"},
      {"vertex count above the bytes", "{'VertexFormat':'Vertex,Normal','VertexCount':100000000,'Vertices':'1 2 3'}"},
      {"vertex count of no data", "{'VertexFormat':'','VertexCount':5,'VerticesDataType':'Values','Vertices':{}}"},
      {"too many positions", "{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Values',"
                             "'Vertices':{'Positions':[1,2,3,4,5,6]}}"},
      {"vertex size overflow", "{'VertexFormat':'Vertex,Normal,BiNormal,Tangent','VertexCount':100000000,"
                               "'VerticesDataType':'Values','Vertices':{'Positions':[1,2,3]}}"},
      {"colour beyond 32 bits", "{'VertexFormat':'Color0','VertexCount':1,'VerticesDataType':'Values',"
                                "'Vertices':{'Color0':[5000000000]}}"},
      {"index format", "{" + v3 + ",'IndexFormat':2}"},
      {"face orientation", "{'FaceOrientation':3}"},
      {"negative face orientation", "{'FaceOrientation':-1}"},
      {"map value past the vertices", "{" + v3 + ",'VertexIndexMap':{'7':[0,3]}}"},
  };
  // The numbers sit just past a limit or far beyond it. 4294967296 is 2 to the power of 32 and
  // would wrap to index 0. 100000000 vertices of position and normal need 24 bytes each,
  // 2400000000 in total, which is more than a signed 32-bit size can hold.
  for (const Case& c : cases) {
    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(ReadMesh(c.Text), EDefinitionReadError) << c.What;
    // Counts have to be compared with the data present before memory is sized by them. A reader
    // that first filled a buffer for 2000000000 vertices would run past the two seconds or out of
    // memory.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.What;
  }
}

TEST(MeshDefJsonTest, MessagesAndPlatformErrors) {
  const std::string v3 = "'VertexFormat':'Vertex','VertexCount':3,'VerticesDataType':'Values',"
                         "'Vertices':{'Positions':[0,0,0,1,0,0,0,1,0]}";
  // Gives class name and message in one string, so a test fixes both at once. A read that succeeds
  // gives "no failure".
  auto message = [](const std::string& AText) -> std::string {
    try {
      ReadMesh(AText);
    } catch (const Exception& E) {
      return std::string(E.ClassName()) + ": " + E.Message();
    }
    return "no failure";
  };
  // Faults in the shape of the JSON raise other classes than the bad numbers of the test above: a
  // wrong container is a plain Exception with the member's name, a value of the wrong kind an
  // EInvalidCast, and text that is no number an EConvertError.
  EXPECT_EQ("Exception: invalid json data type for \"Vertices\"",
            message("{'VertexCount':1,'VerticesDataType':'Values','Vertices':[1,2,3]}"));
  EXPECT_EQ("Exception: invalid json data type for \"Indices\"",
            message("{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':{}}"));
  // EConvertError has 13 letters, so the comparison covers the class and leaves the message open.
  EXPECT_EQ("EConvertError", message("{" + v3 + ",'VertexIndexMap':{'x':[0]}}").substr(0, 13));
  EXPECT_EQ("EConvertError", message("{'VertexCount':1.5}").substr(0, 13));
  EXPECT_EQ("EInvalidCast: Invalid class typecast", message("{" + v3 + ",'VertexIndexMap':{'1':0}}"));
  EXPECT_EQ("EInvalidCast: Invalid class typecast", message("{" + v3 + ",'VertexIndexMap':[]}"));
  // Strings are not turned into numbers, even when they would read as one.
  EXPECT_EQ("EInvalidCast: Invalid class typecast", message("{" + v3 + ",'VertexIndexMap':{'1':['0']}}"));
  EXPECT_EQ("EListError: Duplicates not allowed", message("{" + v3 + ",'VertexIndexMap':{'1':[0],'1':[1]}}"));
  EXPECT_EQ("EInvalidCast: Invalid class typecast",
            message("{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Values','Vertices':{'Positions':'1 2 3'}}"));
  EXPECT_EQ("EInvalidCast: Invalid class typecast",
            message("{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Values','Vertices':{'Positions':[1,'2',3]}}"));
  EXPECT_EQ("EInvalidCast: Invalid class typecast", message("{'Meshes':{}}"));
  // The map read right.
  TMeshDef* m = ReadMesh("{" + v3 + ",'VertexIndexMap':{'10':[2,0],'$3':[1]}}");
  // Keys stay in the order of the file, and so do the indices under each key. The dollar sign
  // marks a hexadecimal key, so '$3' is 3.
  EXPECT_EQ((std::vector<UInt32>{10, 3}), m->VertexIndexMap()->Keys());
  EXPECT_EQ((std::vector<UInt32>{2, 0}), m->VertexIndexMap()->Items(10));
  m->Free();
}

// Files store the vertex index map as one array: it reads back to the map
// the object form gives, and its counts and indices are checked as input.
TEST(MeshDefJsonTest, PackedVertexIndexMaps) {
  TMeshDef* m = MakeMesh(3, {0, 1, 2});
  // Key 4 is added before key 1, and key 1 gets 2 before 0, so any sorting on the way would change
  // the result.
  m->VertexIndexMap()->AddIndex(4, 0);
  m->VertexIndexMap()->AddIndex(1, 2);
  m->VertexIndexMap()->AddIndex(1, 0);
  std::unique_ptr<TJSONObject> json = m->ToJSON();
  // Works on the tree in place, exchanging the object member for the array member.
  TCustomMeshDef::PackVertexIndexMaps(json.get());
  EXPECT_EQ(nullptr, json->GetValue("VertexIndexMap"));
  ASSERT_NE(nullptr, json->GetValue("PackedVertexIndexMap"));
  // Each entry is a key, a count and that many indices: 4,1,0 is key 4 with one index 0, and
  // 1,2,2,0 is key 1 with the two indices 2 and 0.
  EXPECT_EQ("[4,1,0,1,2,2,0]", json->GetValue("PackedVertexIndexMap")->ToJSON());
  TMeshDef* back = TMeshDef::Create();
  back->FromJSON(nullptr, json.get());
  EXPECT_EQ((std::vector<UInt32>{4, 1}), back->VertexIndexMap()->Keys());
  EXPECT_EQ((std::vector<UInt32>{2, 0}), back->VertexIndexMap()->Items(1));
  // The mesh that was read writes the object form again; the packed form exists just in the tree
  // that was packed.
  EXPECT_EQ(m->ToJSON()->ToJSON(), back->ToJSON()->ToJSON());
  back->Free();
  m->Free();
  // A map the object form would refuse is left for the reader to refuse.
  std::unique_ptr<TJSONObject> odd = ParseObject(Q("{'VertexIndexMap':{'x':[0]}}"));
  TCustomMeshDef::PackVertexIndexMaps(odd.get());
  // The key 'x' is no number and cannot go into the array, so the tree must be left exactly as it
  // was.
  EXPECT_EQ(Q("{'VertexIndexMap':{'x':[0]}}"), odd->ToJSON());

  const std::string v3 = "'VertexFormat':'Vertex','VertexCount':3,'VerticesDataType':'Values',"
                         "'Vertices':{'Positions':[0,0,0,1,0,0,0,1,0]}";
  // The map as parsed, and (where its numbers are all UInt32) with its
  // packed array held as a block of UInt32, as BSON files give it.
  auto message = [&](const std::string& AMap, bool ABlock) -> std::string {
    std::unique_ptr<TJSONObject> json = ParseObject(Q("{" + v3 + "," + AMap + "}"));
    std::vector<uint32_t> numbers;
    if (ABlock) {
      auto* packed = dynamic_cast<const TJSONArray*>(json->GetValue("PackedVertexIndexMap"));
      // Without a packed array there is nothing to convert. This answer tells the loop below to
      // skip the comparison.
      if (!packed || !packed->Packed()) return "no block";
      for (double d : packed->PackedNumbers()) {
        // A UInt32 block cannot hold 1.5 or -1, so maps with such numbers are tried in their
        // parsed form alone.
        if (d < 0 || d != std::floor(d)) return "no block";
        numbers.push_back(static_cast<uint32_t>(d));
      }
      // The block points into numbers, which therefore has to stay alive and unchanged until
      // FromJSON below has finished.
      const TJsonNumberBlock block{reinterpret_cast<const uint8_t*>(numbers.data()), numbers.size(),
                                   TJsonNumberKind::UInt32};
      // The old pair is taken out first, so that the name does not occur twice in the object.
      std::unique_ptr<TJSONPair> old = json->RemovePair("PackedVertexIndexMap");
      json->AddPair("PackedVertexIndexMap", std::make_unique<TJSONArray>(block, true));
    }
    TMeshDef* m = TMeshDef::Create();
    try {
      m->FromJSON(nullptr, json.get());
    } catch (const Exception& E) {
      m->Free();
      return std::string(E.ClassName()) + ": " + E.Message();
    }
    m->Free();
    return "no failure";
  };
  // Map holds the members put after the three vertices, Message the full class and text expected.
  struct Case {
    const char* Map;
    const char* Message;
  } const cases[] = {
      {"'PackedVertexIndexMap':[5]", "EDefinitionReadError: \"PackedVertexIndexMap\" ends within an entry"},
      {"'PackedVertexIndexMap':[1,3,0,1]",
       "EDefinitionReadError: \"PackedVertexIndexMap\" entry 1 holds 3 indices, the array 2 more"},
      {"'PackedVertexIndexMap':[1,-1,0]",
       "EDefinitionReadError: \"PackedVertexIndexMap\" entry 1 holds 4294967295 indices, the array 1 more"},
      {"'PackedVertexIndexMap':[1,1,3]",
       "EDefinitionReadError: index 3 in \"PackedVertexIndexMap\" outside the 3 vertices"},
      {"'PackedVertexIndexMap':[1.5,1,0]", "EDefinitionReadError: invalid value 1.5 in \"PackedVertexIndexMap\""},
      {"'PackedVertexIndexMap':{}", "EInvalidCast: Invalid class typecast"},
      {"'PackedVertexIndexMap':[1,1,0,1,1,1]", "EListError: Duplicates not allowed"},
      {"'PackedVertexIndexMap':[1,1,0],'VertexIndexMap':{'1':[2]}", "EListError: Duplicates not allowed"},
      {"'PackedVertexIndexMap':[],'VertexIndexMap':{'1':[2]}", "no failure"},
      // An entry's fault comes before that of a malformed entry after it.
      {"'PackedVertexIndexMap':[1,1,3,2,5]",
       "EDefinitionReadError: index 3 in \"PackedVertexIndexMap\" outside the 3 vertices"},
      {"'PackedVertexIndexMap':[1,1,0,1,1,1,7]", "EListError: Duplicates not allowed"},
      {"'PackedVertexIndexMap':[1,1,0,2,2,2,1,9]",
       "EDefinitionReadError: \"PackedVertexIndexMap\" ends within an entry"},
  };
  // Each map is read as parsed and, where possible, as a block, with the same message expected
  // from both. In [1,3,0,1], key 1 announces 3 indices and 2 follow. In [1,-1,0] the count -1 is
  // taken as UInt32 and becomes 4294967295, which must be refused as too long and not wrap round
  // to a small number.
  for (const Case& c : cases) {
    EXPECT_EQ(c.Message, message(c.Map, false)) << c.Map;
    const std::string block = message(c.Map, true);
    if (block != "no block") {
      EXPECT_EQ(c.Message, block) << c.Map << " (block)";
    }
  }
}

// Vertex attributes and indices held as number blocks (as BSON files give
// them) read to the buffers their numbers give as doubles, also where the
// arrays are shorter than the vertex count.
TEST(MeshDefJsonTest, NumberBlocksReadAsTheirNumbers) {
  const std::string text =
      "{'VertexFormat':'Vertex,Normal,TexCoord0','VertexCount':3,'VerticesDataType':'Values',"
      "'Vertices':{'Positions':[0.5,1,2,3,4,5,6,7,8],'Normals':[0,0,1,0,1,0],'TexCoord0':[0.25,0.75,1,0,16777217,3]},"
      "'IndexFormat':1,'IndexCount':3,'IndicesDataType':'Values','Indices':[2,0,1]}";
  // Read from the arrays as the parser makes them; the meshes below, read from blocks, have to
  // match it. Normals holds two normals for three vertices, which covers an array that ends early.
  TMeshDef* expected = ReadMesh(text);
  struct TCase {
    const char* Name;
    TJsonNumberKind Kind;
  } const cases[] = {{"floats", TJsonNumberKind::Float32},
                     {"integers", TJsonNumberKind::UInt32},
                     {"doubles", TJsonNumberKind::Float64}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TJSONObject> json = ParseObject(Q(text));
    std::vector<std::vector<uint8_t>> bytes;  // alive while the arrays view them
    // Each array whose numbers the kind holds exactly becomes a block of it.
    auto toBlock = [&](TJSONObject* AOwner, const std::string& AName) {
      // The numbers are taken from the packed array as doubles, the widest of the three kinds.
      auto* array = dynamic_cast<const TJSONArray*>(AOwner->GetValue(AName));
      ASSERT_NE(nullptr, array);
      std::vector<uint8_t> out;
      for (double d : array->PackedNumbers()) {
        auto put = [&](auto AValue) {
          // Converts back and compares, so a value the type cannot hold exactly is noticed: 0.25
          // as an unsigned integer is 0, and 16777217 as a float is 16777216.
          if (static_cast<double>(AValue) != d) return false;
          const auto* p = reinterpret_cast<const uint8_t*>(&AValue);
          out.insert(out.end(), p, p + sizeof AValue);
          return true;
        };
        // The sign is tested before the cast, because converting a negative double to an unsigned
        // type is undefined in C++.
        const bool exact = c.Kind == TJsonNumberKind::Float32  ? put(static_cast<float>(d))
                           : c.Kind == TJsonNumberKind::UInt32 ? d >= 0 && put(static_cast<uint32_t>(d))
                                                               : put(d);
        // One inexact value leaves the whole array as it was parsed. As floats this spares
        // TexCoord0, because of 16777217; as integers it spares TexCoord0 and Positions, because
        // of their fractions.
        if (!exact) return;
      }
      bytes.push_back(std::move(out));
      const TJsonNumberBlock block{bytes.back().data(), static_cast<size_t>(array->Count()), c.Kind};
      std::unique_ptr<TJSONPair> old = AOwner->RemovePair(AName);
      AOwner->AddPair(AName, std::make_unique<TJSONArray>(block, true));
    };
    // Four arrays at most become blocks, so with this room the outer vector does not reallocate
    // while the JSON arrays point into its elements.
    bytes.reserve(4);
    auto* vertices = dynamic_cast<TJSONObject*>(json->GetValue("Vertices"));
    for (const char* name : {"Positions", "Normals", "TexCoord0"}) toBlock(vertices, name);
    toBlock(json.get(), "Indices");
    TMeshDef* m = TMeshDef::Create();
    m->FromJSON(nullptr, json.get());
    // Equal sizes come first, since the memcmp reads the expected number of bytes from both
    // buffers.
    ASSERT_EQ(expected->VertexSource()->Size(), m->VertexSource()->Size());
    EXPECT_EQ(0, std::memcmp(expected->VertexSource()->Buffer(), m->VertexSource()->Buffer(),
                             expected->VertexSource()->Size()));
    ASSERT_EQ(expected->IndexSource()->Size(), m->IndexSource()->Size());
    EXPECT_EQ(0, std::memcmp(expected->IndexSource()->Buffer(), m->IndexSource()->Buffer(),
                             expected->IndexSource()->Size()));
    m->Free();
  }
  expected->Free();
}

TEST(MeshDefJsonTest, LegacyMeshesAreReadNotWritten) {
  // The second entry has no Type and must still become a mesh, so the count is 2.
  TMeshDef* m = ReadMesh("{'Id':'p','Meshes':[{'Type':'Korvane.DefTypes.TMeshDef','Id':'sub'},{'Id':'other'}]}");
  ASSERT_NE(nullptr, m->Meshes());
  EXPECT_EQ(2, m->Meshes()->Count());
  EXPECT_EQ(m, m->Meshes()->Items(0)->Owner());
  std::string text = m->ToJSON()->ToJSON();
  // Sub-meshes read from the old member are written under Children, so a file changes to the newer
  // form when it is saved.
  EXPECT_EQ(std::string::npos, text.find("Meshes"));
  EXPECT_NE(std::string::npos, text.find("\"Children\":["));
  m->Free();
}

TEST(MeshDefTest, SettingVerticesAndIndices) {
  TMeshDef* m = TMeshDef::Create();
  TVertexBuffer* source = TVertexBuffer::Create(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord1}, 2);
  source->SetVertices(1, {4, 5, 6});
  m->SetVertices(source);
  EXPECT_EQ(source->Format(), m->VertexFormat());  // the format follows the copy
  EXPECT_NE(source, m->VertexSource());
  EXPECT_EQ((TPoint3D{4, 5, 6}), m->VertexSource()->Vertices(1));
  // Passing the mesh its own source is allowed, so the setter must not free or empty the old
  // buffer before it has copied from it.
  m->SetVertices(m->VertexSource());  // a copy of itself
  EXPECT_EQ((TPoint3D{4, 5, 6}), m->VertexSource()->Vertices(1));
  // Null empties the source but keeps it and its format, so VertexSource can still be used
  // afterwards.
  m->SetVertices(nullptr);
  EXPECT_EQ(0, m->VertexSource()->Length());
  EXPECT_EQ(source->Format(), m->VertexSource()->Format());
  TIndexBuffer* indices = TIndexBuffer::Create(2, TIndexFormat::UInt16);
  m->SetIndices(indices);
  EXPECT_EQ(TIndexFormat::UInt16, m->IndexFormat());
  EXPECT_NE(std::string::npos, m->ToJSON()->ToJSON().find("\"IndexFormat\":0"));
  // The mesh holds copies, so both buffers given to the setters still belong to the test.
  source->Free();
  indices->Free();
  m->Free();
}

TEST(MeshDefTest, AddingAndAppendingIndices) {
  TMeshDef* m = MakeMesh(10, {0, 1, 2, 3, 4, 5});
  // Start 1 and count 3 take 7, 8 and 6, which land after the six indices already there. This
  // overload stores them as they are: the 100 changes nothing.
  m->AppendIndices(std::vector<UInt32>{9, 7, 8, 6}, 1, 3, 100);
  ASSERT_EQ(9, m->IndexSource()->Length());
  for (Integer i = 0; i < 6; ++i) EXPECT_EQ(i, m->IndexSource()->Indices(i));
  EXPECT_EQ(7, m->IndexSource()->Indices(6));
  EXPECT_EQ(6, m->IndexSource()->Indices(8));
  std::vector<TTriangleIndex> triangles{{{10, 11, 12}}, {{13, 14, 15}}};
  // Here start and count are in triangles, so 1, 1 adds the three indices of the second one. The
  // last argument is subtracted: 13, 14, 15 become 3, 4, 5.
  m->AppendIndices(triangles, 1, 1, 10);
  EXPECT_EQ(12, m->IndexSource()->Length());
  EXPECT_EQ(3, m->IndexSource()->Indices(9));
  EXPECT_EQ(5, m->IndexSource()->Indices(11));
  // Add replaces what was there where Append extends it: two triangles leave 6 indices, and the
  // last is 15 - 10 = 5.
  m->AddIndices(triangles, 0, 2, 10);
  EXPECT_EQ(6, m->IndexSource()->Length());
  EXPECT_EQ(5, m->IndexSource()->Indices(5));
  // Starting at triangle 1, two more would go past the end of the list of two. Both overloads
  // check the range instead of taking what is there.
  EXPECT_THROW(m->AddIndices(triangles, 1, 2, 0), EArgumentOutOfRangeException);
  EXPECT_THROW(m->AppendIndices(std::vector<UInt32>{1}, 0, 2, 0), EArgumentOutOfRangeException);
  m->CreateIndexSource(TIndexFormat::UInt16);
  m->AddIndices(std::vector<UInt32>{70000, 2}, 0, 2, 0);
  EXPECT_EQ(TIndexFormat::UInt16, m->IndexSource()->Format());
  // A 16-bit source stays 16-bit and keeps the low half of a larger index without raising: 70000 -
  // 65536 = 4464.
  EXPECT_EQ(70000 & 0xFFFF, m->IndexSource()->Indices(0));
  m->Free();
}

TEST(MeshDefTest, AddingAndAppendingVertexRecords) {
  TVertexData a = TVertexData::Create();
  a.Position = {1, 2, 3};
  a.TexCoords = {{0.5f, 0.5f}, {1, 1}};
  a.Colors = {{1, 0, 0, 1}};
  TVertexData b = a;
  b.Position = {4, 5, 6};
  // Five texture coordinates against the two of a. The extra ones have no place in a format taken
  // from a, and adding b must cope with that.
  b.TexCoords = {{0.25f, 0}, {0, 0}, {0, 0}, {0, 0}, {9, 9}};
  TMeshDef* m = TMeshDef::Create();
  // Takes one record from position 1, which is b, while the format is still worked out from a.
  m->AddVertices({a, b}, 1, 1);
  EXPECT_EQ((TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::BiNormal,
                            TVertexFormat::Tangent, TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
                            TVertexFormat::ColorF0}),
            m->VertexFormat());  // from the first record, not the one at AIndex
  ASSERT_EQ(1, m->VertexSource()->Length());
  EXPECT_EQ((TPoint3D{4, 5, 6}), m->VertexSource()->Vertices(0));
  EXPECT_EQ((TAlphaColorF{1, 0, 0, 1}), m->VertexSource()->ColorF(0, 0));
  // Adds a and b after the b already there, giving b, a, b; that is why vertex 1 has the position
  // of a and vertex 2 the texture coordinate of b.
  m->AppendVertices({a, b}, 0, 2);
  ASSERT_EQ(3, m->VertexSource()->Length());
  EXPECT_EQ((TPoint3D{1, 2, 3}), m->VertexSource()->Vertices(1));
  EXPECT_EQ((TPointF{0.25f, 0}), m->VertexSource()->TexCoord0(2));
  EXPECT_THROW(m->AppendVertices({a}, 0, 2), EArgumentOutOfRangeException);
  // An empty list removes the vertex source altogether, in contrast to SetVertices with null,
  // which leaves an empty one.
  m->AddVertices({}, 0, 0);
  EXPECT_EQ(nullptr, m->VertexSource());
  TVertexData many = a;
  // Six texture coordinates meet a format whose highest channel here is TexCoord3; the surplus
  // must not set anything else. Three colours give ColorF0 to ColorF2.
  many.TexCoords.resize(6);
  many.Colors.resize(3);
  m->SetVertexFormatByVertexData(&many);
  EXPECT_TRUE(m->VertexFormat().Contains(TVertexFormat::TexCoord3));
  EXPECT_TRUE(m->VertexFormat().Contains(TVertexFormat::ColorF2));
  EXPECT_FALSE(m->VertexFormat().Contains(TVertexFormat::ColorF3));
  m->Free();
}

TEST(MeshDefTest, VertexIndexMaps) {
  TVertexIndexMap given;
  given.AddIndex(1, 0);
  given.AddIndex(1, 2);
  TMeshDef* m = TMeshDef::Create();
  // The second argument is added to each index: 0 and 2 become 5 and 7. The map passed in keeps
  // its own values.
  m->AddVertexIndexMap(&given, 5);
  EXPECT_EQ((std::vector<UInt32>{5, 7}), m->VertexIndexMap()->Items(1));
  EXPECT_EQ((std::vector<UInt32>{0, 2}), given.Items(1));
  // Key 1 exists already. Appending does not merge the indices of equal keys but raises, whatever
  // the offset.
  EXPECT_THROW(m->AppendVertexIndexMap(&given, 3), EListError);
  // Add empties the map first, so the same key is accepted and 5, 7 give way to 0, 2.
  m->AddVertexIndexMap(&given, 0);
  EXPECT_EQ((std::vector<UInt32>{0, 2}), m->VertexIndexMap()->Items(1));
  TVertexIndexMap other;
  other.AddIndex(2, 1);
  m->AppendVertexIndexMap(&other, 0);
  EXPECT_EQ((std::vector<UInt32>{1, 2}), m->VertexIndexMap()->Keys());
  // Appending a map to itself has to end with the duplicate error, not walk through a list that
  // grows under it.
  EXPECT_THROW(m->AppendVertexIndexMap(m->VertexIndexMap(), 1), EListError);
  m->Free();
}

// Vertices written after those the box held: growing the box by the new
// ones gives the box computed anew over all of them, NaN and transform too.
TEST(MeshDefTest, ABoxGrownByAppendedVerticesIsTheBoxComputedAnew) {
  // A NaN has to be treated alike whether it comes first, in the middle or among the appended
  // vertices, since comparisons with it are false and the order of a min or max would otherwise
  // show.
  const Single nan = std::numeric_limits<Single>::quiet_NaN();
  struct {
    const char* Name;
    std::vector<TPoint3D> Before, After;
    bool Moved;       // a transform that is no identity
    bool Stale;       // the box was not up to date before
    Integer First;    // where the new vertices start, -1: after the old
  } cases[] = {
      {"inside", {{0, 0, 0}, {4, 4, 4}}, {{1, 2, 3}}, false, false, -1},
      {"beyond every side", {{0, 0, 0}, {1, 1, 1}}, {{-3, 5, -7}, {9, -2, 8}}, false, false, -1},
      {"moved", {{0, 0, 0}, {1, 1, 1}}, {{-3, 5, -7}}, true, false, -1},
      {"NaN before", {{0, 0, 0}, {nan, 1, 1}, {2, 2, 2}}, {{5, 0, 0}}, false, false, -1},
      {"NaN first", {{nan, nan, nan}}, {{1, 1, 1}, {2, -2, 0}}, false, false, -1},
      {"NaN after", {{0, 0, 0}, {1, 1, 1}}, {{nan, 3, 3}, {0.5f, 0.5f, 0.5f}}, false, false, -1},
      {"stale before", {{0, 0, 0}, {1, 1, 1}}, {{2, 2, 2}}, false, true, -1},
      {"start beyond the vertices", {{0, 0, 0}}, {{2, 2, 2}}, false, false, 9},
      {"start at 0", {{0, 0, 0}}, {{-2, 2, 2}}, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto before = static_cast<Integer>(c.Before.size());
    const Integer all = before + static_cast<Integer>(c.After.size());
    // Both meshes end with the same vertices. The box of grown is taken over the old ones and then
    // extended, that of anew is computed once over the whole list.
    TMeshDef* grown = MakeMesh(all, {0, 0, 0});
    TMeshDef* anew = MakeMesh(all, {0, 0, 0});
    for (TMeshDef* m : {grown, anew}) {
      if (c.Moved) m->SetTransform(TMatrix3D::CreateRotation({0, 1, 0}, 0.5f) * TMatrix3D::CreateTranslation({1, 2, 3}));
      for (Integer i = 0; i < all; ++i)
        m->VertexSource()->SetVertices(i, i < before ? c.Before[static_cast<size_t>(i)]
                                                     : c.After[static_cast<size_t>(i - before)]);
    }
    // The box of the old vertices alone, then the new ones written.
    grown->VertexSource()->SetLength(before);
    // Brings the box up to date for the old vertices, the starting point that VerticesAppended
    // extends.
    grown->BoundingBoxChanged();
    // Growing the buffer again keeps the first vertices, so just the new ones are written once
    // more.
    grown->VertexSource()->SetLength(all);
    for (Integer i = before; i < all; ++i)
      grown->VertexSource()->SetVertices(i, c.After[static_cast<size_t>(i - before)]);
    // Setting the transform it already has changes no value but leaves the box out of date, so
    // there is no valid box to extend.
    if (c.Stale) grown->SetTransform(grown->Transform());
    // A start of 9 lies beyond the vertices and a start of 0 covers old ones again. Neither
    // matches what was appended, and the box must come out right all the same.
    grown->VerticesAppended(c.First < 0 ? before : c.First);
    anew->BoundingBoxChanged();
    const TBoundingBox g = grown->GetBoundingBox(), a = anew->GetBoundingBox();
    const Single gs[] = {g.Left, g.Top, g.Near, g.Right, g.Bottom, g.Far};
    const Single as[] = {a.Left, a.Top, a.Near, a.Right, a.Bottom, a.Far};
    // Compares bits, because a NaN is not equal to itself and 0 equals -0; with plain comparison
    // the first would fail and the second go unnoticed.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(std::bit_cast<UInt32>(gs[k]), std::bit_cast<UInt32>(as[k])) << k;
    grown->Free();
    anew->Free();
  }
}

TEST(MeshDefTest, BoundingBoxFollowsTransform) {
  TMeshDef* m = MakeMesh(3, {0, 1, 2});
  m->VertexSource()->SetVertices(1, {1, 2, 3});
  m->SetTransform(TMatrix3D::CreateTranslation({10, 0, 0}));
  // The vertices (0,0,0), (1,2,3) and (2,0,0) moved by 10 along X span 10 to 12, 0 to 2 and 0 to
  // 3.
  EXPECT_EQ(TBoundingBox::Create(10, 0, 0, 12, 2, 3), m->GetBoundingBox());
  // Changing vertices does not refresh the box until told.
  m->VertexSource()->SetVertices(0, {-5, 0, 0});
  // Vertex 0 now lies at -5 + 10 = 5, yet the box still says 10. Code that writes vertices
  // directly has to call BoundingBoxChanged.
  EXPECT_EQ(10.0f, m->GetBoundingBox().Left);
  m->BoundingBoxChanged();
  EXPECT_EQ(5.0f, m->GetBoundingBox().Left);
  TMeshDef* empty = TMeshDef::Create();
  EXPECT_EQ(TBoundingBox::Empty(), empty->GetBoundingBox());
  m->ApplyTransformation(TMatrix3D::CreateScaling({2, 2, 2}));
  // The new matrix is applied after the existing transform, so it scales the translation as well:
  // 10 * 2 = 20.
  EXPECT_EQ(20.0f, m->Transform().m41);
  m->Free();
  empty->Free();
}

TEST(MeshDefTest, SizesCountBuffersAndSubMeshes) {
  TMeshDef* m = MakeMesh(4, {0, 1, 2});
  // The expected size is that of the objects themselves plus their data: 4 vertices of 12 bytes
  // and 3 indices of 4 bytes.
  const Int64 own = static_cast<Int64>(m->InstanceSize()) + 0 + static_cast<Int64>(m->VertexSource()->InstanceSize()) +
                    4 * 12 + static_cast<Int64>(m->IndexSource()->InstanceSize()) + 3 * 4;
  EXPECT_EQ(own, m->GetSize());
  TMeshDef* sub = TMeshDef::Create(m);
  m->AddMesh(sub);
  // The first sub-mesh adds its own size and that of the child list made to hold it.
  EXPECT_EQ(own + static_cast<Int64>(sizeof(TTransformDef::TChildList)) + sub->GetSize(), m->GetSize());
  m->Free();
}

TEST(VertexGroupDefTest, IndexFormatFromTheOwner) {
  TMeshDef* mesh = MakeMesh(3, {0, 1, 2}, TIndexFormat::UInt16);
  TVertexGroupDef* group = TVertexGroupDef::Create(mesh);
  // A group takes its index format from the mesh that owns it, and UInt32 when the owner is no
  // mesh.
  EXPECT_EQ(TIndexFormat::UInt16, group->IndexSource()->Format());
  // The group has no copy of the vertices but returns the mesh's own buffer.
  EXPECT_EQ(mesh->VertexSource(), group->VertexSource());
  TTransformDef* node = TTransformDef::Create();
  TVertexGroupDef* loose = TVertexGroupDef::Create(node);
  EXPECT_EQ(TIndexFormat::UInt32, loose->IndexSource()->Format());
  // An owner that is no mesh makes the request fail, whereas a group without an owner, below,
  // simply gets null.
  EXPECT_THROW(loose->VertexSource(), EInvalidCast);
  TVertexGroupDef* orphan = TVertexGroupDef::Create();
  EXPECT_EQ(nullptr, orphan->VertexSource());
  // Groups switch the parent to drawing by groups.
  EXPECT_FALSE(mesh->RenderByVertexGroups());
  mesh->AddMesh(group);
  EXPECT_TRUE(mesh->RenderByVertexGroups());
  mesh->RemoveMesh(group);
  EXPECT_FALSE(mesh->RenderByVertexGroups());
  // The group goes before the node that is its owner.
  loose->Free();
  node->Free();
  orphan->Free();
  mesh->Free();
}

TEST(VertexGroupDefTest, RoundTripUnderItsMesh) {
  TMeshDef* mesh = MakeMesh(4, {0, 1, 2}, TIndexFormat::UInt16);
  mesh->SetId("body");
  TVertexGroupDef* group = TVertexGroupDef::Create(mesh);
  group->SetId("arm");
  group->AddIndices(std::vector<UInt32>{3, 2, 1}, 0, 3, 0);
  mesh->AddMesh(group);
  std::string text = mesh->ToJSON()->ToJSON();
  // The group writes no vertices, as they belong to the mesh, and IndexFormat 0 is the 16-bit
  // format it took over from there.
  EXPECT_NE(std::string::npos,
            text.find(Q("'Id':'arm','Owner':'body','Transform':'" + IdentityText +
                        "','IsStatic':false,'VertexFormat':'Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent',"
                        "'VertexCount':0,'VerticesDataType':'Values','Vertices':{},'IndexFormat':0,'IndexCount':3,"
                        "'IndicesDataType':'Values','Indices':[3,2,1]")));
  TMeshDef* back = ReadMesh(text);
  ASSERT_EQ(1, back->Children()->Count());
  // The cast shows that the Type member chose the class; a plain mesh would give null.
  auto* g = dynamic_cast<TVertexGroupDef*>(back->Children()->Items(0));
  ASSERT_NE(nullptr, g);
  EXPECT_EQ(TIndexFormat::UInt16, g->IndexFormat());
  EXPECT_EQ(3, g->IndexSource()->Length());
  EXPECT_EQ(3, g->IndexSource()->Indices(0));
  // After reading, the group has to use the vertices of the new mesh, not those of the one that
  // was written.
  EXPECT_EQ(back->VertexSource(), g->VertexSource());
  EXPECT_FALSE(back->RenderByVertexGroups());  // the readers add children with AddChild
  EXPECT_EQ(text, back->ToJSON()->ToJSON());
  mesh->Free();
  back->Free();
}

TEST(VertexGroupDefTest, IndicesAreCheckedAgainstTheVerticesTheyUse) {
  const std::string mesh = "'VertexFormat':'Vertex','VertexCount':2,'VerticesDataType':'Values','Vertices':{'Positions':[0,0,0,1,1,1]}";
  // AChildren goes directly after the index array, so text passed for it has to begin with a
  // comma.
  auto group = [](const std::string& AIndices, const std::string& AChildren = "") {
    return "{'Type':'Korvane.DefTypes.TVertexGroupDef','IndexFormat':1,'IndexCount':3,'IndicesDataType':'Values',"
           "'Indices':" + AIndices + AChildren + "}";
  };
  // Groups are read before their mesh's vertices; the mesh checks them.
  TMeshDef* fine = ReadMesh("{'Children':[" + group("[0,1,1]", ",'Children':[" + group("[1,1,0]") + "]") + "]," + mesh + "}");
  // The inner group hangs under the outer one, so the mesh itself has one child.
  EXPECT_EQ(1, fine->Children()->Count());
  fine->Free();
  // Two vertices allow the indices 0 and 1. The bad index is tried in a direct child, then in a
  // nested group, then in the older Meshes member, so the mesh's check has to reach each of these
  // places.
  EXPECT_THROW(ReadMesh("{'Children':[" + group("[0,1,2]") + "]," + mesh + "}"), EDefinitionReadError);
  EXPECT_THROW(ReadMesh("{'Children':[" + group("[0,1,1]", ",'Children':[" + group("[5,1,0]") + "]") + "]," + mesh + "}"),
               EDefinitionReadError);
  EXPECT_THROW(ReadMesh("{'Meshes':[" + group("[0,1,7]") + "]," + mesh + "}"), EDefinitionReadError);
  // A group read on its own checks against its mesh's vertices at once.
  TMeshDef* owner = MakeMesh(2, {0, 1, 1});
  TVertexGroupDef* g = TVertexGroupDef::Create(owner);
  // The owner already has its two vertices, so there is nothing to wait for, unlike with a group
  // inside the mesh's own text.
  g->FromJSON(nullptr, ParseObject(Q(group("[1,0,1]"))).get());
  EXPECT_EQ(3, g->IndexSource()->Length());
  EXPECT_THROW(g->FromJSON(nullptr, ParseObject(Q(group("[1,0,2]"))).get()), EDefinitionReadError);
  // Under a node that is no mesh there are no vertices to index.
  TTransformDef* node = TTransformDef::Create();
  EXPECT_THROW(node->FromJSON(nullptr, ParseObject(Q("{'Children':[" + group("[0,0,0]") + "]}")).get()),
               EDefinitionReadError);
  TVertexGroupDef* bad = TVertexGroupDef::Create(owner);
  try {
    // The data type says Values but the indices are a string, which is the form of binary data.
    // This is a fault of shape and raises the plain message, not an index error.
    bad->FromJSON(nullptr, ParseObject(Q("{'IndexCount':1,'IndicesDataType':'Values','Indices':'0'}")).get());
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("invalid json data type for \"Indices\"", E.Message());
  }
  EXPECT_THROW(bad->FromJSON(nullptr, ParseObject(Q("{'IndexFormat':7}")).get()), EDefinitionReadError);
  // The groups go before owner, whose vertices they refer to.
  g->Free();
  bad->Free();
  node->Free();
  owner->Free();
}

}  // namespace

namespace {

// A copy of AValue whose arrays hold a node per value, as trees built in
// code do, instead of the packed numbers the parser makes.
std::unique_ptr<TJSONValue> Unpacked(const TJSONValue* AValue) {
  if (auto* a = dynamic_cast<const TJSONArray*>(AValue)) {
    auto copy = std::make_unique<TJSONArray>();
    // Going through the array element by element gives a value for each number, and the recursion
    // also covers arrays inside arrays and objects.
    for (const TJSONValue* e : *a) copy->Add(Unpacked(e));
    return copy;
  }
  if (auto* o = dynamic_cast<const TJSONObject*>(AValue)) {
    auto copy = std::make_unique<TJSONObject>();
    for (const TJSONPair* p : *o) copy->AddPair(p->JsonString()->Value(), Unpacked(p->JsonValue()));
    return copy;
  }
  // Numbers, strings and the other single values have no array inside and are copied as they are.
  return AValue->Clone();
}

// What a mesh read from AValue holds: its buffers' bytes and its map, or
// the failure.
std::string MeshRead(const TJSONObject* AValue) {
  // Sums up a read in one string, so that two reads can be compared whole. The mesh is freed after
  // the try block, on success and failure alike.
  TMeshDef* m = TMeshDef::Create();
  std::string result;
  try {
    m->FromJSON(nullptr, AValue);
    auto bytes = [](const Byte* AData, Integer ASize) {
      // An empty buffer may have no memory behind it, so its pointer is not used.
      return ASize > 0 ? std::string(reinterpret_cast<const char*>(AData), static_cast<size_t>(ASize)) : std::string();
    };
    if (TVertexBuffer* vb = m->VertexSource()) result += "V" + bytes(vb->Buffer(), vb->Size());
    if (TIndexBuffer* ib = m->IndexSource()) result += "I" + bytes(ib->Buffer(), ib->Size());
    result += m->ToJSON()->ToJSON();
  } catch (const Exception& E) {
    // Replaces what was collected before the failure, so the string starts with the class name.
    // The tests look for their message at position 0.
    result = std::string(E.ClassName()) + ": " + E.Message();
  }
  m->Free();
  return result;
}

}  // namespace

// Vertex arrays that files of earlier versions hold as number blocks (floats,
// doubles, unsigned integers; the reader refuses blocks holding values that
// are not finite) are refused as the arrays of numbers are when a value
// becomes infinite as a float.
TEST(MeshDefJsonTest, VertexBlocksWithDoublesBeyondTheFloatsAreRefused) {
  // Appends four bytes, lowest first, as BSON wants them on any machine. The shift works on the
  // unsigned value, so negative numbers keep their bits.
  auto int32 = [](TBytes& AOut, int32_t AValue) {
    for (int i = 0; i < 4; ++i) AOut.push_back(static_cast<uint8_t>(static_cast<uint32_t>(AValue) >> (8 * i)));
  };
  // Writes the head of a BSON element: type byte, name and closing zero. The value follows from
  // the caller.
  auto element = [](TBytes& AOut, uint8_t AType, const std::string& AName) {
    AOut.push_back(AType);
    AOut.insert(AOut.end(), AName.begin(), AName.end());
    AOut.push_back(0);
  };
  auto doc = [&](const TBytes& AElements) {
    TBytes d;
    // The length counts itself and the closing zero: 4 + 1 more than the elements, so an empty
    // document has 5 bytes.
    int32(d, static_cast<int32_t>(AElements.size() + 5));
    d.insert(d.end(), AElements.begin(), AElements.end());
    d.push_back(0);
    return d;
  };
  auto text = [&](TBytes& AOut, const std::string& AName, const std::string& AValue) {
    element(AOut, 0x02, AName);
    // A string's length includes its closing zero but not the four length bytes: "Vertex" is
    // stored with 7.
    int32(AOut, static_cast<int32_t>(AValue.size() + 1));
    AOut.insert(AOut.end(), AValue.begin(), AValue.end());
    AOut.push_back(0);
  };
  // A mesh of one vertex whose positions are the block of ASubtype holding
  // AValues.
  auto mesh = [&](uint8_t ASubtype, const auto& AValues) {
    TBytes block;
    for (auto v : AValues) {
      uint8_t b[sizeof v];
      // Copies the value's bytes as the machine holds them, whatever its type, so one lambda
      // serves floats, doubles and integers.
      std::memcpy(b, &v, sizeof v);
      block.insert(block.end(), b, b + sizeof v);
    }
    TBytes positions;
    element(positions, 0x05, "Positions");
    // The length covers the numbers alone, 12 bytes for three floats and 24 for three doubles; the
    // subtype byte after it is not counted.
    int32(positions, static_cast<int32_t>(block.size()));
    positions.push_back(ASubtype);
    positions.insert(positions.end(), block.begin(), block.end());
    TBytes members;
    text(members, "VertexFormat", "Vertex");
    element(members, 0x10, "VertexCount");
    int32(members, 1);
    text(members, "VerticesDataType", "Values");
    element(members, 0x03, "Vertices");
    // The inner document is finished first, because its length stands at its start.
    const TBytes vertices = doc(positions);
    members.insert(members.end(), vertices.begin(), vertices.end());
    const TBytes data = doc(members);
    TBytesStream s(data);
    TBsonReader r(&s);
    // Has to be set before reading, so that the binary element arrives as an array of numbers that
    // the mesh reader can take.
    r.SetReadNumberBlocks(true);
    TJsonObjectWriter w;
    w.WriteToken(&r);
    // The tree belongs to the writer, which ends with this lambda, hence the copy. Without a tree
    // the result is "no tree" and the prefix check of a refused case fails.
    std::unique_ptr<TJSONValue> json(w.JSON() ? w.JSON()->Clone() : nullptr);
    auto* object = dynamic_cast<const TJSONObject*>(json.get());
    return object ? MeshRead(object) : std::string("no tree");
  };
  const std::string refused = "EDefinitionReadError: non-finite number in \"Positions\"";
  // The limit is the largest float, about 3.4e38. That value itself is accepted, while 1e300 and
  // -1e39 fit a double but turn infinite as floats. 4294967295 has no exact float and is rounded,
  // but stays finite.
  struct Case {
    const char* What;
    std::string Read;
    bool Refused;
  } const cases[] = {
      {"floats", mesh(0x80, std::vector<float>{1, 2, std::numeric_limits<float>::max()}), false},
      {"doubles", mesh(0x82, std::vector<double>{1, 0.5, -3}), false},
      {"a double beyond the floats", mesh(0x82, std::vector<double>{1, 2, 1e300}), true},
      {"a double below the floats", mesh(0x82, std::vector<double>{-1e39, 2, 3}), true},
      {"unsigned integers", mesh(0x81, std::vector<uint32_t>{1, 4294967295u, 3}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // Searching backwards from position 0 can match at the start alone, so this tests for a
    // prefix.
    if (c.Refused)
      EXPECT_EQ(0u, c.Read.rfind(refused, 0)) << c.Read;
    else
      EXPECT_EQ(std::string::npos, c.Read.find("Error")) << c.Read;
  }
}

TEST(MeshDefJsonTest, PackedAndNodeArraysReadAlike) {
  // The numbers are chosen to show differences between two ways of converting: -0 keeps its sign
  // bit, 1e-45 is among the smallest floats, 0.1 has no exact form, and -1 is given for an
  // unsigned colour.
  const std::string v3 = "'VertexFormat':'Vertex,Color0,TexCoord0','VertexCount':3,'VerticesDataType':'Values',"
                         "'Vertices':{'Positions':[0,0.1,-0,1,1e-45,0,0,1,0.013000000268220901],"
                         "'TexCoord0':[0.5,1,0,0,1,1],'Color0':[4281558681,0,-1]}";
  struct Case {
    const char* What;
    std::string Text;
    const char* Failure;  // the start of the failure, or nullptr
  } cases[] = {
      {"32-bit indices and a map", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,2,1],"
                                   "'VertexIndexMap':{'7':[0,2],'3':[-0]}}", nullptr},
      {"16-bit indices", "{" + v3 + ",'IndexFormat':0,'IndexCount':3,'IndicesDataType':'Values','Indices':[2,1,0]}",
       nullptr},
      {"an attribute the format leaves out", "{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Values',"
                                             "'Vertices':{'Positions':[1,2,3],'Normals':[0,0,1]}}", nullptr},
      {"index past the vertices", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,1,3]}",
       "EDefinitionReadError: index 3 of mesh"},
      // Indices are of 16 bits when no format is given.
      {"negative index", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,-1,2]}",
       "EDefinitionReadError: index 65535 of mesh"},
      {"fractional index", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,1.5,2]}",
       "EDefinitionReadError: invalid value 1.5 in \"Indices\""},
      {"index beyond 32 bits", "{" + v3 + ",'IndexCount':3,'IndicesDataType':'Values','Indices':[0,4294967296,2]}",
       "EDefinitionReadError: invalid value 4294967296 in \"Indices\""},
      {"colour beyond 32 bits", "{'VertexFormat':'Color0','VertexCount':1,'VerticesDataType':'Values',"
                                "'Vertices':{'Color0':[5000000000]}}",
       "EDefinitionReadError: invalid value 5000000000 in \"Color0\""},
      {"position beyond the floats", "{'VertexFormat':'Vertex','VertexCount':1,'VerticesDataType':'Values',"
                                     "'Vertices':{'Positions':[1,1e+300,3]}}",
       "EDefinitionReadError: non-finite number in \"Positions\""},
      {"map value past the vertices", "{" + v3 + ",'VertexIndexMap':{'7':[0,3]}}",
       "EDefinitionReadError: index 3 in \"VertexIndexMap\" outside the 3 vertices"},
      {"map value not whole", "{" + v3 + ",'VertexIndexMap':{'7':[0.5]}}",
       "EDefinitionReadError: index 0.5 in \"VertexIndexMap\""},
  };
  // Each text is read twice, from a tree with a node per value and from one with packed numbers.
  // The result must be the same down to the bytes, or to the wording of the error.
  for (const Case& c : cases) {
    std::unique_ptr<TJSONObject> packed = ParseObject(Q(c.Text));
    ASSERT_NE(nullptr, packed) << c.What;
    std::unique_ptr<TJSONValue> nodes = Unpacked(packed.get());
    // The cast is sound because Unpacked returns an object for an object.
    const std::string fromNodes = MeshRead(static_cast<const TJSONObject*>(nodes.get()));
    // A fresh tree, whose arrays nothing has read as values yet.
    std::unique_ptr<TJSONObject> fresh = ParseObject(Q(c.Text));
    auto* vertices = dynamic_cast<const TJSONObject*>(fresh->GetValue("Vertices"));
    auto* positions = vertices ? dynamic_cast<const TJSONArray*>(vertices->GetValue("Positions")) : nullptr;
    if (positions) {
      // Makes sure the second read really starts from packed numbers. If the parser stopped
      // packing, the test would compare the node form with itself and prove nothing.
      EXPECT_TRUE(positions->Packed()) << c.What;
    }
    const std::string fromPacked = MeshRead(fresh.get());
    // Covers buffers, written text and failures at once, so the two paths must also find the same
    // fault first.
    EXPECT_EQ(fromNodes, fromPacked) << c.What;
    // Failure is just the beginning of the message, so the comparison is again for a prefix.
    // Without one, the word Error must not occur anywhere in the result.
    if (c.Failure)
      EXPECT_EQ(0u, fromPacked.rfind(c.Failure, 0)) << c.What << ": " << fromPacked;
    else
      EXPECT_EQ(std::string::npos, fromPacked.find("Error")) << c.What << ": " << fromPacked;
  }
}
