// The import hot paths of the definition model:
// - vertex de-duplication of a 1M-corner mesh by TVertexData hash buckets and
//   Equals, against a plain std::unordered_map keyed by the raw attribute
//   bytes;
// - TVertexID hashing, against building its text and hashing that;
// - CalcSmoothNormals, each method, on a 100k-vertex sphere, and the default
//   method against its plain vertices x corners scan on a smaller sphere.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Math.h"

using namespace Korvane;

namespace {

// --- de-duplication ---------------------------------------------------------

constexpr int QuadsPerSide = 409;  // 409 * 409 quads * 6 corners = 1003686 corners

// The corners of a height-field grid: six per quad, each vertex shared by up
// to six corners.
const std::vector<TVertexData>& Corners() {
  // Built on the first call and then shared by the benchmarks that use it. They fetch it before
  // their timing loops, so the building is not measured.
  static const std::vector<TVertexData> corners = [] {
    std::vector<TVertexData> c;
    c.reserve(static_cast<size_t>(QuadsPerSide) * QuadsPerSide * 6);
    auto vertex = [](int x, int y) {
      TVertexData v = TVertexData::Create();
      // A vertex shared by several quads is computed anew for each corner, but from the same x and
      // y, so its copies are equal bit for bit. The map keyed by raw bytes depends on this to find
      // duplicates.
      v.Position = {static_cast<Single>(x), 0.5f * std::sin(x * 0.1f) * std::cos(y * 0.1f), static_cast<Single>(y)};
      v.Normal = {0, 1, 0};
      v.TexCoords = {{x / static_cast<Single>(QuadsPerSide), y / static_cast<Single>(QuadsPerSide)}};
      return v;
    };
    // Emits 1,003,686 corners for a grid of just 410 * 410 = 168,100 points, so most look-ups meet
    // a vertex that was already seen.
    for (int y = 0; y < QuadsPerSide; ++y)
      for (int x = 0; x < QuadsPerSide; ++x)
        for (auto [dx, dy] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 0}, {0, 1}, {1, 1}})
          c.push_back(vertex(x + dx, y + dy));
    return c;
  }();
  return corners;
}

// Hash buckets, then Equals, as the readers' vertex cache de-duplicates: a
// bucket is a chain of the vertices of one hash (head per hash, next per
// vertex).
void BM_DedupVertexData(benchmark::State& AState) {
  const std::vector<TVertexData>& corners = Corners();
  size_t unique = 0;
  for (auto _ : AState) {
    std::unordered_map<UInt64, Integer> heads;
    // A quarter of the corners is about 250,000 entries, more than the 168,100 grid points, so the
    // map does not rehash while it is being timed. The plain map reserves the same number to keep
    // the comparison even.
    heads.reserve(corners.size() / 4);
    // Holds pointers into the static corner list, which is not changed after it is built, so they
    // stay valid and no vertex is copied.
    std::vector<const TVertexData*> vertices;
    std::vector<Integer> next;
    std::vector<Integer> indices;
    indices.reserve(corners.size());
    for (const TVertexData& c : corners) {
      // A hash not seen before is entered with -1, an empty chain, so the search below ends at
      // once. The iterator is kept to update the head later without a second look-up.
      auto [head, fresh] = heads.try_emplace(c.GetHash(), -1);
      Integer found = -1;
      for (Integer i = head->second; i >= 0; i = next[static_cast<size_t>(i)])
        if (vertices[static_cast<size_t>(i)]->Equals(c)) {
          found = i;
          break;
        }
      // The new vertex goes to the front of its chain. Its next entry must take the old head
      // before the head is overwritten, or the rest of the chain is lost. If vertices 5 and 9
      // share a hash, the head is 9, next[9] is 5 and next[5] is -1.
      if (found < 0) {
        found = static_cast<Integer>(vertices.size());
        vertices.push_back(&c);
        next.push_back(head->second);
        head->second = found;
      }
      indices.push_back(found);
    }
    unique = vertices.size();
    benchmark::DoNotOptimize(indices.data());
  }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(corners.size()));
  AState.counters["unique"] = static_cast<double>(unique);
}
BENCHMARK(BM_DedupVertexData)->Unit(benchmark::kMillisecond);

// The baseline: the raw attribute bytes as a std::unordered_map key.
struct TRawVertex {
  // Twelve floats copied from Position onwards and two for one texture coordinate, 56 bytes in
  // all.
  float Values[14];
  // Compares bits, not numbers: 0.0 and -0.0 count as different. That agrees with the hash, which
  // reads the same bytes; a numeric comparison could call two keys equal whose hashes differ.
  friend bool operator==(const TRawVertex& A, const TRawVertex& B) {
    return std::memcmp(A.Values, B.Values, sizeof(A.Values)) == 0;
  }
};
struct TRawVertexHash {
  size_t operator()(const TRawVertex& V) const noexcept {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(V.Values), sizeof(V.Values)));
  }
};

void BM_DedupPlainUnorderedMap(benchmark::State& AState) {
  const std::vector<TVertexData>& corners = Corners();
  size_t unique = 0;
  for (auto _ : AState) {
    std::unordered_map<TRawVertex, Integer, TRawVertexHash> map;
    map.reserve(corners.size() / 4);
    std::vector<Integer> indices;
    indices.reserve(corners.size());
    for (const TVertexData& c : corners) {
      TRawVertex key{};
      // Relies on the layout of TVertexData: 48 bytes of attributes must follow from Position
      // without a gap. A member moved, added or resized in that stretch changes the key.
      std::memcpy(key.Values, &c.Position, 48);
      // Needs at least one texture coordinate in the vertex; Corners gives each vertex exactly
      // one. With these 8 bytes the whole key is filled.
      std::memcpy(key.Values + 12, c.TexCoords.data(), 8);
      // The size is read before the insertion, so new vertices are numbered 0, 1, 2 in order of
      // appearance. For a known key try_emplace leaves the stored number as it is.
      auto [it, fresh] = map.try_emplace(key, static_cast<Integer>(map.size()));
      indices.push_back(it->second);
    }
    unique = map.size();
    benchmark::DoNotOptimize(indices.data());
  }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(corners.size()));
  AState.counters["unique"] = static_cast<double>(unique);
}
BENCHMARK(BM_DedupPlainUnorderedMap)->Unit(benchmark::kMillisecond);

void BM_VertexDataHash(benchmark::State& AState) {
  const std::vector<TVertexData>& corners = Corners();
  for (auto _ : AState) {
    // Summing the hashes and handing over the sum keeps the compiler from dropping the calls. The
    // sum may wrap around, which is well defined for an unsigned type.
    UInt64 sum = 0;
    for (const TVertexData& c : corners) sum += c.GetHash();
    benchmark::DoNotOptimize(sum);
  }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(corners.size()));
}
BENCHMARK(BM_VertexDataHash)->Unit(benchmark::kMillisecond);

// --- corner ids -----------------------------------------------------------------

std::vector<TVertexID> CornerIds(size_t ACount) {
  std::vector<TVertexID> ids(ACount);
  // Mixes repeating and growing indices so that neighbouring ids differ in few fields. Corner 13
  // gets position 2, normal 13 and texture 4; corner 4096 starts again at normal 0.
  for (size_t i = 0; i < ACount; ++i) {
    TVertexID& id = ids[i];
    id.Position = static_cast<Integer>(i / 6);
    id.Normal = static_cast<Integer>(i % 4096);
    id.Textures.Count = 1;
    id.Textures.Indices[0] = static_cast<Integer>(i / 3);
    id.SmoothGroup = 1;
  }
  return ids;
}

void BM_VertexIDHash(benchmark::State& AState) {
  // Static because the library may call this function several times while it looks for a suitable
  // iteration count; the million ids are built just once.
  static const std::vector<TVertexID> ids = CornerIds(1000000);
  for (auto _ : AState) {
    UInt64 sum = 0;
    for (const TVertexID& id : ids) sum += id.GetHash();
    benchmark::DoNotOptimize(sum);
  }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_VertexIDHash)->Unit(benchmark::kMillisecond);

// The same hash by building the text first.
void BM_VertexIDHashThroughText(benchmark::State& AState) {
  static const std::vector<TVertexID> ids = CornerIds(1000000);
  for (auto _ : AState) {
    UInt64 sum = 0;
    for (const TVertexID& id : ids) {
      std::string text = Format("%d;%d;%d;%d;%d;%d;", {id.Position, id.Normal, id.Binormal, id.Tangent,
                                                        id.SmoothGroup, id.Textures.Indices[0]});
      UInt64 h = 0;
      for (unsigned char c : text) {
        h ^= c;
        h = (h >> 27) | (h << 5);
      }
      sum += h;
    }
    benchmark::DoNotOptimize(sum);
  }
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_VertexIDHashThroughText)->Unit(benchmark::kMillisecond);

// --- smooth normals ---------------------------------------------------------------

// A UV sphere with duplicated seam and pole vertices.
TMeshDef* Sphere(int AStacks, int ASlices) {
  TMeshDef* m = TMeshDef::Create();
  m->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  TVertexBuffer* vb = m->VertexSource();
  // One row and one column more than there are quads: the last column repeats the seam and each
  // pole is a full row of vertices at one place.
  vb->SetLength((AStacks + 1) * (ASlices + 1));
  for (int i = 0; i <= AStacks; ++i)
    for (int j = 0; j <= ASlices; ++j) {
      // The multiplication by Pi comes first, so the division is in floating point and not between
      // integers. At j = ASlices the angle is a full turn, which matches column 0 only up to
      // rounding; the benchmarks therefore join vertices within a distance of 0.001.
      double theta = Pi * i / AStacks, phi = 2 * Pi * j / ASlices;
      vb->SetVertices(i * (ASlices + 1) + j,
                      {static_cast<Single>(std::sin(theta) * std::cos(phi)), static_cast<Single>(std::cos(theta)),
                       static_cast<Single>(std::sin(theta) * std::sin(phi))});
    }
  std::vector<UInt32> idx;
  auto at = [&](int i, int j) { return static_cast<UInt32>(i * (ASlices + 1) + j); };
  for (int i = 0; i < AStacks; ++i)
    for (int j = 0; j < ASlices; ++j) {
      // Splits the quad along a to c. With 62 slices the first quad is a = 0, b = 63, c = 64, d =
      // 1 and gives 0 63 64 and 0 64 1. In the rows at the poles one of the two triangles has no
      // area, since two of its corners coincide.
      UInt32 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      idx.insert(idx.end(), {a, b, c, a, c, d});
    }
  m->CreateIndexSource(TIndexFormat::UInt32);
  m->AddIndices(idx, 0, static_cast<Integer>(idx.size()), 0);
  return m;
}

void BM_CalcSmoothNormals(benchmark::State& AState) {
  // 220 x 452 quads: 99897 vertices, 198880 triangles.
  static TMeshDef* sphere = Sphere(220, 452);
  // The benchmark argument carries the enumerator as an integer. All methods run on the same
  // static sphere, so their times can be compared.
  const auto method = static_cast<TMeshDefCalculateNormalMethod>(AState.range(0));
  for (auto _ : AState) sphere->CalcSmoothNormals(method, 0.001f, false);
  AState.SetItemsProcessed(AState.iterations() * sphere->VertexSource()->Length());
  AState.counters["vertices"] = sphere->VertexSource()->Length();
}
BENCHMARK(BM_CalcSmoothNormals)
    ->Arg(cnmDefault)
    ->Arg(cnmFastest)
    ->Arg(cnmSlowest)
    ->ArgName("method")
    ->Unit(benchmark::kMillisecond);

// The default method as plainly stated: every vertex against every corner.
void BM_SmoothDefaultPlainScan(benchmark::State& AState) {
  static TMeshDef* sphere = Sphere(30, 62);  // 1953 vertices
  // Done once before the timing, so the loop measures the scan alone. Entry f of the face normals
  // belongs to the indices 3f to 3f + 2.
  sphere->CalcFaceNormals(false, false);
  TVertexBuffer* vb = sphere->VertexSource();
  TIndexBuffer* ib = sphere->IndexSource();
  const std::vector<TPoint3D>& fn = sphere->FaceNormals();
  for (auto _ : AState) {
    // 1953 vertices against 3720 * 3 = 11,160 corners make about 21.8 million distance tests an
    // iteration, which is why this sphere is small. A face is added once for each of its corners
    // in range.
    for (Integer v = 0; v < vb->Length(); ++v) {
      TPoint3D sum;
      for (size_t f = 0; f < fn.size(); ++f)
        for (int c = 0; c < 3; ++c)
          if (vb->Vertices(v).Distance(vb->Vertices(ib->Indices(static_cast<Integer>(3 * f) + c))) <= 0.001f)
            sum = sum + fn[f];
      // Only normals are written and only positions are read, so the result of one vertex cannot
      // affect the next, and each iteration does the same work.
      vb->SetNormals(v, sum.Normalize());
    }
  }
  AState.SetItemsProcessed(AState.iterations() * vb->Length());
}
BENCHMARK(BM_SmoothDefaultPlainScan)->Unit(benchmark::kMillisecond);

// Uses the same 30 x 62 sphere and the same distance as the plain scan, so the two figures can be
// set side by side.
void BM_SmoothDefaultSmallSphere(benchmark::State& AState) {
  static TMeshDef* sphere = Sphere(30, 62);
  for (auto _ : AState) sphere->CalcSmoothNormals(cnmDefault, 0.001f, false);
  AState.SetItemsProcessed(AState.iterations() * sphere->VertexSource()->Length());
}
BENCHMARK(BM_SmoothDefaultSmallSphere)->Unit(benchmark::kMillisecond);

}  // namespace
