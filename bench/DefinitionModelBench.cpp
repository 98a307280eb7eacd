// Hot paths of skins, animations and the readers' vertex cache:
// - NormalizeJointVertexWeights and CheckMeshVerticesToBeAttachedCorrectly
//   on 50k vertices x 60 joints (4 weights a vertex);
// - vertex-cache corners per second on a 1M-corner grid, against a plain
//   std::unordered_map de-duplication of the same corners by their raw
//   attribute bytes (the two give the same vertices, checked once);
// - key look-up in a track of 10k keys;
// - caching 150 frames of a 20k-vertex mesh, raw and compressed.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"
#include "platform/objects/Threads.h"

using namespace Korvane;

namespace {

// --- skin weights --------------------------------------------------------------

constexpr Integer SkinVertices = 50000;
// The weights below use joints 15 apart, four to a vertex. With 60 joints these four are always
// different; with 45 the fourth would fall on the first again.
constexpr Integer SkinJoints = 60;

// Builds a model with one armature, one mesh and one skin that links all joints. The destructor
// frees only Model, so a part added here must be attached to it as the others are.
struct TSkinFixture {
  TModelDef* Model = TModelDef::Create();
  TSkinDef* Skin = nullptr;
  TSkinFixture() {
    TArmatureDef* armature = TArmatureDef::Create(Model);
    Model->AddArmature(armature);
    TJointDef* root = TJointDef::Create(armature);
    root->SetId("j0");
    armature->SetRoot(root);
    // The hierarchy is flat: each further joint is a direct child of the root. The link is set in
    // both directions, as parent on the joint and as child on the root.
    for (Integer j = 1; j < SkinJoints; ++j) {
      TJointDef* joint = TJointDef::Create(armature);
      joint->SetId("j" + std::to_string(j));
      joint->SetParent(root);
      root->AddJoint(joint);
    }
    TMeshDef* mesh = TMeshDef::Create(Model);
    Model->AddChild(mesh);
    mesh->CreateVertexSource({TVertexFormat::Vertex});
    mesh->VertexSource()->SetLength(SkinVertices);
    mesh->CreateIndexSource(TIndexFormat::UInt32);
    TControllerDef* controller = TControllerDef::Create(mesh);
    Model->AddController(controller);
    Skin = TSkinDef::Create(controller);
    controller->SetSkin(Skin);
    Skin->Skeletons().Add(TJointRefDef::Create(root, controller, true));
    std::vector<TJointRefDef*> refs;
    // Looks the joints up by the ids given above, so refs[j] is the reference to joint "j"
    // followed by that number, and the weight loop can select by number.
    for (Integer j = 0; j < SkinJoints; ++j) refs.push_back(Skin->LinkJoint(Model->FindJointById("j" + std::to_string(j))));
    for (Integer v = 0; v < SkinVertices; ++v)
      for (Integer k = 0; k < 4; ++k) {
        // Vertex 50 gets the joints 50, 5, 20 and 35. The weights of a vertex sum to exactly 1,
        // and each joint ends up with about 3333 vertices.
        TJointRefDef* r = refs[static_cast<size_t>((v + k * 15) % SkinJoints)];
        // Indices and Weights are parallel lists: entry n of one belongs to entry n of the other,
        // so both must grow together.
        r->Indices().push_back(v);
        r->Weights().push_back(0.25f);
      }
  }
  ~TSkinFixture() { Model->Free(); }
};

void BM_NormalizeJointVertexWeights(benchmark::State& AState) {
  TSkinFixture f;
  // The fixture is built once, outside the timing. Later iterations therefore work on weights that
  // were already normalized by the first.
  for (auto _ : AState) f.Skin->NormalizeJointVertexWeights(0.01f);
  AState.SetItemsProcessed(AState.iterations() * SkinVertices);
}
BENCHMARK(BM_NormalizeJointVertexWeights)->Unit(benchmark::kMillisecond);

void BM_CheckMeshVerticesToBeAttached(benchmark::State& AState) {
  TSkinFixture f;
  for (auto _ : AState) benchmark::DoNotOptimize(f.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.01f));
  AState.SetItemsProcessed(AState.iterations() * SkinVertices);
}
BENCHMARK(BM_CheckMeshVerticesToBeAttached)->Unit(benchmark::kMillisecond);

// --- vertex cache ----------------------------------------------------------------------

constexpr int GridSide = 409;  // 409 * 409 quads * 6 corners = 1003686 corners

// A cache whose sources describe a grid, and the corners of its two
// triangles a quad (the same corners as polygons of three).
struct TGrid {
  TVertexCache* Cache = TVertexCache::Create();
  std::vector<TPolygonID> Triangles;
  TGrid() {
    // Positions and texture coordinates are added in the same order, one of each per grid point,
    // so a single number serves as the index of both.
    for (int y = 0; y <= GridSide; ++y)
      for (int x = 0; x <= GridSide; ++x) {
        Cache->AddPositionSource({static_cast<Single>(x), 0, static_cast<Single>(y)});
        Cache->AddTextureSource(0, x / static_cast<Single>(GridSide), y / static_cast<Single>(GridSide), false);
      }
    Cache->AddNormalSource({0, 1, 0});
    auto corner = [](int x, int y) {
      TVertexID id;
      // The index must follow the order in which the sources were added, rows outermost. corner(2,
      // 1) is 1 * 410 + 2 = 412.
      id.Position = y * (GridSide + 1) + x;
      id.Normal = 0;
      // No binormal or tangent sources are added to the cache, so there is no entry that these two
      // could name.
      id.Binormal = -1;
      id.Tangent = -1;
      id.Textures.Count = 1;
      id.Textures.Indices[0] = id.Position;
      return id;
    };
    Triangles.reserve(static_cast<size_t>(GridSide) * GridSide * 2);
    for (int y = 0; y < GridSide; ++y)
      for (int x = 0; x < GridSide; ++x) {
        // Both triangles share the diagonal from (x, y + 1) to (x + 1, y). Together they list six
        // corners a quad, of which two are repeats.
        Triangles.push_back({corner(x, y), corner(x, y + 1), corner(x + 1, y)});
        Triangles.push_back({corner(x + 1, y), corner(x, y + 1), corner(x + 1, y + 1)});
      }
  }
  ~TGrid() { Cache->Free(); }
};

// Created on first use and shared by both benchmarks. The const covers only the pointer inside
// TGrid, not the cache it points to, so the cache benchmark can still clear and refill it.
const TGrid& Grid() {
  static const TGrid grid;
  return grid;
}

void BM_VertexCacheCorners(benchmark::State& AState) {
  const TGrid& g = Grid();
  size_t vertices = 0;
  for (auto _ : AState) {
    // Each iteration has to start without the vertices of the one before, or it would time nothing
    // but hits. The sources are added only once, in the constructor of TGrid, and are used again
    // after this call.
    g.Cache->ClearVirtualData();
    // The offset runs through the whole loop: what AddPolygon returns for one triangle is passed
    // in for the next.
    Integer offset = 0;
    for (const TPolygonID& t : g.Triangles)
      offset = g.Cache->AddPolygon(offset, t, g.Cache->Vertices(), g.Cache->Indices(), TVertexOrder::CCW);
    vertices = g.Cache->Vertices().size();
  }
  AState.counters["vertices"] = static_cast<double>(vertices);
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(g.Triangles.size()) * 3);
}
BENCHMARK(BM_VertexCacheCorners)->Unit(benchmark::kMillisecond);

// The plain way: the corner's vertex built the same way, keyed by its raw
// attribute bytes in a std::unordered_map, triangles in the same order.
void BM_PlainHashMapCorners(benchmark::State& AState) {
  const TGrid& g = Grid();
  size_t vertices = 0;
  for (auto _ : AState) {
    std::unordered_map<std::string, UInt32> index;
    std::vector<TVertexData> list;
    std::vector<TTriangleIndex> triangles;
    // Declared outside the loops so that its memory is used again for each corner; assign replaces
    // the old content.
    std::string key;
    for (const TPolygonID& t : g.Triangles) {
      TTriangleIndex tri;
      // Takes the corners as first, third, second. This order decides which vertex is seen first
      // and so how the list is numbered.
      const TVertexID* order[3] = {&t[0], &t[2], &t[1]};
      for (int k = 0; k < 3; ++k) {
        TVertexData v = g.Cache->GetVertex(*order[k]);
        // The key is the 48 bytes from Position on, followed by all texture coordinates of the
        // vertex, 56 bytes for this grid. The attributes must lie next to each other in
        // TVertexData for this to work.
        key.assign(reinterpret_cast<const char*>(&v.Position), sizeof(TPoint3D) * 4);
        key.append(reinterpret_cast<const char*>(v.TexCoords.data()), v.TexCoords.size() * sizeof(TPointF));
        // The size is taken before the vertex is pushed, so the stored number is the place it will
        // have in the list. The key is passed as an lvalue and copied only when it is new.
        auto [it, added] = index.try_emplace(key, static_cast<UInt32>(list.size()));
        if (added) list.push_back(std::move(v));
        tri[static_cast<size_t>(k)] = it->second;
      }
      triangles.push_back(tri);
    }
    vertices = list.size();
    benchmark::DoNotOptimize(triangles.data());
  }
  AState.counters["vertices"] = static_cast<double>(vertices);
  AState.SetItemsProcessed(AState.iterations() * static_cast<int64_t>(g.Triangles.size()) * 3);
}
BENCHMARK(BM_PlainHashMapCorners)->Unit(benchmark::kMillisecond);

// --- key look-up ---------------------------------------------------------------------------

void BM_KeyLookUp10k(benchmark::State& AState) {
  TPoint3DInterpolatorDef* track = TPoint3DInterpolatorDef::Create();
  // The keys run evenly from 0 to exactly 1 and are added in rising order.
  for (int i = 0; i < 10000; ++i) track->AddKey(i / 9999.0f, {static_cast<Single>(i), 0, 0}, TInterpolationType::Linear);
  // The fixed seed gives the same look-ups in each run. They are drawn beforehand, so the random
  // generator is not part of the timing, and their scattered order keeps one look-up from
  // predicting the next.
  std::mt19937 random(7);
  std::uniform_real_distribution<Single> delta(0, 1);
  std::vector<Single> deltas(4096);
  for (Single& d : deltas) d = delta(random);
  size_t i = 0;
  for (auto _ : AState) {
    Single key;
    TInterpolationType ip;
    TPoint3D v;
    // The mask works as a remainder because the list has 4096 entries, a power of two: look-up
    // 4096 starts again at entry 0. Another list length needs another mask.
    benchmark::DoNotOptimize(track->ComputeInterpolatedKey(deltas[i++ & 4095], key, ip, v));
  }
  AState.SetItemsProcessed(AState.iterations());
  track->Free();
}
BENCHMARK(BM_KeyLookUp10k);

// --- frame cache --------------------------------------------------------------------------

void BM_CacheFrames(benchmark::State& AState, TAnimationCachingFlags AFlags) {
  constexpr Integer Vertices = 20000;
  TModelDef* model = TModelDef::Create();
  TMeshDef* mesh = TMeshDef::Create(model);
  model->AddChild(mesh);
  mesh->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0});
  mesh->VertexSource()->SetLength(Vertices);
  for (Integer v = 0; v < Vertices; ++v)
    mesh->VertexSource()->SetVertices(v, {std::sin(v * 0.01f), std::cos(v * 0.013f), v * 0.001f});
  mesh->CreateIndexSource(TIndexFormat::UInt32);
  // One triangle is enough for an index source and keeps it tiny, so the vertex data make up
  // nearly all of what a frame holds.
  mesh->AddIndices(std::vector<UInt32>{0, 1, 2}, 0, 3, 0);
  TAnimationDef* anim = model->AddEmptyAnimation("a");
  TAnimationStageDef* stage = TAnimationStageDef::Create(anim);
  auto* track = TPoint3DInterpolatorDef::Create(stage);
  track->SetDuration(2.49f);  // 150 frames at 60 per second
  stage->AddInterpolator(track);
  anim->AddStage(stage);
  anim->PrepareAnimationData();
  for (auto _ : AState) {
    // Caching is started afresh in each iteration, so all frames are stored again and not merely
    // found from the iteration before.
    anim->InitializeCaching(model);
    TAnimationBuffer* store = anim->StartCaching(mesh);
    for (Integer f = 0; f < anim->FrameCount(); ++f) {
      // Moves one vertex so that no two frames in a row are identical; the other 19,999 stay as
      // they are.
      mesh->VertexSource()->SetVertices(0, {static_cast<Single>(f), 0, 0});
      anim->CacheFrame(store, mesh->VertexSource(), mesh->IndexSource(), AFlags);
    }
    CheckSynchronize();
  }
  // The animation is still read here, so this has to come before the model is freed.
  AState.counters["frames"] = anim->FrameCount();
  AState.SetItemsProcessed(AState.iterations() * anim->FrameCount());
  model->Free();
}
// The four variants cross two choices: the position flag or no such flag, each with and without
// compression. Each one builds its own model, so none starts from what another has cached.
BENCHMARK_CAPTURE(BM_CacheFrames, Positions, TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CacheFrames, PositionsCompressed,
                  TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CacheFrames, WholeBuffer, TAnimationCachingFlags{})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CacheFrames, WholeBufferCompressed, TAnimationCachingFlags{TAnimationCachingFlag::Compressed})
    ->Unit(benchmark::kMillisecond);

}  // namespace
