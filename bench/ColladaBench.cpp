// Reading generated COLLADA documents: a grid of 250,000 triangles with
// positions, normals and texture coordinates in one <triangles>, and the
// 258k-triangle quad grid as three <polylist> of quads with a normal and a
// texture coordinate per corner (about 30 MB), as modelling suites export
// them (from memory and from a file), the 258k-triangle subdivided closed
// surface in the same layout with its materials spread over it; and the float-list parser of the reader next to std::from_chars on
// the same text.
//
// Counters: bytes per second; "peak_MB", the process's peak resident size
// (meaningful when one benchmark runs per process: --benchmark_filter=...).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "ColladaGrid.h"
#include "lib/formats/collada/Korvane.DAE.Model.h"

#ifdef KORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

using namespace Korvane;

namespace {

double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const std::string& Document() {
  static const std::string document = ColladaGrid::GridDocument(ColladaGrid::Side250k);
  return document;
}

const std::string& QuadDocument() {
  static const std::string document = ColladaGrid::QuadPolylistDocument(QuadGrid::Side258k);
  return document;
}

const std::string& SphereDocument() {
  static const std::string document = ColladaGrid::SpherePolylistDocument();
  return document;
}

void LoadCollada(benchmark::State& AState, const std::string& text) {
  for (auto _ : AState) {
    TBytesStream stream(TBytes(text.begin(), text.end()));
    TObjectPtr<TDAEModel> model(TDAEModel::Create());
    model->LoadFromStream(&stream, "grid.dae", TKorvaneLoadOptions::Create("grid.dae", nullptr, nullptr));
    benchmark::DoNotOptimize(model.get());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(text.size()));
  AState.counters["peak_MB"] = PeakMB();
}
// The quad grid written to a file once, read from there as the loaders
// read files.
const std::string& QuadFile() {
  static const std::string path = [] {
    const std::string name = "/tmp/korvane-collada-bench-" + std::to_string(::getpid()) + ".dae";
    TFileStream file(name, fmCreate);
    file.WriteBuffer(QuadDocument().data(), static_cast<int64_t>(QuadDocument().size()));
    std::atexit([] { std::remove(QuadFile().c_str()); });
    return name;
  }();
  return path;
}

void BM_LoadColladaQuadPolylists258kFile(benchmark::State& AState) {
  const std::string& path = QuadFile();
  for (auto _ : AState) {
    TObjectPtr<TDAEModel> model(TDAEModel::Create());
    model->LoadFromFile(path, TKorvaneLoadOptions::Create(path, nullptr, nullptr));
    benchmark::DoNotOptimize(model.get());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(QuadDocument().size()));
  AState.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_LoadColladaQuadPolylists258kFile)->Unit(benchmark::kMillisecond);

void BM_LoadColladaGrid250k(benchmark::State& AState) { LoadCollada(AState, Document()); }
BENCHMARK(BM_LoadColladaGrid250k)->Unit(benchmark::kMillisecond);
void BM_LoadColladaQuadPolylists258k(benchmark::State& AState) { LoadCollada(AState, QuadDocument()); }
BENCHMARK(BM_LoadColladaQuadPolylists258k)->Unit(benchmark::kMillisecond);
void BM_LoadColladaSpherePolylists258k(benchmark::State& AState) { LoadCollada(AState, SphereDocument()); }
BENCHMARK(BM_LoadColladaSpherePolylists258k)->Unit(benchmark::kMillisecond);

#ifdef KORVANE_HAVE_ASSIMP
// The reference: Debian's general-purpose importer on the same text, with
// no post-processing (one vertex per corner) and asked for what the reader
// gives (triangles, one vertex per distinct corner).
void AssimpGrid(benchmark::State& AState, unsigned AFlags, const std::string& text = Document()) {
  for (auto _ : AState) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(text.data(), text.size(), AFlags, "dae");
    if (!scene) {
      AState.SkipWithError(importer.GetErrorString());
      return;
    }
    benchmark::DoNotOptimize(scene);
    // What was read, to compare with the reader's triangles.
    double faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
    AState.counters["faces"] = faces;
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(text.size()));
  AState.counters["peak_MB"] = PeakMB();
}
void BM_AssimpColladaGrid250k(benchmark::State& AState) { AssimpGrid(AState, 0); }
BENCHMARK(BM_AssimpColladaGrid250k)->Unit(benchmark::kMillisecond);
void BM_AssimpColladaGrid250kJoined(benchmark::State& AState) {
  AssimpGrid(AState, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
}
BENCHMARK(BM_AssimpColladaGrid250kJoined)->Unit(benchmark::kMillisecond);
void BM_AssimpColladaQuadPolylists258k(benchmark::State& AState) { AssimpGrid(AState, 0, QuadDocument()); }
BENCHMARK(BM_AssimpColladaQuadPolylists258k)->Unit(benchmark::kMillisecond);
void BM_AssimpColladaSpherePolylists258k(benchmark::State& AState) { AssimpGrid(AState, 0, SphereDocument()); }
BENCHMARK(BM_AssimpColladaSpherePolylists258k)->Unit(benchmark::kMillisecond);
void BM_AssimpColladaQuadPolylists258kFile(benchmark::State& AState) {
  const std::string& path = QuadFile();
  for (auto _ : AState) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene) {
      AState.SkipWithError(importer.GetErrorString());
      return;
    }
    double faces = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) faces += scene->mMeshes[m]->mNumFaces;
    AState.counters["faces"] = faces;
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(QuadDocument().size()));
  AState.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_AssimpColladaQuadPolylists258kFile)->Unit(benchmark::kMillisecond);
#endif

std::string FloatText() {
  std::string text;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-1000, 1000);
  for (int i = 0; i < 1000000; ++i) ColladaGrid::Append(text, value(rng));
  return text;
}

void BM_ParseFloatList(benchmark::State& AState) {
  const std::string text = FloatText();
  for (auto _ : AState) benchmark::DoNotOptimize(ParseFloatList(text));
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseFloatList)->Unit(benchmark::kMillisecond);

// The reference: std::from_chars over the same tokens into doubles rounded
// to floats, as the reader rounds.
void BM_FromCharsFloatList(benchmark::State& AState) {
  const std::string text = FloatText();
  for (auto _ : AState) {
    std::vector<float> values;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
      while (p < end && static_cast<unsigned char>(*p) <= ' ') ++p;
      const char* start = p;
      while (p < end && static_cast<unsigned char>(*p) > ' ') ++p;
      if (start == p) break;
      double v = 0;
      std::from_chars(start, p, v);
      values.push_back(static_cast<float>(v));
    }
    benchmark::DoNotOptimize(values);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FromCharsFloatList)->Unit(benchmark::kMillisecond);

}  // namespace
