#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "lib/defs/Korvane.DefTypes.h"

using namespace Korvane;

namespace {

TVertexID Corner(Integer APosition, Integer ANormal = -1) {
  TVertexID id;
  id.Position = APosition;
  id.Normal = ANormal;
  id.Binormal = -1;
  id.Tangent = -1;
  return id;
}

// The positions' indices of the triangles, through the vertices.
std::vector<std::array<Integer, 3>> TrianglePositions(TVertexCache& ACache) {
  std::vector<std::array<Integer, 3>> result;
  for (const TTriangleIndex& t : ACache.Indices()) {
    std::array<Integer, 3> p;
    for (int k = 0; k < 3; ++k) p[static_cast<size_t>(k)] = static_cast<Integer>(ACache.Vertices()[t[static_cast<size_t>(k)]].Position.X);
    result.push_back(p);
  }
  return result;
}

TVertexCache* MakeCache() {
  TVertexCache* c = TVertexCache::Create();
  for (int i = 0; i < 5; ++i) c->AddPositionSource({static_cast<Single>(i), 0, 0});
  return c;
}

TEST(VertexCacheTest, CornerOrdersOfTrianglesAndPolygons) {
  struct TCase {
    TVertexOrder Order;
    size_t Corners;
    std::vector<std::array<Integer, 3>> Triangles;
  };
  const TCase cases[] = {
      {TVertexOrder::CW, 3, {{1, 2, 0}}},
      {TVertexOrder::CCW, 3, {{0, 2, 1}}},
      {TVertexOrder::CW, 4, {{1, 2, 0}, {2, 3, 0}}},
      {TVertexOrder::CCW, 4, {{0, 2, 1}, {0, 3, 2}}},
      {TVertexOrder::CW, 5, {{1, 2, 0}, {2, 3, 0}, {3, 4, 0}}},
      {TVertexOrder::CW, 2, {}},
  };
  for (const TCase& c : cases) {
    TVertexCache* cache = MakeCache();
    TPolygonID polygon;
    for (size_t i = 0; i < c.Corners; ++i) polygon.push_back(Corner(static_cast<Integer>(i)));
    const Integer offset = cache->AddPolygon(10, polygon, cache->Vertices(), cache->Indices(), c.Order);
    EXPECT_EQ(10 + 3 * static_cast<Integer>(c.Triangles.size()), offset);
    EXPECT_EQ(c.Triangles, TrianglePositions(*cache)) << c.Corners;
    cache->Free();
  }
  TVertexCache* cache = MakeCache();
  const TTriangleID t{Corner(0), Corner(1), Corner(2)};
  EXPECT_EQ(3, cache->AddTriangle(0, t, cache->Vertices(), cache->Indices(), TVertexOrder::CW));
  EXPECT_EQ((std::vector<std::array<Integer, 3>>{{1, 2, 0}}), TrianglePositions(*cache));
  EXPECT_EQ(5, cache->AddTriangle(5, t, cache->Vertices(), cache->Indices(), static_cast<TVertexOrder>(7)));
  cache->Free();
}

TEST(VertexCacheTest, SharedCornersAreOneVertexAndTheMapListsEach) {
  TVertexCache* cache = MakeCache();
  cache->AddNormalSource({0, 0, 1});
  cache->AddNormalSource({0, 1, 0});
  // Two triangles over a shared edge: four vertices.
  cache->AddTriangle(0, {Corner(0, 0), Corner(1, 0), Corner(2, 0)}, cache->Vertices(), cache->Indices(),
                     TVertexOrder::CCW);
  cache->AddTriangle(3, {Corner(2, 0), Corner(1, 0), Corner(3, 0)}, cache->Vertices(), cache->Indices(),
                     TVertexOrder::CCW);
  EXPECT_EQ(4u, cache->Vertices().size());
  // The same position with another normal: a vertex of its own, both mapped.
  cache->AddTriangle(6, {Corner(0, 1), Corner(1, 0), Corner(2, 0)}, cache->Vertices(), cache->Indices(),
                     TVertexOrder::CCW);
  EXPECT_EQ(5u, cache->Vertices().size());
  EXPECT_EQ((std::vector<UInt32>{0, 4}), cache->IndexMap().Items(0));
  // No normal, tangent or texture channel: the flags say what to compute.
  const TVertexData v = cache->GetVertex(Corner(3));
  EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcNormals));
  EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTangents));
  EXPECT_TRUE(v.Flags.Contains(TVertexDataFlag::CalcTexCoords));
  EXPECT_EQ((TPoint3D{0, 0, 0}), v.Normal);
  cache->Free();
}

TEST(VertexCacheTest, SourcesChannelsAndHostileIndices) {
  TVertexCache* cache = MakeCache();
  const Single uv[] = {0.1f, 0.25f, 9, 0.2f, 0.5f, 9, 0.3f, 0.75f, 9};
  cache->SetTextureSource(1, uv, true, 3);
  ASSERT_EQ(3u, cache->GetTextureSourceArray(1)->size());
  EXPECT_EQ((TPointF{0.1f, 0.75f}), (*cache->GetTextureSourceArray(1))[0]);
  EXPECT_EQ((TPointF{0.3f, 0.25f}), (*cache->GetTextureSourceArray(1))[2]);
  EXPECT_EQ(nullptr, cache->GetTextureSourceArray(32));
  EXPECT_EQ(nullptr, cache->GetColorSourceArray(4));
  EXPECT_THROW(cache->AddTextureSource(32, 0, 0, false), EArgumentOutOfRangeException);
  EXPECT_THROW(cache->AddColorSource(4, TAlphaColorF{}), EArgumentOutOfRangeException);
  TVertexID id = Corner(0);
  id.Textures.Count = 100;  // more channels than the cache has
  id.Textures.Indices[1] = 2;
  id.Colors.Count = 9;
  id.Colors.Indices[0] = 5;
  const TVertexData v = cache->GetVertex(id);
  EXPECT_EQ(32u, v.TexCoords.size());
  EXPECT_EQ((TPointF{0.3f, 0.25f}), v.TexCoords[1]);
  ASSERT_EQ(4u, v.Colors.size());
  EXPECT_EQ((TAlphaColorF{0, 0, 0, 1}), v.Colors[0]);
  try {
    cache->GetVertex(Corner(5));
    ADD_FAILURE();
  } catch (const Exception& E) {
    EXPECT_EQ("invalid index for vertex position coordinate: 5 < 5", E.Message());
  }
  TVertexID bad = Corner(0);
  cache->AddTangentSource({1, 0, 0});
  bad.Tangent = 1;
  EXPECT_THROW(cache->GetVertex(bad), EArgumentOutOfRangeException);
  cache->Free();
}

// Sources with exact and near duplicates: positions 0-3 and 4-7 are equal,
// 8-11 lie within the equality tolerance of 0-3 with other bits.
TVertexCache* DuplicatesCache() {
  TVertexCache* c = TVertexCache::Create();
  for (int copy = 0; copy < 3; ++copy)
    for (int i = 0; i < 4; ++i)
      c->AddPositionSource({static_cast<Single>(i) + (copy == 2 ? 5e-5f : 0), 1, 0});
  c->AddNormalSource({0, 0, 1});
  c->AddNormalSource({0, 0, 1});
  c->AddNormalSource({0, 1, 0});
  c->AddTangentSource({1, 0, 0});
  for (int channel = 0; channel < 2; ++channel) {
    c->AddTextureSource(channel, 0.5f, 0.5f, false);
    c->AddTextureSource(channel, 0.5f, 0.5f, false);
    c->AddTextureSource(channel, 0.25f, 0.5f, false);
  }
  return c;
}

bool SameBits(const TPoint3D& A, const TPoint3D& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

TEST(VertexCacheTest, FlatPolygonsGiveTheVerticesTrianglesAndMapOfPolygons) {
  std::mt19937 rng(11);
  auto pick = [&](int ACount) { return static_cast<Integer>(rng() % static_cast<unsigned>(ACount)); };
  TObjectPtr<TVertexCache> records(DuplicatesCache());
  TObjectPtr<TVertexCache> flat(DuplicatesCache());
  for (int polygon = 0; polygon < 400; ++polygon) {
    TPolygonID corners(static_cast<size_t>(2 + pick(4)));
    const int channels = pick(3);
    for (TVertexID& id : corners) {
      id.Position = pick(12);
      id.Normal = pick(4) - 1;  // -1: computed later
      id.Binormal = -1;
      id.Tangent = pick(2) - 1;
      id.SmoothGroup = pick(2);
      id.Textures.Count = static_cast<ShortInt>(channels);
      for (int c = 0; c < channels; ++c) id.Textures.Indices[c] = pick(4) - 1;  // -1, 3: no coordinate
    }
    const TVertexOrder order = pick(2) ? TVertexOrder::CW : TVertexOrder::CCW;
    const Integer a = records->AddPolygon(0, corners, records->Vertices(), records->Indices(), order);
    EXPECT_EQ(a, flat->AddFlatPolygon(0, corners, flat->Indices(), order));
  }
  const std::vector<TVertexData>& expected = records->Vertices();
  const auto& got = flat->FlatVertices();
  ASSERT_EQ(expected.size(), got.size());
  // Shared corners became one vertex; near duplicates stayed apart.
  ASSERT_GT(expected.size(), 40u);
  ASSERT_LT(expected.size(), records->Indices().size() * 3 / 2);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    const TVertexData& e = expected[i];
    const TFlatVertexData& g = got[i];
    EXPECT_TRUE(SameBits(e.Position, g.Position) && SameBits(e.Normal, g.Normal) && SameBits(e.Binormal, g.Binormal) &&
                SameBits(e.Tangent, g.Tangent));
    ASSERT_EQ(e.TexCoords.size(), g.TexCoordCount);
    for (size_t c = 0; c < e.TexCoords.size(); ++c) EXPECT_EQ(e.TexCoords[c], g.TexCoords[c]);
    EXPECT_EQ(e.SmoothGroup, g.SmoothGroup);
    EXPECT_EQ(e.Flags.Bits(), g.Flags);
    EXPECT_TRUE(e.Colors.empty());
  }
  EXPECT_EQ(records->Indices(), flat->Indices());
  std::vector<std::pair<UInt32, std::vector<UInt32>>> mapA, mapB;
  for (const auto& pair : records->IndexMap()) mapA.emplace_back(pair.Key, pair.Value);
  for (const auto& pair : flat->IndexMap()) mapB.emplace_back(pair.Key, pair.Value);
  EXPECT_EQ(mapA, mapB);

  // Every corner's vertex is the vertex the corner gives on its own: the
  // record reused from corner to corner keeps nothing of the one before.
  TObjectPtr<TVertexCache> single(DuplicatesCache());
  TVertexID textured = Corner(1, 0);
  textured.Textures.Count = 2;
  textured.Textures.Indices[1] = 2;
  const TTriangleID t{textured, Corner(2), Corner(3, 2)};
  single->AddTriangle(0, t, single->Vertices(), single->Indices(), TVertexOrder::CCW);
  ASSERT_EQ(3u, single->Vertices().size());
  for (int k = 0; k < 3; ++k) {
    const TVertexData one = single->GetVertex(t[static_cast<size_t>(k)]);
    const TVertexData& stored = single->Vertices()[static_cast<size_t>(k == 0 ? 0 : k == 1 ? 2 : 1)];
    EXPECT_TRUE(one.Equals(stored) && one.TexCoords == stored.TexCoords && one.Flags == stored.Flags) << k;
  }

  // More channels than the flat form holds are refused.
  TVertexID wide = Corner(0);
  wide.Textures.Count = 3;
  TVertexID coloured = Corner(0);
  coloured.Colors.Count = 1;
  for (const TVertexID& bad : {wide, coloured}) {
    const TPolygonID p{bad, Corner(1), Corner(2)};
    EXPECT_THROW(flat->AddFlatPolygon(0, p, flat->Indices(), TVertexOrder::CCW), EArgumentOutOfRangeException);
  }
}

TEST(VertexCacheTest, MeshesTakeFlatVerticesAndTheIndexMap) {
  TObjectPtr<TVertexCache> records(DuplicatesCache());
  TObjectPtr<TVertexCache> flat(DuplicatesCache());
  TPolygonID quad{Corner(0, 0), Corner(1, 0), Corner(2, 2), Corner(3, 0)};
  for (TVertexID& id : quad) {
    id.Textures.Count = 1;
    id.Textures.Indices[0] = 2;
  }
  records->AddPolygon(0, quad, records->Vertices(), records->Indices(), TVertexOrder::CCW);
  flat->AddFlatPolygon(0, quad, flat->Indices(), TVertexOrder::CCW);
  TObjectPtr<TMeshDef> a(TMeshDef::Create());
  TObjectPtr<TMeshDef> b(TMeshDef::Create());
  a->AddVertices(records->Vertices(), 0, static_cast<Integer>(records->Vertices().size()));
  b->AddVertices(std::span<const TFlatVertexData>(flat->FlatVertices()));
  a->AddVertexIndexMap(&records->IndexMap(), 0);
  b->TakeVertexIndexMap(flat->IndexMap());
  EXPECT_EQ(a->VertexFormat(), b->VertexFormat());
  ASSERT_EQ(a->VertexSource()->Length(), b->VertexSource()->Length());
  EXPECT_EQ(a->VertexSource()->Size(), b->VertexSource()->Size());
  EXPECT_EQ(0, std::memcmp(a->VertexSource()->Buffer(), b->VertexSource()->Buffer(),
                           static_cast<size_t>(a->VertexSource()->Size())));
  EXPECT_EQ(0, flat->IndexMap().Count());
  ASSERT_EQ(a->VertexIndexMap()->Count(), b->VertexIndexMap()->Count());
  for (const auto& pair : *a->VertexIndexMap()) EXPECT_EQ(pair.Value, b->VertexIndexMap()->Items(pair.Key));
  b->AddVertices(std::span<const TFlatVertexData>());
  EXPECT_EQ(nullptr, b->VertexSource());
}

}  // namespace
