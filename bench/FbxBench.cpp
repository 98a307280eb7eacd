// Loading binary FBX files into the definition tree: a generated
// 250k-triangle mesh with four materials (compressed arrays, normals per
// corner, indexed UVs), the 258k-triangle quad grid of FbxGrid.h (FBX 7400
// as modelling suites write it: quads, normals per corner, UVs
// index-to-direct, three materials, compressed arrays), the 258k-triangle
// subdivided closed surface in the same layout with its materials spread
// over it (FbxGrid::SphereDocument), the 258k-triangle sphere of meridians
// and parallels (FbxGrid::UVSphereDocument: poles of 64 corners, materials in
// turn per quad, texture coordinates shuffled) and the skinned,
// animated characters of Debian's assimp-testmodels; the node container
// alone on the large file for comparison. "PeakRSS_MB" is the process's peak
// (run one benchmark per process with --benchmark_filter for its own figure).
//
// --write-fbx=PATH writes the generated triangle file, --write-fbx-quads=PATH
// the quad grid, and exits, for whole-process timing with tools/ModelLoad
// next to bench/AssimpLoad.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../tests/lib/formats/fbx/FbxTestWriter.h"
#include "FbxGrid.h"
#include "lib/assets/Korvane.Loader.h"
#include "lib/formats/fbx/Korvane.FBX.Model.h"

#ifdef KORVANE_HAVE_ASSIMP
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#endif

using namespace Korvane;
using namespace FbxTest;

namespace {

// Times how fast FBX bytes become a model definition, and how much memory the process needs for
// it. Generated documents are built once, on first use, and held in function-local statics, so
// building them stays outside the timed loops. The benchmarks pass those bytes to a shared loading
// loop, to the node reader alone or, where Assimp is compiled in, to its importer. The skinned
// models are read from disk in every pass instead. main looks for a write option first and leaves
// without running a benchmark if it finds one.
constexpr int Side = 354;  // quads per side: 2 * 354 * 354 = 250,632 triangles
constexpr int Materials = 4;

// Points, texture coordinates and indices share one numbering, row by row with Side + 1 = 355
// entries a row, so a corner's point index also serves as its UV index. Both loops over the points
// must therefore keep the same order and the same inclusive bounds.
TBytes BuildLargeFile() {
  std::vector<double> points;
  // The small height pattern keeps the surface from being flat: x = 1, y = 1 gives (7 + 13) % 17 =
  // 3, so a height of 0.003.
  for (int y = 0; y <= Side; ++y)
    for (int x = 0; x <= Side; ++x) points.insert(points.end(), {x * 0.01, y * 0.01, ((x * 7 + y * 13) % 17) * 0.001});
  std::vector<int32_t> pvi, materials, uvIndex;
  std::vector<double> normals, uvs;
  for (int y = 0; y <= Side; ++y)
    for (int x = 0; x <= Side; ++x) uvs.insert(uvs.end(), {double(x) / Side, double(y) / Side});
  for (int y = 0; y < Side; ++y) {
    for (int x = 0; x < Side; ++x) {
      // For x = 0, y = 1 the quad's corners are a = 355, b = 356, c = 710 and d = 711. The two
      // triangles are then 355, 356, 711 and 355, 711, 710, which share the diagonal from a to d
      // and wind the same way.
      const int a = y * (Side + 1) + x, b = a + 1, c = a + Side + 1, d = c + 1;
      for (int t = 0; t < 2; ++t) {
        const int tri[3] = {a, t ? d : b, t ? c : d};
        for (int k = 0; k < 3; ++k) {
          // FBX marks the last corner of a polygon by storing its index complemented, so 711 is
          // written as -712. Without the mark a reader could not tell where a triangle ends. The
          // UV indices carry no such mark and stay plain.
          pvi.push_back(k == 2 ? ~tri[k] : tri[k]);
          uvIndex.push_back(tri[k]);
          // The normal depends on t, so the two triangles of a quad disagree along their diagonal.
          // A loader that merges equal corners has to keep separate vertices there, although
          // position and UV match.
          normals.insert(normals.end(), {0.0, double(t) * 0.1, 1.0});
        }
        // One entry per triangle, as the ByPolygon mapping demands. Materials form blocks of 32 by
        // 32 quads that repeat along diagonals: x = 40, y = 70 gives (1 + 2) % 4 = 3.
        materials.push_back(((x / 32) + (y / 32)) % Materials);
      }
    }
  }
  std::vector<Node> objects = {
      Model(1, "Ground", "Mesh", {P3("Lcl Translation", "Lcl Translation", 0, 0, 0)}),
      Object("Geometry", 2, "GroundGeo", "Geometry", "Mesh",
             {Node("Vertices", {Prop::Da(points, true)}), Node("PolygonVertexIndex", {Prop::Ia(pvi, true)}),
              LayerElement("LayerElementNormal", "ByPolygonVertex", "Direct", {Node("Normals", {Prop::Da(normals, true)})}),
              LayerElement("LayerElementUV", "ByPolygonVertex", "IndexToDirect",
                           {Node("UV", {Prop::Da(uvs, true)}), Node("UVIndex", {Prop::Ia(uvIndex, true)})}),
              LayerElement("LayerElementMaterial", "ByPolygon", "IndexToDirect",
                           {Node("Materials", {Prop::Ia(materials, true)})}),
              Node("Layer", {Prop::I(0)},
                   {Node("Version", {Prop::I(100)}),
                    Node("LayerElement", {}, {Node("Type", {Prop::S("LayerElementNormal")}), Node("TypedIndex", {Prop::I(0)})}),
                    Node("LayerElement", {}, {Node("Type", {Prop::S("LayerElementUV")}), Node("TypedIndex", {Prop::I(0)})}),
                    Node("LayerElement", {},
                         {Node("Type", {Prop::S("LayerElementMaterial")}), Node("TypedIndex", {Prop::I(0)})})})})};
  // Each link names the child first: geometry 2 hangs under model 1, and model 1 under 0, the
  // document's root.
  std::vector<Node> links = {OO(2, 1), OO(1, 0)};
  // Ids 10 to 13 stay clear of the model and the geometry. The materials are linked in ascending
  // order because the per-polygon indices count a model's materials in the order of their
  // connections.
  for (int m = 0; m < Materials; ++m) {
    objects.push_back(Object("Material", 10 + m, "M" + std::to_string(m), "Material", "",
                             {Node("Properties70", {}, {P("DiffuseColor", "Color", {Prop::D(m * 0.2), Prop::D(0.5), Prop::D(1)})})}));
    links.push_back(OO(10 + m, 1));
  }
  std::vector<Node> top = {Node("FBXHeaderExtension", {}, {Node("FBXHeaderVersion", {Prop::I(1003)}), Node("FBXVersion", {Prop::I(7400)})}),
                           Node("Objects", {}, objects), Node("Connections", {}, links)};
  return Writer(7400).Write(top);
}

// The reference stays valid until the process ends. The bytes stay in memory as long, so they are
// part of the peak reported for a benchmark that uses them.
const TBytes& LargeFile() {
  static const TBytes bytes = BuildLargeFile();
  return bytes;
}

const TBytes& QuadFile() {
  static const TBytes bytes = FbxGrid::Document(QuadGrid::Side258k);
  return bytes;
}

const TBytes& SphereFile() {
  static const TBytes bytes = FbxGrid::SphereDocument();
  return bytes;
}

const TBytes& UVSphereFile() {
  static const TBytes bytes = FbxGrid::UVSphereDocument();
  return bytes;
}

// Linux gives ru_maxrss in kilobytes, hence the division by 1024. The value is a high-water mark
// that never falls, so it also covers the work of generating the document.
void ReportPeak(benchmark::State& AState) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  AState.counters["PeakRSS_MB"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}

// AMesh must be the id of a mesh in the loaded tree, since the result of the search is cast and
// used directly: "Ground" for the triangle file, "Grid" for the documents of FbxGrid.
void LoadFbx(benchmark::State& AState, const TBytes& bytes, const char* AMesh) {
  Integer triangles = 0;
  for (auto _ : AState) {
    // A new stream in each pass starts reading at the first byte again. The definition is freed at
    // the end of the pass, so its destruction is timed along with the load.
    TBytesStream s(bytes);
    std::unique_ptr<TModelDef> def(
        TKorvaneLoader::LoadUndefinedModelDefFromStream(&s, TKorvaneLoadOptions::Create("ground.fbx", nullptr, nullptr)));
    triangles = static_cast<TMeshDef*>(def->FindChildById(AMesh, true))->IndexSource()->Length() / 3;
    benchmark::DoNotOptimize(def.get());
  }
  AState.SetItemsProcessed(AState.iterations() * triangles);
  // The byte rate refers to the file as stored, with its arrays compressed, and not to the
  // unpacked data.
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(bytes.size()));
  ReportPeak(AState);
}
void BM_FbxLoad250kTriangles(benchmark::State& AState) { LoadFbx(AState, LargeFile(), "Ground"); }
BENCHMARK(BM_FbxLoad250kTriangles)->Unit(benchmark::kMillisecond);
void BM_FbxLoadQuadGrid258k(benchmark::State& AState) { LoadFbx(AState, QuadFile(), "Grid"); }
BENCHMARK(BM_FbxLoadQuadGrid258k)->Unit(benchmark::kMillisecond);
void BM_FbxLoadSphere258k(benchmark::State& AState) { LoadFbx(AState, SphereFile(), "Grid"); }
BENCHMARK(BM_FbxLoadSphere258k)->Unit(benchmark::kMillisecond);
void BM_FbxLoadUVSphere258k(benchmark::State& AState) { LoadFbx(AState, UVSphereFile(), "Grid"); }
BENCHMARK(BM_FbxLoadUVSphere258k)->Unit(benchmark::kMillisecond);

// Stops at the tree of nodes and builds no model definition. Set against BM_FbxLoad250kTriangles
// on the same bytes, it shows how much of a load goes into the steps after the container.
void BM_FbxNodeTree250kTriangles(benchmark::State& AState) {
  const TBytes& bytes = LargeFile();
  for (auto _ : AState) {
    TBytesStream s(bytes);
    TFBXNodeTree tree;
    TFBXNode *c, *o;
    ReadFBXFileStructure(&s, tree, false, c, o);
    benchmark::DoNotOptimize(o);
  }
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(bytes.size()));
  ReportPeak(AState);
}
BENCHMARK(BM_FbxNodeTree250kTriangles)->Unit(benchmark::kMillisecond);

void BM_FbxLoadSkinned(benchmark::State& AState, const char* AFile) {
  const std::string path = std::string("/usr/share/assimp/models/FBX/") + AFile;
  // A missing model marks just this benchmark as skipped with a message, and the others still run.
  // The check comes before the timed loop, which must not be entered after SkipWithError.
  if (!std::filesystem::exists(path)) {
    AState.SkipWithError("assimp-testmodels is not installed");
    return;
  }
  for (auto _ : AState) {
    std::unique_ptr<TModelDef> def(TKorvaneLoader::LoadUndefinedModelDefFromFile(nullptr, path));
    benchmark::DoNotOptimize(def.get());
  }
  ReportPeak(AState);
}
BENCHMARK_CAPTURE(BM_FbxLoadSkinned, huesitos, "huesitos.fbx")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FbxLoadSkinned, animation_with_skeleton, "animation_with_skeleton.fbx")
    ->Unit(benchmark::kMillisecond);

#ifdef KORVANE_HAVE_ASSIMP
// The reference: Debian's general-purpose importer on the same bytes, with
// no post-processing, and asked for what the loader gives (triangles, one
// vertex per distinct corner: "join").
constexpr unsigned AssimpFlags = aiProcess_Triangulate | aiProcess_JoinIdenticalVertices;

// Also the body of the quad and sphere variants below, which pass their own document; a null AFile
// selects the triangle file.
void BM_AssimpFbxLoad250kTriangles(benchmark::State& AState, unsigned AFlags, const TBytes* AFile = nullptr) {
  const TBytes& bytes = AFile ? *AFile : LargeFile();
  unsigned triangles = 0;
  for (auto _ : AState) {
    // The importer owns the scene it returns and frees it when it goes out of scope, so each pass
    // includes the teardown, as the loader's loop does.
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(), AFlags, "fbx");
    if (!scene) {
      AState.SkipWithError(importer.GetErrorString());
      return;
    }
    // Reset in every pass, or the count would grow with the number of iterations. An aiMesh has a
    // single material, so the faces of a model with several are summed over its meshes. Without
    // aiProcess_Triangulate a quad counts as one face.
    triangles = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) triangles += scene->mMeshes[m]->mNumFaces;
    benchmark::DoNotOptimize(scene);
  }
  AState.SetItemsProcessed(AState.iterations() * triangles);
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(bytes.size()));
  ReportPeak(AState);
}
BENCHMARK_CAPTURE(BM_AssimpFbxLoad250kTriangles, plain, 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpFbxLoad250kTriangles, join, AssimpFlags)->Unit(benchmark::kMillisecond);
void BM_AssimpFbxLoadQuadGrid258k(benchmark::State& AState) { BM_AssimpFbxLoad250kTriangles(AState, 0u, &QuadFile()); }
BENCHMARK(BM_AssimpFbxLoadQuadGrid258k)->Unit(benchmark::kMillisecond);
void BM_AssimpFbxLoadSphere258k(benchmark::State& AState) { BM_AssimpFbxLoad250kTriangles(AState, 0u, &SphereFile()); }
BENCHMARK(BM_AssimpFbxLoadSphere258k)->Unit(benchmark::kMillisecond);
void BM_AssimpFbxLoadUVSphere258k(benchmark::State& AState) {
  BM_AssimpFbxLoad250kTriangles(AState, 0u, &UVSphereFile());
}
BENCHMARK(BM_AssimpFbxLoadUVSphere258k)->Unit(benchmark::kMillisecond);

void BM_AssimpFbxLoadSkinned(benchmark::State& AState, const char* AFile, unsigned AFlags) {
  const std::string path = std::string("/usr/share/assimp/models/FBX/") + AFile;
  if (!std::filesystem::exists(path)) {
    AState.SkipWithError("assimp-testmodels is not installed");
    return;
  }
  for (auto _ : AState) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, AFlags);
    if (!scene) {
      AState.SkipWithError(importer.GetErrorString());
      return;
    }
    benchmark::DoNotOptimize(scene);
  }
  ReportPeak(AState);
}
BENCHMARK_CAPTURE(BM_AssimpFbxLoadSkinned, huesitos_plain, "huesitos.fbx", 0u)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpFbxLoadSkinned, huesitos_join, "huesitos.fbx", AssimpFlags)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpFbxLoadSkinned, animation_with_skeleton_plain, "animation_with_skeleton.fbx", 0u)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AssimpFbxLoadSkinned, animation_with_skeleton_join, "animation_with_skeleton.fbx", AssimpFlags)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
  // The write options are handled before benchmark::Initialize, because
  // ReportUnrecognizedArguments would reject them. The first one found decides, and later
  // arguments are ignored.
  for (int i = 1; i < argc; ++i) {
    const bool quads = std::strncmp(argv[i], "--write-fbx-quads=", 18) == 0;
    if (quads || std::strncmp(argv[i], "--write-fbx=", 12) == 0) {
      const TBytes& bytes = quads ? QuadFile() : LargeFile();
      // 18 and 12 are the lengths of the two prefixes, so the rest of the argument is the path. A
      // path that cannot be opened puts the stream in a failed state, and the exit code becomes 1.
      std::ofstream out(argv[i] + (quads ? 18 : 12), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
      return out ? 0 : 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
