#include <gtest/gtest.h>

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

}  // namespace
