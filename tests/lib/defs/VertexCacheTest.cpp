/*
 * Checks that corners, sets of indices into position, normal, tangent and texture sources, become
 * shared vertices, triangle indices and a map from positions to vertices. Three ways lead there
 * and check one another: AddPolygon with full vertex records is the reference for AddFlatPolygon,
 * whose fixed-size vertices are in turn the reference for TBufferVertexTable, which writes
 * straight into a vertex buffer. The random corners come from generators with fixed seeds, so a
 * failure shows up again on the next run. The last test stands apart: it tries the search for
 * infinities and NaNs in a block of Singles.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "lib/defs/Korvane.DefTypes.h"

using namespace Korvane;

namespace {

// An index of -1 means that the corner has no such member, and the vertex gets a flag to compute
// it later. Binormal and tangent start that way.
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
    // MakeCache puts position i at x = i, so the X of a vertex tells which source position it came
    // from. The result makes sense only for a cache built that way.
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
  // A polygon is cut into a fan around its first corner, which gives two triangles fewer than
  // corners. With i from 1, CW makes (i, i+1, 0) and CCW makes (0, i+1, i): four corners become
  // 1,2,0 and 2,3,0, or 0,2,1 and 0,3,2. Two corners make no triangle.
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
    // The first argument is a running offset, not a place in the index list: it comes back raised
    // by 3 for each triangle. Five corners make three triangles, so 10 becomes 19, although the
    // list was empty before.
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
  // The key is the index of a position, the value the vertices made from it, in the order they
  // were made: 0 from the first triangle and 4 from the third.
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
  // The stride of 3 skips the 9 after each pair, and true turns V over to 1 - V: 0.25 is stored as
  // 0.75, while U stays.
  cache->SetTextureSource(1, uv, true, 3);
  ASSERT_EQ(3u, cache->GetTextureSourceArray(1)->size());
  EXPECT_EQ((TPointF{0.1f, 0.75f}), (*cache->GetTextureSourceArray(1))[0]);
  EXPECT_EQ((TPointF{0.3f, 0.25f}), (*cache->GetTextureSourceArray(1))[2]);
  EXPECT_EQ(nullptr, cache->GetTextureSourceArray(32));
  EXPECT_EQ(nullptr, cache->GetColorSourceArray(4));
  EXPECT_THROW(cache->AddTextureSource(32, 0, 0, false), EArgumentOutOfRangeException);
  EXPECT_THROW(cache->AddColorSource(4, TAlphaColorF{}), EArgumentOutOfRangeException);
  TVertexID id = Corner(0);
  // The counts are cut to the 32 texture and 4 colour channels there are. A colour index that
  // finds no source is no error: the entry is made and holds 0, 0, 0, 1.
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
  // The source holds one tangent, so index 1 is past its end and throws as a bad position does,
  // whereas -1 would mean none. The colour index without a source was let pass above.
  bad.Tangent = 1;
  EXPECT_THROW(cache->GetVertex(bad), EArgumentOutOfRangeException);
  cache->Free();
}

// Sources with exact and near duplicates: positions 0-3 and 4-7 are equal,
// 8-11 lie within the equality tolerance of 0-3 with other bits.
TVertexCache* DuplicatesCache() {
  TVertexCache* c = TVertexCache::Create();
  // The index is copy * 4 + i. The shift of 5e-5 tells two kinds of comparison apart: by tolerance
  // position 8 would merge with position 0, by bits it stays a vertex of its own.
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

// The == of the points has a tolerance and would let a near duplicate or a zero of the other sign
// pass; here the stored bytes must agree.
bool SameBits(const TPoint3D& A, const TPoint3D& B) { return std::memcmp(&A, &B, sizeof A) == 0; }

TEST(VertexCacheTest, FlatPolygonsGiveTheVerticesTrianglesAndMapOfPolygons) {
  std::mt19937 rng(11);
  // The standard fixes the numbers of mt19937 but not those of its distributions, so the raw
  // numbers and a remainder give the same corners with any library. Results run from 0 to ACount -
  // 1.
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
  // Indices holds one entry per triangle, so its size times 3 is the number of corners, and half
  // of that is the bound. Without sharing there would be as many vertices as corners.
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
  // The textured corner comes before two that have no channels, so a count, a coordinate or a flag
  // left over from it would show in their vertices. CCW stores the corners as 0, 2, 1, hence the
  // swapped places in the loop below.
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
  // TakeVertexIndexMap empties the map of the cache, as the count of 0 below shows, while
  // AddVertexIndexMap reads it through a pointer. The flat map must therefore not be needed
  // afterwards.
  b->TakeVertexIndexMap(flat->IndexMap());
  EXPECT_EQ(a->VertexFormat(), b->VertexFormat());
  ASSERT_EQ(a->VertexSource()->Length(), b->VertexSource()->Length());
  EXPECT_EQ(a->VertexSource()->Size(), b->VertexSource()->Size());
  EXPECT_EQ(0, std::memcmp(a->VertexSource()->Buffer(), b->VertexSource()->Buffer(),
                           static_cast<size_t>(a->VertexSource()->Size())));
  EXPECT_EQ(0, flat->IndexMap().Count());
  ASSERT_EQ(a->VertexIndexMap()->Count(), b->VertexIndexMap()->Count());
  for (const auto& pair : *a->VertexIndexMap()) EXPECT_EQ(pair.Value, b->VertexIndexMap()->Items(pair.Key));
  // An empty span leaves the mesh without a buffer, not with one of length 0.
  b->AddVertices(std::span<const TFlatVertexData>());
  EXPECT_EQ(nullptr, b->VertexSource());
}

// Corners of one texture set from sources with exact duplicates, near
// duplicates (other bits, equal within the tolerance), signed zeros and a
// NaN normal, which equals nothing.
TVertexCache* TableSourcesCache() {
  TVertexCache* c = TVertexCache::Create();
  for (int i = 0; i < 48; ++i)
    c->AddPositionSource({static_cast<Single>(i % 16) + (i >= 32 ? 5e-5f : 0), static_cast<Single>(i % 3), 0});
  // Normals 0 and 1 have the same bits and can share a vertex. Normals 2 and 3 differ just in the
  // sign of a zero: equal by value, but two vertices by bits.
  c->AddNormalSource({0, 0, 1});
  c->AddNormalSource({0, 0, 1});
  c->AddNormalSource({0, 0, -0.0f});
  c->AddNormalSource({0, 0, 0});
  c->AddNormalSource({0, std::numeric_limits<Single>::quiet_NaN(), 0});
  for (int i = 0; i < 6; ++i) c->AddTextureSource(0, 0.25f * static_cast<Single>(i % 3), 0.5f, false);
  return c;
}

TEST(BufferVertexTableTest, FindsTheVerticesAndTrianglesOfTheFlatTable) {
  std::mt19937 rng(5);
  auto pick = [&](int ACount) { return static_cast<Integer>(rng() % static_cast<unsigned>(ACount)); };
  TObjectPtr<TVertexCache> flat(TableSourcesCache());
  std::vector<std::array<TVertexID, 3>> triangles(900);
  for (auto& t : triangles) {
    for (TVertexID& id : t) {
      id = Corner(pick(48), pick(5));
      id.Textures.Count = 1;
      id.Textures.Indices[0] = pick(6);
    }
    flat->AddFlatPolygon(0, t, flat->Indices(), TVertexOrder::CCW);
  }
  // Past the table's first size, with near duplicates kept apart.
  ASSERT_GT(flat->FlatVertices().size(), 600u);

  // The same corners, in the order AddFlatPolygon takes them (0, 2, 1),
  // after two vertices the buffer holds already.
  const TFlatVertexData like = flat->FlatVertices().front();
  TObjectPtr<TVertexBuffer> buffer(TVertexBuffer::Create(TCustomMeshDef::FlatVertexFormat(like), 2));
  // A fixed pattern in the two vertices already there makes a stray write visible at the end.
  std::memset(buffer->Buffer(), 0x5A, static_cast<size_t>(buffer->Size()));
  TBufferVertexTable table;
  table.Start(buffer.get(), like, 0);
  EXPECT_EQ(2, table.First());
  TObjectPtr<TVertexCache> sources(TableSourcesCache());
  std::vector<TTriangleIndex> got;
  TBufferVertexTable::TCorner corner;
  for (const auto& t : triangles) {
    TTriangleIndex made;
    for (size_t k = 0; k < 3; ++k) {
      const TVertexID& id = t[k == 0 ? 0 : 3 - k];
      corner.Data = like;
      corner.Data.Position = sources->PositionSource()[static_cast<size_t>(id.Position)];
      corner.Data.Normal = sources->NormalSource()[static_cast<size_t>(id.Normal)];
      corner.Data.TexCoords[0] = (*sources->GetTextureSourceArray(0))[static_cast<size_t>(id.Textures.Indices[0])];
      // Prepare comes after the last change to the data and before FindOrAdd. The index returned
      // counts from the table's first vertex, not from the start of the buffer, so it equals the
      // one of the flat cache without taking off 2.
      table.Prepare(corner);
      made[k] = table.FindOrAdd(corner);
    }
    got.push_back(made);
  }
  EXPECT_EQ(flat->Indices(), got);
  ASSERT_EQ(static_cast<Integer>(flat->FlatVertices().size()), table.Count());
  TObjectPtr<TMeshDef> mesh(TMeshDef::Create());
  mesh->AddVertices(std::span<const TFlatVertexData>(flat->FlatVertices()));
  const auto size = static_cast<size_t>(buffer->VertexSize());
  // Buffer() is asked for here, not kept from above, because the buffer has grown since and may
  // have moved. The two vertices it began with are skipped. Comparing bytes also works for the NaN
  // normals, which == would fail.
  EXPECT_EQ(0, std::memcmp(mesh->VertexSource()->Buffer(), buffer->Buffer() + 2 * size,
                           static_cast<size_t>(mesh->VertexSource()->Size())));
  // The vertices before the first are left alone.
  for (size_t b = 0; b < 2 * size; ++b) ASSERT_EQ(0x5A, buffer->Buffer()[b]) << b;
}

TEST(BufferVertexTableTest, AppendedVerticesAreComparedAndFiledInTheirOrder) {
  TFlatVertexData like;
  like.TexCoordCount = 1;
  TVertexDataFlags flags;
  flags.Include(TVertexDataFlag::CalcTangents);
  like.Flags = static_cast<Byte>(flags.Bits() & 0xFF);
  TObjectPtr<TVertexBuffer> buffer(TVertexBuffer::Create(TCustomMeshDef::FlatVertexFormat(like), 0));
  TBufferVertexTable table;
  table.Start(buffer.get(), like, 4);
  auto make = [&](TPoint3D APosition, TPointF AUV = {0.5f, 0.5f}) {
    TBufferVertexTable::TCorner c;
    c.Data = like;
    c.Data.Position = APosition;
    c.Data.TexCoords[0] = AUV;
    table.Prepare(c);
    return c;
  };
  const Single nan = std::numeric_limits<Single>::quiet_NaN();
  // 1e-6 is small enough for the tolerance but changes the bits: Singles just above 0.5 lie about
  // 6e-8 apart.
  TBufferVertexTable::TCorner a = make({1, 2, 3}), zero = make({0, 0, 0}), negative = make({-0.0f, 0, 0}),
                              near = make({1, 2, 3}, {0.5f + 1e-6f, 0.5f}), odd = make({nan, 0, 0}),
                              far = make({7, 7, 7});
  struct TCase {
    const char* Name;
    TBufferVertexTable::TCorner* Corner;
    bool MatchesVertex0;
  } cases[] = {
      {"the same bits", &a, true},
      {"within the tolerance, other bits", &near, false},
      {"other values", &zero, false},
  };
  EXPECT_EQ(0u, table.Append(a));
  for (const TCase& c : cases) EXPECT_EQ(c.MatchesVertex0, table.Matches(0, *c.Corner)) << c.Name;
  EXPECT_EQ(1u, table.Append(zero));
  EXPECT_FALSE(table.Matches(1, negative)) << "equal values of other bits have other keys";
  EXPECT_EQ(2u, table.Append(odd));
  EXPECT_FALSE(table.Matches(2, odd)) << "NaN equals nothing, not even its own bits";
  EXPECT_EQ(3u, table.Append(a));  // appended without looking: a second copy
  // The first look-up files the four in their order: the first copy of a
  // is found, the NaN vertex never, -0 by its own key.
  EXPECT_EQ(0u, table.FindOrAdd(a));
  // Four vertices are there, so 4 means a new one: the copy of odd at index 2 is no match. The
  // corners negative and near are added as 5 and 6 because their bits are new, while zero is found
  // at 1.
  EXPECT_EQ(4u, table.FindOrAdd(odd));
  EXPECT_EQ(5u, table.FindOrAdd(negative));
  EXPECT_EQ(1u, table.FindOrAdd(zero));
  EXPECT_EQ(6u, table.FindOrAdd(near));
  EXPECT_EQ(7u, table.Append(far));  // filed now: found from here on
  EXPECT_EQ(7u, table.FindOrAdd(far));
  EXPECT_EQ(8, table.Count());
  EXPECT_EQ(8, buffer->Length());

  // A vertex of a corner's own bits matches it as the corner equals
  // itself: not with a NaN or an infinity anywhere in it. The texture pair
  // the corner does not use is no part of it.
  const Single inf = std::numeric_limits<Single>::infinity();
  for (Single value : {0.0f, -0.0f, 1.0f, inf, -inf, nan}) {
    for (int member = 0; member < 7; ++member) {
      TBufferVertexTable::TCorner c = make({1, 1, 1});
      Single* slot = member == 0   ? &c.Data.Position.Y
                     : member == 1 ? &c.Data.Normal.Z
                     : member == 2 ? &c.Data.Binormal.X
                     : member == 3 ? &c.Data.Tangent.Y
                     : member == 4 ? &c.Data.TexCoords[0].X
                     : member == 5 ? &c.Data.TexCoords[0].Y
                                   : &c.Data.TexCoords[1].X;
      *slot = value;
      table.Prepare(c);
      const UInt32 v = table.Append(c);
      EXPECT_EQ(c.Data.Equals(c.Data), table.Matches(v, c)) << value << " in member " << member;
      // The line above takes Equals as the measure, this one states the rule itself: an infinity
      // fails as a NaN does, and both zeros pass. Member 6 lies in the second texture pair, beyond
      // the count of 1, and so passes with any value.
      EXPECT_EQ(member == 6 || std::isfinite(value), table.Matches(v, c)) << value << " in member " << member;
    }
  }
}

TEST(BufferVertexTableTest, CornersUnlikeTheTemplateAndBuffersWithoutTheirMembersAreRefused) {
  TFlatVertexData like;
  like.TexCoordCount = 1;
  TObjectPtr<TVertexBuffer> buffer(TVertexBuffer::Create(TCustomMeshDef::FlatVertexFormat(like), 0));
  TBufferVertexTable table;
  table.Start(buffer.get(), like, 0);
  TBufferVertexTable::TCorner c;
  for (int member = 0; member < 3; ++member) {
    c.Data = like;
    if (member == 0) c.Data.SmoothGroup = 1;
    if (member == 1) c.Data.TexCoordCount = 0;
    if (member == 2) c.Data.Flags = 1;
    EXPECT_THROW(table.Prepare(c), Exception) << member;
  }
  EXPECT_EQ(0, buffer->Length());
  TVertexFormats positionsOnly;
  positionsOnly.Include(TVertexFormat::Vertex);
  TObjectPtr<TVertexBuffer> bare(TVertexBuffer::Create(positionsOnly, 0));
  EXPECT_THROW(table.Start(bare.get(), like, 0), Exception);
  TVertexFormats more = TCustomMeshDef::FlatVertexFormat(like);
  // A buffer with one member more is refused just like one with too few, since the template has no
  // value to put there.
  more.Include(TVertexFormat::TexCoord1);
  TObjectPtr<TVertexBuffer> wider(TVertexBuffer::Create(more, 0));
  EXPECT_THROW(table.Start(wider.get(), like, 0), Exception);
  TFlatVertexData twoSets = like;
  twoSets.TexCoordCount = 2;
  EXPECT_THROW(table.Start(buffer.get(), twoSets, 0), Exception);
}

}  // namespace

// Every count of Singles, with one infinity or NaN at each place (the last
// four of a count that is no multiple of four are read again in part), and
// with finite values only: the largest, the smallest denormal, zeros.
TEST(AnySpecialSingleTest, FindsAValueThatIsNotFiniteAtEveryPlaceOfEveryCount) {
  // A Single is infinite or NaN when its exponent bits are all set, whatever the sign, so both
  // signs and both kinds of NaN are tried.
  const Single specials[] = {std::numeric_limits<Single>::infinity(), -std::numeric_limits<Single>::infinity(),
                             std::numeric_limits<Single>::quiet_NaN(), -std::numeric_limits<Single>::signaling_NaN()};
  // The largest finite Single is the nearest miss: its bits are one below those of infinity,
  // 7F7FFFFF against 7F800000 in hex.
  const Single finite[] = {0.0f, -0.0f, 1.0f, std::numeric_limits<Single>::max(), -std::numeric_limits<Single>::max(),
                           std::numeric_limits<Single>::denorm_min()};
  // Counts up to 17 cover four whole groups of four and each remainder. With 0 there is nothing to
  // look at, and the answer must be false although a NaN follows.
  for (size_t count = 0; count <= 17; ++count) {
    // One Single beyond the count, which must not be read as part of it.
    std::vector<Single> values(count + 1);
    for (size_t k = 0; k < count; ++k) values[k] = finite[k % std::size(finite)];
    values[count] = std::numeric_limits<Single>::quiet_NaN();
    const auto* bytes = reinterpret_cast<const Byte*>(values.data());
    EXPECT_FALSE(AnySpecialSingle(bytes, count)) << count;
    for (size_t at = 0; at < count; ++at)
      for (const Single special : specials) {
        const Single kept = values[at];
        values[at] = special;
        EXPECT_TRUE(AnySpecialSingle(bytes, count)) << count << " at " << at << ": " << special;
        values[at] = kept;
      }
  }
}
