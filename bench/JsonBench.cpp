// Parsing and writing a model definition tree of about 5 MB: nested nodes
// with names, transforms and vertex data held as strings of floats, plus
// plain numbers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

#include "platform/rtl/Json.h"

using namespace Korvane::Platform;

namespace {

// Builds one JSON text from a fixed seed and times parsing it and writing it back from the parsed
// tree. Document() adds node trees with AddNode until the text is long enough and keeps the result
// for both benchmarks, outside their timed loops. FloatList makes the space-separated number
// strings that fill most of it. Both rates count the bytes of that text, so they compare directly.
std::string FloatList(std::mt19937& ARng, int ACount) {
  std::uniform_real_distribution<double> dist(-100.0, 100.0);
  std::string s;
  char buf[32];
  for (int i = 0; i < ACount; ++i) {
    std::snprintf(buf, sizeof buf, i ? " %.6g" : "%.6g", dist(ARng));
    s += buf;
  }
  return s;
}

// Recurses down to depth 3 with four children a node, so a call at depth 0 adds 1 + 4 + 16 + 64 =
// 85 nodes, 84 of them with a mesh.
void AddNode(TJSONArray* AParent, std::mt19937& ARng, int ADepth, int& ANext) {
  auto* node = new TJSONObject();
  // Attached while still empty and filled through the pointer, which relies on Add keeping this
  // object itself.
  AParent->Add(node);
  const int id = ANext++;
  node->AddPair("Name", "Node" + std::to_string(id));
  node->AddPair("Type", ADepth == 0 ? "Group" : "Mesh");
  node->AddPair("Matrix", FloatList(ARng, 16));
  node->AddPair("Visible", id % 7 != 0);
  node->AddPair("Scale", 0.5 + (id % 10) * 0.125);
  if (ADepth > 0) {
    auto* mesh = new TJSONObject();
    node->AddPair("Mesh", mesh);
    mesh->AddPair("VertexCount", 120);
    mesh->AddPair("Positions", FloatList(ARng, 360));
    mesh->AddPair("Normals", FloatList(ARng, 360));
    mesh->AddPair("TexCoords", FloatList(ARng, 240));
    auto* bounds = new TJSONArray();
    mesh->AddPair("Bounds", bounds);
    for (int i = 0; i < 6; ++i) bounds->Add(static_cast<double>(i) * 1.25 - 3.0);
  }
  if (ADepth < 3) {
    auto* children = new TJSONArray();
    node->AddPair("Children", children);
    for (int i = 0; i < 4; ++i) AddNode(children, ARng, ADepth + 1, ANext);
  }
}

const std::string& Document() {
  static const std::string text = [] {
    std::mt19937 rng(42);
    TJSONObject root;
    root.AddPair("Version", 3);
    auto* nodes = new TJSONArray();
    root.AddPair("Nodes", nodes);
    // Runs on across trees: the first takes ids 0 to 84, the next starts at 85. The size is
    // checked between whole trees, so the text can overshoot the limit by part of one.
    int next = 0;
    while (root.ToJSON().size() < 5000000) AddNode(nodes, rng, 0, next);
    return root.ToJSON();
  }();
  return text;
}

void BM_JsonParse(benchmark::State& AState) {
  const std::string& text = Document();
  for (auto _ : AState) {
    // The tree is destroyed at the end of the pass, so its release is timed too.
    std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(text);
    if (!v) AState.SkipWithError("the document did not parse");
    benchmark::DoNotOptimize(v.get());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) *
                           static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

void BM_JsonToJSON(benchmark::State& AState) {
  const std::string& text = Document();
  std::unique_ptr<TJSONValue> v = TJSONObject::ParseJSONValue(text);
  if (!v) {
    AState.SkipWithError("the document did not parse");
    return;
  }
  for (auto _ : AState) {
    std::string out = v->ToJSON();
    benchmark::DoNotOptimize(out.data());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations()) *
                           static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_JsonToJSON)->Unit(benchmark::kMillisecond);

}  // namespace
