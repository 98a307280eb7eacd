// Saving and loading a model of 500k triangles with an animation as KVN in
// each variant, loading the COLLADA benchmarks' grid as COLLADA and as KVN, next to zlib alone and a plain copy of the same bytes, and
// the JSON text writer and tree builder on the same model. Rates are bytes
// of the model's compact JSON text per second, so the variants compare
// directly; "PeakRSS_MB" is the process's peak (run one benchmark per process
// with --benchmark_filter for a figure of that benchmark alone).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ColladaGrid.h"
#include "lib/assets/Korvane.AssetsManager.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/kvn/Korvane.BSON.Writer.h"
#include "lib/formats/kvn/Korvane.JSON.BSON.h"
#include "lib/formats/kvn/Korvane.JSON.h"
#include "lib/formats/kvn/Korvane.KVN.Exporter.h"
#include "lib/formats/kvn/Korvane.KVN.Loader.h"
#include "platform/rtl/ZLib.h"
#include "platform/rtl/Paths.h"

using namespace Korvane;

namespace {

constexpr int Triangles = 500000;
constexpr int Vertices = 250000;
constexpr int Keys = 2000;

std::string BuildModelText() {
  std::string s;
  s.reserve(64 << 20);
  char buf[128];
  s += "{\"Type\":\"Korvane.DefTypes.TModelDef\",\"Id\":\"bench\",\"Children\":[{\"Type\":\"Korvane.DefTypes.TMeshDef\","
       "\"Id\":\"mesh\",\"VertexFormat\":\"Vertex,TexCoord0\",\"VertexCount\":";
  s += std::to_string(Vertices);
  s += ",\"VerticesDataType\":\"Values\",\"Vertices\":{\"Positions\":[";
  for (int i = 0; i < Vertices; ++i) {
    std::snprintf(buf, sizeof buf, "%s%.6g,%.6g,%.6g", i ? "," : "", (i % 500) * 0.013, (i / 500) * 0.017,
                  ((i * 7919) % 1000) * 0.001);
    s += buf;
  }
  s += "],\"TexCoord0\":[";
  for (int i = 0; i < Vertices; ++i) {
    std::snprintf(buf, sizeof buf, "%s%.6g,%.6g", i ? "," : "", (i % 500) / 500.0, (i / 500) / 500.0);
    s += buf;
  }
  s += "]},\"IndexFormat\":1,\"IndexCount\":";
  s += std::to_string(Triangles * 3);
  s += ",\"IndicesDataType\":\"Values\",\"Indices\":[";
  for (int t = 0; t < Triangles; ++t) {
    const int a = (t * 3) % (Vertices - 2);
    std::snprintf(buf, sizeof buf, "%s%d,%d,%d", t ? "," : "", a, a + 1, a + 2);
    s += buf;
  }
  s += "]}],\"Armatures\":[{\"Type\":\"Korvane.DefTypes.TArmatureDef\",\"Id\":\"arm\",\"Root\":{\"Type\":"
       "\"Korvane.DefTypes.TJointDef\",\"Id\":\"hip\",\"Joints\":[{\"Id\":\"knee\"}]}}],"
       "\"Animations\":[{\"Type\":\"Korvane.DefTypes.TAnimationDef\",\"Id\":\"walk\",\"Stages\":[";
  for (int stage = 0; stage < 2; ++stage) {
    s += stage ? ",{" : "{";
    s += "\"Id\":\"s" + std::to_string(stage) + "\",\"Reference\":\"" + (stage ? "knee" : "hip") +
         "\",\"Interpolators\":[{\"Type\":\"Korvane.DefTypes.TPoint3DInterpolatorDef\",\"Id\":\"p\",\"Duration\":10,"
         "\"Path\":\"Position.Point\",\"Keys\":[";
    for (int k = 0; k < Keys; ++k) {
      std::snprintf(buf, sizeof buf, "%s{\"Key\":%.6g,\"Interpolation\":0,\"Value\":\"%g 0 0\"}", k ? "," : "",
                    k / double(Keys), k * 0.01);
      s += buf;
    }
    s += "]}]}";
  }
  s += "]}]}";
  return s;
}

struct TFixture {
  TModelDef* Model = nullptr;
  std::string CompactText;
  TFixture() {
    const std::string text = BuildModelText();
    std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(text);
    Model = new TModelDef();
    Model->FromJSON(static_cast<TJSONObject*>(v.get()));
    CompactText = Model->ToJSON()->ToJSON();
  }
};

TFixture& Fixture() {
  static TFixture f;
  return f;
}

// Builds the model before the first benchmark, outside any timing.
const bool GFixtureReady = (Fixture(), true);

void Report(benchmark::State& AState) {
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) *
                           static_cast<int64_t>(Fixture().CompactText.size()));
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  AState.counters["PeakRSS_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
  AState.counters["JSON_MB"] = static_cast<double>(Fixture().CompactText.size()) / (1 << 20);
}

TBytes SaveKVN(TKorvaneKVNFormat AFormat, TKorvaneKVNOptions AOptions, TModelDef* AModel = nullptr) {
  TKorvaneKVNExporter writer;
  writer.SetFormat(AFormat);
  writer.SetOptions(AOptions);
  TBytesStream s;
  writer.SaveToStream(AModel ? AModel : Fixture().Model, &s);
  return s.Bytes();
}

struct TVariant {
  TKorvaneKVNFormat Format;
  TKorvaneKVNOptions Options;
};

const TVariant Variants[] = {
    {TKorvaneKVNFormat::BSONFormat, {}},
    {TKorvaneKVNFormat::JSONFormat, {}},
    {TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Beautified}},
    {TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped}},
    {TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped, TKorvaneKVNOption::FastestCompression}},
    {TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Zipped}},
};
const char* const VariantNames[] = {"BSON", "JSON", "JSONBeautified", "BSONZipped", "BSONZippedFastest",
                                    "JSONZipped"};

void BM_KVNSave(benchmark::State& AState) {
  const TVariant& v = Variants[AState.range(0)];
  size_t size = 0;
  for (auto _ : AState) size = SaveKVN(v.Format, v.Options).size();
  AState.SetLabel(VariantNames[AState.range(0)]);
  AState.counters["File_MB"] = static_cast<double>(size) / (1 << 20);
  Report(AState);
}

void BM_KVNLoad(benchmark::State& AState) {
  const TVariant& v = Variants[AState.range(0)];
  const TBytes data = SaveKVN(v.Format, v.Options);
  for (auto _ : AState) {
    TBytesStream s(data);
    std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(
        &s, TKorvaneLoadOptions::Create("bench.kvn", nullptr, nullptr)));
    benchmark::DoNotOptimize(def.get());
  }
  AState.SetLabel(VariantNames[AState.range(0)]);
  Report(AState);
}

// The same bytes (the BSON body) through zlib alone and through memcpy.
void BM_ZlibDeflateBSONBody(benchmark::State& AState) {
  const TBytes data = SaveKVN(TKorvaneKVNFormat::BSONFormat, {});
  for (auto _ : AState) benchmark::DoNotOptimize(ZCompress(std::span<const uint8_t>(data).subspan(32), -1));
  Report(AState);
}

void BM_ZlibInflateBSONBody(benchmark::State& AState) {
  const TBytes plain = SaveKVN(TKorvaneKVNFormat::BSONFormat, {});
  const TBytes packed = ZCompress(std::span<const uint8_t>(plain).subspan(32), -1);
  for (auto _ : AState) benchmark::DoNotOptimize(ZDecompress(packed, int64_t{1} << 30));
  Report(AState);
}

void BM_MemcpyBSONBody(benchmark::State& AState) {
  const TBytes data = SaveKVN(TKorvaneKVNFormat::BSONFormat, {});
  TBytes copy(data.size());
  for (auto _ : AState) {
    std::memcpy(copy.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  Report(AState);
}

// The pieces of the JSON variants and of the BSON load.
void BM_DefinitionToJSON(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(Fixture().Model->ToJSON());
  Report(AState);
}

void BM_BeautifyJSON(benchmark::State& AState) {
  std::unique_ptr<TJSONObject> json = Fixture().Model->ToJSON();
  for (auto _ : AState) benchmark::DoNotOptimize(BeautifyJSON(json.get()));
  Report(AState);
}

void BM_BSONWriteTree(benchmark::State& AState) {
  std::unique_ptr<TJSONObject> json = Fixture().Model->ToJSON();
  for (auto _ : AState) {
    TMemoryStream s;
    TKorvaneBSONWriter w(&s);
    w.WriteJsonObject(json.get());
  }
  Report(AState);
}

void BM_BSONReadTree(benchmark::State& AState) {
  const TBytes data = SaveKVN(TKorvaneKVNFormat::BSONFormat, {});
  for (auto _ : AState) {
    TBytesStream s(data);
    s.SetPosition(32);
    TBsonReader r(&s);
    TJsonObjectWriter w;
    w.WriteToken(&r);
    benchmark::DoNotOptimize(w.JSON());
  }
  Report(AState);
}

void BM_ParseJSONText(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(TJSONObject::ParseJSONValue(Fixture().CompactText));
  Report(AState);
}

void BM_DefinitionFromJSON(benchmark::State& AState) {
  std::unique_ptr<TJSONObject> json = Fixture().Model->ToJSON();
  for (auto _ : AState) {
    std::unique_ptr<TModelDef> def(new TModelDef());
    def->FromJSON(json.get());
  }
  Report(AState);
}

}  // namespace

// The COLLADA benchmarks' grid of 250k triangles loaded from its COLLADA
// text (0) and, saved as KVN, from KVN BSON (1) and KVN JSON text (2): the
// same model in each format; 3 to 5 the same for the 258k-triangle
// subdivided surface as a modelling suite writes it (three <polylist>, a
// normal per corner, materials spread over the surface), 6 its KVN BSON
// zipped.
struct TGridFiles {
  TBytes Files[7];
  static void Make(const std::string& AText, TBytes* AFiles) {
    AFiles[0].assign(AText.begin(), AText.end());
    TBytesStream s(AFiles[0]);
    std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(
        &s, TKorvaneLoadOptions::Create("grid.dae", nullptr, nullptr)));
    AFiles[1] = SaveKVN(TKorvaneKVNFormat::BSONFormat, {}, def.get());
    AFiles[2] = SaveKVN(TKorvaneKVNFormat::JSONFormat, {}, def.get());
  }
  TGridFiles() {
    Make(ColladaGrid::GridDocument(ColladaGrid::Side250k), Files);
    Make(ColladaGrid::SpherePolylistDocument(), Files + 3);
    {
      TBytesStream s(Files[4]);
      std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromStream(
          &s, TKorvaneLoadOptions::Create("grid.kvn", nullptr, nullptr)));
      Files[6] = SaveKVN(TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped}, def.get());
    }
    // KVN_SPHERE_FILE=PATH writes the surface's KVN BSON file (and
    // KVN_SPHERE_JSON_FILE its JSON variant), for whole-process runs of
    // tools/ModelLoad.
    if (const char* path = getenv("KVN_SPHERE_FILE")) TFile::WriteAllBytes(path, Files[4]);
    if (const char* path = getenv("KVN_SPHERE_JSON_FILE")) TFile::WriteAllBytes(path, Files[5]);
    if (const char* path = getenv("KVN_SPHERE_ZIPPED_FILE")) TFile::WriteAllBytes(path, Files[6]);
  }
};

static const TGridFiles& GridFiles() {
  static const TGridFiles files;
  return files;
}

static const TBytes& GridFile(int64_t AFormat) { return GridFiles().Files[AFormat]; }

static void GridLabels(benchmark::State& AState, const TBytes& AData) {
  static const char* const labels[] = {"COLLADA",         "KVN BSON",        "KVN JSON",
                                       "sphere COLLADA",  "sphere KVN BSON", "sphere KVN JSON",
                                       "sphere KVN BSON zipped"};
  AState.SetLabel(labels[AState.range(0)]);
  AState.counters["File_MB"] = static_cast<double>(AData.size()) / (1 << 20);
}

static const char* GridName(int64_t AFormat) { return AFormat == 0 || AFormat == 3 ? "grid.dae" : "grid.kvn"; }

void BM_GridLoad(benchmark::State& AState) {
  const TBytes& data = GridFile(AState.range(0));
  const char* name = GridName(AState.range(0));
  for (auto _ : AState) {
    TBytesStream s(data);
    std::unique_ptr<TModelDef> def(
        TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, TKorvaneLoadOptions::Create(name, nullptr, nullptr)));
    benchmark::DoNotOptimize(def.get());
  }
  GridLabels(AState, data);
}

// The subdivided surface as a package's model asset (the package stores a
// model as KVN JSON text in its zip archive, a deflated entry in pieces): the
// package loaded from memory, which reads the model's definition.
void BM_GridPackageModelLoad(benchmark::State& AState) {
  static const TBytes archive = [] {
    TBytesStream s(GridFile(3));
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
    package->Archive()->BeginBatch();
    auto* asset = static_cast<TKorvaneModelAsset*>(package->GetGroup(0)->AddEmptyAsset("grid.dae", false));
    asset->SetModel(
        TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, TKorvaneLoadOptions::Create("grid.dae", nullptr, nullptr)));
    package->Archive()->EndBatch();
    TBytesStream saved;
    package->SaveToStream(&saved);
    return saved.Bytes();
  }();
  for (auto _ : AState) {
    AState.PauseTiming();
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("loaded");
    TBytesStream stream(archive);
    AState.ResumeTiming();
    package->LoadFromStream(&stream);
    AState.PauseTiming();
    for (const auto& pair : *package->GetGroup(0)->Assets())
      if (!static_cast<TKorvaneModelAsset*>(pair.Value)->Model()) AState.SkipWithError("no model");
    manager.reset();
    AState.ResumeTiming();
  }
  AState.counters["File_MB"] = static_cast<double>(archive.size()) / (1 << 20);
}

// Loads AData (a file named AName) from one stream over its bytes, rewound
// for each load: without a copy of the file into a new stream, whose page
// faults depend on the state of the process's heap and of the machine (a
// 40 MB copy may cost more than the load itself).
void LoadInPlace(benchmark::State& AState, const TBytes& AData, const char* AName) {
  TBytesStream s(AData);
  for (auto _ : AState) {
    s.SetPosition(0);
    std::unique_ptr<TModelDef> def(
        TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, TKorvaneLoadOptions::Create(AName, nullptr, nullptr)));
    benchmark::DoNotOptimize(def.get());
  }
}

// The grid loads above, in place.
void BM_GridLoadInPlace(benchmark::State& AState) {
  const TBytes& data = GridFile(AState.range(0));
  LoadInPlace(AState, data, GridName(AState.range(0)));
  GridLabels(AState, data);
}

// The sphere of meridians and parallels (258,048 triangles, three materials
// in turn per quad: every material's vertex group holds its own index map
// over the whole vertex range) read from its COLLADA text (0) and from the
// framework's own files of the definition read from it: KVN BSON (1), BSON
// zipped (2), JSON compact (3), JSON indented (4).
struct TUVSphereFiles {
  TBytes Files[5];
  TBytes Package;
  TUVSphereFiles() {
    const std::string text =
        ColladaGrid::QuadPolylistDocument(QuadGrid::MakeUVSphere(QuadGrid::UVSphereSegments, QuadGrid::UVSphereRings));
    Files[0].assign(text.begin(), text.end());
    auto read = [&] {
      TBytesStream s(Files[0]);
      return TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, TKorvaneLoadOptions::Create("uv.dae", nullptr, nullptr));
    };
    std::unique_ptr<TModelDef> def(read());
    Files[1] = SaveKVN(TKorvaneKVNFormat::BSONFormat, {}, def.get());
    Files[2] = SaveKVN(TKorvaneKVNFormat::BSONFormat, {TKorvaneKVNOption::Zipped}, def.get());
    Files[3] = SaveKVN(TKorvaneKVNFormat::JSONFormat, {}, def.get());
    Files[4] = SaveKVN(TKorvaneKVNFormat::JSONFormat, {TKorvaneKVNOption::Beautified}, def.get());
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("models");
    auto* asset = static_cast<TKorvaneModelAsset*>(package->GetGroup(0)->AddEmptyAsset("uv.dae", false));
    asset->SetModel(read());
    TBytesStream saved;
    package->SaveToStream(&saved);
    Package = saved.Bytes();
  }
};

static const TUVSphereFiles& UVSphereFiles() {
  static const TUVSphereFiles files;
  return files;
}

void BM_UVSphereLoad(benchmark::State& AState) {
  static const char* const labels[] = {"COLLADA", "KVN BSON", "KVN BSON zipped", "KVN JSON", "KVN JSON indented"};
  const TBytes& data = UVSphereFiles().Files[AState.range(0)];
  LoadInPlace(AState, data, AState.range(0) == 0 ? "uv.dae" : "uv.kvn");
  AState.SetLabel(labels[AState.range(0)]);
  AState.counters["File_MB"] = static_cast<double>(data.size()) / (1 << 20);
}

// The asset package holding the sphere, read whole from memory with its
// model asset's definition.
void BM_UVSpherePackageLoad(benchmark::State& AState) {
  const TBytes& archive = UVSphereFiles().Package;
  for (auto _ : AState) {
    TObjectPtr<TKorvaneAssetsManager> manager(TKorvaneAssetsManager::Create(nullptr));
    TKorvaneAssetsPackage* package = manager->AddEmptyPackage("loaded");
    TBytesStream stream(archive);
    package->LoadFromStream(&stream);
    for (const auto& pair : *package->GetGroup(0)->Assets())
      if (!static_cast<TKorvaneModelAsset*>(pair.Value)->Model()) AState.SkipWithError("no model");
  }
  AState.counters["File_MB"] = static_cast<double>(archive.size()) / (1 << 20);
}

BENCHMARK(BM_KVNSave)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UVSphereLoad)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UVSpherePackageLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridLoad)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridLoadInPlace)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridPackageModelLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KVNLoad)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateBSONBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateBSONBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBSONBody)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionToJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BeautifyJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BSONWriteTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BSONReadTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJSONText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinitionFromJSON)->Unit(benchmark::kMillisecond);
// The KVN load of the subdivided surface in its phases (best of the runs,
// in ms): the BSON body read into the JSON tree ("read"), the definition
// built from the tree ("from"), the tree freed ("free").
static void BM_GridLoadPhases(benchmark::State& AState) {
  const TBytes& data = GridFile(4);
  double tRead = 1e9, tFrom = 1e9, tFree = 1e9;
  for (auto _ : AState) {
    auto t0 = std::chrono::steady_clock::now();
    TBytesStream s(data);
    s.SetPosition(32);
    TBsonReader r(&s);
    r.SetReadNumberBlocks(true);
    TJsonObjectWriter w;
    w.WriteToken(&r);
    std::unique_ptr<TJSONValue> root = w.Extract();
    auto t1 = std::chrono::steady_clock::now();
    std::unique_ptr<TModelDef> def(new TModelDef());
    def->FromJSON(static_cast<TJSONObject*>(root.get()));
    auto t2 = std::chrono::steady_clock::now();
    root.reset();
    auto t3 = std::chrono::steady_clock::now();
    def.reset();
    tRead = std::min(tRead, std::chrono::duration<double, std::milli>(t1 - t0).count());
    tFrom = std::min(tFrom, std::chrono::duration<double, std::milli>(t2 - t1).count());
    tFree = std::min(tFree, std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  AState.counters["read"] = tRead;
  AState.counters["from"] = tFrom;
  AState.counters["free"] = tFree;
}
BENCHMARK(BM_GridLoadPhases)->Unit(benchmark::kMillisecond);
