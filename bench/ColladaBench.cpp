// Reading a generated COLLADA document of 250,000 triangles (a grid with
// positions, normals and texture coordinates in one <triangles>, as
// exporters write it), and the float-list parser of the reader next to
// std::from_chars on the same text.
//
// Counters: bytes per second; "peak_MB", the process's peak resident size
// (meaningful when one benchmark runs per process: --benchmark_filter=...).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <random>
#include <string>

#include "lib/formats/collada/Korvane.DAE.Model.h"

#ifdef KORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

using namespace Korvane;

namespace {

void Append(std::string& AOut, double AValue) {
  char buffer[32];
  const int n = std::snprintf(buffer, sizeof buffer, "%.6g ", AValue);
  AOut.append(buffer, static_cast<size_t>(n));
}

// A grid of ASide x ASide quads (two triangles each) with a vertex per grid
// point, one normal per quad and a texture coordinate per grid point.
std::string GridDocument(int ASide) {
  const int points = (ASide + 1) * (ASide + 1);
  std::string positions, normals, uvs, p;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-0.01, 0.01);
  for (int y = 0; y <= ASide; ++y)
    for (int x = 0; x <= ASide; ++x) {
      Append(positions, x + jitter(rng));
      Append(positions, y + jitter(rng));
      Append(positions, jitter(rng));
      Append(uvs, static_cast<double>(x) / ASide);
      Append(uvs, static_cast<double>(y) / ASide);
    }
  for (int q = 0; q < ASide * ASide; ++q) normals += "0 0 1 ";
  auto corner = [&](int AX, int AY, int AQuad) {
    const int v = AY * (ASide + 1) + AX;
    p += std::to_string(v) + ' ' + std::to_string(AQuad) + ' ' + std::to_string(v) + ' ';
  };
  for (int y = 0; y < ASide; ++y)
    for (int x = 0; x < ASide; ++x) {
      const int q = y * ASide + x;
      corner(x, y, q), corner(x + 1, y, q), corner(x + 1, y + 1, q);
      corner(x, y, q), corner(x + 1, y + 1, q), corner(x, y + 1, q);
    }
  const int triangles = 2 * ASide * ASide;
  return "<?xml version=\"1.0\"?><COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
         "<library_geometries><geometry id=\"grid\"><mesh>"
         "<source id=\"pos\"><float_array id=\"pos-a\" count=\"" + std::to_string(3 * points) + "\">" + positions +
         "</float_array><technique_common><accessor source=\"#pos-a\" count=\"" + std::to_string(points) + "\" stride=\"3\">"
         "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
         "</accessor></technique_common></source>"
         "<source id=\"nrm\"><float_array id=\"nrm-a\" count=\"" + std::to_string(3 * ASide * ASide) + "\">" + normals +
         "</float_array><technique_common><accessor source=\"#nrm-a\" count=\"" + std::to_string(ASide * ASide) + "\" stride=\"3\">"
         "<param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
         "</accessor></technique_common></source>"
         "<source id=\"uv\"><float_array id=\"uv-a\" count=\"" + std::to_string(2 * points) + "\">" + uvs +
         "</float_array><technique_common><accessor source=\"#uv-a\" count=\"" + std::to_string(points) + "\" stride=\"2\">"
         "<param name=\"S\" type=\"float\"/><param name=\"T\" type=\"float\"/></accessor>"
         "</technique_common></source>"
         "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>"
         "<triangles count=\"" + std::to_string(triangles) + "\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
         "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/><input semantic=\"TEXCOORD\" source=\"#uv\" "
         "offset=\"2\" set=\"0\"/><p>" + p + "</p></triangles></mesh></geometry></library_geometries>"
         "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"#grid\"/></node>"
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>";
}

double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// 354 x 354 quads: 250,632 triangles.
const std::string& Document() {
  static const std::string document = GridDocument(354);
  return document;
}

void BM_LoadColladaGrid250k(benchmark::State& AState) {
  const std::string& text = Document();
  for (auto _ : AState) {
    TBytesStream stream(TBytes(text.begin(), text.end()));
    TObjectPtr<TDAEModel> model(TDAEModel::Create());
    model->LoadFromStream(&stream, "grid.dae", TKorvaneLoadOptions::Create("grid.dae", nullptr, nullptr));
    benchmark::DoNotOptimize(model.get());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(text.size()));
  AState.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_LoadColladaGrid250k)->Unit(benchmark::kMillisecond);

#ifdef KORVANE_HAVE_ASSIMP
// The reference: Debian's general-purpose importer on the same text, asked
// for what the reader gives (triangles, one vertex per distinct corner).
void BM_AssimpColladaGrid250k(benchmark::State& AState) {
  const std::string& text = Document();
  for (auto _ : AState) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(
        text.data(), text.size(), aiProcess_Triangulate | aiProcess_JoinIdenticalVertices, "dae");
    if (!scene) {
      AState.SkipWithError(importer.GetErrorString());
      return;
    }
    benchmark::DoNotOptimize(scene);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) * static_cast<int64_t>(text.size()));
  AState.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_AssimpColladaGrid250k)->Unit(benchmark::kMillisecond);
#endif

std::string FloatText() {
  std::string text;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> value(-1000, 1000);
  for (int i = 0; i < 1000000; ++i) Append(text, value(rng));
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
