#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "DefTestHelpers.h"
#include "lib/defs/Korvane.DefTypes.h"
#include "platform/rtl/Format.h"

using namespace Korvane;
using DefTest::ParseObject;
using DefTest::Q;

namespace {

uint32_t ZlibCrc(const void* AData, size_t ALength) {
  return static_cast<uint32_t>(crc32(0L, static_cast<const Bytef*>(AData), static_cast<uInt>(ALength)));
}

TVertexData Sample() {
  TVertexData v = TVertexData::Create();
  v.Position = {1, -2, 3.5f};
  v.Normal = {0, 1, 0};
  v.Binormal = {1, 0, 0};
  v.Tangent = {0, 0, -1};
  v.TexCoords = {{0.25f, 0.75f}};
  v.Colors = {{1, 0.5f, 0.25f, 1}};
  v.SmoothGroup = 7;
  return v;
}

TEST(VertexDataTest, HashIsZlibCrcOfThePackedBlock) {
  Byte zeros[104] = {};
  EXPECT_EQ(ZlibCrc(zeros, 104), TVertexData::Create().GetHash());

  // The block laid out by hand: points, one texture coordinate, one colour,
  // smoothing group, flags.
  TVertexData v = Sample();
  v.Flags = {TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTexCoords};
  Byte block[104] = {};
  const float floats[] = {1, -2, 3.5f, 0, 1, 0, 1, 0, 0, 0, 0, -1, 0.25f, 0.75f, 1, 0.5f, 0.25f, 1};
  std::memcpy(block, floats, sizeof(floats));
  const int32_t smooth = 7;
  std::memcpy(block + sizeof(floats), &smooth, 4);
  block[sizeof(floats) + 4] = 0x05;
  EXPECT_EQ(ZlibCrc(block, 104), v.GetHash());

  // Only the first two texture coordinates and colours count.
  TVertexData two = Sample(), three = Sample();
  two.TexCoords = {{1, 2}, {3, 4}};
  three.TexCoords = {{1, 2}, {3, 4}, {5, 6}};
  two.Colors = three.Colors = {{1, 1, 1, 1}, {0, 0, 0, 1}};
  three.Colors.push_back({0.5f, 0.5f, 0.5f, 0.5f});
  EXPECT_EQ(two.GetHash(), three.GetHash());
  EXPECT_FALSE(two.Equals(three));
  TVertexData other = Sample();
  other.SmoothGroup = 8;
  EXPECT_NE(Sample().GetHash(), other.GetHash());
}

TEST(VertexDataTest, HashOfRandomRecordsMatchesZlib) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1000, 1000);
  for (int n = 0; n < 500; ++n) {
    TVertexData v = TVertexData::Create();
    v.Position = {d(rng), d(rng), d(rng)};
    v.Normal = {d(rng), d(rng), d(rng)};
    v.Binormal = {d(rng), d(rng), d(rng)};
    v.Tangent = {d(rng), d(rng), d(rng)};
    v.TexCoords.resize(rng() % 4);
    for (TPointF& t : v.TexCoords) t = {d(rng), d(rng)};
    v.Colors.resize(rng() % 4);
    for (TAlphaColorF& c : v.Colors) c = {d(rng), d(rng), d(rng), d(rng)};
    v.SmoothGroup = static_cast<Integer>(rng());
    v.Flags = TVertexDataFlags::FromBits(rng() % 8);
    // The block as the hash is defined, packed by hand.
    Byte block[104] = {};
    size_t at = 0;
    auto put = [&](const void* AData, size_t ASize) {
      std::memcpy(block + at, AData, ASize);
      at += ASize;
    };
    for (const TPoint3D* p : {&v.Position, &v.Normal, &v.Binormal, &v.Tangent}) put(p, 12);
    for (size_t i = 0; i < v.TexCoords.size() && i < 2; ++i) put(&v.TexCoords[i], 8);
    for (size_t i = 0; i < v.Colors.size() && i < 2; ++i) put(&v.Colors[i], 16);
    put(&v.SmoothGroup, 4);
    block[at] = static_cast<Byte>(v.Flags.Bits());
    ASSERT_EQ(ZlibCrc(block, 104), v.GetHash()) << n;
  }
}

TEST(VertexDataTest, Equality) {
  TVertexData a = Sample();
  struct Case {
    const char* What;
    void (*Change)(TVertexData&);
    bool Equal;
  } cases[] = {
      {"same", [](TVertexData&) {}, true},
      {"position within 1e-4", [](TVertexData& V) { V.Position.X += 0.00005f; }, true},
      {"position beyond 1e-4", [](TVertexData& V) { V.Position.X += 0.001f; }, false},
      {"tangent beyond", [](TVertexData& V) { V.Tangent.Z = 1; }, false},
      {"smoothing group", [](TVertexData& V) { V.SmoothGroup = 1; }, false},
      {"flags", [](TVertexData& V) { V.Flags.Include(TVertexDataFlag::CalcTangents); }, false},
      {"one more texture coordinate", [](TVertexData& V) { V.TexCoords.push_back({0, 0}); }, false},
      {"texture coordinate within", [](TVertexData& V) { V.TexCoords[0].X += 0.00005f; }, true},
      {"texture coordinate beyond", [](TVertexData& V) { V.TexCoords[0].X += 0.01f; }, false},
      {"colour within 1.5e-5", [](TVertexData& V) { V.Colors[0].G += 0.00001f; }, true},
      {"colour beyond 1.5e-5", [](TVertexData& V) { V.Colors[0].G += 0.00003f; }, false},
      {"no colours", [](TVertexData& V) { V.Colors.clear(); }, false},
  };
  for (const Case& c : cases) {
    TVertexData b = Sample();
    c.Change(b);
    EXPECT_EQ(c.Equal, a.Equals(b)) << c.What;
    EXPECT_EQ(c.Equal, b.Equals(a)) << c.What;
  }
  // Large texture coordinates compare relative to their magnitude.
  TVertexData big = Sample(), bigger = Sample();
  big.TexCoords[0].X = 10000;
  bigger.TexCoords[0].X = 10000.5f;
  EXPECT_TRUE(big.Equals(bigger));
}

TEST(VertexDataTest, JsonGoldenAndRoundTrip) {
  TVertexData v = Sample();
  v.Flags = {TVertexDataFlag::CalcNormals};
  EXPECT_EQ(Q("{'Position':'1.0000000 -2.0000000 3.5000000','Normal':'0.0000000 1.0000000 0.0000000',"
              "'Binormal':'1.0000000 0.0000000 0.0000000','Tangent':'0.0000000 0.0000000 -1.0000000',"
              "'TexCoords':['0.2500000 0.7500000'],'Colors':['1.0000 0.5000 0.2500 1.0000'],'SmoothGroup':7}"),
            v.ToJSON()->ToJSON());
  TVertexData back = TVertexData::Create();
  back.FromJSON(v.ToJSON().get());
  v.Flags = {};  // not stored
  EXPECT_TRUE(v.Equals(back));
  // No texture coordinates or colours: no members, and reading clears them.
  TVertexData bare = TVertexData::Create();
  std::string text = bare.ToJSON()->ToJSON();
  EXPECT_EQ(std::string::npos, text.find("TexCoords"));
  EXPECT_EQ(std::string::npos, text.find("Colors"));
  back.FromJSON(ParseObject(text).get());
  EXPECT_TRUE(back.TexCoords.empty());
  EXPECT_TRUE(back.Colors.empty());
}

TEST(VertexDataTest, JsonFailures) {
  const std::string p = "'Position':'1 2 3'", n = "'Normal':'0 1 0'", b = "'Binormal':'1 0 0'",
                    t = "'Tangent':'0 0 1'", s = "'SmoothGroup':1";
  struct Case {
    std::string Text;
    std::string Message;
  } cases[] = {
      {"{" + n + "," + b + "," + t + "," + s + "}", "position not found"},
      {"{" + p + "," + b + "," + t + "," + s + "}", "normal not found"},
      {"{" + p + "," + n + "," + t + "," + s + "}", "binormal not found"},
      {"{" + p + "," + n + "," + b + "," + s + "}", "tangent not found"},
      {"{" + p + "," + n + "," + b + "," + t + "}", "smoothgroup not found"},
      {"{" + p + "," + n + "," + b + "," + t + ",'SmoothGroup':'1'}", "smoothgroup contains invalid value"},
  };
  for (const Case& c : cases) {
    TVertexData v = TVertexData::Create();
    try {
      v.FromJSON(ParseObject(Q(c.Text)).get());
      ADD_FAILURE() << c.Message;
    } catch (const Exception& E) {
      EXPECT_STREQ("Exception", E.ClassName());
      EXPECT_EQ("failed to load vertexdata from json - " + c.Message, E.Message());
    }
    if (c.Message == "tangent not found") {
      // What came before the failure was read.
      EXPECT_EQ((TPoint3D{1, 2, 3}), v.Position);
      EXPECT_EQ((TPoint3D{1, 0, 0}), v.Binormal);
    }
  }
  TVertexData v = TVertexData::Create();
  EXPECT_THROW(v.FromJSON(ParseObject(Q("{" + p + "," + n + "," + b + "," + t + ",'TexCoords':'0 0'," + s + "}")).get()),
               EInvalidCast);
  EXPECT_THROW(v.FromJSON(ParseObject(Q("{" + p + "," + n + "," + b + "," + t + ",'Colors':{}," + s + "}")).get()),
               EInvalidCast);
}

// The corner hash as its definition reads: the text, then the hash loop.
UInt64 ReferenceIdHash(const TVertexID& V) {
  auto list = [](int ACount, const Integer* AIndices) {
    std::string s;
    for (int i = 0; i < ACount; ++i) s += Format("%d;", {AIndices[i]});
    return s;
  };
  std::string text = Format("%d;%d;%d;%d;%d;%s%s",
                            {V.Position, V.Normal, V.Binormal, V.Tangent, V.SmoothGroup,
                             list(V.Textures.Count, V.Textures.Indices), list(V.Colors.Count, V.Colors.Indices)});
  UInt64 h = 0;
  for (unsigned char c : text) {
    if (c >= 'A' && c <= 'Z') c |= 0x20;
    h ^= c;
    h = (h >> 27) | (h << 5);
  }
  return h;
}

TEST(VertexIDTest, HashFollowsTheText) {
  TVertexID a;
  a.Position = 12;
  a.Normal = -5;
  a.Binormal = INT_MIN;
  a.Tangent = INT_MAX;
  a.SmoothGroup = 3;
  a.Textures.Count = 3;
  a.Textures.Indices[0] = 1, a.Textures.Indices[1] = 22, a.Textures.Indices[2] = -333;
  a.Colors.Count = 2;
  a.Colors.Indices[0] = 4, a.Colors.Indices[1] = 0;
  EXPECT_EQ(ReferenceIdHash(a), a.GetHash());
  TVertexID zero;
  EXPECT_EQ(ReferenceIdHash(zero), zero.GetHash());
  TVertexID copy = a;
  EXPECT_EQ(a.GetHash(), copy.GetHash());
  // A count of 0 and of -1 give the same text; indices past the count do
  // not count.
  TVertexID none = a, negative = a;
  none.Textures.Count = 0;
  negative.Textures.Count = -1;
  negative.Textures.Indices[5] = 99;
  EXPECT_EQ(none.GetHash(), negative.GetHash());
  // Counts beyond the fixed arrays are clamped, never read past them.
  TVertexID wide = a, full = a;
  wide.Textures.Count = 127;
  wide.Colors.Count = 100;
  full.Textures.Count = 32;
  full.Colors.Count = 4;
  EXPECT_EQ(ReferenceIdHash(full), wide.GetHash());
  // The "or" of both shifts only ever adds bits: short texts differ, long
  // ones end with every bit set.
  TVertexID one, two;
  two.Position = 1;
  EXPECT_NE(one.GetHash(), two.GetHash());
  EXPECT_EQ(~UInt64{0}, a.GetHash());
}

TEST(VertexIndexMapTest, AddIndexAndAssign) {
  TVertexIndexMap map;
  map.AddIndex(5, 7);
  map.AddIndex(5, 7);
  EXPECT_EQ((std::vector<UInt32>{7}), map.Items(5));
  map.AddIndex(5, 9);
  EXPECT_EQ((std::vector<UInt32>{7, 9}), map.Items(5));
  map.AddIndex(1, 0);
  EXPECT_EQ((std::vector<UInt32>{5, 1}), map.Keys());
  TVertexIndexMap copy;
  copy.AddIndex(99, 99);
  copy.Assign(&map);
  EXPECT_EQ((std::vector<UInt32>{5, 1}), copy.Keys());
  EXPECT_EQ((std::vector<UInt32>{7, 9}), copy.Items(5));
  copy.Assign(nullptr);
  EXPECT_EQ(0, copy.Count());
}

// A reader's look-up: the vertices of a key's record in the order recorded
// (the visit stops at the first that answers true), and a vertex added to
// a record, to a new key, or to a key that has a record without vertices,
// as AddIndex adds it.
TEST(VertexIndexMapTest, RecordsAreVisitedInOrderAndTakeNewVertices) {
  TVertexIndexMap map;
  EXPECT_EQ(map.Record(5), -1);
  EXPECT_FALSE(map.AnyVertex(-1, [](UInt32) { return true; }));
  map.AddNewIndex(map.Record(5), 5, 7);
  map.AddNewIndex(map.Record(5), 5, 9);
  map.AddNewIndex(map.Record(5), 5, 3);
  map.Add(2, {});
  map.AddNewIndex(map.Record(2), 2, 4);
  EXPECT_EQ((std::vector<UInt32>{5, 2}), map.Keys());
  EXPECT_EQ((std::vector<UInt32>{7, 9, 3}), map.Items(5));
  EXPECT_EQ((std::vector<UInt32>{4}), map.Items(2));
  std::vector<UInt32> seen;
  EXPECT_TRUE(map.AnyVertex(map.Record(5), [&](UInt32 V) {
    seen.push_back(V);
    return V == 9;
  }));
  EXPECT_EQ((std::vector<UInt32>{7, 9}), seen);
  EXPECT_FALSE(map.AnyVertex(map.Record(5), [](UInt32 V) { return V == 4; }));
  map.Add(8, {});
  EXPECT_FALSE(map.AnyVertex(map.Record(8), [](UInt32) { return true; }));
}

// The map against a plain model of it (keys in the order first seen, each
// with its distinct vertices in the order recorded) through many additions:
// the look-up table grows many times and keys gather long chains.
TEST(VertexIndexMapTest, ManyAdditionsKeepOrderAndDistinctValues) {
  TVertexIndexMap map;
  std::vector<std::pair<UInt32, std::vector<UInt32>>> model;
  UInt32 seed = 12345;
  auto next = [&](UInt32 AModulus) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % AModulus;
  };
  for (int i = 0; i < 20000; ++i) {
    // Keys far apart and close together, so that probes collide.
    const UInt32 key = next(2) ? next(3000) : 0x80000000u + 4096 * next(64);
    const UInt32 value = next(40);
    map.AddIndex(static_cast<Integer>(key), static_cast<Integer>(value));
    auto it = std::find_if(model.begin(), model.end(), [&](const auto& P) { return P.first == key; });
    if (it == model.end())
      model.push_back({key, {value}});
    else if (std::find(it->second.begin(), it->second.end(), value) == it->second.end())
      it->second.push_back(value);
  }
  ASSERT_EQ(map.Count(), static_cast<int>(model.size()));
  size_t k = 0;
  for (const auto& pair : map) {
    ASSERT_LT(k, model.size());
    EXPECT_EQ(pair.Key, model[k].first);
    EXPECT_EQ(pair.Value, model[k].second);
    ++k;
  }
  std::vector<UInt32> values;
  for (const auto& [key, expected] : model) {
    ASSERT_TRUE(map.TryGetValue(key, values));
    EXPECT_EQ(values, expected);
  }
  EXPECT_FALSE(map.ContainsKey(5000));
  EXPECT_FALSE(map.TryGetValue(5000, values));
  EXPECT_THROW(map.Items(5000), EListError);

  // Shifted, every vertex moves; swapped, the entries change owners whole.
  map.Shift(100);
  EXPECT_EQ(map.Items(model[3].first).front(), model[3].second.front() + 100);
  TVertexIndexMap other;
  other.AddIndex(1, 1);
  other.SwapPairs(map);
  EXPECT_EQ(map.Keys(), (std::vector<UInt32>{1}));
  EXPECT_EQ(other.Count(), static_cast<int>(model.size()));
  EXPECT_EQ(other.Items(model.back().first).back(), model.back().second.back() + 100);
}

// A reader that keeps its keys' records appends new keys unfiled: look-ups
// by key find them before and after they are filed, and every other way of
// adding files them first, so that a key never gets two records. Many keys
// outgrow the table reserved for them.
TEST(VertexIndexMapTest, RecordsAppendedUnfiledAreFoundByKey) {
  for (const bool reserved : {false, true}) {
    SCOPED_TRACE(reserved ? "reserved" : "not reserved");
    TVertexIndexMap map;
    if (reserved) map.Reserve(8, 16);
    map.AddIndex(1000, 0);
    std::vector<Integer> records;
    for (UInt32 k = 0; k < 600; ++k) records.push_back(map.AppendUnindexed(7 * k, k + 1));
    EXPECT_EQ(records.front(), 1);
    EXPECT_EQ(records.back(), 600);
    EXPECT_EQ(map.Count(), 601);
    // Not filed yet: found all the same.
    EXPECT_EQ(map.Record(7 * 599), 600);
    EXPECT_EQ(map.Items(7 * 10), (std::vector<UInt32>{11}));
    EXPECT_FALSE(map.ContainsKey(3));
    EXPECT_EQ(map.Record(1000), 0);
    // A vertex through a kept record, another through AddIndex of a key
    // appended unfiled: one record each, in the order appended.
    map.AddNewIndex(records[5], 35, 900);
    map.AddIndex(35, 901);
    map.AddIndex(42, 902);
    map.AddIndex(5, 903);
    EXPECT_EQ(map.Count(), 602);
    EXPECT_EQ(map.Items(35), (std::vector<UInt32>{6, 900, 901}));
    EXPECT_EQ(map.Items(42), (std::vector<UInt32>{7, 902}));
    EXPECT_EQ(map.Items(5), (std::vector<UInt32>{903}));
    const std::vector<UInt32> keys = map.Keys();
    EXPECT_EQ(keys.back(), 5u);
    EXPECT_EQ(std::set<UInt32>(keys.begin(), keys.end()).size(), keys.size());
    EXPECT_THROW(map.Add(7 * 300, {}), EListError);

    // Filed by IndexKeys, or handed on unfiled to a copy, a swap or a mesh.
    map.AppendUnindexed(5000, 1);
    map.AppendUnindexed(5001, 2);
    TVertexIndexMap copy;
    copy.Assign(&map);
    TVertexIndexMap swapped;
    swapped.SwapPairs(copy);
    EXPECT_EQ(swapped.Items(5001), (std::vector<UInt32>{2}));
    TObjectPtr<TMeshDef> mesh(TMeshDef::Create());
    mesh->TakeVertexIndexMap(swapped);
    EXPECT_EQ(mesh->VertexIndexMap()->Items(5000), (std::vector<UInt32>{1}));
    map.IndexKeys();
    for (UInt32 k = 0; k < 600; ++k) ASSERT_EQ(map.Record(7 * k), records[k]) << k;
    EXPECT_EQ(map.Record(5001), 603);
    EXPECT_EQ(map.Record(4), -1);
  }
}

// Entries added whole: a present key is refused, a key may stand without
// vertices (as a written map may hold it) and take its first one later.
TEST(VertexIndexMapTest, EntriesAddedWhole) {
  TVertexIndexMap map;
  map.Add(4, {3, 1, 3});
  map.Add(2, {});
  EXPECT_THROW(map.Add(4, {0}), EListError);
  EXPECT_THROW(map.Add(2, {}), EListError);
  EXPECT_EQ(map.Count(), 2);
  EXPECT_EQ(map.Items(4), (std::vector<UInt32>{3, 1, 3}));
  EXPECT_TRUE(map.ContainsKey(2));
  EXPECT_EQ(map.Items(2), std::vector<UInt32>{});
  map.AddIndex(2, 8);
  map.AddIndex(2, 8);
  EXPECT_EQ(map.Items(2), (std::vector<UInt32>{8}));
  EXPECT_EQ(map.Keys(), (std::vector<UInt32>{4, 2}));
  map.Clear();
  EXPECT_EQ(map.Count(), 0);
  EXPECT_FALSE(map.ContainsKey(4));
}

// Merge gives what AddIndex of every entry in order gives: keys in the
// order first seen, lists without duplicates (also where the merged map
// was filled by Add with a repeated index).
TEST(VertexIndexMapTest, MergeIsAddIndexOfEveryEntryInOrder) {
  auto fill = [](TVertexIndexMap& AMap) {
    AMap.AddIndex(5, 7);
    AMap.AddIndex(2, 1);
  };
  TVertexIndexMap other;
  other.AddIndex(2, 1);
  other.AddIndex(2, 3);
  other.AddIndex(9, 4);
  other.AddIndex(5, 8);
  other.Add(6, {2, 2, 0});
  TVertexIndexMap merged, expected;
  fill(merged);
  fill(expected);
  merged.Merge(other);
  for (const auto& pair : other)
    for (UInt32 v : pair.Value) expected.AddIndex(static_cast<Integer>(pair.Key), static_cast<Integer>(v));
  ASSERT_EQ(expected.Keys(), merged.Keys());
  EXPECT_EQ((std::vector<UInt32>{5, 2, 9, 6}), merged.Keys());
  for (UInt32 key : expected.Keys()) EXPECT_EQ(expected.Items(key), merged.Items(key)) << key;
  EXPECT_EQ((std::vector<UInt32>{1, 3}), merged.Items(2));
  EXPECT_EQ((std::vector<UInt32>{2, 0}), merged.Items(6));
  // A map merged into itself stays as it is.
  merged.Merge(merged);
  EXPECT_EQ(expected.Keys(), merged.Keys());
  EXPECT_EQ((std::vector<UInt32>{7, 8}), merged.Items(5));
}

}  // namespace
