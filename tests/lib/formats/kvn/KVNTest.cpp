#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <unistd.h>

#include "../../../../bench/ColladaGrid.h"
#include "../../../../bench/FbxGrid.h"
#include "BsonLayout.h"
#include "KVNEarlierLayout.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/defs/DefTestHelpers.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "lib/formats/kvn/Korvane.JSON.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"
#include "lib/scene/Korvane.Model.h"
#include "platform/DeflateBits.h"
#include "platform/TempFolder.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/ZLib.h"
#include "platform/TrickleStream.h"
#include "platform/UnsizedStreams.h"

using namespace Korvane;

namespace {

// A model with a mesh, materials with a texture, lights, a camera, an
// armature with a skin controller, an animation and meta data.
const char* const ModelText = R"KVN({"Type":"Korvane.DefTypes.TModelDef","Id":"model","Owner":null,"Transform":"1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1","Filename":"C%3A%5Cmodels%5Cm.dae",
"Materials":[{"Type":"Korvane.DefTypes.TMaterialDef","Id":"mat","Kind":7,"Diffuse":"1 0 0 1","Clipping":"0 0 0 2.5","Textures":[{"Type":"Korvane.DefTypes.TTextureDef","Id":"t","Channel":4,"Flipping":"Vertical,Horizontal","WrapS":"MIRRORED_REPEAT","Asset":{"Type":"TKorvaneTextureAsset","Id":"{00000000-0000-0000-0000-000000000001}","Filename":"tex.png","Extension":".png","OriginalFilename":"textures%2Ftex.png"}}],"Materials":[{"Type":"Korvane.DefTypes.TMaterialDef","Id":"sub","Kind":10}]}],
"Children":[{"Type":"Korvane.DefTypes.TMeshDef","Id":"body","VertexFormat":"Vertex,TexCoord0","VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,0,1,0],"TexCoord0":[0,0,1,0,0,1]},"IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2],"Material":"mat"},
{"Type":"Korvane.DefTypes.TSegmentDef","Id":"seg","Reference":"late"},{"Type":"Korvane.DefTypes.TTransformDef","Id":"late"}],
"Lights":[{"Type":"Korvane.DefTypes.TLightDef","Id":"sun","Owner":"model","LightType":"Spot","Intensity":5}],
"Cameras":[{"Type":"Korvane.DefTypes.TCameraDef","Id":"cam","Owner":"body","Type":"Orthographic","FOV":60}],
"Armatures":[{"Type":"Korvane.DefTypes.TArmatureDef","Id":"arm","Root":{"Type":"Korvane.DefTypes.TJointDef","Id":"hip","Transform":"1 0 0 0 0 1 0 0 0 0 1 0 1 0 0 1","Joints":[{"Id":"knee","Joints":[{"Id":"foot"}]},{"Id":"spine"}]},"Controllers":["ctrl"]}],
"Controllers":[{"Type":"Korvane.DefTypes.TControllerDef","Id":"ctrl","Target":"#BODY","Skin":{"Id":"skin","LinkedJoints":[{"Joint":"hip","Weights":"0.5 0.5 1","Indices":"0 1 2"},{"Joint":"knee","Weights":"0.5 0.5","Indices":"0 1"}],"Skeleton":"hip","BindPoses":["1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1","1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"]}}],
"Animations":[{"Type":"Korvane.DefTypes.TAnimationDef","Id":"walk","Stages":[{"Id":"s1","Reference":"knee","Interpolators":[{"Type":"Korvane.DefTypes.TPoint3DInterpolatorDef","Id":"p","Type":"TPoint3DInterpolatorDef","Duration":1.1,"Loop":true,"Path":"Position.Point","Keys":[{"Key":0,"Interpolation":0,"Value":"0 0 0"},{"Key":0.5,"Interpolation":2,"Value":"1 0 0"},{"Key":1,"Interpolation":0,"Value":"2 0 0"}]},{"Type":"TQuaternion3DInterpolatorDef","Id":"q","Path":"Quaternion","Keys":[{"Key":0,"Interpolation":0,"Value":"0 0 0 1"},{"Key":1,"Interpolation":0,"Value":"0 0.7071068 0 0.7071068"}]}]}]}],
"MetaData":{"Type":"Korvane.DefTypes.TModelMetaDef","Id":"","Title":"Walker","Polygons":12,"Scale":1.5,"Big":1e3,"Mobile":true}})KVN";

TObjectPtr<TModelDef> MakeModel() {
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(ModelText));
  auto* o = dynamic_cast<TJSONObject*>(v.get());
  EXPECT_NE(o, nullptr);
  TObjectPtr<TModelDef> def(new TModelDef());
  def->FromJSON(o);
  return def;
}

std::string JsonOf(TModelDef* ADef) { return ADef->ToJSON()->ToJSON(); }

TBytes Save(TModelDef* AModel, TKorvaneKVNFormat AFormat, TKorvaneKVNOptions AOptions) {
  TKorvaneKVNExporter writer;
  writer.SetFormat(AFormat);
  writer.SetOptions(AOptions);
  TBytesStream s;
  writer.SaveToStream(AModel, &s);
  return s.Bytes();
}

TObjectPtr<TModelDef> Load(TStream* AStream, const std::string& APath = "model.kvn") {
  return TObjectPtr<TModelDef>(
      TKorvaneLoader::LoadUndefinedModelDefFromStream(AStream, TKorvaneLoadOptions::Create(APath, nullptr, nullptr)));
}

TObjectPtr<TModelDef> Load(const TBytes& AData) {
  TBytesStream s(AData);
  return Load(&s);
}

// A refusal of what was read under the name APath, naming it.
std::string Named(const std::string& AMessage, const std::string& APath = "model.kvn") {
  return AMessage + " (file \"" + APath + "\")";
}

std::string LoadError(const TBytes& AData) {
  try {
    Load(AData);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<loaded>";
}

TKorvaneKVNHeader HeaderBytes(TKorvaneKVNFormat AFormat, uint8_t AOptions) {
  TKorvaneKVNHeader h = TKorvaneKVNHeader::Create(false, AFormat);
  h.Options = AOptions;
  return h;
}

TBytes WithHeader(const TKorvaneKVNHeader& AHeader, const TBytes& ABody) {
  TBytes d(reinterpret_cast<const uint8_t*>(&AHeader), reinterpret_cast<const uint8_t*>(&AHeader) + sizeof AHeader);
  d.insert(d.end(), ABody.begin(), ABody.end());
  return d;
}

class KVNTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FClock = std::make_shared<TManualClock>(0, 45000.25);
    SetClock(FClock);
  }
  void TearDown() override { SetClock(nullptr); }
  std::shared_ptr<TManualClock> FClock;
};

}  // namespace

TEST_F(KVNTest, HeaderBytes) {
  TModelDef empty;
  const TBytes data = Save(&empty, TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped, TKorvaneKVNOption::MaxCompression});
  ASSERT_GE(data.size(), 32u);
  const TBytes tag(data.begin(), data.begin() + 12);
  EXPECT_EQ(tag, (TBytes{'K', 'o', 'r', 'v', 'a', 'n', 'e', '3', 'D', ' ', 0, 0}));
  EXPECT_EQ((TBytes(data.begin() + 12, data.begin() + 16)), (TBytes{3, 0, 0, 0}));
  double stamp;
  std::memcpy(&stamp, data.data() + 16, 8);
  EXPECT_EQ(stamp, 45000.25);
  EXPECT_EQ((TBytes(data.begin() + 24, data.begin() + 32)), (TBytes{0, 0, 0, 0, 0x12, 0, 0, 0}));
  // Every save of one writer carries its creation time.
  TKorvaneKVNExporter writer;
  FClock->Advance(int64_t{5} * 1000000000);
  TBytesStream a, b;
  writer.SaveToStream(&empty, &a);
  writer.SaveToStream(&empty, &b);
  EXPECT_EQ(TBytes(a.Bytes().begin(), a.Bytes().begin() + 32), TBytes(b.Bytes().begin(), b.Bytes().begin() + 32));
  std::memcpy(&stamp, a.Bytes().data() + 16, 8);
  EXPECT_EQ(stamp, 45000.25);
  // Defaults: JSON, beautified.
  EXPECT_EQ(a.Bytes()[24], 1);
  EXPECT_EQ(a.Bytes()[28], 0x04);
  EXPECT_EQ(TKorvaneKVNHeader::Create(true, TKorvaneKVNFormat::JSONFormat).Options, 0x02);
}

TEST_F(KVNTest, OptionCombinationsChooseBodyAndCompressionLevel) {
  TObjectPtr<TModelDef> model = MakeModel();
  const std::string expected = JsonOf(model.get());
  using O = TKorvaneKVNOption;
  struct Case {
    TKorvaneKVNFormat Format;
    TKorvaneKVNOptions Options;
    int ZLevelByte;  // the second zlib header byte, -1 without compression
  } cases[] = {
      {TKorvaneKVNFormat::BSONFormat, {}, -1},
      {TKorvaneKVNFormat::JSONFormat, {}, -1},
      {TKorvaneKVNFormat::JSONFormat, {O::Beautified}, -1},
      {TKorvaneKVNFormat::BSONFormat, {O::Zipped}, 0x9C},
      {TKorvaneKVNFormat::JSONFormat, {O::Zipped, O::Beautified}, 0x9C},
      {TKorvaneKVNFormat::BSONFormat, {O::Zipped, O::FastestCompression}, 0x01},
      {TKorvaneKVNFormat::JSONFormat, {O::Zipped, O::MaxCompression}, 0xDA},
      {TKorvaneKVNFormat::BSONFormat, {O::Zipped, O::FastestCompression, O::MaxCompression}, 0x01},
      {TKorvaneKVNFormat::BSONFormat, {O::FastestCompression}, -1},
  };
  for (const Case& c : cases) {
    const TBytes data = Save(model.get(), c.Format, c.Options);
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.Format) << " options " << c.Options.Bits());
    EXPECT_EQ(data[28], c.Options.Bits());
    if (c.ZLevelByte >= 0) {
      EXPECT_EQ(data[32], 0x78);
      EXPECT_EQ(data[33], c.ZLevelByte);
    } else if (c.Format == TKorvaneKVNFormat::JSONFormat) {
      EXPECT_EQ(data[32], '{');
      const bool indented = c.Options.Contains(O::Beautified);
      EXPECT_EQ(data[33] == '\r', indented);
    }
    TObjectPtr<TModelDef> back = Load(data);
    EXPECT_EQ(JsonOf(back.get()), expected);
  }
}

TEST_F(KVNTest, RoundTripsKeepEveryMember) {
  TObjectPtr<TModelDef> model = MakeModel();
  // Meshes, materials, skeleton and animation are all in the model.
  ASSERT_NE(model->FindJointById("knee"), nullptr);
  ASSERT_NE(model->FindAnimationById("walk"), nullptr);
  ASSERT_NE(model->GetMaterial("mat"), nullptr);
  const std::string expected = JsonOf(model.get());
  for (auto format : {TKorvaneKVNFormat::BSONFormat, TKorvaneKVNFormat::JSONFormat}) {
    for (bool zipped : {false, true}) {
      TKorvaneKVNOptions o;
      if (zipped) o.Include(TKorvaneKVNOption::Zipped);
      TObjectPtr<TModelDef> back = Load(Save(model.get(), format, o));
      // Member by member: the whole JSON form, and a few objects looked up.
      EXPECT_EQ(JsonOf(back.get()), expected);
      EXPECT_EQ(back->Id(), "model");
      ASSERT_NE(back->FindJointById("foot"), nullptr);
      ASSERT_NE(back->FindAnimationById("walk"), nullptr);
    }
  }
}

TEST_F(KVNTest, LoaderNamesTheModelAndKeepsThePath) {
  TModelDef bare;
  bare.SetId("");
  TBytes data = Save(&bare, TKorvaneKVNFormat::JSONFormat, {});
  // A body without "Id" and "Filename" leaves the loader's values.
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(reinterpret_cast<const char*>(data.data()) + 32, data.size() - 32));
  auto* o = static_cast<TJSONObject*>(v.get());
  o->RemovePair("Id");
  o->RemovePair("Filename");
  const std::string text = o->ToJSON();
  const TBytes body(text.begin(), text.end());
  TBytesStream s(WithHeader(HeaderBytes(TKorvaneKVNFormat::JSONFormat, 0), body));
  TObjectPtr<TModelDef> a = Load(&s, "dir/a.kvn");
  EXPECT_EQ(a->Filename(), "dir/a.kvn");
  ASSERT_EQ(a->Id().rfind("KVNModel", 0), 0u);
  const int first = std::stoi(a->Id().substr(8));
  s.SetPosition(0);
  TObjectPtr<TModelDef> b = Load(&s, "dir/a.kvn");
  EXPECT_EQ(b->Id(), "KVNModel" + std::to_string(first + 1));
}

TEST_F(KVNTest, GzipBodyAndHeaderAtAnOffset) {
  TObjectPtr<TModelDef> model = MakeModel();
  const std::string expected = JsonOf(model.get());
  // The body as gzip instead of zlib.
  const TBytes plain = Save(model.get(), TKorvaneKVNFormat::BSONFormat, {});
  TBytesStream gz;
  {
    TZCompressionStream z(&gz, -1, 31, 8);
    z.WriteBuffer(plain.data() + 32, static_cast<int64_t>(plain.size() - 32));
    z.Finish();
  }
  const TBytes gzipped = WithHeader(HeaderBytes(TKorvaneKVNFormat::BSONFormat, 0x02), gz.Bytes());
  EXPECT_EQ(JsonOf(Load(gzipped).get()), expected);
  // Header and body after other bytes, plain and zipped, BSON and JSON.
  for (const TBytes& kvn : {plain, Save(model.get(), TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Zipped}),
                            Save(model.get(), TKorvaneKVNFormat::JSONFormat, {})}) {
    TBytes data(17, 0xEE);
    data.insert(data.end(), kvn.begin(), kvn.end());
    TBytesStream s(data);
    s.SetPosition(17);
    EXPECT_EQ(JsonOf(Load(&s).get()), expected);
  }
}

TEST_F(KVNTest, DamagedFilesRaiseAndLeaveNothing) {
  TObjectPtr<TModelDef> model = MakeModel();
  const TBytes bson = Save(model.get(), TKorvaneKVNFormat::BSONFormat, {});
  const TBytes zipped = Save(model.get(), TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped});
  TBytes truncated(bson.begin(), bson.end() - 40);
  // The root's size field four bytes short: its last element runs past it.
  TBytes overrun(bson.begin(), bson.end());
  overrun[32] -= 4;
  TBytes badZip(zipped.begin(), zipped.end());
  badZip[40] ^= 0xFF;
  badZip[41] ^= 0xFF;
  // zlib's own message for the damaged stream, however far the body was
  // read before the damage showed.
  std::string badZipMessage;
  try {
    ZDecompress(TBytes(badZip.begin() + 32, badZip.end()), ZDefaultMaxOutputSize);
  } catch (const EZDecompressionError& e) {
    badZipMessage = e.Message();
  }
  ASSERT_FALSE(badZipMessage.empty());
  // A body that reads whole while its checksum is wrong, one cut short
  // inside its document, and one of nothing.
  TBytes badCheck(zipped.begin(), zipped.end());
  badCheck.back() ^= 0x01;
  const TBytes body = ZDecompress(TBytes(zipped.begin() + 32, zipped.end()), ZDefaultMaxOutputSize);
  const TKorvaneKVNHeader zippedHeader = HeaderBytes(TKorvaneKVNFormat::BSONFormat, 0x02);
  // Refusals name what was read (here "model.kvn").
  struct Case {
    const char* Name;
    TBytes Data;
    std::string Message;
  } cases[] = {
      {"short header", TBytes(20, 0), Named("invalid KVN header")},
      {"unknown format", WithHeader(HeaderBytes(static_cast<TKorvaneKVNFormat>(2), 0), {}), Named("invalid KVN format set")},
      {"empty BSON body", WithHeader(HeaderBytes(TKorvaneKVNFormat::BSONFormat, 0), {}), Named("failed to read bson data")},
      {"JSON body not an object", WithHeader(HeaderBytes(TKorvaneKVNFormat::JSONFormat, 0), {'[', ']'}), Named("failed to read json data")},
      {"JSON body malformed", WithHeader(HeaderBytes(TKorvaneKVNFormat::JSONFormat, 0), {'{', '"'}), Named("failed to read json data")},
      {"truncated BSON", truncated, Named("Unerwartetes Ende der BSON-Daten")},
      {"element beyond its document", overrun, Named("Nach Ende des aktuellen Container-Kontexts gelesen")},
      {"corrupt zlib", badZip, Named(badZipMessage)},
      {"truncated zlib", TBytes(zipped.begin(), zipped.begin() + 60), Named("Unexpected end of compressed data")},
      {"zlib checksum", badCheck, Named("incorrect data check")},
      {"zipped BSON cut short",
       WithHeader(zippedHeader, ZCompress(TBytes(body.begin(), body.end() - 40))), Named("Unerwartetes Ende der BSON-Daten")},
      {"zipped body of nothing", WithHeader(zippedHeader, ZCompress(TBytes{})), Named("failed to read bson data")},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadError(c.Data), c.Message) << c.Name;
}

TEST_F(KVNTest, CompressionBombIsRefused) {
  const int64_t saved = TKorvaneLoaderKVN::MaxBodySize;
  TKorvaneLoaderKVN::MaxBodySize = 1 << 20;
  const TBytes zeros(4 << 20, 0);
  const TBytes bomb = WithHeader(HeaderBytes(TKorvaneKVNFormat::BSONFormat, 0x02), ZCompress(zeros, 9));
  EXPECT_EQ(LoadError(bomb), Named("KVN body larger than 1048576 bytes"));
  // A plain body beyond the cap is refused before it is read.
  EXPECT_EQ(LoadError(WithHeader(HeaderBytes(TKorvaneKVNFormat::JSONFormat, 0), zeros)),
            Named("KVN body larger than 1048576 bytes"));
  TKorvaneLoaderKVN::MaxBodySize = saved;
}

TEST_F(KVNTest, FilesThroughTheRegistries) {
  TObjectPtr<TModelDef> model = MakeModel();
  const std::string path = TPath::Combine(TPath::GetTempPath(), "kvn_test_" + std::to_string(::getpid()) + ".KVN");
  TKorvaneKVNExporter::SaveModelDefToFile(model.get(), path, TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped});
  TObjectPtr<TModelDef> back(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path));
  EXPECT_EQ(JsonOf(back.get()), JsonOf(model.get()));
  EXPECT_EQ(back->Filename(), "C:\\models\\m.dae");  // the body's own file name
  // The registered exporter writes the same way.
  TKorvaneExporter* exporter = TKorvaneExporter::GetExporter(".kvn");
  ASSERT_NE(dynamic_cast<TKorvaneKVNExporter*>(exporter), nullptr);
  exporter->SaveToFile(model.get(), path);
  TObjectPtr<TModelDef> again(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path));
  EXPECT_EQ(JsonOf(again.get()), JsonOf(model.get()));
  // Bodies neither zipped are read where the file lies: the same
  // definitions as from memory, and a body cut short raises as it does
  // there.
  for (auto format : {TKorvaneKVNFormat::BSONFormat, TKorvaneKVNFormat::JSONFormat}) {
    const TBytes data = Save(model.get(), format, {});
    TFile::WriteAllBytes(path, data);
    TObjectPtr<TModelDef> fromFile(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path));
    EXPECT_EQ(JsonOf(fromFile.get()), JsonOf(model.get()));
    const TBytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2));
    TFile::WriteAllBytes(path, cut);
    std::string fileError = "<loaded>";
    try {
      TObjectPtr<TModelDef> bad(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path));
    } catch (const Exception& e) {
      fileError = e.Message();
    }
    // The same refusal as from memory, naming the file where that names
    // what it read.
    std::string fromMemory = LoadError(cut);
    if (fromMemory.ends_with(Named(""))) fromMemory = Named(fromMemory.substr(0, fromMemory.size() - Named("").size()), path);
    EXPECT_EQ(fileError, fromMemory);
    EXPECT_NE(fileError, "<loaded>");
  }
  DeleteFile(path);
  EXPECT_THROW(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path), EFOpenError);
}

namespace {

// Everything a definition holds: its JSON text (hierarchy, materials, index
// maps) and the exact bytes of every mesh's vertex and index buffers.
std::string DefinitionImage(TModelDef* AModel) {
  std::string image = JsonOf(AModel);
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    if (auto* mesh = dynamic_cast<TCustomMeshDef*>(AChild)) {
      image += "|" + mesh->Id() + ":";
      if (TVertexBuffer* vb = mesh->VertexSource())
        image.append(reinterpret_cast<const char*>(vb->Buffer()), static_cast<size_t>(vb->Size()));
      image += "/";
      if (TIndexBuffer* ib = mesh->IndexSource())
        image.append(reinterpret_cast<const char*>(ib->Buffer()), static_cast<size_t>(ib->Size()));
    }
    return true;
  });
  return image;
}

// Every mesh's indices and the values of the vertex attributes that the
// JSON form carries (all but the float colours), in the order of the tree.
// Zeros of either sign are equal. Vertex groups are left out: those of a
// reader's own class read back as meshes of their own, as the class table
// has it, without the vertices they drew from (meshes without vertices are
// left out too).
std::vector<double> MeshValues(TModelDef* AModel) {
  std::vector<double> values;
  AModel->Traverse(true, [&](TTransformDef*, Integer, TTransformDef* AChild) {
    auto* mesh = dynamic_cast<TCustomMeshDef*>(AChild);
    if (!mesh || dynamic_cast<TVertexGroupDef*>(mesh) || !mesh->VertexSource()) return true;
    if (TVertexBuffer* vb = mesh->VertexSource())
      for (int f = 0; f < VertexFormatCount; ++f) {
        const auto format = static_cast<TVertexFormat>(f);
        const Integer offset = vb->AttributeOffset(format);
        if (offset < 0 || (format >= TVertexFormat::ColorF0 && format <= TVertexFormat::ColorF3)) continue;
        const bool colour = format >= TVertexFormat::Color0 && format <= TVertexFormat::Color3;
        const int count = colour ? 1 : format >= TVertexFormat::TexCoord0 && format <= TVertexFormat::TexCoord3 ? 2 : 3;
        for (Integer v = 0; v < vb->Length(); ++v) {
          const Byte* p = vb->Buffer() + static_cast<size_t>(v) * vb->VertexSize() + offset;
          for (int k = 0; k < count; ++k) {
            float x;
            uint32_t c;
            std::memcpy(&x, p + k * 4, 4);
            std::memcpy(&c, p + k * 4, 4);
            values.push_back(colour ? static_cast<double>(c) : static_cast<double>(x));
          }
        }
      }
    if (TIndexBuffer* ib = mesh->IndexSource())
      for (Integer i = 0; i < ib->Length(); ++i) values.push_back(ib->Indices(i));
    return true;
  });
  return values;
}

// A mesh of every kind of vertex data: floats that the JSON form writes with
// 15 digits, byte colours above 2^31, 16-bit indices, an index map with
// entries of one and of several vertices.
const char* const DataKindsText = R"KVN({"Type":"Korvane.DefTypes.TModelDef","Id":"kinds","Children":[
{"Type":"Korvane.DefTypes.TMeshDef","Id":"m","VertexFormat":"Vertex,Normal,Color0,TexCoord0,TexCoord1","VertexCount":3,"VerticesDataType":"Values",
"Vertices":{"Positions":[0.1,0,3e38,1e-40,1,2,0.333333333333333,7,-8],"Normals":[0,0,1,0,0,1,0,0,1],"Color0":[4278255360,0,4294967295],
"TexCoord0":[0,0.5,1,0.25,0.125,1],"TexCoord1":[1,1,1,1,1,1]},
"IndexFormat":0,"IndexCount":3,"IndicesDataType":"Values","Indices":[2,1,0],"VertexIndexMap":{"0":[0],"5":[1,2],"9":[2,0,1]}}]})KVN";

}  // namespace

namespace {

// The models of the layout tests: every kind of vertex data, every kind of
// member, a surface as a modelling suite writes it.
std::vector<std::pair<const char*, TObjectPtr<TModelDef>>> LayoutModels() {
  std::vector<std::pair<const char*, TObjectPtr<TModelDef>>> models;
  models.emplace_back("every kind", [] {
    std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view(DataKindsText));
    TObjectPtr<TModelDef> def(new TModelDef());
    def->FromJSON(dynamic_cast<TJSONObject*>(v.get()));
    return def;
  }());
  models.emplace_back("members of every kind", MakeModel());
  const std::string text = ColladaGrid::SpherePolylistDocument(5, 6, 9);
  TBytesStream s(TBytes(text.begin(), text.end()));
  models.emplace_back("subdivided surface", TObjectPtr<TModelDef>(TKorvaneLoader::LoadUndefinedModelDefFromStream(
                                                &s, TKorvaneLoadOptions::Create("sphere.dae", nullptr, nullptr))));
  return models;
}

// The meshes of a decoded model body that hold vertices.
void CollectMeshes(const BsonLayout::TElement& AElement, std::vector<const BsonLayout::TElement*>& AMeshes) {
  if (const BsonLayout::TElement* count = AElement.Member("VertexCount"); count && count->Double > 0)
    AMeshes.push_back(&AElement);
  for (const BsonLayout::TElement& e : AElement.Elements) CollectMeshes(e, AMeshes);
}

// A decoded body in the stored layout: numbers as double elements, no
// number blocks, and every mesh's vertex index map as an object of arrays
// holding what the definition's map holds.
void ExpectStoredLayout(const BsonLayout::TElement& ABody, TModelDef* AModel) {
  EXPECT_EQ(BsonLayout::FirstDeparture(ABody), "");
  std::vector<const BsonLayout::TElement*> meshes;
  CollectMeshes(ABody, meshes);
  for (const BsonLayout::TElement* mesh : meshes) {
    const BsonLayout::TElement* map = mesh->Member("VertexIndexMap");
    ASSERT_NE(map, nullptr) << mesh->Member("Id")->Text;
    EXPECT_EQ(map->Type, 0x03);
    auto* def = dynamic_cast<TCustomMeshDef*>(AModel->FindChildById(mesh->Member("Id")->Text, false));
    ASSERT_NE(def, nullptr);
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> expected, stored;
    for (const auto& pair : *def->VertexIndexMap()) expected.emplace_back(pair.Key, pair.Value);
    for (const BsonLayout::TElement& entry : map->Elements) {
      stored.emplace_back(static_cast<uint32_t>(std::stoul(entry.Name)), std::vector<uint32_t>());
      for (const BsonLayout::TElement& i : entry.Elements) stored.back().second.push_back(static_cast<uint32_t>(i.Double));
    }
    EXPECT_EQ(stored, expected);
  }
  EXPECT_GT(meshes.size(), 0u);
}

}  // namespace

// KVN files hold what every reader of BSON reads the same way: each number a
// double element, each vertex index map an object with an array per source
// vertex, plain and zipped; the body is the definition's JSON form written
// element by element, and a reader that knows nothing of number blocks reads
// it to the same definition.
TEST_F(KVNTest, FilesHoldNumbersAsDoubleElementsAndIndexMapsAsObjects) {
  for (auto& [name, model] : LayoutModels()) {
    for (const TKorvaneKVNOptions options :
         {TKorvaneKVNOptions{}, TKorvaneKVNOptions{TKorvaneKVNOption::Zipped, TKorvaneKVNOption::MaxCompression}}) {
      SCOPED_TRACE(std::string(name) + (options.Contains(TKorvaneKVNOption::Zipped) ? ", zipped" : ""));
      const TBytes file = Save(model.get(), TKorvaneKVNFormat::BSONFormat, options);
      ASSERT_GT(file.size(), 32u);
      EXPECT_EQ(file[24], 0);  // BSON
      const TBytes body = options.Contains(TKorvaneKVNOption::Zipped) ? BsonLayout::Inflate(file.data() + 32, file.size() - 32)
                                                                      : TBytes(file.begin() + 32, file.end());
      ExpectStoredLayout(BsonLayout::Decode(body), model.get());
      // The body is the JSON form written element by element.
      TBytesStream elements;
      {
        TKorvaneBSONWriter writer(&elements);
        writer.WriteJsonObject(model->ToJSON().get());
      }
      EXPECT_EQ(body, elements.Bytes());
      // A reader without number blocks builds the tree the definition reads.
      TBytesStream in(body);
      TBsonReader reader(&in);
      TJsonObjectWriter tree;
      tree.WriteToken(&reader);
      TObjectPtr<TModelDef> plain(new TModelDef());
      plain->FromJSON(dynamic_cast<TJSONObject*>(tree.JSON()));
      EXPECT_EQ(DefinitionImage(plain.get()), DefinitionImage(Load(file).get()));
    }
  }
}

// Files earlier versions wrote (number blocks, packed index maps) load to
// exactly the definitions that the files written now give; what is loaded,
// written again, gives the same bytes.
TEST_F(KVNTest, FilesOfEarlierVersionsLoadToTheDefinitionsOfFilesWrittenNow) {
  for (auto& [name, model] : LayoutModels()) {
    SCOPED_TRACE(name);
    TKorvaneKVNExporter writer;
    writer.SetFormat(TKorvaneKVNFormat::BSONFormat);
    writer.SetOptions({});
    TBytesStream first;
    writer.SaveToStream(model.get(), &first);
    TObjectPtr<TModelDef> fromOld = Load(KVNEarlierLayout::Save(model.get()));
    TObjectPtr<TModelDef> fromNew = Load(first.Bytes());
    const std::string loaded = DefinitionImage(fromNew.get());
    EXPECT_EQ(DefinitionImage(fromOld.get()), loaded);
    TBytesStream second, third;
    writer.SaveToStream(fromNew.get(), &second);
    writer.SaveToStream(fromOld.get(), &third);
    EXPECT_EQ(third.Bytes(), second.Bytes());
    EXPECT_EQ(DefinitionImage(Load(second.Bytes()).get()), loaded);
  }
}

namespace {

std::vector<std::string> MetaMemberNames(const TBytes& AFile, TKorvaneKVNFormat AFormat) {
  std::unique_ptr<TJSONValue> tree;
  if (AFormat == TKorvaneKVNFormat::JSONFormat) {
    tree = TJSONObject::ParseJSONValue(
        std::string_view(reinterpret_cast<const char*>(AFile.data()) + 32, AFile.size() - 32));
  } else {
    TBytesStream s(AFile);
    s.SetPosition(32);
    TBsonReader reader(&s);
    TJsonObjectWriter writer;
    writer.WriteToken(&reader);
    tree = writer.Extract();
  }
  std::vector<std::string> names;
  auto* meta = dynamic_cast<TJSONObject*>(static_cast<TJSONObject*>(tree.get())->GetValue("MetaData"));
  if (meta)
    for (const TJSONPair* pair : *meta) names.push_back(pair->JsonString()->Value());
  return names;
}

}  // namespace

// A body read from a stream that is neither in memory nor a file (a copy
// of it is read, however few bytes each read gives) loads as from memory,
// and fails as from memory: a zipped body beyond the limit is "larger than"
// it, a damaged one raises zlib's error, on every road of inflation.
TEST_F(KVNTest, BodiesFromStreamsOfAnyKindLoadAndFailAsFromMemory) {
  TObjectPtr<TModelDef> model = MakeModel();
  using O = TKorvaneKVNOption;
  for (const auto& [format, options] : std::vector<std::pair<TKorvaneKVNFormat, TKorvaneKVNOptions>>{
           {TKorvaneKVNFormat::BSONFormat, {O::Zipped}},
           {TKorvaneKVNFormat::JSONFormat, {O::Zipped}},
           {TKorvaneKVNFormat::JSONFormat, {}}}) {
    const TBytes file = Save(model.get(), format, options);
    TestStreams::TTrickleStream trickle(file, 777);
    EXPECT_EQ(DefinitionImage(Load(&trickle).get()), DefinitionImage(Load(file).get()));
  }
  const auto streamError = [](const TBytes& AFile) {
    TestStreams::TTrickleStream trickle(AFile, 777);
    try {
      Load(&trickle);
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string("<loaded>");
  };
  const int64_t saved = TKorvaneLoaderKVN::MaxBodySize;
  TKorvaneLoaderKVN::MaxBodySize = 1 << 20;
  const TBytes zeros(4 << 20, 0);
  for (uint8_t format : {uint8_t{0}, uint8_t{1}}) {
    const TBytes bomb = WithHeader(HeaderBytes(static_cast<TKorvaneKVNFormat>(format), 0x02), ZCompress(zeros, 9));
    EXPECT_EQ(streamError(bomb), Named("KVN body larger than 1048576 bytes")) << int{format};
    TBytes damaged =
        WithHeader(HeaderBytes(static_cast<TKorvaneKVNFormat>(format), 0x02), ZCompress(TBytes(64 << 10, 0), 9));
    damaged.back() ^= 0x5A;  // the checksum
    EXPECT_EQ(streamError(damaged), Named("incorrect data check")) << int{format};
    EXPECT_EQ(LoadError(damaged), Named("incorrect data check")) << int{format};
  }
  TKorvaneLoaderKVN::MaxBodySize = saved;
}

// A stream that cannot tell its size reads every body, the limit held.
TEST_F(KVNTest, BodiesFromStreamsThatCannotTellTheirSizeLoad) {
  TObjectPtr<TModelDef> model = MakeModel();
  using O = TKorvaneKVNOption;
  const std::pair<TKorvaneKVNFormat, TKorvaneKVNOptions> kinds[] = {{TKorvaneKVNFormat::BSONFormat, {}},
                                                                      {TKorvaneKVNFormat::BSONFormat, {O::Zipped}},
                                                                      {TKorvaneKVNFormat::JSONFormat, {}},
                                                                      {TKorvaneKVNFormat::JSONFormat, {O::Zipped}}};
  for (const TestStreams::TUnsizedKind& stream : TestStreams::UnsizedKinds) {
    for (const auto& [format, options] : kinds) {
      SCOPED_TRACE(testing::Message() << stream.Name << ", format " << static_cast<int>(format)
                                      << (options.Contains(O::Zipped) ? ", zipped" : ""));
      const TBytes file = Save(model.get(), format, options);
      stream.Through(file, [&](TStream* S) { EXPECT_EQ(DefinitionImage(Load(S).get()), DefinitionImage(Load(file).get())); });
      const int64_t saved = TKorvaneLoaderKVN::MaxBodySize;
      TKorvaneLoaderKVN::MaxBodySize = static_cast<int64_t>(file.size()) - 33;
      stream.Through(file, [&](TStream* S) {
        try {
          Load(S);
          ADD_FAILURE() << "a body beyond the limit was read";
        } catch (const Exception& E) {
          EXPECT_EQ(Named("KVN body larger than " + std::to_string(file.size() - 33) + " bytes"), E.Message());
        }
      });
      TKorvaneLoaderKVN::MaxBodySize = saved;
    }
  }
}

namespace {

// A stream of its own kind that counts the bytes it hands out.
class TCountingStream : public TestStreams::TTrickleStream {
 public:
  using TTrickleStream::TTrickleStream;
  int64_t Read(void* ABuffer, int64_t ACount) override {
    const int64_t n = TTrickleStream::Read(ABuffer, ACount);
    Given += n;
    return n;
  }
  int64_t Given = 0;
};

}  // namespace

// Refusing a zipped body beyond the limit costs the limit once: the body is
// inflated once, into one block, and never read again (nor inflated into a
// second block) to tell the limit from damage. So for either encoding,
// from a stream of its own kind, whose bytes the load copies once.
TEST_F(KVNTest, AZippedBodyBeyondTheLimitIsRefusedAfterOneReading) {
  const int64_t saved = TKorvaneLoaderKVN::MaxBodySize;
  TKorvaneLoaderKVN::MaxBodySize = 1 << 20;
  const TBytes zeros(4 << 20, 0);
  for (const TKorvaneKVNFormat format : {TKorvaneKVNFormat::BSONFormat, TKorvaneKVNFormat::JSONFormat}) {
    SCOPED_TRACE(format == TKorvaneKVNFormat::BSONFormat ? "BSON" : "JSON");
    const TBytes file = WithHeader(HeaderBytes(format, 0x02), ZCompress(zeros, 9));
    TCountingStream stream(file, 4096);
    try {
      Load(&stream);
      ADD_FAILURE() << "loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), Named("KVN body larger than 1048576 bytes"));
    }
    EXPECT_EQ(stream.Given, static_cast<int64_t>(file.size()));
  }
  TKorvaneLoaderKVN::MaxBodySize = saved;
}

// A zipped body, BSON or JSON, whose last block leaves code words unused in
// any of its sets is refused with zlib's error, although its checksum
// holds for what a lenient reading gives: the very body a sound file holds.
// So from memory and from a stream of its own kind.
TEST_F(KVNTest, ZippedBodiesInCodesZlibRefusesAreRefused) {
  TObjectPtr<TModelDef> model = MakeModel();
  for (const TKorvaneKVNFormat format : {TKorvaneKVNFormat::BSONFormat, TKorvaneKVNFormat::JSONFormat}) {
    const TBytes plain = Save(model.get(), format, {});
    const std::string body(plain.begin() + 32, plain.end());
    for (const DeflateBits::TRefusal& r : DeflateBits::Refusals) {
      SCOPED_TRACE(std::string(format == TKorvaneKVNFormat::BSONFormat ? "BSON, " : "JSON, ") + r.Name);
      const TBytes file = WithHeader(HeaderBytes(format, 0x02),
                                     DeflateBits::ZlibStream(DeflateBits::UnusedWordsDeflate(r.Kind, body), body));
      EXPECT_EQ(LoadError(file), Named(r.ZlibMessage));
      TestStreams::TTrickleStream trickle(file, 777);
      try {
        Load(&trickle);
        ADD_FAILURE() << "loaded";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), Named(r.ZlibMessage));
      }
    }
  }
}

// "Type" and "Id" of the meta data are its own members, not tags: a model
// loaded from a file (of either body, or one that an earlier save wrote
// with both members twice) saves each member once and loads to the same
// definitions.
// A body of many MiB read from a file (whose pages are given back as it is
// read) gives the definitions that the same body gives from memory, and
// the BSON body's float data, read as floats, the same vertices as the
// JSON text of the same model.
TEST_F(KVNTest, LargeBodiesFromFilesGiveTheDefinitionsOfTheirText) {
  const std::string text = ColladaGrid::SpherePolylistDocument(48, 48, 64);
  TBytesStream dae(TBytes(text.begin(), text.end()));
  TObjectPtr<TModelDef> model(
      TKorvaneLoader::LoadUndefinedModelDefFromStream(&dae, TKorvaneLoadOptions::Create("sphere.dae", nullptr, nullptr)));
  const TBytes bson = Save(model.get(), TKorvaneKVNFormat::BSONFormat, {});
  ASSERT_GT(bson.size(), size_t{12} << 20);
  const std::string fromText = DefinitionImage(Load(Save(model.get(), TKorvaneKVNFormat::JSONFormat, {})).get());
  EXPECT_EQ(DefinitionImage(Load(bson).get()), fromText);
  // Zipped, the body is read while a thread inflates it.
  EXPECT_EQ(DefinitionImage(Load(Save(model.get(), TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped})).get()),
            fromText);
  const std::string path = TPath::Combine(TPath::GetTempPath(), "kvn_large_" + std::to_string(::getpid()) + ".kvn");
  TFile::WriteAllBytes(path, bson);
  TObjectPtr<TModelDef> fromFile(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path));
  EXPECT_EQ(DefinitionImage(fromFile.get()), fromText);
  // Text in a view of the file, or inflated here, is given back as it is
  // parsed: the same definitions.
  TFile::WriteAllBytes(path, Save(model.get(), TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Beautified}));
  TObjectPtr<TModelDef> fromTextFile(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path));
  DeleteFile(path);
  EXPECT_EQ(DefinitionImage(fromTextFile.get()), fromText);
  EXPECT_EQ(DefinitionImage(Load(Save(model.get(), TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Zipped})).get()),
            fromText);
}

// The benchmarks' surfaces, read from COLLADA and FBX and written in every
// body, load to the vertices and indices they were written from, bit for
// bit (pinned: a faster reader may not change a bit of them), and to one
// definition whatever the body.
TEST_F(KVNTest, SurfacesLoadBitForBitAsTheyWereWritten) {
  struct TCase {
    const char* Name;
    std::string Path;
    TBytes Bytes;
    uint64_t Digest;
  };
  const std::string dae = ColladaGrid::SpherePolylistDocument(5, 6, 9);
  for (const TCase& c : std::vector<TCase>{{"COLLADA sphere 5", "sphere.dae", TBytes(dae.begin(), dae.end()), 0xb2ee194b2e139269ull},
                                           {"FBX sphere 5", "sphere.fbx", FbxGrid::SphereDocument(5, 6, 9), 0x9bf826312f2b376dull}}) {
    SCOPED_TRACE(c.Name);
    TBytesStream source(c.Bytes);
    TObjectPtr<TModelDef> model(
        TKorvaneLoader::LoadUndefinedModelDefFromStream(&source, TKorvaneLoadOptions::Create(c.Path, nullptr, nullptr)));
    const std::vector<double> values = MeshValues(model.get());
    std::string first;
    for (const auto& [format, options] : std::vector<std::pair<TKorvaneKVNFormat, TKorvaneKVNOptions>>{
             {TKorvaneKVNFormat::BSONFormat, {}},
             {TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped}},
             {TKorvaneKVNFormat::JSONFormat, {}},
             {TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Zipped, TKorvaneKVNOption::Beautified}}}) {
      TObjectPtr<TModelDef> loaded = Load(Save(model.get(), format, options));
      EXPECT_EQ(MeshValues(loaded.get()), values);
      const std::string image = DefinitionImage(loaded.get());
      if (first.empty()) first = image;
      EXPECT_EQ(image, first);
    }
    // The readers name what they make from counters of the process: the
    // digest is of the mesh data alone.
    uint64_t h = 0xcbf29ce484222325ull;
    const auto* bytes = reinterpret_cast<const uint8_t*>(values.data());
    for (size_t i = 0; i < values.size() * sizeof(double); ++i) h = (h ^ bytes[i]) * 0x100000001b3ull;
    EXPECT_EQ(h, c.Digest) << std::hex << h;
  }
}

namespace {

// The digest of the definition that a package holding AModel as a model
// asset gives back when it is read whole.
uint64_t PackageDigest(TModelDef* AModel) {
  TBytesStream saved;
  {
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
    auto* asset = static_cast<TKorvaneModelAsset*>(package->GetGroup(0)->AddEmptyAsset("model.dae", false));
    TBytesStream copy(Save(AModel, TKorvaneKVNFormat::JSONFormat, {}));
    asset->SetModel(Load(&copy).release());
    package->SaveToStream(&saved);
  }
  TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
  TKorvaneAssetsPackage* package = manager->AddEmptyPackage("loaded");
  saved.SetPosition(0);
  package->LoadFromStream(&saved);
  for (const auto& pair : *package->GetGroup(0)->Assets())
    if (auto* asset = dynamic_cast<TKorvaneModelAsset*>(pair.Value); asset && asset->Model())
      return DefTest::DefinitionDigest(asset->Model());
  ADD_FAILURE() << "no model asset";
  return 0;
}

}  // namespace

// Every model file of the tests and benchmarks, written in each of the
// framework's own forms (every KVN body, a package's model entry), reads
// back to exactly the definition it has always read to (digests of the
// definitions read before the readers were made faster).
TEST_F(KVNTest, OwnFilesReadToPinnedDefinitions) {
  struct TCase {
    const char* Name;
    std::string Path;
    TBytes Bytes;
    uint64_t Digest;
    // Read in a package, where the model's texture becomes an asset of the
    // package: when that changes the definition, its digest.
    uint64_t InPackage = 0;
  };
  auto text = [](const std::string& AText) { return TBytes(AText.begin(), AText.end()); };
  const std::string assets = KORVANE_DEMO_ASSETS;
  const std::vector<TCase> cases = {
      {"members of every kind", "model.kvn", Save(MakeModel().get(), TKorvaneKVNFormat::JSONFormat, {}), 0xd7f7e4a94d66b892ull, 0xdd7b7a6415fbbc43ull},
      {"kinds of vertex data", "kinds.kvn", WithHeader(HeaderBytes(TKorvaneKVNFormat::JSONFormat, 0), text(DataKindsText)), 0x2453cf8d92263c11ull},
      {"COLLADA grid", "grid.dae", text(ColladaGrid::GridDocument(7)), 0x7881b3b0b3e124f8ull},
      {"COLLADA sphere", "sphere.dae", text(ColladaGrid::SpherePolylistDocument(5, 6, 9)), 0xab222bef6b04d9d7ull},
      {"COLLADA uv sphere", "uv.dae", text(ColladaGrid::QuadPolylistDocument(QuadGrid::MakeUVSphere(8, 5))), 0x6097c0e50a7a563cull},
      {"COLLADA uv sphere, poles of 64", "uv.dae", text(ColladaGrid::QuadPolylistDocument(QuadGrid::MakeUVSphere(128, 9))), 0xddb19fb47c6b6906ull},
      {"FBX sphere", "sphere.fbx", FbxGrid::SphereDocument(5, 6, 9), 0x3173f810bc7e01ffull},
      {"FBX uv sphere", "uv.fbx", FbxGrid::UVSphereDocument(128, 9), 0x582677fba079681dull},
      {"demo fish", "fish.fbx", TFile::ReadAllBytes(assets + "/fish/fish.fbx"), 0x9ae01a7fab9663f9ull},
      {"demo reef", "reef-mod.dae", TFile::ReadAllBytes(assets + "/reef/reef-mod.dae"), 0xfee4a55203dbd521ull},
  };
  int fbxModels = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytesStream source(c.Bytes);
    TObjectPtr<TModelDef> model = Load(&source, c.Path);
    // The FBX reader numbers its models through the process: the digests
    // hold the numbers of a process that read no other FBX file first.
    if (c.Path.ends_with(".fbx")) model->SetId("FBXModel" + std::to_string(++fbxModels));
    const std::vector<std::pair<const char*, TBytes>> files = {
        {"BSON", Save(model.get(), TKorvaneKVNFormat::BSONFormat, {})},
        {"BSON zipped", Save(model.get(), TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped})},
        {"JSON", Save(model.get(), TKorvaneKVNFormat::JSONFormat, {})},
        {"JSON indented", Save(model.get(), TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Beautified})},
        {"JSON zipped", Save(model.get(), TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Zipped})}};
    for (const auto& [road, file] : files) {
      SCOPED_TRACE(road);
      const uint64_t digest = DefTest::DefinitionDigest(Load(file).get());
      EXPECT_EQ(digest, c.Digest) << std::hex << "0x" << digest;
    }
    SCOPED_TRACE("package");
    const uint64_t digest = PackageDigest(model.get());
    EXPECT_EQ(digest, c.InPackage ? c.InPackage : c.Digest) << std::hex << "0x" << digest;
  }
}

TEST_F(KVNTest, MetaDataMembersAreWrittenOnceAfterALoad) {
  const std::string single = ModelText;
  const std::string head = R"("MetaData":{"Type":"Korvane.DefTypes.TModelMetaDef","Id":"",)";
  const size_t at = single.find(head);
  ASSERT_NE(at, std::string::npos);
  std::string twice = single;
  twice.insert(at + head.size(), head.substr(12));
  const std::vector<std::string> members = {"Type", "Id", "Title", "Polygons", "Scale", "Big", "Mobile"};
  std::string image;
  for (const std::string& text : {single, twice}) {
    std::unique_ptr<TJSONValue> tree = TJSONObject::ParseJSONValue(std::string_view(text));
    TBytesStream bson;
    const TKorvaneKVNHeader header = HeaderBytes(TKorvaneKVNFormat::BSONFormat, 0);
    bson.WriteBuffer(&header, sizeof header);
    {
      TKorvaneBSONWriter writer(&bson);
      writer.WriteJsonObject(static_cast<TJSONObject*>(tree.get()));
    }
    const TBytes json = WithHeader(HeaderBytes(TKorvaneKVNFormat::JSONFormat, 0), TBytes(text.begin(), text.end()));
    for (const TBytes& file : {json, bson.Bytes()}) {
      SCOPED_TRACE(::testing::Message() << (&text == &single ? "single" : "twice") << " " << (file == json ? "JSON" : "BSON"));
      TObjectPtr<TModelDef> model = Load(file);
      EXPECT_TRUE(model->MetaData()->GetTag("Type").IsEmpty());
      EXPECT_TRUE(model->MetaData()->GetTag("Id").IsEmpty());
      EXPECT_EQ(model->MetaData()->Title(), "Walker");
      EXPECT_EQ(model->MetaData()->Tags().Count(), 5);
      if (image.empty()) image = DefinitionImage(model.get());
      EXPECT_EQ(DefinitionImage(model.get()), image);
      for (auto format : {TKorvaneKVNFormat::JSONFormat, TKorvaneKVNFormat::BSONFormat}) {
        const TBytes saved = Save(model.get(), format, {});
        EXPECT_EQ(MetaMemberNames(saved, format), members);
        TObjectPtr<TModelDef> again = Load(saved);
        EXPECT_EQ(DefinitionImage(again.get()), image);
      }
    }
  }
}

// Saving a model that has no definition (a model whose load failed) is
// refused before anything is written: the message says what is missing, a
// file that was there stays as it was and nothing is left beside it.
TEST_F(KVNTest, SavingNoDefinitionIsRefusedAndWritesNothing) {
  TestFiles::TTempFolder folder("korvane-kvn-nothing");
  TObjectPtr<TKorvaneModel> model(TKorvaneModel::Create(nullptr));
  EXPECT_THROW(model->LoadFromFile(nullptr, folder / "missing.dae", {}), Exception);
  ASSERT_EQ(nullptr, model->ModelDef());
  const struct {
    const char* Road;
    std::function<void(const std::string&)> Save;
  } cases[] = {
      {"the registered exporter",
       [&](const std::string& F) { TKorvaneExporter::GetExporter(".kvn")->SaveToFile(model->ModelDef(), F); }},
      {"SaveModelDefToFile",
       [&](const std::string& F) {
         TKorvaneKVNExporter::SaveModelDefToFile(model->ModelDef(), F, TKorvaneKVNFormat::BSONFormat,
                                                 {TKorvaneKVNOption::Zipped});
       }},
      {"SaveToStream into the open file",
       [&](const std::string& F) {
         TFileStream file(F, fmOpenReadWrite);
         TKorvaneKVNExporter().SaveToStream(model->ModelDef(), &file);
       }},
  };
  const TBytes before{'o', 'l', 'd'};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Road);
    const std::string target = folder / "model.kvn";
    TFile::WriteAllBytes(target, before);
    std::string error = "<saved>";
    try {
      c.Save(target);
    } catch (const Exception& E) {
      error = E.Message();
    }
    EXPECT_NE(std::string::npos, error.find("no model definition")) << error;
    EXPECT_EQ(before, TFile::ReadAllBytes(target));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
      names.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"model.kvn"}, names);
  }
}

TEST(ExporterRegistryTest, RegisterReplaceAndUnregister) {
  auto* first = new TKorvaneKVNExporter();
  TKorvaneExporter::RegisterExporter(".test", first);
  EXPECT_EQ(TKorvaneExporter::GetExporter(".test"), first);
  // The live instance again: nothing changes, nothing is freed.
  TKorvaneExporter::RegisterExporter(".test", first);
  EXPECT_EQ(TKorvaneExporter::GetExporter(".test"), first);
  first->SetZipped(true);  // still alive
  TKorvaneExporter::RegisterExporter(".test", TKorvaneKVNExporter::ClassInfo());
  EXPECT_NE(TKorvaneExporter::GetExporter(".test"), nullptr);
  EXPECT_EQ(TKorvaneExporter::GetExporter(".TEST"), nullptr);  // exact keys
  TKorvaneExporter::UnregisterExporter(".test");
  EXPECT_EQ(TKorvaneExporter::GetExporter(".test"), nullptr);
}

TEST(KVNExporterTest, PropertiesSetSingleBits) {
  TKorvaneKVNExporter w;
  EXPECT_EQ(w.Format(), TKorvaneKVNFormat::JSONFormat);
  EXPECT_TRUE(w.Beautified());
  w.SetZipped(true);
  w.SetBeautified(false);
  EXPECT_EQ(w.Header().Options, 0x02);
  w.SetOptions({TKorvaneKVNOption::MaxCompression});
  w.SetZipped(true);
  EXPECT_EQ(w.Header().Options, 0x12);
}

TEST(BeautifyJSONTest, IndentedTextThatParsesBack) {
  TJSONObject empty;
  EXPECT_EQ(BeautifyJSON(&empty), "{}");
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(std::string_view("{\"a\":[1,2.50]}"));
  EXPECT_EQ(BeautifyJSON(static_cast<TJSONObject*>(v.get())), "{\r\n    \"a\": [\r\n        1,\r\n        2.5\r\n    ]\r\n}");
  std::unique_ptr<TJSONValue> m = TJSONObject::ParseJSONValue(std::string_view(ModelText));
  const std::string pretty = BeautifyJSON(static_cast<TJSONObject*>(m.get()));
  std::unique_ptr<TJSONValue> back = TJSONObject::ParseJSONValue(pretty);
  ASSERT_NE(back, nullptr);
  // Same members and values ("1e3" comes back as 1000).
  TObjectPtr<TModelDef> a(new TModelDef()), b(new TModelDef());
  a->FromJSON(static_cast<TJSONObject*>(m.get()));
  b->FromJSON(static_cast<TJSONObject*>(back.get()));
  EXPECT_EQ(JsonOf(a.get()), JsonOf(b.get()));
}
